/*
 * Runs the single main window and the message loop. Create makes the window from the window
 * settings, then adds the classic menu, tray icon and boss key. Once a title bar picture is set,
 * the frame is custom: CalcNonClient reshapes the client area, PaintNonClient composes border,
 * pictures, title text and the three menu bar groups, and TrackMenuPoint hit-tests the rectangles
 * that drawing stored. Messages not kept go to mOnMessage, or to native handling. When the queue
 * is empty, RunMessageLoop steps the blink and calls the idle callback.
 */
#include "launcher/windows/MainWindow.h"
#include "common/Log.h"
#include "common/Memory.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/GdiScoped.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/Tray.h"
#include "launcher/windows/WindowSettings.h"

#include <gdiplus.h>
#include <windowsx.h>

static const _char* const sClassName = L"Wexel Main Window";

_dword gMessageLoopRuns = 0;
// Both filters are checked in RunMessageLoop before dispatch; a true answer drops the message.
KeyDownFilter gKeyDownFilter = _null;
PostedMessageFilter gPostedMessageFilter = _null;

// A rectangle at -100 on every side contains no point under the strict tests of ItemAt and
// TrackMenuPoint, so an item not drawn yet cannot be hit.
MenuBarItem::MenuBarItem()
    : mId(0), mOrder(0), mState(0), mImage{}, mVisibleMask(_VISIBLE_ALWAYS), mTextOffsetY(0), mTextBack{} {
    mRect.left = mRect.top = mRect.right = mRect.bottom = -100;
}

// Sorts items[lo..hi] by ascending mOrder. j runs up to the first order >= pivot and i down to the
// first order <= pivot; they swap until they cross. The left part recurses, and the right part is
// taken by the loop. Example: orders 3,1,2 with pivot 1 swap to 1,3,2; then lo=1 with pivot 3
// swaps to 1,2,3.
void SortMenuItems(Array<MenuBarItem>& items, int lo, int hi) {
    // The exact partition steps matter: they decide where equal keys land.
    while (lo < hi) {
        _word pivot = items[(_dword)((lo + hi) / 2)].mOrder;
        int i = hi + 1, j = lo - 1;
        for (;;) {
            while (j < hi) {
                j++;
                if (items[(_dword)j].mOrder >= pivot)
                    break;
            }
            while (i > lo) {
                i--;
                if (items[(_dword)i].mOrder <= pivot)
                    break;
            }
            if (j >= i)
                break;
            MenuBarItem swap = std::move(items[(_dword)j]);
            items[(_dword)j] = std::move(items[(_dword)i]);
            items[(_dword)i] = std::move(swap);
        }
        SortMenuItems(items, lo, j - 1);
        lo = i + 1;
    }
}

// mOnCommand starts as RunMenuCommand, so menu commands work before anything else is installed.
// Menu colours are 0xRRGGBB and are made opaque when drawn.
MainWindow::MainWindow()
    : mHwnd(_null), mOnCreated(_null), mOnDestroy(_null), mOnMessage(_null), mOnCommand(RunMenuCommand),
      mMenuFontName(L"黑体"), mMenuTextColour(0xC6AA66), mMenuHoverColour(0xE8B978), mMenuFontSize(13),
      mMinWidth(0), mMinHeight(0), mTitleColour(0), mBorderWidth(0), mBorderColour(0xFFFFFF), mMarginTop(0),
      mMarginLeft(0), mMarginRight(0), mItemSpacing(0), mCaptionExtra(0), mBackgroundLogo(_null),
      mTitleLeft(_null), mTitleMiddle(_null), mTitleRight(_null), mShowLogo(false), mResizable(true),
      mClassicMenu(_null), mTitleIcon(_null), mBlinkItemId(0), mBlinkPhase(0), mBlinkTick(0),
      mTrackingLeave(false) {}

MainWindow& MainWindow::Instance() {
    static MainWindow sMainWindow;
    return sMainWindow;
}

// Registers once per process; a class that is already registered counts as success.
static bool RegisterMainClass(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    if (::GetClassInfoExW(instance, sClassName, &wc))
        return true;
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindow::WindowProc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(_null, (LPCWSTR)IDI_APPLICATION);
    wc.hCursor = ::LoadCursorW(_null, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = sClassName;
    return ::RegisterClassExW(&wc) != 0;
}

// Returns true at once when the window already exists.
bool MainWindow::Create() {
    if (mHwnd != _null)
        return true;
    HINSTANCE instance = ::GetModuleHandleW(_null);
    if (!RegisterMainClass(instance))
        return false;
    const WindowSettings& settings = WindowSettings::Instance();
    _dword flags = settings.mMain.mFlags;
    int width = settings.mMain.mWidth, height = settings.mMain.mHeight;
    // Centred on the primary screen by the settings' size; for example, a 1920-wide screen and a
    // 1000-wide window give x = 460.
    int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    DWORD style = 0, exStyle = 0;
    int createWidth = width, createHeight = height;
    // Flag 0x02 makes a visible child window with no size adjustment. Otherwise 0x01 chooses a
    // captioned window over a popup, and 0x04 and 0x08 add the extended styles below.
    if (flags & 0x02) {
        style = WS_CHILD | WS_VISIBLE;
    } else {
        style = (flags & 0x01) ? WS_CAPTION : WS_POPUP;
        if (flags & 0x04)
            exStyle |= WS_EX_APPWINDOW | WS_EX_TOOLWINDOW;
        if (flags & 0x08)
            exStyle |= WS_EX_TOPMOST;
        // With a custom title bar set, the system and maximise buttons are left off.
        if (mTitleLeft == _null) {
            if (flags & _WF_SYSTEM_BUTTON)
                style |= WS_SYSMENU;
            if (flags & _WF_MAX_BUTTON)
                style |= WS_MAXIMIZEBOX;
        }
        style |= WS_MINIMIZEBOX;
        if (flags & _WF_FIXED_SIZE)
            mResizable = false;
        else
            style |= WS_THICKFRAME;
        // Grows the rectangle by the frame, so that the client area gets the settings' size.
        RECT rect = {0, 0, width, height};
        if (!::AdjustWindowRectEx(&rect, style, FALSE, exStyle))
            return false;
        createWidth = rect.right - rect.left;
        createHeight = rect.bottom - rect.top;
    }
    // Passing this lets WindowProc recognise the window at WM_NCCREATE, so creation messages
    // already go through HandleMessage.
    HWND hwnd = ::CreateWindowExW(exStyle, sClassName, settings.mMain.mTitle, style, x, y, createWidth, createHeight, _null,
                                  _null, instance, this);
    if (hwnd == _null)
        return false;
    mHwnd = hwnd;
    UIThread::Set(::GetCurrentThreadId());
    gGlobal->mMainWindow = this;
    // Without the maximise-at-start flag, the window is moved to the centred place with the
    // unadjusted settings width and height.
    if ((flags & _WF_MAXIMIZE_AT_START) == 0) {
        Log::Trace(L"[MC] Move main window 0x%x at creation to %d, %d, %d, %d", (_dword)(UINT_PTR)hwnd, x, y, width,
                   height);
        ::MoveWindow(hwnd, x, y, width, height, TRUE);
        Log::Trace(L"[MC] Move main window 0x%x at creation to %d, %d, %d, %d done", (_dword)(UINT_PTR)hwnd, x, y,
                   width, height);
    }
    // A failing creation hook destroys the window and makes Create fail.
    if (mOnCreated != _null && !mOnCreated()) {
        ::DestroyWindow(hwnd);
        mHwnd = _null;
        return false;
    }
    HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(101));
    if (icon != _null)
        ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, (LPARAM)icon);
    // Menu, tray icon and boss key are added only after the creation hook has accepted the window.
    BuildClassicMenu();
    AddTrayIcon(hwnd, settings.mMain.mTitle);
    if (settings.mBossKey.mEnabled)
        RegisterBossKey(hwnd, settings.mBossKey.mHotKey);
    return true;
}

void MainWindow::BuildClassicMenu() {
    // Entries not marked custom become classic menu items; the menu itself is made at the first
    // such entry.
    for (const MenuEntry& entry : mMenuEntries) {
        if (entry.mCustom)
            continue;
        if (mClassicMenu == _null)
            mClassicMenu = ::CreateMenu();
        if (mClassicMenu == _null)
            break;
        // The program carries no menu bitmaps, so bitmap entries show their
        // name instead of an empty slot.
        UINT flags = MF_STRING | (entry.mRightAlign ? MFT_RIGHTJUSTIFY : 0);
        ::AppendMenuW(mClassicMenu, flags, (UINT_PTR)entry.mId, entry.mName);
        // Recorded so that WM_COMMAND can map the item id back to its name and url.
        ClassicCommand command = {entry.mId, entry.mName, entry.mUrl};
        mClassicCommands.Append(command);
    }
    if (mClassicMenu != _null)
        ::SetMenu(mHwnd, mClassicMenu);
    // The entries are cleared, so a second call adds only entries added since the first.
    mMenuEntries.Clear();
}

void MainWindow::Destroy() {
    if (mHwnd == _null)
        return;
    HWND hwnd = mHwnd;
    // Tray icon, hot key 0 and the destroy hook are all handled while the window still exists.
    RemoveTrayIcon(hwnd);
    ::UnregisterHotKey(hwnd, 0);
    if (mOnDestroy != _null)
        mOnDestroy(hwnd);
    ::DestroyWindow(hwnd);
    mHwnd = _null;
    if (gGlobal->mMainWindow == this)
        gGlobal->mMainWindow = _null;
}

void MainWindow::Show(int command) {
    if (mHwnd != _null) {
        ::ShowWindow(mHwnd, command);
        ::UpdateWindow(mHwnd);
    }
}

void MainWindow::Hide() {
    if (mHwnd != _null)
        ::ShowWindow(mHwnd, SW_HIDE);
}

bool MainWindow::IsVisible() const { return mHwnd != _null && ::IsWindowVisible(mHwnd); }

bool MainWindow::IsMaximised() const { return mHwnd != _null && ::IsZoomed(mHwnd); }

// Groups outside 0..2 are ignored; the whole group is sorted again by mOrder on each append.
void MainWindow::AddItem(int group, const MenuBarItem& item) {
    if (group < 0 || group > 2)
        return;
    Array<MenuBarItem>& items = mGroups[group];
    items.Append(item);
    SortMenuItems(items, 0, (int)items.Length() - 1);
}

void MainWindow::AddMenuEntry(const MenuEntry& entry) { mMenuEntries.Append(entry); }

// Either all three pictures load or none is taken: on any failure the new ones are freed and the
// old title bar stays.
bool MainWindow::SetTitleBar(StringPtr left, StringPtr middle, StringPtr right) {
    SkinImage* images[3] = {LoadSkinImage(left), LoadSkinImage(middle), LoadSkinImage(right)};
    if (images[0] == _null || images[1] == _null || images[2] == _null) {
        for (SkinImage*& image : images)
            FreeSkinImage(image);
        return false;
    }
    FreeSkinImage(mTitleLeft);
    FreeSkinImage(mTitleMiddle);
    FreeSkinImage(mTitleRight);
    mTitleLeft = images[0];
    mTitleMiddle = images[1];
    mTitleRight = images[2];
    return true;
}

// Changes every item with that id. An empty text or url keeps the old value, while the mask is
// always replaced.
void MainWindow::UpdateItem(int id, StringPtr url, StringPtr text, int mask) {
    for (int group = _GROUP_LEFT; group <= _GROUP_RIGHT; group++) {
        for (MenuBarItem& item : mGroups[group]) {
            if (item.mId != id)
                continue;
            if (!text.IsEmpty())
                item.mText = text;
            if (!url.IsEmpty())
                item.mUrl = url;
            item.mVisibleMask = (_byte)mask;
        }
    }
}

// Item rectangles are relative to the window's top left corner, so the window's screen position is
// added. An item never drawn gives its -100 rectangle, offset the same way.
bool MainWindow::GetItemScreenRect(int id, RECT& rect) const {
    if (mHwnd == _null)
        return false;
    for (int group = _GROUP_LEFT; group <= _GROUP_RIGHT; group++) {
        for (const MenuBarItem& item : mGroups[group]) {
            if (item.mId != id)
                continue;
            RECT window;
            ::GetWindowRect(mHwnd, &window);
            rect = item.mRect;
            ::OffsetRect(&rect, window.left, window.top);
            return true;
        }
    }
    return false;
}

void MainWindow::StartBlink(int id) {
    // When an odd phase is showing, BlinkStep is called once more before the item changes.
    if (mBlinkPhase & 1)
        BlinkStep();
    // With phase and tick at 0, the next BlinkStep only records the time, so the first switch
    // comes 500 ms after that.
    mBlinkItemId = id;
    mBlinkPhase = 0;
    mBlinkTick = 0;
}

void MainWindow::BlinkStep() {
    // Runs from the idle part of RunMessageLoop and needs a blinking item, a custom title bar and
    // a non-empty right group.
    if (mBlinkItemId == 0 || mTitleLeft == _null || mGroups[_GROUP_RIGHT].Length() == 0)
        return;
    _dword now = ::GetTickCount();
    if (mBlinkTick == 0) {
        mBlinkTick = now;
        return;
    }
    if (now - mBlinkTick < 500)
        return;
    // Every 500 ms the phase grows by one and a visible bar repaints; odd phases draw the item's
    // dark half.
    mBlinkTick = 0;
    mBlinkPhase++;
    if (mHwnd != _null && ::IsWindowVisible(mHwnd))
        PaintNonClient();
}

void MainWindow::ResetDynamicItems(StringPtr imDefaultText) {
    // Mask 0 hides these items in both window states until UpdateItem gives them a mask again.
    UpdateItem(_CMD_IM, L"", imDefaultText, 0);
    UpdateItem(_CMD_USER, L"", L"", 0);
    UpdateItem(_CMD_SERVER_LIST, L"", L"", 0);
    UpdateItem(_CMD_SERVER_LABEL, L"", L"", 0);
}

// Finds the first item whose drawn rectangle strictly contains the point, searching the system
// group, then the left group, then the right group.
MenuBarItem* MainWindow::ItemAt(POINT point) {
    static const int order[3] = {_GROUP_SYSTEM, _GROUP_LEFT, _GROUP_RIGHT};
    for (int group : order)
        for (MenuBarItem& item : mGroups[group])
            if (item.mRect.left < point.x && point.x < item.mRect.right && item.mRect.top < point.y &&
                point.y < item.mRect.bottom)
                return &item;
    return _null;
}

void MainWindow::FreeImages() {
    for (Array<MenuBarItem>& group : mGroups) {
        for (MenuBarItem& item : group) {
            for (SkinImage*& image : item.mImage)
                FreeSkinImage(image);
            for (SkinImage*& image : item.mTextBack)
                FreeSkinImage(image);
        }
    }
}

void MainWindow::FrameInsets(int& fx, int& fy) const {
    // Resizable windows use the sizing-frame metrics, fixed ones the dialog-frame metrics.
    fx = ::GetSystemMetrics(mResizable ? SM_CXFRAME : SM_CXDLGFRAME);
    fy = ::GetSystemMetrics(mResizable ? SM_CYFRAME : SM_CYDLGFRAME);
}

// When not maximised, the inset is the border width. When maximised, it is how far the system
// title bar lies below the window's top edge, or 0 if that cannot be read.
int MainWindow::TitleTopInset() const {
    if (!IsMaximised())
        return mBorderWidth;
    TITLEBARINFO info = {};
    info.cbSize = sizeof(info);
    RECT window;
    ::GetWindowRect(mHwnd, &window);
    if (!::GetTitleBarInfo(mHwnd, &info))
        return 0;
    return info.rcTitleBar.top - window.top;
}

void MainWindow::CalcNonClient(NCCALCSIZE_PARAMS* params) {
    int fx, fy;
    FrameInsets(fx, fy);
    TITLEBARINFO info = {};
    info.cbSize = sizeof(info);
    // mCaptionExtra is what the custom bar adds beyond the system caption. For example, a 60-pixel
    // title picture, a 1-pixel border, fy 4 and a 23-pixel caption give 34.
    if (::GetTitleBarInfo(mHwnd, &info) && info.rcTitleBar.bottom > info.rcTitleBar.top)
        mCaptionExtra = SkinImageHeight(mTitleLeft) + mBorderWidth - fy - (info.rcTitleBar.bottom - info.rcTitleBar.top);
    // The rectangle is reshaped before DefWindowProc removes the standard frame and caption from
    // it, so the end result is the custom layout.
    RECT& rect = params->rgrc[0];
    if (::IsZoomed(mHwnd)) {
        rect.top += (fy - mBorderWidth) + mCaptionExtra;
    } else {
        rect.top += mCaptionExtra;
        // When restored, left, right and bottom move outward by fx less the border width.
        rect.left -= fx - mBorderWidth;
        rect.right += fx - mBorderWidth;
        rect.bottom += fx - mBorderWidth;
    }
}

// The menu font, falling back to the generic sans-serif face when the named
// one is not installed.
struct MenuFont {
    // The font belongs to the cache and is never freed here; its family is copied for measuring
    // outlines.
    MenuFont(StringPtr name, int size) : mFont(CachedSkinFont(name, size)), mSize(size) {
        mFont->GetFamily(&mFamily);
    }
    // The bounding box of the text's outline, truncated to integers.
    SIZE Measure(StringPtr text) const {
        // Measures the outline path at mSize units, so the result can differ from the drawn
        // string's width. For example, bounds of 30.7 by 12.9 give 30 by 12.
        Gdiplus::GraphicsPath path;
        Gdiplus::StringFormat format;
        path.AddString(text, -1, &mFamily, Gdiplus::FontStyleRegular, (Gdiplus::REAL)mSize, Gdiplus::PointF(0, 0),
                       &format);
        Gdiplus::RectF bounds;
        path.GetBounds(&bounds);
        SIZE size = {(LONG)bounds.Width, (LONG)bounds.Height};
        return size;
    }

    Gdiplus::Font* mFont; // the cache's
    Gdiplus::FontFamily mFamily;
    int mSize;
};

// Both statics are set only while a title bar is composed: sMenuFont by DrawGroups and sSurface by
// ComposeTitleBar. DrawItem relies on both.
static MenuFont* sMenuFont = _null;
// The surface being composed, for drawing pictures at their own size.
static SkinSurface* sSurface = _null;

// Lays out one item from x in the given direction, draws it, stores its rectangle, and leaves x at
// its far edge. Left to right from x=10 with spacing 4, a 20-pixel picture and 30-pixel text (cell
// 45) give left 14, text at 34, end 79, and x becomes 79. Right to left from 500 give end 496,
// text at 451, left 431, and x becomes 431.
void MainWindow::DrawItem(Gdiplus::Graphics& canvas, MenuBarItem& item, int& x, int y, bool leftToRight,
                          int stateBit, bool blinkHidden) {
    int state = item.mState >= 0 && item.mState < 3 ? item.mState : 0;
    SkinImage* image = item.mImage[state];
    bool hasText = !item.mText.IsEmpty();
    if (image == _null && !hasText)
        return;
    // An item hidden in this window state loses its rectangle, so it cannot be hit.
    if ((item.mVisibleMask & stateBit) == 0) {
        item.mRect.left = item.mRect.top = item.mRect.right = item.mRect.bottom = -100;
        return;
    }
    int imageWidth = SkinImageWidth(image), imageHeight = SkinImageHeight(image);
    SIZE textSize = {0, 0};
    int cell = 0;
    if (hasText) {
        textSize = sMenuFont->Measure(item.mText);
        cell = textSize.cx + 15;
    }
    int left, textX, end;
    x += leftToRight ? mItemSpacing : -mItemSpacing;
    if (leftToRight) {
        left = x;
        textX = x + imageWidth;
        end = textX + cell;
    } else {
        end = x;
        textX = x - cell;
        left = textX - imageWidth;
    }
    SkinImage* back = item.mTextBack[state == 1 ? 1 : 0];
    // The dark half reuses the rectangle from the previous draw and moves x to its edge.
    if (blinkHidden) {
        // The dark half of a blink: only the text background remains.
        if (item.mTextBack[0] != _null)
            canvas.DrawImage(SkinImagePixels(item.mTextBack[0]), Gdiplus::Rect(item.mRect.left, item.mRect.top,
                                                              item.mRect.right - item.mRect.left,
                                                              SkinImageHeight(item.mTextBack[0])));
        x = leftToRight ? item.mRect.right : item.mRect.left;
        return;
    }
    if (image != _null)
        DrawSkinImage(*sSurface, canvas, image, left, y, imageWidth, imageHeight);
    if (hasText) {
        if (back != _null)
            canvas.DrawImage(SkinImagePixels(back), Gdiplus::Rect(textX, y, cell, imageHeight));
        // Hover (state 1) uses the hover colour and the hover text background.
        _dword colour = state == 1 ? mMenuHoverColour : mMenuTextColour;
        Gdiplus::SolidBrush brush(Gdiplus::Color(0xFF000000 | colour));
        canvas.DrawString(item.mText, -1, sMenuFont->mFont,
                          Gdiplus::PointF((Gdiplus::REAL)textX, (Gdiplus::REAL)(y + item.mTextOffsetY)), &brush);
    }
    item.mRect.left = left;
    item.mRect.top = y;
    item.mRect.right = end;
    item.mRect.bottom = y + (imageHeight > textSize.cy ? imageHeight : (int)textSize.cy);
    x = leftToRight ? end : left;
}

// System items run right to left from the window's right edge on the inset line. Left items run
// rightward after mMarginLeft, and right items leftward before mMarginRight, both mMarginTop
// lower. stateBit is 1 when maximised and 2 otherwise.
void MainWindow::DrawGroups(Gdiplus::Graphics& canvas, int width, int inset, int stateBit) {
    // The font lives on this stack frame, so sMenuFont is cleared before returning.
    MenuFont font(mMenuFontName, mMenuFontSize);
    sMenuFont = &font;
    canvas.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    int x = width - inset;
    for (MenuBarItem& item : mGroups[_GROUP_SYSTEM])
        DrawItem(canvas, item, x, inset, false, stateBit, false);
    x = inset + mMarginLeft;
    for (MenuBarItem& item : mGroups[_GROUP_LEFT])
        DrawItem(canvas, item, x, inset + mMarginTop, true, stateBit, false);
    x = width - mMarginRight - inset;
    for (MenuBarItem& item : mGroups[_GROUP_RIGHT]) {
        // An odd phase count means the last blink step drew the dark half.
        bool hidden = mBlinkItemId != 0 && item.mId == mBlinkItemId && (mBlinkPhase & 1) == 1 &&
                      item.mRect.left != -100;
        DrawItem(canvas, item, x, inset + mMarginTop, false, stateBit, hidden);
    }
    sMenuFont = _null;
}

// Builds a surface as wide as the window and inset plus title height tall. It holds, in order, the
// border fill, left picture, tiled middle, right picture, icon, GDI title text and the menu
// groups.
bool MainWindow::ComposeTitleBar(SkinSurface& surface) {
    if (mHwnd == _null || mTitleLeft == _null)
        return false;
    RECT window;
    ::GetWindowRect(mHwnd, &window);
    int width = window.right - window.left;
    int inset = TitleTopInset();
    int leftWidth = SkinImageWidth(mTitleLeft), titleHeight = SkinImageHeight(mTitleLeft);
    if (!surface.Create(mHwnd, width, inset + titleHeight))
        return false;

    Gdiplus::Graphics* canvas = surface.Canvas();
    if (canvas == _null)
        return false;
    if (inset > 0) {
        Gdiplus::SolidBrush border(Gdiplus::Color(0xFF000000 | mBorderColour));
        canvas->FillRectangle(&border, 0, 0, width, inset + titleHeight);
    }
    sSurface = &surface;
    DrawSkinImage(surface, *canvas, mTitleLeft, inset, inset, leftWidth, titleHeight);
    int middleWidth = SkinImageWidth(mTitleMiddle), rightWidth = SkinImageWidth(mTitleRight);
    int span = width - 2 * inset - leftWidth - rightWidth;
    if (span >= 0 && middleWidth > 0) {
        // One copy more than fits covers the remainder; a 250-pixel span with a 100-pixel middle
        // draws 3 copies, and the right picture drawn afterwards covers the overshoot.
        int copies = span / middleWidth + 1;
        for (int i = 0; i < copies; i++)
            DrawSkinImage(surface, *canvas, mTitleMiddle, inset + leftWidth + i * middleWidth, inset, middleWidth,
                          SkinImageHeight(mTitleMiddle));
    }
    if (mTitleRight != _null)
        DrawSkinImage(surface, *canvas, mTitleRight, width - rightWidth - inset, inset, rightWidth,
                      SkinImageHeight(mTitleRight));
    if (mTitleIcon != _null)
        DrawSkinImage(surface, *canvas, mTitleIcon, inset + 4, inset + 4, SkinImageWidth(mTitleIcon),
                      SkinImageHeight(mTitleIcon));
    // The GDI+ canvas is deleted before GDI writes the title on the same DC and is made anew
    // afterwards, with GdiFlush in between.
    delete canvas;

    if (!mTitleFont.IsEmpty()) {
        _char text[1025];
        int length = ::GetWindowTextW(mHwnd, text, 1025);
        LOGFONTW face = {};
        ::lstrcpynW(face.lfFaceName, mTitleFont, LF_FACESIZE); // cut to 31 characters
        ScopedFont font(::CreateFontIndirectW(&face));
        {
            ScopedSelection selected(surface.mDC, font.Get());
            ::SetBkMode(surface.mDC, TRANSPARENT);
            ::SetTextColor(surface.mDC, SkinColour(mTitleColour));
            // The text box starts 8 pixels right of the icon and ends mMarginTop below the inset,
            // above the menu items.
            RECT box = {inset + SkinImageWidth(mTitleIcon) + 8, inset + 4, width - 2 * inset, inset + mMarginTop};
            ::DrawTextW(surface.mDC, text, length, &box, 0);
        }
        ::GdiFlush();
    }

    canvas = surface.Canvas();
    if (canvas == _null)
        return false;
    // Drawn last, so the menu items lie over pictures and title.
    DrawGroups(*canvas, width, inset, IsMaximised() ? 1 : 2);
    delete canvas;
    return true;
}

// Paints the frame through the window DC: border strips when restored, then the composed bar.
void MainWindow::PaintNonClient() {
    if (mHwnd == _null || mTitleLeft == _null)
        return;
    RECT window;
    ::GetWindowRect(mHwnd, &window);
    int width = window.right - window.left, height = window.bottom - window.top;
    bool maximised = IsMaximised();
    ScopedWindowDC windowDC(mHwnd, true);
    HDC dc = windowDC.Get();
    if (dc == _null)
        return;
    int border = mBorderWidth;
    if (!maximised && border > 0) {
        ScopedBrush brush(::CreateSolidBrush(SkinColour(mBorderColour)));
        RECT strips[4] = {{0, 0, width, border},
                          {0, 0, border, height},
                          {width - border, 0, width, height},
                          {0, height - border, width, height}};
        for (RECT& strip : strips)
            ::FillRect(dc, &strip, brush.Get());
    }
    SkinSurface surface;
    if (ComposeTitleBar(surface)) {
        // When restored, the border pixels already painted are skipped on the band's top and
        // sides.
        int from = maximised ? 0 : border;
        // The band ends where the client area begins; nothing below it is ours.
        ::BitBlt(dc, from, from, width - 2 * from, surface.mHeight - from, surface.mDC, from, from, SRCCOPY);
    }
}

// Hit-tests the drawn items in window coordinates. The first hit moves the point to -200, so no
// later item matches. Mouse moves set hover; a click records the item and runs its command after
// any repaint. Returns true when a command ran, and HandleMessage then answers 0.
bool MainWindow::TrackMenuPoint(UINT message, LPARAM lparam) {
    RECT window;
    ::GetWindowRect(mHwnd, &window);
    POINT point = {GET_X_LPARAM(lparam) - window.left, GET_Y_LPARAM(lparam) - window.top};
    if (message == WM_NCMOUSELEAVE) {
        // Leaving the bar puts the point outside every item, so all hover states reset.
        point.x = point.y = -200;
        mTrackingLeave = false;
    } else if (message == WM_NCMOUSEMOVE && !mTrackingLeave) {
        // Without asking, the window never hears that the cursor left the bar.
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE | TME_NONCLIENT, mHwnd, 0};
        mTrackingLeave = ::TrackMouseEvent(&track) != FALSE;
    }
    int stateBit = IsMaximised() ? 1 : 2;
    bool ran = false, changed = false;
    int commandId = 0;
    String commandUrl;
    static const int order[3] = {_GROUP_SYSTEM, _GROUP_LEFT, _GROUP_RIGHT};
    for (int group : order) {
        for (MenuBarItem& item : mGroups[group]) {
            bool inside = item.mRect.left < point.x && point.x < item.mRect.right && item.mRect.top < point.y &&
                          point.y < item.mRect.bottom;
            if (inside) {
                if (message == WM_NCLBUTTONDOWN) {
                    ran = true;
                    commandId = item.mId;
                    commandUrl = item.mUrl;
                } else if (message == WM_NCMOUSEMOVE && item.mState == 0) {
                    item.mState = 1;
                    changed = true;
                }
                point.x = point.y = -200;
            } else if (item.mState != 0) {
                item.mState = 0;
                // A reset state repaints only when the item is visible in this window state.
                if (item.mVisibleMask & stateBit)
                    changed = true;
            }
        }
    }
    if (changed)
        PaintNonClient();
    // The command runs after the loops and the repaint, with an empty name.
    if (ran && mOnCommand != _null)
        mOnCommand(commandId, L"", commandUrl);
    return ran;
}

bool MainWindow::OfferToHandler(UINT message, WPARAM wparam, LPARAM lparam) {
    WindowMessage record = {mHwnd, message, wparam, lparam, _null};
    if (mOnMessage != _null)
        return mOnMessage(record);
    // No launcher handler yet: the window still answers the messages that
    // belong to its own features, so a bare launcher stays usable.
    return HandleLauncherMessageNatively(record);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    MainWindow& main = Instance();
    // Captures the handle before CreateWindowEx returns, and only for the create call that passed
    // this main window.
    if (message == WM_NCCREATE) {
        CREATESTRUCTW* create = (CREATESTRUCTW*)lparam;
        if (create->lpCreateParams == &main && main.mHwnd == _null)
            main.mHwnd = hwnd;
    }
    // Any other window of this class gets default handling.
    if (hwnd != main.mHwnd)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    // The handle is cleared with the last message, so a window destroyed outside Destroy leaves no
    // stale handle.
    if (message == WM_NCDESTROY) {
        main.mHwnd = _null;
        if (gGlobal->mMainWindow == &main)
            gGlobal->mMainWindow = _null;
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return main.HandleMessage(message, wparam, lparam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND hwnd = mHwnd;
    bool custom = mTitleLeft != _null;
    switch (message) {
    case WM_SIZE:
        // A custom, resizable window maximised while visible covers the monitor's work area with
        // its frame outside it. For example, a work area of 0,0 to 1920,1040 with fx=fy=4 gives
        // -4,-4 and 1928 by 1048.
        if (wparam == SIZE_MAXIMIZED && custom && mResizable && ::IsWindowVisible(hwnd)) {
            int fx, fy;
            FrameInsets(fx, fy);
            RECT work;
            MONITORINFO info = {};
            info.cbSize = sizeof(info);
            if (::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info))
                work = info.rcWork;
            else
                ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            ::SetWindowPos(hwnd, _null, work.left - fx, work.top - fy, work.right - work.left + 2 * fx,
                           work.bottom - work.top + 2 * fy, SWP_NOSENDCHANGING | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        break;
    case WM_PAINT:
        // Paints the logo centred by the window size on white, then offers the message to the
        // handler; the paint is answered 0 whatever the handler says.
        if (mBackgroundLogo != _null && mShowLogo) {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(hwnd, &paint);
            RECT client, window;
            ::GetClientRect(hwnd, &client);
            ::GetWindowRect(hwnd, &window);
            ::FillRect(dc, &client, (HBRUSH)::GetStockObject(WHITE_BRUSH));
            {
                Gdiplus::Graphics canvas(dc);
                int width = window.right - window.left, height = window.bottom - window.top;
                canvas.DrawImage(SkinImagePixels(mBackgroundLogo), width / 2 - SkinImageWidth(mBackgroundLogo) / 2,
                                 height / 2 - SkinImageHeight(mBackgroundLogo) / 2, SkinImageWidth(mBackgroundLogo),
                                 SkinImageHeight(mBackgroundLogo));
            }
            ::EndPaint(hwnd, &paint);
            OfferToHandler(message, wparam, lparam);
            return 0;
        }
        break;
    case WM_GETMINMAXINFO:
        if (mMinWidth != 0 && mMinHeight != 0) {
            MINMAXINFO* info = (MINMAXINFO*)lparam;
            info->ptMinTrackSize.x = mMinWidth;
            info->ptMinTrackSize.y = mMinHeight;
        }
        OfferToHandler(message, wparam, lparam);
        return 0;
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONDOWN:
        // The custom bar shows no system menu: mode is cancelled and the message is answered 1.
        if (custom) {
            ::SendMessageW(hwnd, WM_CANCELMODE, 0, 0);
            return 1;
        }
        break;
    case WM_NCCALCSIZE:
        if (custom && wparam == TRUE)
            CalcNonClient((NCCALCSIZE_PARAMS*)lparam);
        break;
    case WM_NCHITTEST: {
        LRESULT hit = ::DefWindowProcW(hwnd, message, wparam, lparam);
        // System caption buttons become caption hits, so clicking where they lie under the custom
        // bar drags the window instead.
        if (custom && (hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTCLOSE))
            hit = HTCAPTION;
        return hit;
    }
    case WM_NCPAINT:
        if (custom) {
            PaintNonClient();
            return 0;
        }
        break;
    case WM_NCACTIVATE:
        // Answering TRUE without default handling keeps the system from drawing its caption; the
        // bar repaints only on activation.
        if (custom) {
            if (wparam)
                PaintNonClient();
            return TRUE;
        }
        break;
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCMOUSELEAVE:
        // Default handling runs unless an item's command ran.
        if (custom && TrackMenuPoint(message, lparam))
            return 0;
        break;
    case WM_NCLBUTTONDBLCLK:
        if (custom) {
            RECT window;
            ::GetWindowRect(hwnd, &window);
            bool maximised = IsMaximised();
            // Below the menu line a double click is swallowed. Above it, a restored window
            // maximises, and a maximised one goes on to default handling.
            int line = window.top + (maximised ? TitleTopInset() : mBorderWidth) + mMarginTop;
            if (GET_Y_LPARAM(lparam) > line)
                return 0;
            if (!maximised) {
                ::ShowWindow(hwnd, SW_SHOWMAXIMIZED);
                return 0;
            }
        }
        break;
    case WM_ERASEBKGND:
        // Erasing is skipped and not offered to the handler.
        return 0;
    case WM_COMMAND:
        for (const ClassicCommand& command : mClassicCommands) {
            if ((WPARAM)command.mId == wparam) {
                // Copied, so the handler gets values that do not depend on mClassicCommands while
                // it runs.
                ClassicCommand copy = command;
                if (mOnCommand != _null)
                    mOnCommand(copy.mId, copy.mName, copy.mUrl);
                break;
            }
        }
        break;
    case WM_SETCURSOR:
        // Only the client area's cursor is offered to the handler; elsewhere the default applies.
        if (LOWORD(lparam) == HTCLIENT && OfferToHandler(message, wparam, lparam))
            return 0;
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_CLOSE:
        // A handler answering true keeps the window open. Otherwise the menu and item pictures are
        // freed, a quit is posted, and default handling destroys the window.
        if (OfferToHandler(message, wparam, lparam))
            return 0;
        if (mClassicMenu != _null) {
            ::SetMenu(hwnd, _null);
            ::DestroyMenu(mClassicMenu);
            mClassicMenu = _null;
        }
        FreeImages();
        ::PostQuitMessage(0);
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    if (OfferToHandler(message, wparam, lparam))
        return 0;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Drains every queued message before any idle work; WM_QUIT, or an idle callback returning false,
// ends the loop.
void RunMessageLoop(HWND window, IdleCallback idle, bool busy) {
    gMessageLoopRuns++;
    _dword last = ::GetTickCount();
    for (;;) {
        MSG msg;
        if (::PeekMessageW(&msg, _null, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            // The posted-message filter sees every message first; the key filter sees only
            // WM_KEYDOWN. A true answer drops the message untranslated.
            if (gPostedMessageFilter != _null && gPostedMessageFilter(msg))
                continue;
            if (msg.message == WM_KEYDOWN && gKeyDownFilter != _null && gKeyDownFilter(msg))
                continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            continue;
        }
        MainWindow::Instance().BlinkStep();
        if (idle != _null) {
            _dword now = ::GetTickCount();
            // Milliseconds since the previous idle call, or since the loop began for the first
            // call.
            _dword elapsed = now - last;
            last = now;
            if (!idle(elapsed))
                break;
        }
        // A busy loop rests 10 ms and others 0; a minimised window rests 200 ms, a background
        // window 20. With no idle callback and no rest, the loop waits for messages, which a busy
        // loop never does.
        DWORD sleep = busy ? 10 : 0;
        if (window != _null && ::IsIconic(window))
            sleep = 200;
        else if (window != _null && ::GetForegroundWindow() != window)
            sleep = 20;
        if (sleep == 0 && idle == _null) {
            // Nothing to poll: wait for the next message instead of spinning.
            ::MsgWaitForMultipleObjectsEx(0, _null, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
            continue;
        }
        ::SleepEx(sleep, TRUE);
    }
}
