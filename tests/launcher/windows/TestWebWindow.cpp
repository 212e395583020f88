#include "launcher/LauncherState.h"
#include "launcher/LauncherCore.h"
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
#include <vector>

namespace {

// Messages the owner window received.
std::vector<UINT> gOwnerSeen;
// Counts CountFirstComplete calls. SetUp resets it so counts such as "2 calls" refer only to the
// current test's navigations.
int gFirstCompleteCalls = 0;

// Installed as mOnFirstComplete. The tests show a page only becomes ready when this callback is
// set, so most visibility tests set it before navigating.
void CountFirstComplete(WebPage*) { gFirstCompleteCalls++; }

// Owner window procedure. It records WM_CLOSE and three page notifications and returns 0 for them,
// so a WM_CLOSE forwarded by a page never destroys the owner. Every other message goes to
// DefWindowProcW.
LRESULT CALLBACK OwnerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE || message == _WM_PAGE_NEW_MESSAGE || message == _WM_PAGE_NAME ||
        message == _WM_PAGE_HIDDEN) {
        gOwnerSeen.push_back(message);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Registers the owner class once per process. The static flag stops later SetUp calls from
// registering it again, and the returned name matches the registered literal.
const wchar_t* OwnerClass() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = OwnerProc;
        wc.hInstance = ::GetModuleHandleW(_null);
        wc.lpszClassName = L"WebWindowTestOwner";
        ::RegisterClassW(&wc);
        registered = true;
    }
    return L"WebWindowTestOwner";
}

// Counts occurrences of message in seen. For example, {WM_CLOSE, _WM_PAGE_HIDDEN, WM_CLOSE} gives
// 2 for WM_CLOSE and 1 for _WM_PAGE_HIDDEN.
int Count(const std::vector<UINT>& seen, UINT message) {
    int n = 0;
    for (UINT m : seen)
        n += m == message ? 1 : 0;
    return n;
}

// Screen rectangle of the window, including its frame. r starts zeroed, so a failed GetWindowRect
// yields an all-zero rectangle.
RECT WindowRect(HWND hwnd) {
    RECT r = {};
    ::GetWindowRect(hwnd, &r);
    return r;
}

class WebWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        // These globals live at file scope and would otherwise carry messages and counts over from
        // the previous test.
        gOwnerSeen.clear();
        gFirstCompleteCalls = 0;
        // Main pages report to the launcher's services.
        InstallLauncherCore();
        // The owner sits at screen (100, 100) and is 700x600. The popup and docked position checks
        // rely on that 100 origin.
        mOwner = ::CreateWindowExW(0, OwnerClass(), L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 700, 600,
                                   _null, _null, ::GetModuleHandleW(_null), _null);
        ASSERT_TRUE(mOwner != _null);
        // Lets the owner's creation and show messages be handled before a test measures anything.
        PumpPending();
    }
    // Pages, the IM and video pages and the session are torn down before the core is uninstalled.
    // The owner window and OLE go last, mirroring SetUp.
    void TearDown() override {
        DestroyAllPages();
        DestroyImAndVideo();
        LauncherSession::Instance().Reset();
        UninstallLauncherCore();
        ::DestroyWindow(mOwner);
        mStandIn.reset();
        ::OleUninitialize();
    }

    // Writes html into the temporary folder and returns its path. A failed write is only a
    // non-fatal expectation, so the test continues and fails later on navigation.
    String Page(const wchar_t* name, const std::string& html) {
        String path = mFolder.File(name);
        EXPECT_TRUE(WriteFileBytes(path, html));
        return path;
    }
    std::wstring Url(const String& path) { return FileUrl(Wide(path)); }
    bool StandInDid(const wchar_t* step) { return StandInBrowser::Log().find(step) != std::wstring::npos; }
    // IsWindowVisible also needs every ancestor visible. The owner is created WS_VISIBLE, so for
    // child pages this reflects the page itself.
    bool Visible(WebPage* page) { return ::IsWindowVisible(page->mHwnd) != FALSE; }

    std::unique_ptr<StandInBrowser> mStandIn;
    TempFolder mFolder;
    HWND mOwner = _null;
};

// A page whose document completes 400 ms after its scripts started.
const char* kSlowPage = "<html><mc-delay ms=\"400\"><param name=\"libmd5\" value=\"abc\">"
                        "<param name=\"liburl\" value=\"http://x/l\"></html>";

// Checks, for each page kind, the window class, style bits, tool-window flag, parenting and
// placement. It also checks that the page starts hidden with no browser.
TEST_F(WebWindowTest, PagesAreMadeOfTheirClassHiddenWithTheKindsStyles) {
    // style holds bits that must be set, exStyle the expected WS_EX_TOOLWINDOW bit, and parented
    // whether mOwner is the parent (child) or Win32 owner (other kinds).
    struct Case {
        int kind;
        DWORD style;
        DWORD exStyle;
        bool parented;
    };
    const Case cases[] = {
        {_PAGE_CHILD, WS_CHILD, 0, true},
        {_PAGE_TOOL, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW, true},
        {_PAGE_POPUP, WS_POPUP, WS_EX_TOOLWINDOW, false},
        {_PAGE_DOCKED, 0, WS_EX_TOOLWINDOW, false},
    };
    for (const Case& c : cases) {
        // Labels failures with the kind so the loop shows which case broke.
        SCOPED_TRACE(c.kind);
        WebPage* page = CreatePage(c.kind, mOwner, 20, 30, 200, 100);
        ASSERT_TRUE(page->mHwnd != _null);
        // PageOfWindow must map the new window back to its record.
        EXPECT_EQ(page, PageOfWindow(page->mHwnd));
        _char name[64];
        ::GetClassNameW(page->mHwnd, name, 64);
        EXPECT_STREQ(L"Wexel Web Window", name);
        LONG style = ::GetWindowLongW(page->mHwnd, GWL_STYLE);
        // The actual style is masked with the expected bits, so extra bits are allowed. For the
        // docked kind the mask is 0, so only the extended style is checked.
        EXPECT_EQ(c.style, (DWORD)style & c.style);
        // Only the tool-window bit is compared; other extended bits may vary.
        EXPECT_EQ(c.exStyle, (DWORD)::GetWindowLongW(page->mHwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_FALSE(Visible(page)); // neither ready nor done
        // mShow holds the wish to be shown. The window stays hidden because the page is neither
        // ready nor done.
        EXPECT_TRUE(page->mShow);
        // A child has its owner as parent; a tool window as Win32 owner.
        HWND parent = c.kind == _PAGE_CHILD ? ::GetAncestor(page->mHwnd, GA_PARENT) : ::GetWindow(page->mHwnd, GW_OWNER);
        // Popup and docked cases expect false: their Win32 owner is not mOwner.
        EXPECT_EQ(c.parented, parent == mOwner);
        // The browser comes with the first navigation.
        EXPECT_TRUE(page->mSite == _null);
        // A return of 0 means the navigation started. It also creates mSite and the active object,
        // as the next two lines check.
        ASSERT_EQ(0, NavigatePage(page, L"about:blank"));
        EXPECT_TRUE(page->mSite != _null);
        EXPECT_TRUE(page->mActiveObject);
        RECT r = WindowRect(page->mHwnd);
        // If the owner's client origin is at screen (ox, oy), the child's left edge is ox+20 and
        // its top is oy+30.
        if (c.kind == _PAGE_CHILD) {
            // Client coordinates of the owner.
            POINT origin = {0, 0};
            ::ClientToScreen(mOwner, &origin);
            EXPECT_EQ(origin.x + 20, r.left);
            EXPECT_EQ(origin.y + 30, r.top);
        } else if (c.kind == _PAGE_POPUP || c.kind == _PAGE_DOCKED) {
            // The owner's window top-left plus (x, y).
            EXPECT_EQ(100 + 20, r.left);
            // Popup and docked pages are placed from the owner's window corner: left 100+20=120
            // and top 100+30=130. The offsets are stored as 20 and 30; the tool kind has no
            // position check.
            EXPECT_EQ(100 + 30, r.top);
            EXPECT_EQ(20, page->mOffsetX);
            EXPECT_EQ(30, page->mOffsetY);
        }
        DestroyPage(page);
    }
}

// The browser is made on the first navigation; options cleared before that
// still hold for it.
TEST_F(WebWindowTest, OptionsClearedBeforeTheFirstNavigationHoldForTheBrowserMadeThen) {
    // Runs once with option L'm' cleared before the first navigation and once without it.
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet);
        StandInBrowser::ClearLog();
        WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 300, 200);
        if (quiet)
            DisablePageOption(page, L'm');
        ASSERT_TRUE(page->mSite == _null);
        ASSERT_EQ(0, NavigatePage(page, Url(Page(L"alert.html", "<mc-alert>")).c_str()));
        // Waits for any alert step. The next two lines then tell which side handled it.
        ASSERT_TRUE(PumpMessagesUntil([&] { return StandInDid(L"alert "); }));
        EXPECT_EQ(quiet, StandInDid(L"alert handled by the host"));
        EXPECT_EQ(!quiet, StandInDid(L"alert shown by the browser"));
        DestroyPage(page);
    }
}

// ForceShowPage shows a page that has never navigated, creating its browser on the spot.
TEST_F(WebWindowTest, APageShownWhateverItsStateGetsItsBrowserThen) {
    WebPage* page = CreatePage(_PAGE_STANDALONE, mOwner, 50, 60, 300, 200);
    EXPECT_TRUE(page->mSite == _null);
    ForceShowPage(page);
    EXPECT_TRUE(page->mSite != _null);
    EXPECT_TRUE(page->mActiveObject);
    EXPECT_TRUE(Visible(page));
    DestroyPage(page);
}

TEST_F(WebWindowTest, AStandAlonePageIsNotShownAtCreation) {
    LogCapture log;
    WebPage* page = CreatePage(_PAGE_STANDALONE, mOwner, 50, 60, 300, 200);
    // A stand-alone page logs no show trace at creation. Creating the child afterwards does log
    // it, which also proves the capture is working.
    EXPECT_FALSE(log.TraceHas(L"[MC] Show page"));
    EXPECT_FALSE(Visible(page));
    WebPage* child = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 300, 200);
    EXPECT_TRUE(log.TraceHas(L"[MC] Show page"));
    DestroyPage(page);
    DestroyPage(child);
}

// With a delayed document, the page stays hidden after its scripts start. It appears only when the
// document completes, and by then the page is ready and the callback has run once.
TEST_F(WebWindowTest, AChildPageAppearsOnlyAtDocumentCompleteAndGivesItsParams) {
    LogCapture log;
    WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 400, 300);
    // The callback is set before navigating, since without it the page never becomes ready.
    page->mOnFirstComplete = CountFirstComplete;
    ShowPage(page);
    ASSERT_EQ(0, NavigatePage(page, Url(Page(L"game.html", kSlowPage)).c_str()));
    // Scripts started, document not complete yet.
    ASSERT_TRUE(PumpMessagesUntil([&] { return log.TraceHas(L"[MC] Start to load page, but not shown"); }));
    // Waits 50 ms, well under the page's 400 ms delay, to show that the page is still hidden while
    // the document is incomplete.
    PumpMessagesFor(50);
    EXPECT_FALSE(IsDocumentComplete(page->mSite));
    EXPECT_FALSE(Visible(page));
    EXPECT_FALSE(page->mPageDone);
    // Visibility comes from document completion, so ready and the first-complete call must already
    // hold.
    ASSERT_TRUE(PumpMessagesUntil([&] { return Visible(page); }));
    EXPECT_TRUE(IsDocumentComplete(page->mSite));
    EXPECT_TRUE(page->mReady);
    EXPECT_EQ(1, gFirstCompleteCalls);
    EXPECT_TRUE(log.TraceHas(L"ready in window"));
    EXPECT_TRUE(log.TraceHas(L", doc ready 1"));

    // Reads the param elements in document order, giving libmd5 and then liburl from kSlowPage.
    Array<ElementPair> pairs;
    ReadElementPairs(page->mSite, L"param", pairs);
    ASSERT_EQ(2u, pairs.Length());
    EXPECT_EQ(L"libmd5", Wide(pairs[0].mName));
    EXPECT_EQ(L"abc", Wide(pairs[0].mValue));
    EXPECT_EQ(L"liburl", Wide(pairs[1].mName));
    EXPECT_EQ(L"http://x/l", Wide(pairs[1].mValue));
}

// Compares mEarlyShow on and off while the document is still loading.
TEST_F(WebWindowTest, EarlyShowMakesThePageVisibleWhenItsScriptsStart) {
    for (bool early : {true, false}) {
        SCOPED_TRACE(early);
        LogCapture log;
        StandInBrowser::ClearLog();
        WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 400, 300);
        page->mOnFirstComplete = CountFirstComplete;
        // With early show, the page is marked done and made visible when its scripts start, before
        // the document completes. Without it, the page only logs that it started loading but is
        // not shown.
        page->mEarlyShow = early;
        ShowPage(page);
        ASSERT_EQ(0, NavigatePage(page, Url(Page(L"early.html", kSlowPage)).c_str()));
        ASSERT_TRUE(PumpMessagesUntil([&] { return StandInDid(L"BeforeScriptExecute"); }));
        PumpMessagesFor(50);
        ASSERT_FALSE(IsDocumentComplete(page->mSite));
        EXPECT_EQ(early, Visible(page));
        EXPECT_EQ(early, page->mPageDone);
        // Ready stays false in both passes until the delayed document completes.
        EXPECT_FALSE(page->mReady);
        EXPECT_EQ(early, log.TraceHas(L"done in window"));
        EXPECT_EQ(early, log.TraceHas(L", show is 1"));
        EXPECT_EQ(!early, log.TraceHas(L"[MC] Start to load page, but not shown"));
        // Both passes end visible once the page is ready.
        ASSERT_TRUE(PumpMessagesUntil([&] { return page->mReady; }));
        EXPECT_TRUE(Visible(page));
        DestroyPage(page);
    }
}

// ShowPage on a page that is still loading only records the wish. The window appears when the
// document completes.
TEST_F(WebWindowTest, ShowPageOnALoadingPageWaitsForTheDocument) {
    LogCapture log;
    WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 400, 300);
    page->mOnFirstComplete = CountFirstComplete;
    // Hiding first clears mShow before the navigation starts.
    HidePage(page);
    ASSERT_EQ(0, NavigatePage(page, Url(Page(L"load.html", kSlowPage)).c_str()));
    ASSERT_TRUE(PumpMessagesUntil([&] { return StandInDid(L"NavigateComplete2"); }));
    // At NavigateComplete2 the 400 ms document has not completed yet, so this ShowPage cannot make
    // the page visible.
    ShowPage(page);
    EXPECT_FALSE(Visible(page));
    EXPECT_TRUE(page->mShow);
    // Builds the expected trace line. The site and window pointers are truncated to unsigned to
    // match the %x format.
    wchar_t line[160];
    swprintf(line, 160, L"[MC] Show page 0x%x in window 0x%x, pagedone 0, ready 0, force 0",
             (unsigned)(UINT_PTR)page->mSite, (unsigned)(UINT_PTR)page->mHwnd);
    EXPECT_TRUE(log.TraceHas(line)) << line;
    ASSERT_TRUE(PumpMessagesUntil([&] { return Visible(page); }));
    EXPECT_TRUE(page->mReady);

    // Hiding and showing again change only the wish and the window.
    HidePage(page);
    // Once ready, HidePage hides the window but keeps mReady. ForceShowPage then shows the page at
    // once and logs force 1 and ready 1.
    EXPECT_FALSE(Visible(page));
    EXPECT_TRUE(page->mReady);
    ForceShowPage(page);
    EXPECT_TRUE(Visible(page));
    swprintf(line, 160, L"[MC] Show page 0x%x in window 0x%x, pagedone 0, ready 1, force 1",
             (unsigned)(UINT_PTR)page->mSite, (unsigned)(UINT_PTR)page->mHwnd);
    EXPECT_TRUE(log.TraceHas(line)) << line;
}

// With mShow false when the document completes, the page becomes ready but stays hidden.
TEST_F(WebWindowTest, AHiddenPageStaysHiddenWhenItsDocumentCompletes) {
    WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 400, 300);
    page->mOnFirstComplete = CountFirstComplete;
    HidePage(page);
    ASSERT_EQ(0, NavigatePage(page, Url(Page(L"p.html", "<p>x</p>")).c_str()));
    ASSERT_TRUE(PumpMessagesUntil([&] { return page->mReady; }));
    // Extra pumping gives any late show a chance to happen, so the hidden check is meaningful.
    PumpMessagesFor(30);
    EXPECT_FALSE(Visible(page));
}

// No mOnFirstComplete is set, so mReady never becomes true, even after the document completes.
TEST_F(WebWindowTest, WithoutAFirstCompleteCallbackAPageNeverBecomesReady) {
    for (bool early : {false, true}) {
        SCOPED_TRACE(early);
        StandInBrowser::ClearLog();
        WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 400, 300);
        page->mEarlyShow = early;
        ShowPage(page);
        ASSERT_EQ(0, NavigatePage(page, Url(Page(L"plain.html", "<p>x</p>")).c_str()));
        ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(page->mSite); }));
        PumpMessagesFor(50);
        EXPECT_FALSE(page->mReady);
        // Only the early-show path marks the page done, and done is the only remaining way to show
        // it.
        EXPECT_EQ(early, Visible(page)) << "only pageDone can show it";
        DestroyPage(page);
    }
}

TEST_F(WebWindowTest, ANewNavigationOnAReadyPageHidesItUntilTheNextDocument) {
    // The callback is a lambda with no captures, so it reaches this counter through a static. The
    // counter is reset on every run.
    static int before = 0;
    before = 0;
    WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 400, 300);
    page->mOnFirstComplete = CountFirstComplete;
    // Hides the page on each navigation after the first, then restores mShow so the next
    // document's completion shows it again.
    page->mOnBeforeNavigate = [](WebPage* p) {
        before++;
        HidePage(p);
        p->mShow = true; // wanted again once the next document is there
    };
    ShowPage(page);
    ASSERT_EQ(0, NavigatePage(page, Url(Page(L"one.html", "<p>1</p>")).c_str()));
    ASSERT_TRUE(PumpMessagesUntil([&] { return Visible(page); }));
    // The first navigation starts on a page that is not ready, so it does not trigger the
    // callback.
    EXPECT_EQ(0, before) << "the first navigation starts on a page that is not ready";
    ASSERT_EQ(0, NavigatePage(page, Url(Page(L"two.html", kSlowPage)).c_str()));
    // The second navigation hides the ready page. The 400 ms delay keeps it hidden long enough to
    // observe.
    ASSERT_TRUE(PumpMessagesUntil([&] { return before == 1; }));
    EXPECT_FALSE(page->mReady);
    EXPECT_FALSE(Visible(page));
    ASSERT_TRUE(PumpMessagesUntil([&] { return Visible(page); }));
    // The first-complete callback fires once per navigation: 1 + 1 = 2.
    EXPECT_EQ(2, gFirstCompleteCalls) << "once per navigation";
}

TEST_F(WebWindowTest, NavigationErrorsAreLoggedAndLeaveThePageHidden) {
    LogCapture log;
    WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 400, 300);
    page->mOnFirstComplete = CountFirstComplete;
    ShowPage(page);
    // missing.html is never written, so the navigation fails. The page logs a visit error and is
    // never marked done or ready.
    ASSERT_EQ(0, NavigatePage(page, Url(mFolder.File(L"missing.html")).c_str()));
    ASSERT_TRUE(PumpMessagesUntil([&] { return log.TraceHas(L"visit error, pagedone 0, ready 0"); }));
    PumpMessagesFor(50);
    EXPECT_FALSE(Visible(page));
}

TEST_F(WebWindowTest, AltF4OnAFloatingPageClosesItsFrameInstead) {
    WebPage* page = CreatePage(_PAGE_POPUP, mOwner, 10, 10, 200, 100);
    ForceShowPage(page);
    ::PostMessageW(page->mHwnd, WM_SYSKEYDOWN, VK_F4, (LPARAM)(1 | (0x3E << 16) | (1 << 29)));
    // The posted lParam has repeat count 1, scan code 0x3E for F4 and bit 29 set because Alt is
    // held. The key is posted, so pumping delivers it.
    PumpMessagesFor(100);
    // The floating page sends WM_CLOSE to its owner, and its own window and record stay intact.
    EXPECT_EQ(1, Count(gOwnerSeen, WM_CLOSE));
    EXPECT_TRUE(::IsWindow(page->mHwnd));
    EXPECT_EQ(page, PageOfWindow(page->mHwnd));
}

TEST_F(WebWindowTest, ClosingPagesFollowsTheirKind) {
    // Kinds 0 to 2 hand WM_CLOSE to their owner; a stand-alone page without
    // hideOnClose is destroyed, with hideOnClose only hidden.
    WebPage* child = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 100, 100);
    ::SendMessageW(child->mHwnd, WM_CLOSE, 0, 0);
    // The child page forwards WM_CLOSE to the owner and keeps its window.
    EXPECT_EQ(1, Count(gOwnerSeen, WM_CLOSE));
    EXPECT_TRUE(::IsWindow(child->mHwnd));

    WebPage* im = CreatePage(_PAGE_STANDALONE, mOwner, 0, 0, 300, 200);
    im->mHideOnClose = true;
    ForceShowPage(im);
    ::SendMessageW(im->mHwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(im->mHwnd));
    EXPECT_FALSE(Visible(im));
    EXPECT_FALSE(im->mShow);
    EXPECT_EQ(1, Count(gOwnerSeen, _WM_PAGE_HIDDEN));

    WebPage* video = CreatePage(_PAGE_STANDALONE, mOwner, 0, 0, 300, 200);
    HWND hwnd = video->mHwnd;
    ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
    // Without hide-on-close, the window is destroyed and the record's handle and site are cleared.
    // DestroyPage is still needed to free the record.
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_TRUE(video->mHwnd == _null);
    EXPECT_TRUE(video->mSite == _null) << "the browser goes with its window";
    DestroyPage(video); // the record alone
    DestroyPage(im);
    DestroyPage(child);
}

// Moves the docked page far outside its owner and checks where it is clamped, both restored and
// maximised.
TEST_F(WebWindowTest, TheDockedPageStaysInsideItsOwner) {
    WebPage* page = CreatePage(_PAGE_DOCKED, mOwner, 40, 80, 200, 150);
    ForceShowPage(page);
    struct Case {
        bool maximised;
        int x, y;        // asked, relative to the owner
        int dx, dy;      // expected, relative to the owner's window rectangle
        bool fromRight;  // dx counts from the owner's right/bottom edge
    };
    // Worked cases: asked (-300, -300) while restored ends at dx 0, dy 50. A far-away target sits
    // flush with the right and bottom edges. When maximised, the page keeps 10 from the edges,
    // with 60 at the top.
    const Case cases[] = {
        {false, 40, 80, 40, 80, false},     // inside: unchanged
        {false, -300, -300, 0, 50, false},  // top-left corner, 50 below the top
        {false, 5000, 5000, 0, 0, true},    // right and bottom edges
        {true, -300, -300, 10, 60, false},  // maximised: 10 from the edges
        {true, 5000, 5000, 10, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        ::ShowWindow(mOwner, c.maximised ? SW_MAXIMIZE : SW_RESTORE);
        // Lets the maximise or restore take effect before the owner's rectangle is read.
        PumpPending();
        ASSERT_EQ(c.maximised, ::IsZoomed(mOwner) != FALSE);
        RECT owner = WindowRect(mOwner);
        ::SetWindowPos(page->mHwnd, _null, owner.left + c.x, owner.top + c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        // Moving the page with SetWindowPos triggers its clamping, so this rectangle is where the
        // page actually ended.
        RECT r = WindowRect(page->mHwnd);
        if (c.fromRight) {
            EXPECT_EQ(owner.right - c.dx, r.right);
            EXPECT_EQ(owner.bottom - c.dy, r.bottom);
        } else {
            EXPECT_EQ(owner.left + c.dx, r.left);
            EXPECT_EQ(owner.top + c.dy, r.top);
        }
        // The offset follows where the page ended.
        EXPECT_EQ(r.left - owner.left, page->mOffsetX);
        EXPECT_EQ(r.top - owner.top, page->mOffsetY);
    }
}

TEST_F(WebWindowTest, TheVideoWindowFollowsTheMainWindow) {
    // Sets the main window's size before Create builds it.
    WindowSettings::Instance().mMain.mWidth = 800;
    WindowSettings::Instance().mMain.mHeight = 600;
    MainWindow& main = MainWindow::Instance();
    ASSERT_TRUE(main.Create());
    main.Show();
    ::MoveWindow(main.Handle(), 50, 40, 800, 600, TRUE);
    PumpPending();
    String url = Page(L"video.html", "<p>video</p>");
    // An empty URL opens nothing and leaves no video page.
    EXPECT_FALSE(OpenVideoWindow(30, 70, 300, 200, L"Video", L""));
    EXPECT_TRUE(VideoPage() == _null);
    ASSERT_TRUE(OpenVideoWindow(30, 70, 300, 200, L"Video", Url(url).c_str()));
    WebPage* video = VideoPage();
    ASSERT_TRUE(video != _null && video->mHwnd != _null);
    EXPECT_EQ(_PAGE_DOCKED, video->mKind);
    // The video page is shown by force, docked and topmost, and is not hidden on close.
    EXPECT_TRUE(Visible(video)) << "forced";
    EXPECT_TRUE(video->mTopmost);
    EXPECT_TRUE((::GetWindowLongW(video->mHwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    EXPECT_FALSE(video->mHideOnClose);
    _char title[32];
    ::GetWindowTextW(video->mHwnd, title, 32);
    EXPECT_STREQ(L"Video", title);
    RECT r = WindowRect(video->mHwnd);
    // Main window at (50, 40) plus the asked (30, 70) gives (80, 110).
    EXPECT_EQ(50 + 30, r.left);
    EXPECT_EQ(40 + 70, r.top);

    // The main window moves; the video window keeps its offset.
    ::SetWindowPos(main.Handle(), _null, 150, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // FollowOwner moves the video after the main window, keeping the offset: (150+30, 100+70) =
    // (180, 170).
    FollowOwner();
    r = WindowRect(video->mHwnd);
    EXPECT_EQ(150 + 30, r.left);
    EXPECT_EQ(100 + 70, r.top);

    // Clearing topmost updates both the page flag and the WS_EX_TOPMOST style.
    SetVideoTopmost(false);
    EXPECT_FALSE(video->mTopmost);
    EXPECT_EQ(0, ::GetWindowLongW(video->mHwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);

    // Open again: the same window comes to the front.
    HidePage(video);
    // Opening again reuses the existing page even with other arguments, and shows it.
    ASSERT_TRUE(OpenVideoWindow(0, 0, 10, 10, L"Other", Url(url).c_str()));
    EXPECT_EQ(video, VideoPage());
    EXPECT_TRUE(Visible(video));

    // Closed by the player: the next call makes a new one.
    ::SendMessageW(video->mHwnd, WM_CLOSE, 0, 0);
    // WM_CLOSE destroys the video's window, so the next OpenVideoWindow makes a new one.
    EXPECT_TRUE(video->mHwnd == _null);
    ASSERT_TRUE(OpenVideoWindow(30, 70, 300, 200, L"Video", Url(url).c_str()));
    ASSERT_TRUE(VideoPage() != _null);
    EXPECT_TRUE(::IsWindow(VideoPage()->mHwnd));
    DestroyImAndVideo();
    main.Destroy();
}

// When the IM page is in front, a new message only logs and flashes. When it is hidden, the owner
// is told and the page appears minimised.
TEST_F(WebWindowTest, ANewMessageWhileThePageIsInFrontOnlyFlashesIt) {
    LogCapture log;
    WebPage* im = CreatePage(_PAGE_STANDALONE, mOwner, 100, 100, 300, 200);
    im->mHideOnClose = true;
    ForceShowPage(im);
    ::SetForegroundWindow(im->mHwnd);
    PumpPending();
    // The foreground check guards the premise, since focus changes can fail in some test
    // environments.
    ASSERT_EQ(im->mHwnd, ::GetForegroundWindow());
    EXPECT_EQ(0, ::SendMessageW(im->mHwnd, _WM_PAGE_NEW_MESSAGE, 0, 0));
    EXPECT_TRUE(log.TraceHas(L"webpage got new msg, but window foreground"));
    EXPECT_EQ(0, Count(gOwnerSeen, _WM_PAGE_NEW_MESSAGE)) << "the owner does not blink its item";

    // Hidden: the owner hears of it and the page comes up minimised.
    HidePage(im);
    ::SendMessageW(im->mHwnd, _WM_PAGE_NEW_MESSAGE, 0, 0);
    // While hidden, the owner receives the notification once, and the page becomes visible but
    // iconic.
    EXPECT_EQ(1, Count(gOwnerSeen, _WM_PAGE_NEW_MESSAGE));
    EXPECT_TRUE(Visible(im));
    EXPECT_TRUE(::IsIconic(im->mHwnd));
}

TEST_F(WebWindowTest, ANameFromThePageBecomesTheTitleWithItsSuffix) {
    WebPage* im = CreatePage(_PAGE_STANDALONE, mOwner, 100, 100, 300, 200);
    im->mTitleSuffix = L" - VIP";
    // wParam carries the name. The title becomes "Hero" plus the suffix " - VIP", and the owner
    // receives _WM_PAGE_NAME.
    EXPECT_EQ(0, ::SendMessageW(im->mHwnd, _WM_PAGE_NAME, (WPARAM)L"Hero", 1));
    _char title[64];
    ::GetWindowTextW(im->mHwnd, title, 64);
    EXPECT_STREQ(L"Hero - VIP", title);
    EXPECT_EQ(1, Count(gOwnerSeen, _WM_PAGE_NAME));

    LogCapture log;
    ::SendMessageW(im->mHwnd, _WM_PAGE_CONSOLE, (WPARAM)L"hello", 0);
    // Console text reaches the log behind a "LOG: " prefix.
    EXPECT_TRUE(log.TraceHas(L"LOG: hello"));
}

TEST_F(WebWindowTest, TheSkinnedFrameDrawsItsCloseButtonAndHidesOnIt) {
    WebPage* im = CreatePage(_PAGE_STANDALONE, mOwner, 100, 100, 300, 200);
    im->mHideOnClose = true;
    im->mBorderWidth = 3;
    // The title image is 20x30 and both close images are 16x14. The border is 3, and the close
    // button is inset 5 from the top and 7 from the right.
    im->mTitleImage = MakeSolidImage(20, 30, 0xFF405060);
    im->mCloseImage[0] = MakeSolidImage(16, 14, 0xFFFF0000);
    im->mCloseImage[1] = MakeSolidImage(16, 14, 0xFF00FF00);
    im->mCloseTop = 5;
    im->mCloseRight = 7;
    ::SetWindowPos(im->mHwnd, _null, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    ForceShowPage(im);
    ::SendMessageW(im->mHwnd, WM_NCPAINT, 1, 0);
    // The WM_NCPAINT above lays out mCloseRect in window coordinates from these values.
    RECT w = WindowRect(im->mHwnd);
    int width = w.right - w.left;
    // right = width - 7 - 3. left = right - 16. top = 5 + 3 = 8. bottom = 8 + 14 = 22.
    EXPECT_EQ(width - 7 - 3, im->mCloseRect.right);
    EXPECT_EQ(width - 7 - 3 - 16, im->mCloseRect.left);
    EXPECT_EQ(5 + 3, im->mCloseRect.top);
    EXPECT_EQ(5 + 3 + 14, im->mCloseRect.bottom);

    // The client area starts below the title picture and inside the border.
    POINT origin = {0, 0};
    ::ClientToScreen(im->mHwnd, &origin);
    // The client area starts 3 in from the left border and 30 + 3 = 33 below the window's top.
    EXPECT_EQ(3, origin.x - w.left);
    EXPECT_EQ(30 + 3, origin.y - w.top);

    // A press on the edge of the button is outside; inside it hides. (A
    // hit-test code that starts no drag keeps the test out of a move loop.)
    int cx = w.left + im->mCloseRect.left, cy = w.top + im->mCloseRect.top;
    ::SendMessageW(im->mHwnd, WM_NCLBUTTONDOWN, HTNOWHERE, MAKELPARAM(cx, cy));
    // The corner point (left, top) counts as outside, while (left+3, top+3) lies inside the 16x14
    // rectangle and hides the page.
    EXPECT_TRUE(Visible(im));
    ::SendMessageW(im->mHwnd, WM_NCLBUTTONDOWN, HTNOWHERE, MAKELPARAM(cx + 3, cy + 3));
    EXPECT_FALSE(Visible(im));
    // Hiding from the button notifies the owner the same way as hide-on-close.
    EXPECT_EQ(1, Count(gOwnerSeen, _WM_PAGE_HIDDEN));
}

TEST_F(WebWindowTest, KeysReachTheBrowserOfThePageThatHoldsTheirWindow) {
    WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 400, 300);
    page->mOnFirstComplete = CountFirstComplete;
    ShowPage(page);
    ASSERT_EQ(0, NavigatePage(page, Url(Page(L"keys.html", "<p>keys</p>")).c_str()));
    ASSERT_TRUE(PumpMessagesUntil([&] { return page->mReady; }));
    // Descends to the deepest first-child window under the page, so routing has to find the page
    // from a descendant window.
    HWND inner = page->mHwnd;
    while (HWND child = ::GetWindow(inner, GW_CHILD))
        inner = child;
    StandInBrowser::ClearLog();
    MSG msg = {inner, WM_KEYDOWN, VK_BACK, 0};
    EXPECT_TRUE(RouteKeyDown(msg));
    EXPECT_TRUE(StandInDid(L"key 8 taken by the host")) << StandInBrowser::Log();
    msg.message = WM_CHAR;
    // Only WM_KEYDOWN is routed, and a window outside every page is not.
    EXPECT_FALSE(RouteKeyDown(msg));
    MSG outside = {mOwner, WM_KEYDOWN, VK_BACK, 0};
    EXPECT_FALSE(RouteKeyDown(outside));

    // The message pump offers keys to the page and still dispatches them.
    ASSERT_TRUE(gKeyDownFilter != _null);
    MSG pumped = {inner, WM_KEYDOWN, VK_BACK, 0};
    // The filter returns false even for a key the page takes, so the pump still dispatches it.
    EXPECT_FALSE(gKeyDownFilter(pumped));
}

TEST_F(WebWindowTest, ThePageListKeepsTheMainPageAndPagesById) {
    LogCapture log;
    WebPage* a = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 100, 100);
    WebPage* b = CreatePage(_PAGE_CHILD, mOwner, 0, 0, 100, 100);
    EXPECT_TRUE(FindMainPage() == _null);
    // Adding the same main page twice keeps a single entry.
    AddMainPage(a);
    AddMainPage(a);
    EXPECT_EQ(1u, PageList().Length());
    EXPECT_EQ(a, FindMainPage());
    // Appends b under id 5 directly, bypassing ShowPageById.
    PageList().Append(PageEntry{5, b});

    // Showing id 5 returns b, sets its wish and hides the main page, which the trace reports as id
    // -1.
    EXPECT_EQ(b, ShowPageById(mOwner, 5, L"", _null, false));
    EXPECT_TRUE(log.TraceHas(L"[MC] Show web page id 5"));
    EXPECT_TRUE(log.TraceHas(L"[MC] Hide web page id -1"));
    EXPECT_FALSE(a->mShow);
    EXPECT_TRUE(b->mShow);
    // An unknown id with an empty URL returns null and adds nothing.
    EXPECT_TRUE(ShowPageById(mOwner, 7, L"", _null, false) == _null);
    EXPECT_EQ(2u, PageList().Length());

    MainWindow::Instance().mShowLogo = false;
    String url = Page(L"seven.html", "<p>7</p>");
    // With a URL, a new page is appended under id 7 and sized to the owner's client area, and
    // mShowLogo is set.
    WebPage* c = ShowPageById(mOwner, 7, Url(url).c_str(), CountFirstComplete, true);
    ASSERT_TRUE(c != _null);
    EXPECT_TRUE(log.TraceHas(L"[MC] Show web page at: "));
    EXPECT_TRUE(MainWindow::Instance().mShowLogo);
    EXPECT_EQ(3u, PageList().Length());
    EXPECT_EQ(7, PageList()[2].mId);
    RECT client;
    ::GetClientRect(mOwner, &client);
    RECT r = WindowRect(c->mHwnd);
    EXPECT_EQ(client.right, r.right - r.left);
    EXPECT_EQ(client.bottom, r.bottom - r.top);
    ASSERT_TRUE(PumpMessagesUntil([&] { return Visible(c); }));
    EXPECT_EQ(1, gFirstCompleteCalls);

    // ResizePages gives every listed page the same size, 123x45.
    ResizePages(123, 45);
    for (WebPage* p : {a, b, c}) {
        RECT pr = WindowRect(p->mHwnd);
        EXPECT_EQ(123, pr.right - pr.left);
        EXPECT_EQ(45, pr.bottom - pr.top);
    }

    StandInBrowser::ClearLog();
    ReloadVisiblePage();
    EXPECT_TRUE(StandInDid(L"Refresh"));

    HWND bWindow = b->mHwnd;
    // Destroying by window removes that entry, taking the list from 3 to 2.
    DestroyPageByWindow(bWindow);
    EXPECT_FALSE(::IsWindow(bWindow));
    EXPECT_EQ(2u, PageList().Length());
    DestroyAllPages();
    EXPECT_EQ(0u, PageList().Length());
}

TEST_F(WebWindowTest, SwitchingLocationChoosesTheLaunchMode) {
    LauncherState& state = LauncherState::Instance();
    LogCapture log;
    // No main page exists yet, so only the switch trace with restart 0 is checked.
    SwitchLocation(L"http://nowhere/", false);
    EXPECT_TRUE(log.TraceHas(L"[MC] Switch location to: http://nowhere/, restart 0"));

    WebPage* page = CreatePage(_PAGE_CHILD, mOwner, 10, 20, 300, 200);
    AddMainPage(page);
    String portal = Page(L"portal.html", "<p>portal</p>");
    String game = Page(L"game.html", "<p>game</p>");
    state.mGame.mFrameUrls.Clear();
    // The portal URL is listed as a frame URL, which selects Portal mode when switched to.
    state.mGame.mFrameUrls.Append(String(Url(portal).c_str()));
    LauncherSession& session = LauncherSession::Instance();
    // Puts the session into non-default values so the switch visibly resets them.
    session.GameUrlSeen();
    session.RequestRefresh();
    session.SetParamWaitStart(99);
    session.SelectMode(LaunchMode::WebGame);
    // The switch selects Portal, resets the stage, refresh count and parameter wait start, logs
    // the frame URL and keeps the same main page.
    SwitchLocation(Url(portal).c_str(), false);
    EXPECT_EQ(LaunchMode::Portal, session.Mode());
    EXPECT_TRUE(GameStage::None == session.Stage());
    EXPECT_EQ(0, session.RefreshCount());
    EXPECT_EQ(0u, session.ParamWaitStart());
    EXPECT_TRUE(log.TraceHas(L"[MC] Switching to frame url "));
    EXPECT_EQ(page, FindMainPage());
    ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(page->mSite); }));

    // With restart the main page is made anew at the same place.
    session.GameFound(page);
    HWND old = page->mHwnd;
    SwitchLocation(Url(game).c_str(), true);
    EXPECT_EQ(LaunchMode::WebGame, session.Mode());
    EXPECT_TRUE(session.GamePage() == _null);
    EXPECT_FALSE(::IsWindow(old));
    WebPage* fresh = FindMainPage();
    ASSERT_TRUE(fresh != _null);
    EXPECT_EQ(1u, PageList().Length());
    EXPECT_EQ(mOwner, ::GetParent(fresh->mHwnd));
    EXPECT_EQ(_PAGE_CHILD, fresh->mKind);
    EXPECT_TRUE(fresh->mOnBeforeNavigate != _null && fresh->mOnNavigateComplete != _null &&
                fresh->mOnFirstComplete != _null);
    RECT r = WindowRect(fresh->mHwnd);
    POINT origin = {0, 0};
    ::ClientToScreen(mOwner, &origin);
    EXPECT_EQ(origin.x + 10, r.left);
    EXPECT_EQ(origin.y + 20, r.top);
    EXPECT_EQ(300, r.right - r.left);
    ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(fresh->mSite); }));
    EXPECT_EQ(Url(game), Wide(GetLocation(fresh->mSite)));
    // LauncherState is a singleton, so the frame URLs are cleared to keep them out of later tests.
    state.mGame.mFrameUrls.Clear();
}

TEST_F(WebWindowTest, TheImWindowTogglesAndHidesOnClose) {
    ImWindowSettings& settings = WindowSettings::Instance().mIm;
    // Resets the singleton IM settings, because earlier tests may have changed them.
    settings = ImWindowSettings();
    settings.mWidth = 320;
    settings.mHeight = 240;
    settings.mBorderColour = 0x102030;
    settings.mTitleSuffix = L" (IM)";
    LogCapture log;
    String url = Page(L"im.html", "<p>im</p>");
    // An empty URL opens nothing.
    ToggleImWindow(L"", L"IM", false);
    EXPECT_TRUE(ImPage() == _null) << "nothing to open";
    ToggleImWindow(Url(url).c_str(), L"IM", false);
    WebPage* im = ImPage();
    ASSERT_TRUE(im != _null && im->mHwnd != _null);
    EXPECT_TRUE(log.TraceHas(L"[MC] Open IM window: "));
    EXPECT_EQ(_PAGE_STANDALONE, im->mKind);
    EXPECT_TRUE(im->mHideOnClose);
    EXPECT_EQ(0x102030u, im->mBorderColour);
    EXPECT_EQ(L" (IM)", Wide(im->mTitleSuffix));
    EXPECT_FALSE(Visible(im)) << "created hidden";
    // Without a menu item: near the screen's top right.
    RECT r = WindowRect(im->mHwnd);
    // Without a menu item, the page is placed 30 from the screen's right edge: for example, 1920 -
    // 320 - 30 = 1570, with top 60.
    EXPECT_EQ(::GetSystemMetrics(SM_CXSCREEN) - 320 - 30, r.left);
    EXPECT_EQ(60, r.top);
    ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(im->mSite); }));

    // Each toggle with false flips visibility on the same page.
    ToggleImWindow(Url(url).c_str(), L"IM", false);
    EXPECT_TRUE(Visible(im));
    EXPECT_EQ(im, ImPage());
    ToggleImWindow(Url(url).c_str(), L"IM", false);
    EXPECT_FALSE(Visible(im));
    ToggleImWindow(Url(url).c_str(), L"IM", true);
    EXPECT_TRUE(ImPage() != _null);
    DestroyImAndVideo();
    EXPECT_TRUE(ImPage() == _null);
}

TEST_F(WebWindowTest, TheBossToggleHidesTheImWindowAndClosesTheVideo) {
    String url = Page(L"boss.html", "<p>x</p>");
    for (bool imShown : {true, false}) {
        SCOPED_TRACE(imShown);
        ToggleImWindow(Url(url).c_str(), L"IM", true);
        ASSERT_TRUE(OpenVideoWindow(10, 60, 200, 100, L"Video", Url(url).c_str()));
        WebPage* im = ImPage();
        ASSERT_TRUE(im != _null && VideoPage() != _null);
        HWND video = VideoPage()->mHwnd;
        if (imShown)
            ForceShowPage(im);
        // The boss toggle hides the IM page and records in mWasVisible whether it was shown, and
        // closes the video. Turning it off restores the IM page only if it was visible.
        BossTogglePages(true);
        EXPECT_FALSE(Visible(im));
        EXPECT_EQ(imShown, im->mWasVisible);
        EXPECT_TRUE(VideoPage() == _null);
        EXPECT_FALSE(::IsWindow(video));
        BossTogglePages(false);
        EXPECT_EQ(imShown, Visible(im));
        // Destroys both pages so the next iteration starts from scratch.
        DestroyImAndVideo();
    }
}

} // namespace
