// The child window the game's loader module draws into, and the hooks
// through which it reports to the launcher core.
//
// The window decides nothing: its creation and destruction, its paints and
// every other message go to the hooks the core installs. The invoke message
// (1086, the module's commands to the launcher) is handed to the main window,
// whose handler owns its meaning, exactly as if it had been sent there.
#pragma once

#include "common/String.h"

#include <windows.h>

struct GameWindowHooks {
    GameWindowHooks() : mOnCreate(_null), mOnDestroy(_null), mOnPaint(_null), mOnMessage(_null) {}

    // After the window exists (its creation message).
    void (*mOnCreate)(HWND window);
    // While it is being destroyed.
    void (*mOnDestroy)(HWND window);
    // A paint request; true when the hook painted (the window is then
    // validated), false to offer it as an ordinary message.
    bool (*mOnPaint)(HWND window);
    // Any other message; the answer, where non-zero means handled.
    int (*mOnMessage)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

// Installed once by the launcher core; a test installs its own.
extern GameWindowHooks gGameWindowHooks;

extern const _char* const _GAME_WINDOW_CLASS;

// A visible child window with an empty title; null on failure. The create
// hook runs before this returns.
HWND CreateGameWindow(HWND parent, int x, int y, int width, int height);
