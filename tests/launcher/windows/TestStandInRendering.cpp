// The stand-in browser as a person uses it in a demo: its window shows the
// page, links and buttons navigate when clicked, a refresh moves on by
// itself, and pages come from a web server on the loopback host (and from no
// other host).
// The test server's socket header must come before any <windows.h>.
#include "tests/support/HttpServer.h"

#include "common/StringFormatter.h"
#include "launcher/windows/BrowserSite.h"
#include "tests/support/StandInBrowser.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

HWND FindView(HWND parent) {
    HWND found = nullptr;
    ::EnumChildWindows(
        parent,
        [](HWND window, LPARAM out) -> BOOL {
            wchar_t name[64];
            if (::GetClassNameW(window, name, 64) > 0 && wcscmp(name, L"StandInBrowserWindow") == 0) {
                *(HWND*)out = window;
                return FALSE;
            }
            return TRUE;
        },
        (LPARAM)&found);
    return found;
}

class StandInRenderingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        // Painting needs a shown window: the rendering is what a person sees.
        mTop = ::CreateWindowExW(0, L"STATIC", L"top", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 520, 420,
            nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        mHost = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 500, 400, mTop, nullptr,
            ::GetModuleHandleW(nullptr), nullptr);
        mSite = CreateBrowser(mHost);
        ASSERT_TRUE(mSite != nullptr);
    }
    void TearDown() override {
        DestroyBrowser(mSite);
        ::DestroyWindow(mTop);
        mStandIn.reset();
        ::OleUninitialize();
    }

    String Page(const wchar_t* name, const std::string& html) {
        String path = mFolder.File(name);
        EXPECT_TRUE(WriteFileBytes(path, html));
        return path;
    }
    std::wstring Url(const wchar_t* name) { return FileUrl(Wide(mFolder.File(name))); }
    bool Load(const std::wstring& url) {
        if (Navigate(mSite, url.c_str()) != 0)
            return false;
        bool done = PumpMessagesUntil([&] { return IsDocumentComplete(mSite) && Wide(GetLocation(mSite)) == url; });
        PumpMessagesFor(20);
        return done;
    }
    // Clicks down the left edge of the rendering until a click goes to an
    // address not in seen; that address (the navigation under way), or empty
    // when no click does. firstY is the height of the first click that went
    // anywhere.
    std::wstring ClickNewTarget(const std::vector<std::wstring>& seen, int* firstY = nullptr) {
        HWND view = FindView(mHost);
        if (view == nullptr)
            return std::wstring();
        ::RedrawWindow(view, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        for (int y = 0; y < 400; y += 2) {
            StandInBrowser::ClearLog();
            ::SendMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(20, y));
            std::wstring url = ClickedUrl();
            if (url.empty())
                continue;
            if (firstY != nullptr && *firstY < 0)
                *firstY = y;
            if (std::find(seen.begin(), seen.end(), url) == seen.end())
                return url;
        }
        return std::wstring();
    }
    // The address the last click went to, from the stand-in's log.
    static std::wstring ClickedUrl() {
        std::wstring log = StandInBrowser::Log();
        size_t at = log.find(L"click ");
        if (at == std::wstring::npos)
            return std::wstring();
        return log.substr(at + 6, log.find(L'\n', at) - at - 6);
    }

    std::unique_ptr<StandInBrowser> mStandIn;
    TempFolder mFolder;
    HWND mTop = nullptr;
    HWND mHost = nullptr;
    BrowserSite* mSite = nullptr;
};

TEST_F(StandInRenderingTest, LinksAndButtonsNavigateInPageOrderAndTextDoesNot) {
    for (const wchar_t* name : {L"one.html", L"two.html", L"three.html", L"four.html"})
        Page(name, "<title>next</title><p>arrived</p>");
    Page(L"page.html",
        "<html><head><title>Portal</title><script>var a = '<a href=\"no.html\">';</script></head><body>\n"
        "<h1>Welcome</h1><p>Plain text, long enough to be a line of its own.</p>\n"
        "<a href=\"one.html\">First link</a>\n"
        "<button data-href=\"two.html\">A button</button>\n"
        "<button onclick=\"window.location.href = 'three.html'\">Scripted</button>\n"
        "<button>Goes nowhere</button>\n"
        "<input type=\"submit\" value=\"Input\" data-href=\"four.html\">\n"
        "</body></html>\n");
    std::vector<std::wstring> expected = {Url(L"one.html"), Url(L"two.html"), Url(L"three.html"), Url(L"four.html")};
    std::vector<std::wstring> clicked;
    for (size_t i = 0; i < expected.size(); i++) {
        ASSERT_TRUE(Load(Url(L"page.html")));
        int firstY = -1;
        std::wstring url = ClickNewTarget(clicked, &firstY);
        ASSERT_FALSE(url.empty()) << "target " << i;
        // Title, heading and text come first and take no clicks.
        EXPECT_GT(firstY, 60);
        clicked.push_back(url);
        // The click navigates like the browser does: the page changes.
        ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(mSite) && Wide(GetLocation(mSite)) == url; }))
            << Wide(GetLocation(mSite));
    }
    EXPECT_EQ(expected, clicked);
    // No other place navigates (the button without a target, the script's text).
    ASSERT_TRUE(Load(Url(L"page.html")));
    EXPECT_EQ(L"", ClickNewTarget(clicked));
}

TEST_F(StandInRenderingTest, ARefreshMovesOnOnlyFromItsOwnPage) {
    Page(L"b.html", "<p>b</p>");
    Page(L"d.html", "<p>d</p>");
    Page(L"a.html", "<meta http-equiv=\"Refresh\" content=\"0; URL=b.html\"><p>a</p>");
    ASSERT_TRUE(Load(Url(L"a.html")));
    EXPECT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(mSite) && Wide(GetLocation(mSite)) == Url(L"b.html"); }))
        << Wide(GetLocation(mSite));

    // A page left before its refresh is due does not pull the browser back.
    Page(L"c.html", "<meta http-equiv=\"refresh\" content=\"1;url=b.html\"><p>c</p>");
    ASSERT_TRUE(Load(Url(L"c.html")));
    ASSERT_TRUE(Load(Url(L"d.html")));
    StandInBrowser::ClearLog();
    PumpMessagesFor(1500);
    EXPECT_EQ(Url(L"d.html"), Wide(GetLocation(mSite)));
    EXPECT_EQ(std::wstring::npos, StandInBrowser::Log().find(L"refresh"));
}

TEST_F(StandInRenderingTest, PagesComeFromTheLoopbackServerAndRelativeLinksStayThere) {
    HttpServer server;
    ASSERT_TRUE(server.Start());
    // Each answer closes its connection, so that the server stops at once
    // (the browser side may keep an idle connection for a minute).
    server.Handle("/game/play", [](HttpExchange& x) {
        x.mClose = true;
        x.Respond(200, "<title>Game</title><param name=\"libmd5\" value=\"abc\"><param name=\"size\" value=\"7\">"
                       "<a href=\"/portal/\">Back</a>",
            "Content-Type: text/html\r\n");
    });
    server.Handle("/portal/", [](HttpExchange& x) {
        x.mClose = true;
        x.Respond(200, "<p>portal</p>", "Content-Type: text/html\r\n");
    });
    server.Handle("/missing", [](HttpExchange& x) {
        x.mClose = true;
        x.Respond(404, "gone");
    });

    std::wstring game = server.WideUrl("/game/play");
    ASSERT_TRUE(Load(game));
    Array<ElementPair> pairs;
    ReadElementPairs(mSite, L"param", pairs);
    ASSERT_EQ(2u, pairs.Length());
    EXPECT_EQ(L"libmd5", Wide(pairs[0].mName));
    EXPECT_EQ(L"7", Wide(pairs[1].mValue));
    EXPECT_EQ(server.WideUrl("/portal/"), ClickNewTarget({}));
    EXPECT_TRUE(PumpMessagesUntil([&] { return Wide(GetLocation(mSite)) == server.WideUrl("/portal/"); }));

    // An error answer and any host but the loopback one end in a navigation
    // error: the stand-in reaches no other machine.
    for (std::wstring url : {server.WideUrl("/missing"), std::wstring(L"http://portal.example/")}) {
        SCOPED_TRACE(url);
        StandInBrowser::ClearLog();
        ASSERT_EQ(0, Navigate(mSite, url.c_str()));
        EXPECT_TRUE(PumpMessagesUntil([&] { return StandInBrowser::Log().find(L"NavigateError") != std::wstring::npos; }));
        EXPECT_EQ(server.WideUrl("/portal/"), Wide(GetLocation(mSite)));
    }
    server.Stop();
}

} // namespace
