// A fresh script manager (and state) per test: code runs through the
// manager's protected call with its traceback handler, results are read
// back from globals.
#pragma once

#include "common/Variable.h"
#include "script/LuaScriptManager.h"
#include "script/ScriptThunk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        mManager = new LuaScriptManager();
        L = mManager->GetState();
    }
    void TearDown() override {
        if (mManager != nullptr)
            mManager->Destroy();
        mManager = nullptr;
        EXPECT_EQ(gGlobal->mScriptManager, nullptr);
    }

    // True when the chunk ran without error.
    bool Run(const wchar_t* code, const wchar_t* chunk = L"=test") {
        return !mManager->RunText(code, chunk, 0).IsError();
    }
    double Number(const char* global) {
        lua_getglobal(L, global);
        double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    std::string Text(const char* global) {
        lua_getglobal(L, global);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        std::string value = text != nullptr ? std::string(text, length) : std::string("<nil>");
        lua_pop(L, 1);
        return value;
    }
    bool IsNil(const char* global) {
        lua_getglobal(L, global);
        bool nil = lua_isnil(L, -1);
        lua_pop(L, 1);
        return nil;
    }
    // Full collection: the release hook runs in the cycle that clears entries.
    void Collect() { mManager->FullGC(); }

    LuaScriptManager* mManager = nullptr;
    lua_State* L = nullptr;
};
