// The menu command handler: what a click on a menu-bar item or a classic
// menu entry does.
#include "common/Log.h"
#include "launcher/LauncherState.h"
#include "launcher/RunState.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"

#include <shellapi.h>

MenuOperations gMenuOperations = {};

static void HideFrame(int index) {
    if (FrameWindow* frame = LauncherState::Instance().Frame(index))
        frame->Hide();
}

// Centres a window on the main window's rectangle.
static void CentreOnMain(HWND window) {
    RECT main, own;
    ::GetWindowRect(MainWindow::Instance().Handle(), &main);
    ::GetWindowRect(window, &own);
    int x = (main.left + main.right - (own.right - own.left)) / 2;
    int y = (main.top + main.bottom - (own.bottom - own.top)) / 2;
    ::SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
}

static void ShowAndFocus(FrameWindow* frame) {
    frame->Show();
    ::UpdateWindow(frame->Handle());
    ::SetFocus(frame->Handle());
}

static void ToggleServerPanel() {
    FrameWindow* panel = LauncherState::Instance().Frame(_FRAME_SERVER_CHANGE);
    if (panel == _null)
        return;
    if (panel->IsVisible()) {
        panel->Hide();
        return;
    }
    RECT item;
    if (!MainWindow::Instance().GetItemScreenRect(_CMD_SERVER_LIST, item))
        return;
    int x = item.right - panel->mWidth, y = item.bottom;
    if (x == 0 && y == 0)
        CentreOnMain(panel->Handle());
    else
        ::SetWindowPos(panel->Handle(), HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
    ShowAndFocus(panel);
}

static void ToggleBossKeyPanel() {
    LauncherState& state = LauncherState::Instance();
    FrameWindow* panel = state.Frame(_FRAME_BOSS_KEY);
    if (panel == _null)
        return;
    if (panel->IsVisible()) {
        panel->Hide();
        return;
    }
    CentreOnMain(panel->Handle());
    panel->SetCheck(state.mBossHotKeyEnabled);
    panel->SetHotKey(state.mBossHotKey != 0 ? state.mBossHotKey : 512);
    ShowAndFocus(panel);
}

void RunMenuCommand(int id, StringPtr name, StringPtr url) {
    LauncherState& state = LauncherState::Instance();
    MainWindow& main = MainWindow::Instance();
    HWND hwnd = main.Handle();
    bool loaderMode = state.mMcType == _MC_LOADER;
    switch (id) {
    case _CMD_LINK:
        if (!url.IsEmpty())
            ::ShellExecuteW(_null, L"open", url, _null, _null, SW_SHOWNORMAL);
        break;
    case _CMD_GAME:
        if (loaderMode && gGameWindow != _null)
            ::ShowWindow(gGameWindow, SW_SHOW);
        if (gMenuOperations.mShowPage != _null)
            gMenuOperations.mShowPage(-1, L"");
        if (gGameWindow != _null)
            ::SetFocus(gGameWindow);
        break;
    case _CMD_REFRESH:
        if (gGameWindow != _null && ::IsWindowVisible(gGameWindow)) {
            if (gRefreshCount != 0)
                break;
            gRefreshCount++;
            if (gMenuOperations.mRefresh != _null)
                gMenuOperations.mRefresh();
        } else if (gMenuOperations.mReloadPage != _null) {
            gMenuOperations.mReloadPage();
        }
        break;
    case _CMD_SHORTCUT:
        if (gMenuOperations.mCreateShortcut != _null)
            gMenuOperations.mCreateShortcut(url);
        break;
    case _CMD_CLEAN_CACHE:
        AskCleanCache(false);
        break;
    case _CMD_CLOSE:
        Log::Trace(L"[MC] Exit to %ls", state.mExitUrl.Text());
        if (ConfirmExit(hwnd, state.mExitUrl))
            ::PostQuitMessage(0);
        break;
    case _CMD_MAXIMISE:
        if (!main.IsMaximised())
            ::ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        break;
    case _CMD_RESTORE:
        if (main.IsMaximised())
            ::ShowWindow(hwnd, SW_RESTORE);
        break;
    case _CMD_MINIMISE:
        HideFrame(_FRAME_SERVER_CHANGE);
        HideFrame(_FRAME_BOSS_KEY);
        HideFrame(_FRAME_CONFIRM);
        if (gMenuOperations.mHideIm != _null)
            gMenuOperations.mHideIm();
        ::ShowWindow(hwnd, SW_SHOWMINIMIZED);
        break;
    case _CMD_TRAY:
        BossToggle(false);
        break;
    case _CMD_IM:
        if (gMenuOperations.mToggleIm != _null)
            gMenuOperations.mToggleIm(url);
        break;
    case _CMD_SERVER_LIST:
    case _CMD_USER:
        ToggleServerPanel();
        break;
    case _CMD_BOSS_KEY:
        ToggleBossKeyPanel();
        break;
    default:
        if (loaderMode && gGameWindow != _null) {
            ::ShowWindow(gGameWindow, SW_HIDE);
            ::SetFocus(_null);
        }
        if (gMenuOperations.mShowPage != _null)
            gMenuOperations.mShowPage(id, url);
        break;
    }
}
