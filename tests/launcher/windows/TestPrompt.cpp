#include "launcher/LauncherState.h"
#include "launcher/RunState.h"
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
    int exitStateDuring;
};
std::vector<BoxCall> sBoxes;
int sAnswer = IDYES;
void (*sDuringBox)() = _null;

int RecordBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    sBoxes.push_back({owner, text, caption, type, gExitState});
    if (sDuringBox != _null)
        sDuringBox();
    return sAnswer;
}

int sCleaned = 0;
void CountClean() { sCleaned++; }

std::vector<int> sCommands;
void RecordCommand(int id, StringPtr, StringPtr) { sCommands.push_back(id); }

class PromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        sBoxes.clear();
        sCommands.clear();
        sAnswer = IDYES;
        sDuringBox = _null;
        sCleaned = 0;
        gPromptBox = RecordBox;
        gCleanCache = CountClean;
        gExitState = _EXIT_RUNNING;
        LauncherState& state = LauncherState::Instance();
        state.mTitle = L"Launcher";
        state.mConfirmAction = _CONFIRM_NONE;
        MainWindow::Instance().mOnCommand = RecordCommand;
    }
    void TearDown() override {
        for (int i = 0; i < _FRAME_COUNT; i++)
            FrameWindow::Destroy(i);
        QuitPosted();
    }

    FrameWindow* PromptFrame() {
        FrameWindow* prompt = FrameWindow::Create(_FRAME_CONFIRM, 2, 0, 0, 360, 200, L"prompt");
        prompt->AddLabel(0, 20, 10, 200, 20, L"", L"", 0, 14, 0);
        prompt->AddLabel(1, 20, 50, 300, 60, L"", L"", 0, 14, 1);
        return prompt;
    }
};

TEST_F(PromptTest, ExitQuestionFollowsTheExitState) {
    struct Case {
        int stateBefore;
        int answer;
        bool leaves;
        int stateAfter;
        size_t boxes;
    } cases[] = {
        {_EXIT_CONFIRMED, IDYES, true, _EXIT_CONFIRMED, 0},
        {_EXIT_HANDOVER, IDNO, true, _EXIT_HANDOVER, 0},
        {_EXIT_ASKING, IDYES, false, _EXIT_ASKING, 0},
        {_EXIT_RUNNING, IDYES, true, _EXIT_CONFIRMED, 1},
        {_EXIT_RUNNING, IDNO, false, _EXIT_RUNNING, 1},
        {_EXIT_RUNNING, 0, true, _EXIT_CONFIRMED, 1}, // a failed box counts as yes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stateBefore << "/" << c.answer);
        sBoxes.clear();
        gExitState = c.stateBefore;
        sAnswer = c.answer;
        EXPECT_EQ(c.leaves, ConfirmExit(_null, L""));
        EXPECT_EQ(c.stateAfter, gExitState);
        ASSERT_EQ(c.boxes, sBoxes.size());
        if (c.boxes == 1) {
            EXPECT_EQ(_EXIT_ASKING, sBoxes[0].exitStateDuring);
            EXPECT_EQ(L"是否确定退出微端？", sBoxes[0].text);
            EXPECT_EQ(L"Launcher", sBoxes[0].caption);
            EXPECT_EQ((UINT)(MB_ICONQUESTION | MB_YESNO), sBoxes[0].type);
        }
    }
}

TEST_F(PromptTest, ExitAddressLeavesWithoutAsking) {
    EXPECT_TRUE(ConfirmExit(_null, L"http://portal/exit"));
    EXPECT_TRUE(sBoxes.empty());
    EXPECT_EQ(_EXIT_RUNNING, gExitState);
}

TEST_F(PromptTest, ExitPromptWindowCarriesTheExitAction) {
    FrameWindow* prompt = PromptFrame();
    EXPECT_FALSE(ConfirmExit(_null, L""));
    EXPECT_TRUE(sBoxes.empty());
    EXPECT_TRUE(prompt->IsVisible());
    EXPECT_EQ(L"是否确定退出微端？", Wide(prompt->mLabels[1].mText));
    EXPECT_EQ(L"", Wide(prompt->mLabels[0].mText));
    EXPECT_EQ(_CONFIRM_EXIT, LauncherState::Instance().mConfirmAction);

    PerformPendingAction(_FRAME_CONFIRM);
    EXPECT_FALSE(prompt->IsVisible());
    EXPECT_EQ(_EXIT_CONFIRMED, gExitState);
    EXPECT_TRUE(QuitPosted());
    EXPECT_EQ(_CONFIRM_NONE, LauncherState::Instance().mConfirmAction);
}

TEST_F(PromptTest, CleanCachePromptWindowCleansOnOk) {
    FrameWindow* prompt = PromptFrame();
    AskCleanCache(true);
    EXPECT_EQ(_CONFIRM_CLEAN_CACHE, LauncherState::Instance().mConfirmAction);
    EXPECT_EQ(L"确定清理游戏缓存数据吗？", Wide(prompt->mLabels[1].mText));
    EXPECT_EQ(0, sCleaned);
    // The OK button's message reaches the frame hook.
    FrameWindow::sMessageHook = StandardFrameHook;
    ::SendMessageW(prompt->Handle(), _WM_CONFIRM, _FRAME_CONFIRM, 0);
    EXPECT_EQ(1, sCleaned);
    EXPECT_FALSE(prompt->IsVisible());
    EXPECT_EQ(_CONFIRM_NONE, LauncherState::Instance().mConfirmAction);
    EXPECT_FALSE(QuitPosted());
    FrameWindow::sMessageHook = _null;
}

TEST_F(PromptTest, SameServerPromptWindowRefreshesOnOk) {
    PromptFrame();
    EXPECT_FALSE(AskSameServer());
    EXPECT_EQ(_CONFIRM_REFRESH, LauncherState::Instance().mConfirmAction);
    PerformPendingAction(_FRAME_CONFIRM);
    ASSERT_EQ(1u, sCommands.size());
    EXPECT_EQ(_CMD_REFRESH, sCommands[0]);
    EXPECT_EQ(_CONFIRM_NONE, LauncherState::Instance().mConfirmAction);
}

TEST_F(PromptTest, CancellingThePromptOnlyHidesIt) {
    FrameWindow* prompt = PromptFrame();
    ConfirmExit(_null, L"");
    EXPECT_TRUE(HandleDialogMessage(_WM_CLOSE_FRAME, _FRAME_CONFIRM, 0));
    EXPECT_FALSE(prompt->IsVisible());
    EXPECT_EQ(_EXIT_RUNNING, gExitState);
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
    sDuringBox = AskAgain;
    AskCleanCache(true);
    EXPECT_EQ(1u, sBoxes.size());
    EXPECT_EQ(1, sCleaned);
    EXPECT_EQ(_CONFIRM_NONE, LauncherState::Instance().mConfirmAction);
}

TEST_F(PromptTest, SameServerMessageBox) {
    sAnswer = IDNO;
    EXPECT_FALSE(AskSameServer());
    sAnswer = IDYES;
    EXPECT_TRUE(AskSameServer());
    ASSERT_EQ(2u, sBoxes.size());
    EXPECT_EQ(Wide(LauncherState::Instance().mSameServerPrompt), sBoxes[1].text);
    EXPECT_EQ(L"Launcher", sBoxes[1].caption);
}

TEST_F(PromptTest, ClosingFrameZeroAsksOnceByButtonOrByClose) {
    FrameWindow::sMessageHook = StandardFrameHook;
    FrameWindow::sClickHandler = StandardButtonClick;
    FrameWindow* first = FrameWindow::Create(_FRAME_FIRST, 1, 0, 0, 200, 100, L"first");
    FrameButton close = {};
    close.mKind = _BUTTON_CLOSE;
    StandardButtonClick(first, close);
    EXPECT_EQ(1u, sBoxes.size());
    EXPECT_EQ(_EXIT_CONFIRMED, gExitState);
    EXPECT_TRUE(QuitPosted());

    gExitState = _EXIT_RUNNING;
    sBoxes.clear();
    sAnswer = IDNO;
    ::SendMessageW(first->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(1u, sBoxes.size());
    EXPECT_EQ(_EXIT_RUNNING, gExitState);
    EXPECT_FALSE(QuitPosted());
    EXPECT_TRUE(::IsWindow(first->Handle()));
    FrameWindow::sMessageHook = _null;
    FrameWindow::sClickHandler = _null;
}

} // namespace
