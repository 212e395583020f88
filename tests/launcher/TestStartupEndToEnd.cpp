// Start-up end to end: the launcher's own start (steps 1 to 15) with a real
// script engine, real windows and the stand-in browser, for each kind of
// set-up a player or an operator makes. Each row runs in its own test
// process under CTest, so every start begins from a fresh process, as the
// launcher's does; nothing is reset between what start-up did and what is
// asserted.
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/Startup.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/WebWindow.h"
#include "tests/support/StandInBrowser.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const char* const _DEFAULT = nullptr; // the shipped config.lua and launcher.lua

struct StartCase {
    const char* name;
    const char* script;  // launcher.lua, or _DEFAULT
    const wchar_t* exe;  // the executable's file name
    const char* cmd;     // the command line
    bool started;        // false: start-up left early
    LaunchMode mode;
    const char* frames;  // which frame windows exist after start-up, "0".."6"
    const wchar_t* firstPage; // prefix of the first page navigated at start-up; null: none
};

const StartCase sSetups[] = {
    {"DefaultScript", _DEFAULT, L"mc.exe", "/noshortcut", true, LaunchMode::Portal, "01245",
     L"http://portal.wexel.example/"},
    {"OnlyStartGame", "_launcher:startGame('http://game.wexel.example/play')\n", L"mc.exe", "", true,
     LaunchMode::WebGame, "0", nullptr},
    {"StartLoader", "_launcher:startLoader('wexel3d.lod', '-s', '7')\n", L"mc.exe", "", true, LaunchMode::Loader,
     "0", nullptr},
    {"ChannelNamedExecutable", _DEFAULT, L"wexel-qq123.exe", "/noshortcut", true, LaunchMode::Portal, "01245",
     L"http://download.wexel.example/mc/qq123"},
    {"UrlOnTheCommandLine", _DEFAULT, L"mc.exe", "/noshortcut http://other.example/portal?a=1", true,
     LaunchMode::Portal, "01245", L"http://other.example/portal?a=1"},
    {"RegServer", _DEFAULT, L"mc.exe", "/noshortcut /regserver", false, LaunchMode::WebGame, "", nullptr},
};

std::string SourceFile(const char* relative) {
    std::string path = std::string(MC_SOURCE_DIR) + "/" + relative;
    return ReadFileBytes(std::wstring(path.begin(), path.end()).c_str());
}

class StartupEndToEnd : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        ::GetCurrentDirectoryW(MAX_PATH, mSaved);
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        StandInBrowser::ClearLog();
        const StartCase& setup = GetParam();
        std::string config = SourceFile("launcher/scripts/config.lua");
        std::string launcher = setup.script == _DEFAULT ? SourceFile("launcher/scripts/launcher.lua") : setup.script;
        ASSERT_FALSE(config.empty());
        ASSERT_FALSE(launcher.empty());
        ASSERT_TRUE(WriteFileBytes(mFolder.File(L"config.lua").Text(), config));
        ASSERT_TRUE(WriteFileBytes(mFolder.File(L"launcher.lua").Text(), launcher));
        ::SetCurrentDirectoryW(mFolder.Path());
    }
    void TearDown() override {
        if (mStarted)
            TearDownLauncher();
        for (int i = 0; i < _FRAME_COUNT; i++)
            FrameWindow::Destroy(i);
        mStandIn.reset();
        ::OleUninitialize();
        ::SetCurrentDirectoryW(mSaved);
    }

    TempFolder mFolder;
    _char mSaved[MAX_PATH];
    std::unique_ptr<StandInBrowser> mStandIn;
    bool mStarted = false;
};

TEST_P(StartupEndToEnd, Runs) {
    const StartCase& setup = GetParam();
    LauncherSession& session = LauncherSession::Instance();
    String module = mFolder.File(setup.exe);
    LogCapture log;
    mStarted = StartLauncher(::GetModuleHandleW(_null), setup.cmd, module);

    EXPECT_EQ(setup.started, mStarted);
    EXPECT_EQ(setup.mode, session.Mode()) << "launch mode " << (int)session.Mode();
    EXPECT_TRUE(session.IsRunning());
    std::string frames;
    for (int i = 0; i < _FRAME_COUNT; i++)
        if (FrameWindow::At(i) != _null)
            frames += (char)('0' + i);
    EXPECT_EQ(setup.frames, frames);
    // The native default skin stands in only when no launcher script ran.
    EXPECT_FALSE(log.TraceHas(L"[MC] No launcher.lua, using the default skin"));
    EXPECT_TRUE(Wide(LauncherState::Instance().mExeName) == setup.exe);

    std::wstring browser = StandInBrowser::Log();
    if (setup.firstPage == nullptr) {
        EXPECT_EQ(std::wstring::npos, browser.find(L"Navigate ")) << browser;
        EXPECT_TRUE(FindMainPage() == _null);
        return;
    }
    EXPECT_NE(std::wstring::npos, browser.find(std::wstring(L"Navigate ") + setup.firstPage)) << browser;
    // The portal page stays where addWebWindow put it, over frame window 0.
    WebPage* page = FindMainPage();
    ASSERT_TRUE(page != _null && page->mHwnd != _null);
    FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
    ASSERT_TRUE(first != _null);
    EXPECT_EQ(page->mHwnd, first->mEmbeddedPage);
    RECT frameRect, pageRect;
    ::GetWindowRect(first->Handle(), &frameRect);
    ::GetWindowRect(page->mHwnd, &pageRect);
    EXPECT_EQ(frameRect.left + first->mPageOffsetX, pageRect.left);
    EXPECT_EQ(frameRect.top + first->mPageOffsetY, pageRect.top);
    EXPECT_EQ(first->mPageWidth, pageRect.right - pageRect.left);
}

std::string SetupName(const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Setups, StartupEndToEnd, ::testing::ValuesIn(sSetups), SetupName);

// Without any launcher script the native default skin shows the portal.
TEST(StartupWithoutScript, TheDefaultSkinStandsIn) {
    TempFolder folder;
    _char saved[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ::SetCurrentDirectoryW(folder.Path());
    LogCapture log;
    bool started = StartLauncher(::GetModuleHandleW(_null), "", folder.File(L"mc.exe"));
    EXPECT_TRUE(started);
    EXPECT_TRUE(log.TraceHas(L"[MC] No launcher.lua, using the default skin"));
    EXPECT_EQ(LaunchMode::Portal, LauncherSession::Instance().Mode());
    ASSERT_TRUE(FrameWindow::At(_FRAME_FIRST) != _null);
    EXPECT_EQ(768, FrameWindow::At(_FRAME_FIRST)->mPageWidth);
    if (started)
        TearDownLauncher();
    for (int i = 0; i < _FRAME_COUNT; i++)
        FrameWindow::Destroy(i);
    ::SetCurrentDirectoryW(saved);
}

} // namespace
