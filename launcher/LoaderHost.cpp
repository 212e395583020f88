#include "launcher/LoaderHost.h"
#include "launcher/LauncherState.h"
#include "launcher/RunState.h"

void RunGameWindowPhase() {
    if (gGameStage != _STAGE_RUNNING && LauncherState::Instance().mMcType != _MC_LOADER)
        return;
}

void PrepareLoader(StringPtr name, int size, const Array<String>& params) {}

bool PollGameParams(_dword elapsed) { return true; }

void UnloadLoader() {}

void DestroyGameWindow() {
    if (gGameWindow == _null)
        return;
    gParamWaitStart = 0;
    ::DestroyWindow(gGameWindow);
    gGameWindow = _null;
}
