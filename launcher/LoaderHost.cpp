#include "launcher/LoaderHost.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"

void RunGameWindowPhase() {
    LauncherSession& session = LauncherSession::Instance();
    if (session.Stage() != GameStage::Running && session.Mode() != LaunchMode::Loader)
        return;
}

void PrepareLoader(StringPtr name, int size, const Array<String>& params) {}

bool PollGameParams(_dword elapsed) { return true; }

void UnloadLoader() {}

void DestroyGameWindow() {
    LauncherSession& session = LauncherSession::Instance();
    HWND window = session.GameWindow();
    if (window == _null)
        return;
    session.SetParamWaitStart(0);
    session.SetGameWindow(_null);
    ::DestroyWindow(window);
}
