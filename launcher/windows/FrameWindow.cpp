#include "launcher/windows/FrameWindow.h"
#include "launcher/LauncherState.h"
#include "launcher/RunState.h"

static const _char* const sClassName = L"Wexel Frame Window";

FrameWindow::FrameWindow()
    : mHwnd(_null), mPaintMode(0), mWidth(0), mHeight(0), mIndex(0), mFollowFlag(true), mEmbeddedPage(_null) {}

static bool RegisterFrameClass(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    if (::GetClassInfoExW(instance, sClassName, &wc))
        return true;
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FrameWindow::WindowProc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(101));
    wc.hCursor = ::LoadCursorW(_null, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)::GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = sClassName;
    return ::RegisterClassExW(&wc) != 0;
}

FrameWindow* FrameWindow::Create(int index, int type, int x, int y, int width, int height, StringPtr title) {
    LauncherState& state = LauncherState::Instance();
    if (index < 0 || index >= _FRAME_COUNT || state.mFrameWindows[index] != _null)
        return _null;
    HINSTANCE instance = ::GetModuleHandleW(_null);
    if (!RegisterFrameClass(instance))
        return _null;
    FrameWindow* frame = new FrameWindow();
    frame->mIndex = index;
    frame->mPaintMode = type;
    frame->mWidth = width;
    frame->mHeight = height;
    frame->mHwnd = ::CreateWindowExW(WS_EX_APPWINDOW, sClassName, title, WS_POPUP | WS_CLIPCHILDREN, x, y, width,
                                     height, _null, _null, instance, _null);
    if (frame->mHwnd == _null) {
        delete frame;
        return _null;
    }
    ::SetWindowLongPtrW(frame->mHwnd, GWLP_USERDATA, (LONG_PTR)frame);
    state.mFrameWindows[index] = frame;
    return frame;
}

void FrameWindow::Destroy(int index) {
    LauncherState& state = LauncherState::Instance();
    FrameWindow* frame = state.Frame(index);
    if (frame == _null)
        return;
    state.mFrameWindows[index] = _null;
    if (frame->mHwnd != _null) {
        ::SetWindowLongPtrW(frame->mHwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(frame->mHwnd);
    }
    delete frame;
}

void FrameWindow::Show() {
    if (mHwnd != _null)
        ::ShowWindow(mHwnd, SW_SHOW);
}

void FrameWindow::Hide() {
    if (mHwnd != _null)
        ::ShowWindow(mHwnd, SW_HIDE);
}

bool FrameWindow::IsVisible() const { return mHwnd != _null && ::IsWindowVisible(mHwnd); }

LRESULT CALLBACK FrameWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    FrameWindow* frame = (FrameWindow*)::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    switch (message) {
    case WM_CLOSE:
        if (frame != _null && frame->mIndex >= _FRAME_PLUGIN_SETUP) {
            // Closing the plug-in or copying windows hands over to another process.
            gExitState = _EXIT_HANDOVER;
            ::PostQuitMessage(0);
            return 0;
        }
        if (frame != _null && frame->mIndex == _FRAME_FIRST) {
            gExitState = _EXIT_CONFIRMED;
            ::PostQuitMessage(0);
            return 0;
        }
        frame->Hide();
        return 0;
    case WM_NCHITTEST: {
        // The whole window is draggable.
        LRESULT hit = ::DefWindowProcW(hwnd, message, wparam, lparam);
        return hit == HTCLIENT ? HTCAPTION : hit;
    }
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}
