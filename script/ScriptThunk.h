// The call thunks: one per native signature, shared by every class.
//
// A thunk fetches its arguments through the manager's typed argument slots,
// calls the member function on the self object and ends the call through the
// matching result slot. Member functions are stored as pointers to members
// of ScriptObject, so the thunk of a signature does not depend on the class;
// the binding refuses a self of another class before the thunk calls.
//
// Ending a call may raise a script error (lua_error unwinds past this frame
// without running destructors on the product target), so everything owned
// that a call produces is released before the result slot is used:
// an owned String result is staged as UTF-8 and freed in an inner scope.
//
// Registering a class:
//
//     ScriptClass<Button> cls(manager, L"_Button", 0x1234);
//     cls.Method(L"setText", &Button::SetText);         // void (StringPtr)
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
#include "script/ScriptObject.h"

#include <type_traits>
#include <utility>

// ---- argument readers ------------------------------------------------------

template <typename A>
struct ScriptArg;

#define MC_SCRIPT_ARG(TYPE, SLOT)                                                  \
    template <>                                                                    \
    struct ScriptArg<TYPE> {                                                       \
        static TYPE Get(IScriptManager* m, _dword index) { return (TYPE)m->SLOT(index); } \
    };
MC_SCRIPT_ARG(bool, ArgBool)
MC_SCRIPT_ARG(_char, ArgChar)
MC_SCRIPT_ARG(signed char, ArgInt8)
MC_SCRIPT_ARG(short, ArgInt16)
MC_SCRIPT_ARG(int, ArgInt32)
MC_SCRIPT_ARG(long, ArgInt32)
MC_SCRIPT_ARG(long long, ArgInt64)
MC_SCRIPT_ARG(unsigned char, ArgUInt8)
MC_SCRIPT_ARG(unsigned short, ArgUInt16)
MC_SCRIPT_ARG(unsigned int, ArgUInt32)
MC_SCRIPT_ARG(unsigned long, ArgUInt32)
MC_SCRIPT_ARG(unsigned long long, ArgUInt64)
MC_SCRIPT_ARG(float, ArgFloat)
MC_SCRIPT_ARG(double, ArgDouble)
MC_SCRIPT_ARG(StringPtr, ArgText)
MC_SCRIPT_ARG(const _char*, ArgText)
MC_SCRIPT_ARG(ScriptObject*, ArgObject)
#undef MC_SCRIPT_ARG

template <>
struct ScriptArg<Variable> {
    static Variable Get(IScriptManager* m, _dword index) {
        Variable value;
        m->ArgVariable(index, value);
        return value;
    }
};

// The one signature that wants its text as an owned String.
template <>
struct ScriptArg<String> {
    static String Get(IScriptManager* m, _dword index) { return String(m->ArgText(index)); }
};

// ---- result writers ---------------------------------------------------------

// Each Finish calls the native function, ends the self call (call state back
// to 0, profiling), then ends the native call with the result.
template <typename R>
struct ScriptResult;

#define MC_SCRIPT_RESULT(TYPE, SLOT)                       \
    template <>                                            \
    struct ScriptResult<TYPE> {                            \
        template <typename Call>                           \
        static int Finish(IScriptManager* m, Call call) {  \
            TYPE value = call();                           \
            m->EndSelfCall();                              \
            return m->SLOT(value);                         \
        }                                                  \
    };
MC_SCRIPT_RESULT(bool, ReturnBool)
MC_SCRIPT_RESULT(_char, ReturnChar)
MC_SCRIPT_RESULT(signed char, ReturnInt8)
MC_SCRIPT_RESULT(short, ReturnInt16)
MC_SCRIPT_RESULT(int, ReturnInt32)
MC_SCRIPT_RESULT(long, ReturnInt32)
MC_SCRIPT_RESULT(long long, ReturnInt64)
MC_SCRIPT_RESULT(unsigned char, ReturnUInt8)
MC_SCRIPT_RESULT(unsigned short, ReturnUInt16)
MC_SCRIPT_RESULT(unsigned int, ReturnUInt32)
MC_SCRIPT_RESULT(unsigned long, ReturnUInt32)
MC_SCRIPT_RESULT(unsigned long long, ReturnUInt64)
MC_SCRIPT_RESULT(float, ReturnFloat)
MC_SCRIPT_RESULT(double, ReturnDouble)
#undef MC_SCRIPT_RESULT

// A native object result: its table goes to the script, which then owns it.
template <typename T>
struct ScriptResult<T*> {
    static_assert(std::is_base_of<ScriptObject, T>::value, "pointer results are script objects");
    template <typename Call>
    static int Finish(IScriptManager* m, Call call) {
        ScriptObject* value = call();
        m->EndSelfCall();
        return m->ReturnObject(value);
    }
};

template <>
struct ScriptResult<void> {
    template <typename Call>
    static int Finish(IScriptManager* m, Call call) {
        call();
        m->EndSelfCall();
        return m->ReturnNothing();
    }
};

template <>
struct ScriptResult<StringPtr> {
    template <typename Call>
    static int Finish(IScriptManager* m, Call call) {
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
    static int Finish(IScriptManager* m, Call call) {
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
    static int Finish(IScriptManager* m, Call call) {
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
        IScriptManager* m = ScriptManagerOf();
        const ScriptNative* native = m->EnterNativeCall(state);
        if (native == _null || native->IsNull()) {
            m->SetPendingError(L"Internal Error : function empty");
            return m->ReturnNothing();
        }
        ScriptObject* self = m->CurrentSelf();
        if (self == _null)
            return m->ReturnNothing();
        m->BeginSelfCall();
        return Invoke(m, self, native->As<Method>(), std::index_sequence_for<A...>());
    }

private:
    template <size_t... I>
    static int Invoke(IScriptManager* m, ScriptObject* self, Method method, std::index_sequence<I...>) {
        return ScriptResult<R>::Finish(
            m, [m, self, method]() -> R { return (self->*method)(ScriptArg<typename std::decay<A>::type>::Get(m, (_dword)I)...); });
    }
};

// The thunk of free functions R (A...): no self; arguments from the first.
template <typename R, typename... A>
struct ScriptFunctionThunk {
    typedef R (*Function)(A...);

    static int Call(lua_State* state) {
        IScriptManager* m = ScriptManagerOf();
        const ScriptNative* native = m->EnterNativeCall(state);
        if (native == _null || native->IsNull()) {
            m->SetPendingError(L"Internal Error : function empty");
            return m->ReturnNothing();
        }
        m->BeginSelfCall();
        return Invoke(m, native->As<Function>(), std::index_sequence_for<A...>());
    }

private:
    template <size_t... I>
    static int Invoke(IScriptManager* m, Function function, std::index_sequence<I...>) {
        return ScriptResult<R>::Finish(
            m, [m, function]() -> R { return function(ScriptArg<typename std::decay<A>::type>::Get(m, (_dword)I)...); });
    }
};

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
        RegisterTypeConstants(name, typeId);
    }
    ~ScriptClass() { End(); }

    void End() {
        if (mOpen)
            mManager->EndClass();
        mOpen = false;
    }

    template <typename R, typename... A>
    ScriptClass& Method(StringPtr name, R (T::*method)(A...)) {
        mManager->RegisterFunction(name, ScriptMethodOf(method), &ScriptMethodThunk<R, A...>::Call, false);
        return *this;
    }
    // Stored on the class table itself: reached as Class.name(object, ...).
    template <typename R, typename... A>
    ScriptClass& ClassMethod(StringPtr name, R (T::*method)(A...)) {
        mManager->RegisterFunction(name, ScriptMethodOf(method), &ScriptMethodThunk<R, A...>::Call, true);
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
