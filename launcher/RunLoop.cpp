#include "launcher/RunLoop.h"
#include "common/Log.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/LoaderHost.h"
#include "launcher/Update.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"

// The main page in the main window, for the game address.
static void OpenMainPage(MainWindow& main, StringPtr url) {
    RECT client = {0, 0, 0, 0};
    ::GetClientRect(main.Handle(), &client);
    WebPage* page = CreatePage(_PAGE_CHILD, main.Handle(), 0, 0, client.right, client.bottom);
    SetupMainPage(page);
    AddMainPage(page);
    main.mShowLogo = true;
    Log::Trace(L"[MC] Show page at: %ls", url.Text());
    NavigatePage(page, url);
}

// Mode 0: the game page in the main window.
static void RunWebGameFront() {
    LauncherState& state = LauncherState::Instance();
    MainWindow& main = MainWindow::Instance();
    if (!main.Exists()) {
        if (!main.Create())
            return;
        OpenMainPage(main, state.mGame.mGameUrl);
    }
    main.Show();
    ::UpdateWindow(main.Handle());
    if (WebPage* page = FindMainPage()) {
        if (::IsIconic(main.Handle()))
            ::ShowWindow(main.Handle(), SW_RESTORE);
        RECT client = {0, 0, 0, 0};
        ::GetClientRect(main.Handle(), &client);
        if (page->mHwnd != _null)
            ::MoveWindow(page->mHwnd, 0, 0, client.right, client.bottom, TRUE);
        ShowPageWhenComplete(page);
    }
    RunMessageLoop(main.Handle(), PollGameParams, true);
}

// Frame window 0 carries the page: a layered frame (type 0) cannot show
// children, so the page floats over it as its embedded page; any other frame
// takes it as a child.
static void GiveToFirstFrame(WebPage* page) {
    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    if (page == _null || page->mHwnd == _null || first == _null)
        return;
    HWND hwnd = page->mHwnd;
    if (first->mPaintMode == 0) {
        ::SetParent(hwnd, _null);
        ::SetWindowLongPtrW(hwnd, GWL_STYLE, (LONG_PTR)(WS_POPUP | WS_VISIBLE));
        ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, (LONG_PTR)WS_EX_TOOLWINDOW);
        first->mEmbeddedPage = hwnd;
    } else {
        ::SetWindowLongPtrW(hwnd, GWL_STYLE, (LONG_PTR)(WS_CHILD | WS_VISIBLE));
        ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, 0);
        ::SetParent(hwnd, first->Handle());
        first->mEmbeddedPage = _null;
    }
    ::SetWindowPos(hwnd, _null, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Idle callback of the portal loop while a refresh is pending: ends the
// pump once the refresh is done, the game found or the launcher leaving.
static bool WhileRefreshPending(_dword) {
    LauncherSession& session = LauncherSession::Instance();
    return session.IsRefreshPending() && !session.IsGameFound() && session.IsRunning();
}

// Mode 1: the portal in frame window 0 until a game page is found.
static void RunPortalFront() {
    LauncherSession& session = LauncherSession::Instance();
    MainWindow& main = MainWindow::Instance();
    Log::Trace(L"[MC] Show frame window, %d, %d", session.IsGameFound() ? 1 : 0, session.RefreshCount());
    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    while (!session.IsGameFound() && session.IsRunning()) {
        session.SetFrameShown(true);
        if (first != _null)
            first->Show();
        main.Hide();
        if (WebPage* game = session.GamePage()) {
            if (game->mKind != _PAGE_POPUP)
                GiveToFirstFrame(game);
            ShowPageWhenComplete(game);
        }
        if (first != _null)
            ::SetFocus(first->Handle());
        // With a refresh pending the frame still pumps, so the page that
        // the refresh loads can complete and end the wait.
        bool refreshing = session.IsRefreshPending();
        RunMessageLoop(first != _null ? first->Handle() : _null, refreshing ? WhileRefreshPending : _null, true);
        if (!session.IsRefreshPending() || !session.IsRunning())
            break;
    }
    session.SetFrameShown(false);
    if (!session.IsGameFound() && !session.IsRefreshPending()) {
        Log::Trace(L"[MC] Show frame window return, %d, %d", 0, 0);
        return;
    }
    if (!main.Create())
        return;
    Log::Trace(L"[MC] No game window, continue loop main window.");
    RunMessageLoop(main.Handle(), PollGameParams, true);
}

// Mode 2: the loader, started directly from its local file; the game
// window phase that follows shows it.
static void RunLoaderFront() {
    MainWindow& main = MainWindow::Instance();
    if (!main.Create())
        return;
    main.Show();
    PrepareLocalLoader();
}

static void ResetPass() {
    LauncherSession& session = LauncherSession::Instance();
    session.EndPass();
    StopSharedDownload();
    DestroyImAndVideo();
    UnloadLoader();
    DestroyGameWindow();

    bool portal = session.Mode() == LaunchMode::Portal;
    if (portal) {
        if (WebPage* page = FindMainPage()) {
            HidePage(page);
            GiveToFirstFrame(page);
        }
    }

    for (int i = 0; i < _FRAME_COUNT; i++)
        if (FrameWindow* frame = FrameWindow::At(i))
            frame->Hide();
    if (portal)
        MainWindow::Instance().Hide();
    MainWindow::Instance().ResetDynamicItems(WindowSettings::Instance().mPrompts.mImMenu);
}

void RunPass() {
    switch (LauncherSession::Instance().Mode()) {
    case LaunchMode::Portal:
        RunPortalFront();
        break;
    case LaunchMode::Loader:
        RunLoaderFront();
        break;
    case LaunchMode::WebGame:
        RunWebGameFront();
        break;
    }
    RunGameWindowPhase();
    ResetPass();
}

void RunLoop() {
    LauncherSession& session = LauncherSession::Instance();
    do {
        _dword loops = gMessageLoopRuns;
        RunPass();
        if (session.IsRunning() && gMessageLoopRuns == loops) {
            // A pass that shows nothing and waits for nothing would repeat
            // forever without the player being able to stop it.
            Log::Error(L"[MC] Nothing to show in launch mode %d, exiting", (int)session.Mode());
            break;
        }
    } while (session.IsRunning());
}
