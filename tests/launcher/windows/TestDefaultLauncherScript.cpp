// Runs the embedded default launcher.lua (with the embedded config.lua and
// skin) against _launcher, as start-up does, and checks what it built.
#include "launcher/LauncherScript.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"
#include "script/IScriptManager.h"
#include "tests/support/StandInBrowser.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Fixture for every test here: gives each test OLE, an installed StandInBrowser and a temporary
// working folder, then removes every frame and stops scripting so windows and the script engine do
// not carry over; LauncherState fields are not reset here.
class DefaultLauncherScriptTest : public ::testing::Test {
protected:
    // The current directory is saved into mSaved and switched to the temporary folder, so relative
    // paths used while the scripts run resolve inside it; TearDown switches back.
    void SetUp() override {
        // OLE is initialised before the browser object is created, and TearDown releases them in
        // the reverse order.
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        ::GetCurrentDirectoryW(MAX_PATH, mSaved);
        ::SetCurrentDirectoryW(mFolder.Path());
    }
    void TearDown() override {
        // Pages go first, then frames 0 to 6, which covers every frame index the default script
        // builds in these tests; the last test repeats this order between cases.
        DestroyAllPages();
        for (int i = 0; i <= 6; i++)
            FrameWindow::Destroy(i);
        // Scripting stops only once the windows whose buttons hold script objects are gone.
        StopScripting();
        ::SetCurrentDirectoryW(mSaved);
        mStandIn.reset();
        ::OleUninitialize();
    }
    // What start-up does from step 5 to 9.
    void RunDefaultScript(const wchar_t* cmd, const wchar_t* exeName = L"mc.exe") {
        // LauncherState is a process-wide singleton, so the command line and exe name set here are
        // what the scripts see and what later tests inherit.
        LauncherState& state = LauncherState::Instance();
        state.mCmd = cmd;
        state.mExeName = exeName;
        ASSERT_TRUE(StartScripting());
        // Frame 0 exists at 800 x 600 before either script runs; the scripts then decorate it,
        // which the first test checks through its background and buttons.
        ASSERT_NE(FrameWindow::Create(0, 0, 0, 0, 800, 600, state.mWindows.mMain.mTitle), nullptr);
        // config.lua runs before launcher.lua, the start-up order this helper copies.
        RunStartupScript(L"config.lua", false);
        RunStartupScript(L"launcher.lua", true);
    }

    std::unique_ptr<StandInBrowser> mStandIn;
    TempFolder mFolder;
    // Holds at most MAX_PATH wide characters of the directory in force before SetUp.
    wchar_t mSaved[MAX_PATH];
};

TEST_F(DefaultLauncherScriptTest, BuildsFrameZeroDialogsAndThePortal) {
    // Captures log output from here on, so only errors raised by these two scripts are checked.
    LogCapture log;
    RunDefaultScript(L"/noshortcut");
    EXPECT_FALSE(log.ErrorsHave(L"launcher.lua"));
    EXPECT_FALSE(log.ErrorsHave(L"config.lua"));
    LauncherState& state = LauncherState::Instance();
    FrameWindow* first = FrameWindow::At(0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->mBackground, nullptr);
    EXPECT_EQ(first->mWidth, 800);
    EXPECT_EQ(first->mHeight, 600);
    // Minimise, close, the clean-cache button and four page buttons.
    ASSERT_EQ(first->mButtons.Length(), 7u);
    EXPECT_EQ(first->mButtons[0].mKind, _BUTTON_MINIMISE);
    EXPECT_EQ(first->mButtons[1].mKind, _BUTTON_CLOSE);
    // Indexes 2 to 6 are the five user buttons; each must carry a script object and a first image.
    for (_dword i = 2; i < 7; i++) {
        EXPECT_EQ(first->mButtons[i].mKind, _BUTTON_USER);
        EXPECT_NE(first->mButtons[i].mScriptObject, nullptr);
        EXPECT_NE(first->mButtons[i].mImage[0], nullptr);
    }
    EXPECT_EQ(LauncherSession::Instance().Mode(), LaunchMode::Portal);
    EXPECT_FALSE(state.mGame.mFirstPageUrl.IsEmpty());
    // Pages in frame 0 are placed 16 pixels across and 52 down.
    EXPECT_EQ(first->mPageOffsetX, 16);
    EXPECT_EQ(first->mPageOffsetY, 52);
    EXPECT_TRUE(log.TraceHas(L"[MC] Add page at: "));
    // The default script builds frames 1, 2, 4, 5 and 6 but never frame 3.
    int created[] = {1, 2, 4, 5, 6};
    for (int index : created) {
        FrameWindow* frame = FrameWindow::At(index);
        ASSERT_NE(frame, nullptr) << index;
        EXPECT_NE(frame->mBackground, nullptr) << index;
    }
    EXPECT_EQ(FrameWindow::At(3), nullptr);
    // Frame 6 gets one progress bar, frame 2 one check box and frame 1 one combo box.
    EXPECT_EQ(FrameWindow::At(6)->mProgressBars.Length(), 1u);
    EXPECT_EQ(FrameWindow::At(2)->mCheckBoxes.Length(), 1u);
    EXPECT_EQ(FrameWindow::At(1)->mComboBoxes.Length(), 1u);
    // The main window's title bar and menu bar.
    MainWindow& main = MainWindow::Instance();
    EXPECT_TRUE(main.HasCustomTitleBar());
    EXPECT_NE(main.mTitleIcon, nullptr);
    EXPECT_EQ(main.mBorderWidth, 2);
    EXPECT_EQ(main.mMinWidth, 970);
    // Five system, five right and three left entries make up the main window's menu groups.
    EXPECT_EQ(main.mGroups[_GROUP_SYSTEM].Length(), 5u);
    EXPECT_EQ(main.mGroups[_GROUP_RIGHT].Length(), 5u);
    EXPECT_EQ(main.mGroups[_GROUP_LEFT].Length(), 3u);
    // /noshortcut is passed on unchanged in mPassArgs and turns the shortcut off.
    EXPECT_EQ(Wide(state.mUpdate.mPassArgs), L"/noshortcut");
    EXPECT_FALSE(state.mInstall.mShortcutWanted);
    // setLoader(name, false) only seeds the download cache: the page's
    // loader address stays in charge, so no local loader path is set.
    EXPECT_TRUE(state.mGame.mLoaderPath.IsEmpty()) << Wide(state.mGame.mLoaderPath);
    // Main width depends on the screen, so only its range is checked.
    EXPECT_TRUE(state.mWindows.mMain.mWidth >= 700 && state.mWindows.mMain.mWidth <= 1350);
}

TEST_F(DefaultLauncherScriptTest, CopySwitchHandsTheRestToCopyTo) {
    // Spaces after /copy and at the end are trimmed, leaving the path "C:\games\mc.exe"; frame 6
    // is still built.
    RunDefaultScript(L"/noshortcut /copy  C:\\games\\mc.exe ");
    LauncherState& state = LauncherState::Instance();
    EXPECT_TRUE(state.mFileOp.mOperation == FileOpKind::CopySelf);
    EXPECT_EQ(Wide(state.mFileOp.mPath), L"C:\\games\\mc.exe");
    ASSERT_NE(FrameWindow::At(6), nullptr);
}

TEST_F(DefaultLauncherScriptTest, RegServerAbortsBeforeAnyWindowIsBuilt) {
    // /regserver sets mAbort early: frame 1 is never built and frame 0 keeps no background.
    RunDefaultScript(L"/noshortcut /regserver");
    LauncherState& state = LauncherState::Instance();
    EXPECT_TRUE(state.mInstall.mAbort);
    EXPECT_EQ(FrameWindow::At(1), nullptr);
    EXPECT_EQ(FrameWindow::At(0)->mBackground, nullptr);
}

// Each command line the default script understands, and what it leaves in
// the launcher state. Every case runs in a fresh process under CTest; here
// the state fields a case looks at are reset first.
TEST_F(DefaultLauncherScriptTest, CommandLinesDecideModeFileOperationAndPortal) {
    // fileOp is compared as an int: 0 for none, 1 for /copy, 2 for /delete, as the table below
    // shows.
    struct Case {
        const wchar_t* cmd;
        bool shortcut;
        int fileOp;
        const wchar_t* fileOpPath;
        const wchar_t* passArgs;
        const wchar_t* firstPage; // prefix of mFirstPageUrl
        bool checksUpdate;
    } cases[] = {
        {L"", true, 0, L"", L"", L"http://portal.wexel.example/", true},
        {L"/noshortcut", false, 0, L"", L"/noshortcut", L"http://portal.wexel.example/", true},
        {L"/delete C:\\old\\mc.exe", true, 2, L"C:\\old\\mc.exe", L"", L"http://portal.wexel.example/", true},
        {L"/copy D:\\new\\mc.exe", true, 1, L"D:\\new\\mc.exe", L"", L"http://portal.wexel.example/", true},
        {L"http://other.example/portal?a=1 more", true, 0, L"", L"", L"http://other.example/portal?a=1", false},
    };
    // Each case resets the fields it checks and rebuilds from no frames and no scripting, because
    // the state singleton outlives each run.
    for (const Case& c : cases) {
        LauncherState& state = LauncherState::Instance();
        state.mInstall.mShortcutWanted = false;
        state.mFileOp = FileOperationSettings();
        state.mUpdate.mPassArgs = String();
        state.mUpdate.mMcUrl = String();
        state.mGame.mFirstPageUrl = String();
        // Mode is forced to WebGame first, so finding Portal afterwards proves the script chose
        // it.
        LauncherSession::Instance().SelectMode(LaunchMode::WebGame);
        DestroyAllPages();
        for (int i = 0; i <= 6; i++)
            FrameWindow::Destroy(i);
        StopScripting();
        LogCapture log;
        RunDefaultScript(c.cmd);
        EXPECT_FALSE(log.ErrorsHave(L"launcher.lua")) << c.cmd;
        EXPECT_EQ(state.mInstall.mShortcutWanted, c.shortcut) << c.cmd;
        EXPECT_EQ((int)state.mFileOp.mOperation, c.fileOp) << c.cmd;
        EXPECT_EQ(Wide(state.mFileOp.mPath), std::wstring(c.fileOpPath)) << c.cmd;
        EXPECT_EQ(Wide(state.mUpdate.mPassArgs), std::wstring(c.passArgs)) << c.cmd;
        EXPECT_EQ(LauncherSession::Instance().Mode(), LaunchMode::Portal) << c.cmd;
        // A URL argument replaces the default portal, and only its first word is kept: "more" is
        // dropped.
        EXPECT_TRUE(state.mGame.mFirstPageUrl.StartsWith(c.firstPage)) << c.cmd << L" -> " << state.mGame.mFirstPageUrl.Text();
        // A non-empty mMcUrl means an update check is set up; the URL case leaves it empty.
        EXPECT_EQ(!state.mUpdate.mMcUrl.IsEmpty(), c.checksUpdate) << c.cmd;
        // Every command line here, including /copy and /delete, still builds all six frames.
        for (int index : {0, 1, 2, 4, 5, 6})
            EXPECT_NE(FrameWindow::At(index), nullptr) << c.cmd << L" frame " << index;
        EXPECT_GT(state.mGame.mQuietUrls.Length(), 0u) << c.cmd;
        // The main window's size comes from the screen-area table; the test
        // display's 1600 x 1000 is not in it.
        if (::GetSystemMetrics(SM_CXSCREEN) == 1600 && ::GetSystemMetrics(SM_CYSCREEN) == 1000) {
            // On a 1600 x 1000 screen the main window falls back to 1000 x 700.
            EXPECT_EQ(state.mWindows.mMain.mWidth, 1000) << c.cmd;
            EXPECT_EQ(state.mWindows.mMain.mHeight, 700) << c.cmd;
        }
    }
}

} // namespace
