/*
 * Builds the launcher's built-in look from named skin images: the first frame with its buttons and
 * page area, the main window's title bar, borders and menu bar items, and the dialog frames with
 * their controls. ApplyDefaultSkin makes the first frame at once, then finishes the rest either
 * directly or from a zero-delay thread timer. FinishDefaultSkin skips what already exists, so it
 * may run after another skin has filled some parts. The static timer id is the only state shared
 * between these calls.
 */
#include "launcher/windows/DefaultSkin.h"
#include "common/StringFormatter.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/WindowSettings.h"

static const _dword _TEXT_COLOUR = 0xE8E2D0;
static const _dword _TITLE_COLOUR = 0xE8B978;
static const _char* const sFont = L"微软雅黑";

// False when frame 0 has not been created yet; this only dresses an existing frame. The page area
// spans x 16 to 784 (16 + 768), the same right edge as the buttons (752 + 32).
bool ApplyDefaultFirstFrame() {
    FrameWindow* frame = FrameWindow::At(0);
    if (frame == _null)
        return false;
    frame->SetBackground(L"frame0_bg.png");
    frame->AddButton(_BUTTON_MINIMISE, 716, 10, 32, 28, L"frame0_min.png", L"frame0_min_hover.png",
                     L"frame0_min_down.png", true, _null);
    frame->AddButton(_BUTTON_CLOSE, 752, 10, 32, 28, L"frame0_close.png", L"frame0_close_hover.png",
                     L"frame0_close_down.png", true, _null);
    // The portal page floats over the panel below the title band.
    frame->mPageOffsetX = 16;
    frame->mPageOffsetY = 52;
    frame->mPageWidth = 768;
    frame->mPageHeight = 532;
    return true;
}

// Derives three state images from one base name: "menu_home" loads menu_home.png,
// menu_home_hover.png and menu_home_down.png into slots 0 to 2. Only items with text get the text
// background pair and the 7-pixel text offset. The order is narrowed to _word and the mask to
// _byte.
static MenuBarItem Item(int id, int order, int mask, const _char* image, const _char* text) {
    MenuBarItem item;
    item.mId = id;
    item.mOrder = (_word)order;
    item.mVisibleMask = (_byte)mask;
    String base(image);
    item.mImage[0] = LoadSkinImage(base + L".png");
    item.mImage[1] = LoadSkinImage(base + L"_hover.png");
    item.mImage[2] = LoadSkinImage(base + L"_down.png");
    if (text != _null) {
        item.mText = text;
        item.mTextOffsetY = 7;
        item.mTextBack[0] = LoadSkinImage(L"menu_text_bg.png");
        item.mTextBack[1] = LoadSkinImage(L"menu_text_bg_hover.png");
    }
    return item;
}

void ApplyDefaultMainWindowSkin() {
    MainWindow& main = MainWindow::Instance();
    main.SetTitleBar(L"title_left.png", L"title_mid.png", L"title_right.png");
    // The image held before is freed before it is replaced, so a skin applied earlier does not
    // stay loaded.
    FreeSkinImage(main.mTitleIcon);
    main.mTitleIcon = LoadSkinImage(L"title_icon.png");
    FreeSkinImage(main.mBackgroundLogo);
    main.mBackgroundLogo = LoadSkinImage(L"logo.png");
    main.mTitleFont = sFont;
    main.mTitleColour = _TITLE_COLOUR;
    main.mBorderWidth = 2;
    main.mBorderColour = 0x2A3A5C;
    main.mMarginTop = 32;
    main.mMarginLeft = 150;
    main.mMarginRight = 12;
    main.mItemSpacing = 6;
    main.mMinWidth = 1000;
    main.mMinHeight = 700;
    main.mMenuFontName = sFont;

    main.AddItem(_GROUP_LEFT, Item(1, 1, _VISIBLE_ALWAYS, L"menu_home", L"官网首页"));
    main.AddItem(_GROUP_LEFT, Item(_CMD_GAME, 2, _VISIBLE_ALWAYS, L"menu_game", L"进入游戏"));
    main.AddItem(_GROUP_LEFT, Item(_CMD_REFRESH, 3, _VISIBLE_ALWAYS, L"menu_refresh", L"刷新"));
    main.AddItem(_GROUP_LEFT, Item(_CMD_CLEAN_CACHE, 4, _VISIBLE_ALWAYS, L"menu_clean", L"清理缓存"));
    main.AddItem(_GROUP_RIGHT, Item(_CMD_BOSS_KEY, 1, _VISIBLE_ALWAYS, L"menu_boss", L"老板键"));
    // These two items are added with _VISIBLE_NEVER, so they take their group slots but are hidden
    // until their mask is changed.
    main.AddItem(_GROUP_RIGHT, Item(_CMD_IM, 2, _VISIBLE_NEVER, L"menu_im", L"VIP专线"));
    main.AddItem(_GROUP_RIGHT, Item(_CMD_SERVER_LIST, 3, _VISIBLE_NEVER, L"menu_server", _null));
    main.AddItem(_GROUP_SYSTEM, Item(_CMD_CLOSE, 1, _VISIBLE_ALWAYS, L"sys_close", _null));
    // Maximise and restore share order 2 but carry the normal and maximised masks.
    main.AddItem(_GROUP_SYSTEM, Item(_CMD_MAXIMISE, 2, _VISIBLE_NORMAL, L"sys_max", _null));
    main.AddItem(_GROUP_SYSTEM, Item(_CMD_RESTORE, 2, _VISIBLE_MAXIMISED, L"sys_restore", _null));
    main.AddItem(_GROUP_SYSTEM, Item(_CMD_MINIMISE, 3, _VISIBLE_ALWAYS, L"sys_min", _null));
    main.AddItem(_GROUP_SYSTEM, Item(_CMD_TRAY, 4, _VISIBLE_ALWAYS, L"sys_tray", _null));
}

// A dialog frame of type 2 with its background and close button, centred on
// the screen.
static FrameWindow* NewDialog(int index, int width, int height) {
    // Centred on the primary screen: a 320-wide dialog on a 1920-wide screen gets x = (1920 - 320)
    // / 2 = 800. The close button at width - 34 ends 8 pixels from the right edge (286 + 26 =
    // 312).
    int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    FrameWindow* frame = FrameWindow::Create(index, 2, x, y, width, height, WindowSettings::Instance().mMain.mTitle);
    if (frame == _null)
        return _null;
    frame->SetBackground(FormatString(L"dlg%d_bg.png", index));
    frame->AddButton(_BUTTON_CLOSE, width - 34, 8, 26, 26, L"dlg_close.png", L"dlg_close_hover.png",
                     L"dlg_close_down.png", true, _null);
    return frame;
}

// A 100x34 user button that carries a message and its parameters. Every caller passes the dialog
// index as wparam, so one handler can tell which frame sent it.
static void MessageButton(FrameWindow* frame, int x, int y, const _char* image, UINT message, WPARAM wparam,
                          LPARAM lparam) {
    String base(image);
    FrameButton* button = frame->AddButton(_BUTTON_USER, x, y, 100, 34, base + L".png", base + L"_hover.png",
                                           base + L"_down.png", true, _null);
    button->mMessage = message;
    button->mWParam = wparam;
    button->mLParam = lparam;
}

// False for an index with no default layout or when the frame cannot be created; true once its
// controls are added.
bool CreateDefaultDialog(int index) {
    FrameWindow* frame = _null;
    switch (index) {
    case _FRAME_SERVER_CHANGE:
        if ((frame = NewDialog(index, 320, 220)) == _null)
            return false;
        frame->AddLabel(0, 24, 56, 272, 24, L"", sFont, _TEXT_COLOUR, 16, 0);
        frame->AddComboBox(0, 24, 92, 272, 200, sFont, 0, 16, L"");
        MessageButton(frame, 50, 164, L"btn_change", _WM_CHANGE_SERVER, index, 0);
        MessageButton(frame, 170, 164, L"btn_logoff", _WM_LOG_OFF, index, 0);
        return true;
    case _FRAME_BOSS_KEY:
        if ((frame = NewDialog(index, 340, 220)) == _null)
            return false;
        frame->AddCheckBox(0, 28, 60, 18, 18);
        frame->AddLabel(1, 52, 58, 260, 22, L"启用老板键", sFont, _TEXT_COLOUR, 16, 0);
        frame->AddHotKeyBox(0, 28, 96, 284, 26, sFont, 0, 16, L"");
        MessageButton(frame, 60, 164, L"btn_save", _WM_SAVE_BOSS_KEY, index, 0);
        MessageButton(frame, 180, 164, L"btn_cancel", _WM_CLOSE_FRAME, index, 0);
        return true;
    case _FRAME_CONFIRM:
        if ((frame = NewDialog(index, 360, 200)) == _null)
            return false;
        frame->AddLabel(0, 20, 12, 260, 24, L"", sFont, _TITLE_COLOUR, 16, 0);
        frame->AddLabel(1, 30, 58, 300, 72, L"", sFont, _TEXT_COLOUR, 16, 1);
        MessageButton(frame, 66, 148, L"btn_ok", _WM_CONFIRM, index, 0);
        MessageButton(frame, 194, 148, L"btn_cancel", _WM_CLOSE_FRAME, index, 0);
        return true;
    case _FRAME_PLUGIN_SETUP:
        if ((frame = NewDialog(index, 420, 260)) == _null)
            return false;
        frame->AddLabel(0, 36, 64, 348, 100, L"运行游戏需要安装游戏插件，点击“安装”开始安装。", sFont, _TEXT_COLOUR,
                        16, 0);
        MessageButton(frame, 160, 198, L"btn_install", _WM_SETUP_PLUGIN, index, 0);
        return true;
    case _FRAME_PLUGIN_FOLLOWUP:
        if ((frame = NewDialog(index, 420, 260)) == _null)
            return false;
        frame->AddLabel(0, 36, 64, 348, 100, L"插件安装完成后，请重新启动微端。", sFont, _TEXT_COLOUR, 16, 0);
        // Unlike the other dialogs, this one's only action button is a close button, so it sends
        // no message of its own.
        frame->AddButton(_BUTTON_CLOSE, 160, 198, 100, 34, L"btn_ok.png", L"btn_ok_hover.png", L"btn_ok_down.png",
                         true, _null);
        return true;
    case _FRAME_PROGRESS:
        if ((frame = NewDialog(index, 420, 180)) == _null)
            return false;
        frame->AddLabel(0, 36, 56, 348, 24, L"正在复制文件，请稍候…", sFont, _TEXT_COLOUR, 16, 0);
        frame->AddProgressBar(0, 30, 100, 360, 20, sFont, 0xFFFFFF, 13, 1, L"progress_full.png",
                              L"progress_empty.png");
        return true;
    }
    return false;
}

// Id of the pending deferred-build timer; 0 when none is pending.
static UINT_PTR sRestTimer = 0;

// Thread timers repeat until killed, so the timer is killed first and the id cleared.
// FinishDefaultSkin then runs once.
static void CALLBACK BuildRest(HWND, UINT, UINT_PTR, DWORD) {
    ::KillTimer(_null, sRestTimer);
    sRestTimer = 0;
    FinishDefaultSkin();
}

void FinishDefaultSkin() {
    // A direct call cancels a pending timer so its callback cannot build the rest a second time.
    if (sRestTimer != 0) {
        ::KillTimer(_null, sRestTimer);
        sRestTimer = 0;
    }
    MainWindow& main = MainWindow::Instance();
    // Skipped when a title bar was already set or the window already exists, so a custom skin is
    // not overwritten.
    if (!main.HasCustomTitleBar() && !main.Exists())
        ApplyDefaultMainWindowSkin();
    // Creates only the dialogs that are missing in this index range, so repeated calls or dialogs
    // from another skin produce no duplicates.
    for (int i = _FRAME_SERVER_CHANGE; i <= _FRAME_PLUGIN_FOLLOWUP; i++)
        if (FrameWindow::At(i) == _null)
            CreateDefaultDialog(i);
}

void ApplyDefaultSkin(bool deferRest) {
    ApplyDefaultFirstFrame();
    // Decoding the other seventy pictures takes longer than everything
    // before the first window together; none of them is on screen before
    // the player acts, so they are made once the message loop first idles.
    if (deferRest)
        sRestTimer = ::SetTimer(_null, 0, 0, BuildRest);
    // Covers three cases. With deferRest false, the build runs now. When SetTimer fails and
    // returns 0, it also runs now. If a timer from an earlier deferred call is still pending, that
    // timer finishes the work instead.
    if (sRestTimer == 0)
        FinishDefaultSkin();
}
