#include "launcher/windows/Prompt.h"
#include "common/Log.h"
#include "launcher/LauncherState.h"
#include "launcher/RunState.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/Tray.h"
#include "launcher/windows/WebWindow.h"

static int DefaultPromptBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return ::MessageBoxW(owner, text, caption, type);
}

MessageBoxFunction gPromptBox = DefaultPromptBox;
void (*gCleanCache)() = _null;

static void CleanCacheNow() {
    if (gCleanCache != _null)
        gCleanCache();
    else
        Log::Error(L"[MC] No cache cleaner in this build");
}

// Frame window 0's floating page when it has one, else frame window 0.
static HWND FirstFrameOwner() {
    FrameWindow* first = LauncherState::Instance().Frame(_FRAME_FIRST);
    if (first == _null)
        return _null;
    return first->mEmbeddedPage != _null ? first->mEmbeddedPage : first->Handle();
}

bool ConfirmExit(HWND owner, StringPtr exitUrl) {
    LauncherState& state = LauncherState::Instance();
    if (gExitState == _EXIT_CONFIRMED || gExitState == _EXIT_HANDOVER)
        return true;
    if (gExitState == _EXIT_ASKING)
        return false;
    if (!exitUrl.IsEmpty()) {
        NavigateMainPage(exitUrl);
        return true;
    }
    if (state.Frame(_FRAME_CONFIRM) != _null) {
        ShowPrompt(L"", state.mExitPrompt, _CONFIRM_EXIT);
        return false;
    }
    FrameWindow* first = state.Frame(_FRAME_FIRST);
    if (first != _null && owner == first->Handle() && first->mEmbeddedPage != _null)
        owner = first->mEmbeddedPage;
    gExitState = _EXIT_ASKING;
    int answer = gPromptBox(owner, state.mExitPrompt, state.mTitle, MB_ICONQUESTION | MB_YESNO);
    if (answer == IDYES || answer == 0) {
        gExitState = _EXIT_CONFIRMED;
        return true;
    }
    gExitState = _EXIT_RUNNING;
    return false;
}

void AskCleanCache(bool fromScript) {
    LauncherState& state = LauncherState::Instance();
    if (state.Frame(_FRAME_CONFIRM) != _null) {
        ShowPrompt(L"", state.mCleanCachePrompt, _CONFIRM_CLEAN_CACHE);
        return;
    }
    HWND owner = fromScript ? FirstFrameOwner() : MainWindow::Instance().Handle();
    if (fromScript) {
        if (state.mConfirmAction == _CONFIRM_CLEAN_CACHE)
            return; // the question is already open
        state.mConfirmAction = _CONFIRM_CLEAN_CACHE;
    }
    if (gPromptBox(owner, state.mCleanCachePrompt, state.mPromptCaption, MB_ICONQUESTION | MB_YESNO) == IDYES)
        CleanCacheNow();
    if (fromScript)
        state.mConfirmAction = _CONFIRM_NONE;
}

bool AskSameServer() {
    LauncherState& state = LauncherState::Instance();
    if (state.Frame(_FRAME_CONFIRM) != _null) {
        ShowPrompt(L"", state.mSameServerPrompt, _CONFIRM_REFRESH);
        return false;
    }
    return gPromptBox(MainWindow::Instance().Handle(), state.mSameServerPrompt, state.mTitle,
                      MB_ICONQUESTION | MB_YESNO) == IDYES;
}

void ShowPrompt(StringPtr titleText, StringPtr message, int action) {
    LauncherState& state = LauncherState::Instance();
    FrameWindow* prompt = state.Frame(_FRAME_CONFIRM);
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
    int x = (around.left + around.right - client.right) / 2;
    int y = (around.top + around.bottom - client.bottom) / 2;
    if (action != state.mConfirmAction)
        prompt->Hide();
    state.mConfirmAction = action;
    prompt->SetLabelText(0, titleText);
    prompt->SetLabelText(1, message);
    ::SetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
    prompt->Show();
    ::UpdateWindow(hwnd);
    ::InvalidateRect(hwnd, _null, FALSE);
    ::SetFocus(hwnd);
}

void PerformPendingAction(int frameIndex) {
    LauncherState& state = LauncherState::Instance();
    if (FrameWindow* frame = state.Frame(frameIndex))
        frame->Hide();
    switch (state.mConfirmAction) {
    case _CONFIRM_EXIT:
        gExitState = _EXIT_CONFIRMED;
        ::PostQuitMessage(0);
        break;
    case _CONFIRM_CLEAN_CACHE:
        CleanCacheNow();
        break;
    case _CONFIRM_REFRESH: {
        MainWindow& main = MainWindow::Instance();
        if (main.mOnCommand != _null)
            main.mOnCommand(_CMD_REFRESH, L"", L"");
        break;
    }
    }
    state.mConfirmAction = _CONFIRM_NONE;
}

bool HandleDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    LauncherState& state = LauncherState::Instance();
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
            if (FrameWindow* frame = state.Frame(index))
                frame->Hide();
        return true;
    }
    return false;
}

bool HandleLauncherMessageNatively(const WindowMessage& message) {
    switch (message.mMessage) {
    case WM_CLOSE:
        if (ConfirmExit(message.mHwnd, LauncherState::Instance().mExitUrl))
            ::PostQuitMessage(0);
        return true;
    case WM_HOTKEY:
        BossToggle(true);
        return true;
    case _WM_TRAY_ICON:
        if (message.mWParam == 0 && message.mLParam == WM_LBUTTONDOWN) {
            BossToggle(false);
            return true;
        }
        return false;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
        // A click on the main window closes the small panels.
        for (int i = _FRAME_SERVER_CHANGE; i <= _FRAME_CONFIRM; i++)
            if (FrameWindow* frame = LauncherState::Instance().Frame(i))
                frame->Hide();
        return false;
    }
    return HandleDialogMessage(message.mMessage, message.mWParam, message.mLParam);
}
