#include "launcher/Update.h"
#include "common/Log.h"
#include "launcher/LauncherState.h"
#include "common/ByteBuffer.h"
#include "platform/WebRequest.h"

void RunFileOperation(bool noAutoUpgrade) {
    if (LauncherState::Instance().mFileOp.mOperation == FileOpKind::None && noAutoUpgrade)
        Log::Trace(L"[MC] Upgrade disabled by local config");
}

void SendStartupReport() {
    const String& url = LauncherState::Instance().mUpdate.mReportUrl;
    if (url.IsEmpty())
        return;
    Log::Trace(L"[MC] Report to url %ls", url.Text());
    // The answer does not matter: fetched synchronously, then dropped.
    ByteBuffer response;
    float progress = 0.0f;
    Web::DownloadToBuffer(url, &response, 3000, 0, -1, _null, L"", &progress);
}

void StartHallDownload() {}

void PollHallDownload() {}

void StopSharedDownload() {}

bool IsPluginRegistered() { return true; }
