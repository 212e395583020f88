// Helpers for tests on real windows: plain images, message pumping and the
// screenshot folder.
#pragma once

#include "common/String.h"
#include "launcher/windows/SkinImage.h"
#include "tests/support/TestSupport.h"

#include <windows.h>
#include <gdiplus.h>

#include <string>
#include <vector>

// A w x h picture of one colour (0xAARRGGBB).
inline SkinImage* MakeSolidImage(int width, int height, _dword argb) {
    _dword alpha = argb >> 24;
    _dword premultiplied = argb & 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8)
        premultiplied |= (((argb >> shift) & 0xFF) * alpha / 255) << shift;
    std::vector<_dword> pixels((size_t)width * height, premultiplied);
    return SkinImageFromPixels(width, height, pixels.data());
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
