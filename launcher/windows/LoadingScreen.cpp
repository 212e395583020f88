/*
 * Draws the loading picture. Open loads an animation strip and two fonts, and Advance picks the
 * strip's frame from elapsed time. Draw composes background, frame, percentage and error text on
 * an off-screen surface kept between calls, then copies it to the client area. Close frees all of
 * it and restarts the animation.
 */
#include "launcher/windows/LoadingScreen.h"
#include "common/StringFormatter.h"
#include "launcher/windows/GdiScoped.h"

#include <gdiplus.h>

LoadingScreen::LoadingScreen()
    : mOpen(false), mAnimation(_null), mProgressFont(_null), mErrorFont(_null), mFrame(0), mGathered(0),
      mSurface(_null) {}

LoadingScreen::~LoadingScreen() { Close(); }

void LoadingScreen::Open() {
    if (mOpen)
        return;
    // Set before GDI+ starts, so a failed start still leaves the screen open without animation or
    // fonts, and a second Open does not retry.
    mOpen = true;
    if (!StartGdiplus())
        return;
    mAnimation = LoadSkinImage(L"IDR_LOADING");
    mProgressFont = CreateSkinFont(L"Arial", 10);
    mErrorFont = CreateSkinFont(L"Arial", 13);
}

void LoadingScreen::Close() {
    FreeSkinImage(mAnimation);
    delete mProgressFont;
    mProgressFont = _null;
    delete mErrorFont;
    mErrorFont = _null;
    delete mSurface;
    mSurface = _null;
    // Frame and timer are reset too, so a later Open starts the animation at frame 0.
    mFrame = 0;
    mGathered = 0;
    mOpen = false;
}

void LoadingScreen::Advance(_dword elapsed) {
    mGathered += elapsed;
    // Leftover time is dropped: steps of 50 ms gather 50, then 100, which moves one frame on and
    // returns to 0, so each frame lasts two such calls.
    if (mGathered > _LOADING_FRAME_TIME) {
        mGathered = 0;
        // Wraps from 23 back to 0.
        mFrame = (mFrame + 1) % _LOADING_FRAMES;
    }
}

void LoadingScreen::Draw(HWND window, float progress, StringPtr errorText, bool showError) {
    RECT client;
    if (!mOpen || window == _null || !::GetClientRect(window, &client))
        return;
    int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0)
        return;
    // The surface is remade only when the client size changes.
    if (mSurface == _null || mSurface->mWidth != width || mSurface->mHeight != height) {
        delete mSurface;
        mSurface = new SkinSurface();
        if (!mSurface->Create(window, width, height)) {
            delete mSurface;
            mSurface = _null;
            return;
        }
    }
    Gdiplus::Graphics* canvas = mSurface->Canvas();
    if (canvas == _null)
        return;
    canvas->Clear(Gdiplus::Color(0xFF111111));
    Gdiplus::Image* strip = SkinImagePixels(mAnimation);
    if (strip != _null) {
        // Each frame is a 24th of the strip's width; for example, a 2400-pixel strip gives
        // 100-pixel frames, and the source x is mFrame times that width.
        int frameWidth = SkinImageWidth(mAnimation) / _LOADING_FRAMES;
        int frameHeight = SkinImageHeight(mAnimation);
        // Centred: the frame's middle on the window's middle.
        int x = (width - frameWidth) / 2, y = (height - frameHeight) / 2;
        canvas->DrawImage(strip, Gdiplus::Rect(x, y, frameWidth, frameHeight), mFrame * frameWidth, 0, frameWidth,
                          frameHeight, Gdiplus::UnitPixel);
        Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
        Gdiplus::StringFormat centred;
        centred.SetAlignment(Gdiplus::StringAlignmentCenter);
        centred.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        if (mProgressFont != _null) {
            // Progress 0.5 gives " 50%", centred in the frame's box. Both texts are drawn only
            // when the strip loaded.
            String percent = FormatString(L"%3.0f%%", (double)progress * 100.0);
            Gdiplus::RectF box((Gdiplus::REAL)x, (Gdiplus::REAL)y, (Gdiplus::REAL)frameWidth,
                               (Gdiplus::REAL)frameHeight);
            canvas->DrawString(percent, -1, mProgressFont, box, &centred, &white);
        }
        if (showError && mErrorFont != _null && !errorText.IsEmpty()) {
            // A 400 by 60 box, centred under the animation.
            Gdiplus::RectF box((Gdiplus::REAL)(x + frameWidth / 2 - 200), (Gdiplus::REAL)(y + frameHeight), 400, 60);
            canvas->DrawString(errorText, -1, mErrorFont, box, &centred, &white);
        }
    }
    // The canvas is deleted before the copy, so the surface holds the finished picture.
    delete canvas;
    ScopedWindowDC dc(window, false);
    if (dc)
        ::BitBlt(dc.Get(), 0, 0, width, height, mSurface->mDC, 0, 0, SRCCOPY);
}
