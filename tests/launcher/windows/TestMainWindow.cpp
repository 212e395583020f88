/*
 * Exercises the skinned launcher main window through real window messages: the size of its frame,
 * how items are laid out, hit testing, hovering and pressing menu bar items, classic menu
 * commands, visibility masks, blinking and the minimum tracking size. The fixture shares the one
 * MainWindow instance of the process. SetUp and TearDown call Reset to destroy the window and
 * empty its groups, images and menu lists. Skin then fills the window, and CreateAndShow creates,
 * shows and repaints it; item rectangles are read only after that repaint. Commands reach the
 * tests through mOnCommand, which appends to sCommands. Separate tests cover the order AddItem
 * gives to equal keys, UpdateItem, and RunMessageLoop with a window that counts its messages.
 */
#include "common/StringFormatter.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/MainWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>
#include <windowsx.h>

#include <vector>

namespace {

struct CommandCall {
    int id;
    std::wstring name;
    std::wstring url;
};

std::vector<CommandCall> sCommands;

// Name and address are copied into std::wstring, so later assertions do not depend on what the
// StringPtr arguments pointed to.
void RecordCommand(int id, StringPtr name, StringPtr url) { sCommands.push_back({id, name.Text(), url.Text()}); }

MenuBarItem PlainItem(int id, int order, int width, int height, int mask = _VISIBLE_ALWAYS) {
    MenuBarItem item;
    item.mId = id;
    item.mOrder = (_word)order;
    item.mVisibleMask = (_byte)mask;
    item.mImage[0] = MakeSolidImage(width, height, 0xFF406080);
    item.mImage[1] = MakeSolidImage(width, height, 0xFF80A0C0);
    item.mUrl = FormatString(L"http://item/%d", id);
    return item;
}

// A skinned main window: 60-pixel title band, the given border, two left
// items, one right item and two window buttons.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        sCommands.clear();
        LauncherState& state = LauncherState::Instance();
        state.mWindows.mMain.mWidth = 800;
        state.mWindows.mMain.mHeight = 600;
        state.mWindows.mMain.mTitle = L"Skinned";
        main = &MainWindow::Instance();
        Reset();
        main->mOnCommand = RecordCommand;
    }
    void TearDown() override { Reset(); }

    // The window record is one per process: put it back to a bare state.
    void Reset() {
        main->Destroy();
        main->FreeImages();
        for (Array<MenuBarItem>& group : main->mGroups)
            group.Clear();
        FreeSkinImage(main->mTitleLeft);
        FreeSkinImage(main->mTitleMiddle);
        FreeSkinImage(main->mTitleRight);
        main->mMenuEntries.Clear();
        main->mClassicCommands.Clear();
        main->mResizable = true;
    }

    void Skin(int border, bool resizable) {
        // The two flag values are the settings the tests use for a resizable and for a fixed main
        // window.
        WindowSettings::Instance().mMain.mFlags = resizable ? 0x71 : 0xF1;
        // The title pieces are 60 pixels high, which is the band
        // NonClientBandIsTitleImageAndBorder expects above the client area, on top of the border.
        main->mTitleLeft = MakeSolidImage(200, 60, 0xFF203050);
        main->mTitleMiddle = MakeSolidImage(10, 60, 0xFF203050);
        main->mTitleRight = MakeSolidImage(200, 60, 0xFF203050);
        main->mBorderWidth = border;
        main->mBorderColour = 0x2A3A5C;
        // These margins and the spacing are the numbers behind the layout arithmetic in
        // ItemsAreLaidOutInTheirGroups.
        main->mMarginTop = 30;
        main->mMarginLeft = 100;
        main->mMarginRight = 10;
        main->mItemSpacing = 4;
        main->AddItem(_GROUP_LEFT, PlainItem(1, 1, 30, 20));
        main->AddItem(_GROUP_LEFT, PlainItem(_CMD_REFRESH, 2, 40, 20));
        main->AddItem(_GROUP_RIGHT, PlainItem(_CMD_BOSS_KEY, 1, 30, 20));
        // Close has order 1 and minimise has order 3. VisibilityMasksFollowTheWindowState adds
        // maximise and restore at order 2, between them.
        main->AddItem(_GROUP_SYSTEM, PlainItem(_CMD_CLOSE, 1, 34, 28));
        main->AddItem(_GROUP_SYSTEM, PlainItem(_CMD_MINIMISE, 3, 34, 28));
    }

    void CreateAndShow() {
        ASSERT_TRUE(main->Create());
        main->Show();
        ::RedrawWindow(main->Handle(), _null, _null, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
        PumpPending();
    }

    RECT WindowRect() const {
        RECT rect;
        ::GetWindowRect(main->Handle(), &rect);
        return rect;
    }

    // Screen point of a window-relative point, packed as a message's lParam.
    LPARAM ScreenPoint(int x, int y) const {
        RECT window = WindowRect();
        // WM_NCHITTEST and the WM_NC mouse messages take screen coordinates, so window-relative
        // points are moved by the window's top-left corner.
        return MAKELPARAM(window.left + x, window.top + y);
    }

    LRESULT HitTest(int x, int y) const {
        return ::SendMessageW(main->Handle(), WM_NCHITTEST, 0, ScreenPoint(x, y));
    }

    const MenuBarItem& Item(int group, int index) const { return main->mGroups[group][(_dword)index]; }

    MainWindow* main;
};

TEST_F(MainWindowTest, NonClientBandIsTitleImageAndBorder) {
    struct Case {
        int border;
        bool resizable;
    } cases[] = {{3, true}, {0, true}, {2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.border);
        Skin(c.border, c.resizable);
        CreateAndShow();
        RECT window = WindowRect(), client;
        ::GetClientRect(main->Handle(), &client);
        ::MapWindowPoints(main->Handle(), _null, (POINT*)&client, 2);
        EXPECT_EQ(800, window.right - window.left);
        EXPECT_EQ(600, window.bottom - window.top);
        EXPECT_EQ(c.border, client.left - window.left);
        EXPECT_EQ(c.border, window.right - client.right);
        EXPECT_EQ(c.border, window.bottom - client.bottom);
        // With a border of 3, for example, the client area starts 63 pixels below the window's
        // top.
        EXPECT_EQ(c.border + 60, client.top - window.top);
        // Each case calls Skin and Create again, so the window and its items must be bare first.
        Reset();
    }
}

TEST_F(MainWindowTest, WithoutTitleImagesTheWindowKeepsTheStandardFrame) {
    WindowSettings::Instance().mMain.mFlags = 0x71;
    CreateAndShow();
    RECT window = WindowRect(), client;
    ::GetClientRect(main->Handle(), &client);
    ::MapWindowPoints(main->Handle(), _null, (POINT*)&client, 2);
    // Only the negative offsets this rectangle gains are used, so its size does not matter.
    RECT expected = {0, 0, 100, 100};
    DWORD style = (DWORD)::GetWindowLongPtrW(main->Handle(), GWL_STYLE);
    ::AdjustWindowRectEx(&expected, style, FALSE, 0);
    EXPECT_EQ(-expected.top, client.top - window.top);
    EXPECT_EQ(-expected.left, client.left - window.left);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
}

// Worked numbers: the first left item spans 107..137 and the second starts at 141. The right item
// spans 753..783. The close button ends at 793, and the minimise button at 793 - 34 - 4 = 755.
TEST_F(MainWindowTest, ItemsAreLaidOutInTheirGroups) {
    Skin(3, true);
    CreateAndShow();
    // Left group: from border + left margin, spacing before each item.
    EXPECT_EQ(3 + 100 + 4, Item(_GROUP_LEFT, 0).mRect.left);
    EXPECT_EQ(3 + 30, Item(_GROUP_LEFT, 0).mRect.top);
    EXPECT_EQ(3 + 100 + 4 + 30, Item(_GROUP_LEFT, 0).mRect.right);
    EXPECT_EQ(3 + 30 + 20, Item(_GROUP_LEFT, 0).mRect.bottom);
    EXPECT_EQ(3 + 100 + 4 + 30 + 4, Item(_GROUP_LEFT, 1).mRect.left);
    // Right group: right to left from the right margin.
    EXPECT_EQ(800 - 10 - 3 - 4, Item(_GROUP_RIGHT, 0).mRect.right);
    EXPECT_EQ(800 - 10 - 3 - 4 - 30, Item(_GROUP_RIGHT, 0).mRect.left);
    // Window buttons: at the top right edge, lowest order outermost.
    EXPECT_EQ(800 - 3 - 4, Item(_GROUP_SYSTEM, 0).mRect.right);
    EXPECT_EQ(3, Item(_GROUP_SYSTEM, 0).mRect.top);
    EXPECT_EQ(800 - 3 - 4 - 34 - 4, Item(_GROUP_SYSTEM, 1).mRect.right);
}

TEST_F(MainWindowTest, HitTestOnBorderTitleItemsAndClient) {
    Skin(3, true);
    CreateAndShow();
    // x = 1 and x = 798 lie inside the 3-pixel side borders, y = 598 inside the bottom one, and y
    // = 12 inside the title band, away from any item.
    EXPECT_EQ(HTCLIENT, HitTest(400, 300));
    EXPECT_EQ(HTLEFT, HitTest(1, 300));
    EXPECT_EQ(HTRIGHT, HitTest(798, 300));
    EXPECT_EQ(HTBOTTOM, HitTest(400, 598));
    EXPECT_EQ(HTBOTTOMRIGHT, HitTest(798, 598));
    EXPECT_EQ(HTCAPTION, HitTest(400, 12));
    for (int group = 0; group < 3; group++) {
        for (const MenuBarItem& item : main->mGroups[group]) {
            SCOPED_TRACE(item.mId);
            POINT centre = {(item.mRect.left + item.mRect.right) / 2, (item.mRect.top + item.mRect.bottom) / 2};
            LRESULT hit = HitTest(centre.x, centre.y);
            // Menu items lie in the non-client band, so the window hears the
            // mouse there as non-client messages, and never as a button.
            EXPECT_NE(HTCLIENT, hit);
            EXPECT_NE(HTCLOSE, hit);
            EXPECT_NE(HTMAXBUTTON, hit);
            EXPECT_NE(HTMINBUTTON, hit);
            EXPECT_EQ(&item, main->ItemAt(centre));
            // ItemAt excludes a point exactly on mRect.left or on mRect.bottom. For the first left
            // item, x = 107 finds nothing.
            POINT edge = {item.mRect.left, centre.y};
            EXPECT_EQ(_null, main->ItemAt(edge));
            edge = {centre.x, item.mRect.bottom};
            EXPECT_EQ(_null, main->ItemAt(edge));
        }
    }
}

TEST_F(MainWindowTest, MinimumTrackingSizeOnlyWithBothValues) {
    Skin(0, true);
    CreateAndShow();
    struct Case {
        int width, height;
        bool applied;
    } cases[] = {{900, 700, true}, {900, 0, false}, {0, 700, false}};
    for (const Case& c : cases) {
        main->mMinWidth = c.width;
        main->mMinHeight = c.height;
        MINMAXINFO info = {};
        info.ptMinTrackSize.x = 11;
        info.ptMinTrackSize.y = 12;
        ::SendMessageW(main->Handle(), WM_GETMINMAXINFO, 0, (LPARAM)&info);
        EXPECT_EQ(c.applied ? c.width : 11, info.ptMinTrackSize.x);
        EXPECT_EQ(c.applied ? c.height : 12, info.ptMinTrackSize.y);
    }
}

TEST_F(MainWindowTest, HoverAndClickOfACustomItemReachTheCommandHandler) {
    Skin(3, true);
    CreateAndShow();
    const MenuBarItem& refresh = Item(_GROUP_LEFT, 1);
    ASSERT_EQ(_CMD_REFRESH, refresh.mId);
    int x = (refresh.mRect.left + refresh.mRect.right) / 2, y = (refresh.mRect.top + refresh.mRect.bottom) / 2;

    ::SendMessageW(main->Handle(), WM_NCMOUSEMOVE, HTCAPTION, ScreenPoint(x, y));
    EXPECT_EQ(1, refresh.mState);
    EXPECT_EQ(0, Item(_GROUP_LEFT, 0).mState);
    EXPECT_TRUE(sCommands.empty());

    ::SendMessageW(main->Handle(), WM_NCMOUSEMOVE, HTCAPTION, ScreenPoint(400, 12));
    EXPECT_EQ(0, refresh.mState);

    // The command runs on the press, not on the release.
    LRESULT result = ::SendMessageW(main->Handle(), WM_NCLBUTTONDOWN, HTCAPTION, ScreenPoint(x, y));
    // A press that an item takes returns 0 rather than going to default processing.
    EXPECT_EQ(0, result);
    ASSERT_EQ(1u, sCommands.size());
    EXPECT_EQ(_CMD_REFRESH, sCommands[0].id);
    // The name is empty because PlainItem sets no text.
    EXPECT_EQ(L"", sCommands[0].name);
    EXPECT_EQ(L"http://item/1001", sCommands[0].url);
    ::SendMessageW(main->Handle(), WM_NCLBUTTONUP, HTCAPTION, ScreenPoint(x, y));
    EXPECT_EQ(1u, sCommands.size());

    // Exactly on the item's edge: nothing. (Sent as HTNOWHERE: a press that
    // no item takes goes on to default processing, which would start a
    // modal window move for HTCAPTION.)
    ::SendMessageW(main->Handle(), WM_NCLBUTTONDOWN, HTNOWHERE, ScreenPoint(refresh.mRect.left, y));
    EXPECT_EQ(1u, sCommands.size());
}

TEST_F(MainWindowTest, ClassicMenuEntriesReachTheCommandHandler) {
    MenuEntry classic = {7, L"Home", L"http://home/", 0, false, false};
    // The two entries differ only in the last flag. After Create, mMenuEntries is empty and only
    // the entry with the flag off is in mClassicCommands.
    MenuEntry custom = {8, L"Custom", L"http://custom/", 0, false, true};
    main->AddMenuEntry(classic);
    main->AddMenuEntry(custom);
    CreateAndShow();
    EXPECT_EQ(0u, main->mMenuEntries.Length());
    ASSERT_EQ(1u, main->mClassicCommands.Length());
    ::SendMessageW(main->Handle(), WM_COMMAND, 8, 0);
    EXPECT_TRUE(sCommands.empty());
    ::SendMessageW(main->Handle(), WM_COMMAND, 7, 0);
    ASSERT_EQ(1u, sCommands.size());
    EXPECT_EQ(7, sCommands[0].id);
    EXPECT_EQ(L"Home", sCommands[0].name);
    EXPECT_EQ(L"http://home/", sCommands[0].url);
}

TEST_F(MainWindowTest, VisibilityMasksFollowTheWindowState) {
    Skin(3, true);
    main->AddItem(_GROUP_SYSTEM, PlainItem(_CMD_MAXIMISE, 2, 34, 28, _VISIBLE_NORMAL));
    main->AddItem(_GROUP_SYSTEM, PlainItem(_CMD_RESTORE, 2, 34, 28, _VISIBLE_MAXIMISED));
    main->AddItem(_GROUP_RIGHT, PlainItem(_CMD_IM, 0, 30, 20, _VISIBLE_NEVER));
    CreateAndShow();
    RECT rect;
    auto drawn = [&](int id) {
        for (int group = 0; group < 3; group++)
            for (const MenuBarItem& item : main->mGroups[group])
                if (item.mId == id)
                    return item.mRect.left != -100;
        return false;
    };
    EXPECT_TRUE(drawn(_CMD_MAXIMISE));
    EXPECT_FALSE(drawn(_CMD_RESTORE));
    EXPECT_FALSE(drawn(_CMD_IM));
    // The IM item has order 0, so it sorts before the boss key, which is therefore at index 1 even
    // while IM is hidden.
    int bossRight = Item(_GROUP_RIGHT, 1).mRect.right;
    ASSERT_EQ(_CMD_BOSS_KEY, Item(_GROUP_RIGHT, 1).mId);

    // A hidden item takes no room; once shown, the items after it move.
    main->UpdateItem(_CMD_IM, L"", L"", _VISIBLE_ALWAYS);
    ::SendMessageW(main->Handle(), WM_NCACTIVATE, TRUE, 0);
    EXPECT_TRUE(drawn(_CMD_IM));
    // The item now shown takes its width of 30 plus the spacing of 4, so the boss key moves 34
    // pixels left.
    EXPECT_EQ(bossRight - 30 - 4, Item(_GROUP_RIGHT, 1).mRect.right);
    EXPECT_TRUE(main->GetItemScreenRect(_CMD_IM, rect));
    EXPECT_FALSE(main->GetItemScreenRect(_CMD_CLOSE, rect)); // the system group is not searched

    ::ShowWindow(main->Handle(), SW_SHOWMAXIMIZED);
    ::RedrawWindow(main->Handle(), _null, _null, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    // Once the window is maximised, the _VISIBLE_NORMAL and _VISIBLE_MAXIMISED masks swap which of
    // the two buttons is drawn.
    EXPECT_FALSE(drawn(_CMD_MAXIMISE));
    EXPECT_TRUE(drawn(_CMD_RESTORE));
}

TEST_F(MainWindowTest, BlinkStepsAtMostEveryHalfSecond) {
    Skin(3, true);
    CreateAndShow();
    main->StartBlink(_CMD_BOSS_KEY);
    main->BlinkStep(); // the first step only takes the time
    main->BlinkStep();
    EXPECT_EQ(0, main->mBlinkPhase);
    ::Sleep(520);
    main->BlinkStep();
    EXPECT_EQ(1, main->mBlinkPhase);
    main->BlinkStep();
    EXPECT_EQ(1, main->mBlinkPhase);
    // StopBlink clears both the item id and the phase, so the later steps have nothing to toggle.
    main->StopBlink();
    EXPECT_EQ(0, main->mBlinkItemId);
    EXPECT_EQ(0, main->mBlinkPhase);
    ::Sleep(520);
    main->BlinkStep();
    main->BlinkStep();
    EXPECT_EQ(0, main->mBlinkPhase); // nothing blinks any more

    // Without items in the right group there is nothing to blink.
    main->mGroups[_GROUP_RIGHT].Clear();
    main->StartBlink(_CMD_BOSS_KEY);
    main->BlinkStep();
    ::Sleep(520);
    main->BlinkStep();
    EXPECT_EQ(0, main->mBlinkPhase);
}

// Items with equal orders do not keep the order they were inserted in. Two items with order 1 and
// ids 1, 2 come out as 2, 1, and three come out as 3, 1, 2. Distinct orders always come out
// ascending.
TEST(MenuBarOrder, EqualKeysFollowTheMenuBarQuicksort) {
    struct Case {
        std::vector<std::pair<int, int>> inserted; // order, id
        std::vector<int> expected;
    } cases[] = {
        {{{1, 1}, {1, 2}}, {2, 1}},
        {{{1, 1}, {1, 2}, {1, 3}}, {3, 1, 2}},
        {{{1, 1}, {1, 2}, {1, 3}, {1, 4}}, {2, 4, 3, 1}},
        {{{5, 1}, {2, 2}, {5, 3}, {2, 4}, {5, 5}}, {2, 4, 5, 3, 1}},
        {{{1, 1007}, {2, 1008}, {2, 1009}, {3, 1010}}, {1007, 1008, 1009, 1010}},
        {{{3, 1}, {2, 2}, {1, 3}}, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        // A local MainWindow with no window created, so only the sorting in AddItem is at work.
        MainWindow window;
        for (const auto& entry : c.inserted) {
            MenuBarItem item;
            item.mOrder = (_word)entry.first;
            item.mId = entry.second;
            window.AddItem(_GROUP_RIGHT, item);
        }
        std::vector<int> ids;
        for (const MenuBarItem& item : window.mGroups[_GROUP_RIGHT])
            ids.push_back(item.mId);
        EXPECT_EQ(c.expected, ids);
    }
}

TEST(MenuBarItems, UpdateItemReplacesOnlyNonEmptyValuesAndAlwaysTheMask) {
    MainWindow window;
    MenuBarItem item;
    item.mId = _CMD_IM;
    item.mText = L"old";
    item.mUrl = L"http://old/";
    item.mVisibleMask = _VISIBLE_NEVER;
    window.AddItem(_GROUP_LEFT, item);
    window.AddItem(_GROUP_RIGHT, item);
    window.AddItem(_GROUP_SYSTEM, item);
    // The second argument is the address and the third is the text. The empty address leaves mUrl
    // alone, while the text and the mask replace what was there.
    window.UpdateItem(_CMD_IM, L"", L"new", _VISIBLE_ALWAYS);
    // Only the left and right groups are updated; the system group below keeps "old".
    for (int group = _GROUP_LEFT; group <= _GROUP_RIGHT; group++) {
        EXPECT_EQ(L"new", Wide(window.mGroups[group][0].mText));
        EXPECT_EQ(L"http://old/", Wide(window.mGroups[group][0].mUrl));
        EXPECT_EQ(_VISIBLE_ALWAYS, window.mGroups[group][0].mVisibleMask);
    }
    EXPECT_EQ(L"old", Wide(window.mGroups[_GROUP_SYSTEM][0].mText));
    // ResetDynamicItems gives the left item the text passed and sets its mask back to
    // _VISIBLE_NEVER.
    window.ResetDynamicItems(L"VIP");
    EXPECT_EQ(L"VIP", Wide(window.mGroups[_GROUP_LEFT][0].mText));
    EXPECT_EQ(_VISIBLE_NEVER, window.mGroups[_GROUP_LEFT][0].mVisibleMask);
}

// A window that counts what it is sent.
int sDispatched = 0;
LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Only WM_USER + 1 is counted, so messages the system sends to the window do not disturb the
    // totals.
    if (message == WM_USER + 1)
        sDispatched++;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND CountingWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = ::GetModuleHandleW(_null);
    wc.lpszClassName = L"mctest counting window";
    ::RegisterClassW(&wc);
    return ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, _null, _null, wc.hInstance, _null);
}

HWND sCounting = _null;
std::vector<int> sSeenAtIdle;

// On the first idle call three more messages are posted. On the second call a quit is posted and
// then one more message. Returning true keeps the loop running.
bool IdleThenQuit(_dword elapsed) {
    sSeenAtIdle.push_back(sDispatched);
    if (sSeenAtIdle.size() == 1) {
        for (int i = 0; i < 3; i++)
            ::PostMessageW(sCounting, WM_USER + 1, 0, 0);
    } else if (sSeenAtIdle.size() == 2) {
        // WM_QUIT is retrieved only once the posted messages are done.
        ::PostQuitMessage(0);
        ::PostMessageW(sCounting, WM_USER + 1, 0, 0);
    }
    return true;
}

TEST(MessageLoop, IdleRunsOnlyOnAnEmptyQueueAndTheLoopEndsOnQuit) {
    sCounting = CountingWindow();
    ASSERT_NE(_null, sCounting);
    sDispatched = 0;
    sSeenAtIdle.clear();
    for (int i = 0; i < 5; i++)
        ::PostMessageW(sCounting, WM_USER + 1, 0, 0);
    // Trace: the 5 queued messages are handled before the first idle call, which records 5. The 3
    // posted then make 8 at the second call. The last message is handled before WM_QUIT, giving 9,
    // and the loop ends without a third idle call.
    RunMessageLoop(sCounting, IdleThenQuit, false);
    ASSERT_EQ(2u, sSeenAtIdle.size());
    EXPECT_EQ(5, sSeenAtIdle[0]);
    EXPECT_EQ(8, sSeenAtIdle[1]);
    EXPECT_EQ(9, sDispatched); // and no idle call after the quit
    ::DestroyWindow(sCounting);
}

int sIdleCalls = 0;
// Returns true on the first two calls and false on the third.
bool IdleStops(_dword) { return ++sIdleCalls < 3; }

TEST(MessageLoop, IdleReturningFalseEndsTheLoop) {
    sIdleCalls = 0;
    // With no window and no messages, only the idle function returning false ends the loop, after
    // exactly 3 calls.
    RunMessageLoop(_null, IdleStops, true);
    EXPECT_EQ(3, sIdleCalls);
}

} // namespace
