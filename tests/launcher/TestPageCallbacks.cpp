#include "launcher/LauncherState.h"
#include "launcher/PageCallbacks.h"
#include "launcher/LauncherSession.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"
#include "tests/support/StandInBrowser.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Counts trace lines that contain text; a line holding text twice still counts once.
int CountOf(const LogCapture& log, const wchar_t* text) {
    int n = 0;
    for (const std::wstring& line : log.Trace())
        n += line.find(text) != std::wstring::npos ? 1 : 0;
    return n;
}

// A page loaded through the stand-in, its callbacks called by hand.
class PageCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        // A visible popup owner window that each test's child page is created inside.
        mOwner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 500, 400, _null, _null,
                                   ::GetModuleHandleW(_null), _null);
        LauncherState& state = LauncherState::Instance();
        state.mGame.mQuietUrls.Clear();
        // With this entry, game.html is treated as a game address (its tests reach
        // GameStage::UrlSeen), while portal.html stays at GameStage::None.
        state.mGame.mQuietUrls.Append(String(L"game.html"));
        // No frame addresses by default, so no page counts as a portal address unless a case adds
        // one.
        state.mGame.mFrameUrls.Clear();
        // Every test starts from a fresh process's run state.
        LauncherSession::Instance().Reset();
        LauncherSession::Instance().SelectMode(LaunchMode::Portal);
    }
    void TearDown() override {
        DestroyPage(mPage);
        ::DestroyWindow(mOwner);
        // QuitPosted is drained here, so a quit posted by one test is not seen by the next.
        QuitPosted();
        mStandIn.reset();
        ::OleUninitialize();
    }

    // Loads the file into a fresh page; the page's own callbacks stay unset
    // so that the test alone calls them.
    void Load(const wchar_t* name) {
        String path = mFolder.File(name);
        ASSERT_TRUE(WriteFileBytes(path, "<p>page</p>"));
        mUrl = FileUrl(Wide(path));
        // The page is a 300x200 child of the owner; NavigatePage returns 0 when the navigation
        // starts.
        mPage = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 300, 200);
        ASSERT_EQ(0, NavigatePage(mPage, mUrl.c_str()));
        // Waits for the document to complete, then PumpPending drains what is still queued, so the
        // test's own callback calls are the first ones the session sees.
        ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(mPage->mSite); }));
        PumpPending();
    }

    std::unique_ptr<StandInBrowser> mStandIn;
    TempFolder mFolder;
    HWND mOwner = _null;
    WebPage* mPage = _null;
    std::wstring mUrl;
};

TEST_F(PageCallbacksTest, TheSameAddressCompletingTwiceIsHandledOnce) {
    Load(L"game.html");
    LauncherSession& session = LauncherSession::Instance();
    LogCapture log;
    // First completion of the game address: stage UrlSeen, the address remembered, one "Found game
    // url" line, the game found and a quit posted.
    OnNavigateComplete(mPage);
    EXPECT_EQ(GameStage::UrlSeen, session.Stage());
    EXPECT_EQ(mUrl, Wide(session.LastPageUrl()));
    EXPECT_EQ(1, CountOf(log, L"[MC] Found game url, "));
    EXPECT_TRUE(session.IsGameFound());
    EXPECT_TRUE(QuitPosted());

    // A new pass that still remembers the address.
    String last = session.LastPageUrl();
    // EndPass clears the pass; restoring the last address makes the next completion a repeat of
    // it.
    session.EndPass();
    session.SetLastPageUrl(last);
    OnNavigateComplete(mPage);
    EXPECT_EQ(GameStage::None, session.Stage()) << "the repeat is not recorded again";
    EXPECT_EQ(1, CountOf(log, L"[MC] Found game url, "));
    EXPECT_FALSE(session.IsGameFound());
    EXPECT_FALSE(QuitPosted());
    // The preload line is logged at both completions, even though the repeat is otherwise ignored.
    EXPECT_EQ(2, CountOf(log, L"[MC] Preload page at: "));
}

TEST_F(PageCallbacksTest, AGameAddressEndsThePortalLoopUnlessItIsAPortalAddress) {
    struct Case {
        bool frameUrl;
        LaunchMode mode;
        bool found;
    };
    // Each case is {frameUrl, mode, found}: the address is always recorded as UrlSeen, but the
    // game is found only in Portal mode when the address matches no frame entry.
    const Case cases[] = {
        {false, LaunchMode::Portal, true},
        {true, LaunchMode::Portal, false},    // recorded, but the portal loop goes on
        {false, LaunchMode::WebGame, false}, // not in portal mode
    };
    Load(L"game.html");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameUrl);
        LauncherState& state = LauncherState::Instance();
        state.mGame.mFrameUrls.Clear();
        if (c.frameUrl)
            state.mGame.mFrameUrls.Append(String(L"file:"));
        LauncherSession& session = LauncherSession::Instance();
        // Reset and SelectMode run per case, so one case's found game does not leak into the next.
        session.Reset();
        session.SelectMode(c.mode);
        OnNavigateComplete(mPage);
        EXPECT_EQ(GameStage::UrlSeen, session.Stage());
        EXPECT_EQ(c.found, session.IsGameFound());
        // GamePage is the loaded page only when the game was found, and null otherwise.
        EXPECT_EQ(c.found ? mPage : _null, session.GamePage());
        EXPECT_EQ(c.found, QuitPosted());
    }
}

TEST_F(PageCallbacksTest, ARunningGameIsNotFoundAgain) {
    Load(L"game.html");
    LogCapture log;
    LauncherSession& session = LauncherSession::Instance();
    // Puts the session at GameStage::Running; the completion below leaves that stage and logs no
    // find, but still updates the last address.
    session.GameParamsRead();
    OnNavigateComplete(mPage);
    EXPECT_EQ(GameStage::Running, session.Stage());
    EXPECT_FALSE(log.TraceHas(L"[MC] Found game url"));
    EXPECT_EQ(mUrl, Wide(session.LastPageUrl()));
}

TEST_F(PageCallbacksTest, APortalPageIsShownAtNavigateComplete) {
    Load(L"portal.html");
    // Hidden first, so visibility afterwards can only come from OnNavigateComplete.
    HidePage(mPage);
    LogCapture log;
    OnNavigateComplete(mPage);
    LauncherSession& session = LauncherSession::Instance();
    EXPECT_TRUE(::IsWindowVisible(mPage->mHwnd)) << "its document is complete";
    EXPECT_EQ(GameStage::None, session.Stage());
    EXPECT_FALSE(session.IsGameFound());
    EXPECT_FALSE(QuitPosted());

    // Once the game is found other pages are no longer shown here.
    HidePage(mPage);
    // The game is marked found with no page, and the last address is cleared so the call below is
    // not treated as a repeat.
    session.GameFound(_null);
    session.SetLastPageUrl(L"");
    OnNavigateComplete(mPage);
    EXPECT_FALSE(::IsWindowVisible(mPage->mHwnd));
}

TEST_F(PageCallbacksTest, BeforeNavigateHidesEveryPageButTheGamePage) {
    Load(L"portal.html");
    ForceShowPage(mPage);
    // As the game page, mPage stays visible through OnBeforeNavigate.
    LauncherSession::Instance().GameFound(mPage);
    OnBeforeNavigate(mPage);
    EXPECT_TRUE(::IsWindowVisible(mPage->mHwnd));
    // Once TakeGamePage removes it, the same page is hidden, its mShow cleared, and "Onload
    // called" is logged with its address.
    LauncherSession::Instance().TakeGamePage();
    LogCapture log;
    OnBeforeNavigate(mPage);
    EXPECT_FALSE(::IsWindowVisible(mPage->mHwnd));
    EXPECT_FALSE(mPage->mShow);
    EXPECT_TRUE(log.TraceHas((L"[MC] Onload called: " + mUrl).c_str()));
}

TEST_F(PageCallbacksTest, TheFirstCompleteClearsTheLogo) {
    MainWindow::Instance().mShowLogo = true;
    // A null page is enough to clear the logo flag.
    OnFirstComplete(_null);
    EXPECT_FALSE(MainWindow::Instance().mShowLogo);
}

TEST_F(PageCallbacksTest, NavigateCompleteBringsFrameZerosPageOverIt) {
    // The frame is placed at (200, 150) with a size of 400x300; the embedded popup is expected to
    // follow it at the page offsets.
    FrameWindow* frame = FrameWindow::Create(_FRAME_FIRST, 1, 200, 150, 400, 300, L"frame");
    ASSERT_TRUE(frame != _null);
    frame->Show();
    Load(L"portal.html");
    WebPage* popup = CreatePage(_PAGE_POPUP, frame->Handle(), 0, 0, 100, 80);
    frame->mEmbeddedPage = popup->mHwnd;
    frame->mPageOffsetX = 15;
    frame->mPageOffsetY = 25;
    frame->mPageWidth = 120;
    frame->mPageHeight = 90;
    // Starts false so the test can see OnNavigateComplete set it.
    frame->mFollowFlag = false;
    OnNavigateComplete(mPage);
    EXPECT_TRUE(frame->mFollowFlag);
    RECT r;
    ::GetWindowRect(popup->mHwnd, &r);
    // The popup lands at frame origin plus offset, (200 + 15, 150 + 25), with the frame's page
    // width of 120.
    EXPECT_EQ(200 + 15, r.left);
    EXPECT_EQ(150 + 25, r.top);
    EXPECT_EQ(120, r.right - r.left);
    DestroyPage(popup);
    FrameWindow::Destroy(_FRAME_FIRST);
}

} // namespace
