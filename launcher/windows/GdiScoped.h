// Scoped owners for the GDI objects and device contexts the windows paint
// with, and the cache of GDI+ fonts, so that no paint path frees by hand.
#pragma once

#include "common/Array.h"
#include "common/String.h"

#include <windows.h>

namespace Gdiplus {
class Font;
} // namespace Gdiplus

// An HFONT, HBRUSH, HPEN, HBITMAP or HRGN deleted when the owner goes.
template <typename T>
class ScopedGdiObject {
public:
    explicit ScopedGdiObject(T object = _null) : mObject(object) {}
    ~ScopedGdiObject() { Reset(); }
    ScopedGdiObject(const ScopedGdiObject&) = delete;
    ScopedGdiObject& operator=(const ScopedGdiObject&) = delete;

    T Get() const { return mObject; }
    explicit operator bool() const { return mObject != _null; }
    void Reset(T object = _null) {
        if (mObject != _null)
            ::DeleteObject(mObject);
        mObject = object;
    }
    // Hands the object to someone who frees it (SetWindowRgn takes regions).
    T Detach() {
        T object = mObject;
        mObject = _null;
        return object;
    }

private:
    T mObject;
};

typedef ScopedGdiObject<HFONT> ScopedFont;
typedef ScopedGdiObject<HBRUSH> ScopedBrush;
typedef ScopedGdiObject<HRGN> ScopedRegion;

// A window's DC, borrowed and released.
class ScopedWindowDC {
public:
    // whole: the window DC with the non-client area, else the client DC.
    ScopedWindowDC(HWND window, bool whole) : mWindow(window), mDC(whole ? ::GetWindowDC(window) : ::GetDC(window)) {}
    ~ScopedWindowDC() {
        if (mDC != _null)
            ::ReleaseDC(mWindow, mDC);
    }
    ScopedWindowDC(const ScopedWindowDC&) = delete;
    ScopedWindowDC& operator=(const ScopedWindowDC&) = delete;

    HDC Get() const { return mDC; }
    explicit operator bool() const { return mDC != _null; }

private:
    HWND mWindow;
    HDC mDC;
};

// Selects an object into a DC and puts the old one back.
class ScopedSelection {
public:
    ScopedSelection(HDC dc, HGDIOBJ object) : mDC(dc), mOld(object != _null ? ::SelectObject(dc, object) : _null) {}
    ~ScopedSelection() {
        if (mOld != _null)
            ::SelectObject(mDC, mOld);
    }
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;

private:
    HDC mDC;
    HGDIOBJ mOld;
};

// The GDI+ font of a face and pixel size, made on first use and kept for
// the process: text is drawn on every hover and progress step, and a font
// made per draw costs more than the text. Never null once GDI+ runs.
Gdiplus::Font* CachedSkinFont(StringPtr face, int pixels);
// How many fonts the cache holds (tests).
_dword CachedSkinFontCount();
