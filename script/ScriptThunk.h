// The call thunks: one per native signature, shared by every class.
//
// A thunk reads number and boolean arguments straight off the stack (others
// through the manager's typed argument slots), calls the member function on
// the self object and ends the call; numbers and booleans are pushed
// directly, other results go through the matching result slot. Member functions are stored as pointers to members
// of ScriptObject, so the thunk of a signature does not depend on the class;
// the binding refuses a self of another class before the thunk calls. A
// method registered with ScriptClass<T> gets a small C function of its own
// (ScriptBoundMethod) that hands its member function and T's tag to the
// thunk of its signature, so the usual call reads no closure data and checks
// the self against T.
//
// Ending a call may raise a script error (lua_error unwinds past this frame
// without running destructors on the product target), so everything owned
// that a call produces is released before the result slot is used:
// an owned String result is staged as UTF-8 and freed in an inner scope.
//
// Registering a class:
//
//     ScriptClass<Button> cls(manager, L"_Button", 0x1234);
//     cls.Method<&Button::SetText>(L"setText");         // void (StringPtr)
//     cls.Property(L"width", &Button::Width, &Button::SetWidth);
//     cls.ReadOnly(L"id", &Button::Id);
//     cls.End();
//
// and in Button's constructor: manager->BindObject(L"_Button", this, false).
#pragma once

#include "common/Log.h"
#include "common/String.h"
#include "common/Variable.h"
#include "script/IScriptManager.h"
#include "script/LuaScriptManager.h"
#include "script/ScriptObject.h"

#include <lua.hpp>
#include <type_traits>
#include <utility>

// ---- the fast call protocol ---------------------------------------------------

// Entry and exit of a native call without the manager's virtual slots: the
// same steps as EnterNativeCall + CurrentSelf + BeginSelfCall and
// EndSelfCall + the ending of a Return slot, in one call each. Every method
// call passes here, so the usual case (a method of a class, called by the
// interpreter, no profiling, no texts, no error) takes a short way: the end
// is inline in the thunks; everything else takes the full path.
struct ScriptCall {
    // Enters a method call; the self object, or null when the call must not
    // run (native then tells whether the function itself is missing).
    static ScriptObject* EnterMethod(lua_State* state, const ScriptNative** native);
    // Enters a call of a method registered through ScriptClass<T>, whose
    // thunk knows its member function and T's tag: the self must be an
    // object of a class registered for T. Without the closure's data in the
    // usual case; otherwise as EnterMethod.
    static ScriptObject* EnterBound(lua_State* state, const void* tag, bool* missing);
    // Enters a free function call; null when the function is missing.
    static const ScriptNative* EnterFunction(lua_State* state);
    // Ends a call that did not run, with the missing-function error when the
    // function itself is missing; nothing back.
    static int Refuse(lua_State* state, bool missing);
    static bool Missing(const ScriptNative* native) { return native == _null || native->IsNull(); }
    // Ends the self call and the native call with `results` values on top
    // (m: the manager the call was entered with).
    static int End(IScriptManager* m, lua_State* state, int results);

private:
    static LuaScriptManager* Manager() { return static_cast<LuaScriptManager*>(gGlobal->mScriptManager); }
    // Fills the record of a call that starts: no self yet, arguments from 1.
    static void Begin(LuaScriptManager::SelfEntry* top, lua_State* state, const ScriptClosureData* data,
                      ScriptObject* directSelf, bool direct);
    // Records the self the call runs on (its arguments from argBase) and
    // starts the self call; null, and nothing started, when there is no self
    // or it is no longer bound.
    static ScriptObject* Start(LuaScriptManager* m, LuaScriptManager::SelfEntry* top, ScriptObject* self, int argBase);
    // A getter run in place by the member lookup.
    static ScriptObject* EnterDirect(LuaScriptManager* m, lua_State* state, const ScriptNative** native);
    // Any other method call: no closure data, a missing function, a
    // closure of no class, or a full record block.
    static ScriptObject* EnterOther(LuaScriptManager* m, lua_State* state, const ScriptClosureData* data,
                                    const ScriptNative** native);
    // Ends a call that was profiled, took texts or set an error.
    static int EndOther(LuaScriptManager* m, int results);
};

inline int ScriptCall::End(IScriptManager* manager, lua_State*, int results) {
    LuaScriptManager* m = static_cast<LuaScriptManager*>(manager);
    if (m->mSelfDepth == 0)
        return 0;
    LuaScriptManager::SelfEntry* entry = &m->mSelfItems[m->mSelfDepth - 1];
    if (entry->mSelf != _null)
        entry->mSelf->mCallState = 0;
    if (entry->mProfiled || m->mTempTexts.Length() != 0 || !m->mPendingError.IsEmpty())
        return EndOther(m, results);
    m->mSelfDepth--;
    return results;
}

// Doubles outside the target range have no defined conversion; they read 0.
inline _large ScriptNumberToLarge(double value) {
    if (!(value > -9.2233720368547758e18 && value < 9.2233720368547758e18))
        return 0;
    return (_large)value;
}

// ---- argument readers ------------------------------------------------------

// Numbers and booleans are read straight off the stack (a missing argument
// reads as nil there, so 0 or false); everything else goes through the
// manager, which owns the call's texts and objects.
template <typename A>
struct ScriptArg;

#define MC_SCRIPT_ARG(TYPE, SLOT)                                                                  \
    template <>                                                                                    \
    struct ScriptArg<TYPE> {                                                                       \
        static TYPE Get(IScriptManager* m, lua_State*, int, _dword index) { return (TYPE)m->SLOT(index); } \
    };
#define MC_SCRIPT_FAST_ARG(TYPE, READ)                                                              \
    template <>                                                                                    \
    struct ScriptArg<TYPE> {                                                                       \
        static TYPE Get(IScriptManager*, lua_State* L, int stack, _dword) { return (TYPE)(READ); } \
    };
MC_SCRIPT_FAST_ARG(bool, lua_toboolean(L, stack) != 0)
MC_SCRIPT_FAST_ARG(_char, lua_tointeger(L, stack))
MC_SCRIPT_FAST_ARG(signed char, lua_tointeger(L, stack))
MC_SCRIPT_FAST_ARG(short, lua_tointeger(L, stack))
MC_SCRIPT_FAST_ARG(int, lua_tointeger(L, stack))
MC_SCRIPT_FAST_ARG(long, lua_tointeger(L, stack))
MC_SCRIPT_FAST_ARG(long long, ScriptNumberToLarge(lua_tonumber(L, stack)))
MC_SCRIPT_FAST_ARG(unsigned char, lua_tointeger(L, stack))
MC_SCRIPT_FAST_ARG(unsigned short, lua_tointeger(L, stack))
MC_SCRIPT_FAST_ARG(unsigned int, ScriptNumberToLarge(lua_tonumber(L, stack)))
MC_SCRIPT_FAST_ARG(unsigned long, ScriptNumberToLarge(lua_tonumber(L, stack)))
MC_SCRIPT_FAST_ARG(float, lua_tonumber(L, stack))
MC_SCRIPT_FAST_ARG(double, lua_tonumber(L, stack))
MC_SCRIPT_ARG(unsigned long long, ArgUInt64)
MC_SCRIPT_ARG(StringPtr, ArgText)
MC_SCRIPT_ARG(const _char*, ArgText)
MC_SCRIPT_ARG(ScriptObject*, ArgObject)
#undef MC_SCRIPT_ARG
#undef MC_SCRIPT_FAST_ARG

template <>
struct ScriptArg<Variable> {
    static Variable Get(IScriptManager* m, lua_State*, int, _dword index) {
        Variable value;
        m->ArgVariable(index, value);
        return value;
    }
};

// The one signature that wants its text as an owned String.
template <>
struct ScriptArg<String> {
    static String Get(IScriptManager* m, lua_State*, int, _dword index) { return String(m->ArgText(index)); }
};

// ---- result writers ---------------------------------------------------------

// Each Finish calls the native function, ends the self call (call state back
// to 0, profiling), then ends the native call with the result.
template <typename R>
struct ScriptResult;

#define MC_SCRIPT_RESULT(TYPE, PUSH)                                    \
    template <>                                                         \
    struct ScriptResult<TYPE> {                                         \
        template <typename Call>                                        \
        static int Finish(IScriptManager* m, lua_State* L, Call call) { \
            TYPE value = call();                                        \
            PUSH;                                                       \
            return ScriptCall::End(m, L, 1);                            \
        }                                                               \
    };
MC_SCRIPT_RESULT(bool, lua_pushboolean(L, value ? 1 : 0))
MC_SCRIPT_RESULT(_char, lua_pushinteger(L, value))
MC_SCRIPT_RESULT(signed char, lua_pushinteger(L, value))
MC_SCRIPT_RESULT(short, lua_pushinteger(L, value))
MC_SCRIPT_RESULT(int, lua_pushnumber(L, value))
MC_SCRIPT_RESULT(long, lua_pushnumber(L, value))
MC_SCRIPT_RESULT(long long, lua_pushnumber(L, (double)value))
MC_SCRIPT_RESULT(unsigned char, lua_pushinteger(L, value))
MC_SCRIPT_RESULT(unsigned short, lua_pushinteger(L, value))
MC_SCRIPT_RESULT(unsigned int, lua_pushnumber(L, value))
MC_SCRIPT_RESULT(unsigned long, lua_pushnumber(L, value))
MC_SCRIPT_RESULT(unsigned long long, lua_pushnumber(L, (double)value))
MC_SCRIPT_RESULT(float, lua_pushnumber(L, value))
MC_SCRIPT_RESULT(double, lua_pushnumber(L, value))
#undef MC_SCRIPT_RESULT

// A native object result: its table goes to the script, which then owns it.
template <typename T>
struct ScriptResult<T*> {
    static_assert(std::is_base_of<ScriptObject, T>::value, "pointer results are script objects");
    template <typename Call>
    static int Finish(IScriptManager* m, lua_State*, Call call) {
        ScriptObject* value = call();
        m->EndSelfCall();
        return m->ReturnObject(value);
    }
};

template <>
struct ScriptResult<void> {
    template <typename Call>
    static int Finish(IScriptManager* m, lua_State*, Call call) {
        call();
        m->EndSelfCall();
        return m->ReturnNothing();
    }
};

template <>
struct ScriptResult<StringPtr> {
    template <typename Call>
    static int Finish(IScriptManager* m, lua_State*, Call call) {
        m->StageText(call());
        m->EndSelfCall();
        return m->ReturnStagedText();
    }
};

template <>
struct ScriptResult<const _char*> : ScriptResult<StringPtr> {};

// Owned text: converted, then freed, before the call ends.
template <>
struct ScriptResult<String> {
    template <typename Call>
    static int Finish(IScriptManager* m, lua_State*, Call call) {
        {
            String value = call();
            m->StageText(value);
        }
        m->EndSelfCall();
        return m->ReturnStagedText();
    }
};

// A Variable result is copied into the manager before the call ends.
template <>
struct ScriptResult<Variable> {
    template <typename Call>
    static int Finish(IScriptManager* m, lua_State*, Call call) {
        {
            Variable value = call();
            m->StageVariable(value);
        }
        m->EndSelfCall();
        return m->ReturnStagedVariable();
    }
};

// ---- the thunk family ---------------------------------------------------------

inline IScriptManager* ScriptManagerOf() { return gGlobal->mScriptManager; }

// The thunk of every member function R (A...).
template <typename R, typename... A>
struct ScriptMethodThunk {
    typedef R (ScriptObject::*Method)(A...);

    static int Call(lua_State* state) {
        const ScriptNative* native = _null;
        ScriptObject* self = ScriptCall::EnterMethod(state, &native);
        if (self == _null)
            return ScriptCall::Refuse(state, ScriptCall::Missing(native));
        return Invoke(ScriptManagerOf(), state, self, native->As<Method>(), std::index_sequence_for<A...>());
    }

    // The same for a method known to the caller (see ScriptBoundMethod).
    static int CallBound(lua_State* state, const void* tag, Method method) {
        bool missing = false;
        ScriptObject* self = ScriptCall::EnterBound(state, tag, &missing);
        if (self == _null)
            return ScriptCall::Refuse(state, missing);
        return Invoke(ScriptManagerOf(), state, self, method, std::index_sequence_for<A...>());
    }

private:
    // Arguments start after the self table.
    template <size_t... I>
    static int Invoke(IScriptManager* m, lua_State* L, ScriptObject* self, Method method, std::index_sequence<I...>) {
        return ScriptResult<R>::Finish(m, L, [m, L, self, method]() -> R {
            return (self->*method)(ScriptArg<typename std::decay<A>::type>::Get(m, L, (int)I + 2, (_dword)I)...);
        });
    }
};

// The thunk of free functions R (A...): no self; arguments from the first.
template <typename R, typename... A>
struct ScriptFunctionThunk {
    typedef R (*Function)(A...);

    static int Call(lua_State* state) {
        const ScriptNative* native = ScriptCall::EnterFunction(state);
        if (native == _null)
            return ScriptCall::Refuse(state, true);
        return Invoke(ScriptManagerOf(), state, native->As<Function>(), std::index_sequence_for<A...>());
    }

private:
    template <size_t... I>
    static int Invoke(IScriptManager* m, lua_State* L, Function function, std::index_sequence<I...>) {
        return ScriptResult<R>::Finish(m, L, [m, L, function]() -> R {
            return function(ScriptArg<typename std::decay<A>::type>::Get(m, L, (int)I + 1, (_dword)I)...);
        });
    }
};

// The identity of a native class T: its address (a mutable object, which
// the linker never merges with another).
template <typename T>
struct ScriptClassTag {
    static inline char sTag = 0;
    static const void* Of() { return &sTag; }
};

template <typename F>
struct ScriptMemberOf;
template <typename C, typename R, typename... A>
struct ScriptMemberOf<R (C::*)(A...)> {
    typedef ScriptMethodThunk<R, A...> Thunk;
    typedef R (ScriptObject::*Method)(A...);
    // As a member of T, then of ScriptObject (the layout is the same).
    template <typename T>
    static Method Of(R (C::*method)(A...)) {
        static_assert(std::is_base_of<ScriptObject, T>::value, "script classes derive from ScriptObject");
        return static_cast<Method>(static_cast<R (T::*)(A...)>(method));
    }
};

// The C function of one method of T: hands its member function and T's tag
// to the thunk of its signature, so a call needs no closure data.
template <typename T, auto M>
int ScriptBoundMethod(lua_State* state) {
    typedef ScriptMemberOf<decltype(M)> Member;
    return Member::Thunk::CallBound(state, ScriptClassTag<T>::Of(), Member::template Of<T>(M));
}

// Objects made by "new": the class's constructor binds the object; the new
// table goes to the script, which then owns it.
template <typename T>
int ScriptConstruct(lua_State* state) {
    IScriptManager* m = ScriptManagerOf();
    m->EnterNativeCall(state);
    T* object = new T();
    return m->ReturnObject(object);
}

// ---- registration -------------------------------------------------------------

// Stores a member function of T as a member of ScriptObject (same layout).
template <typename T, typename R, typename... A>
ScriptNative ScriptMethodOf(R (T::*method)(A...)) {
    static_assert(std::is_base_of<ScriptObject, T>::value, "script classes derive from ScriptObject");
    return ScriptNative::From(static_cast<R (ScriptObject::*)(A...)>(method));
}

template <typename T>
class ScriptClass {
public:
    // Begins the class and publishes typeid and typestr on the class table
    // and on its objects.
    ScriptClass(IScriptManager* manager, StringPtr name, int typeId, ScriptThunk constructor = &ScriptConstruct<T>)
        : mManager(manager), mOpen(true) {
        manager->BeginClass(name, constructor);
        manager->TagClass(ScriptClassTag<T>::Of());
        RegisterTypeConstants(name, typeId);
    }
    ~ScriptClass() { End(); }

    void End() {
        if (mOpen)
            mManager->EndClass();
        mOpen = false;
    }

    // cls.Method<&Button::SetText>(L"setText")
    template <auto M>
    ScriptClass& Method(StringPtr name) {
        mManager->RegisterFunction(name, ScriptNative::From(ScriptMemberOf<decltype(M)>::template Of<T>(M)),
                                   &ScriptBoundMethod<T, M>, false);
        return *this;
    }
    // Stored on the class table itself: reached as Class.name(object, ...).
    template <auto M>
    ScriptClass& ClassMethod(StringPtr name) {
        mManager->RegisterFunction(name, ScriptNative::From(ScriptMemberOf<decltype(M)>::template Of<T>(M)),
                                   &ScriptBoundMethod<T, M>, true);
        return *this;
    }
    template <typename R, typename V, typename S>
    ScriptClass& Property(StringPtr name, R (T::*getter)(), S (T::*setter)(V)) {
        mManager->RegisterProperty(name, ScriptMethodOf(getter), &ScriptMethodThunk<R>::Call, ScriptMethodOf(setter),
                                   &ScriptMethodThunk<S, V>::Call);
        return *this;
    }
    template <typename R>
    ScriptClass& ReadOnly(StringPtr name, R (T::*getter)()) {
        mManager->RegisterReadOnlyProperty(name, ScriptMethodOf(getter), &ScriptMethodThunk<R>::Call);
        return *this;
    }
    // The catch-all pair: getter (key) and setter (key, value).
    template <typename R, typename K, typename V, typename S>
    ScriptClass& CatchAll(R (T::*getter)(K), S (T::*setter)(K, V)) {
        mManager->RegisterProperty(StringPtr(), ScriptMethodOf(getter), &ScriptMethodThunk<R, K>::Call,
                                   ScriptMethodOf(setter), &ScriptMethodThunk<S, K, V>::Call);
        return *this;
    }

private:
    void RegisterTypeConstants(StringPtr name, int typeId);

    IScriptManager* mManager;
    bool mOpen;
};

// Free functions: registered into the globals when no class is open.
template <typename R, typename... A>
void RegisterScriptFunction(IScriptManager* manager, StringPtr name, R (*function)(A...)) {
    manager->RegisterFunction(name, ScriptNative::From(function), &ScriptFunctionThunk<R, A...>::Call, false);
}

// typeid and typestr, each into the class table and the member table.
void RegisterScriptTypeConstants(IScriptManager* manager, StringPtr name, int typeId);

template <typename T>
void ScriptClass<T>::RegisterTypeConstants(StringPtr name, int typeId) {
    RegisterScriptTypeConstants(mManager, name, typeId);
}
