// The launcher services: which service each menu command reaches, what
// happens without installed services, and the launcher's own services
// behind the shortcut command.
#include "launcher/Install.h"
#include "launcher/LauncherCore.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/LauncherServices.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/Prompt.h"
#include "platform/Folder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The test is the window layer's peer: every call is recorded by name and
// argument.
class RecordingServices : public ILauncherServices {
public:
    // RequestExit always answers false. Dispatch tests only look at which service was reached, so
    // no exit is ever agreed here.
    bool RequestExit(HWND, StringPtr url) override { return Record(L"RequestExit", url, false); }
    void ConfirmExit() override { Record(L"ConfirmExit"); }
    void HandOver() override { Record(L"HandOver"); }
    void Refresh() override { Record(L"Refresh"); }
    void CreateShortcut(StringPtr name) override { Record(L"CreateShortcut", name); }
    void CleanCache() override { Record(L"CleanCache"); }
    void ToggleBossKey(bool withTray) override { Record(withTray ? L"ToggleBossKey tray" : L"ToggleBossKey"); }
    void ToggleImWindow(StringPtr url) override { Record(L"ToggleImWindow", url); }
    void HideImWindow() override { Record(L"HideImWindow"); }
    void ShowPage(int id, StringPtr url) override {
        Record((L"ShowPage " + std::to_wstring(id)).c_str(), url);
    }
    void SetupPlugin() override { Record(L"SetupPlugin"); }
    void PollFrame() override { Record(L"PollFrame"); }
    void PageBeforeNavigate(WebPage*) override { Record(L"PageBeforeNavigate"); }
    void PageNavigateComplete(WebPage*) override { Record(L"PageNavigateComplete"); }
    void PageFirstComplete(WebPage*) override { Record(L"PageFirstComplete"); }

    std::vector<std::wstring> mCalls;

private:
    // The argument is added in parentheses only when it is not empty. That is why a call without
    // an address is recorded as a bare name, as the case table expects: _CMD_GAME with "" gives
    // "ShowPage -1".
    bool Record(const wchar_t* name, StringPtr argument = L"", bool result = false) {
        std::wstring call = name;
        if (!argument.IsEmpty())
            call += L"(" + Wide(String(argument)) + L")";
        mCalls.push_back(call);
        return result;
    }
};

// Stands in for the prompt box and always answers IDYES, so the clean-cache question lets the
// command go on to CleanCache.
int YesBox(HWND, LPCWSTR, LPCWSTR, UINT) { return IDYES; }

class MenuDispatchTest : public ::testing::Test {
protected:
    // The prompt box is global. It is saved here and restored in TearDown so that tests outside
    // this fixture get the original back.
    void SetUp() override {
        mSavedBox = gPromptBox;
        gPromptBox = YesBox;
        InstallLauncherServices(&mServices);
    }
    void TearDown() override {
        // Uninstalled before the recorder member is destroyed, so no installed service points at a
        // dead object.
        InstallLauncherServices(_null);
        gPromptBox = mSavedBox;
    }

    RecordingServices mServices;
    MessageBoxFunction mSavedBox = _null;
};

TEST_F(MenuDispatchTest, EveryCommandReachesItsService) {
    struct Case {
        int id;
        const wchar_t* url;
        // A null call means no service may be called at all.
        const wchar_t* call; // null: the window layer's own (no service)
    } cases[] = {
        {_CMD_GAME, L"", L"ShowPage -1"},
        {_CMD_REFRESH, L"", L"Refresh"},
        {_CMD_SHORTCUT, L"Game.old", L"CreateShortcut(Game.old)"},
        {_CMD_CLEAN_CACHE, L"", L"CleanCache"}, // after the question, answered yes
        {_CMD_CLOSE, L"", L"RequestExit"},
        {_CMD_MAXIMISE, L"", nullptr},
        {_CMD_RESTORE, L"", nullptr},
        {_CMD_MINIMISE, L"", L"HideImWindow"},
        {_CMD_TRAY, L"", L"ToggleBossKey"},
        {_CMD_IM, L"http://im/", L"ToggleImWindow(http://im/)"},
        {_CMD_SERVER_LIST, L"", nullptr}, // the server panel, a widget
        {_CMD_USER, L"", nullptr},
        {_CMD_BOSS_KEY, L"", nullptr}, // the boss key settings panel
        {7, L"http://forum/", L"ShowPage 7(http://forum/)"},
        {999, L"", L"ShowPage 999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Cleared for each case, so every command is checked on its own calls only.
        mServices.mCalls.clear();
        RunMenuCommand(c.id, L"", c.url);
        if (c.call == nullptr) {
            // The streamed message is evaluated only when the expectation fails, and the list then
            // has at least one entry, so index 0 exists.
            EXPECT_TRUE(mServices.mCalls.empty()) << mServices.mCalls[0];
        } else {
            // ASSERT stops the case on a wrong count before mCalls[0] is read.
            ASSERT_EQ(1u, mServices.mCalls.size());
            EXPECT_EQ(c.call, mServices.mCalls[0]);
        }
    }
}

TEST_F(MenuDispatchTest, TheExitAddressGoesWithTheCloseCommand) {
    WindowSettings::Instance().mExitUrl = L"http://portal/bye";
    // The menu's own address is empty here. The RequestExit argument can only come from the exit
    // address in the window settings.
    RunMenuCommand(_CMD_CLOSE, L"", L"");
    // Cleared before the assertions, so a failing ASSERT cannot leave the address set for later
    // tests.
    WindowSettings::Instance().mExitUrl = String();
    ASSERT_EQ(1u, mServices.mCalls.size());
    EXPECT_EQ(L"RequestExit(http://portal/bye)", mServices.mCalls[0]);
}

TEST(LauncherServices, AMissingServiceIsRefusedLoudly) {
    // A plain TEST with no fixture, so it removes any installed services itself.
    InstallLauncherServices(_null);
    ASSERT_FALSE(LauncherServicesInstalled());
    LogCapture log;
    RunMenuCommand(_CMD_SHORTCUT, L"", L"Game");
    RunMenuCommand(_CMD_REFRESH, L"", L"");
    // Each command without a service logs an error that names the service it wanted.
    EXPECT_TRUE(log.ErrorsHave(L"[MC] No launcher service installed for CreateShortcut"));
    EXPECT_TRUE(log.ErrorsHave(L"[MC] No launcher service installed for Refresh"));
}

TEST(LauncherServices, StartUpInstallsTheLaunchersOwnServicesAndHooks) {
    InstallLauncherServices(_null);
    // The hooks are cleared first so the expectations below can only pass if InstallLauncherCore
    // itself sets them.
    FrameWindow::sMessageHook = _null;
    FrameWindow::sClickHandler = _null;
    InstallLauncherCore();
    EXPECT_TRUE(LauncherServicesInstalled());
    EXPECT_EQ(&LauncherCore::Instance(), &LauncherServices());
    EXPECT_TRUE(FrameWindow::sMessageHook == StandardFrameHook);
    EXPECT_TRUE(FrameWindow::sClickHandler == StandardButtonClick);
    EXPECT_TRUE(MainWindow::Instance().mOnCommand == RunMenuCommand);
    UninstallLauncherCore();
    EXPECT_FALSE(LauncherServicesInstalled());
}

// Menu command 1002 through the launcher's own services: nothing before the
// script asked for a shortcut, then the link on the desktop.
TEST(LauncherServices, ShortcutCommandMakesTheDesktopLink) {
    LauncherState& state = LauncherState::Instance();
    // The process id keeps the link name apart from the links of other test runs.
    std::wstring name = L"\u5fae\u7aef\u83dc\u5355" + std::to_wstring(::GetCurrentProcessId());
    std::wstring link = std::wstring(Folders::Desktop().Text()) + L"\\" + name + L".lnk";
    ::DeleteFileW(link.c_str());
    InstallLauncherCore();
    // LauncherState is a shared singleton. The flag is set explicitly for each step and reset at
    // the end.
    state.mInstall.mShortcutWanted = false;
    // The ".exe" extension is dropped by the naming rules, so the link is looked for as name +
    // ".lnk".
    RunMenuCommand(_CMD_SHORTCUT, L"", (name + L".exe").c_str());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(link.c_str())) << "not asked for yet";

    state.mInstall.mShortcutWanted = true;
    RunMenuCommand(_CMD_SHORTCUT, L"", (name + L".exe").c_str());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(link.c_str())) << link;
    // The delete must succeed, which also confirms that the link was a file.
    EXPECT_TRUE(::DeleteFileW(link.c_str()));
    state.mInstall.mShortcutWanted = false;
    UninstallLauncherCore();
}

// The shortcut's file name: folder part and extension go, an empty name is
// the title, and what is left never leaves the desktop.
TEST(DesktopShortcut, NamesFollowTheNamingRules) {
    struct Case {
        const wchar_t* name;
        const wchar_t* file; // "" refused
    } cases[] = {
        {L"Game.old", L"Game"},
        {L"Game", L"Game"},
        {L"", L"Title"},
        {L"C:\\Games\\Wexel.exe", L"Wexel"},
        {L"..\\outside", L"outside"},
        {L"sub/dir.lnk", L"dir"},
        {L"c:evil", L"evil"},
        {L"a.b.c", L"a.b"},
        {L"\u5fae\u7aef.exe", L"\u5fae\u7aef"},
        {L"..", L""},
        {L"...", L""},
        {L"x\\..", L""},
        {L"what?.exe", L""},
        {L"pipe|name", L""},
    };
    // "Title" is the fallback, used when the name is empty. A refused name compares equal to "".
    for (const Case& c : cases)
        EXPECT_EQ(c.file, Wide(DesktopShortcutName(c.name, L"Title"))) << c.name;
}

} // namespace
