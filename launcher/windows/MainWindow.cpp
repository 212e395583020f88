#include "launcher/windows/MainWindow.h"
#include "common/Log.h"
#include "common/Memory.h"
#include "launcher/LauncherState.h"
#include "launcher/RunState.h"

static const _char* const sClassName = L"Wexel Main Window";

MainWindow::MainWindow() : mHwnd(_null), mResizable(true) {}

MainWindow& MainWindow::Instance() {
    static MainWindow sMainWindow;
    return sMainWindow;
}

static bool RegisterMainClass(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    if (::GetClassInfoExW(instance, sClassName, &wc))
        return true;
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = MainWindow::WindowProc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(101));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = ::LoadCursorW(_null, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)::GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = sClassName;
    return ::RegisterClassExW(&wc) != 0;
}

bool MainWindow::Create() {
    if (mHwnd != _null)
        return true;
    HINSTANCE instance = ::GetModuleHandleW(_null);
    if (!RegisterMainClass(instance))
        return false;
    LauncherState& state = LauncherState::Instance();
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    if (state.mWindowFlags & _WF_SYSTEM_BUTTON)
        style |= WS_SYSMENU;
    if (state.mWindowFlags & _WF_MIN_BUTTON)
        style |= WS_MINIMIZEBOX;
    mResizable = (state.mWindowFlags & _WF_FIXED_SIZE) == 0;
    if (mResizable)
        style |= WS_THICKFRAME | ((state.mWindowFlags & _WF_MAX_BUTTON) ? WS_MAXIMIZEBOX : 0);
    int width = state.mWidth, height = state.mHeight;
    int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    mHwnd = ::CreateWindowExW(0, sClassName, state.mTitle, style, x < 0 ? 0 : x, y < 0 ? 0 : y, width, height,
                              _null, _null, instance, this);
    if (mHwnd == _null)
        return false;
    UIThread::Set(::GetCurrentThreadId());
    gGlobal->mMainWindow = this;
    return true;
}

void MainWindow::Destroy() {
    if (mHwnd == _null)
        return;
    HWND hwnd = mHwnd;
    mHwnd = _null;
    ::DestroyWindow(hwnd);
    if (gGlobal->mMainWindow == this)
        gGlobal->mMainWindow = _null;
}

void MainWindow::Show(int command) {
    if (mHwnd != _null) {
        ::ShowWindow(mHwnd, command);
        ::UpdateWindow(mHwnd);
    }
}

void MainWindow::Hide() {
    if (mHwnd != _null)
        ::ShowWindow(mHwnd, SW_HIDE);
}

bool MainWindow::IsVisible() const { return mHwnd != _null && ::IsWindowVisible(mHwnd); }

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        // Closing the main window ends the launcher.
        gExitState = _EXIT_CONFIRMED;
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

_dword gMessageLoopRuns = 0;

void RunMessageLoop(HWND window, IdleCallback idle, bool busy) {
    gMessageLoopRuns++;
    _dword last = ::GetTickCount();
    for (;;) {
        MSG msg;
        if (::PeekMessageW(&msg, _null, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            continue;
        }
        if (idle != _null) {
            _dword now = ::GetTickCount();
            _dword elapsed = now - last;
            last = now;
            if (!idle(elapsed))
                break;
        }
        DWORD sleep = busy ? 10 : 0;
        if (window != _null && ::IsIconic(window))
            sleep = 200;
        else if (window != _null && ::GetForegroundWindow() != window)
            sleep = 20;
        if (sleep == 0 && idle == _null) {
            // Nothing to poll: wait for the next message instead of spinning.
            ::MsgWaitForMultipleObjectsEx(0, _null, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
            continue;
        }
        ::SleepEx(sleep, TRUE);
    }
}
