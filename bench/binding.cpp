// Cost of the native class binding against what the script engine itself
// costs for the same shape of work, measured in the same run:
// - a property read through its getter against a C "__index" that only
//   pushes a number (any property read that calls native code costs that);
// - a two-argument method returning a number, on a class with properties and
//   on one without, against a raw lua_CFunction doing the same work reached
//   through an "__index" table (any method that is not a field of the
//   object's own table costs that).
// The raw table field and the raw call from a plain table are printed as
// context. Every chunk returns its sum, which is checked against the sum the
// loop must produce. The variants take turns round after round, each round
// starting with the next one; the empty loop's time of the round is taken
// out of every variant. The machine's pace drifts, so a goal is judged on
// the median of its rounds' ratios (a variant and its floor measured moments
// apart); the medians per variant are printed as context.
#include "bench/Median.h"
#include "common/Log.h"
#include "common/Time.h"
#include "common/Variable.h"
#include "script/LuaScriptManager.h"
#include "script/ScriptThunk.h"

#include <lua.hpp>
#include <stdio.h>

#include <algorithm>
#include <vector>

namespace {

class Counter : public ScriptObject {
public:
    Counter() { gGlobal->mScriptManager->BindObject(L"_Counter", this, false); }
    double Add(double a, double b) { return a + b; }
    int Value() { return mValue; }
    void SetValue(int value) { mValue = value; }
    int mValue = 7;
};

// The same method on a class without properties.
class Plain : public ScriptObject {
public:
    Plain() { gGlobal->mScriptManager->BindObject(L"_Plain", this, false); }
    double Add(double a, double b) { return a + b; }
};

int ConstantIndex(lua_State* L) {
    lua_pushinteger(L, 7);
    return 1;
}

int RawAdd(lua_State* L) {
    lua_pushnumber(L, lua_tonumber(L, 2) + lua_tonumber(L, 3));
    return 1;
}

const int _OPERATIONS = 1000000; // per chunk
const int _ROUNDS = 21;

enum Expect { _EXPECT_ZERO, _EXPECT_ADD, _EXPECT_VALUE };

struct Variant {
    const char* mName;
    const wchar_t* mBody;
    Expect mExpect;
    std::vector<double> mTimes;
};

double Expected(Expect expect, double n) {
    switch (expect) {
    case _EXPECT_ADD:
        return n * (n + 1) / 2 + n; // sum of add(i, 1)
    case _EXPECT_VALUE:
        return 7 * n;
    default:
        return 0;
    }
}

} // namespace

int main() {
    LuaScriptManager* manager = new LuaScriptManager();
    {
        ScriptClass<Counter> cls(manager, L"_Counter", 1);
        cls.Method<&Counter::Add>(L"add").Property(L"value", &Counter::Value, &Counter::SetValue);
    }
    {
        ScriptClass<Plain> cls(manager, L"_Plain", 2);
        cls.Method<&Plain::Add>(L"add");
    }
    lua_State* L = manager->GetState();
    // raw: the function and the number as the table's own fields.
    lua_newtable(L);
    lua_pushcfunction(L, RawAdd);
    lua_setfield(L, -2, "add");
    lua_pushinteger(L, 7);
    lua_setfield(L, -2, "value");
    lua_setglobal(L, "raw");
    // The property floor: a C "__index" that only pushes a number.
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, ConstantIndex);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "cindex");
    // The call floor: the raw function in a table reached through an
    // "__index" table, which the interpreter walks without calling out.
    lua_newtable(L);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, RawAdd);
    lua_setfield(L, -2, "add");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "indextable");
    if (manager->RunText(L"obj = _Counter.new() plain = _Plain.new()", L"=setup", 0).IsError()) {
        printf("set-up failed\n");
        return 1;
    }

    Variant variants[] = {
        {"loop", L"local o, s = obj, 0 for i = 1, %d do s = s + 0 end return s", _EXPECT_ZERO, {}},
        {"binding call", L"local o, s = obj, 0 for i = 1, %d do s = s + o:add(i, 1) end return s", _EXPECT_ADD, {}},
        {"binding call (no properties)", L"local o, s = plain, 0 for i = 1, %d do s = s + o:add(i, 1) end return s",
         _EXPECT_ADD, {}},
        {"index-table call", L"local o, s = indextable, 0 for i = 1, %d do s = s + o:add(i, 1) end return s",
         _EXPECT_ADD, {}},
        {"raw call", L"local o, s = raw, 0 for i = 1, %d do s = s + o:add(i, 1) end return s", _EXPECT_ADD, {}},
        {"binding property", L"local o, s = obj, 0 for i = 1, %d do s = s + o.value end return s", _EXPECT_VALUE, {}},
        {"c-index property", L"local o, s = cindex, 0 for i = 1, %d do s = s + o.value end return s", _EXPECT_VALUE,
         {}},
        {"raw field", L"local o, s = raw, 0 for i = 1, %d do s = s + o.value end return s", _EXPECT_VALUE, {}},
        // The thunk alone, the method looked up once: how a call's cost splits.
        {"thunk alone", L"local o, s, f = obj, 0, obj.add for i = 1, %d do s = s + f(o, i, 1) end return s",
         _EXPECT_ADD, {}},
    };
    const int count = sizeof(variants) / sizeof(variants[0]);
    wchar_t code[512];
    for (int round = 0; round < _ROUNDS; round++) {
        for (int turn = 0; turn < count; turn++) {
            int v = (round + turn) % count;
            swprintf(code, 512, variants[v].mBody, _OPERATIONS);
            _qword start = Time::Counter();
            const Variable& result = manager->RunText(code, L"=bench", 1);
            double ms = Time::ElapsedMs(start, Time::Counter());
            double expected = Expected(variants[v].mExpect, _OPERATIONS);
            if (result.IsError() || result.AsDouble() != expected) {
                printf("%s: the chunk gave %.17g, expected %.17g\n", variants[v].mName,
                       result.IsError() ? -1.0 : result.AsDouble(), expected);
                return 1;
            }
            variants[v].mTimes.push_back(ms);
        }
    }
    double median[count];
    for (int v = 0; v < count; v++)
        median[v] = Median(variants[v].mTimes);
    // Per operation, the empty loop taken out.
    double ns[count];
    for (int v = 0; v < count; v++)
        ns[v] = (median[v] - median[0]) * 1e6 / _OPERATIONS;
    printf("%d operations per chunk, median of %d alternating rounds (%d operations per variant)\n", _OPERATIONS,
           _ROUNDS, _OPERATIONS * _ROUNDS);
    printf("loop %.2f ns per iteration\n", median[0] * 1e6 / _OPERATIONS);
    for (int v = 1; v < count; v++)
        printf("%-30s %7.2f ns\n", variants[v].mName, ns[v]);

    double bindingCall = ns[1], plainCall = ns[2], indexTableCall = ns[3], rawCall = ns[4];
    double bindingProperty = ns[5], cIndexProperty = ns[6], rawField = ns[7];
    auto ratio = [](double a, double b) { return a / (b > 0.01 ? b : 0.01); };
    printf("context: binding call %.2f / %.2f (no properties) times the raw call, floor %.2f; "
           "binding property %.2f times the raw field, floor %.2f\n",
           ratio(bindingCall, rawCall), ratio(plainCall, rawCall), ratio(indexTableCall, rawCall),
           ratio(bindingProperty, rawField), ratio(cIndexProperty, rawField));
    printf("ratios of the medians: property %.2f, call %.2f with properties, %.2f without\n",
           ratio(bindingProperty, cIndexProperty), ratio(bindingCall, indexTableCall), ratio(plainCall, indexTableCall));

    // The goals: medians of the rounds' ratios.
    std::vector<double> property, call, plain;
    for (int r = 0; r < _ROUNDS; r++) {
        auto perOp = [&](int v) { return (variants[v].mTimes[r] - variants[0].mTimes[r]) * 1e6 / _OPERATIONS; };
        property.push_back(ratio(perOp(5), perOp(6)));
        call.push_back(ratio(perOp(1), perOp(3)));
        plain.push_back(ratio(perOp(2), perOp(3)));
    }
    printf("rounds' ratios: call %.2f with properties, %.2f without\n", Median(call), Median(plain));
    printf("RATIO binding-property-vs-c-index %.2f <=2.5\n", Median(property));
    printf("RATIO binding-call-vs-index-table %.2f <=1.75\n", std::max(Median(call), Median(plain)));
    manager->Destroy();
    return 0;
}
