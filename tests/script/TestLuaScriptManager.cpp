/*
 * Exercises the Lua script manager through the ScriptTest fixture. It covers which libraries a
 * state exposes, that the trace compiler stays off, switching states, error reporting with
 * tracebacks, converting between script values and Variable, callbacks and compiled references,
 * slow-call warnings, profile and allocation dumps, binary config blocks and the refusal of
 * bytecode. Helpers in the anonymous namespaces build named ByteBuffers, convert String to UTF-8,
 * record error-callback texts and filter captured trace lines. Tests share the fixture's L and
 * mManager, plus the global gCallbackTexts, which the callback test clears before use. Profiling
 * and allocation tracking are switched off again inside the test that turns them on.
 */
#include "tests/script/ScriptFixture.h"

#include "common/ByteBuffer.h"
#include "common/StringEncoding.h"

#include <windows.h>

#include <vector>

namespace {

// The name becomes the chunk name that error messages show, so a buffer named "launcher.lua"
// yields messages such as "launcher.lua:1: ...".
ByteBuffer Buffer(const std::string& bytes, const wchar_t* name) {
    ByteBuffer buffer;
    buffer.Set(bytes.data(), (_dword)bytes.size());
    buffer.SetName(name);
    return buffer;
}

// The converter's result is released with free after being copied; a null result becomes an empty
// string rather than a crash on construction.
std::string Utf8(const String& text) {
    char* bytes = Encoding::Utf16ToUtf8(_null, 0, text.Text(), -1, _null);
    std::string value = bytes != _null ? bytes : "";
    free(bytes);
    return value;
}

// Texts handed to the error callback, in call order. It is a global because RecordError is a plain
// function pointer with no context argument.
std::vector<std::wstring> gCallbackTexts;
void RecordError(StringPtr text) { gCallbackTexts.push_back(text.Text()); }

// Registered as the script function "sleep": it reads argument 0 through the global manager as
// milliseconds, so sleep(80) blocks for about 80 ms.
void SleepMs() { ::Sleep(gGlobal->mScriptManager->ArgUInt32(0)); }

// Lines of the trace output (stamps are separate sink calls and skipped).
std::vector<std::wstring> Lines(const LogCapture& log) {
    std::vector<std::wstring> lines;
    // An entry counts as a stamp when it is at least 20 characters long with '/' at indices 4 and
    // 7 and '-' at index 10. Everything else is kept as a line.
    for (const std::wstring& entry : log.Trace())
        if (!(entry.size() >= 20 && entry[4] == L'/' && entry[7] == L'/' && entry[10] == L'-'))
            lines.push_back(entry);
    return lines;
}

// Counts lines that start with prefix; a line shorter than the prefix never matches, because
// compare only sees the shorter remainder.
size_t Count(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
    size_t n = 0;
    for (const std::wstring& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            n++;
    return n;
}

} // namespace

TEST_F(ScriptTest, StateHasExactlyTheListedLibrariesAndNoJit) {
    // Each name is paired with the type of its global, so one string comparison checks both the
    // libraries that are present and those that are absent.
    ASSERT_TRUE(Run(L"have = {} for _, n in ipairs{'coroutine','table','string','math','bit','debug','jit',"
                    L"'package','io','os','require','dofile','loadfile'} do have[#have+1] = n .. '=' .. type(_G[n]) end;"
                    L"have = table.concat(have, ' '); util = type(jit.util); opt = type(jit.opt); on = jit.status()"));
    EXPECT_EQ(Text("have"), "coroutine=table table=table string=table math=table bit=table debug=nil jit=table "
                            "package=nil io=nil os=nil require=nil dofile=function loadfile=function");
    EXPECT_EQ(Text("util"), "table");
    EXPECT_EQ(Text("opt"), "table");
    lua_getglobal(L, "on");
    EXPECT_FALSE(lua_toboolean(L, -1)) << "scripts run in the interpreter only";
    lua_pop(L, 1);
    // The manager under test must also be the global one, which SleepMs depends on.
    EXPECT_EQ(mManager->LanguageId(), 2);
    EXPECT_EQ(gGlobal->mScriptManager, mManager);
}

// Scripts cannot turn the trace compiler on, whatever they try, and the
// compiler's options are taken without effect.
TEST_F(ScriptTest, ScriptsCannotLeaveTheInterpreter) {
    // accepted is what pcall returns: jit.on raises an error, while the option, off and flush
    // calls succeed but must not start the compiler.
    static const struct {
        const wchar_t* attempt;
        bool accepted;
    } kCases[] = {
        {L"jit.on()", false},
        {L"jit.on(true, true)", false},
        {L"jit.opt.start('hotloop=1', 'maxtrace=100')", true},
        {L"jit.opt.start()", true},
        {L"jit.off()", true},
        {L"jit.flush()", true},
    };
    for (const auto& c : kCases) {
        // After the attempt, a 200-iteration loop gives a hot loop (hotloop=1 in one case) that
        // the compiler would trace if it were on; status is read only after that loop.
        std::wstring text = std::wstring(L"accepted = pcall(function() ") + c.attempt +
                            L" end); for i = 1, 200 do local x = i * 2 end; on = jit.status()";
        ASSERT_TRUE(Run(text.c_str())) << c.attempt;
        lua_getglobal(L, "accepted");
        EXPECT_EQ(lua_toboolean(L, -1) != 0, c.accepted) << c.attempt;
        lua_getglobal(L, "on");
        EXPECT_FALSE(lua_toboolean(L, -1)) << c.attempt;
        // Pops both globals pushed in this iteration so the stack stays balanced across cases.
        lua_pop(L, 2);
    }
}

TEST_F(ScriptTest, SwitchToInvalidIndexIsLoggedAndKeepsTheState) {
    LogCapture log;
    // Only state 0 exists, so index 5 is out of range; the failure is logged and the current state
    // and L stay as they were.
    EXPECT_FALSE(mManager->SwitchState(5));
    EXPECT_TRUE(log.TraceHas(L"[LS] Failed to switch script state to invalid index 5"));
    EXPECT_EQ(mManager->CurrentStateIndex(), 0);
    EXPECT_EQ(mManager->GetState(), L);
    // The new state takes the next index, 1. Creating it does not switch: otherwise x = 1 would
    // land in it and y would read 1 rather than nil.
    int second = mManager->CreateState(nullptr);
    ASSERT_EQ(second, 1);
    ASSERT_TRUE(Run(L"x = 1"));
    ASSERT_TRUE(mManager->SwitchState(second));
    ASSERT_TRUE(Run(L"y = x"));
    lua_State* other = mManager->GetState();
    EXPECT_NE(other, L);
    lua_getglobal(other, "y");
    EXPECT_TRUE(lua_isnil(other, -1)) << "states share nothing";
    lua_pop(other, 1);
    // Switches back to state 0, the state the fixture's L refers to.
    ASSERT_TRUE(mManager->SwitchState(0));
}

TEST_F(ScriptTest, BadInputGivesMessageAndFailureAndNextRunWorks) {
    struct Case {
        std::string code;
        const wchar_t* message;
        bool traceback;
    } cases[] = {
        {"x = = 1", L"launcher.lua:1: unexpected symbol near '='", false},
        {"local t = nil\nreturn t.field", L"launcher.lua:2: attempt to index local 't'", true},
        {"error('plain')", L"launcher.lua:1: plain", true},
        {"error({})", L"(error object is a table value)", false},
        {"\xEF\xBB\xBF" "y = ", L"launcher.lua:1: unexpected symbol near '<eof>'", false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Result mode 1 asks for the chunk's return value; mode 0 discards it, as the next test
        // shows.
        const Variable& result = mManager->RunBuffer(Buffer(c.code, L"launcher.lua"), 1);
        EXPECT_TRUE(result.IsError()) << c.code;
        EXPECT_TRUE(log.ErrorsHave(c.message)) << c.code;
        EXPECT_EQ(log.ErrorsHave(L"stack traceback:"), c.traceback) << c.code;
        EXPECT_NE(std::wstring(mManager->LastError().Text()).find(c.message), std::wstring::npos);
        // Runs immediately after each failure to show the manager is left usable and still
        // converts results: 6 * 7 gives 42.
        const Variable& next = mManager->RunBuffer(Buffer("return 6 * 7", L"next.lua"), 1);
        EXPECT_FALSE(next.IsError());
        EXPECT_EQ(next.AsDouble(), 42.0);
    }
}

TEST_F(ScriptTest, ResultModesConvertScriptValues) {
    // Mode 0 yields none even though the chunk returns 5.
    EXPECT_TRUE(mManager->RunText(L"return 5", L"=t", 0).IsNone());
    const Variable& array = mManager->RunText(L"return {10, 'x', true}", L"=t", 1);
    ASSERT_TRUE(array.IsArray());
    ASSERT_EQ(array.ElementCount(), 3u);
    EXPECT_EQ(array.Member(0u).AsDouble(), 10.0);
    EXPECT_EQ(String(array.Member(1u).AsString()), L"x");
    EXPECT_EQ(array.Member(2u).ValueType(), (_dword)Variable::_TYPE_BOOL);
    // Mixed keys make a table rather than an array. The UTF-8 name value comes back as the same
    // UTF-16 character, and [7] stays a numeric key.
    Variable table = mManager->RunText(L"return {name = '\u4e2d', [7] = 1, sub = {a = 1}}", L"=t", 1);
    ASSERT_TRUE(table.IsTable());
    EXPECT_EQ(String(table.Member(String(L"name")).AsString()), L"\u4e2d");
    EXPECT_TRUE(table.Member(String(L"sub")).IsTable());
    bool numeric = false;
    // Member order is not assumed, so every member is scanned for the numeric key 7.
    for (_dword i = 0; i < table.MemberCount(); i++)
        if (table.Member(i).HasNumericKey() && table.Member(i).KeyNumber() == 7)
            numeric = true;
    EXPECT_TRUE(numeric);
    // Cyclic tables do not hang the conversion.
    EXPECT_FALSE(mManager->RunText(L"local t = {} t.self = t return t", L"=t", 1).IsError());
}

TEST_F(ScriptTest, FieldsRoundTripThroughVariables) {
    Variable text(L"", Variable::_TYPE_WSTRING);
    text.SetString(L"h\u00e9llo");
    // A null table writes a global. The wide string is stored as UTF-8, so é becomes the two bytes
    // C3 A9.
    mManager->SetField(nullptr, L"greeting", text);
    EXPECT_EQ(Text("greeting"), "h\xc3\xa9llo");
    Variable list(L"", Variable::_TYPE_ARRAY | Variable::_TYPE_INT32);
    list.ResizeArray(3);
    for (_dword i = 0; i < 3; i++)
        list.Member(i).SetInt32((int)i * 2);
    // Array element i lands at Lua index i + 1, so list[3] holds element 2, which is 2 * 2 = 4.
    mManager->SetField(nullptr, "list", list);
    ASSERT_TRUE(Run(L"n = #list; last = list[3]"));
    EXPECT_EQ(Number("n"), 3);
    EXPECT_EQ(Number("last"), 4);
    ASSERT_TRUE(Run(L"value = '12'"));
    // A Lua string that looks numeric still comes back as a string.
    Variable got = mManager->GetField(nullptr, "value");
    EXPECT_EQ(String(got.AsString()), L"12");
    EXPECT_TRUE(mManager->GetField(nullptr, L"missing").IsNone());
}

TEST_F(ScriptTest, CallbackErrorsCarryTracebackAndNonFunctionsAreIgnored) {
    gCallbackTexts.clear();
    mManager->SetErrorCallback(RecordError);
    // The '@' prefix makes the chunk name a file name, so the error reads "ui.lua:1: ..."; notfn
    // sets up the non-function case below.
    ASSERT_TRUE(Run(L"function cb(x) error('callback ' .. x) end; notfn = 5", L"@ui.lua"));
    Variable cb = mManager->GetField(nullptr, L"cb");
    ASSERT_EQ(cb.ValueType(), (_dword)Variable::_TYPE_FUNCTION);
    {
        LogCapture log;
        Variable argument(L"", Variable::_TYPE_WSTRING);
        argument.SetString(L"broke");
        Variable result;
        // An error raised inside the call is logged with a traceback and passed exactly once to
        // the registered callback.
        mManager->CallFunction(nullptr, cb.Function(), &argument, 1, &result);
        EXPECT_TRUE(log.ErrorsHave(L"ui.lua:1: callback broke"));
        EXPECT_TRUE(log.ErrorsHave(L"stack traceback:"));
        ASSERT_EQ(gCallbackTexts.size(), 1u);
        EXPECT_NE(gCallbackTexts[0].find(L"callback broke"), std::wstring::npos);
    }
    {
        LogCapture log;
        lua_getglobal(L, "notfn");
        // The reference points at a number, and 987654 at no function the test made; neither call
        // may log an error.
        int reference = luaL_ref(L, LUA_REGISTRYINDEX);
        mManager->CallFunction(nullptr, reference);
        mManager->CallFunction(nullptr, 987654);
        EXPECT_TRUE(log.Errors().empty()) << "non-functions are ignored silently";
        luaL_unref(L, LUA_REGISTRYINDEX, reference);
    }
    ASSERT_TRUE(Run(L"function ok(a) return a * 2 end"));
    Variable ok = mManager->GetField(nullptr, L"ok");
    Variable argument(L"", Variable::_TYPE_INT32);
    argument.SetInt32(21);
    Variable result;
    // The return value is converted into result: 21 * 2 = 42.
    mManager->CallFunction(nullptr, ok.Function(), &argument, 1, &result);
    EXPECT_EQ(result.AsDouble(), 42.0);
}

TEST_F(ScriptTest, CompiledChunksAndFiles) {
    // CompileText returns a registry reference, nonzero on success. Each call reruns the body, so
    // compiled goes from nil to 1 to 2.
    int reference = mManager->CompileText(L"compiled = (compiled or 0) + 1");
    ASSERT_NE(reference, 0);
    mManager->CallFunction(nullptr, reference);
    mManager->CallFunction(nullptr, reference);
    EXPECT_EQ(Number("compiled"), 2);
    {
        LogCapture log;
        // A syntax error yields reference 0 and logs an error.
        EXPECT_EQ(mManager->CompileText(L"if then"), 0);
        EXPECT_FALSE(log.Errors().empty());
    }
    TempFolder folder;
    String path = folder.File(L"script.lua");
    ASSERT_TRUE(WriteFileBytes(path, "fromfile = 'yes'\nreturn 3"));
    // Mode 1 returns the file's value 3, and the globals it sets stay in the state.
    EXPECT_EQ(mManager->RunFile(path, 1).AsDouble(), 3.0);
    EXPECT_EQ(Text("fromfile"), "yes");
    EXPECT_NE(mManager->CompileFile(path), 0);
    LogCapture log;
    // A missing file is an error for RunFile and gives 0 from CompileFile.
    EXPECT_TRUE(mManager->RunFile(folder.File(L"missing.lua"), 0).IsError());
    EXPECT_EQ(mManager->CompileFile(folder.File(L"missing.lua")), 0);
}

TEST_F(ScriptTest, SlowCallWarningFollowsTheThreshold) {
    // slow() calls the native sleep(80), so every call lasts past a 50 ms threshold.
    RegisterScriptFunction(mManager, L"sleep", &SleepMs);
    ASSERT_TRUE(Run(L"function slow() sleep(80) end", L"@slow.lua"));
    struct Case {
        int threshold;
        bool warned;
    } cases[] = {{50, true}, {0, false}, {-1, false}, {500, false}};
    for (const Case& c : cases) {
        mManager->SetCostThreshold(c.threshold);
        EXPECT_EQ(mManager->CostThreshold(), c.threshold);
        mManager->SetProfiling(true);
        LogCapture log;
        ASSERT_TRUE(Run(L"slow()"));
        mManager->SetProfiling(false);
        EXPECT_EQ(log.TraceHas(L"[LS] Cost too much time, threshold is"), c.warned) << c.threshold;
        if (c.warned) {
            std::vector<std::wstring> lines = Lines(log);
            // Three warnings fire: one for the running chunk, one for slow and one for the native
            // sleep, each followed by its frame line.
            EXPECT_EQ(Count(lines, L"[LS] Cost too much time, threshold is 50 ms"), 3u)
                << "the chunk, the script function and the native call";
            EXPECT_EQ(Count(lines, L"  [Lua], slow, (slow.lua:1), cost "), 1u);
            EXPECT_EQ(Count(lines, L"  [C], sleep, (), cost "), 1u);
            size_t empty = 0;
            for (const std::wstring& line : lines)
                empty += line.empty() ? 1 : 0;
            // Across these three warnings the output holds six empty lines.
            EXPECT_EQ(empty, 6u);
        }
    }
}

TEST_F(ScriptTest, ProfileDumpListsAHundredPerOrderAndTheRest) {
    mManager->SetProfiling(true);
    // Records are keyed by function identity: the functions stay alive.
    ASSERT_TRUE(Run(L"keep = {} for i = 1, 150 do local f = loadstring('return ' .. i, '@gen' .. i .. '.lua') "
                    L"keep[i] = f f() end"));
    LogCapture log;
    mManager->DumpProfile();
    std::vector<std::wstring> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), L"[LS] Dump lua profile Begin");
    EXPECT_EQ(lines.back(), L"[LS] Dump lua profile finished");
    // Each of the two orderings lists at most 100 records, so 2 × 100 = 200 Lua lines.
    EXPECT_EQ(Count(lines, L"  [Lua], ") , 200u);
    // The running chunk costs most, so it leads both lists.
    EXPECT_EQ(Count(lines, L"  [Lua], , (test:0), called 1 time(s)"), 2u);
    // After the leading chunk, each list has 99 generated functions: 2 × 99 = 198.
    EXPECT_EQ(Count(lines, L"  [Lua], f, (gen"), 198u);
    // 150 generated chunks plus the chunk of Run: 151 records, 51 left out.
    EXPECT_EQ(Count(lines, L"  51 more ..."), 2u);
    size_t total = 0, average = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] == L"[LS] Order by total call cost (ms)")
            total = i;
        if (lines[i] == L"[LS] Order by avg call cost (ms)")
            average = i;
    }
    ASSERT_GT(total, 0u);
    ASSERT_GT(average, total);
    // The header sits at index total, its 100 entries at total + 1 to total + 100, so the overflow
    // line is at total + 101.
    EXPECT_EQ(lines[total + 101], L"  51 more ...");
    EXPECT_EQ(lines[average + 101], L"  51 more ...");
    EXPECT_NE(lines[total + 1].find(L"called 1 time(s), total call cost"), std::wstring::npos);
    EXPECT_NE(lines[average + 1].find(L"called 1 time(s), avg call cost"), std::wstring::npos);
    // Counts were reset by the dump.
    LogCapture again;
    mManager->DumpProfile();
    // Nothing is listed on the second dump because the first one cleared the counts.
    EXPECT_EQ(Count(Lines(again), L"  ["), 0u);
    mManager->SetProfiling(false);
}

TEST_F(ScriptTest, AllocationTrackingDumpsSitesAboveThreshold) {
    // Threshold 1 records every site; setting 0 stops tracking and writes the dump, which is why
    // log is created before that call.
    mManager->TrackAllocations(1);
    ASSERT_TRUE(Run(L"function grow() local t = {} for i = 1, 1000 do t[i] = {i} end return t end keep = grow()",
                    L"@alloc.lua"));
    LogCapture log;
    mManager->TrackAllocations(0);
    std::vector<std::wstring> lines = Lines(log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"[LS] Dump Lua Alloc Begin");
    EXPECT_EQ(lines[1], L"[LS] Order by total alloc size (byte)");
    EXPECT_EQ(lines.back(), L"[LS] Dump Lua Alloc End");
    // Site lines take the form chunk:line:function followed by tabs; grow's 1000 small tables make
    // it appear.
    EXPECT_EQ(Count(lines, L"alloc.lua:1:grow\t\t"), 1u);
    // Releases the kept tables so they do not outlive the test.
    ASSERT_TRUE(Run(L"keep = nil"));
}

// ---- configuration blocks ---------------------------------------------------------

namespace {

// Raw four bytes of v in host byte order.
std::string U32(_dword v) { return std::string((const char*)&v, 4); }

// A snapshot of {1, 'two', {x = true}} named "cfg".
std::string GoodBlock() {
    // The block starts with "LUC1", the name length and name, then a string table of
    // length-prefixed strings closed by a 0xFFFFFFFF word: 4 + 4 + 3 + 7 + 5 + 4 = 27 bytes before
    // the root header.
    std::string b = "LUC1" + U32(3) + "cfg";
    b += U32(3) + "two" + U32(1) + "x" + U32(0xFFFFFFFF);
    // Node headers are 24 bytes; only the fields the snapshot needs are set, and the rest stay
    // zero.
    std::string header(24, '\0');
    std::string root = header;
    memcpy(&root[0], "\x03\0\0\0", 4);
    b += root;
    double one = 1;
    b += std::string("\x02", 1) + std::string((const char*)&one, 8);
    b += std::string("\x03", 1) + U32(0) + U32(0);
    b += std::string("\x04", 1);
    std::string nested = header;
    memcpy(&nested[4], "\x01\0\0\0", 4);
    b += nested;
    std::string record(24, '\0');
    record[0] = 1;                    // true
    memcpy(&record[8], "\x01\0\0\0", 4); // key: string 1 ("x")
    record[20] = 3;
    record[21] = 1;
    b += record;
    return b;
}

} // namespace

TEST_F(ScriptTest, ConfigBlockLoadsIntoAPrivateTreeAndBoxesIt) {
    ASSERT_TRUE(Run(L"__luaconf = {box = function(h) return {host = h} end}"));
    // Two complete blocks are joined in one buffer, and both must load; mode 0 discards any
    // result.
    const Variable& result = mManager->RunBuffer(Buffer(GoodBlock() + GoodBlock(), L"conf.luc"), 0);
    EXPECT_FALSE(result.IsError());
    // __luaconf.box receives the host userdata and its result becomes the global cfg, here a table
    // whose host field holds that userdata.
    ASSERT_TRUE(Run(L"kind = type(cfg.host); same = cfg.host == cfg_host"));
    EXPECT_EQ(Text("kind"), "userdata");
    lua_getglobal(L, "cfg_host");
    // The userdata's pointer is a separate lua_State that holds the snapshot as its global config,
    // so the queries run there rather than in L.
    lua_State* tree = (lua_State*)lua_touserdata(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(luaL_dostring(tree, "a = config[1]; b = config[2]; c = config[3].x; n = #config"), 0);
    lua_getglobal(tree, "a");
    EXPECT_EQ(lua_tonumber(tree, -1), 1);
    lua_getglobal(tree, "b");
    EXPECT_STREQ(lua_tostring(tree, -1), "two");
    lua_getglobal(tree, "c");
    EXPECT_TRUE(lua_toboolean(tree, -1));
    lua_getglobal(tree, "n");
    EXPECT_EQ(lua_tonumber(tree, -1), 3);
    lua_pop(tree, 4);
}

TEST_F(ScriptTest, ConfigSnapshotSavedAndLoadedBack) {
    TempFolder folder;
    String path = folder.File(L"saved.luc");
    Variable table(L"", Variable::_TYPE_TABLE);
    // The dotted key "inner.flag" creates a nested table inner, read back below as
    // config.inner.flag.
    table.Create(L"title", Variable::_TYPE_WSTRING).SetString(L"\u4e2d");
    table.Create(L"size", Variable::_TYPE_INT32).SetInt32(640);
    table.Create(L"inner.flag", Variable::_TYPE_BOOL).SetBool(true);
    ASSERT_TRUE(mManager->SaveConfig(table, L"_G.saved", path));
    // A second save to the same path appends a block named "again" instead of replacing the first.
    ASSERT_TRUE(mManager->SaveConfig(table, L"again", path)); // appended
    std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.compare(0, 4, "LUC1"), 0);
    // Offset 8 is the name, after 4 magic bytes and the 4-byte length.
    EXPECT_EQ(bytes.compare(8, 5, "saved"), 0) << "the _G. prefix is dropped";
    // box returns the host unchanged, so the global named after the block is the userdata itself.
    ASSERT_TRUE(Run(L"__luaconf = {box = function(h) return h end}"));
    EXPECT_FALSE(mManager->RunFile(path, 0).IsError());
    lua_getglobal(L, "again");
    lua_State* tree = (lua_State*)lua_touserdata(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(luaL_dostring(tree, "t = config.title; s = config.size; f = config.inner.flag"), 0);
    lua_getglobal(tree, "t");
    EXPECT_STREQ(lua_tostring(tree, -1), "\xe4\xb8\xad");
    lua_getglobal(tree, "s");
    EXPECT_EQ(lua_tonumber(tree, -1), 640);
    lua_getglobal(tree, "f");
    EXPECT_TRUE(lua_toboolean(tree, -1));
    lua_pop(tree, 3);
    LogCapture log;
    Variable number(L"", Variable::_TYPE_INT32);
    // A value that is not a table is refused and logged.
    EXPECT_FALSE(mManager->SaveConfig(number, L"x", path));
    EXPECT_TRUE(log.TraceHas(L"[LS] Convert config needs a conf object"));
}

TEST_F(ScriptTest, ConfigBlockWithoutLuaconfReportsScriptError) {
    LogCapture log;
    // Without a __luaconf table, loading fails as a script error that carries a traceback.
    EXPECT_TRUE(mManager->RunBuffer(Buffer(GoodBlock(), L"conf.luc"), 0).IsError());
    EXPECT_TRUE(log.ErrorsHave(L"__luaconf"));
    EXPECT_TRUE(log.ErrorsHave(L"stack traceback:"));
}

TEST_F(ScriptTest, MalformedConfigBlocksFailCleanly) {
    // Each malformed block must fail with the same log message, and the good block must still load
    // afterwards.
    ASSERT_TRUE(Run(L"__luaconf = {box = function(h) return h end}"));
    std::string good = GoodBlock();
    std::string lyingArray = good;
    const size_t root = 27; // magic, name length, "cfg", the string table
    // Overwrites the first word of the root header, the field GoodBlock sets to 3, with a very
    // large value.
    memcpy(&lyingArray[root], "\xFF\xFF\xFF\x0F", 4);
    std::string badIndex = good;
    // 24 skips the root header, 9 skips the first element's nine bytes and 1 skips the second
    // element's leading byte, reaching its string index; 9 is past the two-entry table.
    badIndex[root + 24 + 9 + 1] = 9; // the second element's string index
    std::string badName = good;
    // Index 8 is the first byte of the name, so "cfg" becomes " fg".
    badName[8] = ' ';
    // The string length claims 0x7FFFFFFF bytes, but only 3 follow.
    std::string hugeString = "LUC1" + U32(3) + "cfg" + U32(0x7FFFFFFF) + "abc";
    // Chains 100 headers, each followed by the byte GoodBlock writes before its nested header.
    std::string deep = "LUC1" + U32(1) + "d" + U32(0xFFFFFFFF);
    for (int i = 0; i < 100; i++)
        deep += std::string("\x01\0\0\0\0\0\0\0", 8) + std::string(16, '\0') + "\x04";
    // The other cases are bare magic, a 200-byte name with no bytes after it, and a good block cut
    // short by 5 bytes.
    std::string cases[] = {
        "LUC1",
        "LUC1" + U32(200),
        good.substr(0, good.size() - 5),
        lyingArray,
        badIndex,
        badName,
        hugeString,
        deep,
    };
    for (const std::string& bytes : cases) {
        LogCapture log;
        EXPECT_TRUE(mManager->RunBuffer(Buffer(bytes, L"bad.luc"), 0).IsError());
        EXPECT_TRUE(log.ErrorsHave(L"[LS] Load config nodes failed"));
    }
    EXPECT_FALSE(mManager->RunBuffer(Buffer(good, L"good.luc"), 0).IsError());
}

// Scripts never see the debug library, yet script errors still carry the
// manager's own stack traceback.
TEST_F(ScriptTest, NoDebugLibraryButErrorsStillCarryATraceback) {
    // The pairs loop checks that debug is absent even as a key of _G, not merely nil through
    // lookup.
    ASSERT_TRUE(Run(L"d = type(debug) r = type(_G.debug) for k in pairs(_G) do if k == 'debug' then r = 'found' end end"));
    EXPECT_EQ(Text("d"), "nil");
    EXPECT_EQ(Text("r"), "nil");
    LogCapture log;
    EXPECT_FALSE(Run(L"local function inner() error('deep') end\nlocal function outer() inner() end\nouter()",
                     L"@trace.lua"));
    EXPECT_TRUE(log.ErrorsHave(L"trace.lua:1: deep"));
    EXPECT_TRUE(log.ErrorsHave(L"stack traceback:"));
    EXPECT_TRUE(log.ErrorsHave(L"trace.lua:2: in")) << "the traceback reaches the calling function";
    EXPECT_FALSE(log.ErrorsHave(L"[C]: in function 'TracebackHandler'"));
}

// Compiled chunks (string.dump output) are refused by every loader, the
// scripts' own and the manager's, with an error that says so; text chunks
// still load everywhere.
TEST_F(ScriptTest, BytecodeChunksAreRefusedWithAClearError) {
    ASSERT_TRUE(Run(L"dumped = string.dump(function() return 7 end)"));
    std::string bytecode = Text("dumped");
    ASSERT_FALSE(bytecode.empty());
    // string.dump output starts with the ESC byte, the Lua bytecode signature.
    ASSERT_EQ(bytecode[0], '\x1b');
    TempFolder folder;
    String binaryPath = folder.File(L"compiled.lua");
    String shebangPath = folder.File(L"shebang.lua");
    String textPath = folder.File(L"text.lua");
    ASSERT_TRUE(WriteFileBytes(binaryPath, bytecode));
    // Lua's loaders skip a leading '#' line, so refusal must also hold when bytecode follows a
    // shebang.
    ASSERT_TRUE(WriteFileBytes(shebangPath, "#!/usr/bin/lua\n" + bytecode));
    ASSERT_TRUE(WriteFileBytes(textPath, "return 5"));
    std::string binaryName = Utf8(binaryPath);
    std::string shebangName = Utf8(shebangPath);
    std::string textName = Utf8(textPath);
    lua_pushstring(L, binaryName.c_str());
    lua_setglobal(L, "binaryPath");
    lua_pushstring(L, shebangName.c_str());
    lua_setglobal(L, "shebangPath");
    lua_pushstring(L, textName.c_str());
    lua_setglobal(L, "textPath");

    const char* const refused = "binary chunk refused: scripts are loaded as text only";
    // Covers load with the default, 'b' and reader forms, loadstring with 'bt', loadfile with 'b',
    // a shebang file and dofile under pcall. t1 then checks text through all four loaders: 1 + 2 +
    // 5 + 5 = 13.
    ASSERT_TRUE(Run(L"local parts = {dumped}\n"
                    L"local function reader() return table.remove(parts, 1) end\n"
                    L"f1, m1 = load(dumped)\n"
                    L"f2, m2 = load(dumped, 'x', 'b')\n"
                    L"f3, m3 = loadstring(dumped, 'x', 'bt')\n"
                    L"f4, m4 = load(reader)\n"
                    L"f5, m5 = loadfile(binaryPath, 'b')\n"
                    L"f6, m6 = loadfile(shebangPath)\n"
                    L"ok7, m7 = pcall(dofile, binaryPath) ok7 = tostring(ok7)\n"
                    L"t1 = load('return 1')() + loadstring('return 2')() + loadfile(textPath)() + dofile(textPath)"));
    for (const char* name : {"f1", "f2", "f3", "f4", "f5", "f6", "ok7"})
        EXPECT_TRUE(Text(name) == "<nil>" || Text(name) == "false") << name << " loaded a binary chunk";
    for (const char* name : {"m1", "m2", "m3", "m4", "m5", "m6", "m7"})
        EXPECT_NE(Text(name).find(refused), std::string::npos) << name << ": " << Text(name);
    EXPECT_NE(Text("m5").find("compiled.lua"), std::string::npos) << "the file is named: " << Text("m5");
    EXPECT_EQ(Number("t1"), 1 + 2 + 5 + 5);

    // The manager's own loaders.
    {
        LogCapture log;
        // The manager's own message is prefixed with the buffer's name.
        EXPECT_TRUE(mManager->RunBuffer(Buffer(bytecode, L"launcher.lua"), 1).IsError());
        EXPECT_TRUE(log.ErrorsHave(L"launcher.lua: binary chunk refused: scripts are loaded as text only"));
    }
    {
        LogCapture log;
        EXPECT_TRUE(mManager->RunFile(binaryPath, 1).IsError());
        EXPECT_TRUE(mManager->RunFile(shebangPath, 1).IsError());
        EXPECT_EQ(mManager->CompileFile(binaryPath), 0);
        EXPECT_EQ(mManager->CompileBuffer(Buffer(bytecode, L"config.lua")), 0);
        EXPECT_TRUE(log.ErrorsHave(L"binary chunk refused"));
    }
    // Earlier refusals leave the manager able to run text.
    EXPECT_EQ(mManager->RunFile(textPath, 1).AsDouble(), 5.0) << "text still runs after refusals";
}
