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
    WebOptions options;
    options.mTimeout = 3000;
    WebTransfer transfer;
    transfer.ToBuffer(url, &response, options);
}

void StartHallDownload() {}

void PollHallDownload() {}

void StopSharedDownload() {}

bool IsPluginRegistered() { return true; }
