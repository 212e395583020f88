/*
 * Tests FrameWindow across slot creation, button hit testing and clicks, closing, progress bars,
 * labels and controls, dialog windows made on first need, placing, preparing and painting, a page
 * that follows its frame, region shaping and the font cache. The fixture points FrameWindow's
 * static click handler at RecordClick, which appends to sClicks. After each test it destroys every
 * slot, so the next test can create at the same fixed indices again. Messages go through
 * SendMessageW and are handled before the call returns, so checks follow at once. PumpPending runs
 * queued messages such as paints.
 */
#include "launcher/LauncherCore.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/GdiScoped.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <vector>

namespace {

// A copy of what the click handler received, kept so tests can inspect the frame, the button kind
// and the script object afterwards.
struct Click {
    FrameWindow* frame;
    int kind;
    ScriptObject* object;
};
// Filled by RecordClick and cleared in SetUp.
std::vector<Click> sClicks;

// Has the signature FrameWindow::sClickHandler expects, and records one Click per call.
void RecordClick(FrameWindow* frame, FrameButton& button) {
    sClicks.push_back({frame, button.mKind, button.mScriptObject});
}

std::vector<std::pair<ScriptObject*, FrameWindow*>> sScriptClicks;
// Has the signature gScriptClickHandler expects, and records the pair it was called with.
void RecordScriptClick(ScriptObject* object, FrameWindow* frame) { sScriptClicks.push_back({object, frame}); }

class FrameWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        sClicks.clear();
        sScriptClicks.clear();
        // The handler and the hook are static, so they are set again in every test; otherwise an
        // earlier test's handler would carry over.
        FrameWindow::sClickHandler = RecordClick;
        FrameWindow::sMessageHook = _null;
    }
    void TearDown() override {
        // Create refuses an occupied slot, as the second Create below shows, so every slot is
        // emptied between tests.
        for (int i = 0; i < _FRAME_COUNT; i++)
            FrameWindow::Destroy(i);
    }

    // An ordinarily painted frame at (100, 100), 300 x 200, with one user
    // button at (20, 20)-(80, 40).
    FrameWindow* FrameWithButton(int index = 1, int type = 1) {
        // AddButton's position and size (20, 20, 60, 20) give a button from (20, 20) to (80, 40).
        FrameWindow* frame = FrameWindow::Create(index, type, 100, 100, 300, 200, L"frame");
        EXPECT_NE(_null, frame);
        frame->AddButton(_BUTTON_USER, 20, 20, 60, 20, L"", L"", L"", true, _null);
        frame->Show();
        PumpPending();
        return frame;
    }

    // Puts the cursor at a client point of the frame and sends the message.
    LRESULT MouseAt(FrameWindow* frame, int x, int y, UINT message) {
        ::SetCursorPos(100 + x, 100 + y);
        // Both the cursor and lParam carry the same point, so the frame sees one place whichever
        // of the two it reads. The 100 offset matches the frame's origin.
        return ::SendMessageW(frame->Handle(), message, 0, MAKELPARAM(x, y));
    }
};

// Type 0 must be layered, type 2 a tool window, and type 1 neither.
TEST_F(FrameWindowTest, FramesHaveTheirClassStyleAndSlot) {
    struct Case {
        int index, type;
        bool layered, toolWindow;
    } cases[] = {{0, 0, true, false}, {1, 1, false, false}, {2, 2, false, true}};
    for (const Case& c : cases) {
        FrameWindow* frame = FrameWindow::Create(c.index, c.type, 0, 0, 200, 100, L"t");
        ASSERT_NE(_null, frame);
        EXPECT_EQ(frame, FrameWindow::At(c.index));
        _char name[64];
        ::GetClassNameW(frame->Handle(), name, 64);
        EXPECT_STREQ(L"Wexel Frame Window", name);
        LONG_PTR exStyle = ::GetWindowLongPtrW(frame->Handle(), GWL_EXSTYLE);
        EXPECT_EQ(c.layered, (exStyle & WS_EX_LAYERED) != 0);
        EXPECT_EQ(c.toolWindow, (exStyle & WS_EX_TOOLWINDOW) != 0);
        // A second Create on a slot already taken gives null and leaves the first frame in place.
        EXPECT_EQ(_null, FrameWindow::Create(c.index, c.type, 0, 0, 10, 10, L"again"));
    }
    // Index 7 lies outside the slots and is refused.
    EXPECT_EQ(_null, FrameWindow::Create(7, 1, 0, 0, 10, 10, L"out of range"));
}

TEST_F(FrameWindowTest, ButtonClickCallsTheClickHandler) {
    FrameWindow* frame = FrameWithButton();
    // A hit test over the button answers HTCLIENT and sets the hover state 1. A press then sets
    // state 2, and a release inside clicks and returns the state to 1.
    EXPECT_EQ(HTCLIENT, MouseAt(frame, 50, 30, WM_NCHITTEST));
    EXPECT_EQ(1, frame->mButtons[0].mState);
    MouseAt(frame, 50, 30, WM_LBUTTONDOWN);
    EXPECT_EQ(2, frame->mButtons[0].mState);
    // Pressing alone does not click: the click comes only with the release.
    EXPECT_TRUE(sClicks.empty());
    MouseAt(frame, 50, 30, WM_LBUTTONUP);
    EXPECT_EQ(1, frame->mButtons[0].mState);
    ASSERT_EQ(1u, sClicks.size());
    EXPECT_EQ(frame, sClicks[0].frame);
    EXPECT_EQ(_BUTTON_USER, sClicks[0].kind);
}

// Points on the button's edge lines (x 20 or 80, y 20 or 40) hit test as HTCAPTION, so they drag
// the frame. Only points strictly inside, such as (21, 21) to (79, 39), count as the button, and
// only those click.
TEST_F(FrameWindowTest, ButtonEdgesDoNotCountAndTheRestDrags) {
    FrameWindow* frame = FrameWithButton();
    struct Case {
        int x, y;
        LRESULT hit;
    } cases[] = {{20, 30, HTCAPTION}, {80, 30, HTCAPTION}, {50, 20, HTCAPTION}, {50, 40, HTCAPTION},
                 {21, 21, HTCLIENT},  {79, 39, HTCLIENT},  {200, 150, HTCAPTION}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(c.hit, MouseAt(frame, c.x, c.y, WM_NCHITTEST));
        MouseAt(frame, c.x, c.y, WM_LBUTTONDOWN);
        MouseAt(frame, c.x, c.y, WM_LBUTTONUP);
        // Exactly one click is expected for a client hit, and none for a caption hit.
        EXPECT_EQ(c.hit == HTCLIENT ? 1u : 0u, sClicks.size());
        sClicks.clear();
    }
}

// A release away from the button does not click and leaves state 2. Only the next hit test outside
// the button resets the state to 0.
TEST_F(FrameWindowTest, ReleaseOutsideDoesNotClickAndKeepsThePressedLook) {
    FrameWindow* frame = FrameWithButton();
    MouseAt(frame, 50, 30, WM_NCHITTEST);
    MouseAt(frame, 50, 30, WM_LBUTTONDOWN);
    MouseAt(frame, 150, 100, WM_LBUTTONUP);
    EXPECT_TRUE(sClicks.empty());
    EXPECT_EQ(2, frame->mButtons[0].mState);
    MouseAt(frame, 150, 100, WM_NCHITTEST);
    EXPECT_EQ(0, frame->mButtons[0].mState);
}

// The standard handler hands a user button to gScriptClickHandler with the button's script object,
// minimises the frame for the minimise button, and only hides frame 2 for the close button.
TEST_F(FrameWindowTest, StandardClickHandlerRunsEachButtonKind) {
    FrameWindow::sClickHandler = StandardButtonClick;
    gScriptClickHandler = RecordScriptClick;
    FrameWindow* frame = FrameWindow::Create(2, 1, 100, 100, 300, 200, L"frame");
    ASSERT_NE(_null, frame);
    // The test only compares this pointer and never reads through it.
    ScriptObject* object = (ScriptObject*)&sScriptClicks; // any distinct address
    frame->AddButton(_BUTTON_USER, 20, 20, 60, 20, L"", L"", L"", true, object);
    frame->AddButton(_BUTTON_MINIMISE, 100, 20, 20, 20, L"", L"", L"", false, _null);
    frame->AddButton(_BUTTON_CLOSE, 140, 20, 20, 20, L"", L"", L"", false, _null);
    frame->Show();
    PumpPending();

    // A bare button-up over the button is enough to click here; no hit test or press comes before
    // it.
    MouseAt(frame, 50, 30, WM_LBUTTONUP);
    ASSERT_EQ(1u, sScriptClicks.size());
    EXPECT_EQ(object, sScriptClicks[0].first);
    EXPECT_EQ(frame, sScriptClicks[0].second);

    MouseAt(frame, 110, 30, WM_LBUTTONUP);
    EXPECT_TRUE(::IsIconic(frame->Handle()));
    ::ShowWindow(frame->Handle(), SW_RESTORE);

    MouseAt(frame, 150, 30, WM_LBUTTONUP);
    EXPECT_FALSE(frame->IsVisible()); // frames 1 to 3 only hide
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());
    // The global script handler is cleared, so it does not reach later tests.
    gScriptClickHandler = _null;
}

// For each slot from _FRAME_PLUGIN_SETUP to _FRAME_PROGRESS, WM_CLOSE sets the exit state to
// HandOver and posts a quit, yet the window remains. Frame 1 only hides and leaves the session
// running.
TEST_F(FrameWindowTest, ClosingPluginAndCopyFramesEndsTheLauncher) {
    InstallLauncherCore();
    LauncherSession& session = LauncherSession::Instance();
    for (int index = _FRAME_PLUGIN_SETUP; index <= _FRAME_PROGRESS; index++) {
        SCOPED_TRACE(index);
        // The session is reset for each index, so every close is judged on its own.
        session.Reset();
        FrameWindow* frame = FrameWindow::Create(index, 2, 0, 0, 100, 100, L"t");
        ASSERT_NE(_null, frame);
        ::SendMessageW(frame->Handle(), WM_CLOSE, 0, 0);
        EXPECT_TRUE(ExitState::HandOver == session.Exit());
        EXPECT_TRUE(QuitPosted());
        EXPECT_TRUE(::IsWindow(frame->Handle()));
    }
    session.Reset();
    FrameWindow* panel = FrameWindow::Create(1, 2, 0, 0, 100, 100, L"t");
    panel->Show();
    ::SendMessageW(panel->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(panel->IsVisible());
    EXPECT_TRUE(session.IsRunning());
    EXPECT_FALSE(QuitPosted());
    // Undoes InstallLauncherCore from the start of the test.
    UninstallLauncherCore();
}

// The bar spans (30, 100) to (390, 120). At 0.5 the composed pixel at bar column 40 must come from
// the filled image, and the one at column 320 from the empty image.
TEST_F(FrameWindowTest, ProgressBarIsHalfFilledAtOneHalf) {
    FrameWindow* frame = FrameWindow::Create(6, 1, 0, 0, 420, 180, L"copy");
    ASSERT_NE(_null, frame);
    frame->AddProgressBar(0, 30, 100, 360, 20, L"", 0xFFFFFF, 13, 1, L"progress_full.png", L"progress_empty.png");
    ASSERT_NE(_null, frame->mProgressBars[0].mFilled);
    ASSERT_NE(_null, frame->mProgressBars[0].mEmpty);
    frame->SetProgress(0.5f);
    EXPECT_FLOAT_EQ(0.5f, frame->mProgressBars[0].mValue);
    // SetProgress clamps to 1, so 7 reads back as 1.
    frame->SetProgress(7.0f); // out of range is held at the end
    EXPECT_FLOAT_EQ(1.0f, frame->mProgressBars[0].mValue);
    frame->SetProgress(0.5f);

    SkinSurface surface;
    ASSERT_TRUE(frame->Compose(surface));
    const _dword* pixels = (const _dword*)surface.mBits;
    // Masks off alpha, so only RGB is compared.
    auto at = [&](int x, int y) { return pixels[y * surface.mWidth + x] & 0xFFFFFF; };
    Gdiplus::Bitmap* filled = (Gdiplus::Bitmap*)SkinImagePixels(frame->mProgressBars[0].mFilled);
    Gdiplus::Bitmap* empty = (Gdiplus::Bitmap*)SkinImagePixels(frame->mProgressBars[0].mEmpty);
    Gdiplus::Color colour;
    // Row 10 of the bar, away from the centred text.
    filled->GetPixel(40, 10, &colour);
    // Bar column 40, row 10 lands on surface pixel (70, 110).
    EXPECT_EQ(colour.GetValue() & 0xFFFFFF, at(30 + 40, 110));
    empty->GetPixel(320, 10, &colour);
    EXPECT_EQ(colour.GetValue() & 0xFFFFFF, at(30 + 320, 110));
    // The two sampled colours must differ; otherwise the two checks above would pass for any fill.
    EXPECT_NE(at(30 + 40, 110), at(30 + 320, 110));

    _char text[16];
    // Exercises only swprintf with this format: the width of 3 pads 50 to " 50".
    swprintf(text, 16, L"%3.0f%%", 0.5 * 100.0);
    EXPECT_STREQ(L" 50%", text);
}

// A new value is on screen at once, without a paint message: the bar is
// drawn again over the background it covers, and the rest stays.
TEST_F(FrameWindowTest, SetProgressDrawsTheBarOnTheWindowAtOnce) {
    // The bar spans window x 20 to 220 and y 40 to 60. At 0.5 the split falls at x 120, so (25,
    // 50) is green and (150, 50) is blue. At 1.0 both are green, and at 0.0 both are blue.
    FrameWindow* frame = FrameWindow::Create(_FRAME_PROGRESS, 1, 100, 100, 300, 200, L"copy");
    ASSERT_NE(_null, frame);
    frame->mBackground = MakeSolidImage(300, 200, 0xFFFF0000);
    // Text at the far end, clear of the pixels looked at.
    frame->AddProgressBar(0, 20, 40, 200, 20, L"", 0xFFFFFF, 13, 2, L"", L"");
    FrameProgressBar& bar = frame->mProgressBars[0];
    // The images are replaced after AddProgressBar with solid colours, so every expected pixel is
    // known.
    bar.mFilled = MakeSolidImage(200, 20, 0xFF00FF00);
    bar.mEmpty = MakeSolidImage(200, 20, 0xFF0000FF);
    frame->Show();
    PumpPending();
    auto pixel = [&](int x, int y) {
        ScopedWindowDC dc(frame->Handle(), false);
        return ::GetPixel(dc.Get(), x, y);
    };
    const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255);
    // Before any SetProgress the bar shows the empty image.
    EXPECT_EQ(blue, pixel(25, 50));
    struct Case {
        float value;
        COLORREF start, middle;
    } cases[] = {{0.5f, green, blue}, {1.0f, green, green}, {0.0f, blue, blue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        frame->SetProgress(c.value);
        EXPECT_EQ(c.start, pixel(25, 50));
        EXPECT_EQ(c.middle, pixel(150, 50));
        // The red background outside the bar must stay untouched by the partial redraw.
        EXPECT_EQ(red, pixel(10, 10));
        EXPECT_EQ(red, pixel(25, 65)); // just below the bar
    }
}

TEST_F(FrameWindowTest, LabelsAndControlsKeepTheirValues) {
    // The boss key settings are written before the controls are added, because the check box and
    // the hot key box take their first values from them.
    WindowSettings::Instance().mBossKey.mEnabled = true;
    WindowSettings::Instance().mBossKey.mHotKey = 0x0341;
    FrameWindow* frame = FrameWindow::Create(2, 2, 0, 0, 300, 200, L"boss");
    ASSERT_NE(_null, frame);
    frame->AddLabel(0, 10, 10, 100, 20, L"one", L"", 0xFFFFFF, 14, 7);
    EXPECT_EQ(0, frame->mLabels[0].mAlign); // unknown alignments read as left
    // An empty font argument is replaced by a default face name.
    EXPECT_EQ(L"黑体", Wide(frame->mLabels[0].mFont));
    frame->SetLabelText(0, L"two");
    // Slot 5 has no label, so the call changes nothing.
    frame->SetLabelText(5, L"nobody");
    EXPECT_EQ(L"two", Wide(frame->mLabels[0].mText));

    ASSERT_NE(_null, frame->AddCheckBox(0, 10, 40, 20, 20));
    ASSERT_NE(_null, frame->AddHotKeyBox(0, 10, 70, 200, 24, L"", 0, 14, L""));
    EXPECT_TRUE(frame->IsChecked(0));  // starts as the boss key's enabled flag
    EXPECT_EQ(0x0341, frame->GetHotKey(0)); // and with the stored key
    // SetCheck and SetHotKey take no index; the reads at index 0 show that this control is the one
    // they change.
    frame->SetCheck(false);
    EXPECT_FALSE(frame->IsChecked(0));
    frame->SetHotKey(0x0241);
    EXPECT_EQ(0x0241, frame->GetHotKey(0));
    // An index with no control reads as 0 or false.
    EXPECT_EQ(0, frame->GetHotKey(9));
    EXPECT_FALSE(frame->IsChecked(9));

    ASSERT_NE(_null, frame->AddComboBox(3, 10, 100, 200, 120, L"", 0, 14, L""));
    EXPECT_NE(_null, frame->FindComboBox(3));
    EXPECT_EQ(_null, frame->FindComboBox(4));
}

// Dialogs get their windows when first needed, frame window 0 at once; the
// controls start with the values they had when they were added.
TEST_F(FrameWindowTest, DialogWindowsAreMadeWhenFirstNeeded) {
    BossKeySettings& boss = WindowSettings::Instance().mBossKey;
    boss.mEnabled = true;
    boss.mHotKey = 0x0341;
    FrameWindow* first = FrameWindow::Create(_FRAME_FIRST, 0, 0, 0, 200, 100, L"first");
    ASSERT_NE(_null, first);
    // Frame 0 gets its window at Create; the dialogs below get theirs only when first needed.
    EXPECT_TRUE(first->HasWindow());

    struct Case {
        const char* what;
        void (*need)(FrameWindow* frame);
    } cases[] = {
        {"shown", [](FrameWindow* frame) { frame->Show(); }},
        {"shown without activation", [](FrameWindow* frame) { frame->ShowInactive(); }},
        {"its handle asked for", [](FrameWindow* frame) { (void)frame->Handle(); }},
        {"a check box read", [](FrameWindow* frame) { (void)frame->IsChecked(0); }},
        {"a combo box looked up", [](FrameWindow* frame) { (void)frame->FindComboBox(0); }},
        {"composed", [](FrameWindow* frame) {
             SkinSurface surface;
             EXPECT_TRUE(frame->Compose(surface));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case configures a hidden dialog that has no window, changes the boss key settings,
        // and then triggers one kind of need.
        FrameWindow* dialog = FrameWindow::Create(_FRAME_BOSS_KEY, 2, 10, 20, 300, 200, L"boss");
        ASSERT_NE(_null, dialog);
        dialog->SetBackground(L"dlg2_bg.png");
        dialog->AddLabel(0, 10, 10, 100, 20, L"label", L"", 0xFFFFFF, 14, 0);
        dialog->AddButton(_BUTTON_CLOSE, 260, 8, 26, 26, L"dlg_close.png", L"", L"", false, _null);
        dialog->AddCheckBox(0, 10, 40, 20, 20);
        dialog->AddHotKeyBox(0, 10, 70, 200, 24, L"", 0, 14, L"");
        dialog->AddComboBox(0, 10, 100, 200, 120, L"", 0, 14, L"");
        dialog->SetLabelText(0, L"changed");
        dialog->SetProgress(0.5f);
        dialog->Hide();
        EXPECT_FALSE(dialog->IsVisible());
        EXPECT_FALSE(dialog->HasWindow());
        EXPECT_EQ(dialog, FrameWindow::At(_FRAME_BOSS_KEY));
        // What the boss key is later must not change how the box starts.
        boss.mEnabled = false;
        boss.mHotKey = 0;

        c.need(dialog);
        ASSERT_TRUE(dialog->HasWindow());
        HWND hwnd = dialog->Handle();
        wchar_t name[64];
        ::GetClassNameW(hwnd, name, 64);
        EXPECT_STREQ(L"Wexel Frame Window", name);
        RECT rect;
        ::GetWindowRect(hwnd, &rect);
        EXPECT_EQ(10, rect.left);
        EXPECT_EQ(20, rect.top);
        EXPECT_EQ(300, rect.right - rect.left);
        // Type 2 gives the made window WS_EX_TOOLWINDOW.
        EXPECT_NE(0, ::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        for (const FrameControl& control : dialog->mCheckBoxes)
            EXPECT_EQ(hwnd, ::GetParent(control.mHwnd));
        EXPECT_EQ(hwnd, ::GetParent(dialog->FindComboBox(0)->mHwnd));
        EXPECT_TRUE(dialog->IsChecked(0));
        EXPECT_EQ(0x0341, dialog->GetHotKey(0));
        // Destroy also destroys the window and frees the slot for the next case.
        FrameWindow::Destroy(_FRAME_BOSS_KEY);
        EXPECT_FALSE(::IsWindow(hwnd));
        boss.mEnabled = true;
        boss.mHotKey = 0x0341;
    }
    // A dialog that was never needed goes without ever having a window.
    FrameWindow* unused = FrameWindow::Create(_FRAME_PROGRESS, 2, 0, 0, 100, 100, L"copy");
    ASSERT_NE(_null, unused);
    // A frame that never had a window still empties its slot.
    FrameWindow::Destroy(_FRAME_PROGRESS);
    EXPECT_EQ(_null, FrameWindow::At(_FRAME_PROGRESS));
}

// A frame off screen is only told its place: nothing is made or composed
// until it is shown, and then with that place. One on screen moves and is
// composed again at once.
TEST_F(FrameWindowTest, PlacingAHiddenFrameComposesNothingUntilItIsShown) {
    FrameWindow* first = FrameWindow::Create(_FRAME_FIRST, 0, 0, 0, 200, 100, L"first");
    FrameWindow* dialog = FrameWindow::Create(_FRAME_BOSS_KEY, 2, 0, 0, 100, 80, L"boss");
    ASSERT_NE(_null, first);
    ASSERT_NE(_null, dialog);
    struct Case {
        FrameWindow* frame;
        bool windowBefore;
    } cases[] = {{first, true}, {dialog, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame->mIndex);
        ASSERT_TRUE(c.frame->SetBackground(L"dlg2_bg.png"));
        // Place records the new size even while hidden, but leaves the background undecoded and
        // makes no window.
        c.frame->Place(30, 40, 220, 160);
        EXPECT_EQ(c.windowBefore, c.frame->HasWindow());
        EXPECT_FALSE(SkinImageDecoded(c.frame->mBackground));
        EXPECT_EQ(220, c.frame->mWidth);
        EXPECT_EQ(160, c.frame->mHeight);

        c.frame->Show();
        PumpPending(); // a dialog paints on WM_PAINT
        EXPECT_TRUE(SkinImageDecoded(c.frame->mBackground));
        RECT rect;
        ::GetWindowRect(c.frame->Handle(), &rect);
        EXPECT_EQ(30, rect.left);
        EXPECT_EQ(40, rect.top);
        EXPECT_EQ(220, rect.right - rect.left);
        EXPECT_EQ(160, rect.bottom - rect.top);

        // On screen: moved and drawn again, the new button's picture too.
        FrameButton* button =
            c.frame->AddButton(_BUTTON_CLOSE, 10, 10, 26, 26, L"dlg_close.png", L"", L"", false, _null);
        ASSERT_NE(_null, button);
        // The new button's image stays undecoded until a composition. Placing a frame that is on
        // screen composes it at once.
        EXPECT_FALSE(SkinImageDecoded(button->mImage[0]));
        c.frame->Place(50, 60, 200, 150);
        EXPECT_TRUE(SkinImageDecoded(button->mImage[0]));
        ::GetWindowRect(c.frame->Handle(), &rect);
        EXPECT_EQ(50, rect.left);
        EXPECT_EQ(60, rect.top);
        EXPECT_EQ(200, rect.right - rect.left);
        EXPECT_EQ(150, rect.bottom - rect.top);
        c.frame->Hide();
    }
}

// A prepared frame shows the picture composed while it was hidden; any
// change made after preparing composes it again when it is shown.
TEST_F(FrameWindowTest, APreparedFrameIsComposedAgainOnlyWhenChangedBeforeItIsShown) {
    struct Case {
        const char* change;
        void (*apply)(FrameWindow* frame);
        // Counts mCompositions after Prepare and then Show: 1 when Show reuses the prepared
        // picture, 2 when it composes again.
        _dword compositions; // by Prepare and Show together
    } cases[] = {
        {"nothing", [](FrameWindow*) {}, 1},
        {"place", [](FrameWindow* f) { f->Place(10, 10, 180, 90); }, 2},
        {"background", [](FrameWindow* f) { f->SetBackground(L"dlg1_bg.png"); }, 2},
        {"button", [](FrameWindow* f) { f->AddButton(_BUTTON_CLOSE, 1, 1, 26, 26, L"dlg_close.png", L"", L"", false, _null); }, 2},
        {"label", [](FrameWindow* f) { f->AddLabel(1, 0, 0, 50, 20, L"text", L"", 0, 12, 0); }, 2},
        {"label text", [](FrameWindow* f) { f->SetLabelText(0, L"other"); }, 2},
        {"progress", [](FrameWindow* f) { f->SetProgress(0.5f); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        FrameWindow* first = FrameWindow::Create(_FRAME_FIRST, 0, 0, 0, 200, 100, L"first");
        ASSERT_NE(_null, first);
        ASSERT_TRUE(first->SetBackground(L"dlg2_bg.png"));
        first->AddLabel(0, 0, 0, 80, 20, L"label", L"", 0, 12, 0);
        first->AddProgressBar(0, 0, 50, 100, 10, L"", 0, 12, 0, L"", L"");
        // Prepare composes once while hidden and decodes the background.
        first->Prepare();
        EXPECT_EQ(1u, first->mCompositions);
        EXPECT_TRUE(SkinImageDecoded(first->mBackground));
        c.apply(first);
        first->Show();
        EXPECT_EQ(c.compositions, first->mCompositions);
        EXPECT_TRUE(SkinImageDecoded(first->mBackground));
        // Once shown, showing again composes as before.
        first->Hide();
        first->Show();
        // Show after a Hide composes again, even with nothing changed.
        EXPECT_EQ(c.compositions + 1, first->mCompositions);
        // Frees slot 0, so the next case can create it again.
        FrameWindow::Destroy(_FRAME_FIRST);
    }
}

// A dialog shown while start-up pumps nothing is painted on request.
TEST_F(FrameWindowTest, PaintPendingPaintsADialogShownWithoutMessages) {
    FrameWindow* dialog = FrameWindow::Create(_FRAME_PROGRESS, 2, 0, 0, 100, 80, L"copy");
    ASSERT_NE(_null, dialog);
    ASSERT_TRUE(dialog->SetBackground(L"dlg2_bg.png"));
    // ShowInactive composes nothing on its own. A dialog paints on WM_PAINT, and none is pumped
    // here.
    dialog->ShowInactive();
    EXPECT_EQ(0u, dialog->mCompositions);
    // PaintPending composes exactly once. A second call, or a later pump, adds nothing.
    dialog->PaintPending();
    EXPECT_EQ(1u, dialog->mCompositions);
    EXPECT_TRUE(SkinImageDecoded(dialog->mBackground));
    // Nothing is owed any more.
    dialog->PaintPending();
    PumpPending();
    EXPECT_EQ(1u, dialog->mCompositions);
    FrameWindow::Destroy(_FRAME_PROGRESS);
}

TEST_F(FrameWindowTest, EmbeddedPageFollowsTheFrame) {
    // With the frame at (50, 60) and the page offset by (10, 40), moving the frame to (150, 160)
    // must put the page at (160, 200), sized 380 by 250.
    FrameWindow* frame = FrameWindow::Create(0, 1, 50, 60, 400, 300, L"portal");
    ASSERT_NE(_null, frame);
    // The page is an ownerless popup, so it moves only when the frame moves it.
    HWND page = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, _null, _null,
                                  ::GetModuleHandleW(_null), _null);
    frame->mEmbeddedPage = page;
    frame->mPageOffsetX = 10;
    frame->mPageOffsetY = 40;
    frame->mPageWidth = 380;
    frame->mPageHeight = 250;
    ::MoveWindow(frame->Handle(), 150, 160, 400, 300, TRUE);
    RECT rect;
    ::GetWindowRect(page, &rect);
    EXPECT_EQ(160, rect.left);
    EXPECT_EQ(200, rect.top);
    EXPECT_EQ(380, rect.right - rect.left);
    EXPECT_EQ(250, rect.bottom - rect.top);
    ::DestroyWindow(page);
}

// Cases run in order with "good" last, so each refused case is checked against paint mode 0 before
// any region is applied.
TEST_F(FrameWindowTest, RegionDataShapesTheWindowAndDamagedDataIsRefused) {
    FrameWindow* frame = FrameWindow::Create(1, 0, 0, 0, 100, 100, L"t");
    ASSERT_NE(_null, frame);
    TempFolder folder;
    // A region of two rectangles, as GetRegionData writes it.
    HRGN source = ::CreateRectRgn(0, 0, 50, 50);
    HRGN second = ::CreateRectRgn(50, 50, 100, 100);
    ::CombineRgn(source, source, second, RGN_OR);
    // GetRegionData with a null buffer returns the size needed; the second call then fills it.
    DWORD size = ::GetRegionData(source, 0, _null);
    std::string good(size, '\0');
    ::GetRegionData(source, size, (RGNDATA*)&good[0]);
    ::DeleteObject(source);
    ::DeleteObject(second);
    std::string lying = good;
    ((RGNDATAHEADER*)&lying[0])->nCount = 100000;
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"lying count", lying, false},
        {"short", good.substr(0, 10), false},
        {"empty", std::string(), false},
        {"good", good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        String path = folder.File(L"shape.rgn");
        ASSERT_TRUE(WriteFileBytes(path.Text(), c.bytes));
        EXPECT_EQ(c.accepted, frame->SetupRegion(path));
        EXPECT_EQ(c.accepted ? 1 : 0, frame->mPaintMode);
    }
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    // (10, 10) lies in the first rectangle. (80, 10) lies in neither, since the second rectangle
    // starts at y 50.
    ASSERT_NE(ERROR, ::GetWindowRgn(frame->Handle(), region));
    EXPECT_TRUE(::PtInRegion(region, 10, 10));
    EXPECT_FALSE(::PtInRegion(region, 80, 10));
    ::DeleteObject(region);
    // A path that does not exist is refused.
    EXPECT_FALSE(frame->SetupRegion(L"no such region"));
}

// A frame shaped by region data paints itself ordinarily: a layered frame
// would keep showing nothing, having never been composed.
TEST_F(FrameWindowTest, ARegionTurnsALayeredFrameIntoAPaintedOne) {
    // A type 0 frame starts layered. SetupRegion must clear WS_EX_LAYERED and set paint mode 1.
    FrameWindow* frame = FrameWindow::Create(1, 0, 40, 40, 100, 100, L"t");
    ASSERT_NE(_null, frame);
    ASSERT_NE(0, ::GetWindowLongW(frame->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
    TempFolder folder;
    HRGN source = ::CreateRectRgn(0, 0, 80, 80);
    DWORD size = ::GetRegionData(source, 0, _null);
    std::string bytes(size, '\0');
    ::GetRegionData(source, size, (RGNDATA*)&bytes[0]);
    ::DeleteObject(source);
    String path = folder.File(L"shape.rgn");
    ASSERT_TRUE(WriteFileBytes(path.Text(), bytes));
    ASSERT_TRUE(frame->SetupRegion(path));
    EXPECT_EQ(1, frame->mPaintMode);
    EXPECT_EQ(0, ::GetWindowLongW(frame->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
    frame->Show();
    PumpPending();
    EXPECT_TRUE(frame->IsVisible());
    // Painted through WM_PAINT: nothing is left to paint once it ran.
    ::UpdateWindow(frame->Handle());
    RECT dirty;
    // GetUpdateRect returns false when no invalid area remains, showing that WM_PAINT ran.
    EXPECT_FALSE(::GetUpdateRect(frame->Handle(), &dirty, FALSE));
}

// True when a is above b in the z-order of top-level windows.
bool IsAbove(HWND a, HWND b) {
    // GW_HWNDNEXT walks down the z-order from a, so meeting b means a is above b.
    for (HWND hwnd = ::GetWindow(a, GW_HWNDNEXT); hwnd != _null; hwnd = ::GetWindow(hwnd, GW_HWNDNEXT))
        if (hwnd == b)
            return true;
    return false;
}

// The portal page is a window of its own over the layered frame 0: when the
// frame is activated or dragged it comes up again right above the frame.
TEST_F(FrameWindowTest, TheFloatingPageStaysAboveItsFrame) {
    FrameWindow* frame = FrameWindow::Create(0, 0, 50, 60, 400, 300, L"portal");
    ASSERT_NE(_null, frame);
    HWND page = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, _null, _null,
                                  ::GetModuleHandleW(_null), _null);
    frame->mEmbeddedPage = page;
    frame->mPageOffsetX = 10;
    frame->mPageOffsetY = 40;
    frame->mPageWidth = 380;
    frame->mPageHeight = 250;
    // mFollowFlag makes the frame raise the page again on activation and on moves.
    frame->mFollowFlag = true;
    frame->Show();
    ::ShowWindow(page, SW_SHOWNOACTIVATE);
    PumpPending();

    // Activated: the frame is raised, then told.
    ::SetWindowPos(frame->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // This precondition makes the later check meaningful: the page starts below the frame.
    ASSERT_TRUE(IsAbove(frame->Handle(), page));
    ::SendMessageW(frame->Handle(), WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_TRUE(IsAbove(page, frame->Handle()));

    // Dragged: raised and moved.
    ::SetWindowPos(frame->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::MoveWindow(frame->Handle(), 120, 90, 400, 300, TRUE);
    EXPECT_TRUE(IsAbove(page, frame->Handle()));
    RECT rect;
    ::GetWindowRect(page, &rect);
    // The expected place is the frame's new origin (120, 90) plus the offset (10, 40).
    EXPECT_EQ(130, rect.left);
    EXPECT_EQ(130, rect.top);
    ::DestroyWindow(page);
}

// Text is drawn with fonts made once: redrawing makes no new ones.
TEST_F(FrameWindowTest, RedrawingTextMakesNoNewFonts) {
    FrameWindow* frame = FrameWindow::Create(1, 0, 0, 0, 200, 100, L"t");
    ASSERT_NE(_null, frame);
    frame->AddLabel(0, 10, 10, 150, 20, L"label", L"", 0xFFFFFF, 14, 0);
    frame->AddProgressBar(0, 10, 40, 150, 20, L"", 0xFFFFFF, 13, 1, L"", L"");
    // A dialog draws once its window exists.
    ASSERT_NE(_null, frame->Handle());
    frame->Redraw();
    // The count is taken after the first redraw, once the label's and the bar's fonts exist; the
    // later redraws must not raise it.
    _dword fonts = CachedSkinFontCount();
    EXPECT_GT(fonts, 0u);
    for (int i = 0; i < 5; i++) {
        frame->SetProgress(i / 5.0f);
        frame->Redraw();
    }
    EXPECT_EQ(fonts, CachedSkinFontCount());
    // The same face and size return the same cached font, and a different size returns a different
    // one.
    EXPECT_EQ(CachedSkinFont(L"Face", 12), CachedSkinFont(L"Face", 12));
    EXPECT_NE(CachedSkinFont(L"Face", 12), CachedSkinFont(L"Face", 13));
}

} // namespace
