// The picture the game window shows until the loader module draws its first
// frame: a dark field, the "IDR_LOADING" animation (a strip of 24 frames
// side by side) with the download progress in its middle, and an error text
// under it when the loader cannot run.
#pragma once

#include "common/String.h"
#include "launcher/windows/SkinImage.h"

#include <windows.h>

const int _LOADING_FRAMES = 24;
// A new frame once this many milliseconds have gathered.
const _dword _LOADING_FRAME_TIME = 83;

class LoadingScreen {
public:
    LoadingScreen();
    ~LoadingScreen();
    LoadingScreen(const LoadingScreen&) = delete;
    LoadingScreen& operator=(const LoadingScreen&) = delete;

    // Starts the graphics library and loads the animation and fonts; what
    // cannot be loaded is left out of the picture.
    void Open();
    // Frees the animation, the fonts and the drawing surface.
    void Close();
    bool IsOpen() const { return mOpen; }
    bool HasAnimation() const { return mAnimation != _null; }

    // Moves the animation on by the elapsed milliseconds.
    void Advance(_dword elapsed);
    int Frame() const { return mFrame; }

    // Draws into the window's client area through an off-screen surface.
    // progress is 0.0 to 1.0; errorText is drawn when showError is set.
    void Draw(HWND window, float progress, StringPtr errorText, bool showError);

private:
    bool mOpen;
    SkinImage* mAnimation;
    Gdiplus::Font* mProgressFont;
    Gdiplus::Font* mErrorFont;
    int mFrame;
    _dword mGathered;
    SkinSurface* mSurface;
};
