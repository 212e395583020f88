// Builds every window of the default skin and saves how each one looks under
// build/screens/ for people to look at.
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/DefaultSkin.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <shlwapi.h>
#include <stdlib.h>

namespace {

// Reads the 32-bit pixel at (x, y), taking the rows as packed with mWidth pixels each and no
// padding, so (3, 2) on an 800-wide surface is element 1603. The tests shift the value right by 24
// to read the alpha in its top byte.
_dword PixelAt(const SkinSurface& surface, int x, int y) { return ((const _dword*)surface.mBits)[y * surface.mWidth + x]; }

// Each listed name must load by name with a positive width, and each load is paired with
// FreeSkinImage. A name the skin does not hold must give null rather than some fallback image.
TEST(DefaultSkin, EveryImageOfTheSkinIsEmbedded) {
    const wchar_t* names[] = {L"frame0_bg.png", L"frame0_close.png", L"frame0_min_hover.png", L"title_left.png",
                              L"title_mid.png", L"title_right.png", L"title_icon.png", L"logo.png",
                              L"menu_home.png", L"menu_text_bg_hover.png", L"sys_close_down.png", L"dlg1_bg.png",
                              L"dlg6_bg.png", L"btn_ok.png", L"btn_cancel_hover.png", L"progress_full.png"};
    for (const wchar_t* name : names) {
        // SCOPED_TRACE tags every failure inside the loop with the image name, so a failed
        // assertion says which image it came from.
        SCOPED_TRACE(Wide(String(name)));
        SkinImage* image = LoadSkinImage(name);
        ASSERT_NE(_null, image);
        EXPECT_GT(SkinImageWidth(image), 0);
        FreeSkinImage(image);
    }
    EXPECT_EQ(_null, LoadSkinImage(L"no_such_image.png"));
}

// The skin's decoder gives the same pixels as the system's.
TEST(DefaultSkin, SkinDecoderMatchesGdiplus) {
    const wchar_t* names[] = {L"frame0_bg.png", L"frame0_close_hover.png", L"menu_text_bg_hover.png", L"btn_ok.png",
                              L"progress_empty.png"};
    for (const wchar_t* name : names) {
        SCOPED_TRACE(Wide(String(name)));
        const void* data = _null;
        _dword size = 0;
        // FindSkinResource fills data and size through its reference parameters. Both decoders
        // then read the very same bytes, so any difference between their results comes from
        // decoding alone.
        ASSERT_TRUE(FindSkinResource(name, data, size));
        SkinImage* image = DecodeSkinImage(data, size);
        ASSERT_NE(_null, image);
        // The skin image hands back its pixels as a Gdiplus bitmap, so both images can be read
        // through the same GetPixel calls.
        Gdiplus::Bitmap* own = (Gdiplus::Bitmap*)SkinImagePixels(image);
        ASSERT_NE(_null, own);
        IStream* stream = ::SHCreateMemStream((const BYTE*)data, size);
        Gdiplus::Bitmap* system = Gdiplus::Bitmap::FromStream(stream);
        ASSERT_EQ(system->GetWidth(), own->GetWidth());
        ASSERT_EQ(system->GetHeight(), own->GetHeight());
        int worst = 0;
        // Only every 7th row and every 3rd column are sampled, which keeps the comparison cheap
        // while still crossing the whole image.
        for (UINT y = 0; y < own->GetHeight(); y += 7) {
            for (UINT x = 0; x < own->GetWidth(); x += 3) {
                Gdiplus::Color a, b;
                own->GetPixel(x, y, &a);
                system->GetPixel(x, y, &b);
                // Colours compared premultiplied: a transparent pixel's
                // colour means nothing.
                auto pre = [](int c, int alpha) { return c * alpha / 255; };
                // d sums the alpha difference and the three premultiplied channel differences. Two
                // pixels that both have alpha 0 give d = 0 whatever their RGB values.
                int d = abs(a.GetA() - b.GetA()) + abs(pre(a.GetR(), a.GetA()) - pre(b.GetR(), b.GetA())) +
                        abs(pre(a.GetG(), a.GetA()) - pre(b.GetG(), b.GetA())) +
                        abs(pre(a.GetB(), a.GetA()) - pre(b.GetB(), b.GetA()));
                worst = d > worst ? d : worst;
            }
        }
        EXPECT_LE(worst, 8); // rounding of premultiplied colours only
        // The bitmap made from the stream is deleted before the stream is released, because a GDI+
        // bitmap read from a stream needs that stream for as long as it lives.
        delete system;
        stream->Release();
        FreeSkinImage(image);
    }
}

TEST(DefaultSkin, SkinDecoderRefusesDamagedData) {
    const void* data = _null;
    _dword size = 0;
    ASSERT_TRUE(FindSkinResource(L"btn_ok.png", data, size));
    // The embedded bytes are copied into a string, so damaged variants can be built by slicing
    // without touching the resource itself.
    std::string bytes((const char*)data, size);
    // By the PNG layout, bytes 0-7 are the signature and bytes 8-11 are the first chunk's length.
    // The first 33 bytes are the signature plus the 25-byte IHDR chunk, and the last 12 bytes are
    // the IEND chunk. Each case breaks one of these parts.
    struct Case {
        const char* what;
        std::string input;
    } cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"lying chunk length", bytes.substr(0, 8) + std::string("\x7f\xff\xff\xff", 4) + bytes.substr(12)},
        {"no image data", bytes.substr(0, 33) + bytes.substr(bytes.size() - 12)},
        {"not a png", std::string("GIF89a") + bytes.substr(6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(_null, DecodeSkinImage(c.input.data(), (_dword)c.input.size()));
    }
    // Flipping a byte inside the compressed data is caught by the chunk's
    // checksum or by the decoder.
    std::string flipped = bytes;
    // XOR with 0x5A changes several bits of the byte at offset 60 and keeps the total length the
    // same.
    flipped[60] = (char)(flipped[60] ^ 0x5A);
    SkinImage* image = DecodeSkinImage(flipped.data(), (_dword)flipped.size());
    // A refused decode gives null, so this call also relies on FreeSkinImage accepting null.
    FreeSkinImage(image); // either refused or decoded to something: never a crash
}

TEST(DefaultSkin, DamagedPngIsRefused) {
    // The IHDR length field says 13 bytes, but only four follow before the literal's end. sizeof
    // also counts the terminating NUL.
    const char bytes[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\xff\xff\xff\xff";
    EXPECT_EQ(_null, DecodeSkinImage(bytes, sizeof(bytes)));
    // A zero size must be refused even though the pointer is valid.
    EXPECT_EQ(_null, DecodeSkinImage(bytes, 0));
}

TEST(DefaultSkin, FrameZeroAndTheDialogsAreDrawnAndSaved) {
    LauncherState& state = LauncherState::Instance();
    // The title is set before Create, which is handed this string.
    state.mWindows.mMain.mTitle = L"Wexel 微端";
    ASSERT_NE(_null, FrameWindow::Create(_FRAME_FIRST, 0, 0, 0, 800, 600, state.mWindows.mMain.mTitle));
    // The launch mode is recorded before the skin is applied, so the check after it can show the
    // skin left the mode alone.
    LaunchMode before = LauncherSession::Instance().Mode();
    ApplyDefaultSkin();
    ASSERT_TRUE(CreateDefaultDialog(_FRAME_PROGRESS));
    // The skin draws; the launch mode is the launcher's to choose.
    EXPECT_EQ(before, LauncherSession::Instance().Mode());

    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    ASSERT_NE(_null, first->mBackground);
    ASSERT_EQ(2u, first->mButtons.Length());
    for (const FrameButton& button : first->mButtons)
        for (SkinImage* image : button.mImage)
            EXPECT_NE(_null, image);
    first->Show();
    PumpPending();

    // The label text, the exit prompt and the progress value are filled in first, so the saved
    // screens show populated dialogs.
    FrameWindow::At(_FRAME_SERVER_CHANGE)->SetLabelText(0, L"当前服务器：双线一区");
    ShowPrompt(L"", state.mWindows.mPrompts.mExit, _CONFIRM_EXIT);
    FrameWindow::At(_FRAME_PROGRESS)->SetProgress(0.5f);

    // Every slot from 0 to _FRAME_COUNT - 1 must exist by now, made by ApplyDefaultSkin or
    // CreateDefaultDialog.
    for (int index = 0; index < _FRAME_COUNT; index++) {
        SCOPED_TRACE(index);
        FrameWindow* frame = FrameWindow::At(index);
        ASSERT_NE(_null, frame);
        EXPECT_NE(_null, frame->mBackground);
        SkinSurface surface;
        ASSERT_TRUE(frame->Compose(surface));
        // The background's centre is opaque and, for the rounded frame 0,
        // its corner is see-through.
        EXPECT_EQ(0xFFu, PixelAt(surface, surface.mWidth / 2, surface.mHeight / 2) >> 24);
        if (index == 0) {
            EXPECT_EQ(0u, PixelAt(surface, 0, 0) >> 24);
        }
        std::wstring path = ScreenshotPath((L"frame" + std::to_wstring(index) + L".png").c_str());
        EXPECT_TRUE(SaveSurfacePng(surface, path.c_str(), frame->mPaintMode == 0));
    }
}

TEST(DefaultSkin, MainWindowTitleBarIsDrawnAndSaved) {
    LauncherState& state = LauncherState::Instance();
    state.mWindows.mMain.mTitle = L"Wexel 微端";
    // The size is set before ApplyDefaultMainWindowSkin and Create run.
    state.mWindows.mMain.mWidth = 1200;
    state.mWindows.mMain.mHeight = 800;
    ApplyDefaultMainWindowSkin();
    MainWindow& main = MainWindow::Instance();
    ASSERT_TRUE(main.HasCustomTitleBar());
    ASSERT_TRUE(main.Create());
    main.UpdateItem(_CMD_IM, L"", L"", _VISIBLE_ALWAYS);
    main.Show();
    ::RedrawWindow(main.Handle(), _null, _null, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    // RDW_FRAME makes the frame area get WM_NCPAINT. Pumping lets the queued messages run before
    // the item rectangles are checked.
    PumpPending();
    // Every visible item got a place inside the title band.
    for (int group = 0; group < 3; group++) {
        for (const MenuBarItem& item : main.mGroups[group]) {
            // Hidden items and the restore item are not checked.
            if (item.mVisibleMask == _VISIBLE_NEVER || item.mId == _CMD_RESTORE)
                continue;
            SCOPED_TRACE(item.mId);
            EXPECT_GE(item.mRect.top, main.mBorderWidth);
            // The band the items must fit in runs from the border down to the border plus the
            // height of the left title image.
            EXPECT_LE(item.mRect.bottom, main.mBorderWidth + SkinImageHeight(main.mTitleLeft));
            EXPECT_GT(item.mRect.right, item.mRect.left);
        }
    }
    SkinSurface surface;
    ASSERT_TRUE(main.ComposeTitleBar(surface));
    EXPECT_TRUE(SaveSurfacePng(surface, ScreenshotPath(L"main_titlebar.png").c_str(), false));

    // Hover look of the first left item.
    const MenuBarItem& home = main.mGroups[_GROUP_LEFT][0];
    // WM_NCMOUSEMOVE takes screen coordinates. The item's centre, measured from the window's
    // corner, is therefore offset by the window rectangle. An item spanning x 10 to 50 gives
    // window.left + 30.
    RECT window;
    ::GetWindowRect(main.Handle(), &window);
    ::SendMessageW(main.Handle(), WM_NCMOUSEMOVE, HTCAPTION,
                   MAKELPARAM(window.left + (home.mRect.left + home.mRect.right) / 2,
                              window.top + (home.mRect.top + home.mRect.bottom) / 2));
    // 1 is the state the mouse-over leaves on the item, and the hover picture is composed from it.
    EXPECT_EQ(1, home.mState);
    SkinSurface hover;
    ASSERT_TRUE(main.ComposeTitleBar(hover));
    EXPECT_TRUE(SaveSurfacePng(hover, ScreenshotPath(L"main_titlebar_hover.png").c_str(), false));
    // Destroying the window keeps the singleton's window from outliving this test.
    main.Destroy();
}

} // namespace
