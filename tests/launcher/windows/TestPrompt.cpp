/*
 * Tests the launcher's confirmation prompts for exit, cache cleaning and a repeated server against
 * the exit state of LauncherSession. RecordBox stands in for the message box through gPromptBox:
 * it logs each call with the exit state at that moment, answers with sAnswer, and can call
 * sDuringBox to re-enter while the box is open. CountingCore is installed as the launcher
 * services, so calls to CleanCache and Refresh are counted. When a confirm frame exists, a prompt
 * shows in it and records a pending action, which PerformPendingAction or the frame hook carries
 * out later; otherwise a message box asks at once.
 */
#include "launcher/LauncherCore.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct BoxCall {
    HWND owner;
    std::wstring text, caption;
    UINT type;
    ExitState exitStateDuring;
};
std::vector<BoxCall> sBoxes;
int sAnswer = IDYES;
void (*sDuringBox)() = _null;

int RecordBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    // The exit state is read while the box is open, which lets a test check that the question runs
    // in the Asking state.
    sBoxes.push_back({owner, text, caption, type, LauncherSession::Instance().Exit()});
    if (sDuringBox != _null)
        sDuringBox();
    return sAnswer;
}

int sCleaned = 0;
int sRefreshes = 0;

// The launcher's own services, with cleaning and refreshing counted.
class CountingCore : public LauncherCore {
public:
    void CleanCache() override { sCleaned++; }
    void Refresh() override { sRefreshes++; }
};
CountingCore sCore;

// Puts the session into an exit state through its own transitions.
void EnterExitState(ExitState state) {
    // Reset comes first, so each state is reached from Running by a single transition of the
    // session itself.
    LauncherSession& session = LauncherSession::Instance();
    session.Reset();
    switch (state) {
    case ExitState::Running:
        break;
    case ExitState::Confirmed:
        session.ConfirmExit();
        break;
    case ExitState::HandOver:
        session.HandOver();
        break;
    case ExitState::Asking:
        session.BeginExitQuestion();
        break;
    }
}

class PromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        sBoxes.clear();
        sAnswer = IDYES;
        sDuringBox = _null;
        sCleaned = 0;
        sRefreshes = 0;
        gPromptBox = RecordBox;
        EnterExitState(ExitState::Running);
        LauncherState& state = LauncherState::Instance();
        state.mWindows.mMain.mTitle = L"Launcher";
        InstallLauncherServices(&sCore);
    }
    void TearDown() override {
        InstallLauncherServices(_null);
        for (int i = 0; i < _FRAME_COUNT; i++)
            FrameWindow::Destroy(i);
        QuitPosted();
    }

    FrameWindow* PromptFrame() {
        // Label 0 is left empty by the prompts and label 1 receives the question, as
        // ExitPromptWindowCarriesTheExitAction checks.
        FrameWindow* prompt = FrameWindow::Create(_FRAME_CONFIRM, 2, 0, 0, 360, 200, L"prompt");
        prompt->AddLabel(0, 20, 10, 200, 20, L"", L"", 0, 14, 0);
        prompt->AddLabel(1, 20, 50, 300, 60, L"", L"", 0, 14, 1);
        return prompt;
    }
};

TEST_F(PromptTest, ExitQuestionFollowsTheExitState) {
    struct Case {
        ExitState stateBefore;
        int answer;
        bool leaves;
        ExitState stateAfter;
        size_t boxes;
    } cases[] = {
        {ExitState::Confirmed, IDYES, true, ExitState::Confirmed, 0},
        {ExitState::HandOver, IDNO, true, ExitState::HandOver, 0},
        {ExitState::Asking, IDYES, false, ExitState::Asking, 0},
        {ExitState::Running, IDYES, true, ExitState::Confirmed, 1},
        {ExitState::Running, IDNO, false, ExitState::Running, 1},
        {ExitState::Running, 0, true, ExitState::Confirmed, 1}, // a failed box counts as yes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.stateBefore << "/" << c.answer);
        sBoxes.clear();
        EnterExitState(c.stateBefore);
        sAnswer = c.answer;
        EXPECT_EQ(c.leaves, ConfirmExit(_null, L""));
        EXPECT_TRUE(c.stateAfter == LauncherSession::Instance().Exit());
        ASSERT_EQ(c.boxes, sBoxes.size());
        if (c.boxes == 1) {
            // While the box is open the session is in Asking; a no then returns it to Running.
            EXPECT_TRUE(ExitState::Asking == sBoxes[0].exitStateDuring);
            EXPECT_EQ(L"是否确定退出微端？", sBoxes[0].text);
            EXPECT_EQ(L"Launcher", sBoxes[0].caption);
            EXPECT_EQ((UINT)(MB_ICONQUESTION | MB_YESNO), sBoxes[0].type);
        }
    }
}

TEST_F(PromptTest, ExitAddressLeavesWithoutAsking) {
    // A non-empty exit address lets the launcher leave at once, without a box and without changing
    // the exit state.
    EXPECT_TRUE(ConfirmExit(_null, L"http://portal/exit"));
    EXPECT_TRUE(sBoxes.empty());
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());
}

TEST_F(PromptTest, ExitPromptWindowCarriesTheExitAction) {
    FrameWindow* prompt = PromptFrame();
    // With the confirm frame present, ConfirmExit returns false at once, and the exit waits for
    // the frame's pending action.
    EXPECT_FALSE(ConfirmExit(_null, L""));
    EXPECT_TRUE(sBoxes.empty());
    EXPECT_TRUE(prompt->IsVisible());
    EXPECT_EQ(L"是否确定退出微端？", Wide(prompt->mLabels[1].mText));
    EXPECT_EQ(L"", Wide(prompt->mLabels[0].mText));
    EXPECT_EQ(_CONFIRM_EXIT, PendingPromptAction());

    // Carrying out the action hides the frame, confirms the exit, posts a quit and clears the
    // pending action.
    PerformPendingAction(_FRAME_CONFIRM);
    EXPECT_FALSE(prompt->IsVisible());
    EXPECT_TRUE(ExitState::Confirmed == LauncherSession::Instance().Exit());
    EXPECT_TRUE(QuitPosted());
    EXPECT_EQ(_CONFIRM_NONE, PendingPromptAction());
}

TEST_F(PromptTest, CleanCachePromptWindowCleansOnOk) {
    FrameWindow* prompt = PromptFrame();
    AskCleanCache(true);
    EXPECT_EQ(_CONFIRM_CLEAN_CACHE, PendingPromptAction());
    EXPECT_EQ(L"确定清理游戏缓存数据吗？", Wide(prompt->mLabels[1].mText));
    EXPECT_EQ(0, sCleaned);
    // The OK button's message reaches the frame hook.
    FrameWindow::sMessageHook = StandardFrameHook;
    ::SendMessageW(prompt->Handle(), _WM_CONFIRM, _FRAME_CONFIRM, 0);
    EXPECT_EQ(1, sCleaned);
    EXPECT_FALSE(prompt->IsVisible());
    EXPECT_EQ(_CONFIRM_NONE, PendingPromptAction());
    EXPECT_FALSE(QuitPosted());
    // The hook is static, so it is cleared so that later tests do not route frame messages through
    // it.
    FrameWindow::sMessageHook = _null;
}

TEST_F(PromptTest, SameServerPromptWindowRefreshesOnOk) {
    PromptFrame();
    // While the question waits in the frame, AskSameServer returns false, and Refresh runs only
    // once OK is performed.
    EXPECT_FALSE(AskSameServer());
    EXPECT_EQ(_CONFIRM_REFRESH, PendingPromptAction());
    PerformPendingAction(_FRAME_CONFIRM);
    EXPECT_EQ(1, sRefreshes);
    EXPECT_EQ(_CONFIRM_NONE, PendingPromptAction());
}

TEST_F(PromptTest, CancellingThePromptOnlyHidesIt) {
    FrameWindow* prompt = PromptFrame();
    ConfirmExit(_null, L"");
    // Closing the frame is handled and only hides it: the session keeps running and no quit is
    // posted.
    EXPECT_TRUE(HandleDialogMessage(_WM_CLOSE_FRAME, _FRAME_CONFIRM, 0));
    EXPECT_FALSE(prompt->IsVisible());
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());
    EXPECT_FALSE(QuitPosted());
}

TEST_F(PromptTest, CleanCacheMessageBoxAnswers) {
    struct Case {
        int answer;
        int cleaned;
    } cases[] = {{IDYES, 1}, {IDNO, 0}};
    for (const Case& c : cases) {
        sCleaned = 0;
        sBoxes.clear();
        sAnswer = c.answer;
        AskCleanCache(false);
        EXPECT_EQ(c.cleaned, sCleaned);
        ASSERT_EQ(1u, sBoxes.size());
        EXPECT_EQ(L"提示", sBoxes[0].caption);
        EXPECT_EQ(L"确定清理游戏缓存数据吗？", sBoxes[0].text);
    }
}

void AskAgain() { AskCleanCache(true); }

TEST_F(PromptTest, SecondCleanCacheRequestWhileTheQuestionIsOpenIsIgnored) {
    // The second request arrives while the first box is open. It opens no box and leaves nothing
    // pending, so the yes cleans only once.
    sDuringBox = AskAgain;
    AskCleanCache(true);
    EXPECT_EQ(1u, sBoxes.size());
    EXPECT_EQ(1, sCleaned);
    EXPECT_EQ(_CONFIRM_NONE, PendingPromptAction());
}

TEST_F(PromptTest, SameServerMessageBox) {
    sAnswer = IDNO;
    EXPECT_FALSE(AskSameServer());
    sAnswer = IDYES;
    EXPECT_TRUE(AskSameServer());
    ASSERT_EQ(2u, sBoxes.size());
    // The same-server question text comes from the prompt settings, not from a fixed string.
    EXPECT_EQ(Wide(WindowSettings::Instance().mPrompts.mSameServer), sBoxes[1].text);
    EXPECT_EQ(L"Launcher", sBoxes[1].caption);
}

// Both the close button of the first frame and WM_CLOSE ask the exit question exactly once. A yes
// confirms and posts a quit; a no leaves the window and the session as they were.
TEST_F(PromptTest, ClosingFrameZeroAsksOnceByButtonOrByClose) {
    FrameWindow::sMessageHook = StandardFrameHook;
    FrameWindow::sClickHandler = StandardButtonClick;
    FrameWindow* first = FrameWindow::Create(_FRAME_FIRST, 1, 0, 0, 200, 100, L"first");
    FrameButton close = {};
    close.mKind = _BUTTON_CLOSE;
    StandardButtonClick(first, close);
    EXPECT_EQ(1u, sBoxes.size());
    EXPECT_TRUE(ExitState::Confirmed == LauncherSession::Instance().Exit());
    EXPECT_TRUE(QuitPosted());

    EnterExitState(ExitState::Running);
    sBoxes.clear();
    sAnswer = IDNO;
    ::SendMessageW(first->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(1u, sBoxes.size());
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());
    EXPECT_FALSE(QuitPosted());
    EXPECT_TRUE(::IsWindow(first->Handle()));
    FrameWindow::sMessageHook = _null;
    FrameWindow::sClickHandler = _null;
}

} // namespace
