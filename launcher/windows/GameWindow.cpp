/*
 * Registers and runs the child window class whose procedure decides nothing itself: creation,
 * destruction and paints go to the hooks in gGameWindowHooks. The invoke message is sent on to the
 * main window. Everything else is offered to the message hook before default handling.
 */
#include "launcher/windows/GameWindow.h"
#include "launcher/windows/MainWindow.h"

GameWindowHooks gGameWindowHooks;

const _char* const _GAME_WINDOW_CLASS = L"Wexel Game Window";
const UINT _WM_GAME_INVOKE = 1086;

static LRESULT CALLBACK GameWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Read on every message, so hooks installed or replaced later take effect at once.
    const GameWindowHooks& hooks = gGameWindowHooks;
    switch (message) {
    case WM_CREATE:
        if (hooks.mOnCreate != _null)
            hooks.mOnCreate(hwnd);
        return 0;
    case WM_DESTROY:
        if (hooks.mOnDestroy != _null)
            hooks.mOnDestroy(hwnd);
        return 0;
    case WM_ERASEBKGND:
        // The loading screen and the module paint every pixel.
        return 1;
    case WM_PAINT:
        // With a false or absent paint hook, the paint falls through to the message hook and then
        // to DefWindowProc, which validates the area.
        if (hooks.mOnPaint != _null && hooks.mOnPaint(hwnd)) {
            ::ValidateRect(hwnd, _null);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        // A click in the game gives it the keyboard.
        ::SetFocus(hwnd);
        break;
    }
    if (message == _WM_GAME_INVOKE) {
        // The module's commands mean what the main window's handler says
        // they mean (it hands back to the module what it does not know).
        HWND main = MainWindow::Instance().Handle();
        // Skipped when there is no main window or when this window is the main window, so the
        // message is never sent back to itself.
        if (main != _null && main != hwnd)
            return ::SendMessageW(main, message, wparam, lparam);
    }
    // Paint, WM_NCCREATE and WM_NCDESTROY always reach DefWindowProc, whatever the hook answers.
    if (hooks.mOnMessage != _null && hooks.mOnMessage(hwnd, message, wparam, lparam) != 0 && message != WM_PAINT &&
        message != WM_NCDESTROY && message != WM_NCCREATE)
        return 0;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

static bool RegisterGameWindowClass(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    if (::GetClassInfoExW(instance, _GAME_WINDOW_CLASS, &wc))
        return true;
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = GameWindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(_null, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = _GAME_WINDOW_CLASS;
    return ::RegisterClassExW(&wc) != 0;
}

HWND CreateGameWindow(HWND parent, int x, int y, int width, int height) {
    HINSTANCE instance = ::GetModuleHandleW(_null);
    if (!RegisterGameWindowClass(instance))
        return _null;
    // Negative sizes are clamped to 0 before the window is made.
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    return ::CreateWindowExW(0, _GAME_WINDOW_CLASS, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, x, y, width, height,
                             parent, _null, instance, _null);
}
