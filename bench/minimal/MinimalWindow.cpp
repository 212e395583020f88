// The reference of the start-up benchmark: the least a Win32 program does to
// open and paint one window. It closes itself after ten seconds.
//
// Built a second time with MC_WITH_LAUNCHER_DLLS: the same window in a
// program that also loads every system library the launcher imports, the
// least any launcher start could cost under the same Wine.
#ifdef MC_WITH_LAUNCHER_DLLS
#include <winsock2.h>
#define SECURITY_WIN32
#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
#include <gdiplus.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <oleauto.h>
#include <security.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wincrypt.h>

// Never runs: it only makes the linker import each library.
static void ImportLauncherDlls() {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_HOTKEY_CLASS};
    ::InitCommonControlsEx(&controls);
    ::QueryContextAttributesW(nullptr, 0, nullptr);
    ::CertOpenStore(nullptr, 0, 0, 0, nullptr);
    ULONG size = 0;
    ::GetAdaptersInfo(nullptr, &size);
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    ::BCryptOpenAlgorithmProvider(nullptr, nullptr, nullptr, 0);
    ::PathFileExistsW(L"");
    wchar_t path[MAX_PATH];
    ::SHGetFolderPathW(nullptr, 0, nullptr, 0, path);
    ::CoInitialize(nullptr);
    ::SysFreeString(nullptr);
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    HKEY key = nullptr;
    ::RegOpenKeyExW(HKEY_CURRENT_USER, L"", 0, KEY_READ, &key);
}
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
