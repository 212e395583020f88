/*
 * Asks the launcher's questions either through the script-built confirm frame or through
 * gPromptBox, and carries out the answer. When the confirm frame exists, AskCleanCache and
 * AskSameServer hand off to ShowPrompt, which records the action in sPendingAction. A _WM_CONFIRM
 * message then reaches PerformPendingAction, which runs that action and resets it to
 * _CONFIRM_NONE. Without the frame, the message box answers at once. HandleLauncherMessageNatively
 * handles close, hotkey, tray and click messages itself and passes the rest to
 * HandleDialogMessage.
 */
#include "launcher/windows/Prompt.h"
#include "common/Log.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/LauncherServices.h"
#include "launcher/windows/Tray.h"
#include "launcher/windows/WindowSettings.h"

static int DefaultPromptBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return ::MessageBoxW(owner, text, caption, type);
}

MessageBoxFunction gPromptBox = DefaultPromptBox;

// The action the open prompt's OK carries out; also guards against a second
// clean-cache question while one is open.
static int sPendingAction = _CONFIRM_NONE;

int PendingPromptAction() { return sPendingAction; }

static void CleanCacheNow() { LauncherServices().CleanCache(); }

// Frame window 0's floating page when it has one, else frame window 0.
static HWND FirstFrameOwner() {
    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    if (first == _null)
        return _null;
    return first->mEmbeddedPage != _null ? first->mEmbeddedPage : first->Handle();
}

void AskCleanCache(bool fromScript) {
    WindowSettings& settings = WindowSettings::Instance();
    // With the confirm frame present, the question is shown there and answered later, so nothing
    // is cleaned here.
    if (FrameWindow::At(_FRAME_CONFIRM) != _null) {
        ShowPrompt(L"", settings.mPrompts.mCleanCache, _CONFIRM_CLEAN_CACHE);
        return;
    }
    // Only the script path sets sPendingAction, so a question asked from the menu neither blocks
    // nor is blocked by another.
    HWND owner = fromScript ? FirstFrameOwner() : MainWindow::Instance().Handle();
    if (fromScript) {
        if (sPendingAction == _CONFIRM_CLEAN_CACHE)
            return; // the question is already open
        sPendingAction = _CONFIRM_CLEAN_CACHE;
    }
    // While the box is open, sPendingAction stays _CONFIRM_CLEAN_CACHE, so a nested script call
    // returns early. It is cleared after either answer.
    if (gPromptBox(owner, settings.mPrompts.mCleanCache, settings.mPrompts.mCaption, MB_ICONQUESTION | MB_YESNO) == IDYES)
        CleanCacheNow();
    if (fromScript)
        sPendingAction = _CONFIRM_NONE;
}

bool AskSameServer() {
    WindowSettings& settings = WindowSettings::Instance();
    if (FrameWindow::At(_FRAME_CONFIRM) != _null) {
        ShowPrompt(L"", settings.mPrompts.mSameServer, _CONFIRM_REFRESH);
        // False tells the caller not to switch now; the frame's OK later runs _CONFIRM_REFRESH
        // through PerformPendingAction.
        return false;
    }
    return gPromptBox(MainWindow::Instance().Handle(), settings.mPrompts.mSameServer, settings.mMain.mTitle,
                      MB_ICONQUESTION | MB_YESNO) == IDYES;
}

void ShowPrompt(StringPtr titleText, StringPtr message, int action) {
    FrameWindow* prompt = FrameWindow::At(_FRAME_CONFIRM);
    if (prompt == _null)
        return;
    HWND hwnd = prompt->Handle();
    RECT client;
    ::GetClientRect(hwnd, &client);
    RECT around;
    MainWindow& main = MainWindow::Instance();
    if (main.Exists())
        ::GetWindowRect(main.Handle(), &around);
    else
        ::SetRect(&around, 0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    // GetClientRect puts left at 0, so right is the width. For example, a main window spanning
    // 100..900 and a client width of 300 give x = (100+900-300)/2 = 350, so the prompt spans
    // 350..650 around 500.
    int x = (around.left + around.right - client.right) / 2;
    int y = (around.top + around.bottom - client.bottom) / 2;
    // Showing the same action again leaves the frame visible; a different action hides it before
    // the labels change.
    if (action != sPendingAction)
        prompt->Hide();
    sPendingAction = action;
    prompt->SetLabelText(0, titleText);
    prompt->SetLabelText(1, message);
    ::SetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
    prompt->Show();
    ::UpdateWindow(hwnd);
    ::InvalidateRect(hwnd, _null, FALSE);
    ::SetFocus(hwnd);
}

void PerformPendingAction(int frameIndex) {
    if (FrameWindow* frame = FrameWindow::At(frameIndex))
        frame->Hide();
    // _CONFIRM_NONE or any other value runs nothing but still resets the pending action below.
    switch (sPendingAction) {
    case _CONFIRM_EXIT:
        LauncherServices().ConfirmExit();
        break;
    case _CONFIRM_CLEAN_CACHE:
        CleanCacheNow();
        break;
    case _CONFIRM_REFRESH:
        LauncherServices().Refresh();
        break;
    }
    sPendingAction = _CONFIRM_NONE;
}

bool HandleDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    // The frame index is the low word of wparam, so it lies in 0..65535.
    int index = (int)(wparam & 0xFFFF);
    switch (message) {
    case _WM_SAVE_BOSS_KEY:
        if (index < _FRAME_COUNT)
            SaveBossKeyFromFrame(index, (int)lparam);
        return true;
    case _WM_CONFIRM:
        PerformPendingAction(index);
        return true;
    case _WM_CLOSE_FRAME:
        if (index < _FRAME_COUNT)
            if (FrameWindow* frame = FrameWindow::At(index))
                frame->Hide();
        return true;
    }
    return false;
}

bool HandleLauncherMessageNatively(const WindowMessage& message) {
    switch (message.mMessage) {
    case WM_CLOSE:
        // WM_CLOSE is consumed either way; the quit message is posted only when RequestExit
        // returns true.
        if (LauncherServices().RequestExit(message.mHwnd, WindowSettings::Instance().mExitUrl))
            ::PostQuitMessage(0);
        return true;
    case WM_HOTKEY:
        LauncherServices().ToggleBossKey(true);
        return true;
    case _WM_TRAY_ICON:
        // Only a left-button press on tray icon 0 is handled; other tray events return false
        // without reaching HandleDialogMessage.
        if (message.mWParam == 0 && message.mLParam == WM_LBUTTONDOWN) {
            LauncherServices().ToggleBossKey(false);
            return true;
        }
        return false;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
        // A click on the main window closes the small panels.
        for (int i = _FRAME_SERVER_CHANGE; i <= _FRAME_CONFIRM; i++)
            if (FrameWindow* frame = FrameWindow::At(i))
                frame->Hide();
        // False leaves the click to the main window's normal handling after the panels are hidden.
        return false;
    }
    return HandleDialogMessage(message.mMessage, message.mWParam, message.mLParam);
}
