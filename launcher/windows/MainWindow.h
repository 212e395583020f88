// The launcher's large top-level window ("Wexel Main Window") with its
// skinned title bar and menu bar, and the message pump that drives every run
// loop.
//
// The window paints, hit-tests and forwards: every message is offered to the
// launcher message handler after the window's own processing, and every menu
// command (custom item or classic menu entry) goes to the command handler.
// Both are plain function pointers that the launcher installs; a test
// installs its own.
#pragma once

#include "common/Array.h"
#include "common/String.h"
#include "launcher/windows/SkinImage.h"

#include <windows.h>

class FrameWindow;

// One window message as the hooks see it; frame is set for frame windows.
struct WindowMessage {
    HWND mHwnd;
    UINT mMessage;
    WPARAM mWParam;
    LPARAM mLParam;
    FrameWindow* mFrame;
};

// Offered every message; true = handled.
typedef bool (*MessageHandler)(const WindowMessage& message);
// Receives menu commands.
typedef void (*CommandHandler)(int id, StringPtr name, StringPtr url);
// Called whenever the message queue is empty with the milliseconds since the
// previous call; returning false ends the pump.
typedef bool (*IdleCallback)(_dword elapsed);
// Offered each WM_KEYDOWN before it is dispatched (the web windows hand it to
// the browser control); true = consumed.
typedef bool (*KeyDownFilter)(MSG& message);
// Offered every message the pump takes from the queue (posted messages)
// before it is dispatched; true = dropped.
typedef bool (*PostedMessageFilter)(const MSG& message);

// Command ids of menu items.
enum MenuCommand {
    _CMD_LINK = 0, // 1..999: page links
    _CMD_GAME = 1000,
    _CMD_REFRESH = 1001,
    _CMD_SHORTCUT = 1002,
    _CMD_CLEAN_CACHE = 1003,
    _CMD_CLOSE = 1007,
    _CMD_MAXIMISE = 1008,
    _CMD_RESTORE = 1009,
    _CMD_MINIMISE = 1010,
    _CMD_TRAY = 1011,
    _CMD_IM = 1012,
    _CMD_SERVER_LABEL = 1013,
    _CMD_SERVER_LIST = 1014,
    _CMD_USER = 1015,
    _CMD_BOSS_KEY = 1017,
};

// Visibility masks, ANDed with the window-state bit (1 maximised, 2 not).
enum ItemVisibility {
    _VISIBLE_NEVER = 0,
    _VISIBLE_MAXIMISED = 253,
    _VISIBLE_NORMAL = 254,
    _VISIBLE_ALWAYS = 255,
};

enum MenuGroup {
    _GROUP_LEFT = 0,
    _GROUP_RIGHT = 1,
    _GROUP_SYSTEM = 2,
};

struct MenuBarItem {
    MenuBarItem();

    int mId;
    _word mOrder;
    int mState; // 0 normal, 1 hover, 2 pressed; selects the image
    SkinImage* mImage[3];
    _byte mVisibleMask;
    String mUrl;
    String mText;
    int mTextOffsetY;
    SkinImage* mTextBack[2]; // normal, hover
    RECT mRect; // window coordinates; -100 while never drawn or not visible
};

// A menu entry as the script collects it; the classic ones become the Win32
// menu when the window is created.
struct MenuEntry {
    int mId;
    String mName;
    String mUrl;
    int mBitmapId;
    bool mRightAlign;
    bool mCustom;
};

struct ClassicCommand {
    int mId;
    String mName;
    String mUrl;
};

// Sorts lo..hi by ascending order with the menu bar's own quicksort, which
// fixes where items with equal keys end up.
void SortMenuItems(Array<MenuBarItem>& items, int lo, int hi);

class MainWindow {
public:
    MainWindow();

    // Creates the window from the launcher settings; false on failure.
    bool Create();
    void Destroy();
    void Show(int command = SW_SHOW);
    void Hide();
    bool IsVisible() const;
    bool IsMaximised() const;
    bool Exists() const { return mHwnd != _null; }
    HWND Handle() const { return mHwnd; }
    bool HasCustomTitleBar() const { return mTitleLeft != _null; }

    // Adds an item to a group and sorts the group again.
    void AddItem(int group, const MenuBarItem& item);
    void AddMenuEntry(const MenuEntry& entry);
    // Loads the three title images; changes nothing unless all three load.
    bool SetTitleBar(StringPtr left, StringPtr middle, StringPtr right);

    void UpdateItem(int id, StringPtr url, StringPtr text, int mask);
    bool GetItemScreenRect(int id, RECT& rect) const;
    void StartBlink(int id);
    void StopBlink() { StartBlink(0); }
    void BlinkStep();
    void ResetDynamicItems(StringPtr imDefaultText);
    // The first item under a point in window coordinates (system, left, then
    // right group; strictly inside), or null.
    MenuBarItem* ItemAt(POINT point);
    // Frees every image the window holds.
    void FreeImages();
    // Composes the title band as the window paints it (for screenshots).
    bool ComposeTitleBar(SkinSurface& surface);

    static MainWindow& Instance();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    HWND mHwnd;
    bool (*mOnCreated)();
    void (*mOnDestroy)(HWND hwnd);
    MessageHandler mOnMessage;
    CommandHandler mOnCommand;
    String mMenuFontName;
    _dword mMenuTextColour;
    _dword mMenuHoverColour;
    int mMenuFontSize;
    int mMinWidth;
    int mMinHeight;
    String mTitleFont;
    _dword mTitleColour;
    int mBorderWidth;
    _dword mBorderColour;
    int mMarginTop;
    int mMarginLeft;
    int mMarginRight;
    int mItemSpacing;
    int mCaptionExtra;
    SkinImage* mBackgroundLogo;
    SkinImage* mTitleLeft;
    SkinImage* mTitleMiddle;
    SkinImage* mTitleRight;
    bool mShowLogo;
    bool mResizable;
    HMENU mClassicMenu;
    SkinImage* mTitleIcon;
    Array<ClassicCommand> mClassicCommands;
    Array<MenuBarItem> mGroups[3]; // left, right, system
    int mBlinkItemId;
    int mBlinkPhase;
    _dword mBlinkTick;
    // Collected by the script's menu calls, consumed at creation.
    Array<MenuEntry> mMenuEntries;

private:
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
    bool OfferToHandler(UINT message, WPARAM wparam, LPARAM lparam);
    void BuildClassicMenu();
    void CalcNonClient(NCCALCSIZE_PARAMS* params);
    void PaintNonClient();
    bool TrackMenuPoint(UINT message, LPARAM lparam);
    void DrawGroups(Gdiplus::Graphics& canvas, int width, int inset, int stateBit);
    void DrawItem(Gdiplus::Graphics& canvas, MenuBarItem& item, int& x, int y, bool leftToRight, int stateBit,
                  bool blinkHidden);
    void FrameInsets(int& fx, int& fy) const;
    int TitleTopInset() const;

    bool mTrackingLeave;
};

// The default menu command handler: window buttons and the server and boss
// key panels here, everything else (exit, refresh, shortcut, clean cache,
// tray, IM window, page links) through the launcher services.
void RunMenuCommand(int id, StringPtr name, StringPtr url);

// Dispatches messages until WM_QUIT; calls idle whenever the queue is empty
// and sleeps (alertable) between idle calls: 200 ms while the window is
// minimised, 20 ms while it is not in front, else 10 ms when busy, else 0.
void RunMessageLoop(HWND window, IdleCallback idle, bool busy);
// How many message loops have run; lets the run loop notice a pass that
// pumped nothing.
extern _dword gMessageLoopRuns;
// Installed by the web windows; null offers keys to nobody.
extern KeyDownFilter gKeyDownFilter;
// Installed by the launcher; null drops nothing.
extern PostedMessageFilter gPostedMessageFilter;
