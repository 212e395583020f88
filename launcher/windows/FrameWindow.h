// The launcher's small borderless windows ("Wexel Frame Window"), by index
// 0 to 6.
#pragma once

#include "common/String.h"

#include <windows.h>

class FrameWindow {
public:
    // Creates the window and records it in the launcher state; null on
    // failure or when the index is taken or out of range.
    static FrameWindow* Create(int index, int type, int x, int y, int width, int height, StringPtr title);
    // Destroys the window and clears its slot.
    static void Destroy(int index);

    void Show();
    void Hide();
    bool IsVisible() const;
    HWND Handle() const { return mHwnd; }

    HWND mHwnd;
    int mPaintMode; // 0: layered, per-pixel alpha; else ordinary painting
    int mWidth;
    int mHeight;
    int mIndex;
    bool mFollowFlag;
    HWND mEmbeddedPage;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    FrameWindow();
};
