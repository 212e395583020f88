#include "launcher/Update.h"
#include "common/Log.h"
#include "launcher/LauncherState.h"

void RunFileOperation(bool noAutoUpgrade) {
    if (LauncherState::Instance().mFileOp == 0 && noAutoUpgrade)
        Log::Trace(L"[MC] Upgrade disabled by local config");
}

void SendStartupReport() {}

void StartHallDownload() {}

void StopSharedDownload() {}

bool IsPluginRegistered() { return true; }
