// Every signature of the thunk family, registered on one class and called
// from a script: each method records the arguments it received.
#include "tests/script/ScriptFixture.h"

#include "common/StringFormatter.h"

namespace {

// Each Signatures method overwrites this with the arguments it received, joined with "|", or with
// "()" when it takes none. The test clears it before every call and compares it afterwards.
std::wstring gCalls;
// Live Part instances. The constructor adds one and the destructor takes one away, so a count of
// zero at the end means every Part the script received has been destroyed.
int gParts = 0;

// Overload resolution picks a Piece by the parameter's declared type. Unsigned types print with
// %u, int with %d so that -1 stays "-1", bool prints as "1" or "0", and both string kinds give
// their text.
std::wstring Piece(_dword v) { return FormatString(L"%u", v).Text(); }
std::wstring Piece(int v) { return FormatString(L"%d", v).Text(); }
std::wstring Piece(bool v) { return v ? L"1" : L"0"; }
std::wstring Piece(_word v) { return FormatString(L"%u", v).Text(); }
std::wstring Piece(StringPtr v) { return v.Text(); }
std::wstring Piece(const String& v) { return v.Text(); }

// Expands Piece over each argument into an array, so pieces keep parameter order. It then
// concatenates them with "|" between neighbours and none before the first. For example, Join("t0",
// false) builds "t0" and then "t0|0". Every caller passes at least one value.
template <typename... A>
std::wstring Join(A... values) {
    std::wstring pieces[] = {Piece(values)...};
    std::wstring joined;
    for (const std::wstring& piece : pieces)
        joined += (joined.empty() ? L"" : L"|") + piece;
    return joined;
}

// An object that a bound method can hand to the script. Constructing one binds the new instance
// under "_Part" and counts it in gParts.
class Part : public ScriptObject {
public:
    Part() {
        gParts++;
        gGlobal->mScriptManager->BindObject(L"_Part", this, false);
    }
    ~Part() override { gParts--; }
};

// One method per signature under test. Each writes what it received into gCalls. Where a method
// returns a value, it is a fixed one, and the case table names it as the script-side result.
class Signatures : public ScriptObject {
public:
    Signatures() { gGlobal->mScriptManager->BindObject(L"_Signatures", this, false); }
    // M0 to M4 take no arguments and cover the return types: an owned String, int, double,
    // StringPtr and bool.
    String M0() { gCalls = L"()"; return String(L"owned"); }
    int M1() { gCalls = L"()"; return -7; }
    double M2() { gCalls = L"()"; return 0.25; }
    StringPtr M3() { gCalls = L"()"; return L"text"; }
    bool M4() { gCalls = L"()"; return true; }
    void M5(_dword a0) { gCalls = Join(a0); }
    void M6(int a0) { gCalls = Join(a0); }
    void M7(bool a0) { gCalls = Join(a0); }
    void M8(StringPtr a0) { gCalls = Join(a0); }
    bool M9(StringPtr a0) { gCalls = Join(a0); return true; }
    void M10(StringPtr a0, bool a1) { gCalls = Join(a0, a1); }
    void M11(StringPtr a0, StringPtr a1) { gCalls = Join(a0, a1); }
    void M12(StringPtr a0, StringPtr a1, StringPtr a2) { gCalls = Join(a0, a1, a2); }
    StringPtr M13(StringPtr a0, StringPtr a1, StringPtr a2) { gCalls = Join(a0, a1, a2); return L"text"; }
    void M14(StringPtr a0, StringPtr a1, StringPtr a2, StringPtr a3) { gCalls = Join(a0, a1, a2, a3); }
    void M15(StringPtr a0, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5) { gCalls = Join(a0, a1, a2, a3, a4, a5); }
    void M16(StringPtr a0, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5, StringPtr a6, StringPtr a7, StringPtr a8, StringPtr a9) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); }
    void M17(StringPtr a0, _dword a1) { gCalls = Join(a0, a1); }
    void M18(StringPtr a0, StringPtr a1, _dword a2, _dword a3) { gCalls = Join(a0, a1, a2, a3); }
    void M19(StringPtr a0, _dword a1, bool a2) { gCalls = Join(a0, a1, a2); }
    void M20(StringPtr a0, StringPtr a1, _dword a2, bool a3) { gCalls = Join(a0, a1, a2, a3); }
    void M21(_dword a0, _dword a1) { gCalls = Join(a0, a1); }
    void M22(_dword a0, _dword a1, StringPtr a2) { gCalls = Join(a0, a1, a2); }
    // The middle parameter is a _word, so case m23 passes 65537 and expects 1: only the low 16
    // bits survive, and 65537 - 65536 = 1.
    void M23(_dword a0, _word a1, _dword a2) { gCalls = Join(a0, a1, a2); }
    // Mixes a StringPtr and a String taken by value in one signature.
    void M24(_dword a0, StringPtr a1, String a2, _dword a3, bool a4) { gCalls = Join(a0, a1, a2, a3, a4); }
    // The leading _word gets 65536 in case m25 and arrives as 0, since 65536 is exactly 2^16.
    void M25(_word a0, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4) { gCalls = Join(a0, a1, a2, a3, a4); }
    void M26(int a0, int a1) { gCalls = Join(a0, a1); }
    void M27(int a0, int a1, int a2, int a3) { gCalls = Join(a0, a1, a2, a3); }
    void M28(int a0, int a1, int a2, int a3, _dword a4) { gCalls = Join(a0, a1, a2, a3, a4); }
    void M29(_dword a0, int a1, int a2, int a3, int a4, _dword a5) { gCalls = Join(a0, a1, a2, a3, a4, a5); }
    void M30(_dword a0, StringPtr a1, int a2, int a3, int a4, int a5, _dword a6) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6); }
    void M31(int a0, int a1, int a2, int a3, StringPtr a4, StringPtr a5, StringPtr a6, _dword a7) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7); }
    // The only method that returns an object: a fresh Part. The script is expected to see it as a
    // table, and the final gParts check expects it to be destroyed once the script drops it.
    ScriptObject* M32(int a0, int a1, int a2, int a3, StringPtr a4, StringPtr a5, StringPtr a6, _dword a7, _dword a8) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8); return new Part(); }
    void M33(int a0, int a1, int a2, int a3, StringPtr a4, _dword a5, bool a6, _dword a7) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7); }
    void M34(_dword a0, int a1, int a2, int a3, int a4, StringPtr a5, _dword a6, _dword a7, _dword a8, _dword a9) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); }
    void M35(_dword a0, int a1, int a2, int a3, int a4, StringPtr a5, StringPtr a6, _dword a7, _dword a8, _dword a9, _dword a10) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); }
    void M36(_dword a0, int a1, int a2, int a3, int a4, StringPtr a5, _dword a6, _dword a7, _dword a8, StringPtr a9, StringPtr a10, _dword a11) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11); }
    void M37(_dword a0, _dword a1, _dword a2, _dword a3, _dword a4, _dword a5, StringPtr a6, StringPtr a7) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7); }
    void M38(bool a0, _word a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5) { gCalls = Join(a0, a1, a2, a3, a4, a5); }
    void M39(bool a0, _word a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5, _dword a6) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6); }
    void M40(bool a0, _word a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5, _dword a6, StringPtr a7) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7); }
    void M41(bool a0, _word a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5, StringPtr a6, StringPtr a7, _dword a8, StringPtr a9) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); }
    void M42(bool a0, _word a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5, StringPtr a6, StringPtr a7, _dword a8, StringPtr a9, StringPtr a10) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); }
    void M43(bool a0, _word a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5, StringPtr a6, StringPtr a7, StringPtr a8) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8); }
    void M44(bool a0, _word a1, _dword a2, StringPtr a3, StringPtr a4, StringPtr a5, StringPtr a6, StringPtr a7, _dword a8, StringPtr a9) { gCalls = Join(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); }
};

} // namespace

// Registers Part and Signatures, creates one Signatures from script, then calls each bound method
// with literal arguments. For each call it checks both what the C++ side received and what the
// script got back.
TEST_F(ScriptTest, EveryThunkSignatureReceivesItsArguments) {
    { ScriptClass<Part> parts(mManager, L"_Part", 1); }
    {
        // The script name of each bound method is the lower-case form of its C++ name, and the
        // case table uses those names.
        ScriptClass<Signatures> cls(mManager, L"_Signatures", 2);
        cls
            .Method<&Signatures::M0>(L"m0")
            .Method<&Signatures::M1>(L"m1")
            .Method<&Signatures::M2>(L"m2")
            .Method<&Signatures::M3>(L"m3")
            .Method<&Signatures::M4>(L"m4")
            .Method<&Signatures::M5>(L"m5")
            .Method<&Signatures::M6>(L"m6")
            .Method<&Signatures::M7>(L"m7")
            .Method<&Signatures::M8>(L"m8")
            .Method<&Signatures::M9>(L"m9")
            .Method<&Signatures::M10>(L"m10")
            .Method<&Signatures::M11>(L"m11")
            .Method<&Signatures::M12>(L"m12")
            .Method<&Signatures::M13>(L"m13")
            .Method<&Signatures::M14>(L"m14")
            .Method<&Signatures::M15>(L"m15")
            .Method<&Signatures::M16>(L"m16")
            .Method<&Signatures::M17>(L"m17")
            .Method<&Signatures::M18>(L"m18")
            .Method<&Signatures::M19>(L"m19")
            .Method<&Signatures::M20>(L"m20")
            .Method<&Signatures::M21>(L"m21")
            .Method<&Signatures::M22>(L"m22")
            .Method<&Signatures::M23>(L"m23")
            .Method<&Signatures::M24>(L"m24")
            .Method<&Signatures::M25>(L"m25")
            .Method<&Signatures::M26>(L"m26")
            .Method<&Signatures::M27>(L"m27")
            .Method<&Signatures::M28>(L"m28")
            .Method<&Signatures::M29>(L"m29")
            .Method<&Signatures::M30>(L"m30")
            .Method<&Signatures::M31>(L"m31")
            .Method<&Signatures::M32>(L"m32")
            .Method<&Signatures::M33>(L"m33")
            .Method<&Signatures::M34>(L"m34")
            .Method<&Signatures::M35>(L"m35")
            .Method<&Signatures::M36>(L"m36")
            .Method<&Signatures::M37>(L"m37")
            .Method<&Signatures::M38>(L"m38")
            .Method<&Signatures::M39>(L"m39")
            .Method<&Signatures::M40>(L"m40")
            .Method<&Signatures::M41>(L"m41")
            .Method<&Signatures::M42>(L"m42")
            .Method<&Signatures::M43>(L"m43")
            .Method<&Signatures::M44>(L"m44");
    }
    // One row per bound method: the script-side name, the argument list as Lua source, the
    // expected gCalls text, and the expected value of result. That value is "table" whenever the
    // call returns a table and tostring of the value otherwise. Every method with no return value
    // is expected to give back a table.
    struct Case {
        const wchar_t* method;
        const wchar_t* arguments;
        const wchar_t* received;
        const char* result;
    } cases[] = {
        {L"m0", L"", L"()", "owned"},
        {L"m1", L"", L"()", "-7"},
        {L"m2", L"", L"()", "0.25"},
        {L"m3", L"", L"()", "text"},
        {L"m4", L"", L"()", "true"},
        {L"m5", L"100", L"100", "table"},
        {L"m6", L"-1", L"-1", "table"},
        {L"m7", L"true", L"1", "table"},
        {L"m8", L"'t0'", L"t0", "table"},
        {L"m9", L"'t0'", L"t0", "true"},
        {L"m10", L"'t0',false", L"t0|0", "table"},
        {L"m11", L"'t0','t1'", L"t0|t1", "table"},
        {L"m12", L"'t0','t1','t2'", L"t0|t1|t2", "table"},
        {L"m13", L"'t0','t1','t2'", L"t0|t1|t2", "text"},
        {L"m14", L"'t0','t1','t2','t3'", L"t0|t1|t2|t3", "table"},
        {L"m15", L"'t0','t1','t2','t3','t4','t5'", L"t0|t1|t2|t3|t4|t5", "table"},
        {L"m16", L"'t0','t1','t2','t3','t4','t5','t6','t7','t8','t9'", L"t0|t1|t2|t3|t4|t5|t6|t7|t8|t9", "table"},
        {L"m17", L"'t0',101", L"t0|101", "table"},
        {L"m18", L"'t0','t1',102,103", L"t0|t1|102|103", "table"},
        {L"m19", L"'t0',101,true", L"t0|101|1", "table"},
        {L"m20", L"'t0','t1',102,false", L"t0|t1|102|0", "table"},
        {L"m21", L"100,101", L"100|101", "table"},
        {L"m22", L"100,101,'t2'", L"100|101|t2", "table"},
        {L"m23", L"100,65537,102", L"100|1|102", "table"},
        {L"m24", L"100,'t1','t2',103,true", L"100|t1|t2|103|1", "table"},
        {L"m25", L"65536,'t1','t2','t3','t4'", L"0|t1|t2|t3|t4", "table"},
        {L"m26", L"-1,-2", L"-1|-2", "table"},
        {L"m27", L"-1,-2,-3,-4", L"-1|-2|-3|-4", "table"},
        {L"m28", L"-1,-2,-3,-4,104", L"-1|-2|-3|-4|104", "table"},
        {L"m29", L"100,-2,-3,-4,-5,105", L"100|-2|-3|-4|-5|105", "table"},
        {L"m30", L"100,'t1',-3,-4,-5,-6,106", L"100|t1|-3|-4|-5|-6|106", "table"},
        {L"m31", L"-1,-2,-3,-4,'t4','t5','t6',107", L"-1|-2|-3|-4|t4|t5|t6|107", "table"},
        {L"m32", L"-1,-2,-3,-4,'t4','t5','t6',107,108", L"-1|-2|-3|-4|t4|t5|t6|107|108", "table"},
        {L"m33", L"-1,-2,-3,-4,'t4',105,true,107", L"-1|-2|-3|-4|t4|105|1|107", "table"},
        {L"m34", L"100,-2,-3,-4,-5,'t5',106,107,108,109", L"100|-2|-3|-4|-5|t5|106|107|108|109", "table"},
        {L"m35", L"100,-2,-3,-4,-5,'t5','t6',107,108,109,110", L"100|-2|-3|-4|-5|t5|t6|107|108|109|110", "table"},
        {L"m36", L"100,-2,-3,-4,-5,'t5',106,107,108,'t9','t10',111", L"100|-2|-3|-4|-5|t5|106|107|108|t9|t10|111", "table"},
        {L"m37", L"100,101,102,103,104,105,'t6','t7'", L"100|101|102|103|104|105|t6|t7", "table"},
        {L"m38", L"true,65537,'t2','t3','t4','t5'", L"1|1|t2|t3|t4|t5", "table"},
        {L"m39", L"true,65537,'t2','t3','t4','t5',106", L"1|1|t2|t3|t4|t5|106", "table"},
        {L"m40", L"true,65537,'t2','t3','t4','t5',106,'t7'", L"1|1|t2|t3|t4|t5|106|t7", "table"},
        {L"m41", L"true,65537,'t2','t3','t4','t5','t6','t7',108,'t9'", L"1|1|t2|t3|t4|t5|t6|t7|108|t9", "table"},
        {L"m42", L"true,65537,'t2','t3','t4','t5','t6','t7',108,'t9','t10'", L"1|1|t2|t3|t4|t5|t6|t7|108|t9|t10", "table"},
        {L"m43", L"true,65537,'t2','t3','t4','t5','t6','t7','t8'", L"1|1|t2|t3|t4|t5|t6|t7|t8", "table"},
        {L"m44", L"true,65537,102,'t3','t4','t5','t6','t7',108,'t9'", L"1|1|102|t3|t4|t5|t6|t7|108|t9", "table"},
    };
    // A single Signatures instance, made by the script and kept in the global s, serves every
    // case.
    ASSERT_TRUE(Run(L"s = _Signatures.new()"));
    for (const Case& c : cases) {
        // Cleared first so that a call which never reaches the C++ method leaves it empty and
        // fails the comparison, rather than matching the previous row.
        gCalls.clear();
        // For row m5 this builds "local r = s:m5(100) result = type(r) == 'table' and 'table' or
        // tostring(r)".
        std::wstring code = std::wstring(L"local r = s:") + c.method + L"(" + c.arguments +
                            L") result = type(r) == 'table' and 'table' or tostring(r)";
        // The method name is streamed into every failure message so a failing row can be
        // identified.
        ASSERT_TRUE(Run(code.c_str())) << c.method;
        EXPECT_EQ(gCalls, c.received) << c.method;
        // Text reads the script global result. For m2, tostring(0.25) must give "0.25", and for m4
        // the bool must come back as "true".
        EXPECT_EQ(Text("result"), c.result) << c.method;
    }
    // Dropping both globals leaves the script holding no reference to the Signatures object or to
    // the Part that m32 returned.
    ASSERT_TRUE(Run(L"s = nil result = nil"));
    Collect();
    // Zero here holds only if collection destroyed the Part from m32, whose destructor decrements
    // the count.
    EXPECT_EQ(gParts, 0);
}
