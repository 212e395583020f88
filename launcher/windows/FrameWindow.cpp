/*
 * Keeps up to _FRAME_COUNT skinned popup windows in a static table by index and draws their
 * background, buttons, progress bars and labels from skin images. Create only records a frame; the
 * window itself is made by MakeWindow, at once for _FRAME_FIRST and otherwise on first need
 * (Handle, ShowWith, SetupRegion, the control getters and setters). Combo, check and hot-key boxes
 * added before that are kept as records and become child windows in MakeWindow. Compose runs
 * DrawContent into a SkinSurface: a frame with paint mode 0 is layered and pushed whole with
 * UpdateLayeredWindow, while other frames are blitted on WM_PAINT or Redraw. WindowProc passes
 * each message to the optional hook and then to HandleMessage, which tracks button hover and press
 * states and reports clicks to the click handler.
 */
#include "launcher/windows/FrameWindow.h"
#include "common/Log.h"
#include "common/StepStamps.h"
#include "common/StringFormatter.h"
#include "launcher/windows/GdiScoped.h"
#include "launcher/windows/WindowSettings.h"
#include "platform/File.h"

#include <commctrl.h>
#include <gdiplus.h>
#include <math.h>
#include <stdio.h>

// RegisterFrameClass registers this name only once per module, so every frame shares one class and
// one WindowProc.
static const _char* const sClassName = L"Wexel Frame Window";
// The face used when a label, progress bar or control is given an empty font name.
static const _char* const sDefaultFont = L"黑体";

// When set, this sees every message of every frame before HandleMessage; returning true consumes
// the message.
MessageHandler FrameWindow::sMessageHook = _null;
ButtonClickHandler FrameWindow::sClickHandler = _null;
ScriptClickHandler gScriptClickHandler = _null;

// The frame windows by index; a slot is set while its window exists.
static FrameWindow* sFrames[_FRAME_COUNT] = {};

// Returns null for an index out of range as well as for an empty slot, so callers need only one
// check.
FrameWindow* FrameWindow::At(int index) {
    if (index < 0 || index >= _FRAME_COUNT)
        return _null;
    return sFrames[index];
}

FrameWindow::FrameWindow()
    : mHwnd(_null), mOnCreated(_null), mOnDestroy(_null), mPaintMode(0), mWidth(0), mHeight(0), mIndex(0),
      mFollowFlag(true), mBackground(_null), mEmbeddedPage(_null), mPageOffsetX(0), mPageOffsetY(0),
      mPageWidth(0), mPageHeight(0), mCompositions(0), mType(0), mX(0), mY(0), mWindowMade(false),
      mPrepared(false) {}

// Frees the images and the font handles that MakeControlWindow created. The window is not
// destroyed here; Destroy does that before deleting the record.
FrameWindow::~FrameWindow() {
    FreeSkinImage(mBackground);
    for (FrameButton& button : mButtons)
        for (SkinImage*& image : button.mImage)
            FreeSkinImage(image);
    for (FrameProgressBar& bar : mProgressBars) {
        FreeSkinImage(bar.mFilled);
        FreeSkinImage(bar.mEmpty);
    }
    // All three control lists can hold font handles, since MakeControlWindow makes one for any
    // control that has a font or a size.
    Array<FrameControl>* lists[3] = {&mComboBoxes, &mCheckBoxes, &mHotKeyBoxes};
    for (Array<FrameControl>* list : lists)
        for (FrameControl& control : *list)
            if (control.mFontHandle != _null)
                ::DeleteObject(control.mFontHandle);
}

static bool RegisterFrameClass(HINSTANCE instance) {
    WNDCLASSEXW wc = {};
    // A class that is already registered counts as success, so a second Create does not fail on
    // re-registration.
    if (::GetClassInfoExW(instance, sClassName, &wc))
        return true;
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = FrameWindow::WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(_null, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = sClassName;
    return ::RegisterClassExW(&wc) != 0;
}

// Fails on an out-of-range index or an occupied slot, so a frame cannot replace a living one.
// mPaintMode starts equal to the type, so type 0 frames are layered. Only _FRAME_FIRST gets its
// window now; other frames wait for their first MakeWindow.
FrameWindow* FrameWindow::Create(int index, int type, int x, int y, int width, int height, StringPtr title) {
    if (index < 0 || index >= _FRAME_COUNT || sFrames[index] != _null)
        return _null;
    if (!RegisterFrameClass(::GetModuleHandleW(_null)) || !StartGdiplus())
        return _null;
    FrameWindow* frame = new FrameWindow();
    frame->mIndex = index;
    frame->mType = type;
    frame->mPaintMode = type;
    frame->mX = x;
    frame->mY = y;
    frame->mWidth = width;
    frame->mHeight = height;
    frame->mTitle = title;
    // If the first frame's window fails, the record is deleted and the slot stays empty, so a
    // later Create may try again.
    if (index == _FRAME_FIRST && !frame->MakeWindow()) {
        delete frame;
        return _null;
    }
    sFrames[index] = frame;
    return frame;
}

// Makes the window only once. mWindowMade is set before CreateWindowExW, so after a failure, or
// after WM_NCDESTROY has cleared mHwnd, every later call returns false instead of retrying.
bool FrameWindow::MakeWindow() {
    if (mHwnd != _null)
        return true;
    if (mWindowMade)
        return false;
    mWindowMade = true;
    DWORD style = 0, exStyle = 0;
    // Types 0 and 1 get the system menu and minimize box. Type 2 becomes a tool window with no
    // taskbar button. Any other type gets no style bits here.
    if (mType == 0 || mType == 1) {
        style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
    } else if (mType == 2) {
        style = WS_POPUP;
        exStyle = WS_EX_TOOLWINDOW;
    }
    // Only type 0 starts layered. The other types paint the whole client area themselves, so
    // clipping the children keeps that painting off the controls.
    if (mType != 0)
        style |= WS_CLIPCHILDREN; // the frame paints its whole client area
    else
        exStyle |= WS_EX_LAYERED;
    mHwnd = ::CreateWindowExW(exStyle, sClassName, mTitle, style, mX, mY, mWidth, mHeight, _null, _null,
                              ::GetModuleHandleW(_null), _null);
    if (mHwnd == _null) {
        Log::Error(L"[MC] Create frame window %d fail", mIndex);
        return false;
    }
    ::SetWindowLongPtrW(mHwnd, GWLP_USERDATA, (LONG_PTR)this);
    StepStamps::Mark("frame window made", mIndex);
    // Controls recorded before the window existed become child windows now, in list order: combo
    // boxes, then check boxes, then hot-key boxes.
    for (FrameControl& control : mComboBoxes)
        MakeControlWindow(control, WC_COMBOBOXW);
    for (FrameControl& control : mCheckBoxes)
        MakeControlWindow(control, WC_BUTTONW);
    for (FrameControl& control : mHotKeyBoxes)
        MakeControlWindow(control, HOTKEY_CLASSW);
    // mOnCreated runs after the controls exist, so it can already look them up.
    if (mOnCreated != _null)
        mOnCreated(this);
    return true;
}

HWND FrameWindow::Handle() const {
    // Asking for the handle is needing the window.
    const_cast<FrameWindow*>(this)->MakeWindow();
    return mHwnd;
}

void FrameWindow::Destroy(int index) {
    FrameWindow* frame = At(index);
    if (frame == _null)
        return;
    // The slot is cleared before mOnDestroy runs, so At no longer finds this frame from inside the
    // callback.
    sFrames[index] = _null;
    if (frame->mOnDestroy != _null)
        frame->mOnDestroy(frame);
    // The user data is cleared before DestroyWindow, so the messages sent during destruction reach
    // DefWindowProcW and never touch a record that is about to be deleted.
    if (frame->mHwnd != _null) {
        ::SetWindowLongPtrW(frame->mHwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(frame->mHwnd);
    }
    delete frame;
}

void FrameWindow::Show() { ShowWith(SW_SHOW); }

void FrameWindow::ShowInactive() { ShowWith(SW_SHOWNOACTIVATE); }

void FrameWindow::ShowWith(int command) {
    if (!MakeWindow())
        return;
    // A layered frame gets no WM_PAINT: its picture must be in place before
    // it appears.
    if (mPaintMode == 0 && !mPrepared)
        PaintLayered();
    // A picture pushed by Prepare serves one show only. Later shows compose again.
    mPrepared = false;
    ::ShowWindow(mHwnd, command);
    StepStamps::Mark("frame window shown", mIndex);
}

void FrameWindow::Hide() {
    if (mHwnd != _null)
        ::ShowWindow(mHwnd, SW_HIDE);
}

bool FrameWindow::IsVisible() const { return mHwnd != _null && ::IsWindowVisible(mHwnd); }

// The position is stored even without a window, so MakeWindow later uses it. A hidden window is
// moved without repainting and is composed when it is shown.
void FrameWindow::Place(int x, int y, int width, int height) {
    LookChanged();
    mX = x;
    mY = y;
    mWidth = width;
    mHeight = height;
    if (mHwnd == _null)
        return;
    bool visible = IsVisible();
    ::MoveWindow(mHwnd, x, y, width, height, visible ? TRUE : FALSE);
    if (visible)
        Redraw();
}

bool FrameWindow::SetBackground(StringPtr name) {
    // On a failed load the old background stays in place and false is returned.
    SkinImage* image = LoadSkinImage(name);
    if (image == _null)
        return false;
    FreeSkinImage(mBackground);
    mBackground = image;
    LookChanged();
    // A hidden frame is composed when it is shown; composing it now would
    // only cost start-up time.
    if (IsVisible())
        Redraw();
    return true;
}

// The bytes of a resource or, failing that, a file (at most 1 MB: region
// data is far smaller); false when neither can be read.
static const _dword _MAX_REGION_BYTES = 1024 * 1024;

static bool ReadSkinBytes(StringPtr name, ByteBuffer& bytes) {
    const void* data = _null;
    _dword size = 0;
    // A skin resource of that name takes precedence over a file of the same name.
    if (FindSkinResource(name, data, size))
        return bytes.Set(data, size, true);
    File file;
    if (!file.OpenRead(name) || file.Size() > _MAX_REGION_BYTES)
        return false;
    return file.ReadWhole(bytes);
}

// Worked example of the check below: a 32-byte header with nCount 3 needs at least 32 + 3 * 16 =
// 80 bytes. The sum is done in 64 bits because with 32-bit arithmetic, an nCount of 0x10000000
// times 16 would wrap to 0 and pass.
bool FrameWindow::SetupRegion(StringPtr name) {
    if (!MakeWindow())
        return false;
    ByteBuffer bytes;
    if (!ReadSkinBytes(name, bytes) || bytes.Size() == 0)
        return false;
    _dword size = bytes.Size();
    // The block must at least hold its own header, and the header may not
    // claim more rectangles than the bytes carry.
    const RGNDATAHEADER* header = (const RGNDATAHEADER*)bytes.Data();
    if (size < sizeof(RGNDATAHEADER) || header->dwSize < sizeof(RGNDATAHEADER) || header->iType != RDH_RECTANGLES ||
        (_qword)header->dwSize + (_qword)header->nCount * sizeof(RECT) > size) {
        Log::Error(L"[MC] Region data %ls is damaged", name.Text());
        return false;
    }
    // ScopedRegion frees the region when it goes out of scope unless Detach is called. If
    // SetWindowRgn fails, the region is still ours and is freed here.
    ScopedRegion region(::ExtCreateRegion(_null, size, (const RGNDATA*)bytes.Data()));
    if (!region)
        return false;
    // The window owns the region once it is set.
    if (::SetWindowRgn(mHwnd, region.Get(), TRUE) != 0)
        region.Detach();
    // A shaped frame paints ordinarily: a layered window would keep showing
    // its last composed picture, or nothing when it was never composed.
    mPaintMode = 1;
    LookChanged();
    LONG_PTR exStyle = ::GetWindowLongPtrW(mHwnd, GWL_EXSTYLE);
    if ((exStyle & WS_EX_LAYERED) != 0) {
        ::SetWindowLongPtrW(mHwnd, GWL_EXSTYLE, exStyle & ~(LONG_PTR)WS_EX_LAYERED);
        ::SetWindowLongPtrW(mHwnd, GWL_STYLE, ::GetWindowLongPtrW(mHwnd, GWL_STYLE) | WS_CLIPCHILDREN);
        ::SetWindowPos(mHwnd, _null, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::RedrawWindow(mHwnd, _null, _null, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return true;
}

// All three pictures may fail to load. ButtonLook falls back to the first one, and a button with
// no picture is not drawn but still takes clicks. mState starts at 0, the normal look.
FrameButton* FrameWindow::AddButton(int kind, int x, int y, int width, int height, StringPtr image,
                                    StringPtr hoverImage, StringPtr downImage, bool handCursor, ScriptObject* object) {
    FrameButton button = {};
    button.mKind = kind;
    button.mScriptObject = object;
    ::SetRect(&button.mRect, x, y, x + width, y + height);
    button.mImage[0] = LoadSkinImage(image);
    button.mImage[1] = LoadSkinImage(hoverImage);
    button.mImage[2] = LoadSkinImage(downImage);
    button.mHandCursor = handCursor;
    LookChanged();
    return &mButtons[mButtons.Append(button)];
}

void FrameWindow::AddLabel(int id, int x, int y, int width, int height, StringPtr text, StringPtr font,
                           _dword colour, int size, int align) {
    FrameLabel label;
    label.mId = id;
    ::SetRect(&label.mRect, x, y, x + width, y + height);
    label.mText = text;
    label.mFont = font.IsEmpty() ? StringPtr(sDefaultFont) : font;
    label.mColour = colour;
    label.mSize = size;
    // Any align other than 1 (centre) or 2 (right) falls back to 0. For example, align 5 gives
    // left alignment.
    label.mAlign = align == 1 || align == 2 ? align : 0;
    mLabels.Append(label);
    LookChanged();
}

void FrameWindow::AddProgressBar(int id, int x, int y, int width, int height, StringPtr font, _dword colour,
                                 int size, int align, StringPtr filledImage, StringPtr emptyImage) {
    FrameProgressBar bar;
    bar.mId = id;
    ::SetRect(&bar.mRect, x, y, x + width, y + height);
    bar.mFont = font.IsEmpty() ? StringPtr(sDefaultFont) : font;
    bar.mColour = colour;
    bar.mSize = size;
    // Unlike a label's align, this one is stored as given. Alignment maps unknown values to near
    // when the bar is drawn.
    bar.mAlign = align;
    bar.mFilled = LoadSkinImage(filledImage);
    bar.mEmpty = LoadSkinImage(emptyImage);
    bar.mValue = 0;
    mProgressBars.Append(bar);
    LookChanged();
}

// Returns null only when the window exists and the child window cannot be made; the control is not
// recorded in that case. Without a window, the record waits for MakeWindow.
FrameControl* FrameWindow::MakeControl(Array<FrameControl>& list, const _char* className, DWORD style, int id, int x,
                                       int y, int width, int height, StringPtr font, int size, _dword colour,
                                       StringPtr background, int initial) {
    FrameControl control;
    control.mId = id;
    ::SetRect(&control.mRect, x, y, x + width, y + height);
    control.mHwnd = _null;
    control.mFont = font;
    control.mSize = size;
    control.mColour = colour;
    control.mBackground = background;
    control.mFontHandle = _null;
    control.mStyle = style;
    control.mInitial = initial;
    // A frame without its window yet makes the control with it.
    if (mHwnd != _null && !MakeControlWindow(control, className))
        return _null;
    return &list[list.Append(control)];
}

bool FrameWindow::MakeControlWindow(FrameControl& control, const _char* className) {
    // The common-controls hot-key class is initialised once, on the first hot-key box. If that
    // fails, the next hot-key box tries again.
    static bool hotKeyClass = false;
    if (!hotKeyClass && wcscmp(className, HOTKEY_CLASSW) == 0) {
        INITCOMMONCONTROLSEX init = {sizeof(init), ICC_HOTKEY_CLASS};
        hotKeyClass = ::InitCommonControlsEx(&init) != FALSE;
    }
    const RECT& r = control.mRect;
    control.mHwnd = ::CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | control.mStyle, r.left,
                                      r.top, r.right - r.left, r.bottom - r.top, mHwnd, (HMENU)(INT_PTR)control.mId,
                                      ::GetModuleHandleW(_null), _null);
    if (control.mHwnd == _null) {
        Log::Error(L"[MC] Create control %ls %d fail", className, control.mId);
        return false;
    }
    // A control with neither a font nor a size keeps the system font. A size of 0 with a face
    // given asks CreateFontW for its default height.
    if (!control.mFont.IsEmpty() || control.mSize != 0) {
        control.mFontHandle = ::CreateFontW(control.mSize, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                            control.mFont.IsEmpty() ? StringPtr(sDefaultFont) : StringPtr(control.mFont));
        ::SendMessageW(control.mHwnd, WM_SETFONT, (WPARAM)control.mFontHandle, TRUE);
    }
    // For check boxes, mInitial is a checked flag; for hot-key boxes it is the hot-key value.
    // Combo boxes ignore it.
    if (wcscmp(className, WC_BUTTONW) == 0 && control.mInitial != 0)
        ::SendMessageW(control.mHwnd, BM_SETCHECK, BST_CHECKED, 0);
    else if (wcscmp(className, HOTKEY_CLASSW) == 0)
        ::SendMessageW(control.mHwnd, HKM_SETHOTKEY, (WPARAM)control.mInitial, 0);
    return true;
}

FrameControl* FrameWindow::AddComboBox(int id, int x, int y, int width, int height, StringPtr font, _dword colour,
                                       int size, StringPtr background) {
    return MakeControl(mComboBoxes, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL, id, x, y, width, height, font, size,
                       colour, background, 0);
}

FrameControl* FrameWindow::AddCheckBox(int id, int x, int y, int width, int height) {
    // The initial state follows the boss-key settings: checked when the boss key is enabled.
    // AddHotKeyBox likewise starts with the stored hot key.
    return MakeControl(mCheckBoxes, WC_BUTTONW, BS_AUTOCHECKBOX, id, x, y, width, height, L"", 0, 0, L"",
                       WindowSettings::Instance().mBossKey.mEnabled ? 1 : 0);
}

FrameControl* FrameWindow::AddHotKeyBox(int id, int x, int y, int width, int height, StringPtr font, _dword colour,
                                        int size, StringPtr background) {
    return MakeControl(mHotKeyBoxes, HOTKEY_CLASSW, 0, id, x, y, width, height, font, size, colour, background,
                       (int)WindowSettings::Instance().mBossKey.mHotKey);
}

// Only the first label with this id changes; an unknown id is ignored. No repaint happens here, so
// the new text shows on the next compose.
void FrameWindow::SetLabelText(int id, StringPtr text) {
    for (FrameLabel& label : mLabels) {
        if (label.mId == id) {
            label.mText = text;
            LookChanged();
            return;
        }
    }
}

// Only the bar with id 0 takes the value. For example, 1.3 becomes 1 and -0.2 becomes 0.
void FrameWindow::SetProgress(float value) {
    for (FrameProgressBar& bar : mProgressBars) {
        if (bar.mId != 0)
            continue;
        // Out-of-range values would draw past the bar's ends.
        bar.mValue = value < 0 ? 0 : (value > 1 ? 1 : value);
        LookChanged();
        // A frame off screen shows the value when it is next painted.
        if (IsVisible())
            RedrawProgressBar(bar);
        return;
    }
}

static FrameControl* FindControl(const Array<FrameControl>& list, int id) {
    for (const FrameControl& control : list)
        if (control.mId == id)
            return const_cast<FrameControl*>(&control);
    return _null;
}

// SetCheck and SetHotKey always act on the control with id 0. MakeWindow runs first so that
// control's window exists.
void FrameWindow::SetCheck(bool checked) {
    MakeWindow();
    if (FrameControl* box = FindControl(mCheckBoxes, 0))
        ::SendMessageW(box->mHwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool FrameWindow::IsChecked(int id) const {
    Handle(); // the controls live in the window
    FrameControl* box = FindControl(mCheckBoxes, id);
    return box != _null && ::SendMessageW(box->mHwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void FrameWindow::SetHotKey(int value) {
    MakeWindow();
    if (FrameControl* box = FindControl(mHotKeyBoxes, 0))
        ::SendMessageW(box->mHwnd, HKM_SETHOTKEY, (WPARAM)value, 0);
}

int FrameWindow::GetHotKey(int id) const {
    Handle();
    FrameControl* box = FindControl(mHotKeyBoxes, id);
    // Only the low word is kept: the virtual key in its low byte and the modifier flags in its
    // high byte.
    return box != _null ? (int)(_word)::SendMessageW(box->mHwnd, HKM_GETHOTKEY, 0, 0) : 0;
}

FrameControl* FrameWindow::FindComboBox(int id) {
    MakeWindow();
    return FindControl(mComboBoxes, id);
}

// With an embedded page, the offsets are relative to the frame's screen position and the page is
// moved to the top. Otherwise the offsets are used as they are and the z-order is left alone.
void FrameWindow::PlaceEmbeddedPage(HWND page) {
    if (page == _null || !MakeWindow())
        return;
    int x = mPageOffsetX, y = mPageOffsetY;
    if (mEmbeddedPage != _null) {
        RECT window;
        ::GetWindowRect(mHwnd, &window);
        x += window.left;
        y += window.top;
    }
    // A floating page is a window of its own: activating or dragging the
    // frame raises the frame, so the page is raised again right above it.
    UINT flags = SWP_NOSENDCHANGING | SWP_NOACTIVATE;
    if (mEmbeddedPage == _null)
        flags |= SWP_NOZORDER;
    ::SetWindowPos(page, HWND_TOP, x, y, mPageWidth, mPageHeight, flags);
}

static Gdiplus::Font* MakeFont(StringPtr face, int pixels) { return CachedSkinFont(face, pixels); }

static Gdiplus::StringAlignment Alignment(int align) {
    return align == 1 ? Gdiplus::StringAlignmentCenter
                      : (align == 2 ? Gdiplus::StringAlignmentFar : Gdiplus::StringAlignmentNear);
}

// The picture of the button's present look; the normal one stands in for
// a missing hover or pressed picture.
static SkinImage* ButtonLook(const FrameButton& button) {
    // State 1 is hover and state 2 is pressed; any other value shows the normal picture.
    SkinImage* image = button.mImage[button.mState == 1 ? 1 : (button.mState == 2 ? 2 : 0)];
    return image != _null ? image : button.mImage[0];
}

// The origin lets a partial redraw put any rectangle at the surface's top-left corner. For a bar
// at (40, 300), originX 40 and originY 300 draw the bar at (0, 0) and the background shifted by
// (-40, -300).
void FrameWindow::DrawContent(SkinSurface& surface, Gdiplus::Graphics& canvas, bool layered, int originX,
                              int originY) {
    HDC dc = surface.mDC;
    canvas.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    RECT window;
    ::GetWindowRect(mHwnd, &window);
    if (mBackground != _null)
        DrawSkinImage(surface, canvas, mBackground, -originX, -originY, window.right - window.left,
                      window.bottom - window.top);
    for (FrameButton& button : mButtons) {
        SkinImage* image = ButtonLook(button);
        if (image != _null)
            DrawSkinImage(surface, canvas, image, button.mRect.left - originX, button.mRect.top - originY,
                          button.mRect.right - button.mRect.left, button.mRect.bottom - button.mRect.top);
    }
    for (FrameProgressBar& bar : mProgressBars) {
        int left = bar.mRect.left - originX, top = bar.mRect.top - originY;
        int width = bar.mRect.right - bar.mRect.left, height = bar.mRect.bottom - bar.mRect.top;
        // For width 200 and value 0.35, filled is 70. The filled image shows its columns 0 to 70
        // and the empty image its columns 70 to 200, placed at left + 70, so the two pictures meet
        // without a seam.
        int filled = (int)(width * bar.mValue);
        if (bar.mFilled != _null && filled > 0)
            canvas.DrawImage(SkinImagePixels(bar.mFilled), Gdiplus::Rect(left, top, filled, height), 0, 0, filled,
                             height, Gdiplus::UnitPixel);
        if (bar.mEmpty != _null && filled < width)
            canvas.DrawImage(SkinImagePixels(bar.mEmpty), Gdiplus::Rect(left + filled, top, width - filled, height),
                             filled, 0, width - filled, height, Gdiplus::UnitPixel);
        _char text[16];
        // The value is printed as a whole percent padded to three characters. For example, 0.35
        // prints " 35%".
        swprintf(text, 16, L"%3.0f%%", (double)bar.mValue * 100.0);
        Gdiplus::Font* font = MakeFont(bar.mFont, bar.mSize);
        Gdiplus::StringFormat format;
        format.SetAlignment(Alignment(bar.mAlign));
        format.SetLineAlignment(Gdiplus::StringAlignmentNear);
        // Colours are stored without alpha, so they are forced opaque.
        Gdiplus::SolidBrush brush(Gdiplus::Color(0xFF000000 | bar.mColour));
        Gdiplus::RectF box((Gdiplus::REAL)left, (Gdiplus::REAL)top, (Gdiplus::REAL)width, (Gdiplus::REAL)height);
        canvas.DrawString(text, -1, font, box, &format, &brush);
    }
    if (layered) {
        // GDI text would leave the alpha channel empty and vanish on a
        // layered window, so labels are drawn with GDI+ here.
        for (FrameLabel& label : mLabels) {
            Gdiplus::Font* font = MakeFont(label.mFont, label.mSize);
            Gdiplus::StringFormat format;
            format.SetAlignment(Alignment(label.mAlign));
            Gdiplus::SolidBrush brush(Gdiplus::Color(0xFF000000 | label.mColour));
            Gdiplus::RectF box((Gdiplus::REAL)(label.mRect.left - originX), (Gdiplus::REAL)(label.mRect.top - originY),
                               (Gdiplus::REAL)(label.mRect.right - label.mRect.left),
                               (Gdiplus::REAL)(label.mRect.bottom - label.mRect.top));
            canvas.DrawString(label.mText, -1, font, box, &format, &brush);
        }
        return;
    }
    // GDI+ work must reach the DC before GDI draws the labels over it; without these flushes the
    // text could end up under the background.
    canvas.Flush(Gdiplus::FlushIntentionSync);
    ::GdiFlush();
    for (FrameLabel& label : mLabels) {
        LOGFONTW face = {};
        // A positive lfHeight asks for that cell height in pixels.
        face.lfHeight = label.mSize;
        ::lstrcpynW(face.lfFaceName, label.mFont, LF_FACESIZE);
        ScopedFont font(::CreateFontIndirectW(&face));
        ScopedSelection selected(dc, font.Get());
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, SkinColour(label.mColour));
        UINT align = label.mAlign == 1 ? DT_CENTER : (label.mAlign == 2 ? DT_RIGHT : DT_LEFT);
        RECT box = label.mRect;
        ::OffsetRect(&box, -originX, -originY);
        ::DrawTextW(dc, label.mText, -1, &box, align | DT_WORDBREAK);
    }
    ::GdiFlush();
}

void FrameWindow::RedrawProgressBar(const FrameProgressBar& bar) {
    // A layered frame cannot update part of its picture, so the whole frame is composed and pushed
    // again.
    if (mPaintMode == 0) {
        // A layered window is only ever shown whole.
        PaintLayered();
        return;
    }
    // Everything under and over the bar is drawn as a whole paint would,
    // but only for the bar's rectangle.
    int width = bar.mRect.right - bar.mRect.left, height = bar.mRect.bottom - bar.mRect.top;
    SkinSurface surface;
    if (width <= 0 || height <= 0 || !surface.Create(mHwnd, width, height))
        return;
    Gdiplus::Graphics* canvas = surface.Canvas();
    if (canvas == _null)
        return;
    // Draws the full content shifted so that the bar's rectangle lands on the small surface, then
    // copies only that rectangle to the screen.
    DrawContent(surface, *canvas, false, bar.mRect.left, bar.mRect.top);
    delete canvas;
    ScopedWindowDC dc(mHwnd, false);
    ::BitBlt(dc.Get(), bar.mRect.left, bar.mRect.top, width, height, surface.mDC, 0, 0, SRCCOPY);
}

// Lists the background, each button's current picture (not its hover or pressed ones) and both bar
// images; entries may be null when an image failed to load.
void FrameWindow::ShownImages(Array<SkinImage*>& images) const {
    images.Append(mBackground);
    for (const FrameButton& button : mButtons)
        images.Append(ButtonLook(button));
    for (const FrameProgressBar& bar : mProgressBars) {
        images.Append(bar.mFilled);
        images.Append(bar.mEmpty);
    }
}

void FrameWindow::DecodeImages() {
    Array<SkinImage*> images;
    ShownImages(images);
    for (SkinImage* image : images)
        SkinImagePixels(image);
}

void FrameWindow::DecodeImagesAhead() {
    Array<SkinImage*> images;
    ShownImages(images);
    DecodeSkinImagesAhead(images.Items(), images.Length());
}

// The surface takes the whole window size, and mCompositions counts each successful compose.
bool FrameWindow::Compose(SkinSurface& surface) {
    if (!MakeWindow())
        return false;
    RECT window;
    ::GetWindowRect(mHwnd, &window);
    if (!surface.Create(mHwnd, window.right - window.left, window.bottom - window.top))
        return false;
    Gdiplus::Graphics* canvas = surface.Canvas();
    if (canvas == _null)
        return false;
    mCompositions++;
    DrawContent(surface, *canvas, mPaintMode == 0);
    delete canvas;
    return true;
}

bool FrameWindow::PaintLayered() {
    SkinSurface surface;
    if (!Compose(surface))
        return false;
    // The layered style is added back if it is missing, since UpdateLayeredWindow needs it.
    LONG_PTR exStyle = ::GetWindowLongPtrW(mHwnd, GWL_EXSTYLE);
    if ((exStyle & WS_EX_LAYERED) == 0)
        ::SetWindowLongPtrW(mHwnd, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
    RECT window;
    ::GetWindowRect(mHwnd, &window);
    POINT position = {window.left, window.top}, source = {0, 0};
    SIZE size = {surface.mWidth, surface.mHeight};
    // Per-pixel alpha from the surface, with a constant opacity of 255, so the images'
    // transparency shapes the window.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ScopedWindowDC dc(mHwnd, false);
    return ::UpdateLayeredWindow(mHwnd, dc.Get(), &position, &size, surface.mDC, &source, 0, &blend, ULW_ALPHA) !=
           FALSE;
}

// For a hidden layered frame, the picture is composed and pushed now, and ShowWith then skips
// doing it again. For any other frame, only the shown images are decoded ahead.
void FrameWindow::Prepare() {
    if (mPaintMode != 0 || IsVisible() || !MakeWindow()) {
        DecodeImages();
        return;
    }
    mPrepared = PaintLayered();
}

void FrameWindow::Redraw() {
    if (mHwnd == _null)
        return;
    if (mPaintMode == 0) {
        PaintLayered();
        return;
    }
    SkinSurface surface;
    if (!Compose(surface))
        return;
    // Draws straight into the window DC outside WM_PAINT, so the screen changes without waiting
    // for the message loop.
    ScopedWindowDC dc(mHwnd, false);
    ::BitBlt(dc.Get(), 0, 0, surface.mWidth, surface.mHeight, surface.mDC, 0, 0, SRCCOPY);
}

void FrameWindow::PaintPending() {
    if (mHwnd != _null)
        ::UpdateWindow(mHwnd);
}

POINT FrameWindow::CursorInClient() const {
    POINT point;
    ::GetCursorPos(&point);
    ::ScreenToClient(mHwnd, &point);
    return point;
}

// The edges are exclusive and the first button in add order wins where buttons overlap. For the
// rectangle (10, 10, 50, 30), the point (10, 20) misses and (11, 20) hits.
int FrameWindow::ButtonAt(POINT point) const {
    for (_dword i = 0; i < mButtons.Length(); i++) {
        const RECT& rect = mButtons[i].mRect;
        if (rect.left < point.x && point.x < rect.right && rect.top < point.y && point.y < rect.bottom)
            return (int)i;
    }
    return -1;
}

void FrameWindow::RedrawButtons(bool changed) {
    if (!changed)
        return;
    LookChanged();
    Redraw();
}

LRESULT CALLBACK FrameWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    FrameWindow* frame = (FrameWindow*)::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    // Comparing mHwnd guards against stale user data pointing at a record for another window.
    if (frame == _null || frame->mHwnd != hwnd)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    if (sMessageHook != _null) {
        WindowMessage record = {hwnd, message, wparam, lparam, frame};
        if (sMessageHook(record))
            return 0;
        // The hook may have destroyed the frame.
        if ((FrameWindow*)::GetWindowLongPtrW(hwnd, GWLP_USERDATA) != frame)
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return frame->HandleMessage(message, wparam, lparam);
}

LRESULT FrameWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND hwnd = mHwnd;
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(hwnd, &paint);
        // BeginPaint and EndPaint run even for a layered frame, so the update region is validated
        // and WM_PAINT is not sent again and again.
        if (mPaintMode != 0) {
            SkinSurface surface;
            if (Compose(surface))
                ::BitBlt(dc, 0, 0, surface.mWidth, surface.mHeight, surface.mDC, 0, 0, SRCCOPY);
        }
        ::EndPaint(hwnd, &paint);
        if (mPaintMode == 0)
            PaintLayered();
        return 0;
    }
    // The composed picture covers the whole client area, so skipping the erase avoids flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_NCPAINT:
        return 0;
    // Hover tracking happens here because this message arrives on every mouse move. Outside a
    // button the frame answers HTCAPTION, so dragging there moves the window and client mouse
    // messages arrive only over buttons.
    case WM_NCHITTEST: {
        int over = ButtonAt(CursorInClient());
        bool changed = false;
        for (_dword i = 0; i < mButtons.Length(); i++) {
            int state = (int)i == over ? 1 : 0;
            if (mButtons[i].mState != state) {
                mButtons[i].mState = state;
                changed = true;
            }
        }
        RedrawButtons(changed);
        return over >= 0 ? HTCLIENT : HTCAPTION;
    }
    case WM_LBUTTONDOWN: {
        int over = ButtonAt(CursorInClient());
        if (over >= 0 && mButtons[(_dword)over].mState != 2) {
            mButtons[(_dword)over].mState = 2;
            RedrawButtons(true);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        // A release over a button counts as a click even if the press began elsewhere. The button
        // returns to the hover look before the handler runs.
        int over = ButtonAt(CursorInClient());
        if (over < 0)
            return 0;
        bool changed = mButtons[(_dword)over].mState != 1;
        mButtons[(_dword)over].mState = 1;
        RedrawButtons(changed);
        // A copy: the handler may add buttons or destroy this frame.
        FrameButton button = mButtons[(_dword)over];
        if (sClickHandler != _null)
            sClickHandler(this, button);
        return 0;
    }
    case WM_SETCURSOR: {
        int over = ButtonAt(CursorInClient());
        if (over >= 0) {
            ::SetCursor(::LoadCursorW(_null, mButtons[(_dword)over].mHandCursor ? (LPCWSTR)IDC_HAND : (LPCWSTR)IDC_ARROW));
            return TRUE;
        }
        break;
    }
    case WM_MOVE:
    case WM_MOUSEACTIVATE:
    case WM_ACTIVATE:
        // Moving or activating the frame repositions the page. WM_ACTIVATE with wparam 0 is a
        // deactivation and is skipped.
        if ((message != WM_ACTIVATE || wparam != 0) && mEmbeddedPage != _null && mFollowFlag)
            PlaceEmbeddedPage(mEmbeddedPage);
        break;
    case WM_CLOSE:
        // Without the launcher's hook a frame is only hidden: its record
        // must never outlive its window.
        Hide();
        return 0;
    case WM_NCDESTROY:
        // Clearing mHwnd makes Redraw, Hide and IsVisible skip the dead window. mWindowMade stays
        // set, so MakeWindow will not remake it.
        mHwnd = _null;
        break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}
