// The run loop's page handling end to end, with the stand-in browser serving
// local pages.
#include "launcher/LauncherCore.h"
#include "launcher/LauncherState.h"
#include "launcher/RunLoop.h"
#include "launcher/LauncherSession.h"
#include "launcher/WexelLauncher.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"
#include "tests/support/StandInBrowser.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Called every 15 ms while the run loop pumps; ends the loop when it returns
// true (or after 10 s).
std::function<bool()> gWatch;
// gTicks counts timer callbacks since SetUp reset it. A watch can compare it with a number to act
// on a chosen tick, as the refresh test does at tick 5.
int gTicks = 0;

// SetTimer calls this while the current thread dispatches messages, including inside RunPass.
// PostQuitMessage ends the message loop being pumped. 10000 / 15 is 666 ticks, about 10 s at the
// 15 ms interval, so a watch that never returns true cannot hang the test.
void CALLBACK Watch(HWND, UINT, UINT_PTR, DWORD) {
    gTicks++;
    if (gTicks > 10000 / 15 || (gWatch && gWatch()))
        ::PostQuitMessage(0);
}

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        LauncherState& state = LauncherState::Instance();
        // The session is reset before the core is installed, so no mode, stage or game page is
        // left over from an earlier test.
        LauncherSession::Instance().Reset();
        InstallLauncherCore();
        state.mWindows.mMain.mWidth = 800;
        state.mWindows.mMain.mHeight = 600;
        // The quiet list is rebuilt with just the file name the tests write as the game page, so
        // it never depends on what an earlier test left.
        state.mGame.mQuietUrls.Clear();
        state.mGame.mQuietUrls.Append(String(L"game.html"));
        // The counter is zeroed before the timer starts, so the 10 s limit counts from this test
        // only.
        gTicks = 0;
        // This is a thread timer with no window, and the system chooses its id. The id is kept for
        // KillTimer.
        mTimer = ::SetTimer(_null, 0, 15, Watch);
    }
    void TearDown() override {
        ::KillTimer(_null, mTimer);
        // The watch lambdas capture locals of a finished test body, so the stored function is
        // dropped before anything else is torn down.
        gWatch = nullptr;
        DestroyAllPages();
        // Taking the game page out of the session, after all pages are destroyed, leaves the
        // session holding no page for the next test.
        LauncherSession::Instance().TakeGamePage();
        MainWindow::Instance().Destroy();
        FrameWindow::Destroy(_FRAME_FIRST);
        mStandIn.reset();
        UninstallLauncherCore();
        ::OleUninitialize();
    }
    // Page writes the markup under the given name in the temp folder and returns its file URL. A
    // failed write is recorded as a test failure, but the URL is still returned.
    std::wstring Page(const wchar_t* name, const std::string& html) {
        String path = mFolder.File(name);
        EXPECT_TRUE(WriteFileBytes(path, html));
        return FileUrl(Wide(path));
    }

    std::unique_ptr<StandInBrowser> mStandIn;
    TempFolder mFolder;
    UINT_PTR mTimer = 0;
};

TEST_F(RunLoopTest, TheGamePageShowsInTheMainWindowOnlyWhenComplete) {
    LauncherState& state = LauncherState::Instance();
    std::wstring url = Page(L"game.html",
        "<html><mc-delay ms=\"300\"><object><param name=\"libmd5\" value=\"0123\">"
        "<param name=\"liburl\" value=\"http://cdn/loader.bin\"><param name=\"param1\" value=\"-s 7\"></object></html>");
    LauncherSession::Instance().SelectMode(LaunchMode::WebGame);
    state.mGame.mGameUrl = url.c_str();
    LogCapture log;

    bool scriptsSeenHidden = false, shownBeforeComplete = false;
    Array<ElementPair> pairs;
    // Each tick notes two things: whether script execution was logged while the page was still
    // hidden and incomplete, and whether the page was ever visible before it completed. The loop
    // ends at the first visible tick.
    gWatch = [&] {
        WebPage* page = FindMainPage();
        if (page == _null)
            return false;
        bool visible = ::IsWindowVisible(page->mHwnd) != FALSE;
        bool complete = IsDocumentComplete(page->mSite);
        if (StandInBrowser::Log().find(L"BeforeScriptExecute") != std::wstring::npos && !complete && !visible)
            scriptsSeenHidden = true;
        if (visible && !complete)
            shownBeforeComplete = true;
        if (!visible)
            return false;
        // The params are read on the first visible tick, so they reflect the document as the
        // player first sees it.
        ReadElementPairs(page->mSite, L"param", pairs);
        return true;
    };
    RunPass();

    EXPECT_TRUE(log.TraceHas((L"[MC] Show page at: " + url).c_str()));
    EXPECT_TRUE(scriptsSeenHidden) << StandInBrowser::Log();
    EXPECT_FALSE(shownBeforeComplete);
    // The three param elements come back in document order: libmd5, liburl, param1.
    ASSERT_EQ(3u, pairs.Length());
    EXPECT_EQ(L"libmd5", Wide(pairs[0].mName));
    EXPECT_EQ(L"0123", Wide(pairs[0].mValue));
    EXPECT_EQ(L"http://cdn/loader.bin", Wide(pairs[1].mValue));
    EXPECT_EQ(L"param1", Wide(pairs[2].mName));
    EXPECT_EQ(L"-s 7", Wide(pairs[2].mValue));

    WebPage* page = FindMainPage();
    ASSERT_TRUE(page != _null);
    EXPECT_EQ(_PAGE_CHILD, page->mKind);
    // The shown game page is a child of the main window.
    EXPECT_EQ(MainWindow::Instance().Handle(), ::GetParent(page->mHwnd));
    EXPECT_FALSE(MainWindow::Instance().mShowLogo) << "cleared by the first complete";
    // The browser options are off on the main page: no ActiveX.
    EXPECT_NE(std::wstring::npos, StandInBrowser::Log().find(L"download control 0x00000000 0x630"))
        << StandInBrowser::Log();
    // After the pass, the stage and the last page URL are back to their empty state.
    EXPECT_EQ(GameStage::None, LauncherSession::Instance().Stage()) << "reset after the pass";
    EXPECT_TRUE(LauncherSession::Instance().LastPageUrl().IsEmpty());
}

TEST_F(RunLoopTest, ThePortalShowsEarlyAndHandsTheGamePageOver) {
    // Type 1 frames take the page as a child; layered type 0 frames carry it
    // as a floating embedded page.
    for (int type : {1, 0}) {
        SCOPED_TRACE(type);
        LauncherState& state = LauncherState::Instance();
        // Each pass of the loop creates its own frame 0 and, at its end, destroys it with its
        // pages, so the second frame type starts clean.
        FrameWindow* frame = FrameWindow::Create(_FRAME_FIRST, type, 100, 100, 500, 400, L"frame");
        ASSERT_TRUE(frame != _null);
        std::wstring portal = Page(L"portal.html", "<html><mc-delay ms=\"300\"><p>log in</p></html>");
        std::wstring game = Page(L"game.html", "<html><param name=\"libmd5\" value=\"1\"></html>");
        WexelLauncher launcher;
        // Adding a child web window with the portal URL puts the session into Portal mode, which
        // the assert checks.
        launcher.AddWebWindow(0, 0, 400, 300, portal.c_str(), _PAGE_CHILD, true, 0);
        ASSERT_EQ(LaunchMode::Portal, LauncherSession::Instance().Mode());
        WebPage* page = FindMainPage();
        ASSERT_TRUE(page != _null);
        // Start-up loads the portal's first page, which chooses nothing.
        NavigatePage(page, state.mGame.mFirstPageUrl);
        ASSERT_EQ(LaunchMode::Portal, LauncherSession::Instance().Mode());
        LogCapture log;

        bool shownEarly = false;
        bool navigated = false;
        // The watch runs before completion until the portal is first complete. Up to then it
        // records whether the page was already visible. On completion it navigates the same page
        // to the game page, once, guarded by navigated. It then waits until the game is found and
        // the main window's loop is logged.
        gWatch = [&] {
            bool visible = ::IsWindowVisible(page->mHwnd) != FALSE;
            if (!navigated && visible && !IsDocumentComplete(page->mSite))
                shownEarly = true;
            if (!navigated && IsDocumentComplete(page->mSite)) {
                // The player picks a server: the portal goes to the game page.
                navigated = true;
                Navigate(page->mSite, game.c_str());
            }
            // The game is found and the main window's loop runs: end it.
            return LauncherSession::Instance().IsGameFound() && log.TraceHas(L"[MC] No game window, continue loop main window.");
        };
        RunPass();

        EXPECT_TRUE(shownEarly);
        EXPECT_TRUE(log.TraceHas(L"[MC] Show frame window, 0, 0"));
        EXPECT_TRUE(log.TraceHas((L"[MC] Found game url, " + game).c_str()));
        EXPECT_TRUE(log.TraceHas(L"[MC] No game window, continue loop main window."));
        // The game page held by the session is the same object that showed the portal.
        EXPECT_EQ(page, LauncherSession::Instance().GamePage());
        // The pass reset hands the main page back to frame window 0.
        EXPECT_FALSE(LauncherSession::Instance().IsGameFound());
        if (type == 1) {
            EXPECT_EQ(frame->Handle(), ::GetParent(page->mHwnd));
            EXPECT_EQ(WS_CHILD, ::GetWindowLongW(page->mHwnd, GWL_STYLE) & WS_CHILD);
            EXPECT_TRUE(frame->mEmbeddedPage == _null);
        } else {
            EXPECT_TRUE(::GetAncestor(page->mHwnd, GA_PARENT) == ::GetDesktopWindow());
            EXPECT_EQ(WS_POPUP, ::GetWindowLongW(page->mHwnd, GWL_STYLE) & (WS_POPUP | WS_CHILD));
            EXPECT_EQ(WS_EX_TOOLWINDOW, ::GetWindowLongW(page->mHwnd, GWL_EXSTYLE));
            EXPECT_EQ(page->mHwnd, frame->mEmbeddedPage);
        }
        EXPECT_FALSE(page->mShow);
        EXPECT_FALSE(frame->IsVisible());
        gWatch = nullptr;
        // The watch is cleared and the tick count reset so the next frame type gets a full 10 s
        // and no stale lambda.
        gTicks = 0;
        DestroyAllPages();
        LauncherSession::Instance().TakeGamePage();
        MainWindow::Instance().Destroy();
        FrameWindow::Destroy(_FRAME_FIRST);
    }
}

// A refresh pending in the portal (requested while frame window 0 was in
// front) must not stop the frame from pumping: the page it reloads has to
// complete and end the wait.
TEST_F(RunLoopTest, ThePortalKeepsPumpingWhileARefreshIsPending) {
    LauncherSession& session = LauncherSession::Instance();
    FrameWindow* frame = FrameWindow::Create(_FRAME_FIRST, 1, 100, 100, 300, 200, L"frame");
    ASSERT_TRUE(frame != _null);
    session.SelectMode(LaunchMode::Portal);
    // The refresh is requested while Portal mode is selected and before any pumping starts, so it
    // is pending when RunPass begins.
    ASSERT_TRUE(session.RequestRefresh());
    LogCapture log;
    int foundAt = 0;
    gWatch = [&] {
        // The reloaded page turns out to be the game.
        if (gTicks == 5) {
            foundAt = gTicks;
            // GameFound is called with no page. The watch then waits only for the main-window log
            // line.
            session.GameFound(_null);
        }
        return log.TraceHas(L"[MC] No game window, continue loop main window.");
    };
    RunPass();
    // foundAt becomes 5 only if the timer fired at least five times inside RunPass, which needs
    // the portal wait to dispatch messages.
    EXPECT_EQ(5, foundAt) << "the portal loop pumped no messages";
    EXPECT_TRUE(log.TraceHas(L"[MC] Show frame window, 0, 1"));
    EXPECT_TRUE(log.TraceHas(L"[MC] No game window, continue loop main window."));
    EXPECT_FALSE(log.TraceHas(L"[MC] Show frame window return"));
    EXPECT_LT(gTicks, 10000 / 15) << "ended by the watch, not by the time limit";
}

} // namespace
