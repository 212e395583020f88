// Helpers for tests on real windows: plain images, message pumping and the
// screenshot folder.
#pragma once

#include "common/String.h"
#include "launcher/windows/SkinImage.h"
#include "tests/support/TestSupport.h"

#include <windows.h>
#include <gdiplus.h>

#include <string>

// A w x h picture of one colour (0xAARRGGBB).
inline SkinImage* MakeSolidImage(int width, int height, _dword argb) {
    StartGdiplus();
    Gdiplus::Bitmap* bitmap = new Gdiplus::Bitmap(width, height, PixelFormat32bppARGB);
    Gdiplus::Graphics canvas(bitmap);
    Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
    canvas.FillRectangle(&brush, 0, 0, width, height);
    return bitmap;
}

// Dispatches what is queued (not WM_QUIT, which is left for the caller).
inline void PumpPending() {
    MSG msg;
    while (::PeekMessageW(&msg, _null, 0, 0, PM_NOREMOVE)) {
        if (msg.message == WM_QUIT)
            return;
        ::PeekMessageW(&msg, _null, 0, 0, PM_REMOVE);
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// True when a WM_QUIT waits in this thread's queue (it is removed).
inline bool QuitPosted() {
    PumpPending();
    MSG msg;
    return ::PeekMessageW(&msg, _null, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

// <worktree>/build/screens/<name>, the folder made on demand.
inline std::wstring ScreenshotPath(const wchar_t* name) {
    std::wstring folder = std::wstring(L"" MC_SOURCE_DIR) + L"/build/screens";
    ::CreateDirectoryW(folder.c_str(), _null);
    return folder + L"/" + name;
}
