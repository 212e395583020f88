// The game window's loading screen drawn into a real window and read back.
#include "launcher/windows/LoadingScreen.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace {

// Validates the whole window on WM_ERASEBKGND and WM_PAINT, so the system never paints over what
// LoadingScreen::Draw put there before ReadBack copies it. Every other message goes to the default
// procedure.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_ERASEBKGND || message == WM_PAINT) {
        ::ValidateRect(hwnd, nullptr);
        return 1;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

class LoadingScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PlainProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LoadingScreenTestWindow";
        ::RegisterClassExW(&wc);
        // A topmost, visible popup at the screen origin with no frame, so the 400 x 300 window is
        // all client area and can be indexed 400 pixels to a row by ReadBack and Marked.
        mWindow = ::CreateWindowExW(WS_EX_TOPMOST, L"LoadingScreenTestWindow", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400,
                                    300, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_TRUE(mWindow != nullptr);
        PumpPending();
    }
    void TearDown() override { ::DestroyWindow(mWindow); }

    // The client area as 0xRRGGBB values, rows top-down.
    std::vector<_dword> ReadBack() {
        std::vector<_dword> pixels(400 * 300);
        HDC window = ::GetDC(mWindow);
        HDC memory = ::CreateCompatibleDC(window);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = 400;
        // A negative height makes the DIB top-down, so bits[y * 400 + x] is row y counted from the
        // top, as Marked indexes it.
        info.bmiHeader.biHeight = -300;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bitmap = ::CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, 400, 300, window, 0, 0, SRCCOPY);
        ::GdiFlush();
        // The top byte is dropped so that pixels compare as 0xRRGGBB; for example, a copied
        // 0xXX111111 becomes 0x111111, the background.
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = ((const _dword*)bits)[i] & 0xFFFFFF;
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(mWindow, window);
        return pixels;
    }
    // Pixels in the rectangle that are not the background.
    int Marked(const std::vector<_dword>& pixels, int left, int top, int right, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++)
                if (pixels[(size_t)y * 400 + x] != 0x111111)
                    n++;
        return n;
    }

    HWND mWindow = nullptr;
};

// Elapsed time adds up, and a frame step needs more than 83 ms. Here 50 + 33 = 83 stays on frame
// 0, and one more makes 84, which gives frame 1. Nothing is carried over after a step: 84 then
// gives frame 2, and 83 + 0 + 1 must add up again before frame 3. Later, 21 steps of 84 take frame
// 3 to frame 24, which wraps to 0.
TEST_F(LoadingScreenTest, FramesMoveOnAfter83MillisecondsAndWrapAt24) {
    LoadingScreen screen;
    struct Step {
        _dword elapsed;
        int frame;
    } steps[] = {{50, 0}, {33, 0}, {1, 1}, {84, 2}, {83, 2}, {0, 2}, {1, 3}};
    for (const Step& step : steps) {
        screen.Advance(step.elapsed);
        EXPECT_EQ(step.frame, screen.Frame()) << step.elapsed;
    }
    for (int i = 0; i < 21; i++)
        screen.Advance(84);
    EXPECT_EQ(0, screen.Frame()) << "24 frames, then the first again";
}

TEST_F(LoadingScreenTest, DrawsTheAnimationCentredAndTheErrorTextUnderIt) {
    LoadingScreen screen;
    screen.Open();
    ASSERT_TRUE(screen.HasAnimation()) << "IDR_LOADING is embedded";
    // The animation is 64 x 64 in the middle of the 400 x 300 window.
    const int left = 168, top = 118, right = 232, bottom = 182;

    // Progress is at half and the error flag is off, so only the animation and its progress text
    // may leave the background.
    screen.Draw(mWindow, 0.5f, L"Invalid loader, contact support", false);
    std::vector<_dword> quiet = ReadBack();
    // The top-left and bottom-right corners stay background, so the draw fills the window with
    // that colour.
    EXPECT_EQ(0x111111u, quiet[0]);
    EXPECT_EQ(0x111111u, quiet[299 * 400 + 399]);
    EXPECT_GT(Marked(quiet, left, top, right, bottom), 100) << "the ring and the progress text";
    EXPECT_EQ(0, Marked(quiet, 0, 0, 400, top)) << "nothing above the animation";
    EXPECT_EQ(0, Marked(quiet, 0, bottom, 400, 300)) << "no error text asked for";

    screen.Draw(mWindow, 1.0f, L"Invalid loader, contact support", true);
    std::vector<_dword> error = ReadBack();
    // The 60 rows under the animation must hold the error text once the flag is on.
    EXPECT_GT(Marked(error, 0, bottom, 400, bottom + 60), 50) << "the error text under the animation";
    EXPECT_EQ(0, Marked(error, 0, 0, 400, top));
    screen.Close();
    // Close releases the animation that Open loaded.
    EXPECT_FALSE(screen.HasAnimation());
}

} // namespace
