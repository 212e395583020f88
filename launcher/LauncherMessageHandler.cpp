/*
 * Routes the main window's messages once the window has done its own processing. Resize,
 * activation, close, mouse, hot key and tray clicks are handled here. The launcher's own messages
 * become server switches, log-offs, page commands and QQ page requests. Anything the handler does
 * not keep goes to the game module through the LauncherPeers function pointers that
 * SetLauncherPeers stores. A message that carries a pointer is read only when SentFromThisThread
 * passes. Several paths end in LeaveFor, which points the main page at a new URL and posts a quit,
 * so the run loop's current pass ends and the next pass starts there.
 */
#include "launcher/LauncherMessageHandler.h"
#include "common/Log.h"
#include "launcher/LauncherCore.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/ServerInfo.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/BrowserSite.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/LauncherServices.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/Tray.h"
#include "launcher/windows/WebWindow.h"

namespace {

// Starts all null, so until start-up calls SetLauncherPeers nothing is forwarded and resizes use
// FollowMainWindowSize.
LauncherPeers sPeers = {_null, _null, _null};
// Keeps the missing-module line to one per peer set; SetLauncherPeers clears it so a new, empty
// set logs once more.
bool sForwardMissingLogged = false;
// Set while the pages and the game window follow a new size: their moves
// must not start another round.
bool sResizing = false;

// Answers false when there is no game module, otherwise true when the module's answer is non-zero,
// so a 0 answer counts as not handled.
bool Forward(UINT message, WPARAM wparam, LPARAM lparam) {
    if (sPeers.mForwardToLoader == _null) {
        if (!sForwardMissingLogged) {
            sForwardMissingLogged = true;
            Log::Trace(L"[MC] No game module to forward messages to");
        }
        return false;
    }
    return sPeers.mForwardToLoader(message, wparam, lparam) != 0;
}

// Pointer parameters are only meaningful when the message came from this
// thread: another thread's or process's pointer would be read blindly.
bool SentFromThisThread(UINT message) {
    // InSendMessageEx reports ISMEX_SEND, ISMEX_NOTIFY or ISMEX_CALLBACK only when the sender is
    // another thread, so none of these flags means the message came from this thread.
    DWORD how = ::InSendMessageEx(_null);
    if ((how & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) == 0)
        return true;
    Log::Error(L"[MC] Message %u from another thread ignored", message);
    return false;
}

// Guards the formatted log lines and name comparisons against a null wide-string pointer.
const _char* TextOrEmpty(const _char* text) { return text != _null ? text : L""; }

// Hands keyboard focus to the game window when one exists and has not been destroyed since the
// session recorded it.
void FocusGameWindow() {
    HWND game = LauncherSession::Instance().GameWindow();
    if (game != _null && ::IsWindow(game))
        ::SetFocus(game);
}

void HideSmallPanels() {
    // Hides every frame from _FRAME_SERVER_CHANGE through _FRAME_CONFIRM, skipping indices that
    // have no frame.
    for (int i = _FRAME_SERVER_CHANGE; i <= _FRAME_CONFIRM; i++)
        if (FrameWindow* frame = FrameWindow::At(i))
            frame->Hide();
}

// The main page goes to url; the run loop's pass ends and the next one
// starts there.
void LeaveFor(StringPtr url, bool restart) {
    // The quit must come after the switch, so the next pass already finds the new URL and launch
    // mode.
    SwitchLocation(url, restart);
    ::PostQuitMessage(0);
}

// The caller has checked index against both server arrays; the label is updated before leaving so
// the frame shows the new server name.
void SwitchServer(FrameWindow* frame, _dword index) {
    ServerInfo& info = ServerInfo::Shared();
    String url = info.mServerUrls[index];
    info.mCurrentServer = info.mServerNames[index];
    frame->SetLabelText(0, info.mCurrentServer);
    LeaveFor(url, true);
}

void ChangeServer(WPARAM wparam, LPARAM lparam) {
    // The low word of wParam picks the frame and lParam names the combo box inside it.
    FrameWindow* frame = FrameWindow::At((int)(wparam & 0xFFFF));
    FrameControl* combo = frame != _null ? frame->FindComboBox((int)lparam) : _null;
    if (combo == _null || combo->mHwnd == _null)
        return;
    ServerInfo& info = ServerInfo::Shared();
    // CB_GETCURSEL answers CB_ERR (-1) when nothing is selected, which the check below rejects
    // along with any index past either list.
    LRESULT selected = ::SendMessageW(combo->mHwnd, CB_GETCURSEL, 0, 0);
    if (selected < 0 || (_dword)selected >= info.mServerNames.Length() ||
        (_dword)selected >= info.mServerUrls.Length())
        return;
    _dword index = (_dword)selected;
    Log::Trace(L"[MC] Change server to %ls", info.mServerNames[index].Text());
    // AskSameServer is called only when the chosen name is the current server; any other server
    // switches at once. The restart flag makes SwitchLocation replace the main page first.
    if (info.mServerNames[index] != info.mCurrentServer || AskSameServer())
        SwitchServer(frame, index);
}

// The server's logout URL wins over the configured log-off URL. When both are empty nothing
// happens and the pass goes on.
void LogOff() {
    String url = ServerInfo::Shared().mLogoutUrl;
    if (url.IsEmpty())
        url = WindowSettings::Instance().mLogoffUrl;
    if (url.IsEmpty())
        return;
    Log::Trace(L"[MC] Logoff to %ls", url.Text());
    LeaveFor(url, false);
}

// The argument as a number (script numbers may arrive as any numeric type).
int NumberArgument(const InvokeArguments& arguments, _dword index) { return arguments[index].AsInt32(); }

// Copies the script value's text into an owned String, so it outlives the argument array.
String TextArgument(const InvokeArguments& arguments, _dword index) {
    return String(arguments[index].AsString());
}

// Expects x, y, width, height, title and URL in that order. Fewer than six arguments, or no array
// at all, logs the count and opens nothing; extra arguments are ignored.
void OpenVideo(const InvokeArguments* arguments) {
    _dword count = arguments != _null ? arguments->Length() : 0;
    if (count < 6) {
        Log::Error(L"[MC] Openvideo / QQpay param count error %d", (int)count);
        return;
    }
    int x = NumberArgument(*arguments, 0), y = NumberArgument(*arguments, 1);
    int width = NumberArgument(*arguments, 2), height = NumberArgument(*arguments, 3);
    String title = TextArgument(*arguments, 4), url = TextArgument(*arguments, 5);
    Log::Trace(L"[MC] Openvideo / QQpay: %d,%d,%d,%d,%ls,%ls", x, y, width, height, title.Text(), url.Text());
    OpenVideoWindow(x, y, width, height, title, url);
}

// The page commands; false when the command is the game module's.
bool Invoke(WPARAM wparam, LPARAM lparam) {
    // wParam is a wide-string pointer and lParam an argument array; both are trusted only because
    // the caller has already checked the sending thread.
    StringPtr name = TextOrEmpty((const _char*)wparam);
    const InvokeArguments* arguments = (const InvokeArguments*)lparam;
    Log::Trace(L"[MC] _WM_INVOKE called, %ls", name.Text());
    LauncherState& state = LauncherState::Instance();
    // An unset kick-out name matches no command (a nameless one least of all).
    if (!state.mGame.mKickFunc.IsEmpty() && name.Equals(state.mGame.mKickFunc)) {
        // The kick-out goes the other way from LogOff: the configured exit URL first, then the
        // server's logout URL. The command counts as handled even when both are empty.
        String url = WindowSettings::Instance().mExitUrl;
        if (url.IsEmpty())
            url = ServerInfo::Shared().mLogoutUrl;
        if (url.IsEmpty())
            return true;
        Log::Trace(L"[MC] Logoff to %ls", url.Text());
        LeaveFor(url, false);
        return true;
    }
    // refresh leaves for its first argument as a plain location switch, with no restart. Without
    // an argument it is still handled, so it is never forwarded.
    if (name.Equals(L"refresh")) {
        if (arguments == _null || arguments->Length() == 0) {
            Log::Error(L"[MC] refresh without an address ignored");
            return true;
        }
        LeaveFor(TextArgument(*arguments, 0), false);
        return true;
    }
    if (name.Equals(L"logindone")) {
        LauncherSession::Instance().LoginDone();
        return true;
    }
    if (name.Equals(L"openvideo") || name.Equals(L"qqpay")) {
        OpenVideo(arguments);
        return true;
    }
    // Unknown names return false, so the caller hands the message to the game module.
    return false;
}

// lParam points to a QQPageRequest owned by the sender, read only for the length of this
// synchronous call.
void OpenQQPage(LPARAM lparam) {
    const QQPageRequest* request = (const QQPageRequest*)lparam;
    if (request == _null) {
        Log::Error(L"[MC] Open QQ page without a request ignored");
        return;
    }
    const _char* s1 = TextOrEmpty(request->mS1);
    const _char* s2 = TextOrEmpty(request->mS2);
    Log::Trace(L"[MC] Open QQ page: %d,%d,%ls,%ls", request->mA, request->mB, s1, s2);
    // A request with a zero in either number is logged but not sent.
    if (request->mA == 0 || request->mB == 0)
        return;
    if (sPeers.mSendToTencentClient == _null) {
        Log::Error(L"[MC] No QQ Game client to send to");
        return;
    }
    sPeers.mSendToTencentClient(request->mA, request->mB, s1, s2);
}

} // namespace

// Replacing the peers also re-arms the single missing-module log line.
void SetLauncherPeers(const LauncherPeers& peers) {
    sPeers = peers;
    sForwardMissingLogged = false;
}

const LauncherPeers& GetLauncherPeers() { return sPeers; }

// Runs in the run loop before dispatch. Returning true drops the message, so a posted pointer
// message never reaches any window procedure.
bool DropPostedPointerMessage(const MSG& message) {
    switch (message.message) {
    case _WM_INVOKE:
    case _WM_PAGE_NAME:
    case _WM_PAGE_CONSOLE:
    case _WM_OPEN_QQ_PAGE:
        Log::Error(L"[MC] Posted message %u ignored", message.message);
        return true;
    }
    return false;
}

// Acts only on the main window. The pages take the whole client area, and the game window takes it
// less the margins. For example, a 1024x768 client with left and right margins of 10 and a top
// margin of 40 gives the game window 1004x728 at (10,40).
void FollowMainWindowSize(HWND window) {
    MainWindow& main = MainWindow::Instance();
    if (window == _null || window != main.Handle())
        return;
    RECT client = {0, 0, 0, 0};
    ::GetClientRect(window, &client);
    ResizePages(client.right, client.bottom);
    HWND game = LauncherSession::Instance().GameWindow();
    if (game != _null && ::IsWindow(game)) {
        const RECT& m = LauncherState::Instance().mGame.mMargins;
        ::MoveWindow(game, m.left, m.top, client.right - m.left - m.right, client.bottom - m.top - m.bottom, TRUE);
    }
}

// Returning true stops the message here. A break falls through to Forward, so the game module
// still sees activation, mouse and unhandled invoke messages.
bool LauncherMessageHandler(UINT message, WPARAM wparam, LPARAM lparam) {
    MainWindow& main = MainWindow::Instance();
    switch (message) {
    // The guard stops the MoveWindow calls inside the resize from starting another round through a
    // nested WM_SIZE; a nested one falls through to Forward.
    case WM_SIZE:
        if (sResizing)
            break;
        sResizing = true;
        if (sPeers.mOnMainWindowResized != _null)
            sPeers.mOnMainWindowResized(main.Handle());
        else
            FollowMainWindowSize(main.Handle());
        sResizing = false;
        return true;
    case WM_ACTIVATE:
        if (VideoPage() != _null)
            SetVideoTopmost(wparam != 0);
        break;
    // The close is always consumed, so the window is not destroyed here. Only a confirmed exit
    // tells the game module and posts the quit; a cancelled or still-open question leaves
    // everything as it was.
    case WM_CLOSE:
        if (LauncherServices().RequestExit(main.Handle(), WindowSettings::Instance().mExitUrl)) {
            Forward(message, wparam, lparam);
            ::PostQuitMessage(0);
        }
        return true;
    case WM_WINDOWPOSCHANGED:
        if (VideoPage() != _null)
            FollowOwner();
        break;
    case WM_NCLBUTTONDOWN:
        HideSmallPanels();
        break;
    case WM_LBUTTONDOWN:
        HideSmallPanels();
        FocusGameWindow();
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (main.Exists())
            ::SetFocus(main.Handle());
        break;
    case WM_RBUTTONDOWN:
        FocusGameWindow();
        break;
    case WM_HOTKEY:
        LauncherServices().ToggleBossKey(true);
        return true;
    // A pointer message from another thread is swallowed without being forwarded, so the game
    // module never reads its pointer either.
    case _WM_INVOKE:
        if (!SentFromThisThread(message))
            return true;
        if (Invoke(wparam, lparam))
            return true;
        break;
    // wParam is the icon id and lParam the mouse message; only a left press on icon 0 toggles the
    // boss key, without the tray flag.
    case _WM_TRAY_ICON:
        if (wparam == 0 && lparam == WM_LBUTTONDOWN)
            LauncherServices().ToggleBossKey(false);
        return true;
    // The game module's request to leave skips the question: the session is marked confirmed
    // before the loop is ended.
    case _WM_NOTIFY_EXIT:
        Log::Trace(L"[MC] Notified to exit");
        LauncherSession::Instance().ConfirmExit();
        ::PostQuitMessage(0);
        return true;
    case _WM_CHANGE_SERVER:
        ChangeServer(wparam, lparam);
        return true;
    case _WM_LOG_OFF:
        LogOff();
        return true;
    // These dialog messages are all handled in one place and never forwarded.
    case _WM_SAVE_BOSS_KEY:
    case _WM_CONFIRM:
    case _WM_CLOSE_FRAME:
        HandleDialogMessage(message, wparam, lparam);
        return true;
    case _WM_PAGE_NEW_MESSAGE:
        Log::Trace(L"[MC] Got new message");
        main.StartBlink(_CMD_IM);
        return true;
    // The sender's name replaces the IM item's text. The forced WM_NCACTIVATE makes the main
    // window redraw its frame, where that item sits.
    case _WM_PAGE_NAME: {
        if (!SentFromThisThread(message))
            return true;
        const _char* name = TextOrEmpty((const _char*)wparam);
        Log::Trace(L"[MC] Got gs name: %ls", name);
        main.UpdateItem(_CMD_IM, L"", name, _VISIBLE_ALWAYS);
        if (main.Exists())
            ::SendMessageW(main.Handle(), WM_NCACTIVATE, TRUE, 0);
        return true;
    }
    case _WM_PAGE_CONSOLE:
        if (SentFromThisThread(message))
            Log::Trace(L"[MC] WEB LOG: %ls", ConsoleLogText((const _char*)wparam).Text());
        return true;
    case _WM_PAGE_HIDDEN:
        Log::Trace(L"[MC] Clear blur state");
        main.StopBlink();
        return true;
    case _WM_OPEN_QQ_PAGE:
        if (SentFromThisThread(message))
            OpenQQPage(lparam);
        return true;
    }
    // Every message not kept above, including the breaks, gets the game module's answer.
    return Forward(message, wparam, lparam);
}

// Adapter for MainWindow's message callback.
bool OnLauncherMessage(const WindowMessage& message) {
    return LauncherMessageHandler(message.mMessage, message.mWParam, message.mLParam);
}
