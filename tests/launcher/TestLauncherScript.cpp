#include "launcher/LauncherScript.h"
#include "script/IScriptManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <windows.h>

// Runs each test in a fresh temporary current folder with a fresh manager.
class LauncherScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::GetCurrentDirectoryW(MAX_PATH, mSavedFolder);
        ::SetCurrentDirectoryW(mFolder.Path());
    }
    void TearDown() override {
        StopScripting();
        EXPECT_EQ(gGlobal->mScriptManager, nullptr);
        ::SetCurrentDirectoryW(mSavedFolder);
    }
    std::string Global(const char* name) {
        lua_State* L = gGlobal->mScriptManager->GetState();
        lua_getglobal(L, name);
        const char* text = lua_tostring(L, -1);
        std::string value = text != nullptr ? text : "<nil>";
        lua_pop(L, 1);
        return value;
    }

    TempFolder mFolder;
    wchar_t mSavedFolder[MAX_PATH];
};

TEST_F(LauncherScriptTest, StartCreatesManagerAndLogsIt) {
    LogCapture log;
    ASSERT_TRUE(StartScripting());
    ASSERT_NE(gGlobal->mScriptManager, nullptr);
    EXPECT_TRUE(log.TraceHas(L"[KL] Lua ScriptManager Created"));
}

TEST_F(LauncherScriptTest, InfoAndPrintJoinTheirArgumentsOnOneLine) {
    ASSERT_TRUE(StartScripting());
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"config.lua"), "print('a', 2, '\xe4\xb8\xad') _info('only') print()"));
    LogCapture log;
    RunStartupScript(L"config.lua", false);
    EXPECT_TRUE(log.TraceHas(L"a, 2, \u4e2d"));
    EXPECT_TRUE(log.TraceHas(L"only"));
}

TEST_F(LauncherScriptTest, StartupScriptFromCurrentFolderNamedAfterItself) {
    ASSERT_TRUE(StartScripting());
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"launcher.lua"), "ran = 'launcher'"));
    RunStartupScript(L"launcher.lua", true);
    EXPECT_EQ(Global("ran"), "launcher");
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"launcher.lua"), "x = = 1"));
    LogCapture log;
    RunStartupScript(L"launcher.lua", true);
    EXPECT_TRUE(log.ErrorsHave(L"launcher.lua:1:"));
    // A missing script is no failure of the start-up: nothing runs.
    LogCapture quiet;
    RunStartupScript(L"nothing.lua", false);
    EXPECT_FALSE(quiet.ErrorsHave(L"nothing.lua:"));
}
