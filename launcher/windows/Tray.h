// The notification-area icon of the main window.
#pragma once

#include "common/String.h"

#include <windows.h>

// The callback message of the tray icon (wParam 0, lParam the mouse message).
const UINT _WM_TRAY_ICON = 1090;

// Adds icon 0 with the program's icon and the tip (cut to 127 characters).
bool AddTrayIcon(HWND window, StringPtr tip);
void RemoveTrayIcon(HWND window);
