/*
 * Reacts to the browser events of the launcher's pages. When a navigation starts, every page
 * except the game page is hidden. When one completes, frame window 0's embedded page is placed
 * again and non-game pages are shown. Each new address is recorded once, and in portal mode a game
 * page is handed to the run loop.
 */
#include "launcher/PageCallbacks.h"
#include "common/Log.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"

void OnBeforeNavigate(WebPage* page) {
    if (page == _null || page == LauncherSession::Instance().GamePage())
        return;
    String url = GetLocation(page->mSite);
    Log::Trace(L"[MC] Onload called: %ls", url.Text());
    HidePage(page);
}

void OnNavigateComplete(WebPage* page) {
    if (page == _null)
        return;
    LauncherState& state = LauncherState::Instance();
    LauncherSession& session = LauncherSession::Instance();
    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    // The embedded page floats over frame window 0 rather than being its child, so it is placed
    // over the frame again after each completed load.
    if (first != _null && first->mEmbeddedPage != _null && first->IsVisible()) {
        first->mFollowFlag = true;
        first->PlaceEmbeddedPage(first->mEmbeddedPage);
    }

    String url = GetLocation(page->mSite);
    if (url.IsEmpty())
        return;
    Log::Trace(L"[MC] Preload page at: %ls", url.Text());
    bool gameUrl = state.IsQuietUrl(url);
    if (!gameUrl && !session.IsGameFound())
        ShowPageWhenComplete(page);

    // Sub-frames and repeated events report the same address again.
    if (url.Equals(session.LastPageUrl()))
        return;
    if (gameUrl && session.GameUrlSeen())
        Log::Trace(L"[MC] Found game url, %ls", url.Text());
    session.SetLastPageUrl(url);

    // This happens only once: after GameFound, IsGameFound holds, so later completions cannot post
    // a second quit.
    if (!MainWindow::Instance().IsVisible() && session.Mode() == LaunchMode::Portal && !state.IsFrameUrl(url) &&
        !session.IsGameFound() && gameUrl) {
        // Ends the portal loop; the run loop hands the page over.
        session.GameFound(page);
        ::PostQuitMessage(0);
    }
}

void OnFirstComplete(WebPage* page) { MainWindow::Instance().mShowLogo = false; }
