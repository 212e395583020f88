/*
 * Tests the boss key: saving and loading its hot key and enabled flag in "mcconfig.ini", accepting
 * or refusing a key typed into the settings frame, registering the key, and hiding or restoring
 * the launcher's windows. Every test works on the process-wide LauncherState, which SetUp resets
 * to no key, disabled, and the caption "Launcher". Frames and the main window that a test opens
 * are destroyed again in TearDown. Message boxes go through gPromptBox, redirected to RecordBox,
 * so they are recorded in sBoxes instead of blocking. The file checked here is eight bytes: the
 * key as a word, low byte first, then the enabled flag as a second word.
 */
#include "launcher/LauncherCore.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <vector>

namespace {

// One message-box request exactly as the code under test made it, kept so a test can check owner,
// text, caption and button type.
struct BoxCall {
    HWND owner;
    std::wstring text, caption;
    UINT type;
};
// Every box requested since the last SetUp, in order.
std::vector<BoxCall> sBoxes;
// Replaces the real prompt box, so nothing appears on screen. Answering IDOK makes the caller
// continue as if the user had confirmed.
int RecordBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    sBoxes.push_back({owner, text, caption, type});
    return IDOK;
}

// Runs each test in a fresh folder: "mcconfig.ini" lives in the current one.
class BossKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::GetCurrentDirectoryW(MAX_PATH, mSaved);
        ::SetCurrentDirectoryW(mFolder.Path());
        // Cleared before the redirect, so each test sees only the boxes it caused itself.
        sBoxes.clear();
        gPromptBox = RecordBox;
        LauncherState& state = LauncherState::Instance();
        // The state is a singleton, so values an earlier test left would leak into the next one
        // without this reset.
        state.mWindows.mBossKey.mHotKey = 0;
        state.mWindows.mBossKey.mEnabled = false;
        // A refused key shows a box captioned with this title, which the refusal test checks.
        state.mWindows.mMain.mTitle = L"Launcher";
    }
    void TearDown() override {
        // Every frame id is destroyed, whichever ones the test created, so the next Create of the
        // same id starts fresh.
        for (int i = 0; i < _FRAME_COUNT; i++)
            FrameWindow::Destroy(i);
        MainWindow::Instance().Destroy();
        ::SetCurrentDirectoryW(mSaved);
    }

    // The boss-key settings frame with its check box and hot-key box (id 0).
    FrameWindow* SettingsFrame(bool enabled, int key) {
        FrameWindow* frame = FrameWindow::Create(_FRAME_BOSS_KEY, 2, 0, 0, 300, 200, L"boss");
        frame->AddCheckBox(0, 10, 10, 20, 20);
        frame->AddHotKeyBox(0, 10, 40, 200, 24, L"", 0, 14, L"");
        frame->SetCheck(enabled);
        // The value uses the hot-key control's layout: modifier flags in the high byte and the
        // virtual key in the low byte, e.g. (HOTKEYF_SHIFT << 8) | 'A'.
        frame->SetHotKey(key);
        frame->Show();
        return frame;
    }

    TempFolder mFolder;
    _char mSaved[MAX_PATH];
};

TEST_F(BossKeyTest, SettingsFileRoundTrip) {
    LauncherState& state = LauncherState::Instance();
    state.mWindows.mBossKey.mHotKey = 0x0341; // Ctrl+Shift+A
    state.mWindows.mBossKey.mEnabled = true;
    // 0x0341 is written as 41 03 00 00, followed by 01 00 00 00 for the enabled flag.
    ASSERT_TRUE(SaveBossKey());
    EXPECT_EQ(std::string("\x41\x03\x00\x00\x01\x00\x00\x00", 8), ReadFileBytes(L"mcconfig.ini"));
    state.mWindows.mBossKey.mHotKey = 0;
    state.mWindows.mBossKey.mEnabled = false;
    // The state was cleared first, so matching values can only have come back from the file.
    LoadBossKey();
    EXPECT_EQ(0x0341, state.mWindows.mBossKey.mHotKey);
    EXPECT_TRUE(state.mWindows.mBossKey.mEnabled);
}

TEST_F(BossKeyTest, SettingsFileContents) {
    struct Case {
        std::string bytes;
        int key;
        bool enabled;
    } cases[] = {
        {std::string("\x42\x02\x00\x00\x00\x00\x00\x00", 8), 0x0242, false},
        {std::string("\x42\x02\x00\x00\x00\x01\x00\x00", 8), 0x0242, true}, // any non-zero word enables
        {std::string("\x42\x02\x00\x00\x01", 5), 0, false},                  // short: defaults stay
        {std::string(), 0, false},
        {std::string("\x42\x02\x00\x00\x01\x00\x00\x00\xFF\xFF", 10), 0x0242, true}, // extra bytes ignored
    };
    // Each case starts from the defaults, so a short or empty file visibly leaves them untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        LauncherState& state = LauncherState::Instance();
        state.mWindows.mBossKey.mHotKey = 0;
        state.mWindows.mBossKey.mEnabled = false;
        ASSERT_TRUE(WriteFileBytes(L"mcconfig.ini", c.bytes));
        LoadBossKey();
        EXPECT_EQ(c.key, state.mWindows.mBossKey.mHotKey);
        EXPECT_EQ(c.enabled, state.mWindows.mBossKey.mEnabled);
    }
    ::DeleteFileW(L"mcconfig.ini");
    // 0x0242 is what the last case loaded, so finding it still there shows the missing file was
    // skipped rather than reset.
    LoadBossKey(); // a missing file changes nothing
    EXPECT_EQ(0x0242, WindowSettings::Instance().mBossKey.mHotKey);
}

TEST_F(BossKeyTest, SavingReplacesAReadOnlyFile) {
    ASSERT_TRUE(WriteFileBytes(L"mcconfig.ini", "old content that is longer"));
    ::SetFileAttributesW(L"mcconfig.ini", FILE_ATTRIBUTE_READONLY);
    // The flag stays false from SetUp. The old, longer read-only file must end up as exactly the
    // new eight bytes.
    WindowSettings::Instance().mBossKey.mHotKey = 0x0441;
    EXPECT_TRUE(SaveBossKey());
    EXPECT_EQ(std::string("\x41\x04\x00\x00\x00\x00\x00\x00", 8), ReadFileBytes(L"mcconfig.ini"));
}

TEST_F(BossKeyTest, KeyWithoutModifierIsRefusedWithTheMessageBox) {
    FrameWindow* frame = SettingsFrame(true, 'A');
    // 'A' has a zero modifier byte, so the key is refused and the call returns false.
    EXPECT_FALSE(SaveBossKeyFromFrame(_FRAME_BOSS_KEY, 0));
    ASSERT_EQ(1u, sBoxes.size());
    EXPECT_EQ(frame->Handle(), sBoxes[0].owner);
    EXPECT_EQ(Wide(WindowSettings::Instance().mPrompts.mBossKeyTooSimple), sBoxes[0].text);
    EXPECT_EQ(L"Launcher", sBoxes[0].caption);
    EXPECT_EQ((UINT)MB_OKCANCEL, sBoxes[0].type);
    // A refusal changes nothing: state, visibility and the file are left as they were, and no file
    // is created.
    EXPECT_EQ(0, WindowSettings::Instance().mBossKey.mHotKey);
    EXPECT_FALSE(WindowSettings::Instance().mBossKey.mEnabled);
    EXPECT_TRUE(frame->IsVisible());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(L"mcconfig.ini"));
}

// When the confirm frame exists, the refusal text goes to its second label instead of a message
// box, and the exit action that ShowPrompt had set becomes _CONFIRM_NONE.
TEST_F(BossKeyTest, KeyWithoutModifierIsRefusedWithThePromptWindow) {
    FrameWindow* prompt = FrameWindow::Create(_FRAME_CONFIRM, 2, 0, 0, 360, 200, L"prompt");
    prompt->AddLabel(0, 0, 0, 100, 20, L"", L"", 0, 14, 0);
    prompt->AddLabel(1, 0, 30, 300, 60, L"", L"", 0, 14, 0);
    ShowPrompt(L"", L"exit?", _CONFIRM_EXIT);
    SettingsFrame(true, 'A');
    EXPECT_FALSE(SaveBossKeyFromFrame(_FRAME_BOSS_KEY, 0));
    EXPECT_TRUE(sBoxes.empty());
    EXPECT_TRUE(prompt->IsVisible());
    EXPECT_EQ(Wide(WindowSettings::Instance().mPrompts.mBossKeyTooSimple), Wide(prompt->mLabels[1].mText));
    EXPECT_EQ(_CONFIRM_NONE, PendingPromptAction());
}

TEST_F(BossKeyTest, AcceptedKeysAreStoredSavedAndTheFrameHidden) {
    struct Case {
        bool enabled;
        int key;
        int stored;
    } cases[] = {
        {true, (HOTKEYF_SHIFT << 8) | 'A', (HOTKEYF_SHIFT << 8) | 'A'}, // Shift alone is enough
        {true, ((HOTKEYF_CONTROL | HOTKEYF_ALT) << 8) | VK_F12, ((HOTKEYF_CONTROL | HOTKEYF_ALT) << 8) | VK_F12},
        {false, 'A', 0}, // disabled: accepted, the bare key is not kept
    };
    // The frame is rebuilt per case, because an accepted key hides it and the loop destroys it at
    // the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        FrameWindow* frame = SettingsFrame(c.enabled, c.key);
        EXPECT_TRUE(SaveBossKeyFromFrame(_FRAME_BOSS_KEY, 0));
        EXPECT_EQ(c.stored, WindowSettings::Instance().mBossKey.mHotKey);
        EXPECT_EQ(c.enabled, WindowSettings::Instance().mBossKey.mEnabled);
        EXPECT_FALSE(frame->IsVisible());
        std::string bytes = ReadFileBytes(L"mcconfig.ini");
        ASSERT_EQ(8u, bytes.size());
        // The stored key is read back from bytes 0 and 1, low byte first. Byte 4 holds the enabled
        // flag.
        EXPECT_EQ(c.stored, (int)((_byte)bytes[0] | ((_byte)bytes[1] << 8)));
        EXPECT_EQ(c.enabled ? 1 : 0, bytes[4]);
        FrameWindow::Destroy(_FRAME_BOSS_KEY);
    }
    // Accepted keys never show a box.
    EXPECT_TRUE(sBoxes.empty());
}

TEST_F(BossKeyTest, RegisteringNoKeyFails) {
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, _null, _null, _null, _null);
    // A zero key has nothing to register, so registration reports failure.
    EXPECT_FALSE(RegisterBossKey(window, 0));
    ::DestroyWindow(window);
}

TEST_F(BossKeyTest, ToggleHidesAndRestoresEveryWindow) {
    LauncherState& state = LauncherState::Instance();
    state.mWindows.mMain.mWidth = 400;
    state.mWindows.mMain.mHeight = 300;
    MainWindow& main = MainWindow::Instance();
    ASSERT_TRUE(main.Create());
    main.Show();
    FrameWindow* first = FrameWindow::Create(_FRAME_FIRST, 1, 0, 0, 100, 100, L"first");
    FrameWindow* panel = FrameWindow::Create(_FRAME_SERVER_CHANGE, 2, 0, 0, 100, 100, L"panel");
    panel->Show();

    first->Show();
    BossToggle(true); // frame 0 in front: nothing happens
    EXPECT_TRUE(main.IsVisible());
    EXPECT_TRUE(panel->IsVisible());
    first->Hide();

    // With frame 0 hidden, the first toggle hides both the main window and the open panel.
    BossToggle(true);
    EXPECT_FALSE(main.IsVisible());
    EXPECT_FALSE(panel->IsVisible());
    BossToggle(true);
    EXPECT_TRUE(main.IsVisible());
    EXPECT_FALSE(panel->IsVisible()); // side panels stay closed

    // The hot key reaches the toggle through the launcher's services.
    InstallLauncherCore();
    ::SendMessageW(main.Handle(), WM_HOTKEY, 0, 0);
    EXPECT_FALSE(main.IsVisible());
    ::SendMessageW(main.Handle(), WM_HOTKEY, 0, 0);
    EXPECT_TRUE(main.IsVisible());
    UninstallLauncherCore();
}

} // namespace
