/*
 * Adds and removes the main window's notification-area icon; both calls name the icon by the
 * window and id 0, the pair the shell matches when removing it.
 */
#include "launcher/windows/Tray.h"

#include <shellapi.h>

bool AddTrayIcon(HWND window, StringPtr tip) {
    if (window == _null)
        return false;
    NOTIFYICONDATAW data = {};
    data.cbSize = NOTIFYICONDATAW_V2_SIZE;
    data.hWnd = window;
    data.uID = 0;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = _WM_TRAY_ICON;
    // Icon resource 101 of the executable; mouse events on the icon come back to the window as
    // _WM_TRAY_ICON.
    data.hIcon = ::LoadIconW(::GetModuleHandleW(_null), MAKEINTRESOURCEW(101));
    ::lstrcpynW(data.szTip, tip, 128);
    return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void RemoveTrayIcon(HWND window) {
    if (window == _null)
        return;
    NOTIFYICONDATAW data = {};
    data.cbSize = NOTIFYICONDATAW_V2_SIZE;
    data.hWnd = window;
    data.uID = 0;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
}
