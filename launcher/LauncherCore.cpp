/*
 * Connects the launcher's window hooks to a single services object and carries out the exit,
 * location, menu and frame-window operations they trigger. InstallLauncherCore registers the
 * LauncherCore singleton and sets the frame, main-window and posted-message hooks;
 * UninstallLauncherCore sets them back to null. ConfirmExit keeps its state in LauncherSession, so
 * a close that arrives while the question is open is refused. Frame closes and close buttons go
 * through the same RequestExit and HandOver calls as the rest of the launcher.
 */
#include "launcher/LauncherCore.h"
#include "common/Log.h"
#include "launcher/Install.h"
#include "launcher/LauncherMessageHandler.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/LoaderHost.h"
#include "launcher/PageCallbacks.h"
#include "launcher/Update.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/TencentClient.h"
#include "launcher/windows/WebWindow.h"

// A function-local static, created on the first call and shared by every later call.
LauncherCore& LauncherCore::Instance() {
    static LauncherCore sCore;
    return sCore;
}

void InstallLauncherCore() {
    InstallLauncherServices(&LauncherCore::Instance());
    FrameWindow::sMessageHook = StandardFrameHook;
    FrameWindow::sClickHandler = StandardButtonClick;
    MainWindow::Instance().mOnCommand = RunMenuCommand;
    MainWindow::Instance().mOnMessage = OnLauncherMessage;
    gPostedMessageFilter = DropPostedPointerMessage;
    SetLauncherPeers({ForwardToLoader, OnMainWindowResized, SendToTencentClient});
}

void UninstallLauncherCore() {
    InstallLauncherServices(_null);
    FrameWindow::sMessageHook = _null;
    FrameWindow::sClickHandler = _null;
    MainWindow::Instance().mOnMessage = _null;
    gPostedMessageFilter = _null;
    SetLauncherPeers({_null, _null, _null});
}

// ---- exit ---------------------------------------------------------------------

bool ConfirmExit(HWND owner, StringPtr exitUrl) {
    // The checks run in this order. An exit that was already confirmed or handed over answers
    // true. While a question is open the answer is false, so no second box appears. An exit URL
    // navigates away and counts as yes. With a confirm frame the scripted prompt is shown and the
    // answer comes back later as a message, so it is false for now. Otherwise a modal box asks.
    LauncherSession& session = LauncherSession::Instance();
    const WindowSettings& settings = WindowSettings::Instance();
    if (session.Exit() == ExitState::Confirmed || session.Exit() == ExitState::HandOver)
        return true;
    if (session.Exit() == ExitState::Asking)
        return false;
    if (!exitUrl.IsEmpty()) {
        SwitchLocation(exitUrl);
        return true;
    }
    if (FrameWindow::At(_FRAME_CONFIRM) != _null) {
        ShowPrompt(L"", settings.mPrompts.mExit, _CONFIRM_EXIT);
        return false;
    }
    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    // When the owner is the first frame and it embeds a page window, the box is owned by that page
    // window.
    if (first != _null && owner == first->Handle() && first->mEmbeddedPage != _null)
        owner = first->mEmbeddedPage;
    session.BeginExitQuestion();
    int answer = gPromptBox(owner, settings.mPrompts.mExit, settings.mMain.mTitle, MB_ICONQUESTION | MB_YESNO);
    // 0 confirms just as IDYES does; any other answer cancels the question, so the next close asks
    // again.
    if (answer == IDYES || answer == 0) {
        session.ConfirmExit();
        return true;
    }
    session.CancelExitQuestion();
    return false;
}

bool LauncherCore::RequestExit(HWND owner, StringPtr exitUrl) { return ::ConfirmExit(owner, exitUrl); }

// The session is marked first, so any close that arrives before the quit is processed finds
// ExitState::Confirmed and passes at once.
void LauncherCore::ConfirmExit() {
    LauncherSession::Instance().ConfirmExit();
    ::PostQuitMessage(0);
}

void LauncherCore::HandOver() {
    LauncherSession::Instance().HandOver();
    ::PostQuitMessage(0);
}

// ---- location ---------------------------------------------------------------------

void SwitchLocation(StringPtr url, bool restart) {
    LauncherSession& session = LauncherSession::Instance();
    Log::Trace(L"[MC] Switch location to: %ls, restart %d", url.Text(), restart ? 1 : 0);
    session.SetParamWaitStart(0);
    // A restart replaces the main page, and the game page's record goes with
    // it. Decided before the old page is freed: the new one may be given the
    // same address.
    WebPage* before = FindMainPage();
    bool gameIsMain = before != _null && session.GamePage() == before;
    WebPage* page = NavigateMainPage(url, restart);
    // A failed navigation leaves the mode and the game page record unchanged.
    if (page == _null)
        return;
    if (restart && gameIsMain)
        session.TakeGamePage();
    // A frame URL means portal mode with the game stage reset; any other URL is run as a web game.
    if (LauncherState::Instance().IsFrameUrl(url)) {
        session.SelectMode(LaunchMode::Portal);
        Log::Trace(L"[MC] Switching to frame url %ls", url.Text());
        session.ResetGameStage();
        session.RefreshDone();
    } else {
        session.SelectMode(LaunchMode::WebGame);
    }
}

// ---- menu operations --------------------------------------------------------------

void LauncherCore::Refresh() {
    LauncherSession& session = LauncherSession::Instance();
    HWND game = session.GameWindow();
    // With no game window, or with it hidden, only the visible page reloads.
    if (game == _null || !::IsWindowVisible(game)) {
        ReloadVisiblePage();
        return;
    }
    // One refresh per pass: the game-window idle handler clears the count.
    if (!session.RequestRefresh())
        return;
    if (session.Mode() == LaunchMode::Loader) {
        Log::Trace(L"[MC] Refresh, re-initializing");
        RestartLocalLoader();
        return;
    }
    // After login the refresh goes to the game window as message 1091 with wParam 1.
    if (session.IsLoginDone()) {
        Log::Trace(L"[MC] Send msg to game, %d, %d, %d", 1091, 1, 0);
        ::SendMessageW(game, 1091, 1, 0);
        return;
    }
    // Otherwise the main page restarts at its current location (empty when there is none), and the
    // message loop is told to quit.
    WebPage* page = FindMainPage();
    String url = page != _null ? GetLocation(page->mSite) : String();
    Log::Trace(L"[MC] Refresh %ls", url.Text());
    SwitchLocation(url, true);
    ::PostQuitMessage(0);
}

void LauncherCore::CreateShortcut(StringPtr name) { CreateDesktopShortcut(name, L""); }

void LauncherCore::CleanCache() { ::CleanCache(); }

void LauncherCore::ToggleBossKey(bool withTray) { BossToggle(withTray); }

void LauncherCore::ToggleImWindow(StringPtr url) {
    ::ToggleImWindow(url, WindowSettings::Instance().mPrompts.mImMenu, false);
}

void LauncherCore::HideImWindow() { ::HideImWindow(); }

// Id -1 is the game page. Showing it in loader mode brings the game window back and focuses it
// afterwards; showing any other page hides the game window and drops focus.
void LauncherCore::ShowPage(int id, StringPtr url) {
    LauncherSession& session = LauncherSession::Instance();
    bool loaderMode = session.Mode() == LaunchMode::Loader;
    HWND game = session.GameWindow();
    if (id == -1) {
        if (loaderMode && game != _null)
            ::ShowWindow(game, SW_SHOW);
    } else if (loaderMode && game != _null) {
        ::ShowWindow(game, SW_HIDE);
        ::SetFocus(_null);
    }
    // The game page (-1) is only ever created by the run loop in loader mode.
    bool create = id != -1 || !loaderMode;
    ShowPageById(MainWindow::Instance().Handle(), id, url, ::OnFirstComplete, create);
    if (id == -1 && game != _null)
        ::SetFocus(game);
}

void LauncherCore::SetupPlugin() { RunPluginSetup(); }

void LauncherCore::PollFrame() { PollHallDownload(); }

void LauncherCore::PageBeforeNavigate(WebPage* page) { ::OnBeforeNavigate(page); }
void LauncherCore::PageNavigateComplete(WebPage* page) { ::OnNavigateComplete(page); }
void LauncherCore::PageFirstComplete(WebPage* page) { ::OnFirstComplete(page); }

// ---- frame windows ------------------------------------------------------------------

bool StandardFrameHook(const WindowMessage& message) {
    // Every frame message first polls the hall download. True marks the message as handled.
    ILauncherServices& services = LauncherServices();
    services.PollFrame();
    FrameWindow* frame = message.mFrame;
    switch (message.mMessage) {
    case WM_CLOSE:
        // Only closing the first frame can end the launcher, and then only after RequestExit
        // agrees. Plugin-setup frames and later ones hand over; the rest just hide.
        if (frame->mIndex == _FRAME_FIRST) {
            if (services.RequestExit(frame->Handle(), L""))
                ::PostQuitMessage(0);
        } else if (frame->mIndex >= _FRAME_PLUGIN_SETUP) {
            services.HandOver();
        } else {
            frame->Hide();
        }
        return true;
    case _WM_CONFIRM:
        // The low 16 bits of wParam carry the pending action id; false lets default processing go
        // on.
        PerformPendingAction((int)(message.mWParam & 0xFFFF));
        return false;
    case _WM_SETUP_PLUGIN:
        services.SetupPlugin();
        return true;
    }
    MainWindow& main = MainWindow::Instance();
    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    // Keeps the main window from being visible together with a shown first frame: any frame
    // message then hides it.
    if (LauncherSession::Instance().IsFrameShown() && first != _null && main.IsVisible() && first->IsVisible()) {
        Log::Trace(L"[MC] !!!!!!Mainwindow 0x%x shown when frame 0x%x shown, hide main msg 0x%x(0x%x,0x%x)",
                   (_dword)(UINT_PTR)main.Handle(), (_dword)(UINT_PTR)first->Handle(), message.mMessage,
                   (_dword)message.mWParam, (_dword)message.mLParam);
        main.Hide();
    }
    return false;
}

void StandardButtonClick(FrameWindow* frame, FrameButton& button) {
    switch (button.mKind) {
    case _BUTTON_MINIMISE:
        ::ShowWindow(frame->Handle(), SW_SHOWMINIMIZED);
        break;
    case _BUTTON_USER:
        // A script-object button goes to the script handler. A message button goes to the main
        // window, or to the dialog handler when there is no main window.
        if (button.mScriptObject != _null) {
            if (gScriptClickHandler != _null)
                gScriptClickHandler(button.mScriptObject, frame);
        } else if (button.mMessage != 0) {
            MainWindow& main = MainWindow::Instance();
            if (main.Exists())
                ::SendMessageW(main.Handle(), button.mMessage, button.mWParam, button.mLParam);
            else
                HandleDialogMessage(button.mMessage, button.mWParam, button.mLParam);
        }
        break;
    case _BUTTON_CLOSE:
        // Mirrors WM_CLOSE. For the first frame, WM_CLOSE is sent only after RequestExit said yes;
        // the hook then asks again, finds ExitState::Confirmed and posts the quit without a second
        // box.
        if (frame->mIndex >= _FRAME_PLUGIN_SETUP) {
            LauncherServices().HandOver();
        } else if (frame->mIndex != _FRAME_FIRST) {
            frame->Hide();
        } else if (LauncherServices().RequestExit(frame->Handle(), L"")) {
            ::SendMessageW(frame->Handle(), WM_CLOSE, 0, 0);
        }
        break;
    }
}
