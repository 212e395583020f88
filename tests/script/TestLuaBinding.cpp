/*
 * Tests how native ScriptObject classes are exposed to Lua: method and property calls, member
 * lookup order, pending errors, object lifetimes under collection, stored callbacks, coroutines,
 * and the ScriptMetaMap that finds bindings. BindingTest::SetUp registers five classes and one
 * free function on each fresh manager before any script runs. Test classes bind themselves in
 * their constructors through the global manager, so a manager must exist before any of them is
 * built. Counted classes keep gLive in step and record calls in gCalls. TearDown checks that gLive
 * is back at zero once the manager is destroyed.
 */
#include "tests/script/ScriptFixture.h"

#include "common/StringFormatter.h"

#include <stdio.h>

namespace {

// Net count of live Widget, Gadget, Owner, Button and Shade objects, raised in constructors and
// lowered in destructors; Recorder does not count. SetUp resets it and TearDown expects zero, so
// any object leaked by the manager or a test shows up there.
int gLive = 0;
// Trace written by native methods so a test can see whether, how often and with what a method ran;
// the Recorder methods overwrite it rather than append, so each case checks only its own call.
std::wstring gCalls;

// Reads the manager through gGlobal rather than the fixture, so it only works while a manager
// exists; the fixture's TearDown expects this pointer to be null after Destroy.
IScriptManager* Manager() { return gGlobal->mScriptManager; }

// Main test class: arithmetic, property, text, error and nesting methods that the _Widget
// registration in SetUp exposes to scripts.
class Widget : public ScriptObject {
public:
    Widget() {
        gLive++;
        // Binding happens inside the constructor, so a Widget made natively is already known to
        // the script side; NativelyBoundObjectIsPinnedUntilReturnedToScript shows such an object
        // survives collection until handed to a script.
        Manager()->BindObject(L"_Widget", this, false);
    }
    ~Widget() override { gLive--; }

    double Add(double a, double b) { return a + b; }
    int Width() { return mWidth; }
    void SetWidth(int width) { mWidth = width; }
    int Id() { return 42; }
    int Secret() { return mSecret; }
    void SetSecret(int value) { mSecret = value; }
    // Returns normally after setting the error; the tests show the script call then raises with
    // the given text, and gCalls proves the body ran before the raise.
    void Fail(StringPtr text) {
        gCalls += L"fail;";
        Manager()->SetPendingError(text);
    }
    StringPtr Echo(StringPtr text) { return text; }
    String Join(StringPtr a, StringPtr b, StringPtr c) { return String(a) + L"|" + String(b) + L"|" + String(c); }
    void Touch() { gCalls += L"touch;"; }
    // Sets its error first, then runs script code that calls back in.
    void Nest(StringPtr code) {
        // The outer error is set before the nested run on purpose:
        // PendingErrorBelongsToTheCallThatSetIt checks that the nested script's own calls are not
        // hit by it and that it still surfaces when Nest returns.
        Manager()->SetPendingError(L"outer failed");
        Manager()->RunText(code, L"=nested", 0);
    }
    // Reads the ScriptObject's call state; tests expect 2 while a bound method runs and 0 once
    // calls have returned, profiled or not.
    int CallState() { return mCallState; }

    // Backing fields read directly by tests to prove that the script's property writes reached the
    // native setters.
    int mWidth = 0;
    int mSecret = 0;
};

// A class with a private field table and the catch-all pair.
class Gadget : public ScriptObject {
public:
    Gadget() {
        gLive++;
        // Binds with true where the other classes pass false; with the CatchAll pair this gives
        // the behaviour PrivateFieldTableAndCatchAllPair checks, where a stored field reads back
        // but rawget on the object finds nothing.
        Manager()->BindObject(L"_Gadget", this, true);
    }
    ~Gadget() override { gLive--; }

    // Only "magic" gives a value; other keys give an empty String, and the test still reads a
    // stored field such as color back as stored.
    String Get(StringPtr key) {
        if (String(key) == L"magic")
            return String(L"got magic");
        return String();
    }
    // Handles only "sink"; declining (nil) leaves the value to be stored raw.
    Variable Set(StringPtr key, StringPtr value) {
        // A default Variable stands for the nil that declines the key; only "sink" is marked
        // handled with true.
        Variable handled;
        if (String(key) != L"sink")
            return handled;
        // Handled values are kept natively only, so rawget(g, 'sink') stays nil while mSunk reads
        // "deep".
        mSunk = value;
        handled.SetBool(true);
        return handled;
    }
    void Touch() { gCalls += L"gadget;"; }
    String mSunk;
};

// A method of every shape used by launcher members, each recording what it
// received.
class Recorder : public ScriptObject {
public:
    // Binds without touching gLive, so Recorder objects never affect the TearDown count; Make's
    // Widgets still do.
    Recorder() { Manager()->BindObject(L"_Recorder", this, false); }
    // Worked case from ThunkFamilySignatures: r:ut(-1) arrives as 4294967295 in the unsigned
    // _dword, and the missing text argument prints as empty.
    void UT(_dword a, StringPtr b) { gCalls = FormatString(L"%u,%ls", a, b.Text()).Text(); }
    // r:iiii(1, -2, 3.9, -4) records "1,-2,3,-4": the fractional 3.9 reaches the int parameter as
    // 3.
    void IIII(int a, int b, int c, int d) { gCalls = FormatString(L"%d,%d,%d,%d", a, b, c, d).Text(); }
    // r:bwtttt(nil, 70000, 'a') records "0,4464,a,,,": nil becomes false, 70000 wraps in the
    // 16-bit _word to 70000 - 65536 = 4464, and the three missing texts print empty.
    void BWTTTT(bool a, _word b, StringPtr c, StringPtr d, StringPtr e, StringPtr f) {
        gCalls = FormatString(L"%d,%u,%ls,%ls,%ls,%ls", a, b, c.Text(), d.Text(), e.Text(), f.Text()).Text();
    }
    // Mixes borrowed StringPtr and owned String parameters in one signature so both text
    // conversions are checked in a single call.
    void UTSUB(_dword a, StringPtr b, String c, _dword d, bool e) {
        gCalls = FormatString(L"%u,%ls,%ls,%u,%d", a, b.Text(), c.Text(), d, e).Text();
    }
    // The bool result reaches the script as a boolean, not text, which is why the fixture's Text
    // helper reads it as "<nil>" and the test checks it with lua_toboolean.
    bool TB(StringPtr a) { return String(a) == L"yes"; }
    double D() { return 2.5; }
    String S() { return String(L"owned"); }
    // The new Widget registers itself in its constructor and counts in gLive; the test then calls
    // add on it from script, so a returned object arrives usable.
    ScriptObject* Make() { return new Widget(); }
};

// Owns a child natively (held), adopted so scripts reach it through the owner.
class Owner : public ScriptObject {
public:
    // Order matters: the owner binds first, the child binds in its own constructor, is adopted so
    // scripts reach it through the owner, then held natively so collecting its script side does
    // not delete it before ~Owner does.
    Owner() {
        gLive++;
        Manager()->BindObject(L"_Owner", this, false);
        mChild = new Widget();
        Manager()->AdoptChild(this, mChild);
        Manager()->NativeHold(mChild);
    }
    ~Owner() override {
        // Deletes the held child natively; OwnerAndHeldChildDieTogetherInOneCollection expects
        // both objects and every binding gone after one collection of the owner.
        delete mChild;
        gLive--;
    }
    ScriptObject* Child() { return mChild; }
    Widget* mChild;
};

// Keeps a script function the way launcher controls keep their click
// functions: in its own table under a small key, called later by native code.
class Button : public ScriptObject {
public:
    // Key under which SetOnClick stores the script function in the object's table;
    // GlobalInstanceAndStoredCallbacks uses the same literal 16 with the lower-level calls.
    static const _dword _CLICK_KEY = 16;
    Button() {
        gLive++;
        Manager()->BindObject(L"_Button", this, false);
    }
    ~Button() override { gLive--; }

    // Reading onClick from a script always yields 0, not the stored function.
    int GetOnClick() { return 0; }
    // The int parameter is ignored: the function is taken from argument slot 0 of the current
    // call. The previous function is cleared first so reassigning onClick, as the coroutine test
    // does, replaces it instead of keeping both.
    void SetOnClick(int) {
        Manager()->ClearObjectFunction(this, mClickKey);
        // The returned key is kept for Click and Apply; ClearObjectFunction takes mClickKey by
        // reference and resets it to 0, as GlobalInstanceAndStoredCallbacks shows for its own key.
        mClickKey = Manager()->StoreArgumentFunction(this, _CLICK_KEY, 0);
    }
    void Click() {
        // A zero key means nothing has been assigned, so Click does nothing.
        if (mClickKey != 0)
            Manager()->CallFunction(this, (int)mClickKey);
    }
    // Calls the stored function with an argument and hands back its result.
    double Apply(double value) {
        // One double argument goes in and the call's result comes back through result;
        // inner->Apply(5) with a doubling function returns 10 in
        // CallbacksStoredAndCalledInsideCoroutines.
        Variable argument(L"", Variable::_TYPE_DOUBLE);
        argument.SetDouble(value);
        Variable result;
        Manager()->CallFunction(this, (int)mClickKey, &argument, 1, &result);
        return result.AsDouble();
    }
    _dword mClickKey = 0;
};

// Free function registered as the script global "joined"; it reads its arguments through the
// manager, so it only works while called from a script. joined('one', 2, 'three') gives "one, 2,
// three", with the number read as text.
void PrintJoined() {
    IScriptManager* m = Manager();
    String line;
    for (_dword i = 0; i < m->ArgumentCount(); i++) {
        if (i > 0)
            line += L", ";
        line += m->ArgText(i);
    }
    gCalls = line.Text();
}

// A getter and a method under one name, registered in either order.
template <int N>
class Shade : public ScriptObject {
public:
    // N picks the class name: Shade<1> binds as _GetterFirst, any other N as _MethodFirst, letting
    // one template back two classes registered in opposite orders.
    Shade() {
        gLive++;
        Manager()->BindObject(N == 1 ? L"_GetterFirst" : L"_MethodFirst", this, false);
    }
    ~Shade() override { gLive--; }
    // Serves both as the getter and as the method of the same name; the test only checks which one
    // a lookup returns.
    int Width() { return 5; }
    void SetWidth(int) {}
};

} // namespace

// Fixture that registers the test classes on each fresh manager, so every test starts with the
// same bindings and an empty gLive and gCalls.
class BindingTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // Reset after the base SetUp so no state leaks between tests that share these globals.
        gLive = 0;
        gCalls.clear();
        {
            // Each ScriptClass lives only in its block while members are added; the number becomes
            // the class's typeid, read back as 101 in
            // TypeConstantsOnClassAndObjectsAndProtectedMetatable.
            ScriptClass<Widget> cls(mManager, L"_Widget", 101);
            cls.Method<&Widget::Add>(L"add")
                .Method<&Widget::Fail>(L"fail")
                .Method<&Widget::Echo>(L"echo")
                .Method<&Widget::Join>(L"join")
                .Method<&Widget::Touch>(L"touch")
                .Method<&Widget::Nest>(L"nest")
                .Method<&Widget::CallState>(L"callState")
                .Property(L"width", &Widget::Width, &Widget::SetWidth)
                .ReadOnly(L"id", &Widget::Id);
            // A property with only a setter.
            ScriptNative none;
            // A zeroed ScriptNative serves as "no native function": as the getter slot for
            // "secret", which then reads nil, and as the function of "broken", whose call raises
            // "Internal Error : function empty".
            memset(&none, 0, sizeof(none));
            // Registered while the _Widget ScriptClass is still in scope, and the tests show
            // "secret" and "broken" land on _Widget.
            mManager->RegisterProperty(L"secret", none, nullptr, ScriptMethodOf(&Widget::SetSecret),
                                       &ScriptMethodThunk<void, int>::Call);
            // A member whose native function is missing.
            mManager->RegisterFunction(L"broken", none, &ScriptMethodThunk<void>::Call, false);
        }
        {
            ScriptClass<Gadget> cls(mManager, L"_Gadget", 102);
            // Besides touch, Gadget gets the catch-all getter and setter instead of named
            // properties.
            cls.Method<&Gadget::Touch>(L"touch").CatchAll(&Gadget::Get, &Gadget::Set);
        }
        {
            ScriptClass<Recorder> cls(mManager, L"_Recorder", 103);
            cls.Method<&Recorder::UT>(L"ut")
                .Method<&Recorder::IIII>(L"iiii")
                .Method<&Recorder::BWTTTT>(L"bwtttt")
                .Method<&Recorder::UTSUB>(L"utsub")
                .Method<&Recorder::TB>(L"tb")
                .Method<&Recorder::D>(L"d")
                .Method<&Recorder::S>(L"s")
                .Method<&Recorder::Make>(L"make");
        }
        {
            // Only child is exposed; the child's own add is reached through the returned Widget.
            ScriptClass<Owner> cls(mManager, L"_Owner", 104);
            cls.Method<&Owner::Child>(L"child");
        }
        {
            ScriptClass<Button> cls(mManager, L"_Button", 105);
            // onClick is a property whose setter stores the assigned function; click and apply
            // call it later.
            cls.Property(L"onClick", &Button::GetOnClick, &Button::SetOnClick)
                .Method<&Button::Click>(L"click")
                .Method<&Button::Apply>(L"apply");
        }
        // Registers the free function PrintJoined as the global "joined".
        RegisterScriptFunction(mManager, L"joined", &PrintJoined);
    }
    void TearDown() override {
        // The base TearDown destroys the manager first, which deletes every script-owned object,
        // so only then can gLive be expected back at zero.
        ScriptTest::TearDown();
        EXPECT_EQ(gLive, 0) << "native objects left alive";
    }
};

TEST_F(BindingTest, MethodCallWithTwoArgumentsReturnsNumber) {
    // 2 + 3.5 gives 5.5, proving both number arguments and the double result cross the binding.
    ASSERT_TRUE(Run(L"local w = _Widget.new(); r = w:add(2, 3.5)"));
    EXPECT_EQ(Number("r"), 5.5);
}

TEST_F(BindingTest, PropertiesGoThroughGetterAndSetter) {
    // rawget finds no 'width' because the handled setter stored the value natively only.
    ASSERT_TRUE(Run(L"w = _Widget.new(); w.width = 7; a = w.width; b = rawget(w, 'width'); i = w.id"));
    EXPECT_EQ(Number("a"), 7);
    EXPECT_TRUE(IsNil("b")) << "a handled setter stores nothing raw";
    EXPECT_EQ(Number("i"), 42);
    // The comma expression pushes the global w before passing index -1, and the pop right after
    // balances the stack.
    ScriptObject* object = mManager->ObjectAt(L, (lua_getglobal(L, "w"), -1));
    lua_pop(L, 1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<Widget*>(object)->mWidth, 7);
}

TEST_F(BindingTest, SetterOnlyReadsNilAndReadOnlyWriteIsStoredRaw) {
    // secret has no getter, so it reads nil; id has no setter, so writing it stores 5 raw in the
    // object table, and that own field is then what w.id returns.
    ASSERT_TRUE(Run(L"w = _Widget.new(); w.secret = 9; s = w.secret; w.id = 5; i = w.id; r = rawget(w, 'id')"));
    EXPECT_TRUE(IsNil("s"));
    EXPECT_EQ(Number("i"), 5);
    EXPECT_EQ(Number("r"), 5);
    lua_getglobal(L, "w");
    Widget* object = static_cast<Widget*>(mManager->ObjectAt(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->mSecret, 9);
}

TEST_F(BindingTest, LookupOrderOwnFieldsThenMembersThenGetters) {
    // An own field shadows a method; members shadow getters; a missing key is nil.
    ASSERT_TRUE(Run(L"w = _Widget.new(); rawset(w, 'add', 'mine'); a = w.add;"
                    L"v = _Widget.new(); t = type(v.add); n = v.nothing"));
    // rawset put 'mine' in the object's own table, which shadows the add method.
    EXPECT_EQ(Text("a"), "mine");
    EXPECT_EQ(Text("t"), "function");
    EXPECT_TRUE(IsNil("n"));
}

TEST_F(BindingTest, PrivateFieldTableAndCatchAllPair) {
    // color goes through the catch-all pair without being handled, sink is taken by Set, and magic
    // is answered by Get.
    ASSERT_TRUE(Run(L"g = _Gadget.new(); g.color = 'red'; c = g.color; raw = rawget(g, 'color');"
                    L"m = g.magic; g.sink = 'deep'; s = rawget(g, 'sink'); s2 = g.sink; g:touch()"));
    EXPECT_EQ(Text("c"), "red") << "stored in the private field table";
    EXPECT_TRUE(IsNil("raw")) << "not in the object table itself";
    EXPECT_EQ(Text("m"), "got magic");
    // sink was handled natively, so no raw field was stored.
    EXPECT_TRUE(IsNil("s"));
    EXPECT_EQ(gCalls, L"gadget;");
    lua_getglobal(L, "g");
    Gadget* gadget = static_cast<Gadget*>(mManager->ObjectAt(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(gadget, nullptr);
    EXPECT_EQ(gadget->mSunk, L"deep");
}

TEST_F(BindingTest, AssignmentToClassTableReachesEarlierObjects) {
    // twice is added to the class table after w exists and still reaches w; its body calls the
    // native add, so 4 + 4 gives 8.
    ASSERT_TRUE(Run(L"w = _Widget.new(); function _Widget.twice(self, x) return self:add(x, x) end;"
                    L"r = w:twice(4); c = type(_Widget.twice); g = _Gadget.twice"));
    EXPECT_EQ(Number("r"), 8);
    EXPECT_EQ(Text("c"), "function");
    // _Gadget has its own class table, so the addition does not reach it.
    EXPECT_TRUE(IsNil("g")) << "other classes are not extended";
}

TEST_F(BindingTest, ToStringUsesMemberOrNativeAddress) {
    // Without a tostring member the text is built from the native object's address; defining
    // _Widget.tostring makes tostring(w) call it, giving 'W' .. 42.
    ASSERT_TRUE(Run(L"w = _Widget.new(); a = tostring(w); function _Widget.tostring(self) return 'W' .. self.id end;"
                    L"b = tostring(w)"));
    lua_getglobal(L, "w");
    void* address = mManager->ObjectAt(L, -1);
    lua_pop(L, 1);
    char expected[64];
    // The expected text is built with the same format from the pointer ObjectAt returns.
    snprintf(expected, sizeof(expected), "table: 0x%p", address);
    EXPECT_EQ(Text("a"), expected);
    EXPECT_EQ(Text("b"), "W42");
}

TEST_F(BindingTest, TypeConstantsOnClassAndObjectsAndProtectedMetatable) {
    // typeid and typestr read the same on the class and on an object; the metatable compares equal
    // to the class table, and next(w) on a fresh object finds no field.
    ASSERT_TRUE(Run(L"w = _Widget.new(); a = _Widget.typeid; b = w.typeid; c = _Widget.typestr; d = w.typestr;"
                    L"same = getmetatable(w) == _Widget; fresh = next(w) == nil"));
    EXPECT_EQ(Number("a"), 101);
    EXPECT_EQ(Number("b"), 101);
    EXPECT_EQ(Text("c"), "_Widget");
    EXPECT_EQ(Text("d"), "_Widget");
    lua_getglobal(L, "same");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_getglobal(L, "fresh");
    EXPECT_TRUE(lua_toboolean(L, -1)) << "the hidden slot is not a field scripts can iterate";
    lua_pop(L, 2);
}

TEST_F(BindingTest, TooFewArgumentsReadZeroAndWrongSelfDoesNothing) {
    // add(4) runs with the second argument read as 0, giving 4; a self that is a plain table, a
    // _Gadget or nil makes the call return nothing, and touch on a _Gadget does not run.
    ASSERT_TRUE(Run(L"w = _Widget.new(); g = _Gadget.new(); a = w:add(4);"
                    L"b = w.add({}, 1, 2); c = w.add(g, 1, 2); w.touch(g); d = w.add(nil, 1, 2)"));
    EXPECT_EQ(Number("a"), 4);
    EXPECT_TRUE(IsNil("b"));
    EXPECT_TRUE(IsNil("c")) << "a _Widget method must not run on a _Gadget";
    EXPECT_TRUE(IsNil("d"));
    EXPECT_EQ(gCalls, L"");
}

TEST_F(BindingTest, PendingErrorSurfacesWithTracebackAndNextRunWorks) {
    LogCapture log;
    // The chunk name "@fail.lua" makes the error read "fail.lua:2:", since fail is called on the
    // chunk's second line.
    EXPECT_FALSE(Run(L"local w = _Widget.new()\nw:fail('disk on fire')", L"@fail.lua"));
    EXPECT_EQ(gCalls, L"fail;");
    EXPECT_TRUE(log.ErrorsHave(L"fail.lua:2: disk on fire"));
    EXPECT_TRUE(log.ErrorsHave(L"stack traceback:"));
    std::wstring last = mManager->LastError().Text();
    EXPECT_NE(last.find(L"disk on fire"), std::wstring::npos);
    // Caught by a script, and the manager is clean afterwards.
    ASSERT_TRUE(Run(L"local w = _Widget.new(); ok, msg = pcall(w.fail, w, 'oops'); r = w:add(1, 1)"));
    // pcall's false is a boolean, which the Text helper reads as "<nil>"; msg still carries the
    // raised text, and the following add proves the pending error was consumed.
    EXPECT_EQ(Text("ok"), "<nil>");
    EXPECT_NE(Text("msg").find("oops"), std::string::npos);
    EXPECT_EQ(Number("r"), 2);
}

TEST_F(BindingTest, MissingNativeFunctionRaisesInternalError) {
    LogCapture log;
    // "broken" was registered with the zeroed ScriptNative, so calling it fails the chunk and logs
    // the internal error.
    EXPECT_FALSE(Run(L"_Widget.new():broken()"));
    EXPECT_TRUE(log.ErrorsHave(L"Internal Error : function empty"));
}

TEST_F(BindingTest, TextArgumentsAndResultsOfAnyLength) {
    // 700 repetitions give a text far longer than a short buffer, while 'x' checks the shortest
    // one; join also turns the number 3 into "3".
    std::wstring code = L"w = _Widget.new(); long = string.rep('\u4e2d', 700);"
                        L"e = w:echo(long); s = w:echo('x'); j = w:join('a', long, 3)";
    ASSERT_TRUE(Run(code.c_str()));
    std::string chinese;
    // The expected string repeats the same three-byte sequence 700 times, matching the bytes the
    // Text helper reads back from the script's string.
    for (int i = 0; i < 700; i++)
        chinese += "\xe4\xb8\xad";
    EXPECT_EQ(Text("e"), chinese);
    EXPECT_EQ(Text("s"), "x");
    EXPECT_EQ(Text("j"), "a|" + chinese + "|3");
}

TEST_F(BindingTest, ThunkFamilySignatures) {
    // Each case runs one call on the shared Recorder r and compares what the method wrote to
    // gCalls.
    struct Case {
        const wchar_t* code;
        const wchar_t* calls;
    } cases[] = {
        {L"r:ut(7, 'seven')", L"7,seven"},
        {L"r:ut(-1)", L"4294967295,"},
        {L"r:iiii(1, -2, 3.9, -4)", L"1,-2,3,-4"},
        {L"r:bwtttt(true, 65, 'a', 'b', 'c', 'd')", L"1,65,a,b,c,d"},
        {L"r:bwtttt(nil, 70000, 'a')", L"0,4464,a,,,"},
        {L"r:utsub(3, 'x', 'owned', 9, false)", L"3,x,owned,9,0"},
        {L"joined('one', 2, 'three')", L"one, 2, three"},
    };
    // r is made once and reused by every case; each case clears gCalls first because the methods
    // overwrite it.
    ASSERT_TRUE(Run(L"r = _Recorder.new()"));
    for (const Case& c : cases) {
        gCalls.clear();
        EXPECT_TRUE(Run(c.code)) << c.code;
        EXPECT_EQ(gCalls, c.calls) << c.code;
    }
    ASSERT_TRUE(Run(L"a = r:tb('yes'); b = r:tb('no'); d = r:d(); s = r:s(); m = r:make(); t = m:add(1, 2)"));
    // tb returns a boolean, so the text read is "<nil>"; the truth values are then checked with
    // lua_toboolean.
    EXPECT_EQ(Text("a"), "<nil>") << "booleans are not texts";
    lua_getglobal(L, "a");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_getglobal(L, "b");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 2);
    EXPECT_EQ(Number("d"), 2.5);
    EXPECT_EQ(Text("s"), "owned");
    EXPECT_EQ(Number("t"), 3) << "a returned object is usable by the script";
}

TEST_F(BindingTest, CallStateIsTwoWhileMethodRuns) {
    // Inside the method the call state reads 2, and after the call it is back to 0.
    ASSERT_TRUE(Run(L"w = _Widget.new(); s = w:callState()"));
    EXPECT_EQ(Number("s"), 2);
    lua_getglobal(L, "w");
    ScriptObject* object = mManager->ObjectAt(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(object->mCallState, 0);
}

// Method calls while profiling take the full way in and out: each is
// counted once under its class and name, and the object's call state and the
// call records are back to rest afterwards, profiled or not.
TEST_F(BindingTest, MethodCallsCountedWhileProfiledAndAtRestAfterwards) {
    // The same object w is used by both rounds so its call state can be checked after each.
    ASSERT_TRUE(Run(L"w = _Widget.new()"));
    lua_getglobal(L, "w");
    ScriptObject* object = mManager->ObjectAt(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(object, nullptr);
    for (bool profiled : {true, false}) {
        mManager->SetProfiling(profiled);
        // s sums (i + 1) for i = 1 to 5, that is 2 + 3 + 4 + 5 + 6 = 20, with five add calls and
        // one join per round.
        ASSERT_TRUE(Run(L"s = 0 for i = 1, 5 do s = s + w:add(i, 1) end;"
                        L"j = w:join('a', 'b', 'c'); st = w:callState()"));
        // The capture starts after the run so it sees only the profile dump.
        LogCapture log;
        mManager->DumpProfile();
        mManager->SetProfiling(false);
        EXPECT_EQ(Number("s"), 20) << profiled;
        EXPECT_EQ(Text("j"), "a|b|c") << profiled;
        EXPECT_EQ(Number("st"), 2) << profiled;
        EXPECT_EQ(object->mCallState, 0) << profiled;
        // The profile lines appear only in the round run with profiling on.
        EXPECT_EQ(log.TraceHas(L"  [C], _Widget.add, (), called 5 time(s)"), profiled);
        EXPECT_EQ(log.TraceHas(L"  [C], _Widget.join, (), called 1 time(s)"), profiled);
    }
    // With profiling off again, an error still reaches its own call and the
    // next call runs.
    ASSERT_TRUE(Run(L"ok, msg = pcall(w.fail, w, 'stopped'); r = w:add(1, 2)"));
    EXPECT_NE(Text("msg").find("stopped"), std::string::npos);
    EXPECT_EQ(Number("r"), 3);
}

TEST_F(BindingTest, UnpinnedObjectIsDeletedWhenCollectedUnlessHeld) {
    // Both objects count in gLive once made; b is held natively before the script drops them.
    ASSERT_TRUE(Run(L"a = _Widget.new(); b = _Widget.new()"));
    EXPECT_EQ(gLive, 2);
    lua_getglobal(L, "b");
    ScriptObject* held = mManager->ObjectAt(L, -1);
    lua_pop(L, 1);
    mManager->NativeHold(held);
    ASSERT_TRUE(Run(L"a = nil; b = nil"));
    Collect();
    EXPECT_EQ(gLive, 1) << "the unheld object is deleted, the held one survives";
    // The held object lost its binding when collected, so no bound object remains.
    EXPECT_EQ(mManager->BoundObjectCount(), 0u) << "the held one lost its script side";
    // The test deletes the held object itself, since the collector no longer will.
    delete held;
    EXPECT_EQ(gLive, 0);
}

TEST_F(BindingTest, NativelyBoundObjectIsPinnedUntilReturnedToScript) {
    // Bound in its constructor and not yet given to a script, so the collection that follows must
    // not delete it.
    Widget* widget = new Widget(); // pinned by binding
    Collect();
    EXPECT_EQ(gLive, 1);
    Variable value(L"w", Variable::_TYPE_OBJECT);
    value.SetObject(widget);
    // Handing it to the script as global w gives the script ownership: after w = nil and a
    // collection gLive reaches 0.
    mManager->SetField(nullptr, L"w", value); // the script owns it now
    ASSERT_TRUE(Run(L"r = w:add(1, 2)"));
    EXPECT_EQ(Number("r"), 3);
    ASSERT_TRUE(Run(L"w = nil"));
    Collect();
    EXPECT_EQ(gLive, 0);
}

TEST_F(BindingTest, PinsKeepTheTableUntilUnpinned) {
    ASSERT_TRUE(Run(L"w = _Widget.new()"));
    lua_getglobal(L, "w");
    ScriptObject* object = mManager->ObjectAt(L, -1);
    lua_pop(L, 1);
    // Pins count: after two Pin calls the first Unpin still keeps the object, and only the second
    // lets a collection delete it.
    mManager->Pin(object);
    mManager->Pin(object);
    ASSERT_TRUE(Run(L"w = nil"));
    Collect();
    EXPECT_EQ(gLive, 1);
    mManager->Unpin(object);
    Collect();
    EXPECT_EQ(gLive, 1);
    mManager->Unpin(object);
    Collect();
    EXPECT_EQ(gLive, 0);
}

TEST_F(BindingTest, AdoptedChildLivesAsLongAsItsParent) {
    Widget* parent = new Widget();
    Widget* child = new Widget();
    // The child is reachable only through the parent, which itself is reachable only through the
    // global p set next.
    mManager->AdoptChild(parent, child);
    Variable value(L"p", Variable::_TYPE_OBJECT);
    value.SetObject(parent);
    mManager->SetField(nullptr, L"p", value);
    Collect();
    EXPECT_EQ(gLive, 2) << "the child is reachable through its parent";
    // Releasing the child lets the next collection delete it while the parent stays.
    mManager->ReleaseChild(parent, child);
    Collect();
    EXPECT_EQ(gLive, 1) << "released, the child is collected";
    ASSERT_TRUE(Run(L"p = nil"));
    Collect();
    EXPECT_EQ(gLive, 0);
}

TEST_F(BindingTest, ObjectDestroyedNativelyLeavesNoWayIn) {
    ASSERT_TRUE(Run(L"w = _Widget.new(); keep = w"));
    lua_getglobal(L, "w");
    ScriptObject* object = mManager->ObjectAt(L, -1);
    lua_pop(L, 1);
    mManager->NativeHold(object);
    // Deleting the held object natively removes its binding while the script still holds its table
    // in w and keep.
    delete object;
    EXPECT_EQ(gLive, 0);
    gCalls.clear();
    // Calls through keep do nothing and return nil, tostring still gives "table: 0x..." text, and
    // writing width is stored as a plain raw field.
    ASSERT_TRUE(Run(L"r = keep:add(1, 2); keep:touch(); s = tostring(keep); keep.width = 3; x = rawget(keep, 'width')"));
    EXPECT_TRUE(IsNil("r"));
    EXPECT_EQ(gCalls, L"");
    EXPECT_EQ(Text("s").rfind("table: 0x", 0), 0u);
    EXPECT_EQ(Number("x"), 3) << "with no object behind it the table keeps plain values";
    EXPECT_EQ(mManager->BoundObjectCount(), 0u);
    ASSERT_TRUE(Run(L"w = nil; keep = nil"));
    // Drops the remaining tables so TearDown finds no leftovers.
    Collect();
}

// A getter runs in the lookup's own frame unless the profiler watches calls;
// both ways read the same, check the self and end with the call state at 0.
TEST_F(BindingTest, GetterReadsAlikeProfiledOrNotAndNotAfterNativeDestroy) {
    // The same checks run with profiling off and on, since a getter takes a different way in when
    // the profiler watches calls.
    for (bool profiled : {false, true}) {
        mManager->SetProfiling(profiled);
        ASSERT_TRUE(Run(L"w = _Widget.new(); w.width = 12; a = w.width + w.id;"
                        L"d = _Widget.new(); b = d.width; d.width = 3; e = w.width .. ',' .. d.width"));
        mManager->SetProfiling(false);
        // w.width is 12 and w.id is 42, so a = 54; a new Widget's width reads 0.
        EXPECT_EQ(Number("a"), 54) << profiled;
        EXPECT_EQ(Number("b"), 0) << profiled;
        EXPECT_EQ(Text("e"), "12,3") << profiled;
        lua_getglobal(L, "w");
        Widget* object = static_cast<Widget*>(mManager->ObjectAt(L, -1));
        lua_pop(L, 1);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->mCallState, 0);
        // Native deletion of w; reading its width and id afterwards gives nil in both modes.
        delete object;
        ASSERT_TRUE(Run(L"a = w.width; i = w.id; w = nil; d = nil"));
        EXPECT_TRUE(IsNil("a")) << profiled;
        EXPECT_TRUE(IsNil("i")) << profiled;
        Collect();
    }
}

TEST_F(BindingTest, ArgumentAndResultTextsAreReleased) {
    // One hundred joins each pass three texts and return one; the later join still returns
    // "x|y|z".
    ASSERT_TRUE(Run(L"w = _Widget.new(); for i = 1, 100 do w:join('a', 'b', 'c') end"));
    // Raising through the pending error releases the texts too.
    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(Run(L"w:fail('again')"));
    // After repeated errors raised through the pending error, a normal call with texts still
    // works.
    ASSERT_TRUE(Run(L"r = w:join('x', 'y', 'z')"));
    EXPECT_EQ(Text("r"), "x|y|z");
}

TEST_F(BindingTest, LiveObjectCountReturnsToZeroAfterBadInput) {
    LogCapture log;
    // 50 Gadgets are left behind by a chunk that errors; the collection below must still delete
    // every one.
    EXPECT_FALSE(Run(L"local list = {} for i = 1, 50 do list[i] = _Gadget.new() end error('late')"));
    EXPECT_FALSE(Run(L"local w = _Widget.new() w:fail('x')"));
    EXPECT_FALSE(Run(L"local w = _Widget.new() w:broken()"));
    Collect();
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(mManager->BoundObjectCount(), 0u);
}

TEST_F(BindingTest, ScriptOwnedObjectsDieWithTheManager) {
    ASSERT_TRUE(Run(L"keep = {} for i = 1, 10 do keep[i] = _Widget.new() end"));
    EXPECT_EQ(gLive, 10);
    // Destroying the manager deletes the ten Widgets still held by the script table keep.
    mManager->Destroy();
    // Nulled so the fixture's TearDown does not destroy it again.
    mManager = nullptr;
    EXPECT_EQ(gLive, 0);
}

TEST_F(BindingTest, GlobalInstanceAndStoredCallbacks) {
    // Makes a _Widget instance under the global name _widget; a class name that does not exist
    // makes the call return false, checked at the end.
    ASSERT_TRUE(mManager->CreateGlobalInstance(L"_widget", L"_Widget"));
    ASSERT_TRUE(Run(L"r = _widget:add(2, 2)"));
    EXPECT_EQ(Number("r"), 4);
    lua_getglobal(L, "_widget");
    ScriptObject* object = mManager->ObjectAt(L, -1);
    lua_pop(L, 1);
    // A callback stored on the object under a small key, then called.
    ASSERT_TRUE(Run(L"function onClick(x) clicked = x end"));
    Variable function = mManager->GetField(nullptr, L"onClick");
    ASSERT_EQ(function.ValueType(), (_dword)Variable::_TYPE_FUNCTION);
    // The global function's reference is moved into the object's table under key 16, after which
    // the local reference reads 0.
    int reference = function.Function();
    mManager->MoveReferenceIntoObject(object, 16, reference);
    EXPECT_EQ(reference, 0);
    Variable argument(L"", Variable::_TYPE_WSTRING);
    argument.SetString(L"yes");
    mManager->CallFunction(object, 16, argument);
    EXPECT_EQ(Text("clicked"), "yes");
    _dword key = 16;
    // The key is passed by reference and reset to 0; calling key 16 afterwards does nothing, so
    // clicked stays nil.
    mManager->ClearObjectFunction(object, key);
    EXPECT_EQ(key, 0u);
    ASSERT_TRUE(Run(L"clicked = nil"));
    mManager->CallFunction(object, 16, argument);
    EXPECT_TRUE(IsNil("clicked"));
    EXPECT_FALSE(mManager->CreateGlobalInstance(L"x", L"_NoSuchClass"));
}

TEST_F(BindingTest, NativeCallsInsideCoroutines) {
    // The coroutine runs native calls before and after yield, then raises through fail; the second
    // resume reports false with the message.
    ASSERT_TRUE(Run(L"local co = coroutine.create(function() local w = _Widget.new(); r = w:add(1, 2);"
                    L" coroutine.yield(); m = w:join('a', 'b', 'c'); w:fail('inside') end)"
                    L" ok1 = coroutine.resume(co); ok2, msg = coroutine.resume(co)"));
    EXPECT_EQ(Number("r"), 3);
    EXPECT_EQ(Text("m"), "a|b|c");
    lua_getglobal(L, "ok1");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_getglobal(L, "ok2");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 2);
    EXPECT_NE(Text("msg").find("inside"), std::string::npos);
    // A fresh call on the main state works after the coroutine died with an error.
    ASSERT_TRUE(Run(L"r2 = _Widget.new():add(2, 2)"));
    EXPECT_EQ(Number("r2"), 4);
}

TEST_F(BindingTest, ClassWithoutPropertiesLooksUpInTablesAndCanBeExtended) {
    // _Recorder has no properties, yet extension through its class table, nil for missing keys,
    // raw field writes and typestr all behave like the other classes.
    ASSERT_TRUE(Run(L"r = _Recorder.new(); function _Recorder.extra(self, x) return x + 1 end;"
                    L"e = r:extra(1); n = r.nothing; r.field = 5; f = rawget(r, 'field'); t = r.typestr"));
    EXPECT_EQ(Number("e"), 2);
    EXPECT_TRUE(IsNil("n"));
    EXPECT_EQ(Number("f"), 5);
    EXPECT_EQ(Text("t"), "_Recorder");
}

TEST_F(BindingTest, OwnerAndHeldChildDieTogetherInOneCollection) {
    // c = nil drops the script's own reference to the child, so only the owner keeps it reachable.
    ASSERT_TRUE(Run(L"o = _Owner.new(); c = o:child(); r = c:add(2, 3); c = nil"));
    EXPECT_EQ(Number("r"), 5);
    EXPECT_EQ(gLive, 2);
    ASSERT_TRUE(Run(L"o = nil"));
    // One collection deletes both the owner and its held child, through ~Owner.
    Collect();
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(mManager->BoundObjectCount(), 0u);
}

TEST_F(BindingTest, ManyCollectedObjectsAreReleasedInOnePass) {
    // 20000 unreachable objects all released by one full collection, with no binding left.
    ASSERT_TRUE(Run(L"local t = {} for i = 1, 20000 do t[i] = _Widget.new() end t = nil"));
    Collect();
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(mManager->BoundObjectCount(), 0u);
}

TEST_F(BindingTest, PendingErrorBelongsToTheCallThatSetIt) {
    // nest sets "outer failed" then runs the inner code, whose add still gives 3; the outer pcall
    // then reports that error and the later add works.
    ASSERT_TRUE(Run(L"w = _Widget.new(); ok, msg = pcall(w.nest, w, 'inner = w:add(1, 2)'); after = w:add(2, 2)"));
    EXPECT_EQ(Number("inner"), 3) << "the nested call is not hit by the outer call's error";
    EXPECT_EQ(Text("ok"), "<nil>");
    EXPECT_NE(Text("msg").find("outer failed"), std::string::npos);
    EXPECT_EQ(Number("after"), 4);
}

// Native calls that run script code which calls back in, deeper than the
// call records' first block: each level keeps its own self, arguments and
// texts, and an error set at the bottom reaches only its own call.
TEST_F(BindingTest, NativeCallsNestedDeeplyKeepTheirOwnSelfAndArguments) {
    // apply calls onClick recursively from depth 1 to 50. Depth 50 returns 50 + 0.5 = 50.5 and
    // each of the 49 levels above adds 1, so r = 99.5. The joins before and after the inner call
    // must match at every level, and the pcall at the bottom catches its own error.
    ASSERT_TRUE(Run(L"b = _Button.new(); w = _Widget.new()\n"
                    L"b.onClick = function(depth)\n"
                    L"  if depth == 50 then\n"
                    L"    local ok, msg = pcall(w.fail, w, 'bottom')\n"
                    L"    bottom = msg\n"
                    L"    return w:add(depth, 0.5)\n"
                    L"  end\n"
                    L"  local before = w:join('x', depth, 'y')\n"
                    L"  local inner = b:apply(depth + 1)\n"
                    L"  local after = w:join('x', depth, 'y')\n"
                    L"  if before ~= after or before ~= 'x|' .. depth .. '|y' then\n"
                    L"    error('texts mixed at ' .. depth)\n"
                    L"  end\n"
                    L"  return inner + 1\n"
                    L"end\n"
                    L"r = b:apply(1); state = w:callState(); r2 = w:add(2, 3)"));
    // 50.5 from the bottom level plus 49 from the levels above it.
    EXPECT_EQ(Number("r"), 50.5 + 49);
    EXPECT_NE(Text("bottom").find("bottom"), std::string::npos);
    EXPECT_EQ(Number("state"), 2);
    EXPECT_EQ(Number("r2"), 5);
    EXPECT_TRUE(Run(L"ok, msg = pcall(w.fail, w, 'after'); r3 = w:add(1, 1)"));
    EXPECT_NE(Text("msg").find("after"), std::string::npos);
    EXPECT_EQ(Number("r3"), 2);
}

// Script functions stored on objects and called on objects from inside
// coroutines go through the coroutine's own stack, and still work once the
// coroutine is gone: clicked natively, then everything collected.
TEST_F(BindingTest, CallbacksStoredAndCalledInsideCoroutines) {
    // The first resume with tag 'a' clicks b, which appends "a", and gets 21 * 2 = 42. The second
    // resume sets tag to 'b', clicks again for "b", then replaces onClick with a closure that
    // appends '+' .. tag and returns 4 * 2 = 8.
    ASSERT_TRUE(Run(L"clicks = '' b = _Button.new()\n"
                    L"co = coroutine.create(function(tag)\n"
                    L"  local inner = _Button.new()\n"
                    L"  b.onClick = function() clicks = clicks .. tag end\n"
                    L"  inner.onClick = function(x) return (x or 0) * 2 end\n"
                    L"  b:click()\n"
                    L"  local got = inner:apply(21)\n"
                    L"  tag = coroutine.yield(got)\n"
                    L"  b:click()\n"
                    L"  b.onClick = function() clicks = clicks .. '+' .. tag end\n"
                    L"  keep = inner\n"
                    L"  return inner:apply(4)\n"
                    L"end)\n"
                    L"ok1, got1 = coroutine.resume(co, 'a') ok1 = tostring(ok1)\n"
                    L"ok2, got2 = coroutine.resume(co, 'b') ok2 = tostring(ok2)\n"
                    L"status = coroutine.status(co)"));
    EXPECT_EQ(Text("ok1"), "true");
    EXPECT_EQ(Number("got1"), 42);
    EXPECT_EQ(Text("ok2"), "true");
    EXPECT_EQ(Number("got2"), 8);
    EXPECT_EQ(Text("status"), "dead");
    // Both clicks inside the coroutine used the tag current at that moment, giving "ab".
    EXPECT_EQ(Text("clicks"), "ab") << "the closure sees the coroutine's own upvalue";

    // Clicked natively, outside any script, after the coroutine ended.
    lua_getglobal(L, "b");
    Button* button = static_cast<Button*>(mManager->ObjectAt(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(button, nullptr);
    // Each native click runs the last closure, appending "+b", so clicks becomes "ab+b+b".
    button->Click();
    button->Click();
    EXPECT_EQ(Text("clicks"), "ab+b+b");
    lua_getglobal(L, "keep");
    Button* inner = static_cast<Button*>(mManager->ObjectAt(L, -1));
    lua_pop(L, 1);
    ASSERT_NE(inner, nullptr);
    // Applying 5 to the inner button's doubling function gives 10, called natively from outside
    // the coroutine.
    EXPECT_EQ(inner->Apply(5), 10);
    EXPECT_EQ(lua_gettop(L), 0) << "nothing left on the main stack";

    // Collecting the coroutine and both buttons deletes them.
    EXPECT_EQ(gLive, 2);
    ASSERT_TRUE(Run(L"co = nil b = nil keep = nil"));
    Collect();
    // Collected twice before checking that the two buttons and every binding are gone.
    Collect();
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(mManager->BoundObjectCount(), 0u);
    ASSERT_TRUE(Run(L"r = _Widget.new():add(1, 1)"));
    EXPECT_EQ(Number("r"), 2);
}

// Objects returned to, adopted and collected from inside a coroutine, with
// the collector (and so the release hook) running on the coroutine.
TEST_F(BindingTest, ObjectsMadeAndCollectedInsideCoroutines) {
    // Each of 200 iterations makes an Owner and reaches its child; the last add gives 200 + 1 =
    // 201. The collections and the button's click also run on the coroutine.
    ASSERT_TRUE(Run(L"co = coroutine.wrap(function()\n"
                    L"  for i = 1, 200 do local o = _Owner.new(); local c = o:child(); r = c:add(i, 1) end\n"
                    L"  collectgarbage() collectgarbage()\n"
                    L"  local b = _Button.new() b.onClick = function() n = (n or 0) + 1 end b:click()\n"
                    L"  b = nil collectgarbage() collectgarbage()\n"
                    L"  return 'done'\n"
                    L"end)\n"
                    L"res = co()"));
    EXPECT_EQ(Text("res"), "done");
    EXPECT_EQ(Number("r"), 201);
    EXPECT_EQ(Number("n"), 1);
    // The bound only requires most of the 200 owners and children to be released by the
    // collections run inside the coroutine.
    EXPECT_LE(gLive, 4) << "the collector inside the coroutine released the owners and their children";
    ASSERT_TRUE(Run(L"co = nil"));
    Collect();
    Collect();
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(mManager->BoundObjectCount(), 0u);
    EXPECT_EQ(lua_gettop(L), 0);
}

// Each object has a metatable of its own; a metamethod added to the class
// table still reaches objects made before, of classes with and without
// getters and with a private field table, and lookups still follow the
// class's members after the addition.
TEST_F(BindingTest, MetamethodsAndMembersAddedToClassesReachEarlierObjects) {
    // __add and a replacement add are defined on the three class tables after their objects exist,
    // then add is removed from _Widget again.
    ASSERT_TRUE(Run(L"w = _Widget.new() r = _Recorder.new() g = _Gadget.new()\n"
                    L"before = w:add(1, 1) + (r:d())\n"
                    L"function _Widget.__add(a, b) return 'w+' end\n"
                    L"function _Recorder.__add(a, b) return 'r+' end\n"
                    L"function _Gadget.__add(a, b) return 'g+' end\n"
                    L"function _Widget.add(self, a, b) return 'replaced' end\n"
                    L"sums = (w + 1) .. (r + 1) .. (g + 1)\n"
                    L"after = w:add(1, 1)\n"
                    L"_Widget.add = nil\n"
                    L"gone = w.add\n"
                    L"same = getmetatable(w) == _Widget and getmetatable(r) == _Recorder and getmetatable(g) == _Gadget\n"
                    L"same = tostring(same)"));
    // w:add(1, 1) gives 2 and r:d() gives 2.5, read before any class is changed.
    EXPECT_EQ(Number("before"), 2 + 2.5);
    EXPECT_EQ(Text("sums"), "w+r+g+");
    // The script-defined add replaces the native one for w as well.
    EXPECT_EQ(Text("after"), "replaced") << "a member kept by an object's lookup table is replaced";
    // With add removed from the class table, w has no add left.
    EXPECT_TRUE(IsNil("gone"));
    EXPECT_EQ(Text("same"), "true");
}

// Members come before getters, whichever was registered first and whenever
// a script adds or removes the member on the class table.
TEST_F(BindingTest, MembersHideGettersOfTheSameName) {
    {
        ScriptClass<Shade<1>> cls(mManager, L"_GetterFirst", 901);
        // Registers the getter before the method of the same name; _MethodFirst below uses the
        // opposite order, and both must give the method.
        cls.Property(L"width", &Shade<1>::Width, &Shade<1>::SetWidth).Method<&Shade<1>::Width>(L"width");
    }
    {
        ScriptClass<Shade<2>> cls(mManager, L"_MethodFirst", 902);
        cls.Method<&Shade<2>::Width>(L"width").Property(L"width", &Shade<2>::Width, &Shade<2>::SetWidth);
    }
    // Setting _Widget.width makes the member hide the getter for old and new objects, removing it
    // brings the getter back, and a member whose value is false still hides the id getter.
    ASSERT_TRUE(Run(L"a = type(_GetterFirst.new().width) b = type(_MethodFirst.new().width)\n"
                    L"w = _Widget.new() w.width = 3\n"
                    L"before = w.width\n"
                    L"_Widget.width = 'member'\n"
                    L"hidden = w.width .. '/' .. _Widget.new().width\n"
                    L"_Widget.width = nil\n"
                    L"back = w.width\n"
                    L"_Widget.id = false\n"
                    L"falseMember = tostring(w.id)\n"
                    L"_Widget.id = nil\n"
                    L"id = w.id"));
    EXPECT_EQ(Text("a"), "function");
    EXPECT_EQ(Text("b"), "function");
    EXPECT_EQ(Number("before"), 3);
    // Both an existing and a new Widget see the member text instead of the width getter.
    EXPECT_EQ(Text("hidden"), "member/member");
    EXPECT_EQ(Number("back"), 3);
    EXPECT_EQ(Text("falseMember"), "false") << "a member whose value is false still hides the getter";
    EXPECT_EQ(Number("id"), 42);
}

// The map from metatables to bindings: keys that crowd one region (tables
// come from one allocator), erased in several orders, every other key still
// found and every erased one gone.
TEST(ScriptMetaMapTest, FindsWhatIsLeftAfterErasing) {
    // Each pattern sets the spacing of the synthetic keys and how often they are erased.
    struct Pattern {
        const char* mName;
        int mStride; // bytes between keys
        int mEraseEvery;
    };
    // "all" erases every key; the other patterns erase every 2nd, 3rd or 5th, always including key
    // 0.
    const Pattern patterns[] = {{"dense", 16, 2}, {"sparse", 4096, 3}, {"odd stride", 48, 5}, {"all", 64, 1}};
    // The map keeps each binding's object and class beside it: two classes,
    // objects that are only compared, never read.
    static int objects[500];
    static int classes[2];
    static ScriptBinding bindings[500];
    ScriptBinding* values[500];
    for (int i = 0; i < 500; i++) {
        bindings[i].mObject = (ScriptObject*)&objects[i];
        // Bindings alternate between the two classes, so FindObject can be checked against the
        // right and the wrong class.
        bindings[i].mClass = &classes[i % 2];
        values[i] = &bindings[i];
    }
    for (const Pattern& pattern : patterns) {
        ScriptMetaMap map;
        // Keys are only compared, never read.
        auto key = [&](int i) { return (const void*)((uintptr_t)0x100000 + (uintptr_t)i * pattern.mStride); };
        for (int i = 0; i < 500; i++)
            map.Insert(key(i), values[i]);
        for (int i = 0; i < 500; i += pattern.mEraseEvery)
            map.Erase(key(i));
        // Erasing a key that was never inserted must leave every other entry in place.
        map.Erase(key(1000)); // never there
        for (int i = 0; i < 500; i++) {
            // Key i was erased when i is a multiple of the pattern's step.
            bool erased = i % pattern.mEraseEvery == 0;
            ScriptBinding* expected = erased ? nullptr : values[i];
            ASSERT_EQ(map.Find(key(i)), expected) << pattern.mName << " key " << i;
            // Entries moved back into holes bring their object and class.
            ASSERT_EQ(map.FindObject(key(i), &classes[i % 2]), erased ? nullptr : (ScriptObject*)&objects[i])
                << pattern.mName << " key " << i;
            ASSERT_EQ(map.FindObject(key(i), &classes[(i + 1) % 2]), nullptr)
                << pattern.mName << " key " << i << ": an object of the other class";
        }
        ASSERT_EQ(map.FindObject(key(1000), &classes[0]), nullptr) << pattern.mName;
        // Key 0 was erased in every pattern, so this insert is new; the one after it replaces the
        // value and with it the class FindObject matches.
        map.Insert(key(0), values[1]);
        EXPECT_EQ(map.Find(key(0)), values[1]) << pattern.mName;
        EXPECT_EQ(map.FindObject(key(0), &classes[1]), (ScriptObject*)&objects[1]) << pattern.mName;
        map.Insert(key(0), values[2]);
        EXPECT_EQ(map.Find(key(0)), values[2]) << pattern.mName << ": a second insert replaces";
        EXPECT_EQ(map.FindObject(key(0), &classes[0]), (ScriptObject*)&objects[2]) << pattern.mName;
        EXPECT_EQ(map.FindObject(key(0), &classes[1]), nullptr) << pattern.mName;
    }
}

TEST(ScriptMetaMapTest, FindsAnObjectByItsClassTagOnly) {
    // Only the tags' addresses are compared, so single static chars serve as tags.
    static char tagA, tagB;
    static int objects[3];
    // untagged gets no tag, and the test expects FindTagged never to match it.
    ScriptClassRecord a, b, untagged;
    a.mTag = &tagA;
    b.mTag = &tagB;
    ScriptBinding bindings[3];
    ScriptClassRecord* records[3] = {&a, &b, &untagged};
    ScriptMetaMap map;
    for (int i = 0; i < 3; i++) {
        bindings[i].mObject = (ScriptObject*)&objects[i];
        bindings[i].mClass = records[i];
        // Keys are 0x1000, 0x1010 and 0x1020; the lambda below rebuilds the same values, and
        // key(3) was never inserted.
        map.Insert((const void*)(uintptr_t)(0x1000 + 16 * i), &bindings[i]);
    }
    auto key = [](int i) { return (const void*)(uintptr_t)(0x1000 + 16 * i); };
    EXPECT_EQ((ScriptObject*)&objects[0], map.FindTagged(key(0), &tagA));
    EXPECT_EQ(nullptr, map.FindTagged(key(0), &tagB));
    EXPECT_EQ((ScriptObject*)&objects[1], map.FindTagged(key(1), &tagB));
    // The object exists, but its class record has no tag to match.
    EXPECT_EQ(nullptr, map.FindTagged(key(2), &tagA)) << "a class registered for no native class";
    EXPECT_EQ(nullptr, map.FindTagged(key(3), &tagA)) << "no object";
}
