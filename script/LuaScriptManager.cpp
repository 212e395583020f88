// States, loading and running code, protected calls and error texts.
#include "script/LuaScriptManager.h"
#include "common/ByteBuffer.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "common/Variable.h"
#include "platform/File.h"

#include <lua.hpp>
#include <stdlib.h>
#include <windows.h>

namespace {

// Given a string message, returns it followed by the stack traceback from
// the function that raised it; anything else unchanged. The manager keeps
// this for itself: scripts have no debug library.
int TracebackHandler(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING)
        return 1;
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

// What the engine says when a chunk's kind does not match the mode, and when
// a compiled chunk follows a "#" line or byte-order mark (which it refuses
// in any mode).
const char* const _WRONG_MODE = "attempt to load chunk with wrong mode";
const char* const _HEADED_BINARY = "cannot load malformed bytecode";
const char* const _BINARY_REFUSED = "binary chunk refused: scripts are loaded as text only";

// After a failed load: the engine's wrong-mode message on top becomes one
// that says what happened (`chunkName` may be null).
void ExplainRefusedBinary(lua_State* L, const char* chunkName) {
    const char* message = lua_tostring(L, -1);
    if (message == _null || (strcmp(message, _WRONG_MODE) != 0 && strcmp(message, _HEADED_BINARY) != 0))
        return;
    lua_pop(L, 1);
    if (chunkName != _null && (chunkName[0] == '@' || chunkName[0] == '='))
        chunkName++;
    if (chunkName != _null && chunkName[0] != 0)
        lua_pushfstring(L, "%s: %s", chunkName, _BINARY_REFUSED);
    else
        lua_pushstring(L, _BINARY_REFUSED);
}

// load, loadstring and loadfile with their mode argument forced to text:
// upvalue 1 is the engine's function, upvalue 2 the mode's position,
// upvalue 3 the position of the name a refusal is reported with.
int TextOnlyLoad(lua_State* L) {
    int modeIndex = (int)lua_tointeger(L, lua_upvalueindex(2));
    int nameIndex = (int)lua_tointeger(L, lua_upvalueindex(3));
    if (lua_gettop(L) < modeIndex)
        lua_settop(L, modeIndex);
    lua_pushliteral(L, "t");
    lua_replace(L, modeIndex);
    // The name stays below the call, the engine's function above it.
    if (lua_type(L, nameIndex) == LUA_TSTRING)
        lua_pushvalue(L, nameIndex);
    else
        lua_pushnil(L);
    lua_insert(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 2);
    lua_call(L, lua_gettop(L) - 2, LUA_MULTRET);
    // A refusal comes back as nil and the message.
    if (lua_gettop(L) == 3 && lua_isnil(L, 2))
        ExplainRefusedBinary(L, lua_tostring(L, 1));
    lua_remove(L, 1);
    return lua_gettop(L);
}

// dofile on a text chunk only.
int TextOnlyDoFile(lua_State* L) {
    const char* name = luaL_optstring(L, 1, _null);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != 0) {
        ExplainRefusedBinary(L, name);
        return lua_error(L);
    }
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

int IgnoreCompilerOptions(lua_State*) { return 0; }

void WrapLoader(lua_State* L, const char* name, int modeIndex, int nameIndex) {
    lua_getglobal(L, name);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushinteger(L, modeIndex);
    lua_pushinteger(L, nameIndex);
    lua_pushcclosure(L, TextOnlyLoad, 3);
    lua_setglobal(L, name);
}

// Opens exactly the libraries scripts may use. No package, io or os, so a
// script has no direct file or process access; no debug library, whose
// functions reach into native closures and other functions' locals; and
// every way to load code takes text only, as crafted bytecode can read and
// write memory.
int OpenLibraries(lua_State* L) {
    static const luaL_Reg kLibraries[] = {
        {"", luaopen_base}, // with coroutine
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_BITLIBNAME, luaopen_bit},
        {LUA_JITLIBNAME, luaopen_jit}, // with jit.util and jit.opt
    };
    for (const luaL_Reg& library : kLibraries) {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
    WrapLoader(L, "load", 3, 2);
    WrapLoader(L, "loadstring", 3, 2);
    WrapLoader(L, "loadfile", 2, 1);
    lua_pushcfunction(L, TextOnlyDoFile);
    lua_setglobal(L, "dofile");
    // This LuaJIT only pre-registers jit.util for require, which scripts do
    // not have: open it here and hang it under jit as the older ones did.
    lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "jit.util");
        if (lua_isfunction(L, -1)) {
            lua_pushstring(L, "jit.util");
            lua_call(L, 1, 1);
            lua_getglobal(L, LUA_JITLIBNAME);
            if (lua_istable(L, -1)) {
                lua_pushvalue(L, -2);
                lua_setfield(L, -2, "util");
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // The engine is built without its trace compiler, as scripts run in the
    // interpreter only, so it brings no jit.opt. Scripts still find it: its
    // start takes the compiler's options, which have nothing to tune here.
    lua_getglobal(L, LUA_JITLIBNAME);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "opt");
        bool missing = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (missing) {
            lua_createtable(L, 0, 1);
            lua_pushcfunction(L, IgnoreCompilerOptions);
            lua_setfield(L, -2, "start");
            lua_setfield(L, -2, "opt");
        }
    }
    lua_pop(L, 1);
    return 0;
}

int ProtectedGet(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

int ProtectedSet(lua_State* L) {
    lua_settable(L, 1);
    return 0;
}

char* ToUtf8(StringPtr text, size_t* length) {
    _dword produced = 0;
    char* bytes = Encoding::Utf16ToUtf8(_null, 0, text.Text(), -1, &produced);
    if (length != _null)
        *length = bytes != _null ? produced : 0;
    return bytes;
}

} // namespace

LuaScriptManager::LuaScriptManager()
    : mLuaState(_null), mObjectMap(0), mPinMap(0), mClassMeta(0), mDirectClosure(_null), mDirectSelf(_null), mCurrent(-1),
      mProfiling(false), mCostThreshold(-1), mProfileCount(0), mAllocThreshold(-1), mOriginalAllocData(_null),
      mOriginalAlloc(_null), mInAllocHook(false), mSelfItems(_null), mSelfDepth(0), mSelfCapacity(0),
      mResultBuffer(_null), mStagedText(_null), mStagedLength(0), mStagedHeap(_null), mRunResult(_null),
      mStagedVariable(_null), mClassId(_null), mRaiseBuffer(_null), mErrorCallback(_null), mBindings(_null),
      mBoundCount(0), mReleasing(false), mHookThread(_null), mPendingDepth(0) {
    for (_dword i = 0; i < _PROFILE_BUCKETS; i++)
        mProfileBuckets[i] = _null;
    mResultBuffer = (char*)malloc(_RESULT_BYTES);
    mRunResult = new Variable();
    mStagedVariable = new Variable();
    int index = CreateState(_null);
    if (index >= 0)
        SwitchState(index);
    gGlobal->mScriptManager = this;
}

LuaScriptManager::~LuaScriptManager() {
    if (mAllocThreshold > 0)
        TrackAllocations(0);
    if (mProfiling) {
        DumpProfile();
        SetProfiling(false);
    }
    ReleaseTexts();
    for (TempText& text : mTempTexts)
        free(text.mBuffer);
    mTempTexts.Clear();
    for (_char* buffer : mFreeTexts)
        free(buffer);
    mFreeTexts.Clear();
    for (int i = (int)mStates.Length() - 1; i >= 0; i--) {
        ReleaseStateObjects(i);
        if (mStates[i].mOwned)
            CloseState(mStates[i]);
    }
    // Objects still bound live in states this manager does not own; they
    // keep working natively but lose their script side.
    while (mBindings != _null) {
        ScriptBinding* binding = mBindings;
        UnlinkBinding(binding);
        binding->mObject->mBinding = _null;
        delete binding;
    }
    for (ConfigTree& tree : mConfigTrees)
        lua_close(tree.mState);
    mConfigTrees.Clear();
    for (ScriptClassRecord* record : mClassRecords)
        delete record;
    mClassRecords.Clear();
    ClearProfile();
    delete mRunResult;
    delete mStagedVariable;
    free(mResultBuffer);
    free(mStagedHeap);
    free(mSelfItems);
    free(mRaiseBuffer);
    if (gGlobal->mScriptManager == this)
        gGlobal->mScriptManager = _null;
}

void LuaScriptManager::Destroy() { delete this; }

void LuaScriptManager::SetErrorCallback(ErrorCallback callback) { mErrorCallback = callback; }

int LuaScriptManager::CreateState(lua_State* existing) {
    ScriptStateEntry entry;
    memset(&entry, 0, sizeof(entry));
    entry.mOwned = existing == _null;
    lua_State* L = existing;
    if (L == _null) {
        L = luaL_newstate();
        if (L == _null) {
            Log::Error(L"[LS] Can't open new lua state");
            return -1;
        }
        if (lua_cpcall(L, OpenLibraries, _null) != 0) {
            Log::Error(L"[LS] Can't open new lua state");
            lua_close(L);
            return -1;
        }
        // Scripts run in the interpreter only.
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    }
    entry.mState = L;
    entry.mRegistry = lua_topointer(L, LUA_REGISTRYINDEX);
    mStates.Append(entry);
    int index = (int)mStates.Length() - 1;
    SetUpBinding(mStates[index]);
    return index;
}

bool LuaScriptManager::SwitchState(int index) {
    if (index < 0 || index >= (int)mStates.Length()) {
        Log::Trace(L"[LS] Failed to switch script state to invalid index %d", index);
        return false;
    }
    ScriptStateEntry& entry = mStates[index];
    mCurrent = index;
    mLuaState = entry.mState;
    mObjectMap = entry.mObjectMap;
    mPinMap = entry.mPinMap;
    mClassMeta = entry.mClassMeta;
    return true;
}

void LuaScriptManager::CloseState(ScriptStateEntry& entry) {
    if (entry.mState == _null)
        return;
    entry.mClosing = true;
    lua_close(entry.mState);
    if (mLuaState == entry.mState)
        mLuaState = _null;
    entry.mState = _null;
}

lua_State* LuaScriptManager::ThreadOf(int stateIndex) {
    if (stateIndex < 0 || stateIndex >= (int)mStates.Length())
        return _null;
    const ScriptStateEntry& entry = mStates[stateIndex];
    if (entry.mState == _null)
        return _null;
    lua_State* running = mHookThread;
    if (running == _null && mSelfDepth > 0)
        running = mSelfItems[mSelfDepth - 1].mState;
    // A coroutine shares its state's registry; a thread of another state
    // does not.
    if (running != _null && running != entry.mState && lua_topointer(running, LUA_REGISTRYINDEX) == entry.mRegistry)
        return running;
    return entry.mState;
}

int LuaScriptManager::LanguageId() { return 2; }
lua_State* LuaScriptManager::GetState() { return mLuaState; }
void LuaScriptManager::Reserved6() {}
void LuaScriptManager::Reserved7() {}
lua_State* LuaScriptManager::GetStateHandle() { return mLuaState; }

int LuaScriptManager::ProtectedCall(lua_State* L, int arguments, int results) {
    bool profiled = mProfiling;
    if (profiled)
        mProfStack.Append(_null);
    int base = lua_gettop(L) - arguments;
    lua_pushcfunction(L, TracebackHandler);
    lua_insert(L, base);
    int status = lua_pcall(L, arguments, results, base);
    lua_remove(L, base);
    if (profiled && mProfiling)
        ProfileUnwindToMarker();
    if (status != 0)
        lua_gc(L, LUA_GCCOLLECT, 0);
    return status;
}

void LuaScriptManager::TakeErrorText(lua_State* L) {
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        mLastError = Encoding::FromUtf8(text, (int)length);
    } else {
        // An error object that is no text still has to say something.
        mLastError = FormatString(L"(error object is a %hs value)", lua_typename(L, lua_type(L, -1)));
    }
    if (mErrorCallback != _null)
        mErrorCallback(mLastError);
    lua_pop(L, 1);
    Log::Error(L"%ls", mLastError.Text());
}

bool LuaScriptManager::LoadChunk(lua_State* L, const char* bytes, size_t size, const char* chunkName) {
    // Editors on Windows like to start UTF-8 files with a byte-order mark,
    // which the Lua parser does not accept.
    if (size >= 3 && (_byte)bytes[0] == 0xEF && (_byte)bytes[1] == 0xBB && (_byte)bytes[2] == 0xBF) {
        bytes += 3;
        size -= 3;
    }
    if (luaL_loadbufferx(L, bytes, size, chunkName, "t") != 0) {
        ExplainRefusedBinary(L, chunkName);
        TakeErrorText(L);
        return false;
    }
    if (!MC_ASSERT_TOP_IS(L, LUA_TFUNCTION)) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

const Variable& LuaScriptManager::RunLoaded(lua_State* L, int resultMode) {
    if (ProtectedCall(L, 0, 1) != 0) {
        TakeErrorText(L);
        return Variable::Error();
    }
    // Read into a fresh variable: a run inside this run (through a native
    // call) may have used the shared result meanwhile.
    Variable result;
    if (resultMode == 1)
        ReadVariable(L, -1, result);
    lua_pop(L, 1);
    *mRunResult = result;
    return *mRunResult;
}

int LuaScriptManager::CompileBytes(const char* bytes, size_t size, const char* chunkName) {
    lua_State* L = ActiveState();
    if (L == _null || !LoadChunk(L, bytes, size, chunkName))
        return 0;
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int LuaScriptManager::CompileText(StringPtr code) {
    size_t length = 0;
    char* bytes = ToUtf8(code, &length);
    int reference = bytes != _null ? CompileBytes(bytes, length, "") : 0;
    free(bytes);
    return reference;
}

int LuaScriptManager::CompileBuffer(const ByteBuffer& buffer) {
    size_t length = 0;
    char* name = ToUtf8(FormatString(L"@%ls", buffer.Name().Text()), &length);
    int reference = CompileBytes((const char*)buffer.Data(), buffer.Size(), name != _null ? name : "@");
    free(name);
    return reference;
}

int LuaScriptManager::CompileFile(StringPtr path) {
    ByteBuffer buffer;
    if (!ReadWholeFile(path, buffer))
        return 0;
    return CompileBuffer(buffer);
}

const Variable& LuaScriptManager::RunText(StringPtr code, StringPtr chunkName, int resultMode) {
    lua_State* L = ActiveState();
    if (L == _null)
        return Variable::Error();
    size_t length = 0;
    char* bytes = ToUtf8(code, &length);
    char* name = ToUtf8(chunkName, _null);
    bool loaded = bytes != _null && LoadChunk(L, bytes, length, name != _null ? name : "");
    free(bytes);
    free(name);
    if (!loaded)
        return Variable::Error();
    return RunLoaded(L, resultMode);
}

const Variable& LuaScriptManager::RunBuffer(const ByteBuffer& buffer, int resultMode) {
    lua_State* L = ActiveState();
    if (L == _null)
        return Variable::Error();
    if (buffer.Size() >= 4 && memcmp(buffer.Data(), "LUC1", 4) == 0) {
        if (!RunConfigBlocks(buffer))
            return Variable::Error();
        *mRunResult = Variable();
        return *mRunResult;
    }

    char* name = ToUtf8(FormatString(L"@%ls", buffer.Name().Text()), _null);
    bool loaded = LoadChunk(L, (const char*)buffer.Data(), buffer.Size(), name != _null ? name : "@");
    free(name);
    const Variable* result = &Variable::Error();
    if (loaded)
        result = &RunLoaded(L, resultMode);
    bool failed = result->IsError();
    // A script that caused this run through a native call learns about the
    // failure when that call returns. Outside a native call there is nobody
    // to tell, and a stored error would hit an unrelated later call.
    if (failed && mSelfDepth > 0) {
        mPendingError = mLastError;
        mPendingDepth = mSelfDepth;
    }
    return *result;
}

const Variable& LuaScriptManager::RunFile(StringPtr path, int resultMode) {
    ByteBuffer buffer;
    if (!ReadWholeFile(path, buffer))
        return Variable::Error();
    return RunBuffer(buffer, resultMode);
}

// Scripts come from the resource manager while one exists (it installs its
// reader in the global context); otherwise from disk.
bool LuaScriptManager::ReadWholeFile(StringPtr path, ByteBuffer& buffer) {
    ResourceReader reader = gGlobal->mReadResource;
    if (reader != _null ? !reader(path, buffer) : !Files::Load(path, buffer)) {
        Log::Error(L"[LS] Can't read script file %ls", path.Text());
        return false;
    }
    return true;
}

// Pushes the protected accessor, the table (the object's, else the globals)
// and the key; nothing stays pushed when the object has no table.
bool LuaScriptManager::PushFieldAccess(lua_State* L, lua_CFunction access, ScriptObject* object, StringPtr name) {
    lua_pushcfunction(L, access);
    if (object != _null) {
        if (!PushObjectTable(L, object)) {
            lua_pop(L, 2);
            return false;
        }
    } else {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    }
    size_t length = 0;
    char* key = ToUtf8(name, &length);
    lua_pushlstring(L, key != _null ? key : "", length);
    free(key);
    return true;
}

void LuaScriptManager::SetField(ScriptObject* object, const char* name, const Variable& value) {
    SetField(object, StringPtr(Encoding::FromUtf8(name)), value);
}

void LuaScriptManager::SetField(ScriptObject* object, StringPtr name, const Variable& value) {
    lua_State* L = ActiveState();
    if (L == _null)
        return;
    if (!PushFieldAccess(L, ProtectedSet, object, name))
        return;
    PushVariable(L, value, object);
    if (lua_pcall(L, 3, 0, 0) != 0)
        TakeErrorText(L);
}

Variable LuaScriptManager::GetField(ScriptObject* object, const char* name) {
    return GetField(object, StringPtr(Encoding::FromUtf8(name)));
}

Variable LuaScriptManager::GetField(ScriptObject* object, StringPtr name) {
    Variable result;
    lua_State* L = ActiveState();
    if (L == _null)
        return result;
    if (!PushFieldAccess(L, ProtectedGet, object, name))
        return result;
    if (lua_pcall(L, 2, 1, 0) != 0) {
        TakeErrorText(L);
        return result;
    }
    ReadVariable(L, -1, result);
    lua_pop(L, 1);
    return result;
}

void LuaScriptManager::CallFunction(ScriptObject* object, int reference, const Variable* arguments, _dword count,
                                    Variable* result) {
    // Inside a native call the running thread may be a coroutine: the
    // function is looked up, called and its result read on that thread.
    lua_State* L = ActiveState();
    if (L == _null)
        return;
    if (object != _null) {
        if (!PushObjectTable(L, object)) {
            lua_pop(L, 1);
            return;
        }
        lua_pushlightuserdata(L, (void*)(UINT_PTR)(_dword)reference);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    } else {
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    }
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    for (_dword i = 0; i < count; i++)
        PushVariable(L, arguments[i], object);
    if (ProtectedCall(L, (int)count, 1) != 0) {
        TakeErrorText(L);
        return;
    }
    if (result != _null)
        ReadVariable(L, -1, *result);
    lua_pop(L, 1);
}

void LuaScriptManager::CallFunction(ScriptObject* object, int reference, const Variable& argument) {
    CallFunction(object, reference, &argument, 1, _null);
}

void LuaScriptManager::CallFunction(ScriptObject* object, int reference) {
    CallFunction(object, reference, _null, 0, _null);
}

void LuaScriptManager::ReportError(StringPtr text) {
    if (mErrorCallback != _null)
        mErrorCallback(text);
}

StringPtr LuaScriptManager::LastError() { return mLastError; }

void LuaScriptManager::FullGC() {
    lua_State* L = ActiveState();
    if (L != _null)
        lua_gc(L, LUA_GCCOLLECT, 0);
}
