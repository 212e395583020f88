/*
 * Tests the launcher's Lua layer: starting the script manager, running start-up scripts from the
 * current folder, and the _launcher object's properties and methods as scripts see them. Each
 * fixture moves into a fresh temporary folder and starts scripting. A test then runs Lua text and
 * reads the results back, either as globals through Global or from LauncherState and FrameWindow
 * slots the calls changed. LauncherInterfaceTest clears the singleton fields it checks before each
 * test and destroys frame slots 0 to 6 afterwards, because LauncherState::Instance and the static
 * FrameWindow slots keep their contents from one test to the next.
 */
#include "launcher/LauncherCore.h"
#include "launcher/LauncherScript.h"
#include "launcher/LauncherState.h"
#include "launcher/WexelLauncher.h"
#include "launcher/windows/FrameWindow.h"
#include "platform/Folder.h"
#include "common/Variable.h"
#include "script/LuaScriptManager.h"
#include "script/IScriptManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <windows.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Runs each test in a fresh temporary current folder with a fresh manager.
class LauncherScriptTest : public ::testing::Test {
protected:
    // Saves the current folder before switching, so TearDown can go back; scripts are found by
    // relative name, which is what makes "launcher.lua" resolve inside mFolder.
    void SetUp() override {
        ::GetCurrentDirectoryW(MAX_PATH, mSavedFolder);
        ::SetCurrentDirectoryW(mFolder.Path());
    }
    // Scripting is stopped before the folder is restored, and the null check confirms
    // StopScripting clears the global manager, so the next test's StartScripting begins without
    // one.
    void TearDown() override {
        StopScripting();
        EXPECT_EQ(gGlobal->mScriptManager, nullptr);
        ::SetCurrentDirectoryW(mSavedFolder);
    }
    // Converts with lua_tostring, so a number comes back as its text (29 as "29") and nil, a
    // boolean or a table as "<nil>"; the pushed value is popped so the Lua stack stays balanced
    // between calls.
    std::string Global(const char* name) {
        lua_State* L = gGlobal->mScriptManager->GetState();
        lua_getglobal(L, name);
        const char* text = lua_tostring(L, -1);
        std::string value = text != nullptr ? text : "<nil>";
        lua_pop(L, 1);
        return value;
    }

    // Created with the fixture, so each test gets its own empty folder.
    TempFolder mFolder;
    // The folder to return to in TearDown.
    wchar_t mSavedFolder[MAX_PATH];
};

TEST_F(LauncherScriptTest, StartCreatesManagerAndLogsIt) {
    // The capture starts before StartScripting so it sees the creation message.
    LogCapture log;
    ASSERT_TRUE(StartScripting());
    ASSERT_NE(gGlobal->mScriptManager, nullptr);
    EXPECT_TRUE(log.TraceHas(L"[KL] Lua ScriptManager Created"));
}

TEST_F(LauncherScriptTest, InfoAndPrintJoinTheirArgumentsOnOneLine) {
    ASSERT_TRUE(StartScripting());
    // The script is written as raw UTF-8 bytes; the third print argument is a three-byte UTF-8
    // character.
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"config.lua"), "print('a', 2, '\xe4\xb8\xad') _info('only') print()"));
    // Created after the file is written, so only the script's own output is checked.
    LogCapture log;
    RunStartupScript(L"config.lua", false);
    // The arguments are joined with ", " on one line, numbers as text, and the UTF-8 bytes arrive
    // as one wide character in the trace log.
    EXPECT_TRUE(log.TraceHas(L"a, 2, \u4e2d"));
    EXPECT_TRUE(log.TraceHas(L"only"));
}

TEST_F(LauncherScriptTest, StartupScriptFromCurrentFolderNamedAfterItself) {
    ASSERT_TRUE(StartScripting());
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"launcher.lua"), "ran = 'launcher'"));
    // The first run sets a global, showing that the file in the current folder was found and
    // executed.
    RunStartupScript(L"launcher.lua", true);
    EXPECT_EQ(Global("ran"), "launcher");
    // The same name now holds a syntax error; the reported text begins with the file name and
    // line, "launcher.lua:1:", so the chunk is named after the file.
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"launcher.lua"), "x = = 1"));
    LogCapture log;
    RunStartupScript(L"launcher.lua", true);
    EXPECT_TRUE(log.ErrorsHave(L"launcher.lua:1:"));
    // A missing script is no failure of the start-up: nothing runs.
    LogCapture quiet;
    // A fresh capture keeps the earlier syntax error out of this check.
    RunStartupScript(L"nothing.lua", false);
    EXPECT_FALSE(quiet.ErrorsHave(L"nothing.lua:"));
}

TEST_F(LauncherScriptTest, AnErrorInLauncherLuaKeepsWhatRanBeforeIt) {
    ASSERT_TRUE(StartScripting());
    LauncherState& state = LauncherState::Instance();
    // Emptied first, so "Before" can only come from this script.
    state.mWindows.mMain.mTitle = String();
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"launcher.lua"),
                               "_launcher.title = 'Before'\n"
                               "_launcher:startGame('http://game.test/play')\n"
                               "error('broken script')\n"
                               "_launcher.title = 'After'\n"));
    LogCapture log;
    RunStartupScript(L"launcher.lua", true);
    EXPECT_TRUE(log.ErrorsHave(L"launcher.lua:3: broken script"));
    EXPECT_TRUE(log.ErrorsHave(L"stack traceback:"));
    EXPECT_EQ(Wide(state.mWindows.mMain.mTitle), L"Before");
    EXPECT_EQ(Wide(state.mGame.mGameUrl), L"http://game.test/play");
    // The engine is still usable afterwards.
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"config.lua"), "_launcher.title = 'Again'"));
    // A second script after the failed one still changes the title, so the manager keeps running
    // chunks after a script error.
    RunStartupScript(L"config.lua", false);
    EXPECT_EQ(Wide(state.mWindows.mMain.mTitle), L"Again");
}

// ---- the _launcher interface -------------------------------------------------------

namespace {

// Converts with length -1, so the terminator is converted too and std::string(buffer) stops there;
// when the conversion fails, for example on text longer than the 1024-byte buffer, it returns an
// empty string.
std::string Utf8(const std::wstring& text) {
    char buffer[1024];
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof(buffer), nullptr, nullptr);
    return n > 0 ? std::string(buffer) : std::string();
}

// Records the member names in the order the classes register them.
class RecordingManager : public LuaScriptManager {
public:
    // Remembers the class being registered so that the following function and property calls are
    // filed under it; every override forwards to LuaScriptManager, so the real registration still
    // happens.
    void BeginClass(StringPtr name, ScriptThunk constructor) override {
        mClass = Wide(name);
        LuaScriptManager::BeginClass(name, constructor);
    }
    // Appends in call order, which is the order the test compares.
    void RegisterFunction(StringPtr name, ScriptNative function, ScriptThunk thunk, bool intoClassTable) override {
        mMethods[mClass].push_back(Wide(name));
        LuaScriptManager::RegisterFunction(name, function, thunk, intoClassTable);
    }
    void RegisterProperty(StringPtr name, ScriptNative getter, ScriptThunk getterThunk, ScriptNative setter,
                          ScriptThunk setterThunk) override {
        // A property registered without a setter thunk gets " (read)" appended, the same form
        // Words builds from the expected list.
        mProperties[mClass].push_back(Wide(name) + (setterThunk != nullptr ? L"" : L" (read)"));
        LuaScriptManager::RegisterProperty(name, getter, getterThunk, setter, setterThunk);
    }
    // mClass holds the name from the latest BeginClass; each map keys a class name to its members
    // in registration order.
    std::wstring mClass;
    std::map<std::wstring, std::vector<std::wstring>> mMethods, mProperties;
};

// Names separated by blanks; "(read)" marks the name before it read-only.
std::vector<std::wstring> Words(const wchar_t* text) {
    // Splits on whitespace; a "(read)" token joins the word before it, so "exeName (read) cmd"
    // gives "exeName (read)" and "cmd". A leading "(read)" with nothing before it stays a word of
    // its own.
    std::vector<std::wstring> words;
    std::wstringstream stream(text);
    std::wstring word;
    while (stream >> word) {
        if (word == L"(read)" && !words.empty())
            words.back() += L" (read)";
        else
            words.push_back(word);
    }
    return words;
}

} // namespace

class LauncherInterfaceTest : public LauncherScriptTest {
protected:
    // The base SetUp runs first so scripting starts inside the temporary folder; the names and
    // checkMC addresses are emptied because the singleton keeps them from earlier tests.
    void SetUp() override {
        LauncherScriptTest::SetUp();
        LauncherState& state = LauncherState::Instance();
        state.mAppName = String();
        state.mFileName = String();
        state.mUpdate.mMcUrl = String();
        state.mUpdate.mMcMd5Url = String();
        ASSERT_TRUE(StartScripting());
    }
    void TearDown() override {
        // Slots 0 to 6 cover every index the tests create, so no frame or button from one test
        // shows up in the next test's At calls.
        for (int i = 0; i <= 6; i++)
            FrameWindow::Destroy(i);
        // The hook points at RecordMessage in this file; clearing it stops later messages from
        // reaching the test's recorder.
        FrameWindow::sMessageHook = nullptr;
        LauncherScriptTest::TearDown();
    }
    // Runs the text as a chunk; false (and the error logged) on a script error.
    bool Run(const wchar_t* code) {
        // Errors are reported through the returned Variable rather than by a throw; IsError turns
        // a syntax or runtime error into false.
        const Variable& result = gGlobal->mScriptManager->RunText(code, L"test", 0);
        return !result.IsError();
    }
};

TEST_F(LauncherInterfaceTest, ClassesRegisterEveryMemberInOrder) {
    // The manager started by SetUp is dropped so that class registration happens again through the
    // recording overrides.
    StopScripting();
    RecordingManager* manager = new RecordingManager();
    // Shows that constructing the manager alone makes it the global one; the test keeps no pointer
    // to delete and leaves it to StopScripting in TearDown.
    ASSERT_EQ(gGlobal->mScriptManager, manager);
    ASSERT_TRUE(StartScripting());
    // The lists are in registration order and the order is compared, so a new member has to be
    // inserted at the place where it is registered.
    EXPECT_EQ(manager->mProperties[L"_Launcher"],
              Words(L"exeName (read) cmd (read) screenWidth (read) screenHeight (read) tick (read) appName "
                    L"fileName title titleFont titleColor borderWidth borderColor resizable width height "
                    L"maximAtStart useCurrentPath appSize appTimeout appAutoStart passArgs"));
    EXPECT_EQ(manager->mMethods[L"_Launcher"],
              Words(L"abort startGame setLoader startLoader setMinSize newFrameWin resize setBackground "
                    L"setBackgroundLogo setCustomTitleBarBackground setCustomTitleBarIcon setCustomMenuBarMargins "
                    L"setCustomMenuTextColor setupRegion createShortcut browse cleanCache sendMsg "
                    L"setCleanCachePrompt setPrompts getIniValue createTencentClient installPreloadPack "
                    L"enableMaxButton enableMinButton enableSystemButton addCloseButton addMinimizeButton "
                    L"addComboBox addLabel addCheckBox addHotkeyBox addProgressBar addUserButton addWebWindow "
                    L"addGameMenu addURLMenu addRefreshMenu addClearMenu addShortcutMenu addCustomURLMenu "
                    L"addCustomGameMenu addCustomUserMenu addCustomDropDownMenu addCustomIMMenu addCustomBossMenu "
                    L"addCustomRefreshMenu addCustomCleanMenu addCustomCloseButton addCustomMaxButton "
                    L"addCustomRestoreButton addCustomMinButton addCustomTrayButton setEnvironment setFrameURLs "
                    L"setExitURL setLogoffURL setKickFunc setQuietURLs setupPlugin setIMParams setIMTitleBg "
                    L"setIMCloseButton setVideoParams setVideoTitleBg setVideoCloseButton setInfoServer checkMC "
                    L"copyTo deleteFile getMACAddress reportChannel download setGameMargins installApp "
                    L"uninstallApp"));
    EXPECT_EQ(manager->mProperties[L"_LauncherButton"], Words(L"onClick"));
    // The type constants and the global object, as scripts see them.
    ASSERT_TRUE(Run(L"a = _Launcher.typeid b = _launcher.typestr c = _LauncherButton.typeid "
                    L"d = _LauncherButton.typestr"));
    EXPECT_EQ(Global("a"), "29");
    EXPECT_EQ(Global("b"), "_Launcher");
    EXPECT_EQ(Global("c"), "30");
    EXPECT_EQ(Global("d"), "_LauncherButton");
}

TEST_F(LauncherInterfaceTest, AppNameFillsOnlyAnEmptyFileNameAndNilIsIgnored) {
    LauncherState& state = LauncherState::Instance();
    // With fileName empty, setting appName also fills fileName.
    ASSERT_TRUE(Run(L"_launcher.appName = 'First' a = _launcher.fileName"));
    EXPECT_EQ(Global("a"), "First");
    // Once fileName holds "file", a later appName leaves it unchanged, and assigning the string
    // 'nil' is ignored rather than stored.
    ASSERT_TRUE(Run(L"_launcher.fileName = 'file' _launcher.appName = 'Second' "
                    L"_launcher.fileName = 'nil' b = _launcher.fileName c = _launcher.appName"));
    EXPECT_EQ(Global("b"), "file");
    EXPECT_EQ(Global("c"), "Second");
    EXPECT_EQ(Wide(state.mFileName), L"file");
    // Another object made by the script acts on the same state.
    ASSERT_TRUE(Run(L"local o = _Launcher.new() o.title = 'Shared' d = _launcher.title"));
    EXPECT_EQ(Global("d"), "Shared");
}

TEST_F(LauncherInterfaceTest, BorderColorKeepsTheLow24Bits) {
    struct Case {
        const wchar_t* value;
        const char* expected;
    } cases[] = {{L"0x7F123456", "1193046"}, {L"0xFF654321", "6636321"}, {L"0x00ABCDEF", "11259375"}};
    for (const Case& c : cases) {
        // Assigning and reading back happen in one chunk, so v holds what the getter returns.
        ASSERT_TRUE(Run((std::wstring(L"_launcher.borderColor = ") + c.value + L" v = _launcher.borderColor").c_str()));
        EXPECT_EQ(Global("v"), c.expected) << Wide(c.value);
    }
}

TEST_F(LauncherInterfaceTest, UserButtonNeedsAnExistingFrameWindow) {
    // Only slot 0 holds a frame.
    ASSERT_NE(FrameWindow::Create(0, 2, 0, 0, 300, 200, L"t"), nullptr);
    // As the results show, the last argument picks the frame: 7 lies above the slots and 3 is an
    // empty slot, so both give nil, while 0 returns a button object.
    ASSERT_TRUE(Run(L"a = tostring(_launcher:addUserButton(1, 2, 30, 20, 'x.png', '', '', 1, 7)) "
                    L"b = tostring(_launcher:addUserButton(1, 2, 30, 20, 'x.png', '', '', 1, 3)) "
                    L"local ok = _launcher:addUserButton(1, 2, 30, 20, 'x.png', '', '', 1, 0) "
                    L"c = ok.typeid d = ok.onClick"));
    EXPECT_EQ(Global("a"), "nil");
    EXPECT_EQ(Global("b"), "nil");
    // The button's typeid matches _LauncherButton's 30, and onClick reads 0 before any function is
    // set.
    EXPECT_EQ(Global("c"), "30");
    EXPECT_EQ(Global("d"), "0");
    FrameWindow* frame = FrameWindow::At(0);
    ASSERT_EQ(frame->mButtons.Length(), 1u);
    // The eighth argument 1 turns the hand cursor on; the next test passes 0 and finds it off.
    EXPECT_TRUE(frame->mButtons[0].mHandCursor);
    // The frame's button keeps a pointer to the script object that was handed to Lua.
    EXPECT_NE(frame->mButtons[0].mScriptObject, nullptr);
}

TEST_F(LauncherInterfaceTest, OnClickIsReplacedCalledOnClickAndItsErrorLogged) {
    ASSERT_NE(FrameWindow::Create(0, 2, 0, 0, 300, 200, L"t"), nullptr);
    // The second assignment replaces the first, and a collection runs before any click, after the
    // local b has gone out of scope.
    ASSERT_TRUE(Run(L"clicks = '' local b = _launcher:addUserButton(1, 2, 30, 20, '', '', '', 0, 0) "
                    L"b.onClick = function() clicks = clicks .. 'first' end "
                    L"b.onClick = function() clicks = clicks .. 'second' end "
                    L"collectgarbage() "));
    FrameWindow* frame = FrameWindow::At(0);
    ASSERT_EQ(frame->mButtons.Length(), 1u);
    FrameButton& button = frame->mButtons[0];
    EXPECT_FALSE(button.mHandCursor);
    StandardButtonClick(frame, button);
    StandardButtonClick(frame, button);
    // Two clicks give "secondsecond" and no "first", so only the replacing function is stored and
    // it survives the collection.
    EXPECT_EQ(Global("clicks"), "secondsecond");

    // A value that is no function clears the stored one.
    WexelLauncherButton* object = static_cast<WexelLauncherButton*>(button.mScriptObject);
    ASSERT_TRUE(Run(L"b2 = _launcher:addUserButton(1, 2, 30, 20, '', '', '', 0, 0) "
                    L"b2.onClick = function() error('boom') end"));
    ASSERT_EQ(frame->mButtons.Length(), 2u);
    // Created just before the click, so the error raised inside onClick is caught in the log
    // instead of being thrown to the caller.
    LogCapture log;
    StandardButtonClick(frame, frame->mButtons[1]);
    EXPECT_TRUE(log.ErrorsHave(L"boom"));
    // A number in place of a function clears b2's stored function, while the first button still
    // has its own.
    ASSERT_TRUE(Run(L"b2.onClick = 5"));
    EXPECT_FALSE(static_cast<WexelLauncherButton*>(frame->mButtons[1].mScriptObject)->HasClickFunction());
    EXPECT_TRUE(object->HasClickFunction());
}

// The frame holds its buttons: a button whose table the script dropped (in
// the main chunk or inside a finished coroutine) still calls its function.
TEST_F(LauncherInterfaceTest, DroppedUserButtonKeepsItsClickFunction) {
    ASSERT_NE(FrameWindow::Create(0, 2, 0, 0, 300, 200, L"t"), nullptr);
    // The script keeps neither button table: one local ends with its do block, the other with a
    // coroutine that is dropped and then collected twice.
    ASSERT_TRUE(Run(L"clicks = '' "
                    L"do "
                    L"  local b = _launcher:addUserButton(1, 2, 30, 20, '', '', '', 0, 0) "
                    L"  b.onClick = function() clicks = clicks .. 'main' end "
                    L"end "
                    L"local co = coroutine.create(function() "
                    L"  local b = _launcher:addUserButton(1, 2, 30, 20, '', '', '', 0, 0) "
                    L"  b.onClick = function() clicks = clicks .. 'co' end "
                    L"end) "
                    L"coroutine.resume(co) co = nil collectgarbage() collectgarbage()"));
    // A further full collection from the native side, so that any table not held by the frame is
    // gone before the clicks.
    gGlobal->mScriptManager->FullGC();
    FrameWindow* frame = FrameWindow::At(0);
    ASSERT_EQ(frame->mButtons.Length(), 2u);
    // clicks accumulates over the loop: it reads "main" after button 0 and "mainco" after button
    // 1.
    const char* expected[] = {"main", "mainco"};
    for (_dword i = 0; i < 2; i++) {
        WexelLauncherButton* object = static_cast<WexelLauncherButton*>(frame->mButtons[i].mScriptObject);
        ASSERT_NE(object, nullptr);
        // A set mBinding means the button's script side survived the collections.
        EXPECT_NE(object->mBinding, nullptr) << "button " << i << " lost its script side";
        EXPECT_TRUE(object->HasClickFunction());
        StandardButtonClick(frame, frame->mButtons[i]);
        EXPECT_EQ(Global("clicks"), expected[i]);
    }
}

TEST_F(LauncherInterfaceTest, GetIniValueThroughTheScript) {
    // Holds a comment line, a value with spaces around it, a quoted key, a second section whose
    // name differs from [Main] only in case, and a [Broken] section with a line that has no "=".
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"game.ini"), "; comment\r\n[Main]\r\nname = first \r\n"
                                                           "'quoted key' = q\r\n[Other]\r\nx=1\r\n[main]\r\n"
                                                           "later = 2\r\n[Broken]\r\nnoequals\r\nkey=v\r\n"));
    ASSERT_TRUE(Run(L"a = _launcher:getIniValue('game.ini', 'MAIN', 'Name') "
                    L"b = _launcher:getIniValue('game.ini', 'main', 'later') "
                    L"c = _launcher:getIniValue('game.ini', 'Broken', 'key') "
                    L"d = _launcher:getIniValue('game.ini', 'Main', 'QUOTED KEY') "
                    L"e = _launcher:getIniValue('missing.ini', 'Main', 'name')"));
    // Section and key are matched without regard to case ('MAIN' and 'Name'), and the value is
    // trimmed from "first " to "first".
    EXPECT_EQ(Global("a"), "first");
    // "later" sits in the repeated [main] section and is not found; a section name that appears
    // again adds nothing to the first one.
    EXPECT_EQ(Global("b"), "");
    // The key that follows the line without "=" is not found.
    EXPECT_EQ(Global("c"), "");
    // The quotes around the key are dropped before matching, so 'QUOTED KEY' finds q.
    EXPECT_EQ(Global("d"), "q");
    // A missing file gives an empty string rather than an error.
    EXPECT_EQ(Global("e"), "");
}

TEST_F(LauncherInterfaceTest, CheckMCNeedsBothAddresses) {
    LauncherState& state = LauncherState::Instance();
    // Each of these calls leaves both URLs empty: one address empty, the string 'nil', or the
    // second argument left out.
    const wchar_t* refused[] = {L"_launcher:checkMC('http://a/mc.exe', '')",
                                L"_launcher:checkMC('', 'http://a/mc.md5')",
                                L"_launcher:checkMC('nil', 'http://a/mc.md5')",
                                L"_launcher:checkMC('http://a/mc.exe')"};
    for (const wchar_t* code : refused) {
        ASSERT_TRUE(Run(code));
        EXPECT_TRUE(state.mUpdate.mMcUrl.IsEmpty()) << Wide(code);
        EXPECT_TRUE(state.mUpdate.mMcMd5Url.IsEmpty()) << Wide(code);
    }
    // Only with both addresses present does checkMC store them in mUpdate.
    ASSERT_TRUE(Run(L"_launcher:checkMC('http://a/mc.exe', 'http://a/mc.md5')"));
    EXPECT_EQ(Wide(state.mUpdate.mMcUrl), L"http://a/mc.exe");
    EXPECT_EQ(Wide(state.mUpdate.mMcMd5Url), L"http://a/mc.md5");
}

namespace {
// Messages seen by the hook; the test that installs the hook clears the list first.
std::vector<WindowMessage> sMessages;
// Keeps only messages from WM_USER up, so the window's system traffic does not enter the count.
bool RecordMessage(const WindowMessage& message) {
    if (message.mMessage >= WM_USER)
        sMessages.push_back(message);
    return false;
}
} // namespace

TEST_F(LauncherInterfaceTest, SendMsgDeliversTheLow16BitsOfWParamToFrameZero) {
    FrameWindow* frame = FrameWindow::Create(0, 2, 0, 0, 300, 200, L"t");
    ASSERT_NE(frame, nullptr);
    sMessages.clear();
    FrameWindow::sMessageHook = RecordMessage;
    // Only the low 16 bits of 65539 (0x10003) reach wParam, which gives 3; the second call has no
    // lParam and gets 0.
    ASSERT_TRUE(Run(L"_launcher:sendMsg(1200, 65539, 7) _launcher:sendMsg(1201, 5)"));
    ASSERT_EQ(sMessages.size(), 2u);
    EXPECT_EQ(sMessages[0].mHwnd, frame->Handle());
    EXPECT_EQ(sMessages[0].mMessage, 1200u);
    EXPECT_EQ(sMessages[0].mWParam, (WPARAM)3);
    EXPECT_EQ(sMessages[0].mLParam, (LPARAM)7);
    EXPECT_EQ(sMessages[1].mWParam, (WPARAM)5);
    EXPECT_EQ(sMessages[1].mLParam, (LPARAM)0);
}

TEST_F(LauncherInterfaceTest, FrameMembersIgnoreIndexesAboveSixAndTakenSlots) {
    // Index 7 lies above the slots and is ignored. The second newFrameWin(2, ...) finds slot 2
    // taken and leaves the first window in place. The second label names frame 9 and is dropped.
    // The progress bar and resize both target frame 2.
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(7, 't', 0, 0, 100, 100, 2) "
                    L"_launcher:newFrameWin(2, 'two', 10, 20, 200, 150, 2) "
                    L"_launcher:newFrameWin(2, 'again', 0, 0, 50, 50, 2) "
                    L"_launcher:addLabel(4, 1, 2, 30, 20, 'text', 'f', 0xFF0000, 12, 1, 2) "
                    L"_launcher:addLabel(4, 1, 2, 30, 20, 'text', 'f', 0xFF0000, 12, 1, 9) "
                    L"_launcher:addProgressBar(0, 1, 2, 30, 20, 'f', 0, 12, 1, 'a.png', 'b.png', 2) "
                    L"_launcher:resize(30, 40, 220, 160, 2)"));
    FrameWindow* frame = FrameWindow::At(2);
    ASSERT_NE(frame, nullptr);
    // resize sets both the stored size, 220 by 160, and the position.
    EXPECT_EQ(frame->mWidth, 220);
    EXPECT_EQ(frame->mHeight, 160);
    ASSERT_EQ(frame->mLabels.Length(), 1u);
    EXPECT_EQ(frame->mLabels[0].mId, 4);
    EXPECT_EQ(frame->mLabels[0].mColour, 0xFF0000u);
    EXPECT_EQ(frame->mLabels[0].mAlign, 1);
    EXPECT_EQ(frame->mProgressBars.Length(), 1u);
    // GetWindowRect shows that the real window moved to x 30 and took the width, not just the
    // stored fields.
    RECT rect;
    ::GetWindowRect(frame->Handle(), &rect);
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.right - rect.left, 220);
}

// The shortcut goes to the desktop under the script's name, Chinese text and
// all, without folder part or extension (the title for an empty name); a
// name that would leave the desktop stays on it, and one that is no file
// name at all is refused.
TEST_F(LauncherInterfaceTest, CreateShortcutPutsTheLinkOnTheDesktopOnly) {
    // The process id makes every link name unique, so a leftover link from another run cannot
    // satisfy a check.
    std::wstring tag = std::to_wstring(::GetCurrentProcessId());
    std::wstring desktop = Folders::Desktop().Text();
    // The title is the fallback name the empty-name case uses.
    LauncherState::Instance().mWindows.mMain.mTitle = (L"\u6807\u9898" + tag).c_str();
    struct Case {
        std::wstring name;
        std::wstring link; // under the desktop; empty: refused
    } cases[] = {
        {L"\u5fae\u7aef\u6d4b\u8bd5" + tag, L"\u5fae\u7aef\u6d4b\u8bd5" + tag},
        {L"Game" + tag + L".old", L"Game" + tag},
        {L"", L"\u6807\u9898" + tag},
        {L"..\\outside" + tag, L"outside" + tag},
        {L"sub/dir" + tag + L".exe", L"dir" + tag},
        {L"c:evil" + tag, L"evil" + tag},
        {L"..", L""},
        {L"bad?" + tag, L""},
    };
    lua_State* L = gGlobal->mScriptManager->GetState();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Utf8(c.name));
        std::wstring link = desktop + L"\\" + c.link + L".lnk";
        // Refused cases have no link name, so there is nothing to clear beforehand.
        if (!c.link.empty())
            ::DeleteFileW(link.c_str());
        LogCapture log;
        // The name reaches the script as a global set from UTF-8, so backslashes and other
        // characters need no quoting inside the Lua text.
        lua_pushstring(L, Utf8(c.name).c_str());
        lua_setglobal(L, "name");
        ASSERT_TRUE(Run(L"_launcher:createShortcut(name)"));
        if (c.link.empty()) {
            EXPECT_TRUE(log.ErrorsHave(L"[MC] createShortcut: refused name"));
            continue;
        }
        EXPECT_NE(::GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES) << Utf8(link);
        EXPECT_TRUE(::DeleteFileW(link.c_str()));
    }
    // Nothing went beside the desktop folder.
    std::wstring parent = desktop.substr(0, desktop.find_last_of(L'\\'));
    EXPECT_EQ(::GetFileAttributesW((parent + L"\\outside" + tag + L".lnk").c_str()), INVALID_FILE_ATTRIBUTES);
    LauncherState::Instance().mWindows.mMain.mTitle = String();
}

// A button's click function set from inside a coroutine, the coroutine gone
// and collected, then the button (kept by the script) clicked.
TEST_F(LauncherInterfaceTest, OnClickSetInsideACoroutineIsCalledOnClick) {
    ASSERT_NE(FrameWindow::Create(0, 2, 0, 0, 300, 200, L"t"), nullptr);
    // The click function captures tag, the coroutine's parameter, which the second resume
    // reassigns to 'b'. The button stays reachable through the global buttons table while the
    // coroutine itself is dropped and collected.
    ASSERT_TRUE(Run(L"clicks = '' "
                    L"local co = coroutine.create(function(tag) "
                    L"  local b = _launcher:addUserButton(1, 2, 30, 20, '', '', '', 0, 0) "
                    L"  buttons = {b} "
                    L"  b.onClick = function() clicks = clicks .. tag end "
                    L"  tag = coroutine.yield() "
                    L"end) "
                    L"coroutine.resume(co, 'a') coroutine.resume(co, 'b') co = nil collectgarbage() collectgarbage()"));
    FrameWindow* frame = FrameWindow::At(0);
    ASSERT_EQ(frame->mButtons.Length(), 1u);
    StandardButtonClick(frame, frame->mButtons[0]);
    StandardButtonClick(frame, frame->mButtons[0]);
    // Both clicks see 'b', the value tag held when the coroutine finished.
    EXPECT_EQ(Global("clicks"), "bb") << "the function sees the coroutine's last value";
    // After one more full collection the function still runs, adding a third "b".
    gGlobal->mScriptManager->FullGC();
    StandardButtonClick(frame, frame->mButtons[0]);
    EXPECT_EQ(Global("clicks"), "bbb");
}
