// The launcher message handler: every message of the main window is offered
// to it after the window's own processing. It carries out the page commands
// that in-process components send as _WM_INVOKE, the messages page scripts
// cause through window.external, the dialog messages of script buttons, the
// tray icon and the hot key, and hands everything else to the game module.
//
// Things a newcomer gets wrong here:
// - Messages 1086, 1225, 1226 and 1281 carry pointers. They are acted on only
//   when they were sent from this thread (the in-process senders use
//   SendMessage on the UI thread); the same number sent from another thread
//   or process is logged and ignored, since its pointer means nothing here;
//   posted ones are dropped by the run loop's filter before any window
//   sees them.
// - A page's console text is logged escaped and cut (ConsoleLogText): the
//   page decides what it says, not what the log looks like.
// - The game module, its resize step and the QQ Game client are reached
//   through LauncherPeers, which start-up fills in; until then the handler
//   forwards nothing and says so once.
#pragma once

#include "common/Array.h"
#include "common/String.h"
#include "common/Variable.h"
#include "launcher/windows/MainWindow.h"

#include <windows.h>

// The page command message: wParam the command name (UTF-16, null reads as
// ""), lParam a const Array<Variable>* of arguments, or null.
const UINT _WM_INVOKE = 1086;
// The tray icon's callback message is _WM_TRAY_ICON (1090).
// The game module asks the launcher to leave.
const UINT _WM_NOTIFY_EXIT = 1092;
// The page's getNewMsg, getGsName and consoleMsg (BrowserSite.h: 1224..1226)
// and the IM page's restore (1227).
// An in-process component asks for a QQ page: lParam a QQPageRequest*.
const UINT _WM_OPEN_QQ_PAGE = 1281;

typedef Array<Variable> InvokeArguments;

struct QQPageRequest {
    int mA;
    int mB;
    const _char* mS1; // null reads as ""
    const _char* mS2;
};

// What the handler reaches outside the launcher core. Every pointer may be
// null: forwarding then answers 0, the resize falls back to the pages and the
// game window alone, and the QQ request is refused with a log line.
struct LauncherPeers {
    // The game module's answer to a message (0 when it has none).
    int (*mForwardToLoader)(UINT message, WPARAM wparam, LPARAM lparam);
    // The game module's step when the main window's size changed.
    void (*mOnMainWindowResized)(HWND window);
    // Sends a message to the QQ Game client; false when it could not.
    bool (*mSendToTencentClient)(int a, int b, StringPtr s1, StringPtr s2);
};

void SetLauncherPeers(const LauncherPeers& peers);
const LauncherPeers& GetLauncherPeers();

// True when handled; messages the handler does not keep for itself get the
// game module's answer.
bool LauncherMessageHandler(UINT message, WPARAM wparam, LPARAM lparam);
// The form the main window calls (MainWindow::mOnMessage).
bool OnLauncherMessage(const WindowMessage& message);

// The run loop's filter: the pointer messages are only ever sent, so a
// posted one (which may come from any process) is dropped and logged.
bool DropPostedPointerMessage(const MSG& message);

// The main window's client area for the pages and the game window (less the
// game margins); what WM_SIZE does when no game module step is installed.
void FollowMainWindowSize(HWND window);
