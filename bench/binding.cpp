// Cost of the native class binding against plain Lua/C in the same state:
// - a two-argument method returning a number, called through the binding,
//   against a raw lua_CFunction doing the same work, stored in a plain table
//   and called the same way (obj:add(a, b));
// - a property read through its getter against a raw table field.
// Each is timed over the same loop; the loop's own cost is measured with an
// empty body and taken out of both sides.
#include "common/Log.h"
#include "common/Time.h"
#include "script/LuaScriptManager.h"
#include "script/ScriptThunk.h"

#include <lua.hpp>
#include <stdio.h>

namespace {

class Counter : public ScriptObject {
public:
    Counter() { gGlobal->mScriptManager->BindObject(L"_Counter", this, false); }
    double Add(double a, double b) { return a + b; }
    int Value() { return mValue; }
    void SetValue(int value) { mValue = value; }
    int mValue = 7;
};

// The same method on a class without properties: lookups stay in tables.
class Plain : public ScriptObject {
public:
    Plain() { gGlobal->mScriptManager->BindObject(L"_Plain", this, false); }
    double Add(double a, double b) { return a + b; }
};

// The least any native getter costs: a C "__index" that only pushes a number.
int ConstantIndex(lua_State* L) {
    lua_pushinteger(L, 7);
    return 1;
}

int RawAdd(lua_State* L) {
    lua_pushnumber(L, lua_tonumber(L, 2) + lua_tonumber(L, 3));
    return 1;
}

double TimeChunk(LuaScriptManager* manager, const wchar_t* code) {
    _qword start = Time::Counter();
    manager->RunText(code, L"=bench", 0);
    return Time::ElapsedMs(start, Time::Counter());
}

} // namespace

int main() {
    LuaScriptManager* manager = new LuaScriptManager();
    {
        ScriptClass<Counter> cls(manager, L"_Counter", 1);
        cls.Method(L"add", &Counter::Add).Property(L"value", &Counter::Value, &Counter::SetValue);
    }
    {
        ScriptClass<Plain> cls(manager, L"_Plain", 2);
        cls.Method(L"add", &Plain::Add);
    }
    lua_State* L = manager->GetState();
    lua_newtable(L);
    lua_pushcfunction(L, RawAdd);
    lua_setfield(L, -2, "add");
    lua_pushinteger(L, 7);
    lua_setfield(L, -2, "value");
    lua_setglobal(L, "raw");
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, ConstantIndex);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "floor");
    // The floor of any method found through a fallback on a stock engine:
    // the raw function in a table reached through an "__index" table, which
    // the interpreter walks without calling out.
    lua_newtable(L);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, RawAdd);
    lua_setfield(L, -2, "add");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "fallback");
    manager->RunText(L"obj = _Counter.new() plain = _Plain.new()", L"=setup", 0);

    const int n = 1000000;
    // The variants take turns, round after round, so a busy machine slows
    // them alike; each keeps its best round.
    const wchar_t* bodies[] = {
        L"local o, s = obj, 0 for i = 1, %d do s = s + 0 end",
        L"local o, s = obj, 0 for i = 1, %d do s = s + o:add(i, 1) end",
        // The thunk alone, method looked up once: how the call cost splits.
        L"local o, s, f = obj, 0, obj.add for i = 1, %d do s = s + f(o, i, 1) end",
        L"local o, s = plain, 0 for i = 1, %d do s = s + o:add(i, 1) end",
        L"local o, s = raw, 0 for i = 1, %d do s = s + o:add(i, 1) end",
        L"local o, s = obj, 0 for i = 1, %d do s = s + o.value end",
        L"local o, s = raw, 0 for i = 1, %d do s = s + o.value end",
        // The floor of any property through "__index": a C function that
        // only pushes a number.
        L"local o, s = floor, 0 for i = 1, %d do s = s + o.value end",
        L"local o, s = fallback, 0 for i = 1, %d do s = s + o:add(i, 1) end",
    };
    const int variants = sizeof(bodies) / sizeof(bodies[0]);
    double best[variants];
    for (int v = 0; v < variants; v++)
        best[v] = 1e30;
    wchar_t code[512];
    for (int round = 0; round < 7; round++) {
        for (int v = 0; v < variants; v++) {
            swprintf(code, 512, bodies[v], n);
            double ms = TimeChunk(manager, code);
            if (ms < best[v])
                best[v] = ms;
        }
    }
    double loop = best[0];
    double bindingCall = best[1] - loop, thunkOnly = best[2] - loop, plainCall = best[3] - loop;
    double rawCall = best[4] - loop, bindingProperty = best[5] - loop, rawProperty = best[6] - loop;
    double floorProperty = best[7] - loop, fallbackCall = best[8] - loop;

    printf("loop %.2f ms; call: binding %.2f ms (thunk alone %.2f, class without properties %.2f), raw %.2f ms, "
           "raw through an \"__index\" table %.2f ms; property: binding %.2f ms, raw %.2f ms, bare C \"__index\" "
           "%.2f ms (%d each)\n",
           loop, bindingCall, thunkOnly, plainCall, rawCall, fallbackCall, bindingProperty, rawProperty, floorProperty,
           n);
    // What no binding on this engine can beat: a method found one table
    // further, and a getter that is a C function doing nothing.
    printf("floor on this engine: call %.2f, property %.2f times the raw cost\n",
           fallbackCall / (rawCall > 0.001 ? rawCall : 0.001), floorProperty / (rawProperty > 0.001 ? rawProperty : 0.001));
    printf("RATIO binding-call %.2f <=1.5\n", bindingCall / (rawCall > 0.001 ? rawCall : 0.001));
    printf("RATIO binding-property %.2f <=1.5\n", bindingProperty / (rawProperty > 0.001 ? rawProperty : 0.001));
    manager->Destroy();
    return 0;
}
