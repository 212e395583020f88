// The demo game module as a host sees it: packed into a compressed container
// it expands back to a DLL with the six entry points, and driven through them
// it draws into the host window, answers input and keeps to one instance.
#include "common/ByteBuffer.h"
#include "common/Compression.h"
#include "common/StringFormatter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Function types for the six entry points, called as the host calls them. In the tests, Create
// returns 1 when an instance starts and 0 when it is refused, while Update and Message return 1 or
// 0.
typedef int (*CreateFunction)(HWND, const wchar_t*, const wchar_t*, const wchar_t*, int);
typedef void (*SetupFunction)(const wchar_t*, const wchar_t*);
typedef int (*UpdateFunction)(HWND, unsigned);
typedef void (*RenderFunction)(HWND);
typedef int (*MessageFunction)(HWND, UINT, WPARAM, LPARAM);
typedef void (*DeleteFunction)(HWND);

// The names are looked up exactly as written, leading underscore included.
const char* const kExports[] = {"_WexelCreate", "_WexelSetup", "_WexelUpdate", "_WexelRender", "_WexelMessage",
    "_WexelDelete"};

// The module's path in the build folder, with forward slashes swapped for backslashes just as
// WindowsPath does.
String BuiltModule() {
    String path = FormatString(L"%hs\\demogame.dll", MC_BINARY_DIR);
    for (_dword i = 0; i < path.Length(); i++)
        if (path.Text()[i] == L'/')
            ((wchar_t*)path.Text())[i] = L'\\';
    return path;
}

// The module is packed and expanded once with LZMA and once with zlib. The round trip must return
// the same bytes, a smaller container must be recognised as one, and the expanded DLL must load
// and export all six names.
TEST(DemoGame, PackedModuleExpandsToTheDllWithItsSixEntryPoints) {
    std::string module = ReadFileBytes(BuiltModule());
    ASSERT_GT(module.size(), 1024u);
    ASSERT_EQ("MZ", module.substr(0, 2));
    for (bool lzma : {true, false}) {
        SCOPED_TRACE(lzma ? "lzma" : "zlib");
        ByteBuffer buffer;
        ASSERT_TRUE(buffer.Set(module.data(), (_dword)module.size()));
        ASSERT_TRUE(Compression::CompressBuffer(buffer, lzma));
        ASSERT_TRUE(Compression::IsContainer(buffer.Data(), buffer.Size()));
        EXPECT_LT(buffer.Size(), module.size());
        ASSERT_TRUE(Compression::ExpandBuffer(buffer));
        ASSERT_EQ(module, std::string((const char*)buffer.Data(), buffer.Size()));

        TempFolder folder;
        String file = folder.File(lzma ? L"expanded-lzma.dll" : L"expanded-zlib.dll");
        ASSERT_TRUE(WriteFileBytes(file, std::string((const char*)buffer.Data(), buffer.Size())));
        HMODULE loaded = ::LoadLibraryW(file);
        ASSERT_NE(nullptr, loaded);
        // Unlike the brand tests, LoadLibraryW here really loads the expanded module, so it must
        // be a working DLL and not just matching bytes.
        for (const char* name : kExports)
            EXPECT_NE(nullptr, (void*)::GetProcAddress(loaded, name)) << name;
        // Decorated or undecorated variants would not be found by the host.
        EXPECT_EQ(nullptr, (void*)::GetProcAddress(loaded, "WexelCreate"));
        ::FreeLibrary(loaded);
    }
}

// The palette the module cycles through on clicks; the first is its start.
const COLORREF kPalette[] = {RGB(240, 180, 60), RGB(90, 200, 120), RGB(90, 160, 240), RGB(230, 90, 110),
    RGB(200, 120, 230)};
// kGround is the colour expected around the player's square.
const COLORREF kGround = RGB(30, 60, 36);
const int kWidth = 480, kHeight = 360;
// The player's square (40 x 40) starts centred on the ground band.
const int kPlayerX = kWidth / 2, kPlayerY = kHeight * 2 / 3 + (kHeight - kHeight * 2 / 3) / 2;

// Each test loads the module afresh and resolves all six entry points. Two topmost popup windows
// are made, mWindow at x = 0 and mOther at x = 490, so they sit side by side without overlapping.
class DemoGameHost : public ::testing::Test {
protected:
    void SetUp() override {
        mModule = ::LoadLibraryW(BuiltModule());
        ASSERT_NE(nullptr, mModule);
        mCreate = (CreateFunction)(void*)::GetProcAddress(mModule, "_WexelCreate");
        mSetup = (SetupFunction)(void*)::GetProcAddress(mModule, "_WexelSetup");
        mUpdate = (UpdateFunction)(void*)::GetProcAddress(mModule, "_WexelUpdate");
        mRender = (RenderFunction)(void*)::GetProcAddress(mModule, "_WexelRender");
        mMessage = (MessageFunction)(void*)::GetProcAddress(mModule, "_WexelMessage");
        mDelete = (DeleteFunction)(void*)::GetProcAddress(mModule, "_WexelDelete");
        ASSERT_TRUE(mCreate && mSetup && mUpdate && mRender && mMessage && mDelete);
        mWindow = MakeWindow(0);
        mOther = MakeWindow(kWidth + 10);
        ASSERT_TRUE(mWindow != nullptr && mOther != nullptr);
    }
    // Delete for mWindow runs before the windows are destroyed and before the module is freed,
    // because calling it after FreeLibrary would reach unloaded code.
    void TearDown() override {
        if (mDelete != nullptr)
            mDelete(mWindow);
        if (mWindow != nullptr)
            ::DestroyWindow(mWindow);
        if (mOther != nullptr)
            ::DestroyWindow(mOther);
        if (mModule != nullptr)
            ::FreeLibrary(mModule);
    }

    // Makes a borderless, visible, topmost STATIC popup sized from a kWidth x kHeight client rect.
    // UpdateWindow paints it before any pixel is read.
    static HWND MakeWindow(int x) {
        RECT frame = {0, 0, kWidth, kHeight};
        ::AdjustWindowRectEx(&frame, WS_POPUP, FALSE, WS_EX_TOPMOST);
        HWND window = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, x, 0,
            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
        ::UpdateWindow(window);
        return window;
    }

    // Renders a frame and reads one pixel of the window back.
    COLORREF RenderedPixel(int x, int y) {
        mRender(mWindow);
        ::GdiFlush();
        HDC dc = ::GetDC(mWindow);
        COLORREF colour = ::GetPixel(dc, x, y);
        ::ReleaseDC(mWindow, dc);
        return colour;
    }

    HMODULE mModule = nullptr;
    CreateFunction mCreate = nullptr;
    SetupFunction mSetup = nullptr;
    UpdateFunction mUpdate = nullptr;
    RenderFunction mRender = nullptr;
    MessageFunction mMessage = nullptr;
    DeleteFunction mDelete = nullptr;
    HWND mWindow = nullptr;
    HWND mOther = nullptr;
};

// A null window is refused. While one instance lives, a second Create is refused for the other
// window and for the same window alike.
TEST_F(DemoGameHost, OneInstanceAtATimeAndNoneWithoutAWindow) {
    EXPECT_EQ(0, mCreate(nullptr, L"", L"", L"", 1));
    ASSERT_EQ(1, mCreate(mWindow, L"", L"", L"", 1));
    EXPECT_EQ(0, mCreate(mOther, L"", L"", L"", 1));
    EXPECT_EQ(0, mCreate(mWindow, L"", L"", L"", 1));
    mDelete(mWindow);
    // Gone: its calls are answered with nothing, and a new one may start.
    EXPECT_EQ(0, mUpdate(mWindow, 100));
    EXPECT_EQ(0, mMessage(mWindow, WM_LBUTTONDOWN, 0, 0));
    mRender(mWindow);
    ASSERT_EQ(1, mCreate(mOther, L"", L"", L"", 1));
    mDelete(mOther);
}

TEST_F(DemoGameHost, AsksForAFrameOnceEnoughTimeHasPassed) {
    ASSERT_EQ(1, mCreate(mWindow, L"", L"", L"", 1));
    struct Step {
        HWND window;
        unsigned ms;
        int expected;
    } steps[] = {
        {mWindow, 0, 0}, {mWindow, 10, 0}, {mWindow, 10, 0}, {mWindow, 13, 1}, // 33 ms make a frame
        {mWindow, 32, 0}, {mOther, 50, 0},                                      // another window's tick is not ours
        {mWindow, 1, 1}, {mWindow, 4000000000u, 1}, {mWindow, 1, 0},           // a stall makes one frame, not many
    };
    // The milliseconds add up: 0 + 10 + 10 = 20 gives no frame, and 13 more makes 33 and gives
    // one. Then 32 is short, mOther's 50 is ignored, and 1 more reaches 33 again. The 4000000000
    // ms stall yields one frame, and the next 1 ms yields none, so the backlog is dropped rather
    // than owed.
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++)
        EXPECT_EQ(steps[i].expected, mUpdate(steps[i].window, steps[i].ms)) << "step " << i;
}

// A minimised window gets 0 even with enough time passed. Once it is restored, the same 100 ms
// gives a frame.
TEST_F(DemoGameHost, MinimisedWindowGetsNoFrames) {
    ASSERT_EQ(1, mCreate(mWindow, L"", L"", L"", 1));
    ::ShowWindow(mWindow, SW_MINIMIZE);
    ASSERT_TRUE(::IsIconic(mWindow));
    EXPECT_EQ(0, mUpdate(mWindow, 100));
    ::ShowWindow(mWindow, SW_RESTORE);
    EXPECT_EQ(1, mUpdate(mWindow, 100));
}

TEST_F(DemoGameHost, ClicksChangeThePlayersColourAndKeysMoveIt) {
    ASSERT_EQ(1, mCreate(mWindow, L"", L"", L"", 1));
    mSetup(L"server_id", L"1");
    mSetup(L"param5", L"w");
    // 33 ms is enough for the first frame, which draws the player in the first palette colour and
    // ground beside it.
    ASSERT_EQ(1, mUpdate(mWindow, 33));
    EXPECT_EQ(kPalette[0], RenderedPixel(kPlayerX, kPlayerY));
    EXPECT_EQ(kGround, RenderedPixel(kPlayerX + 30, kPlayerY));

    // Each click moves one step along the palette, taking index click % 5. The fifth click
    // therefore wraps back to kPalette[0].
    for (int click = 1; click <= 5; click++) {
        EXPECT_EQ(1, mMessage(mWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10)));
        EXPECT_EQ(kPalette[click % 5], RenderedPixel(kPlayerX, kPlayerY)) << "click " << click;
    }
    // Input for another window changes nothing.
    EXPECT_EQ(0, mMessage(mOther, WM_LBUTTONDOWN, MK_LBUTTON, 0));
    // After the fifth click the colour is kPalette[0] again, and a click for mOther must not move
    // it on.
    EXPECT_EQ(kPalette[0], RenderedPixel(kPlayerX, kPlayerY));

    struct Key {
        WPARAM key;
        int handled;
        int dx, dy; // where the player's centre is afterwards, from the start
    } keys[] = {
        {VK_RIGHT, 1, 12, 0}, {VK_RIGHT, 1, 24, 0}, {VK_UP, 1, 24, -12}, {VK_DOWN, 1, 24, 0},
        {VK_LEFT, 1, 12, 0}, {VK_SPACE, 1, 12, 0}, {'Q', 0, 12, 0}, {'R', 1, 0, 0},
    };
    // Each arrow key moves the square 12 pixels. DOWN after UP brings dy back to 0. Space is
    // handled but does not move the square, Q is not handled, and R puts the square back at the
    // start.
    for (const Key& k : keys) {
        SCOPED_TRACE(testing::Message() << "key " << k.key);
        EXPECT_EQ(k.handled, mMessage(mWindow, WM_KEYDOWN, k.key, 0));
        // The square's edges sit 20 pixels either side of its centre.
        EXPECT_EQ(kPalette[0], RenderedPixel(kPlayerX + k.dx + 17, kPlayerY + k.dy));
        // ±23 lies 3 pixels past each edge and must be ground. Together with +17 inside, this pins
        // where the centre is.
        EXPECT_EQ(kGround, RenderedPixel(kPlayerX + k.dx + 23, kPlayerY + k.dy));
        EXPECT_EQ(kGround, RenderedPixel(kPlayerX + k.dx - 23, kPlayerY + k.dy));
    }
    // The wheel is not handled, so Message returns 0.
    EXPECT_EQ(0, mMessage(mWindow, WM_MOUSEWHEEL, 0, 0));
}

} // namespace
