// The script manager over LuaJIT (interpreter only).
//
// Design notes for the binding half (LuaBinding.cpp):
// - Stock LuaJIT has neither fallback tables, nor a hidden native slot, nor
//   a release hook on weak tables. They are built from plain Lua:
//   * every object has a metatable of its own, which scripts cannot reach
//     (its "__metatable" is the class table); its "__index" chain of tables
//     is the fallback chain, walked by the interpreter without calling out;
//     for a class with getters or a catch-all the chain ends in a lookup
//     table of the object's own, which keeps the members found and whose
//     metatable's "__index" is a C lookup holding the object's address;
//   * the hidden slot is the manager's map from an object's metatable to its
//     binding: a method finds its self with one metatable read and a probe.
//     An entry goes when native code destroys the object, when the release
//     hook lets go of it, and at the latest when the metatable dies: a
//     guard userdata kept by the metatable (and keeping it for one more
//     cycle) erases it, so no later table at the same address is taken for
//     the object;
//   * the release hook is a finalizer on a sentinel userdata that is
//     recreated every collection cycle; it runs after the cycle cleared the
//     object map's weak entries and deletes the objects whose entry is gone.
// - Every operation works on one thread: the one running script code of the
//   state (a coroutine, too) when a native call or the collector is under
//   way, else the state's main thread.
// - lua_error unwinds with the platform unwinder (SEH on both Windows
//   targets, which skips gcc frames' cleanups on i686): nothing with a
//   destructor may be alive in a frame a raise crosses. Every raise happens
//   in EndCall, after the argument texts were released.
#pragma once

#include "common/Array.h"
#include "common/String.h"
#include "script/IScriptManager.h"
#include "script/ScriptObject.h"

struct lua_Debug;

// The module's assertion on the type of the top value, reported with its
// usual text whichever thread of the state the check runs on.
#define MC_ASSERT_TOP_IS(state, TYPE)                                                                   \
    (lua_type((state), -1) == (TYPE)                                                                    \
         ? true                                                                                         \
         : (ReportAssertion(L"lua_type( mLuaState, -1 ) == " #TYPE, MC_WIDEN(__FILE__), __LINE__), false))

struct ScriptProfileRecord {
    String mName;
    bool mCFunc;
    String mSource;
    int mLine;
    _dword mCalls;
    _qword mStart;
    _qword mTotal;
    const void* mKey;
    ScriptProfileRecord* mNextInBucket;
};

// The getters of one class, looked up by the address of the engine's interned
// name string before the member table: a getter is skipped (shadowed) while
// the member table holds a value under its name, so members still win.
struct ScriptGetter {
    const void* mName; // the interned string's identity (lua_topointer)
    const struct ScriptClosureData* mData;
    bool mShadowed;
};

// Its address is the class's identity (closures' and bindings' mClass).
struct ScriptClassRecord {
    const void* mId;  // the member table's identity
    const void* mTag = _null; // the native class's (ScriptClassTag), when registered for one
    Array<ScriptGetter> mGetters;
};

// Open-addressed map from an object's metatable to its binding. A slot also
// keeps the binding's object and class, which never change while the binding
// is in the map (an entry goes before its binding is unlinked or freed), so
// a method call finds its self without reading the binding.
class ScriptMetaMap {
public:
    ScriptMetaMap() : mSlots(_null), mMask(0), mCount(0) {}
    ~ScriptMetaMap();
    ScriptBinding* Find(const void* key) const {
        const Slot* slot = SlotOf(key);
        return slot != _null ? slot->mValue : _null;
    }
    // The object of that metatable when it was bound as that class.
    ScriptObject* FindObject(const void* key, const void* classId) const {
        const Slot* slot = SlotOf(key);
        return slot != _null && slot->mClass == classId ? slot->mObject : _null;
    }
    // The object of that metatable when its class was registered for the
    // native class of that tag.
    ScriptObject* FindTagged(const void* key, const void* tag) const {
        const Slot* slot = SlotOf(key);
        return slot != _null && slot->mClass != _null && ((const ScriptClassRecord*)slot->mClass)->mTag == tag
                   ? slot->mObject
                   : _null;
    }
    void Insert(const void* key, ScriptBinding* value);
    void Erase(const void* key);

private:
    struct Slot {
        const void* mKey;
        ScriptBinding* mValue;
        ScriptObject* mObject; // mValue->mObject
        const void* mClass;    // mValue->mClass
    };
    const Slot* SlotOf(const void* key) const {
        if (mCount == 0)
            return _null;
        for (_dword i = Home(key);; i = (i + 1) & mMask) {
            if (mSlots[i].mKey == key)
                return &mSlots[i];
            if (mSlots[i].mKey == _null)
                return _null;
        }
    }
    _dword Home(const void* key) const {
        uintptr_t bits = (uintptr_t)key >> 4;
        return (_dword)((bits ^ (bits >> 15)) * 2654435761u) & mMask;
    }
    void Grow();

    Slot* mSlots;
    _dword mMask;
    _dword mCount;
};

// The closure upvalue of every native function.
struct ScriptClosureData {
    ScriptNative mFunction; // first: its address is the function's identity
    const void* mClass;     // class record, null for free functions
    ScriptProfileRecord* mProfile;
    ScriptThunk mThunk;     // the closure's own C function
    bool mClassMethod;      // a function of a class that is there: the short way in
};

struct ScriptStateEntry {
    lua_State* mState;
    int mObjectMap;
    int mPinMap;
    int mClassMeta;
    const void* mRegistry; // identity of the state's registry, shared by its coroutines
    bool mOwned;
    bool mClosing;
};

class LuaScriptManager : public IScriptManager {
public:
    static const _dword _PROFILE_BUCKETS = 397;
    static const _dword _TEXT_UNITS = 1024;
    static const _dword _RESULT_BYTES = 1024;

    LuaScriptManager();
    virtual ~LuaScriptManager();

    virtual void Destroy();
    virtual void SetErrorCallback(ErrorCallback callback);
    virtual int CreateState(lua_State* existing);
    virtual bool SwitchState(int index);
    virtual int LanguageId();
    virtual lua_State* GetState();
    virtual void Reserved6();
    virtual void Reserved7();
    virtual lua_State* GetStateHandle();
    virtual int CompileText(StringPtr code);
    virtual int CompileBuffer(const ByteBuffer& buffer);
    virtual int CompileFile(StringPtr path);
    virtual const Variable& RunText(StringPtr code, StringPtr chunkName, int resultMode);
    virtual const Variable& RunBuffer(const ByteBuffer& buffer, int resultMode);
    virtual const Variable& RunFile(StringPtr path, int resultMode);
    virtual void SetField(ScriptObject* object, const char* name, const Variable& value);
    virtual void SetField(ScriptObject* object, StringPtr name, const Variable& value);
    virtual Variable GetField(ScriptObject* object, const char* name);
    virtual Variable GetField(ScriptObject* object, StringPtr name);

    virtual void BeginClass(StringPtr name, ScriptThunk constructor);
    virtual void EndClass();
    virtual void RegisterFunction(StringPtr name, ScriptNative function, ScriptThunk thunk, bool intoClassTable);
    virtual void RegisterProperty(StringPtr name, ScriptNative getter, ScriptThunk getterThunk, ScriptNative setter,
                                  ScriptThunk setterThunk);
    virtual void RegisterReadOnlyProperty(StringPtr name, ScriptNative getter, ScriptThunk thunk);
    virtual void RegisterConstant(StringPtr name, const Variable& value, bool intoClassTable);
    virtual bool CreateGlobalInstance(StringPtr variable, StringPtr className);
    virtual void BindObject(StringPtr className, ScriptObject* object, bool ownFieldTable);
    virtual void ForgetObject(ScriptObject* object);
    virtual void AdoptChild(ScriptObject* parent, ScriptObject* child);
    virtual void Pin(ScriptObject* object);
    virtual void ReleaseChild(ScriptObject* parent, ScriptObject* child);
    virtual void Unpin(ScriptObject* object);
    virtual void NativeHold(ScriptObject* object);
    virtual void NativeRelease(ScriptObject* object);
    virtual ScriptObject* CurrentSelf();
    virtual const ScriptNative* EnterNativeCall(lua_State* state);
    virtual int Reserved36();
    virtual int MakeFunction(ScriptNative function, ScriptThunk thunk);
    virtual _dword StoreArgumentFunction(ScriptObject* object, _dword key, _dword argument);
    virtual int ArgumentFunction(_dword argument);
    virtual void ClearObjectFunction(ScriptObject* object, _dword& key);
    virtual void ReleaseReference(int& reference);
    virtual void MoveReferenceIntoObject(ScriptObject* object, _dword key, int& reference);

    virtual _dword ArgumentCount();
    virtual bool ArgBool(_dword index);
    virtual _char ArgChar(_dword index);
    virtual signed char ArgInt8(_dword index);
    virtual short ArgInt16(_dword index);
    virtual int ArgInt32(_dword index);
    virtual _large ArgInt64(_dword index);
    virtual _byte ArgUInt8(_dword index);
    virtual _word ArgUInt16(_dword index);
    virtual _dword ArgUInt32(_dword index);
    virtual _qword ArgUInt64(_dword index);
    virtual float ArgFloat(_dword index);
    virtual double ArgDouble(_dword index);
    virtual StringPtr ArgText(_dword index);
    virtual ScriptObject* ArgObject(_dword index);
    virtual void ArgVariable(_dword index, Variable& value);

    virtual int ReturnVariable(const Variable& value);
    virtual int ReturnNothing();
    virtual int ReturnBool(bool value);
    virtual int ReturnChar(_char value);
    virtual int ReturnInt8(signed char value);
    virtual int ReturnInt16(short value);
    virtual int ReturnInt32(int value);
    virtual int ReturnInt64(_large value);
    virtual int ReturnUInt8(_byte value);
    virtual int ReturnUInt16(_word value);
    virtual int ReturnUInt32(_dword value);
    virtual int ReturnUInt64(_qword value);
    virtual int ReturnFloat(float value);
    virtual int ReturnDouble(double value);
    virtual int ReturnText(StringPtr value);
    virtual int ReturnObject(ScriptObject* object);

    virtual void SetPendingError(StringPtr text);
    virtual void CallFunction(ScriptObject* object, int reference, const Variable* arguments, _dword count,
                              Variable* result);
    virtual void CallFunction(ScriptObject* object, int reference, const Variable& argument);
    virtual void CallFunction(ScriptObject* object, int reference);
    virtual void SetProfiling(bool on);
    virtual void DumpProfile();
    virtual void SetCostThreshold(int milliseconds);
    virtual int CostThreshold();
    virtual bool IsProfiling();
    virtual void ProfileNativeBegin(const ScriptNative* function);
    virtual void ProfileNativeEnd(const ScriptNative* function);
    virtual void TrackAllocations(int threshold);
    virtual void ReportError(StringPtr text);
    virtual StringPtr LastError();
    virtual void FullGC();
    virtual bool SaveConfig(const Variable& table, StringPtr name, StringPtr path);

    virtual void TagClass(const void* tag);
    virtual void BeginSelfCall();
    virtual void EndSelfCall();
    virtual void StageText(StringPtr value);
    virtual int ReturnStagedText();
    virtual void StageVariable(const Variable& value);
    virtual int ReturnStagedVariable();

    // For tests and leak checks: native objects currently bound.
    _dword BoundObjectCount() const { return mBoundCount; }
    int StateCount() const { return (int)mStates.Length(); }
    int CurrentStateIndex() const { return mCurrent; }

    // Pushes the object's table on the state (nil when it has none).
    bool PushObject(lua_State* state, ScriptObject* object);
    // The object behind a table at that stack index, or null.
    ScriptObject* ObjectAt(lua_State* state, int index);

private:
    friend struct LuaBindingAccess;
    friend struct ScriptCall;

    struct SelfEntry {
        ScriptObject* mSelf;
        ScriptObject* mDirectSelf; // the object of a getter run in place
        lua_State* mState;
        const ScriptClosureData* mClosure;
        int mArgBase; // stack index of argument 0
        bool mProfiled;
        bool mDirect; // a getter run in place by the member lookup
    };
    struct TempText {
        _char* mBuffer;
        _dword mDepth;
        bool mPooled;
    };
    struct AllocSite {
        String mSite;
        _qword mBytes;
        _dword mCount;
    };
    struct ConfigTree {
        lua_State* mState;
    };

    // Loading, running and errors (LuaScriptManager.cpp).
    int ProtectedCall(lua_State* state, int arguments, int results);
    void TakeErrorText(lua_State* state);
    bool LoadChunk(lua_State* state, const char* bytes, size_t size, const char* chunkName);
    const Variable& RunLoaded(lua_State* state, int resultMode);
    bool ReadWholeFile(StringPtr path, ByteBuffer& buffer);
    int CompileBytes(const char* bytes, size_t size, const char* chunkName);
    void CloseState(ScriptStateEntry& entry);

    // Variables (LuaVariable.cpp).
    void PushVariable(lua_State* state, const Variable& value, ScriptObject* target = _null);
    void ReadVariable(lua_State* state, int index, Variable& value);
    void ReadTable(lua_State* state, int index, Variable& value, int depth);

    // Binding (LuaBinding.cpp).
    void SetUpBinding(ScriptStateEntry& entry);
    void PushClosure(lua_State* state, ScriptNative function, ScriptThunk thunk, const void* classId,
                     ScriptProfileRecord* record);
    // The thread to work on for the state at that index: the one running
    // script code of that state (a coroutine, too) when there is one, else
    // the state's main thread. Everything one operation pushes goes on it.
    lua_State* ThreadOf(int stateIndex);
    lua_State* ActiveState() { return mCurrent >= 0 ? ThreadOf(mCurrent) : _null; }
    ScriptBinding* BindingOf(ScriptObject* object);
    void ReleaseCollected(lua_State* state, int stateIndex);
    void ReleaseStateObjects(int stateIndex);
    void UnlinkBinding(ScriptBinding* binding);
    SelfEntry* TopEntry() { return mSelfDepth > 0 ? &mSelfItems[mSelfDepth - 1] : _null; }
    // A fresh top entry, its fields not yet set.
    SelfEntry* PushSelfEntry() {
        if (mSelfDepth == mSelfCapacity)
            GrowSelfStack();
        return &mSelfItems[mSelfDepth++];
    }
    void GrowSelfStack();
    SelfEntry* PushEntry(lua_State* state);
    int ArgIndex(_dword index, int& stackIndex);
    void ReleaseTexts();
    int EndCall(int results);
    void PrepareRaise();
    bool PushObjectTable(lua_State* state, ScriptObject* object);
    void RemoveFromPinMap(ScriptObject* object);
    ScriptProfileRecord* NativeRecord(StringPtr name);
    const void* CurrentClassId();
    bool PushRegistrationTarget(bool intoClassTable);
    bool PushFieldAccess(lua_State* state, ScriptThunk access, ScriptObject* object, StringPtr name);
    static int ReleaseHook(lua_State* state);
    static ScriptObject* SelfOf(lua_State* state, int index, const void* classId);
    static int ObjectIndex(lua_State* state);
    static int GuardRelease(lua_State* state);
    static ScriptClassRecord* ClassRecordOf(lua_State* state, int members);
    static void ShadowGetter(lua_State* state, int members, int name, bool shadowed);
    static int ObjectNewIndex(lua_State* state);
    static int ObjectToString(lua_State* state);
    static int ClassNewIndex(lua_State* state);

    // Profiler (LuaProfiler.cpp).
    static void ProfileHook(lua_State* state, lua_Debug* debug);
    ScriptProfileRecord* FindRecord(const void* key);
    ScriptProfileRecord* AddRecord(const void* key);
    void ProfileReturn(bool cfunc, const void* key);
    void ProfileUnwindToMarker();
    void WriteSlowCall(const ScriptProfileRecord* p, double ms);
    void ClearProfile();
    static void* TrackingAlloc(void* data, void* block, size_t oldSize, size_t newSize);
    void DumpAllocations();

    // Configuration blocks and snapshots (LuaConfig.cpp).
    bool RunConfigBlocks(const ByteBuffer& buffer);
    bool LoadConfigBlock(const _byte*& cursor, const _byte* end);

public:
    // Member names follow the assertion texts of this module.
    lua_State* mLuaState;
    int mObjectMap;
    int mPinMap;
    int mClassMeta;
    // A getter the lookup calls directly, read (and cleared) by its thunk
    // in place of the closure's first upvalue.
    const ScriptClosureData* mDirectClosure;
    ScriptObject* mDirectSelf;

private:
    Array<ScriptStateEntry> mStates;
    int mCurrent;

    bool mProfiling;
    int mCostThreshold;
    ScriptProfileRecord* mProfileBuckets[_PROFILE_BUCKETS];
    _dword mProfileCount;
    Array<ScriptProfileRecord*> mProfStack;

    Array<AllocSite> mAllocSites;
    int mAllocThreshold;
    void* mOriginalAllocData;
    void* mOriginalAlloc;
    bool mInAllocHook;

    // The native calls under way, innermost last: one block that only
    // grows, so entering a call costs a bounds check and the entry's stores.
    SelfEntry* mSelfItems;
    _dword mSelfDepth;
    _dword mSelfCapacity;
    Array<TempText> mTempTexts;
    Array<_char*> mFreeTexts;
    char* mResultBuffer;
    char* mStagedText;
    size_t mStagedLength;
    char* mStagedHeap;

    Variable* mRunResult;
    Variable* mStagedVariable;
    String mClassName;
    const void* mClassId;
    String mLastError;
    String mPendingError;
    char* mRaiseBuffer;
    ErrorCallback mErrorCallback;
    Array<ConfigTree> mConfigTrees;

    ScriptBinding* mBindings;
    _dword mBoundCount;
    ScriptMetaMap mMetaMap;
    Array<ScriptClassRecord*> mClassRecords;
    Array<ScriptObject*> mCondemned;
    bool mReleasing;
    lua_State* mHookThread; // while the release hook runs: the thread it runs on
    _dword mPendingDepth; // self-stack depth of the call the pending error belongs to
};
