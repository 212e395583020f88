// The launcher message handler on a real main window: server change and
// log-off, page commands with good and bad arguments, pointer messages from
// another thread, forwarding to the game module and the pages following the
// main window's size.
#include "launcher/LauncherCore.h"
#include "launcher/LauncherMessageHandler.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/LoaderHost.h"
#include "launcher/ServerInfo.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/LauncherServices.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/TencentClient.h"
#include "launcher/windows/Tray.h"
#include "launcher/windows/WebWindow.h"
#include "tests/support/StandInBrowser.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lets the test choose RequestExit's answer through mExitAnswer. The page callbacks and PollFrame
// record nothing, so mCalls holds only the service calls the handler makes.
class RecordingServices : public ILauncherServices {
public:
    bool RequestExit(HWND, StringPtr url) override {
        mCalls.push_back(L"RequestExit(" + Wide(String(url)) + L")");
        return mExitAnswer;
    }
    void ConfirmExit() override { mCalls.push_back(L"ConfirmExit"); }
    void HandOver() override { mCalls.push_back(L"HandOver"); }
    void Refresh() override { mCalls.push_back(L"Refresh"); }
    void CreateShortcut(StringPtr) override { mCalls.push_back(L"CreateShortcut"); }
    void CleanCache() override { mCalls.push_back(L"CleanCache"); }
    void ToggleBossKey(bool withTray) override { mCalls.push_back(withTray ? L"ToggleBossKey tray" : L"ToggleBossKey"); }
    void ToggleImWindow(StringPtr) override { mCalls.push_back(L"ToggleImWindow"); }
    void HideImWindow() override { mCalls.push_back(L"HideImWindow"); }
    void ShowPage(int, StringPtr) override { mCalls.push_back(L"ShowPage"); }
    void SetupPlugin() override { mCalls.push_back(L"SetupPlugin"); }
    void PollFrame() override {}
    void PageBeforeNavigate(WebPage*) override {}
    void PageNavigateComplete(WebPage*) override {}
    void PageFirstComplete(WebPage*) override {}

    // False means the exit is refused. CloseAsksAndForwardsOnlyWhenAgreed switches it between
    // sends.
    bool mExitAnswer = false;
    std::vector<std::wstring> mCalls;
};

// One message as it reached the forwarding peer.
struct ForwardCall {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
std::vector<ForwardCall> gForwarded;
int gModuleAnswer = 0;
// Stands in for the game module. It records every message and returns gModuleAnswer, which the
// handler turns into its own result: 0 reads as false, 5 as true.
int RecordForward(UINT message, WPARAM wparam, LPARAM lparam) {
    gForwarded.push_back({message, wparam, lparam});
    return gModuleAnswer;
}

std::vector<std::wstring> gQQSent;
// Stands in for the QQ client peer and joins both numbers and both strings with commas. A null
// string shows as nothing between commas, so {1, 2, null, "x"} becomes "1,2,,x".
bool RecordQQ(int a, int b, StringPtr s1, StringPtr s2) {
    gQQSent.push_back(std::to_wstring(a) + L"," + std::to_wstring(b) + L"," + Wide(String(s1)) + L"," +
                      Wide(String(s2)));
    return true;
}

int gBoxAnswer = IDNO;
int gBoxCount = 0;
// Replaces the prompt box. It counts the questions asked and gives gBoxAnswer, which defaults to
// IDNO, so a question declines unless a test sets IDYES.
int AnswerBox(HWND, LPCWSTR, LPCWSTR, UINT) {
    gBoxCount++;
    return gBoxAnswer;
}

// Matches on the message alone; order and arguments are ignored.
bool Forwarded(UINT message) {
    for (const auto& f : gForwarded)
        if (f.message == message)
            return true;
    return false;
}

class MessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The session, server info, settings addresses, kick-out name and game margins are shared
        // singletons that the handler reads. They are reset for each test because a leftover value
        // would change which branch runs.
        LauncherSession::Instance().Reset();
        InstallLauncherServices(&mServices);
        mSavedBox = gPromptBox;
        gPromptBox = AnswerBox;
        gBoxAnswer = IDNO;
        gBoxCount = 0;
        gForwarded.clear();
        gQQSent.clear();
        gModuleAnswer = 0;
        // The three peers are the forwarder, the resize peer (absent here) and the QQ sender. No
        // real game module or client is reached.
        SetLauncherPeers({RecordForward, nullptr, RecordQQ});
        ServerInfo::Shared().Clear();
        WindowSettings::Instance().mExitUrl = String();
        WindowSettings::Instance().mLogoffUrl = String();
        LauncherState::Instance().mGame.mKickFunc = String();
        LauncherState::Instance().mGame.mMargins = RECT{0, 0, 0, 0};

        // The main window size is set before Create so the window is made at 640x480.
        WindowSettings::Instance().mMain.mWidth = 640;
        WindowSettings::Instance().mMain.mHeight = 480;
        MainWindow& main = MainWindow::Instance();
        // The handler is hooked in directly instead of through InstallLauncherCore, which would
        // install the real peers.
        main.mOnMessage = OnLauncherMessage;
        // One IM item in the right group. ImItem reads it at index 0, and the blink test expects
        // its id.
        MenuBarItem im;
        im.mId = _CMD_IM;
        main.AddItem(_GROUP_RIGHT, im);
        ASSERT_TRUE(main.Create());
        // Handles what creation queued. QuitPosted is called so no quit from creation counts
        // against the first test.
        PumpPending();
        QuitPosted();
    }
    void TearDown() override {
        MainWindow& main = MainWindow::Instance();
        // The window is destroyed before mOnMessage is cleared, so messages sent during
        // destruction still reach the handler.
        main.Destroy();
        main.mOnMessage = nullptr;
        main.mGroups[_GROUP_RIGHT].Clear();
        main.StopBlink();
        // Removes the server panel and the exit confirmation frame that tests may have created, so
        // the next SetUp starts without them.
        FrameWindow::Destroy(_FRAME_SERVER_CHANGE);
        FrameWindow::Destroy(_FRAME_CONFIRM);
        DestroyAllPages();
        SetLauncherPeers({nullptr, nullptr, nullptr});
        InstallLauncherServices(_null);
        gPromptBox = mSavedBox;
        ServerInfo::Shared().Clear();
        LauncherSession::Instance().Reset();
        QuitPosted();
    }

    // SendMessageW on the window's own thread runs the handler synchronously and returns its
    // LRESULT. The pointer arguments therefore stay valid, and the sender counts as the same
    // thread.
    LRESULT Send(UINT message, WPARAM wparam, LPARAM lparam) {
        return ::SendMessageW(MainWindow::Instance().Handle(), message, wparam, lparam);
    }

    // Frame window 1 with label 0 and combo box 0 holding the servers A, B, C
    // (current B), entry `select` selected.
    void ServerPanel(int select) {
        // The frame id is _FRAME_SERVER_CHANGE, the id the change-server message carries in
        // wparam.
        FrameWindow* panel = FrameWindow::Create(_FRAME_SERVER_CHANGE, 1, 0, 0, 300, 200, L"servers");
        ASSERT_NE(nullptr, panel);
        panel->AddLabel(0, 0, 0, 100, 20, L"", L"", 0, 12, 0);
        ASSERT_NE(nullptr, panel->AddComboBox(0, 10, 30, 200, 200, L"", 0, 12, L""));
        ServerInfo& info = ServerInfo::Shared();
        for (const wchar_t* name : {L"A", L"B", L"C"}) {
            info.mServerNames.Append(String(name));
            info.mServerUrls.Append(String(L"http://g/?server_id=") + name);
        }
        info.mCurrentServer = L"B";
        info.mImFlag = L"0";
        // ApplyServerInfo fills the combo box from the lists. Only after that can CB_SETCURSEL
        // pick an entry, and -1 leaves none chosen.
        ApplyServerInfo(info);
        ::SendMessageW(panel->FindComboBox(0)->mHwnd, CB_SETCURSEL, (WPARAM)select, 0);
    }

    // Returns "(none)" when label 0 is missing, so a comparison fails instead of reading nothing.
    std::wstring Label0() {
        for (const FrameLabel& label : FrameWindow::At(_FRAME_SERVER_CHANGE)->mLabels)
            if (label.mId == 0)
                return Wide(label.mText);
        return L"(none)";
    }

    const MenuBarItem& ImItem() { return MainWindow::Instance().mGroups[_GROUP_RIGHT][0]; }

    RecordingServices mServices;
    MessageBoxFunction mSavedBox = nullptr;
};

TEST(MessageHandlerInstall, StartUpInstallsItOnTheMainWindow) {
    MainWindow::Instance().mOnMessage = nullptr;
    InstallLauncherCore();
    EXPECT_TRUE(MainWindow::Instance().mOnMessage == OnLauncherMessage);
    // Start-up also installs the filter that drops posted pointer messages, and uninstalling
    // removes it.
    EXPECT_TRUE(gPostedMessageFilter == DropPostedPointerMessage);
    // The game module and the QQ Game client are reached for real.
    EXPECT_TRUE(GetLauncherPeers().mForwardToLoader == ForwardToLoader);
    EXPECT_TRUE(GetLauncherPeers().mOnMainWindowResized == OnMainWindowResized);
    EXPECT_TRUE(GetLauncherPeers().mSendToTencentClient == SendToTencentClient);
    UninstallLauncherCore();
    EXPECT_TRUE(GetLauncherPeers().mForwardToLoader == nullptr);
    EXPECT_TRUE(MainWindow::Instance().mOnMessage == nullptr);
    EXPECT_TRUE(gPostedMessageFilter == nullptr);
}

TEST_F(MessageHandlerTest, ChangingToAnotherServerSwitchesAndEndsThePass) {
    // Entry 2 is C, which differs from the current B, so the switch happens without a question.
    ServerPanel(2);
    LogCapture log;
    // wparam names the frame and lparam the combo box within it. The handler answers 0.
    EXPECT_EQ(0, Send(_WM_CHANGE_SERVER, _FRAME_SERVER_CHANGE, 0));
    EXPECT_TRUE(log.TraceHas(L"[MC] Change server to C"));
    // Changing server restarts ("restart 1"), unlike log-off, which uses "restart 0".
    EXPECT_TRUE(log.TraceHas(L"[MC] Switch location to: http://g/?server_id=C, restart 1"));
    EXPECT_EQ(0, gBoxCount);
    EXPECT_EQ(L"C", Wide(ServerInfo::Shared().mCurrentServer));
    EXPECT_EQ(L"C", Label0());
    EXPECT_TRUE(QuitPosted());
    // A handled server change is not passed on to the game module.
    EXPECT_FALSE(Forwarded(_WM_CHANGE_SERVER));
}

TEST_F(MessageHandlerTest, TheSameServerAsksFirstAndNoChangesNothing) {
    // Entry 1 is the current server B. Choosing it asks first. IDNO leaves B in place with no
    // switch and no quit; IDYES reloads B's address and quits.
    ServerPanel(1);
    LogCapture log;
    gBoxAnswer = IDNO;
    Send(_WM_CHANGE_SERVER, _FRAME_SERVER_CHANGE, 0);
    EXPECT_EQ(1, gBoxCount);
    EXPECT_TRUE(log.TraceHas(L"[MC] Change server to B"));
    EXPECT_FALSE(log.TraceHas(L"[MC] Switch location to"));
    EXPECT_FALSE(QuitPosted());
    EXPECT_EQ(L"B", Wide(ServerInfo::Shared().mCurrentServer));

    gBoxAnswer = IDYES;
    Send(_WM_CHANGE_SERVER, _FRAME_SERVER_CHANGE, 0);
    EXPECT_EQ(2, gBoxCount);
    EXPECT_TRUE(log.TraceHas(L"[MC] Switch location to: http://g/?server_id=B, restart 1"));
    EXPECT_TRUE(QuitPosted());
}

TEST_F(MessageHandlerTest, AServerChangeWithoutAUsableSelectionDoesNothing) {
    ServerPanel(-1); // nothing selected
    LogCapture log;
    Send(_WM_CHANGE_SERVER, _FRAME_SERVER_CHANGE, 0);
    // Combo box 5 does not exist on the panel.
    Send(_WM_CHANGE_SERVER, _FRAME_SERVER_CHANGE, 5);  // no such combo box
    Send(_WM_CHANGE_SERVER, _FRAME_BOSS_KEY, 0);       // no such frame
    Send(_WM_CHANGE_SERVER, 0x10000 | _FRAME_SERVER_CHANGE, 77); // high bits of the index ignored
    ::SendMessageW(FrameWindow::At(_FRAME_SERVER_CHANGE)->FindComboBox(0)->mHwnd, CB_SETCURSEL, 0, 0);
    ServerInfo::Shared().mServerNames.Clear(); // a list shorter than the box
    ServerInfo::Shared().mServerUrls.Clear();
    Send(_WM_CHANGE_SERVER, _FRAME_SERVER_CHANGE, 0);
    // Every attempt above is rejected before the "Change server to" trace is written.
    EXPECT_FALSE(log.TraceHas(L"[MC] Change server to"));
    EXPECT_FALSE(QuitPosted());
}

TEST_F(MessageHandlerTest, LogOffPrefersTheAnswersAddress) {
    struct Case {
        const wchar_t* logout;
        const wchar_t* logoff;
        const wchar_t* expected; // null: nothing happens
    } cases[] = {
        {L"http://p/out", L"http://script/off", L"http://p/out"},
        {L"", L"http://script/off", L"http://script/off"},
        {L"", L"", nullptr},
    };
    for (const Case& c : cases) {
        ServerInfo::Shared().mLogoutUrl = c.logout;
        WindowSettings::Instance().mLogoffUrl = c.logoff;
        // A capture per case, so each case's traces are checked alone.
        LogCapture log;
        Send(_WM_LOG_OFF, 0, 0);
        if (c.expected == nullptr) {
            EXPECT_FALSE(log.TraceHas(L"[MC] Logoff to"));
            EXPECT_FALSE(QuitPosted());
            continue;
        }
        EXPECT_TRUE(log.TraceHas((std::wstring(L"[MC] Logoff to ") + c.expected).c_str()));
        EXPECT_TRUE(log.TraceHas((std::wstring(L"[MC] Switch location to: ") + c.expected + L", restart 0").c_str()));
        EXPECT_TRUE(QuitPosted());
    }
}

TEST_F(MessageHandlerTest, TheGameModulesExitNoticeEndsTheLauncher) {
    LogCapture log;
    // The module's exit notice needs no question. It marks the exit as confirmed in the session
    // and posts a quit.
    Send(_WM_NOTIFY_EXIT, 0, 0);
    EXPECT_TRUE(log.TraceHas(L"[MC] Notified to exit"));
    EXPECT_EQ(ExitState::Confirmed, LauncherSession::Instance().Exit());
    EXPECT_TRUE(QuitPosted());
}

TEST_F(MessageHandlerTest, CloseAsksAndForwardsOnlyWhenAgreed) {
    WindowSettings::Instance().mExitUrl = L"http://p/bye";
    mServices.mExitAnswer = false;
    // Refused: the window survives, WM_CLOSE is not forwarded and no quit is posted.
    Send(WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindow(MainWindow::Instance().Handle()));
    EXPECT_FALSE(Forwarded(WM_CLOSE));
    EXPECT_FALSE(QuitPosted());
    mServices.mExitAnswer = true;
    // Agreed: WM_CLOSE is forwarded to the game module and a quit is posted.
    Send(WM_CLOSE, 0, 0);
    EXPECT_TRUE(Forwarded(WM_CLOSE));
    EXPECT_TRUE(QuitPosted());
    // Each close asks RequestExit with the exit address from the window settings.
    EXPECT_EQ((std::vector<std::wstring>{L"RequestExit(http://p/bye)", L"RequestExit(http://p/bye)"}),
              mServices.mCalls);
}

TEST_F(MessageHandlerTest, HotKeyAndTrayIconToggleTheBossKey) {
    // The hot key toggles the boss key together with the tray. A tray-icon left click with wparam
    // 0 toggles it without the tray.
    Send(WM_HOTKEY, 0, 0);
    Send(_WM_TRAY_ICON, 0, WM_LBUTTONDOWN);
    // A right click, and a click with wparam 1, toggle nothing, as the two recorded calls show.
    Send(_WM_TRAY_ICON, 0, WM_RBUTTONDOWN);
    Send(_WM_TRAY_ICON, 1, WM_LBUTTONDOWN);
    EXPECT_EQ((std::vector<std::wstring>{L"ToggleBossKey tray", L"ToggleBossKey"}), mServices.mCalls);
    EXPECT_FALSE(Forwarded(_WM_TRAY_ICON));
}

TEST_F(MessageHandlerTest, NewMessagesBlinkTheImItemUntilCleared) {
    LogCapture log;
    Send(1224, 0, 0);
    EXPECT_TRUE(log.TraceHas(L"[MC] Got new message"));
    // The new-message notice starts the IM item blinking, and the second message sets the blink id
    // back to 0.
    EXPECT_EQ(_CMD_IM, MainWindow::Instance().mBlinkItemId);
    Send(1227, 0, 0);
    EXPECT_TRUE(log.TraceHas(L"[MC] Clear blur state"));
    EXPECT_EQ(0, MainWindow::Instance().mBlinkItemId);
}

TEST_F(MessageHandlerTest, EverythingElseGoesToTheGameModuleWithItsAnswer) {
    gModuleAnswer = 0;
    // Called directly instead of through SendMessage. Unknown messages go to the module, and the
    // handler reports true only when the module's answer is nonzero.
    EXPECT_FALSE(LauncherMessageHandler(0x7777, 11, 22));
    gModuleAnswer = 5;
    EXPECT_TRUE(LauncherMessageHandler(0x7778, 33, 44));
    // The window's own traffic is forwarded too; look for these two.
    std::vector<ForwardCall> ours;
    for (const ForwardCall& f : gForwarded)
        if (f.message == 0x7777 || f.message == 0x7778)
            ours.push_back(f);
    ASSERT_EQ(2u, ours.size());
    EXPECT_EQ(0x7777u, ours[0].message);
    EXPECT_EQ(11u, ours[0].wparam);
    EXPECT_EQ(22, ours[0].lparam);
    EXPECT_EQ(0x7778u, ours[1].message);
    EXPECT_EQ(44, ours[1].lparam);
    // Mouse messages are acted on and still forwarded.
    EXPECT_TRUE(LauncherMessageHandler(WM_RBUTTONUP, 0, 0));
    EXPECT_TRUE(Forwarded(WM_RBUTTONUP));
    // Without a game module nothing is forwarded, and the handler says so.
    SetLauncherPeers({nullptr, nullptr, nullptr});
    LogCapture log;
    EXPECT_FALSE(LauncherMessageHandler(0x7779, 0, 0));
    EXPECT_TRUE(log.TraceHas(L"[MC] No game module to forward messages to"));
}

// ---- page commands ---------------------------------------------------------------

InvokeArguments Arguments(std::initializer_list<const wchar_t*> texts) {
    // Builds an argument list of string values in order. Indexing [0] takes a single value out of
    // it.
    InvokeArguments arguments;
    for (const wchar_t* text : texts) {
        Variable value;
        value.SetString(text);
        arguments.Append(value);
    }
    return arguments;
}

// Appends one 32-bit integer value.
void AddNumber(InvokeArguments& arguments, int number) {
    Variable value;
    value.SetInt32(number);
    arguments.Append(value);
}

TEST_F(MessageHandlerTest, PageCommandsWithMissingOrWronglyTypedArguments) {
    // Four numbers and a title: one argument short of the six that openvideo and qqpay take.
    InvokeArguments five;
    for (int n : {1, 2, 3, 4})
        AddNumber(five, n);
    five.Append(Arguments({L"title"})[0]);
    InvokeArguments empty;
    // Six arguments, the address a number: no address, no window.
    InvokeArguments wrongType;
    for (int n : {1, 2, 3, 4})
        AddNumber(wrongType, n);
    // Six arguments, but the sixth, which holds the address, is a number.
    wrongType.Append(Arguments({L"title"})[0]);
    AddNumber(wrongType, 99);
    InvokeArguments address = Arguments({L"http://r/again"});
    InvokeArguments numberAddress;
    AddNumber(numberAddress, 12);

    struct Case {
        const wchar_t* name;
        const InvokeArguments* arguments;
        const wchar_t* logged;  // an error or trace line expected, or null
        bool quits;
    } cases[] = {
        {L"openvideo", &five, L"[MC] Openvideo / QQpay param count error 5", false},
        {L"qqpay", nullptr, L"[MC] Openvideo / QQpay param count error 0", false},
        {L"openvideo", &empty, L"[MC] Openvideo / QQpay param count error 0", false},
        {L"openvideo", &wrongType, L"[MC] Openvideo / QQpay: 1,2,3,4,title,", false},
        {L"refresh", nullptr, L"[MC] refresh without an address ignored", false},
        {L"refresh", &empty, L"[MC] refresh without an address ignored", false},
        {L"refresh", &address, L"[MC] Switch location to: http://r/again, restart 0", true},
        {L"Refresh", &address, nullptr, false}, // names are case-sensitive: the game module's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Wide(String(c.name)));
        gForwarded.clear();
        LogCapture log;
        // The command name goes in wparam and the argument list pointer in lparam.
        Send(_WM_INVOKE, (WPARAM)c.name, (LPARAM)c.arguments);
        // Every command is traced with its name before it is checked.
        EXPECT_TRUE(log.TraceHas((std::wstring(L"[MC] _WM_INVOKE called, ") + c.name).c_str()));
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.TraceHas(c.logged));
        } else {
            EXPECT_TRUE(Forwarded(_WM_INVOKE));
        }
        EXPECT_EQ(c.quits, QuitPosted());
        // No case opens a video page, not even the one with six arguments.
        EXPECT_EQ(nullptr, VideoPage());
    }
}

TEST_F(MessageHandlerTest, LoginDoneAndUnknownCommands) {
    // logindone marks the session as logged in and is not forwarded.
    Send(_WM_INVOKE, (WPARAM)L"logindone", 0);
    EXPECT_TRUE(LauncherSession::Instance().IsLoginDone());
    EXPECT_FALSE(Forwarded(_WM_INVOKE));
    gModuleAnswer = 1;
    // pluginok is not a launcher command. It is forwarded with the same name pointer in wparam.
    Send(_WM_INVOKE, (WPARAM)L"pluginok", 0);
    ASSERT_TRUE(Forwarded(_WM_INVOKE));
    EXPECT_EQ(std::wstring(L"pluginok"), (const wchar_t*)gForwarded.back().wparam);
    // A null name reads as "" and is no command of the launcher.
    gForwarded.clear();
    Send(_WM_INVOKE, 0, 0);
    EXPECT_TRUE(Forwarded(_WM_INVOKE));
    EXPECT_FALSE(QuitPosted());
}

TEST_F(MessageHandlerTest, TheKickOutCommandLeavesForTheExitOrLogoutAddress) {
    // The kick-out command is whatever name the game state holds in mKickFunc.
    LauncherState::Instance().mGame.mKickFunc = L"kickout";
    struct Case {
        const wchar_t* exitUrl;
        const wchar_t* logout;
        const wchar_t* expected;
    } cases[] = {
        {L"http://p/exit", L"http://p/out", L"http://p/exit"},
        {L"", L"http://p/out", L"http://p/out"},
        {L"", L"", nullptr},
    };
    for (const Case& c : cases) {
        WindowSettings::Instance().mExitUrl = c.exitUrl;
        ServerInfo::Shared().mLogoutUrl = c.logout;
        LogCapture log;
        gForwarded.clear();
        Send(_WM_INVOKE, (WPARAM)L"kickout", 0);
        EXPECT_FALSE(Forwarded(_WM_INVOKE));
        if (c.expected == nullptr) {
            EXPECT_FALSE(log.TraceHas(L"[MC] Logoff to"));
            EXPECT_FALSE(QuitPosted());
        } else {
            EXPECT_TRUE(log.TraceHas((std::wstring(L"[MC] Logoff to ") + c.expected).c_str()));
            EXPECT_TRUE(QuitPosted());
        }
    }
    // Without a kick-out name a nameless command kicks nobody out.
    LauncherState::Instance().mGame.mKickFunc = String();
    // An exit address is set, so only the name check can keep the quit from being posted.
    WindowSettings::Instance().mExitUrl = L"http://p/exit";
    Send(_WM_INVOKE, (WPARAM)L"", 0);
    EXPECT_FALSE(QuitPosted());
}

// ---- pointer messages ------------------------------------------------------------

// Sends from a thread of its own while this thread pumps.
LRESULT SendFromOtherThread(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // result starts at -1 so a send that never returned stands out.
    LRESULT result = -1;
    bool done = false;
    std::thread sender([&] {
        result = ::SendMessageW(window, message, wparam, lparam);
        done = true;
    });
    // This thread must keep pumping. Otherwise the other thread's SendMessageW would wait for this
    // window's thread and never finish. The wait gives up after 10000 ms.
    PumpMessagesUntil([&] { return done; }, 10000);
    sender.join();
    return result;
}

TEST_F(MessageHandlerTest, PointerMessagesFromAnotherThreadAreIgnored) {
    static const wchar_t kName[] = L"IM friend";
    static const wchar_t kConsole[] = L"console line";
    static const wchar_t kLoginDone[] = L"logindone";
    // The second string is null and should appear as nothing after the last comma.
    QQPageRequest qq = {3, 4, L"one", nullptr};

    struct Case {
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        std::function<bool(const LogCapture&)> acted;
    } cases[] = {
        {_WM_PAGE_NAME, (WPARAM)kName, 1, [&](const LogCapture&) { return ImItem().mText == L"IM friend"; }},
        {_WM_PAGE_CONSOLE, (WPARAM)kConsole, 0,
         [&](const LogCapture& log) { return log.TraceHas(L"[MC] WEB LOG: console line"); }},
        {_WM_INVOKE, (WPARAM)kLoginDone, 0, [&](const LogCapture&) { return LauncherSession::Instance().IsLoginDone(); }},
        {_WM_OPEN_QQ_PAGE, 0, (LPARAM)&qq, [&](const LogCapture&) { return gQQSent.size() == 1 && gQQSent[0] == L"3,4,one,"; }},
    };
    HWND main = MainWindow::Instance().Handle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // State is reset for each case, so acted reports only what this case did.
        LauncherSession::Instance().Reset();
        MainWindow::Instance().mGroups[_GROUP_RIGHT][0].mText = String();
        gQQSent.clear();
        gForwarded.clear();
        {
            LogCapture log;
            SendFromOtherThread(main, c.message, c.wparam, c.lparam);
            EXPECT_FALSE(c.acted(log));
            // From another thread the message is not acted on and not forwarded. Only an error
            // naming the message is logged.
            EXPECT_TRUE(log.ErrorsHave((L"[MC] Message " + std::to_wstring(c.message) + L" from another thread ignored").c_str()));
            EXPECT_FALSE(Forwarded(c.message));
        }
        LogCapture log;
        // The same message from the window's own thread does act and logs no error.
        Send(c.message, c.wparam, c.lparam);
        EXPECT_TRUE(c.acted(log));
        EXPECT_FALSE(log.ErrorsHave(L"from another thread"));
    }
}

TEST_F(MessageHandlerTest, PostedPointerMessagesNeverReachAWindow) {
    static const wchar_t kName[] = L"posted name";
    static const wchar_t kLoginDone[] = L"logindone";
    // The filter is set by hand because this fixture does not run InstallLauncherCore. It is
    // cleared again after the loop.
    gPostedMessageFilter = DropPostedPointerMessage;
    HWND main = MainWindow::Instance().Handle();
    LogCapture log;
    ::PostMessageW(main, _WM_PAGE_NAME, (WPARAM)kName, 1);
    ::PostMessageW(main, _WM_INVOKE, (WPARAM)kLoginDone, 0);
    ::PostMessageW(main, _WM_PAGE_CONSOLE, (WPARAM)kName, 0);
    QQPageRequest qq = {1, 2, L"a", L"b"};
    ::PostMessageW(main, _WM_OPEN_QQ_PAGE, 0, (LPARAM)&qq);
    ::PostMessageW(main, _WM_NOTIFY_EXIT, 0, 0); // no pointer: handled, and ends the pump
    RunMessageLoop(main, nullptr, false);
    gPostedMessageFilter = nullptr;
    // None of the dropped messages had an effect. Each left an error naming it.
    EXPECT_TRUE(ImItem().mText.IsEmpty());
    EXPECT_FALSE(LauncherSession::Instance().IsLoginDone());
    EXPECT_FALSE(log.TraceHas(L"[MC] WEB LOG:"));
    EXPECT_TRUE(gQQSent.empty());
    for (UINT message : {_WM_PAGE_NAME, _WM_INVOKE, _WM_PAGE_CONSOLE, _WM_OPEN_QQ_PAGE})
        EXPECT_TRUE(log.ErrorsHave((L"[MC] Posted message " + std::to_wstring(message) + L" ignored").c_str()));
    EXPECT_TRUE(log.TraceHas(L"[MC] Notified to exit"));
}

TEST_F(MessageHandlerTest, TheQQPageIsOpenedOnlyWithBothNumbers) {
    LogCapture log;
    QQPageRequest zero = {0, 7, L"s1", L"s2"};
    // A first number of 0 is traced but nothing is sent to the client.
    Send(_WM_OPEN_QQ_PAGE, 0, (LPARAM)&zero);
    EXPECT_TRUE(log.TraceHas(L"[MC] Open QQ page: 0,7,s1,s2"));
    // A null request pointer sends nothing either.
    Send(_WM_OPEN_QQ_PAGE, 0, 0);
    EXPECT_TRUE(gQQSent.empty());
    QQPageRequest both = {1, 2, nullptr, L"x"};
    // With both numbers nonzero the request is sent, and the null first string is sent as empty.
    Send(_WM_OPEN_QQ_PAGE, 0, (LPARAM)&both);
    EXPECT_EQ((std::vector<std::wstring>{L"1,2,,x"}), gQQSent);
}

TEST_F(MessageHandlerTest, ConsoleTextIsLoggedEscapedAndCut) {
    // The head is 18 characters: a CR, an LF and a 0x01 that must be escaped, plus a "[MC]" marker
    // inside the text.
    const std::wstring head = L"a\r\nfake [MC] line\x01";
    std::wstring text = head + std::wstring(3000, L'x');
    LogCapture log;
    Send(_WM_PAGE_CONSOLE, (WPARAM)text.c_str(), 0);
    std::wstring line;
    for (const std::wstring& entry : log.Trace())
        if (entry.find(L"[MC] WEB LOG: ") != std::wstring::npos)
            line = entry;
    ASSERT_FALSE(line.empty());
    // Control characters become \xNN escapes, so the text stays on one log line.
    EXPECT_NE(std::wstring::npos, line.find(L"a\\x0d\\x0afake [MC] line\\x01xxx"));
    EXPECT_EQ(std::wstring::npos, line.find(L'\r'));
    EXPECT_EQ(std::wstring::npos, line.find(L'\n'));
    // 1023 characters of the text; the three escapes carry an "x" each.
    size_t xs = 0;
    for (wchar_t c : line)
        xs += c == L'x' ? 1 : 0;
    // Worked count: 1023 kept characters minus the 18 of the head leaves 1005 padding x's, and the
    // three escapes add one x each, giving 1008.
    EXPECT_EQ(1023u - head.size() + 3u, xs);
}

TEST_F(MessageHandlerTest, TheGsNameShowsTheImItem) {
    LogCapture log;
    // The name becomes the IM item's text and makes the item always visible.
    Send(_WM_PAGE_NAME, (WPARAM)L"VIP room", 1);
    EXPECT_TRUE(log.TraceHas(L"[MC] Got gs name: VIP room"));
    EXPECT_EQ(L"VIP room", Wide(ImItem().mText));
    EXPECT_EQ(_VISIBLE_ALWAYS, ImItem().mVisibleMask);
    Send(_WM_PAGE_NAME, 0, 1); // null text reads as "" and keeps the old text
    EXPECT_EQ(L"VIP room", Wide(ImItem().mText));
}

// ---- size ------------------------------------------------------------------------------

int gNestedSizes = 0;
// Stands in for the resize peer. It counts its calls and sends a nested WM_SIZE of 10x10 to the
// same window while the first resize is still running.
void ResizeAgain(HWND window) {
    gNestedSizes++;
    ::SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(10, 10));
}

class FollowSizeTest : public MessageHandlerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        MessageHandlerTest::SetUp();
    }
    void TearDown() override {
        if (mGame != nullptr)
            ::DestroyWindow(mGame);
        // Cleared so the session holds no handle to the game window destroyed above.
        LauncherSession::Instance().SetGameWindow(_null);
        MessageHandlerTest::TearDown();
        mStandIn.reset();
        ::OleUninitialize();
    }

    RECT ClientOf(HWND window) {
        RECT r = {};
        ::GetClientRect(window, &r);
        return r;
    }
    // The child's rectangle in its parent's client coordinates.
    RECT PlacedIn(HWND child, HWND parent) {
        RECT r = {};
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(_null, parent, (POINT*)&r, 2);
        return r;
    }

    std::unique_ptr<StandInBrowser> mStandIn;
    HWND mGame = nullptr;
};

TEST_F(FollowSizeTest, PagesAndTheGameWindowFollowTheMainWindow) {
    MainWindow& main = MainWindow::Instance();
    HWND hwnd = main.Handle();
    main.Show();
    // The page is created at 100x100 and must grow to the whole client area on every size change.
    WebPage* page = CreatePage(_PAGE_CHILD, hwnd, 0, 0, 100, 100);
    ASSERT_NE(nullptr, page->mHwnd);
    AddMainPage(page);
    mGame = ::CreateWindowExW(0, L"STATIC", L"game", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, hwnd, _null,
                              ::GetModuleHandleW(_null), _null);
    LauncherSession::Instance().SetGameWindow(mGame);
    // Margins are left 5, top 10, right 15 and bottom 20. The game window spans from (5, 10) to
    // the client's right edge less 15 and bottom edge less 20.
    LauncherState::Instance().mGame.mMargins = RECT{5, 10, 15, 20};

    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        RECT client = ClientOf(hwnd);
        RECT pageRect = PlacedIn(page->mHwnd, hwnd);
        EXPECT_EQ(0, pageRect.left);
        EXPECT_EQ(0, pageRect.top);
        EXPECT_EQ(client.right, pageRect.right);
        EXPECT_EQ(client.bottom, pageRect.bottom);
        RECT game = PlacedIn(mGame, hwnd);
        EXPECT_EQ(5, game.left);
        EXPECT_EQ(10, game.top);
        EXPECT_EQ(client.right - 15, game.right);
        EXPECT_EQ(client.bottom - 20, game.bottom);
    };
    ::MoveWindow(hwnd, 10, 10, 700, 520, TRUE);
    PumpPending();
    check("resized");
    ::ShowWindow(hwnd, SW_MAXIMIZE);
    PumpPending();
    RECT maximised = ClientOf(hwnd);
    // Maximising must leave a client area wider than the restored one could be.
    EXPECT_GT(maximised.right, 700 - 20);
    check("maximised");
    ::ShowWindow(hwnd, SW_RESTORE);
    PumpPending();
    check("restored");
}

TEST_F(FollowSizeTest, ASizeChangeDuringTheResizeIsForwarded) {
    gNestedSizes = 0;
    SetLauncherPeers({RecordForward, ResizeAgain, RecordQQ});
    // The resize peer sends a nested 10x10 WM_SIZE. That nested size is forwarded once but does
    // not call the peer again, so ResizeAgain runs only once.
    EXPECT_TRUE(LauncherMessageHandler(WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200)));
    EXPECT_EQ(1, gNestedSizes);
    int nested = 0;
    for (const ForwardCall& f : gForwarded)
        nested += f.message == WM_SIZE && f.lparam == MAKELPARAM(10, 10) ? 1 : 0;
    EXPECT_EQ(1, nested);
}

} // namespace
