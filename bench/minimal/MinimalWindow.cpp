// The reference of the start-up benchmark: the least a Win32 program does to
// open and paint one window. It closes itself after ten seconds.
//
// Built a second time with MC_WITH_LAUNCHER_DLLS: the same window in a
// program that also loads every system library the launcher imports, the
// least any launcher start could cost under the same Wine.
#ifdef MC_WITH_LAUNCHER_DLLS
#include "LauncherImports.h"
#else
#include <windows.h>
#endif

static LRESULT CALLBACK MinimalProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(hwnd, &paint);
        ::FillRect(dc, &paint.rcPaint, (HBRUSH)::GetStockObject(GRAY_BRUSH));
        ::EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_TIMER:
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
#ifdef MC_WITH_LAUNCHER_DLLS
    if (show == -1)
        ImportLauncherDlls();
#else
    (void)show;
#endif
    WNDCLASSW wc = {};
    wc.lpfnWndProc = MinimalProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = L"mcbench minimal window";
    ::RegisterClassW(&wc);
    HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"minimal", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr,
                                  instance, nullptr);
    ::ShowWindow(hwnd, SW_SHOW);
    ::SetTimer(hwnd, 1, 10000, nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}
