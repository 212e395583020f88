// The launcher's small skinned windows ("Wexel Frame Window"), by index 0 to
// 6: a PNG background with image buttons, labels and progress bars that the
// frame draws itself, and three real controls (combo box, check box, hot-key
// box). The whole window drags except over buttons.
//
// Only frame window 0's window is made at once. The dialogs' windows (and
// their controls) are made when something first needs them: shown, their
// handle or a control asked for, composed. A start builds five dialogs that
// nobody sees yet; making their windows would hold frame window 0 back.
//
// Type 0 frames are layered: composed with per-pixel alpha and shown through
// UpdateLayeredWindow, so their child controls cannot be seen. Other types
// paint ordinarily.
//
// Messages go first to the frame message hook; button clicks go to the
// button click handler. The launcher core installs both (what a close or a
// click means is its decision); the script layer plugs into the click path
// through gScriptClickHandler.
#pragma once

#include "common/Array.h"
#include "common/String.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/SkinImage.h"

#include <windows.h>

class ScriptObject;
class FrameWindow;

// Frame window indexes and their fixed roles.
enum FrameIndex {
    _FRAME_FIRST = 0,        // the launcher's first window; the portal in mode 1
    _FRAME_SERVER_CHANGE = 1,
    _FRAME_BOSS_KEY = 2,
    _FRAME_CONFIRM = 3,
    _FRAME_PLUGIN_SETUP = 4,
    _FRAME_PLUGIN_FOLLOWUP = 5,
    _FRAME_PROGRESS = 6,
    _FRAME_COUNT = 7,
};

enum ButtonKind {
    _BUTTON_CLOSE = 0,
    _BUTTON_MINIMISE = 1,
    _BUTTON_USER = 2,
};

struct FrameButton {
    int mKind;
    ScriptObject* mScriptObject; // the _LauncherButton of a user button
    int mState;                  // 0 normal, 1 hover, 2 pressed
    RECT mRect;                  // client coordinates
    SkinImage* mImage[3];
    bool mHandCursor;
    // A dialog message (1124..1129) sent for a user button without a script
    // object: how natively built dialogs reach the same handlers as script
    // buttons calling sendMsg. 0: none.
    UINT mMessage;
    WPARAM mWParam;
    LPARAM mLParam;
};

struct FrameLabel {
    int mId;
    RECT mRect;
    String mText;
    String mFont;
    _dword mColour; // 0xRRGGBB
    int mSize;      // LOGFONT height
    int mAlign;     // 0 left, 1 centre, 2 right
};

struct FrameProgressBar {
    int mId;
    RECT mRect;
    String mFont;
    _dword mColour;
    int mSize; // pixels
    int mAlign;
    SkinImage* mFilled;
    SkinImage* mEmpty;
    float mValue;
};

struct FrameControl {
    int mId;
    RECT mRect;
    HWND mHwnd; // null until the frame's window is made
    String mFont;
    int mSize;
    _dword mColour; // stored only: the system draws the controls
    String mBackground;
    HFONT mFontHandle;
    DWORD mStyle;
    int mInitial; // check state or hot key the control starts with
};

// Receives a button click: kind, script object and frame are in the button
// and the frame.
typedef void (*ButtonClickHandler)(FrameWindow* frame, FrameButton& button);
// The script's onClick for a user button.
typedef void (*ScriptClickHandler)(ScriptObject* object, FrameWindow* frame);

class FrameWindow {
public:
    // Records the frame under its index; null on failure or when the index is
    // taken or out of range. Frame window 0's window is made now, the others'
    // when first needed.
    static FrameWindow* Create(int index, int type, int x, int y, int width, int height, StringPtr title);
    // Destroys the window and clears its slot.
    static void Destroy(int index);
    // The frame window of that index, or null when out of range or not made.
    static FrameWindow* At(int index);

    void Show();
    // Shows without taking the activation, for windows that only report
    // progress and come and go on their own.
    void ShowInactive();
    void Hide();
    bool IsVisible() const;
    // The window, made now when it was not yet.
    HWND Handle() const;
    // Whether the window has been made (tests; start-up leaves dialogs without).
    bool HasWindow() const { return mHwnd != _null; }

    // Moves and sizes the frame. A frame not on screen is only recorded: it
    // is made (a dialog) and composed (a layered frame) with this place and
    // size when it is first shown.
    void Place(int x, int y, int width, int height);

    bool SetBackground(StringPtr image);
    // Shapes the window with the RGNDATA block stored in a resource or file;
    // the frame then paints ordinarily (paint mode 1), layered no more.
    bool SetupRegion(StringPtr data);
    FrameButton* AddButton(int kind, int x, int y, int width, int height, StringPtr image, StringPtr hoverImage,
                           StringPtr downImage, bool handCursor, ScriptObject* object);
    void AddLabel(int id, int x, int y, int width, int height, StringPtr text, StringPtr font, _dword colour,
                  int size, int align);
    void AddProgressBar(int id, int x, int y, int width, int height, StringPtr font, _dword colour, int size,
                        int align, StringPtr filledImage, StringPtr emptyImage);
    FrameControl* AddComboBox(int id, int x, int y, int width, int height, StringPtr font, _dword colour, int size,
                              StringPtr background);
    FrameControl* AddCheckBox(int id, int x, int y, int width, int height);
    FrameControl* AddHotKeyBox(int id, int x, int y, int width, int height, StringPtr font, _dword colour,
                               int size, StringPtr background);

    void SetLabelText(int id, StringPtr text);
    void SetProgress(float value);
    void SetCheck(bool checked);
    bool IsChecked(int id) const;
    void SetHotKey(int value);
    int GetHotKey(int id) const;
    FrameControl* FindComboBox(int id);
    void PlaceEmbeddedPage(HWND page);

    // Decodes the pictures the frame would draw now (background, buttons in
    // their present look, progress bars), so that showing it later costs
    // only the drawing.
    void DecodeImages();
    // The same pictures decoded on a thread beside whatever this one does
    // until the frame is first drawn (see DecodeSkinImagesAhead).
    void DecodeImagesAhead();
    // Gets a hidden frame ready to be shown: a layered one is composed into
    // its window now, so that showing it next costs only the showing; any
    // other only decodes its pictures. A change made before it is shown
    // composes it again then.
    void Prepare();
    // Draws background, buttons, labels and progress bars onto a surface the
    // size of the window (what a layered frame shows).
    bool Compose(SkinSurface& surface);
    // Repaints at once, in the way the paint mode asks.
    void Redraw();
    // Paints now what a frame shown while no messages were pumped still owes
    // the screen; nothing when it owes nothing.
    void PaintPending();

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    HWND mHwnd;
    bool (*mOnCreated)(FrameWindow* frame);
    void (*mOnDestroy)(FrameWindow* frame);
    int mPaintMode; // 0: layered, per-pixel alpha; else ordinary painting
    int mWidth;
    int mHeight;
    int mIndex;
    bool mFollowFlag;
    SkinImage* mBackground;
    HWND mEmbeddedPage;
    int mPageOffsetX;
    int mPageOffsetY;
    int mPageWidth;
    int mPageHeight;
    Array<FrameButton> mButtons;
    Array<FrameControl> mComboBoxes;
    Array<FrameControl> mCheckBoxes;
    Array<FrameControl> mHotKeyBoxes;
    Array<FrameLabel> mLabels;
    Array<FrameProgressBar> mProgressBars;
    _dword mCompositions; // how often the picture was composed (tests)

    // Installed by the launcher; null hooks leave messages and clicks to the
    // window alone.
    static MessageHandler sMessageHook;
    static ButtonClickHandler sClickHandler;

private:
    FrameWindow();
    ~FrameWindow();
    // Makes the window and its controls when that was not done yet; false
    // when it cannot be made (logged).
    bool MakeWindow();
    bool MakeControlWindow(FrameControl& control, const _char* className);
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
    // Draws what lies in the surface when its top left corner is the
    // client point (originX, originY).
    void DrawContent(SkinSurface& surface, Gdiplus::Graphics& canvas, bool layered, int originX = 0,
                     int originY = 0);
    // The bar's part of the window, drawn again on the window DC.
    void RedrawProgressBar(const FrameProgressBar& bar);
    bool PaintLayered();
    void ShowWith(int command);
    // The pictures the frame would draw now: background, buttons in their
    // present look, progress bars (nulls included).
    void ShownImages(Array<SkinImage*>& images) const;
    // Whatever the frame shows changed: a picture prepared while hidden is
    // out of date.
    void LookChanged() { mPrepared = false; }
    int ButtonAt(POINT point) const;
    POINT CursorInClient() const;
    void RedrawButtons(bool changed);
    FrameControl* MakeControl(Array<FrameControl>& list, const _char* className, DWORD style, int id, int x, int y,
                              int width, int height, StringPtr font, int size, _dword colour,
                              StringPtr background, int initial);

    // What the window is made with.
    int mType;
    int mX;
    int mY;
    String mTitle;
    bool mWindowMade; // once made, a window that is gone is never made again
    bool mPrepared;   // composed while hidden, and unchanged since
};

// Installed by the script layer: calls the button object's onClick.
extern ScriptClickHandler gScriptClickHandler;
