// The native class binding: class and object tables, lifetime across the two
// worlds, and the native call protocol (arguments, results, pending error).
//
// How the engine extension is realised on stock LuaJIT (see the header):
// - member lookup: the interpreter walks "__index" tables without leaving
//   the VM, so the fallback chain is built of them. Every object has a
//   metatable of its own whose "__index" chain is: private field table (when
//   the object has one), then the member table for a class without getters
//   and catch-all. A class with them gives each object a lookup table
//   instead, whose metatable's "__index" is a C lookup made for the object
//   (see ObjectIndex), which holds the object's address as its upvalue: a
//   getter no member shadows runs at once, in place; then the member table,
//   whose answer the lookup table keeps, so methods are found by the
//   interpreter's table walk from then on; then the catch-all. Scripts
//   cannot reach a lookup table (getmetatable gives the class table).
//   Assignment to the class table clears that name from every lookup table
//   of the class;
// - hidden slot: the manager's map from each object's metatable to its
//   binding (see ScriptMetaMap in the header); when native code destroys an
//   object its entry goes and its lookup forgets the address, so the table
//   leads nowhere and every later call through it does nothing;
// - release hook: a sentinel userdata whose finalizer runs once per cycle,
//   after the cycle cleared the object map's dead entries.
#include "script/LuaScriptManager.h"
#include "script/ScriptThunk.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "common/Variable.h"

#include <lua.hpp>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

// Reserved light-userdata keys. Small numbers are never object addresses.
void* const _KEY_MEMBERS = (void*)1;       // class extension table -> member table
void* const _KEY_CATCH_GET = (void*)2;     // member table: catch-all getter
void* const _KEY_CATCH_SET = (void*)3;     // member table: catch-all setter
void* const _KEY_GETTERS = (void*)4;       // member table: name -> getter
void* const _KEY_SETTERS = (void*)5;       // member table: name -> setter
void* const _KEY_OBJECT_MEMBERS = (void*)6; // per-object metatable -> member table
void* const _KEY_OBJECT_FIELDS = (void*)7;  // per-object metatable -> private field table
void* const _KEY_SENTINEL = (void*)8;      // registry: the release sentinel's metatable
void* const _KEY_RECORD = (void*)9;         // member table: its class record
void* const _KEY_DISPATCH = (void*)10;      // member table: its objects get lookup tables
void* const _KEY_GUARD = (void*)11;         // registry: the metatable guards' metatable
void* const _KEY_OBJECT_INDEX = (void*)12;  // per-object metatable -> the object's C lookup
void* const _KEY_METATABLES = (void*)13;    // member table: its objects' metatables (weak keys)
void* const _KEY_OBJECT_GUARD = (void*)14;  // per-object metatable -> its guard
void* const _KEY_LOOKUPS = (void*)15;       // member table: its objects' lookup tables (weak keys)

struct SentinelData {
    LuaScriptManager* mManager;
    int mState;
};

// Kept by an object's metatable, and keeping it alive until this finalizer
// has erased the metatable's entry in the manager's map.
struct GuardData {
    const void* mMeta;
};

inline void* KeyOf(const void* pointer) { return const_cast<void*>(pointer); }

void NewWeakTable(lua_State* L, const char* mode) {
    lua_newtable(L);
    lua_newtable(L);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
}

char* ToUtf8(StringPtr text) { return Encoding::Utf16ToUtf8(_null, 0, text.Text(), -1, _null); }

// Pushes a UTF-16 name as a Lua string.
void PushName(lua_State* L, StringPtr name) {
    _dword produced = 0;
    char* bytes = Encoding::Utf16ToUtf8(_null, 0, name.Text(), -1, &produced);
    lua_pushlstring(L, bytes != _null ? bytes : "", bytes != _null ? produced : 0);
    free(bytes);
}

} // namespace

struct LuaBindingAccess {
    static LuaScriptManager* Manager() { return static_cast<LuaScriptManager*>(gGlobal->mScriptManager); }
};

// ---- state set-up -----------------------------------------------------------

void LuaScriptManager::SetUpBinding(ScriptStateEntry& entry) {
    lua_State* L = entry.mState;

    NewWeakTable(L, "v");
    entry.mObjectMap = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    entry.mPinMap = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    lua_newtable(L);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ClassNewIndex);
    lua_setfield(L, -2, "__newindex");
    entry.mClassMeta = luaL_ref(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, _KEY_GUARD);
    lua_newtable(L);
    lua_pushcfunction(L, GuardRelease);
    lua_setfield(L, -2, "__gc");
    lua_rawset(L, LUA_REGISTRYINDEX);

    // The release hook: a sentinel collected (and remade) every cycle.
    lua_pushlightuserdata(L, _KEY_SENTINEL);
    lua_newtable(L);
    lua_pushcfunction(L, ReleaseHook);
    lua_setfield(L, -2, "__gc");
    lua_rawset(L, LUA_REGISTRYINDEX);
    SentinelData* sentinel = (SentinelData*)lua_newuserdata(L, sizeof(SentinelData));
    sentinel->mManager = this;
    sentinel->mState = (int)mStates.Length() - 1;
    lua_pushlightuserdata(L, _KEY_SENTINEL);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

int LuaScriptManager::ReleaseHook(lua_State* L) {
    SentinelData* data = (SentinelData*)lua_touserdata(L, 1);
    if (data == _null)
        return 0;
    LuaScriptManager* manager = data->mManager;
    int index = data->mState;
    if (index < 0 || index >= (int)manager->mStates.Length() || manager->mStates[index].mClosing)
        return 0;
    manager->ReleaseCollected(L, index);
    // Remade unanchored, so the next cycle runs the hook again.
    SentinelData* next = (SentinelData*)lua_newuserdata(L, sizeof(SentinelData));
    *next = *data;
    lua_getmetatable(L, 1);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    return 0;
}

// An object's metatable dies: its map entry, if still there, goes with it.
// The metatable itself outlives this call by one cycle (the guard keeps it),
// so no new table can have its address while the entry exists.
int LuaScriptManager::GuardRelease(lua_State* L) {
    GuardData* data = (GuardData*)lua_touserdata(L, 1);
    LuaScriptManager* manager = LuaBindingAccess::Manager();
    if (data != _null && manager != _null) {
        ScriptBinding* binding = manager->mMetaMap.Find(data->mMeta);
        if (binding != _null)
            binding->mMeta = _null;
        manager->mMetaMap.Erase(data->mMeta);
    }
    return 0;
}

ScriptMetaMap::~ScriptMetaMap() { free(mSlots); }

void ScriptMetaMap::Grow() {
    Slot* old = mSlots;
    _dword oldSize = mSlots != _null ? mMask + 1 : 0;
    _dword size = oldSize == 0 ? 64 : oldSize * 2;
    mSlots = (Slot*)calloc(size, sizeof(Slot));
    if (mSlots == _null)
        abort(); // nothing sensible can continue without memory
    mMask = size - 1;
    mCount = 0;
    for (_dword i = 0; i < oldSize; i++)
        if (old[i].mKey != _null)
            Insert(old[i].mKey, old[i].mValue);
    free(old);
}

void ScriptMetaMap::Insert(const void* key, ScriptBinding* value) {
    if (key == _null)
        return;
    if (mSlots == _null || (mCount + 1) * 4 > (mMask + 1) * 3)
        Grow();
    _dword i = Home(key);
    while (mSlots[i].mKey != _null && mSlots[i].mKey != key)
        i = (i + 1) & mMask;
    if (mSlots[i].mKey == _null)
        mCount++;
    mSlots[i].mKey = key;
    mSlots[i].mValue = value;
    mSlots[i].mObject = value != _null ? value->mObject : _null;
    mSlots[i].mClass = value != _null ? value->mClass : _null;
}

// Linear probing without tombstones: the entries after the hole move back
// into it when their home position allows.
void ScriptMetaMap::Erase(const void* key) {
    if (key == _null || mCount == 0)
        return;
    _dword i = Home(key);
    while (mSlots[i].mKey != key) {
        if (mSlots[i].mKey == _null)
            return;
        i = (i + 1) & mMask;
    }
    mSlots[i].mKey = _null;
    mCount--;
    for (_dword j = (i + 1) & mMask; mSlots[j].mKey != _null; j = (j + 1) & mMask) {
        _dword home = Home(mSlots[j].mKey);
        // Moves back when the hole lies cyclically between home and j.
        bool between = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (between) {
            mSlots[i] = mSlots[j];
            mSlots[j].mKey = _null;
            i = j;
        }
    }
}

// Deletes every object of the state whose table the collector took, unless
// native code still holds it. One pass finds them, a second deletes them;
// a destructor that deletes another condemned object (a child) clears that
// one's slot through ForgetObject, so nothing is deleted twice.
void LuaScriptManager::ReleaseCollected(lua_State* L, int stateIndex) {
    if (mReleasing)
        return; // a destructor made the collector run; the next cycle sees the rest
    mReleasing = true;
    // The collector may run on a coroutine; the destructors' own work on
    // the state goes on that same thread.
    lua_State* savedHook = mHookThread;
    mHookThread = L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, mStates[stateIndex].mObjectMap);
    int map = lua_gettop(L);
    mCondemned.Clear();
    for (ScriptBinding* binding = mBindings; binding != _null; binding = binding->mNext) {
        if (binding->mState != stateIndex || binding->mPinned != 0 || binding->mPins.Count() > 0)
            continue;
        lua_pushlightuserdata(L, binding->mObject);
        lua_rawget(L, map);
        bool alive = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!alive) {
            binding->mCondemnedSlot = (int)mCondemned.Length();
            mCondemned.Append(binding->mObject);
        }
    }
    lua_pop(L, 1);
    for (_dword i = 0; i < mCondemned.Length(); i++) {
        ScriptObject* object = mCondemned[i];
        if (object == _null)
            continue;
        ScriptBinding* binding = object->mBinding;
        if (binding->mNativeHolds > 0) {
            // Natively owned: the object stays, only its script side is
            // gone; pushing it again is reported.
            mCondemned[i] = _null;
            UnlinkBinding(binding);
            object->mBinding = _null;
            delete binding;
        } else {
            delete object; // its destructor forgets the binding
        }
    }
    mCondemned.Clear();
    mHookThread = savedHook;
    mReleasing = false;
}

// At state close: script-owned objects die with the state; objects native
// code keeps lose their binding.
void LuaScriptManager::ReleaseStateObjects(int stateIndex) {
    mReleasing = true;
    mCondemned.Clear();
    for (ScriptBinding* binding = mBindings; binding != _null; binding = binding->mNext) {
        if (binding->mState == stateIndex && binding->mPinned == 0 && binding->mPins.Count() == 0 &&
            binding->mNativeHolds <= 0) {
            binding->mCondemnedSlot = (int)mCondemned.Length();
            mCondemned.Append(binding->mObject);
        }
    }
    for (_dword i = 0; i < mCondemned.Length(); i++)
        if (mCondemned[i] != _null)
            delete mCondemned[i];
    mCondemned.Clear();
    // Forgetting touches nothing but its own object, so the walk may go on.
    ScriptBinding* binding = mBindings;
    while (binding != _null) {
        ScriptBinding* next = binding->mNext;
        if (binding->mState == stateIndex)
            ForgetObject(binding->mObject);
        binding = next;
    }
    mReleasing = false;
}

void LuaScriptManager::UnlinkBinding(ScriptBinding* binding) {
    mMetaMap.Erase(binding->mMeta);
    if (binding->mPrev != _null)
        binding->mPrev->mNext = binding->mNext;
    else
        mBindings = binding->mNext;
    if (binding->mNext != _null)
        binding->mNext->mPrev = binding->mPrev;
    binding->mPrev = binding->mNext = _null;
    mBoundCount--;
}

// ---- classes ----------------------------------------------------------------

const void* LuaScriptManager::CurrentClassId() { return mClassName.IsEmpty() ? _null : mClassId; }

ScriptProfileRecord* LuaScriptManager::NativeRecord(StringPtr name) {
    // The key is set once the closure data exists; see PushClosure.
    ScriptProfileRecord* record = new ScriptProfileRecord();
    record->mName = name;
    record->mCFunc = true;
    record->mLine = -1;
    record->mCalls = 0;
    record->mStart = 0;
    record->mTotal = 0;
    record->mKey = _null;
    record->mNextInBucket = _null;
    return record;
}

void LuaScriptManager::PushClosure(lua_State* L, ScriptNative function, ScriptThunk thunk, const void* classId,
                                   ScriptProfileRecord* record) {
    ScriptClosureData* data = (ScriptClosureData*)lua_newuserdata(L, sizeof(ScriptClosureData));
    data->mFunction = function;
    data->mClass = classId;
    data->mProfile = _null;
    data->mThunk = thunk;
    data->mClassMethod = classId != _null && !function.IsNull();
    if (record != _null) {
        ScriptProfileRecord* added = AddRecord(&data->mFunction);
        added->mName = record->mName;
        added->mCFunc = true;
        added->mLine = -1;
        data->mProfile = added;
        delete record;
    }
    lua_pushcclosure(L, thunk, 1);
}

void LuaScriptManager::BeginClass(StringPtr name, ScriptThunk constructor) {
    lua_State* L = mLuaState;
    MC_ASSERT(mClassName == _null);
    if (L == _null || name.IsEmpty())
        return;
    char* className = ToUtf8(name);
    if (className == _null)
        return;

    // Member table: a named metatable in the registry.
    luaL_newmetatable(L, className);
    int members = lua_gettop(L);
    lua_pushlightuserdata(L, _KEY_GETTERS);
    lua_rawget(L, members);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushlightuserdata(L, _KEY_GETTERS);
        lua_newtable(L);
        lua_rawset(L, members);
        lua_pushlightuserdata(L, _KEY_SETTERS);
        lua_newtable(L);
        lua_rawset(L, members);
        ScriptClassRecord* record = new ScriptClassRecord();
        record->mId = lua_topointer(L, members);
        mClassRecords.Append(record);
        lua_pushlightuserdata(L, _KEY_RECORD);
        lua_pushlightuserdata(L, record);
        lua_rawset(L, members);
    } else {
        lua_pop(L, 1);
    }

    // Class table, its extension table and its metatable.
    lua_newtable(L);
    int classTable = lua_gettop(L);
    if (constructor != _null) {
        lua_pushcfunction(L, constructor);
        lua_setfield(L, classTable, "new");
    }
    lua_newtable(L); // extension
    int extension = lua_gettop(L);
    lua_pushlightuserdata(L, _KEY_MEMBERS);
    lua_pushvalue(L, members);
    lua_rawset(L, extension);
    lua_newtable(L); // the class's metatable, after the state's class metatable
    lua_pushvalue(L, extension);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ClassNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, classTable);
    lua_pop(L, 1); // extension

    // Member table handlers (the lookup is set when the class ends).
    lua_pushcfunction(L, ObjectNewIndex);
    lua_setfield(L, members, "__newindex");
    lua_pushcfunction(L, ObjectToString);
    lua_setfield(L, members, "__tostring");
    lua_pushvalue(L, classTable);
    lua_setfield(L, members, "__metatable");

    lua_pushvalue(L, classTable);
    lua_setglobal(L, className);
    mClassId = ClassRecordOf(L, members);
    lua_settop(L, members - 1);
    free(className);
    mClassName = name;
}

void LuaScriptManager::EndClass() {
    MC_ASSERT(mClassName != _null);
    lua_State* L = mLuaState;
    char* className = mClassName.IsEmpty() || L == _null ? _null : ToUtf8(mClassName);
    if (className != _null) {
        // Without getters and catch-all the lookup after the member table
        // finds nothing anyway: let the interpreter walk the table itself.
        luaL_getmetatable(L, className);
        int members = lua_gettop(L);
        if (lua_istable(L, members)) {
            lua_pushlightuserdata(L, _KEY_GETTERS);
            lua_rawget(L, members);
            bool noGetters = !lua_istable(L, -1) || (lua_pushnil(L), lua_next(L, -2) == 0);
            lua_settop(L, members);
            lua_pushlightuserdata(L, _KEY_CATCH_GET);
            lua_rawget(L, members);
            bool noCatchAll = lua_isnil(L, -1);
            lua_settop(L, members);
            lua_pushlightuserdata(L, _KEY_METATABLES);
            NewWeakTable(L, "k");
            lua_rawset(L, members);
            lua_pushvalue(L, members);
            lua_setfield(L, members, "__index");
            if (!noGetters || !noCatchAll) {
                // Objects of the class get a C lookup of their own (see
                // BindObject).
                lua_pushlightuserdata(L, _KEY_DISPATCH);
                lua_pushboolean(L, 1);
                lua_rawset(L, members);
                lua_pushlightuserdata(L, _KEY_LOOKUPS);
                NewWeakTable(L, "k");
                lua_rawset(L, members);
            }
        }
        lua_settop(L, members - 1);
        free(className);
    }
    mClassName = String();
    mClassId = _null;
}

// Pushes where a function or constant goes: the globals when no class is
// open, else the class table or the member table. Reported and popped when
// that is not a table.
bool LuaScriptManager::PushRegistrationTarget(bool intoClassTable) {
    lua_State* L = mLuaState;
    char* className = mClassName.IsEmpty() ? _null : ToUtf8(mClassName);
    if (className == _null)
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    else if (intoClassTable)
        lua_getglobal(L, className);
    else
        luaL_getmetatable(L, className);
    free(className);
    if (!MC_ASSERT(lua_type( mLuaState, -1 ) == LUA_TTABLE)) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void LuaScriptManager::RegisterFunction(StringPtr name, ScriptNative function, ScriptThunk thunk,
                                        bool intoClassTable) {
    lua_State* L = mLuaState;
    if (L == _null || thunk == _null)
        return;
    if (!PushRegistrationTarget(intoClassTable))
        return;
    String recordName = mClassName.IsEmpty() ? String(name) : FormatString(L"%ls.%ls", mClassName.Text(), name.Text());
    PushName(L, name);
    PushClosure(L, function, thunk, CurrentClassId(), NativeRecord(recordName));
    if (!intoClassTable && !mClassName.IsEmpty())
        ShadowGetter(L, lua_gettop(L) - 2, lua_gettop(L) - 1, true);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void LuaScriptManager::RegisterProperty(StringPtr name, ScriptNative getter, ScriptThunk getterThunk,
                                        ScriptNative setter, ScriptThunk setterThunk) {
    lua_State* L = mLuaState;
    if (L == _null)
        return;
    char* className = mClassName.IsEmpty() ? _null : ToUtf8(mClassName);
    if (className != _null)
        luaL_getmetatable(L, className);
    else
        lua_pushnil(L);
    free(className);
    if (!MC_ASSERT(lua_type( mLuaState, -1 ) == LUA_TTABLE)) {
        lua_pop(L, 1);
        return;
    }
    int members = lua_gettop(L);
    for (int pass = 0; pass < 2; pass++) {
        ScriptThunk thunk = pass == 0 ? getterThunk : setterThunk;
        if (thunk == _null)
            continue;
        ScriptNative function = pass == 0 ? getter : setter;
        String recordName = FormatString(L"%ls.%ls(%ls)", mClassName.Text(), name.Text(), pass == 0 ? L"get" : L"set");
        if (name.IsEmpty()) {
            lua_pushlightuserdata(L, pass == 0 ? _KEY_CATCH_GET : _KEY_CATCH_SET);
            PushClosure(L, function, thunk, CurrentClassId(), NativeRecord(recordName));
            lua_rawset(L, members);
        } else {
            lua_pushlightuserdata(L, pass == 0 ? _KEY_GETTERS : _KEY_SETTERS);
            lua_rawget(L, members);
            PushName(L, name);
            PushClosure(L, function, thunk, CurrentClassId(), NativeRecord(recordName));
            if (pass == 0) {
                // The closure data and the interned name, for the lookup to
                // run the thunk in place; the getter table keeps both alive.
                ScriptClassRecord* record = ClassRecordOf(L, members);
                if (record != _null) {
                    lua_getupvalue(L, -1, 1);
                    ScriptGetter getter;
                    getter.mName = lua_topointer(L, -3);
                    getter.mData = (const ScriptClosureData*)lua_touserdata(L, -1);
                    getter.mShadowed = false;
                    lua_pop(L, 1);
                    bool known = false;
                    for (ScriptGetter& g : record->mGetters)
                        if (g.mName == getter.mName) {
                            g.mData = getter.mData;
                            known = true;
                        }
                    if (!known)
                        record->mGetters.Append(getter);
                    lua_pushvalue(L, -2);
                    lua_rawget(L, members);
                    bool member = !lua_isnil(L, -1);
                    lua_pop(L, 1);
                    lua_pushvalue(L, -2);
                    ShadowGetter(L, members, lua_gettop(L), member);
                    lua_pop(L, 1);
                }
            }
            lua_rawset(L, -3);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

ScriptClassRecord* LuaScriptManager::ClassRecordOf(lua_State* L, int members) {
    lua_pushlightuserdata(L, _KEY_RECORD);
    lua_rawget(L, members);
    ScriptClassRecord* record = (ScriptClassRecord*)lua_touserdata(L, -1);
    lua_pop(L, 1);
    return record;
}

// A member under a getter's name hides the getter (members come first);
// the lookup checks getters first, so it must know.
void LuaScriptManager::ShadowGetter(lua_State* L, int members, int name, bool shadowed) {
    if (lua_type(L, name) != LUA_TSTRING)
        return;
    ScriptClassRecord* record = ClassRecordOf(L, members);
    if (record == _null)
        return;
    const void* text = lua_topointer(L, name);
    for (ScriptGetter& getter : record->mGetters)
        if (getter.mName == text)
            getter.mShadowed = shadowed;
}

void LuaScriptManager::RegisterReadOnlyProperty(StringPtr name, ScriptNative getter, ScriptThunk thunk) {
    ScriptNative none;
    memset(&none, 0, sizeof(none));
    RegisterProperty(name, getter, thunk, none, _null);
}

void LuaScriptManager::RegisterConstant(StringPtr name, const Variable& value, bool intoClassTable) {
    lua_State* L = mLuaState;
    if (L == _null)
        return;
    if (!PushRegistrationTarget(intoClassTable))
        return;
    PushName(L, name);
    PushVariable(L, value);
    if (!intoClassTable && !mClassName.IsEmpty())
        ShadowGetter(L, lua_gettop(L) - 2, lua_gettop(L) - 1, !lua_isnil(L, -1));
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

bool LuaScriptManager::CreateGlobalInstance(StringPtr variable, StringPtr className) {
    lua_State* L = ActiveState();
    if (L == _null)
        return false;
    char* name = ToUtf8(className);
    lua_getglobal(L, name != _null ? name : "");
    free(name);
    if (!MC_ASSERT_TOP_IS(L, LUA_TTABLE)) {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, "new");
    lua_remove(L, -2);
    if (!MC_ASSERT_TOP_IS(L, LUA_TFUNCTION)) {
        lua_pop(L, 1);
        return false;
    }
    if (ProtectedCall(L, 0, 1) != 0) {
        TakeErrorText(L);
        return false;
    }
    char* global = ToUtf8(variable);
    lua_setglobal(L, global != _null ? global : "");
    free(global);
    return true;
}

// ---- objects ----------------------------------------------------------------

ScriptBinding* LuaScriptManager::BindingOf(ScriptObject* object) {
    return object != _null ? object->mBinding : _null;
}

void LuaScriptManager::BindObject(StringPtr className, ScriptObject* object, bool ownFieldTable) {
    lua_State* L = ActiveState();
    if (L == _null || object == _null || object->mBinding != _null)
        return;
    char* name = ToUtf8(className);
    luaL_getmetatable(L, name != _null ? name : "");
    free(name);
    if (!MC_ASSERT_TOP_IS(L, LUA_TTABLE)) {
        lua_pop(L, 1);
        return;
    }
    int members = lua_gettop(L);

    ScriptBinding* binding = new ScriptBinding();
    binding->mPinned = 1;
    binding->mOwnFieldTable = ownFieldTable ? 1 : 0;
    binding->mNativeHolds = 0;
    binding->mCondemnedSlot = -1;
    binding->mObject = object;
    binding->mClass = ClassRecordOf(L, members);
    binding->mMeta = _null;
    binding->mState = mCurrent;
    binding->mPrev = _null;
    binding->mNext = mBindings;
    if (mBindings != _null)
        mBindings->mPrev = binding;
    mBindings = binding;
    mBoundCount++;
    object->mBinding = binding;

    lua_newtable(L);
    int table = lua_gettop(L);
    lua_pushlightuserdata(L, _KEY_DISPATCH);
    lua_rawget(L, members);
    bool lookup = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    // A metatable of its own, which stands for the object in the map, whose
    // "__index" chain is the private field table (when wanted), then the
    // object's C lookup (for a class with getters) or the member table.
    lua_createtable(L, 0, 8);
    int meta = lua_gettop(L);
    static const char* const kCopied[] = {"__newindex", "__tostring", "__metatable"};
    for (const char* field : kCopied) {
        lua_getfield(L, members, field);
        lua_setfield(L, meta, field);
    }
    lua_pushlightuserdata(L, _KEY_OBJECT_MEMBERS);
    lua_pushvalue(L, members);
    lua_rawset(L, meta);
    lua_pushlightuserdata(L, _KEY_METATABLES);
    lua_rawget(L, members);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, meta);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    // The guard: collected with the metatable, which it keeps for one more
    // cycle (its environment), and then erases the map entry.
    lua_pushlightuserdata(L, _KEY_OBJECT_GUARD);
    GuardData* guard = (GuardData*)lua_newuserdata(L, sizeof(GuardData));
    guard->mMeta = lua_topointer(L, meta);
    lua_pushlightuserdata(L, _KEY_GUARD);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, meta);
    lua_setfenv(L, -2);
    lua_rawset(L, meta);
    if (lookup) {
        lua_newtable(L);
        int own = lua_gettop(L);
        lua_createtable(L, 0, 1);
        lua_pushlightuserdata(L, object);
        lua_pushvalue(L, members);
        lua_pushcclosure(L, ObjectIndex, 2);
        lua_pushlightuserdata(L, _KEY_OBJECT_INDEX);
        lua_pushvalue(L, -2);
        lua_rawset(L, meta);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, own);
        lua_pushlightuserdata(L, _KEY_LOOKUPS);
        lua_rawget(L, members);
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, own);
            lua_pushboolean(L, 1);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
    } else {
        lua_pushvalue(L, members);
    }
    int next = lua_gettop(L);
    if (ownFieldTable) {
        lua_newtable(L);
        int fields = lua_gettop(L);
        lua_newtable(L);
        lua_pushvalue(L, next);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, fields);
        lua_pushlightuserdata(L, _KEY_OBJECT_FIELDS);
        lua_pushvalue(L, fields);
        lua_rawset(L, meta);
        next = fields;
    }
    lua_pushvalue(L, next);
    lua_setfield(L, meta, "__index");
    lua_pushvalue(L, meta);
    lua_setmetatable(L, table);
    binding->mMeta = lua_topointer(L, meta);
    mMetaMap.Insert(binding->mMeta, binding);
    lua_settop(L, table);

    static const int kMaps[] = {0, 1};
    for (int map : kMaps) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, map == 0 ? mObjectMap : mPinMap);
        lua_pushlightuserdata(L, object);
        lua_pushvalue(L, table);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    lua_settop(L, members - 1);
}

// The object goes away natively: remove every way from a script to it, so
// its table becomes a plain table that leads nowhere.
void LuaScriptManager::ForgetObject(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == _null)
        return;
    for (_dword i = 0; i < mSelfDepth; i++)
        if (mSelfItems[i].mSelf == object)
            mSelfItems[i].mSelf = _null;
    if (binding->mState >= 0 && binding->mState < (int)mStates.Length()) {
        ScriptStateEntry& entry = mStates[binding->mState];
        lua_State* L = ThreadOf(binding->mState);
        if (L != _null && !entry.mClosing) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, entry.mObjectMap);
            lua_pushlightuserdata(L, object);
            lua_rawget(L, -2);
            // The getters' way in: the object's lookup forgets its address.
            if (lua_type(L, -1) == LUA_TTABLE && lua_getmetatable(L, -1)) {
                lua_pushlightuserdata(L, _KEY_OBJECT_INDEX);
                lua_rawget(L, -2);
                if (lua_iscfunction(L, -1)) {
                    lua_pushnil(L);
                    lua_setupvalue(L, -2, 1);
                }
                lua_pop(L, 2);
            }
            lua_pop(L, 1);
            lua_pushlightuserdata(L, object);
            lua_pushnil(L);
            lua_rawset(L, -3);
            lua_pop(L, 1);
            lua_rawgeti(L, LUA_REGISTRYINDEX, entry.mPinMap);
            lua_pushlightuserdata(L, object);
            lua_pushnil(L);
            lua_rawset(L, -3);
            lua_pop(L, 1);
            for (_dword i = 0; i < binding->mPins.Count(); i++)
                luaL_unref(L, LUA_REGISTRYINDEX, binding->mPins[i]);
        }
    }
    binding->mPins.Clear();
    if (binding->mCondemnedSlot >= 0 && binding->mCondemnedSlot < (int)mCondemned.Length())
        mCondemned[binding->mCondemnedSlot] = _null;
    // The methods' way in goes with the map entry.
    UnlinkBinding(binding);
    object->mBinding = _null;
    delete binding;
}

// Pushes the object's table on L, a thread of the current state (nil and a
// report when the object has no table there).
bool LuaScriptManager::PushObjectTable(lua_State* L, ScriptObject* object) {
    if (object == _null || object->mBinding == _null || object->mBinding->mState != mCurrent ||
        lua_topointer(L, LUA_REGISTRYINDEX) != mStates[mCurrent].mRegistry) {
        lua_pushnil(L);
        MC_ASSERT_TOP_IS(L, LUA_TTABLE);
        return false;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, mObjectMap);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    return MC_ASSERT_TOP_IS(L, LUA_TTABLE);
}

bool LuaScriptManager::PushObject(lua_State* L, ScriptObject* object) { return PushObjectTable(L, object); }

// The identity of the metatable of the value at `index`, which stands for an
// object in the manager's map; null when the value has none.
static inline const void* MetatableKey(lua_State* L, int index) {
    if (!lua_getmetatable(L, index))
        return _null;
    const void* key = lua_topointer(L, -1);
    lua_settop(L, -2);
    return key;
}

ScriptObject* LuaScriptManager::ObjectAt(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE || mCurrent < 0 ||
        lua_topointer(L, LUA_REGISTRYINDEX) != mStates[mCurrent].mRegistry)
        return _null;
    const void* key = MetatableKey(L, index);
    ScriptBinding* binding = key != _null ? mMetaMap.Find(key) : _null;
    return binding != _null ? binding->mObject : _null;
}

void LuaScriptManager::RemoveFromPinMap(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == _null || binding->mPinned == 0)
        return;
    lua_State* L = ThreadOf(binding->mState);
    lua_rawgeti(L, LUA_REGISTRYINDEX, mStates[binding->mState].mPinMap);
    lua_pushlightuserdata(L, object);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    binding->mPinned = 0;
}

void LuaScriptManager::AdoptChild(ScriptObject* parent, ScriptObject* child) {
    if (BindingOf(parent) == _null || BindingOf(child) == _null)
        return;
    lua_State* L = ActiveState();
    if (!PushObjectTable(L, parent)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushlightuserdata(L, child);
    if (!PushObjectTable(L, child)) {
        lua_pop(L, 3);
        return;
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
    RemoveFromPinMap(child);
}

void LuaScriptManager::ReleaseChild(ScriptObject* parent, ScriptObject* child) {
    lua_State* L = ActiveState();
    if (BindingOf(parent) == _null || child == _null)
        return;
    if (!PushObjectTable(L, parent)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushlightuserdata(L, child);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    RemoveFromPinMap(child);
}

void LuaScriptManager::Pin(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == _null)
        return;
    lua_State* L = ActiveState();
    if (!PushObjectTable(L, object)) {
        lua_pop(L, 1);
        return;
    }
    binding->mPins.PushBack(luaL_ref(L, LUA_REGISTRYINDEX));
}

void LuaScriptManager::Unpin(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding == _null || binding->mPins.Count() == 0)
        return;
    lua_State* L = ThreadOf(binding->mState);
    if (L != _null)
        luaL_unref(L, LUA_REGISTRYINDEX, binding->mPins.Front());
    binding->mPins.PopFront();
}

void LuaScriptManager::NativeHold(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding != _null)
        binding->mNativeHolds++;
}

void LuaScriptManager::NativeRelease(ScriptObject* object) {
    ScriptBinding* binding = BindingOf(object);
    if (binding != _null && binding->mNativeHolds > 0)
        binding->mNativeHolds--;
}

// ---- metamethods ------------------------------------------------------------

// The object behind the table at index when it is of the class given (any
// class without one): its metatable stands for it in the map.
ScriptObject* LuaScriptManager::SelfOf(lua_State* L, int index, const void* classId) {
    LuaScriptManager* manager = LuaBindingAccess::Manager();
    if (classId == _null)
        return manager != _null ? manager->ObjectAt(L, index) : _null;
    const void* key = MetatableKey(L, index);
    return key != _null ? manager->mMetaMap.FindObject(key, classId) : _null;
}

// A key that neither the object table nor its private field table holds,
// asked of the object's lookup table (argument 1). Upvalues: the object's
// address (nil once native code destroyed it) and the member table. A getter
// that no member shadows runs at once; otherwise a member is kept in the
// lookup table and returned; otherwise the catch-all getter, called with
// object and key. Nothing here owns anything, as a getter may raise through
// this frame.
int LuaScriptManager::ObjectIndex(lua_State* L) {
    ScriptObject* self = (ScriptObject*)lua_touserdata(L, lua_upvalueindex(1));
    ScriptBinding* binding = self != _null ? self->mBinding : _null;
    const ScriptClassRecord* record = binding != _null ? (const ScriptClassRecord*)binding->mClass : _null;
    if (record != _null) {
        // Equal strings are one interned string, whose identity names them;
        // any other key has another identity or none.
        const void* name = lua_topointer(L, 2);
        const ScriptGetter* getters = record->mGetters.Items();
        for (_dword i = 0, count = record->mGetters.Length(); i < count; i++) {
            if (getters[i].mName != name)
                continue;
            if (getters[i].mShadowed)
                break;
            const ScriptClosureData* data = getters[i].mData;
            LuaScriptManager* manager = LuaBindingAccess::Manager();
            if (!manager->mProfiling && data->mThunk != _null) {
                // The thunk runs here and takes its closure data and object
                // from the manager; its arguments would start at 3.
                manager->mDirectClosure = data;
                manager->mDirectSelf = self;
                int results = data->mThunk(L);
                manager->mDirectClosure = _null;
                if (results <= 0)
                    lua_pushnil(L);
                return 1;
            }
            // Profiled: through the getter's closure, as any native call.
            lua_pushlightuserdata(L, _KEY_GETTERS);
            lua_rawget(L, lua_upvalueindex(2));
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            manager->PushObjectTable(L, self);
            lua_call(L, 1, 1);
            return 1;
        }
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    if (!lua_isnil(L, -1)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -2);
        lua_rawset(L, 1);
        return 1;
    }
    if (binding == _null)
        return 0; // no object behind it (any more): nothing
    lua_pushlightuserdata(L, _KEY_CATCH_GET);
    lua_rawget(L, lua_upvalueindex(2));
    if (lua_isfunction(L, -1)) {
        LuaBindingAccess::Manager()->PushObjectTable(L, self);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        return 1;
    }
    return 0;
}

// Assignment to a key the object table lacks: setter, else catch-all setter;
// a setter returning non-nil handled it, otherwise the value is stored raw.
int LuaScriptManager::ObjectNewIndex(lua_State* L) {
    lua_settop(L, 3);
    int members = 0, fields = 0;
    if (lua_getmetatable(L, 1)) {
        int meta = lua_gettop(L);
        lua_pushlightuserdata(L, _KEY_OBJECT_MEMBERS);
        lua_rawget(L, meta);
        if (lua_istable(L, -1)) {
            members = lua_gettop(L);
            lua_pushlightuserdata(L, _KEY_OBJECT_FIELDS);
            lua_rawget(L, meta);
            fields = lua_gettop(L);
        } else {
            lua_pop(L, 1);
            members = meta;
        }
    }
    bool handled = false;
    if (members != 0) {
        bool ran = false;
        if (lua_type(L, 2) == LUA_TSTRING) {
            lua_pushlightuserdata(L, _KEY_SETTERS);
            lua_rawget(L, members);
            if (lua_istable(L, -1)) {
                lua_pushvalue(L, 2);
                lua_rawget(L, -2);
                if (lua_isfunction(L, -1)) {
                    lua_pushvalue(L, 1);
                    lua_pushvalue(L, 3);
                    lua_call(L, 2, 1);
                    handled = !lua_isnil(L, -1);
                    ran = true;
                }
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
        if (!ran) {
            lua_pushlightuserdata(L, _KEY_CATCH_SET);
            lua_rawget(L, members);
            if (lua_isfunction(L, -1)) {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 2);
                lua_pushvalue(L, 3);
                lua_call(L, 3, 1);
                handled = !lua_isnil(L, -1);
            }
            lua_pop(L, 1);
        }
    }
    if (!handled) {
        int target = fields != 0 && lua_istable(L, fields) ? fields : 1;
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, target);
    }
    return 0;
}

// A member named "tostring" speaks for the object; otherwise its address.
int LuaScriptManager::ObjectToString(lua_State* L) {
    lua_settop(L, 1);
    lua_getfield(L, 1, "tostring");
    if (lua_isfunction(L, -1)) {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    lua_pop(L, 1);
    LuaScriptManager* manager = LuaBindingAccess::Manager();
    void* address = manager != _null ? (void*)manager->ObjectAt(L, 1) : _null;
    char text[64];
    snprintf(text, sizeof(text), "table: 0x%p", address);
    lua_pushstring(L, text);
    return 1;
}

// Assignment to a class table: every object of the class sees the new member
// at once, earlier ones too.
int LuaScriptManager::ClassNewIndex(lua_State* L) {
    lua_settop(L, 3);
    if (!lua_getmetatable(L, 1))
        return 0;
    lua_getfield(L, -1, "__index");
    int extension = lua_gettop(L);
    if (!lua_istable(L, extension))
        return 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, extension);
    lua_pushlightuserdata(L, _KEY_MEMBERS);
    lua_rawget(L, extension);
    if (lua_istable(L, -1)) {
        int members = lua_gettop(L);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, members);
        // A metamethod reaches the metatables of the objects, as it would
        // were the member table their metatable; the binding's own three
        // stay as they are.
        const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : _null;
        if (name != _null && name[0] == '_' && name[1] == '_' && strcmp(name, "__index") != 0 &&
            strcmp(name, "__newindex") != 0 && strcmp(name, "__metatable") != 0) {
            lua_pushlightuserdata(L, _KEY_METATABLES);
            lua_rawget(L, members);
            if (lua_istable(L, -1)) {
                int metas = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, metas) != 0) {
                    lua_pop(L, 1);
                    lua_pushvalue(L, 2);
                    lua_pushvalue(L, 3);
                    lua_rawset(L, -3);
                }
            }
            lua_settop(L, members);
        }
        ShadowGetter(L, members, 2, !lua_isnil(L, 3));
        // Lookup tables that kept the old member forget it.
        lua_settop(L, members);
        lua_pushlightuserdata(L, _KEY_LOOKUPS);
        lua_rawget(L, members);
        if (lua_istable(L, -1)) {
            int lookups = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, lookups) != 0) {
                lua_pop(L, 1);
                if (lua_istable(L, -1)) {
                    lua_pushvalue(L, 2);
                    lua_pushnil(L);
                    lua_rawset(L, -3);
                }
            }
        }
    }
    return 0;
}

// ---- the native call protocol -------------------------------------------------

void LuaScriptManager::GrowSelfStack() {
    _dword capacity = mSelfCapacity == 0 ? 32 : mSelfCapacity * 2;
    SelfEntry* items = (SelfEntry*)realloc(mSelfItems, sizeof(SelfEntry) * (size_t)capacity);
    if (items == _null)
        abort(); // nothing sensible can continue without memory
    mSelfItems = items;
    mSelfCapacity = capacity;
}

// Pushes the entry of a native call that starts. A getter run in place by
// the member lookup (ObjectIndex) has its closure data and its object handed
// over by the manager, since the running closure is the lookup's.
LuaScriptManager::SelfEntry* LuaScriptManager::PushEntry(lua_State* L) {
    SelfEntry entry;
    entry.mSelf = _null;
    entry.mDirectSelf = mDirectSelf;
    entry.mState = L;
    entry.mClosure = mDirectClosure;
    entry.mArgBase = 1;
    entry.mProfiled = false;
    entry.mDirect = mDirectClosure != _null;
    if (!entry.mDirect)
        entry.mClosure = (const ScriptClosureData*)lua_touserdata(L, lua_upvalueindex(1));
    else {
        mDirectClosure = _null;
        mDirectSelf = _null;
    }
    SelfEntry* top = PushSelfEntry(); // may move the entries
    *top = entry;
    return top;
}

const ScriptNative* LuaScriptManager::EnterNativeCall(lua_State* L) {
    const ScriptClosureData* data = PushEntry(L)->mClosure;
    return data != _null ? &data->mFunction : _null;
}

inline void ScriptCall::Begin(LuaScriptManager::SelfEntry* top, lua_State* L, const ScriptClosureData* data,
                              ScriptObject* directSelf, bool direct) {
    top->mSelf = _null;
    top->mDirectSelf = directSelf;
    top->mState = L;
    top->mClosure = data;
    top->mArgBase = 1;
    top->mProfiled = false;
    top->mDirect = direct;
}

inline ScriptObject* ScriptCall::Start(LuaScriptManager* m, LuaScriptManager::SelfEntry* top, ScriptObject* self,
                                       int argBase) {
    if (self == _null || self->mBinding == _null)
        return _null;
    top->mSelf = self;
    top->mArgBase = argBase;
    self->mCallState = 2;
    if (m->mProfiling && top->mClosure != _null) {
        top->mProfiled = true;
        m->ProfileNativeBegin(&top->mClosure->mFunction);
    }
    return self;
}

// The self is the object behind argument 1's metatable, which must still be
// bound and of the closure's class: the map's slot holds the object and its
// class, so one metatable read and a probe find it. Little is kept across
// the engine's calls (the record is found again by its depth), so the usual
// call saves few registers.
ScriptObject* ScriptCall::EnterMethod(lua_State* L, const ScriptNative** native) {
    LuaScriptManager* m = Manager();
    if (m->mDirectClosure != _null)
        return EnterDirect(m, L, native);
    const ScriptClosureData* data = (const ScriptClosureData*)lua_touserdata(L, lua_upvalueindex(1));
    if (data == _null || !data->mClassMethod || m->mSelfDepth == m->mSelfCapacity)
        return EnterOther(m, L, data, native);
    Begin(&m->mSelfItems[m->mSelfDepth++], L, data, _null, false);
    *native = &data->mFunction;
    ScriptObject* self = LuaScriptManager::SelfOf(L, 1, data->mClass);
    return Start(m, &m->mSelfItems[m->mSelfDepth - 1], self, 2);
}

// A method of ScriptClass<T>: the same without reading the closure's data,
// which a getter run in place, a profiled call or a full record block still
// need.
ScriptObject* ScriptCall::EnterBound(lua_State* L, const void* tag, bool* missing) {
    LuaScriptManager* m = Manager();
    if (m->mDirectClosure != _null || m->mProfiling || m->mSelfDepth == m->mSelfCapacity) {
        const ScriptNative* native = _null;
        ScriptObject* self = EnterMethod(L, &native);
        *missing = self == _null && Missing(native);
        return self;
    }
    Begin(&m->mSelfItems[m->mSelfDepth++], L, _null, _null, false);
    *missing = false;
    const void* key = MetatableKey(L, 1);
    ScriptObject* self = key != _null ? m->mMetaMap.FindTagged(key, tag) : _null;
    return Start(m, &m->mSelfItems[m->mSelfDepth - 1], self, 2);
}

// The full path of a method call, where the short way above does not apply:
// the record pushed first, so that a call that must not run is still ended by
// Refuse.
ScriptObject* ScriptCall::EnterOther(LuaScriptManager* m, lua_State* L, const ScriptClosureData* data,
                                     const ScriptNative** native) {
    LuaScriptManager::SelfEntry* top = m->PushSelfEntry();
    Begin(top, L, data, _null, false);
    if (data == _null || data->mFunction.IsNull()) {
        *native = _null;
        return _null;
    }
    *native = &data->mFunction;
    return Start(m, top, LuaScriptManager::SelfOf(L, 1, data->mClass), 2);
}

// A getter run in place by the member lookup: its closure data and object
// come from the manager, its arguments after the lookup's two.
ScriptObject* ScriptCall::EnterDirect(LuaScriptManager* m, lua_State* L, const ScriptNative** native) {
    const ScriptClosureData* data = m->mDirectClosure;
    ScriptObject* self = m->mDirectSelf;
    m->mDirectClosure = _null;
    m->mDirectSelf = _null;
    LuaScriptManager::SelfEntry* top = m->PushSelfEntry();
    Begin(top, L, data, self, true);
    if (data->mFunction.IsNull()) {
        *native = _null;
        return _null;
    }
    *native = &data->mFunction;
    if (self != _null && self->mBinding != _null && data->mClass != _null && data->mClass != self->mBinding->mClass)
        return _null;
    return Start(m, top, self, 3);
}

const ScriptNative* ScriptCall::EnterFunction(lua_State* L) {
    LuaScriptManager* m = LuaBindingAccess::Manager();
    const ScriptNative* native = m->EnterNativeCall(L);
    if (native == _null || native->IsNull())
        return _null;
    m->BeginSelfCall();
    return native;
}

int ScriptCall::Refuse(lua_State*, bool missing) {
    LuaScriptManager* m = LuaBindingAccess::Manager();
    if (missing)
        m->SetPendingError(L"Internal Error : function empty");
    return m->ReturnNothing();
}

// The end of a call whose self (if any) is already released: profiling
// closed, then the usual end when no texts or error came of it.
int ScriptCall::EndOther(LuaScriptManager* m, int results) {
    LuaScriptManager::SelfEntry* entry = m->TopEntry();
    if (entry->mProfiled) {
        if (m->mProfiling)
            m->ProfileNativeEnd(&entry->mClosure->mFunction);
        entry->mProfiled = false;
    }
    if (m->mTempTexts.Length() == 0 && m->mPendingError.IsEmpty()) {
        m->mSelfDepth--;
        return results;
    }
    return m->EndCall(results);
}

ScriptObject* LuaScriptManager::CurrentSelf() {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return _null;
    lua_State* L = entry->mState;
    ScriptObject* self = entry->mDirectSelf;
    if (!entry->mDirect)
        self = SelfOf(L, 1, entry->mClosure != _null ? entry->mClosure->mClass : _null);
    if (self == _null || self->mBinding == _null)
        return _null;
    // A method of one class called on an object of another must not run:
    // it would treat the object as something it is not.
    if (entry->mClosure != _null && entry->mClosure->mClass != _null && entry->mClosure->mClass != self->mBinding->mClass)
        return _null;
    entry->mSelf = self;
    entry->mArgBase = entry->mDirect ? 3 : 2;
    return self;
}

int LuaScriptManager::Reserved36() { return 0; }

void LuaScriptManager::TagClass(const void* tag) {
    if (mClassId != _null)
        ((ScriptClassRecord*)mClassId)->mTag = tag;
}

void LuaScriptManager::BeginSelfCall() {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return;
    if (entry->mSelf != _null)
        entry->mSelf->mCallState = 2;
    if (mProfiling && entry->mClosure != _null) {
        entry->mProfiled = true;
        ProfileNativeBegin(&entry->mClosure->mFunction);
    }
}

void LuaScriptManager::EndSelfCall() {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return;
    if (entry->mSelf != _null)
        entry->mSelf->mCallState = 0;
    if (entry->mProfiled && mProfiling)
        ProfileNativeEnd(&entry->mClosure->mFunction);
    entry->mProfiled = false;
}

int LuaScriptManager::MakeFunction(ScriptNative function, ScriptThunk thunk) {
    lua_State* L = ActiveState();
    if (L == _null || thunk == _null)
        return 0;
    PushClosure(L, function, thunk, _null, _null);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

_dword LuaScriptManager::StoreArgumentFunction(ScriptObject* object, _dword key, _dword argument) {
    SelfEntry* entry = TopEntry();
    if (entry == _null || BindingOf(object) == _null)
        return 0;
    lua_State* L = entry->mState;
    int index = entry->mArgBase + (int)argument;
    if (index > lua_gettop(L) || !lua_isfunction(L, index))
        return 0;
    // The function is on the calling thread's stack, which may be a
    // coroutine's: the object's table is fetched onto the same stack.
    if (!PushObjectTable(L, object)) {
        lua_pop(L, 1);
        return 0;
    }
    lua_pushlightuserdata(L, (void*)(UINT_PTR)key);
    lua_pushvalue(L, index);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return key;
}

int LuaScriptManager::ArgumentFunction(_dword argument) {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return 0;
    lua_State* L = entry->mState;
    int index = entry->mArgBase + (int)argument;
    if (index > lua_gettop(L) || !lua_isfunction(L, index))
        return 0;
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void LuaScriptManager::ClearObjectFunction(ScriptObject* object, _dword& key) {
    lua_State* L = ActiveState();
    if (key != 0 && BindingOf(object) != _null && L != _null) {
        if (PushObjectTable(L, object)) {
            lua_pushlightuserdata(L, (void*)(UINT_PTR)key);
            lua_pushnil(L);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
    }
    key = 0;
}

void LuaScriptManager::ReleaseReference(int& reference) {
    lua_State* L = ActiveState();
    if (reference != 0 && reference != LUA_NOREF && reference != LUA_REFNIL && L != _null)
        luaL_unref(L, LUA_REGISTRYINDEX, reference);
    reference = 0;
}

void LuaScriptManager::MoveReferenceIntoObject(ScriptObject* object, _dword key, int& reference) {
    lua_State* L = ActiveState();
    if (L != _null && reference != 0 && BindingOf(object) != _null) {
        if (PushObjectTable(L, object)) {
            lua_pushlightuserdata(L, (void*)(UINT_PTR)key);
            lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
    }
    ReleaseReference(reference);
}

// ---- arguments --------------------------------------------------------------

int LuaScriptManager::ArgIndex(_dword index, int& stackIndex) {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return 0;
    stackIndex = entry->mArgBase + (int)index;
    if (index > 0x7FFFFFF || stackIndex > lua_gettop(entry->mState))
        return 0;
    return 1;
}

_dword LuaScriptManager::ArgumentCount() {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return 0;
    int count = lua_gettop(entry->mState) - entry->mArgBase + 1;
    return count > 0 ? (_dword)count : 0;
}

#define MC_ARGUMENT(index, fallback)                                  \
    int stackIndex = 0;                                               \
    if (!ArgIndex(index, stackIndex))                                 \
        return fallback;                                              \
    lua_State* L = TopEntry()->mState;

namespace {

// Doubles outside the target range have no defined conversion; they read 0.
_large NumberToLarge(double value) {
    if (!(value > -9.2233720368547758e18 && value < 9.2233720368547758e18))
        return 0;
    return (_large)value;
}

} // namespace

bool LuaScriptManager::ArgBool(_dword index) {
    MC_ARGUMENT(index, false)
    return lua_toboolean(L, stackIndex) != 0;
}
_char LuaScriptManager::ArgChar(_dword index) {
    MC_ARGUMENT(index, 0)
    return (_char)lua_tointeger(L, stackIndex);
}
signed char LuaScriptManager::ArgInt8(_dword index) {
    MC_ARGUMENT(index, 0)
    return (signed char)lua_tointeger(L, stackIndex);
}
short LuaScriptManager::ArgInt16(_dword index) {
    MC_ARGUMENT(index, 0)
    return (short)lua_tointeger(L, stackIndex);
}
int LuaScriptManager::ArgInt32(_dword index) {
    MC_ARGUMENT(index, 0)
    return (int)lua_tointeger(L, stackIndex);
}
_large LuaScriptManager::ArgInt64(_dword index) {
    MC_ARGUMENT(index, 0)
    return NumberToLarge(lua_tonumber(L, stackIndex));
}
_byte LuaScriptManager::ArgUInt8(_dword index) {
    MC_ARGUMENT(index, 0)
    return (_byte)lua_tointeger(L, stackIndex);
}
_word LuaScriptManager::ArgUInt16(_dword index) {
    MC_ARGUMENT(index, 0)
    return (_word)lua_tointeger(L, stackIndex);
}
_dword LuaScriptManager::ArgUInt32(_dword index) {
    MC_ARGUMENT(index, 0)
    return (_dword)NumberToLarge(lua_tonumber(L, stackIndex));
}
_qword LuaScriptManager::ArgUInt64(_dword index) {
    MC_ARGUMENT(index, 0)
    double value = lua_tonumber(L, stackIndex);
    if (value >= 9.2233720368547758e18 && value < 1.8446744073709552e19)
        return (_qword)value;
    return (_qword)NumberToLarge(value);
}
float LuaScriptManager::ArgFloat(_dword index) {
    MC_ARGUMENT(index, 0.0f)
    return (float)lua_tonumber(L, stackIndex);
}
double LuaScriptManager::ArgDouble(_dword index) {
    MC_ARGUMENT(index, 0.0)
    return lua_tonumber(L, stackIndex);
}

StringPtr LuaScriptManager::ArgText(_dword index) {
    MC_ARGUMENT(index, StringPtr())
    int type = lua_type(L, stackIndex);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return StringPtr();
    size_t length = 0;
    const char* bytes;
    if (type == LUA_TNUMBER) {
        // Converting in place would change the caller's argument.
        lua_pushvalue(L, stackIndex);
        bytes = lua_tolstring(L, -1, &length);
        lua_replace(L, stackIndex);
        bytes = lua_tolstring(L, stackIndex, &length);
    } else {
        bytes = lua_tolstring(L, stackIndex, &length);
    }
    if (length >= 0x3FFFFFFF)
        return StringPtr();
    // A UTF-8 byte never yields more than one UTF-16 unit.
    TempText text;
    text.mDepth = mSelfDepth;
    text.mPooled = length + 1 <= _TEXT_UNITS;
    if (text.mPooled) {
        if (mFreeTexts.Length() > 0) {
            text.mBuffer = mFreeTexts[mFreeTexts.Length() - 1];
            mFreeTexts.RemoveAt(mFreeTexts.Length() - 1);
        } else {
            text.mBuffer = (_char*)malloc(_TEXT_UNITS * sizeof(_char));
        }
    } else {
        text.mBuffer = (_char*)malloc((length + 1) * sizeof(_char));
    }
    if (text.mBuffer == _null)
        return StringPtr();
    _dword capacity = text.mPooled ? _TEXT_UNITS : (_dword)length + 1;
    Encoding::Utf8ToUtf16(text.mBuffer, capacity, bytes, (int)length);
    text.mBuffer[capacity - 1] = 0;
    mTempTexts.Append(text);
    return StringPtr(text.mBuffer);
}

ScriptObject* LuaScriptManager::ArgObject(_dword index) {
    MC_ARGUMENT(index, _null)
    ScriptObject* object = ObjectAt(L, stackIndex);
    return object != _null && object->mBinding != _null ? object : _null;
}

void LuaScriptManager::ArgVariable(_dword index, Variable& value) {
    int stackIndex = 0;
    if (!ArgIndex(index, stackIndex)) {
        value = Variable();
        return;
    }
    ReadVariable(TopEntry()->mState, stackIndex, value);
}

#undef MC_ARGUMENT

// ---- results ----------------------------------------------------------------

// Releases the texts of the call that ends (buffers from the free list go
// back to it).
void LuaScriptManager::ReleaseTexts() {
    _dword depth = mSelfDepth;
    while (mTempTexts.Length() > 0) {
        TempText& text = mTempTexts[mTempTexts.Length() - 1];
        if (text.mDepth < depth)
            break;
        if (text.mPooled)
            mFreeTexts.Append(text.mBuffer);
        else
            free(text.mBuffer);
        mTempTexts.RemoveAt(mTempTexts.Length() - 1);
    }
}

// Converts the pending error for raising and clears it. Runs before
// lua_error, which unwinds through the thunk: nothing here or there may own
// anything by then.
void LuaScriptManager::PrepareRaise() {
    _dword produced = 0;
    char* bytes = Encoding::Utf16ToUtf8(_null, 0, mPendingError.Text(), -1, &produced);
    free(mRaiseBuffer);
    mRaiseBuffer = bytes;
    mPendingError = String();
}

// Ends the native call: texts released, self entry popped, then either the
// pending error is raised or `results` values (already on the stack) stay.
int LuaScriptManager::EndCall(int results) {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return results;
    lua_State* L = entry->mState;
    ReleaseTexts();
    // Only an error set during this very call is raised here; one set by an
    // outer call that is still running waits for that call to end.
    bool raise = !mPendingError.IsEmpty() && mPendingDepth == mSelfDepth;
    mSelfDepth--;
    if (raise) {
        PrepareRaise();
        lua_settop(L, 0);
        luaL_where(L, 1);
        lua_pushstring(L, mRaiseBuffer != _null ? mRaiseBuffer : "");
        lua_concat(L, 2);
        return lua_error(L);
    }
    return results;
}

#define MC_RETURN(push)                          \
    SelfEntry* entry = TopEntry();               \
    if (entry == _null)                          \
        return 0;                                \
    lua_State* L = entry->mState;                \
    push;                                        \
    return EndCall(1);

int LuaScriptManager::ReturnVariable(const Variable& value) { MC_RETURN(PushVariable(L, value)) }
int LuaScriptManager::ReturnBool(bool value) { MC_RETURN(lua_pushboolean(L, value ? 1 : 0)) }
int LuaScriptManager::ReturnChar(_char value) { MC_RETURN(lua_pushinteger(L, value)) }
int LuaScriptManager::ReturnInt8(signed char value) { MC_RETURN(lua_pushinteger(L, value)) }
int LuaScriptManager::ReturnInt16(short value) { MC_RETURN(lua_pushinteger(L, value)) }
int LuaScriptManager::ReturnInt32(int value) { MC_RETURN(lua_pushnumber(L, value)) }
int LuaScriptManager::ReturnInt64(_large value) { MC_RETURN(lua_pushnumber(L, (double)value)) }
int LuaScriptManager::ReturnUInt8(_byte value) { MC_RETURN(lua_pushinteger(L, value)) }
int LuaScriptManager::ReturnUInt16(_word value) { MC_RETURN(lua_pushinteger(L, value)) }
int LuaScriptManager::ReturnUInt32(_dword value) { MC_RETURN(lua_pushnumber(L, value)) }
int LuaScriptManager::ReturnUInt64(_qword value) { MC_RETURN(lua_pushnumber(L, (double)value)) }
int LuaScriptManager::ReturnFloat(float value) { MC_RETURN(lua_pushnumber(L, value)) }
int LuaScriptManager::ReturnDouble(double value) { MC_RETURN(lua_pushnumber(L, value)) }

#undef MC_RETURN

// A setter returning nothing counts as handled: it gives back its self.
int LuaScriptManager::ReturnNothing() {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return 0;
    lua_State* L = entry->mState;
    if (entry->mSelf != _null && entry->mArgBase >= 2) {
        // A getter run in place may have the private field table at 1,
        // which scripts must never get: the object's own table instead.
        if (entry->mDirect)
            PushObjectTable(L, entry->mSelf);
        else
            lua_pushvalue(L, 1);
        return EndCall(1);
    }
    return EndCall(0);
}

void LuaScriptManager::StageText(StringPtr value) {
    _dword produced = 0;
    bool cut = false;
    Encoding::Utf16ToUtf8(mResultBuffer, _RESULT_BYTES, value.Text(), -1, &produced, &cut);
    free(mStagedHeap);
    mStagedHeap = _null;
    if (!cut) {
        mStagedText = mResultBuffer;
        mStagedLength = produced;
        return;
    }
    // Longer texts get their own block; most stay in the reused buffer.
    mStagedHeap = Encoding::Utf16ToUtf8(_null, 0, value.Text(), -1, &produced);
    mStagedText = mStagedHeap;
    mStagedLength = mStagedHeap != _null ? produced : 0;
}

int LuaScriptManager::ReturnStagedText() {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return 0;
    lua_State* L = entry->mState;
    lua_pushlstring(L, mStagedText != _null ? mStagedText : "", mStagedText != _null ? mStagedLength : 0);
    free(mStagedHeap);
    mStagedHeap = _null;
    mStagedText = _null;
    return EndCall(1);
}

void LuaScriptManager::StageVariable(const Variable& value) { *mStagedVariable = value; }

int LuaScriptManager::ReturnStagedVariable() {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return 0;
    PushVariable(entry->mState, *mStagedVariable);
    *mStagedVariable = Variable();
    return EndCall(1);
}

// The text may live in an argument buffer of this very call, so it is
// converted before the call's texts are released.
int LuaScriptManager::ReturnText(StringPtr value) {
    StageText(value);
    return ReturnStagedText();
}

int LuaScriptManager::ReturnObject(ScriptObject* object) {
    SelfEntry* entry = TopEntry();
    if (entry == _null)
        return 0;
    lua_State* L = entry->mState;
    if (object == _null) {
        lua_pushnil(L);
    } else if (PushObjectTable(L, object)) {
        RemoveFromPinMap(object);
    }
    return EndCall(1);
}

void LuaScriptManager::SetPendingError(StringPtr text) {
    // Only a native call in progress can carry an error back to its script.
    if (mSelfDepth > 0) {
        mPendingError = text.IsEmpty() ? String(L"Unknown error") : String(text);
        mPendingDepth = mSelfDepth;
    }
}
