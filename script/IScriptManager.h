// The script manager interface: script states, loading and running code,
// calling script functions with engine values, profiling, and the binding
// of native classes and objects (the native half of every script call).
//
// The virtual slots keep a fixed order (0..90); helpers that thunks need
// beyond that order come after slot 90 so the numbered slots never move.
#pragma once

#include "common/String.h"

#include <string.h>

struct lua_State;
class ByteBuffer;
class ScriptObject;
class Variable;

// The call thunk of one native signature (a lua_CFunction).
typedef int (*ScriptThunk)(lua_State* state);

// A native function as a closure carries it: the bytes of a member function
// pointer (or of a free function pointer), so one closure layout serves
// every signature; the thunk knows the real type.
struct ScriptNative {
    void* mWords[2];

    bool IsNull() const { return mWords[0] == _null && mWords[1] == _null; }

    template <typename F>
    static ScriptNative From(F function) {
        static_assert(sizeof(F) <= sizeof(ScriptNative), "native function does not fit a closure");
        ScriptNative native;
        memset(&native, 0, sizeof(native));
        memcpy(&native, &function, sizeof(F));
        return native;
    }
    template <typename F>
    F As() const {
        F function;
        memcpy(&function, this, sizeof(F));
        return function;
    }
};

class IScriptManager {
public:
    // 0
    virtual void Destroy() = 0;
    // 1: receives every error text (UTF-16) after it was recorded.
    typedef void (*ErrorCallback)(StringPtr text);
    virtual void SetErrorCallback(ErrorCallback callback) = 0;
    // 2: adopts an existing state (not owned) or creates one (owned).
    virtual int CreateState(lua_State* existing) = 0;
    // 3
    virtual bool SwitchState(int index) = 0;
    // 4
    virtual int LanguageId() = 0;
    // 5
    virtual lua_State* GetState() = 0;
    // 6, 7
    virtual void Reserved6() = 0;
    virtual void Reserved7() = 0;
    // 8
    virtual lua_State* GetStateHandle() = 0;
    // 9..11: a registry reference to the compiled chunk, 0 on failure.
    virtual int CompileText(StringPtr code) = 0;
    virtual int CompileBuffer(const ByteBuffer& buffer) = 0;
    virtual int CompileFile(StringPtr path) = 0;
    // 12..14: mode 0 discards the chunk's result, 1 converts it; failure
    // gives the error Variable (Variable::Error()). The result stays valid
    // until the next run.
    virtual const Variable& RunText(StringPtr code, StringPtr chunkName, int resultMode) = 0;
    virtual const Variable& RunBuffer(const ByteBuffer& buffer, int resultMode) = 0;
    virtual const Variable& RunFile(StringPtr path, int resultMode) = 0;
    // 15..18: a field of the object's table, or a global without object.
    virtual void SetField(ScriptObject* object, const char* name, const Variable& value) = 0;
    virtual void SetField(ScriptObject* object, StringPtr name, const Variable& value) = 0;
    virtual Variable GetField(ScriptObject* object, const char* name) = 0;
    virtual Variable GetField(ScriptObject* object, StringPtr name) = 0;

    // 19..42: classes and objects.
    virtual void BeginClass(StringPtr name, ScriptThunk constructor) = 0;
    virtual void EndClass() = 0;
    virtual void RegisterFunction(StringPtr name, ScriptNative function, ScriptThunk thunk, bool intoClassTable) = 0;
    // An empty name registers the catch-all pair.
    virtual void RegisterProperty(StringPtr name, ScriptNative getter, ScriptThunk getterThunk, ScriptNative setter,
                                  ScriptThunk setterThunk) = 0;
    virtual void RegisterReadOnlyProperty(StringPtr name, ScriptNative getter, ScriptThunk thunk) = 0;
    virtual void RegisterConstant(StringPtr name, const Variable& value, bool intoClassTable) = 0;
    virtual bool CreateGlobalInstance(StringPtr variable, StringPtr className) = 0;
    virtual void BindObject(StringPtr className, ScriptObject* object, bool ownFieldTable) = 0;
    virtual void ForgetObject(ScriptObject* object) = 0;
    virtual void AdoptChild(ScriptObject* parent, ScriptObject* child) = 0;
    virtual void Pin(ScriptObject* object) = 0;
    virtual void ReleaseChild(ScriptObject* parent, ScriptObject* child) = 0;
    virtual void Unpin(ScriptObject* object) = 0;
    virtual void NativeHold(ScriptObject* object) = 0;
    virtual void NativeRelease(ScriptObject* object) = 0;
    virtual ScriptObject* CurrentSelf() = 0;
    virtual const ScriptNative* EnterNativeCall(lua_State* state) = 0;
    virtual int Reserved36() = 0;
    virtual int MakeFunction(ScriptNative function, ScriptThunk thunk) = 0;
    virtual _dword StoreArgumentFunction(ScriptObject* object, _dword key, _dword argument) = 0;
    virtual int ArgumentFunction(_dword argument) = 0;
    virtual void ClearObjectFunction(ScriptObject* object, _dword& key) = 0;
    virtual void ReleaseReference(int& reference) = 0;
    virtual void MoveReferenceIntoObject(ScriptObject* object, _dword key, int& reference) = 0;

    // 43..58: arguments of the native call in progress (index 0 is the first
    // script argument after the self); past the end: 0, false, empty, none.
    virtual _dword ArgumentCount() = 0;
    virtual bool ArgBool(_dword index) = 0;
    virtual _char ArgChar(_dword index) = 0;
    virtual signed char ArgInt8(_dword index) = 0;
    virtual short ArgInt16(_dword index) = 0;
    virtual int ArgInt32(_dword index) = 0;
    virtual _large ArgInt64(_dword index) = 0;
    virtual _byte ArgUInt8(_dword index) = 0;
    virtual _word ArgUInt16(_dword index) = 0;
    virtual _dword ArgUInt32(_dword index) = 0;
    virtual _qword ArgUInt64(_dword index) = 0;
    virtual float ArgFloat(_dword index) = 0;
    virtual double ArgDouble(_dword index) = 0;
    // Valid until the native call ends.
    virtual StringPtr ArgText(_dword index) = 0;
    virtual ScriptObject* ArgObject(_dword index) = 0;
    virtual void ArgVariable(_dword index, Variable& value) = 0;

    // 59..74: end the native call and push one result (or raise the pending
    // error). The thunk returns what these return.
    virtual int ReturnVariable(const Variable& value) = 0;
    virtual int ReturnNothing() = 0;
    virtual int ReturnBool(bool value) = 0;
    virtual int ReturnChar(_char value) = 0;
    virtual int ReturnInt8(signed char value) = 0;
    virtual int ReturnInt16(short value) = 0;
    virtual int ReturnInt32(int value) = 0;
    virtual int ReturnInt64(_large value) = 0;
    virtual int ReturnUInt8(_byte value) = 0;
    virtual int ReturnUInt16(_word value) = 0;
    virtual int ReturnUInt32(_dword value) = 0;
    virtual int ReturnUInt64(_qword value) = 0;
    virtual int ReturnFloat(float value) = 0;
    virtual int ReturnDouble(double value) = 0;
    virtual int ReturnText(StringPtr value) = 0;
    virtual int ReturnObject(ScriptObject* object) = 0;

    // 75: raised as a script error when the native call in progress ends.
    virtual void SetPendingError(StringPtr text) = 0;
    // 76..78: the function under the light-userdata key `reference` of the
    // object's table, or under that registry reference without an object.
    virtual void CallFunction(ScriptObject* object, int reference, const Variable* arguments, _dword count,
                              Variable* result) = 0;
    virtual void CallFunction(ScriptObject* object, int reference, const Variable& argument) = 0;
    virtual void CallFunction(ScriptObject* object, int reference) = 0;
    // 79..85: the profiler.
    virtual void SetProfiling(bool on) = 0;
    virtual void DumpProfile() = 0;
    virtual void SetCostThreshold(int milliseconds) = 0;
    virtual int CostThreshold() = 0;
    virtual bool IsProfiling() = 0;
    virtual void ProfileNativeBegin(const ScriptNative* function) = 0;
    virtual void ProfileNativeEnd(const ScriptNative* function) = 0;
    // 86: above 0 starts tracking with that threshold, else dumps and stops.
    virtual void TrackAllocations(int threshold) = 0;
    // 87, 88
    virtual void ReportError(StringPtr text) = 0;
    virtual StringPtr LastError() = 0;
    // 89
    virtual void FullGC() = 0;
    // 90
    virtual bool SaveConfig(const Variable& table, StringPtr name, StringPtr path) = 0;

    // Thunk helpers beyond the numbered slots.
    // The class being registered is the native class of that tag: methods
    // registered through ScriptClass<T> run on objects of a class tagged T.
    virtual void TagClass(const void* tag) = 0;
    // Marks the self busy and starts profiling the running native function.
    virtual void BeginSelfCall() = 0;
    // The reverse; safe when the self was destroyed during the call.
    virtual void EndSelfCall() = 0;
    // Converts a text result now, so an owned String can be freed before the
    // call ends (ending a call may raise, and nothing may need a destructor
    // then).
    virtual void StageText(StringPtr value) = 0;
    virtual int ReturnStagedText() = 0;
    virtual void StageVariable(const Variable& value) = 0;
    virtual int ReturnStagedVariable() = 0;

protected:
    ~IScriptManager() {}
};
