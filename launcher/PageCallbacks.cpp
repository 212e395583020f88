#include "launcher/PageCallbacks.h"
#include "common/Log.h"
#include "launcher/LauncherState.h"
#include "launcher/RunState.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"

void OnBeforeNavigate(WebPage* page) {
    if (page == _null || page == gGamePage)
        return;
    String url = GetLocation(page->mSite);
    Log::Trace(L"[MC] Onload called: %ls", url.Text());
    HidePage(page);
}

void OnNavigateComplete(WebPage* page) {
    if (page == _null)
        return;
    LauncherState& state = LauncherState::Instance();
    FrameWindow* first = state.Frame(_FRAME_FIRST);
    if (first != _null && first->mEmbeddedPage != _null && first->IsVisible()) {
        first->mFollowFlag = true;
        first->PlaceEmbeddedPage(first->mEmbeddedPage);
    }

    String url = GetLocation(page->mSite);
    if (url.IsEmpty())
        return;
    Log::Trace(L"[MC] Preload page at: %ls", url.Text());
    bool gameUrl = state.IsQuietUrl(url);
    if (!gameUrl && !gGameFound)
        ShowPageWhenComplete(page);

    // Sub-frames and repeated events report the same address again.
    if (url.Equals(gLastPageUrl))
        return;
    if (gameUrl && gGameStage != _STAGE_RUNNING) {
        Log::Trace(L"[MC] Found game url, %ls", url.Text());
        gGameStage = _STAGE_URL_SEEN;
    }
    gLastPageUrl = url;

    if (!MainWindow::Instance().IsVisible() && state.mMcType == _MC_PORTAL && !state.IsFrameUrl(url) &&
        !gGameFound && gameUrl) {
        gGamePage = page;
        gGameFound = true;
        ::PostQuitMessage(0);
    }
}

void OnFirstComplete(WebPage* page) { MainWindow::Instance().mShowLogo = false; }
