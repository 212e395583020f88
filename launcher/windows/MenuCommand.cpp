// The menu command handler: which launcher service a click on a menu-bar
// item or a classic menu entry reaches. Window buttons and the two panels
// are the window layer's own; everything else is decided by the services.
#include "common/Log.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/LauncherServices.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/WindowSettings.h"

#include <shellapi.h>

// Does nothing when no frame exists at the index.
static void HideFrame(int index) {
    if (FrameWindow* frame = FrameWindow::At(index))
        frame->Hide();
}

// Centres a window on the main window's rectangle.
static void CentreOnMain(HWND window) {
    RECT main, own;
    ::GetWindowRect(MainWindow::Instance().Handle(), &main);
    ::GetWindowRect(window, &own);
    // Centres on both axes. For example, a main window spanning x 100..900 and a 200-wide window
    // give x = (100 + 900 - 200) / 2 = 400. The size is kept because of SWP_NOSIZE.
    int x = (main.left + main.right - (own.right - own.left)) / 2;
    int y = (main.top + main.bottom - (own.bottom - own.top)) / 2;
    ::SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
}

static void ShowAndFocus(FrameWindow* frame) {
    frame->Show();
    ::UpdateWindow(frame->Handle());
    ::SetFocus(frame->Handle());
}

// Clicking again while the panel is visible hides it instead of reopening it.
static void ToggleServerPanel() {
    FrameWindow* panel = FrameWindow::At(_FRAME_SERVER_CHANGE);
    if (panel == _null)
        return;
    if (panel->IsVisible()) {
        panel->Hide();
        return;
    }
    RECT item;
    // If the server list item has no rectangle, the panel stays hidden.
    if (!MainWindow::Instance().GetItemScreenRect(_CMD_SERVER_LIST, item))
        return;
    // Aligns the panel's right edge with the item's right edge and its top with the item's bottom.
    // A result of exactly (0, 0) centres the panel on the main window instead.
    int x = item.right - panel->mWidth, y = item.bottom;
    if (x == 0 && y == 0)
        CentreOnMain(panel->Handle());
    else
        ::SetWindowPos(panel->Handle(), HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
    ShowAndFocus(panel);
}

static void ToggleBossKeyPanel() {
    const BossKeySettings& settings = WindowSettings::Instance().mBossKey;
    FrameWindow* panel = FrameWindow::At(_FRAME_BOSS_KEY);
    if (panel == _null)
        return;
    if (panel->IsVisible()) {
        panel->Hide();
        return;
    }
    CentreOnMain(panel->Handle());
    // Loads the saved state into the panel before it shows. A zero hot key is replaced by the
    // fixed value 512.
    panel->SetCheck(settings.mEnabled);
    panel->SetHotKey(settings.mHotKey != 0 ? settings.mHotKey : 512);
    ShowAndFocus(panel);
}

void RunMenuCommand(int id, StringPtr name, StringPtr url) {
    MainWindow& main = MainWindow::Instance();
    HWND hwnd = main.Handle();
    ILauncherServices& services = LauncherServices();
    switch (id) {
    // Only id 0 reaches here; an empty url does nothing. Page links 1..999 fall through to the
    // default case.
    case _CMD_LINK:
        if (!url.IsEmpty())
            ::ShellExecuteW(_null, L"open", url, _null, _null, SW_SHOWNORMAL);
        break;
    case _CMD_GAME:
        services.ShowPage(-1, L"");
        break;
    case _CMD_REFRESH:
        services.Refresh();
        break;
    case _CMD_SHORTCUT:
        services.CreateShortcut(url);
        break;
    case _CMD_CLEAN_CACHE:
        AskCleanCache(false);
        break;
    case _CMD_CLOSE: {
        const String& exitUrl = WindowSettings::Instance().mExitUrl;
        Log::Trace(L"[MC] Exit to %ls", exitUrl.Text());
        // Quits only when the services accept the exit request; otherwise the window stays open.
        if (services.RequestExit(hwnd, exitUrl))
            ::PostQuitMessage(0);
        break;
    }
    case _CMD_MAXIMISE:
        if (!main.IsMaximised())
            ::ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        break;
    case _CMD_RESTORE:
        if (main.IsMaximised())
            ::ShowWindow(hwnd, SW_RESTORE);
        break;
    case _CMD_MINIMISE:
        // Hides the floating panels and the IM window before minimising, so they are not left on
        // screen.
        HideFrame(_FRAME_SERVER_CHANGE);
        HideFrame(_FRAME_BOSS_KEY);
        HideFrame(_FRAME_CONFIRM);
        services.HideImWindow();
        ::ShowWindow(hwnd, SW_SHOWMINIMIZED);
        break;
    case _CMD_TRAY:
        services.ToggleBossKey(false);
        break;
    case _CMD_IM:
        services.ToggleImWindow(url);
        break;
    case _CMD_SERVER_LIST:
    // Both ids open the same panel, positioned under the server list item.
    case _CMD_USER:
        ToggleServerPanel();
        break;
    case _CMD_BOSS_KEY:
        ToggleBossKeyPanel();
        break;
    default:
        // Every unlisted id, including page links and _CMD_SERVER_LABEL, goes to the services with
        // its url.
        services.ShowPage(id, url);
        break;
    }
}
