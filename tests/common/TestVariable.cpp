/*
 * Tests Variable, a named tree of typed values. Tables hold named members and arrays hold elements
 * named by index, and a table array keeps a template whose members each element receives. Find
 * resolves dotted paths with [index] and "#" for the element count. On failure Find and Create
 * return the shared Error variable instead of null, and that variable ignores writes. The tests
 * also cover deep copy and self-assignment, a hook called on overwrite, clear and destruction,
 * numeric conversion between types, owned text and byte copies, and refused scalar writes.
 */
#include "common/Variable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

// An array of three tables {x = i}, as a script would hand it over.
static void MakeList(Variable& root) {
    // Combining the table and array flags gives a table array with a template. The "x" created on
    // the list goes into the template, so each element from ResizeArray(3) has its own "x".
    Variable& list = root.Create(L"list", Variable::_TYPE_TABLE | Variable::_TYPE_ARRAY);
    ASSERT_FALSE(list.IsError());
    list.Create(L"x", Variable::_TYPE_INT32);
    ASSERT_TRUE(list.ResizeArray(3));
    // Member(i) indexes the elements; each "x" gets i * 10, so the values are 0, 10 and 20.
    for (int i = 0; i < 3; i++)
        list.Member(i).Find(L"x").SetInt32(i * 10);
}

// An empty path names the root itself. Index 3 is one past the last of three elements, and the
// overlong and empty brackets are refused rather than wrapped. "list.x" reaches the template's
// member, not an element's.
TEST(Variable, FindFollowsPaths) {
    Variable root(L"root", Variable::_TYPE_TABLE);
    MakeList(root);
    root.Create(L"a.b.c", Variable::_TYPE_WSTRING).SetString(L"leaf");
    struct Case {
        const wchar_t* path;
        const wchar_t* name; // null: the error variable
    } cases[] = {
        {L"", L"root"},
        {L"a", L"a"},
        {L"a.b.c", L"c"},
        {L"a.b.d", nullptr},
        {L"A", nullptr}, // names compare with case
        {L"list[0]", L"[0]"},
        {L"list[2].x", L"x"},
        {L"list[3]", nullptr},
        {L"list[5]", nullptr},
        {L"list[99999999999999]", nullptr},
        {L"list[]", nullptr},
        {L"list#", L"#"},
        {L"list.x", L"x"}, // the template's member
        {L"a[0]", nullptr},
        {L"missing.a", nullptr},
    };
    for (const Case& c : cases) {
        Variable& found = root.Find(c.path);
        if (c.name == nullptr) {
            EXPECT_TRUE(found.IsError()) << c.path;
            // Every failure returns the one static Error object, so callers may compare addresses
            // instead of testing IsError.
            EXPECT_EQ(&Variable::Error(), &found);
        } else {
            ASSERT_FALSE(found.IsError()) << c.path;
            EXPECT_TRUE(found.Name() == c.name) << c.path;
        }
    }
    EXPECT_EQ(20, root.Find(L"list[2].x").AsInt32());
    // "#" reads the element count, 3 after MakeList.
    EXPECT_EQ(3, root.Find(L"list#").AsInt32());
    EXPECT_TRUE(root.Find(L"a.b.c").AsString() == L"leaf");
    EXPECT_EQ(Variable::_TYPE_NONE, Variable::Error().Type());
}

// Create builds each missing table on the path, so root gains only "a", and the created leaf is
// the object that Find returns.
TEST(Variable, CreateMakesMissingTablesAndReturnsExistingLeaves) {
    Variable root(L"", Variable::_TYPE_TABLE);
    Variable& c = root.Create(L"a.b.c", Variable::_TYPE_DOUBLE);
    ASSERT_FALSE(c.IsError());
    EXPECT_EQ(Variable::_TYPE_DOUBLE, c.Type());
    EXPECT_EQ(Variable::_TYPE_TABLE, root.Find(L"a").Type());
    EXPECT_EQ(Variable::_TYPE_TABLE, root.Find(L"a.b").Type());
    EXPECT_EQ(1u, root.MemberCount());
    EXPECT_EQ(&c, &root.Find(L"a.b.c"));
    c.SetDouble(2.5);
    // An existing leaf comes back unchanged, whatever type is asked.
    Variable& again = root.Create(L"a.b.c", Variable::_TYPE_INT32);
    EXPECT_EQ(&c, &again);
    EXPECT_EQ(2.5, again.AsDouble());
    EXPECT_EQ(1u, root.Find(L"a.b").MemberCount());
    // Only tables take members.
    EXPECT_TRUE(root.Create(L"a.b.c.d", Variable::_TYPE_INT32).IsError());
    Variable scalar(L"s", Variable::_TYPE_INT32);
    EXPECT_TRUE(scalar.Create(L"x", Variable::_TYPE_INT32).IsError());
    // A trailing dot leaves an empty last name, which Create refuses.
    EXPECT_TRUE(root.Create(L"a.", Variable::_TYPE_INT32).IsError());
    EXPECT_TRUE(Variable::Error().Create(L"x", Variable::_TYPE_INT32).IsError());
    EXPECT_EQ(0u, Variable::Error().MemberCount());
}

// Creating "list.y" on a table array adds y to the template and to each existing element. Each
// element then has 2 members while keeping its own x value.
TEST(Variable, MembersOfATableArrayReachTheTemplateAndEveryElement) {
    Variable root(L"", Variable::_TYPE_TABLE);
    MakeList(root);
    Variable& list = root.Find(L"list");
    Variable& y = root.Create(L"list.y", Variable::_TYPE_WSTRING);
    ASSERT_FALSE(y.IsError());
    EXPECT_EQ(&y, &list.Template()->Find(L"y")); // lives in the template...
    for (int i = 0; i < 3; i++) {
        Variable& element = list.Member(i);
        ASSERT_EQ(2u, element.MemberCount()) << i; // ...and in every element
        EXPECT_EQ(Variable::_TYPE_WSTRING, element.Find(L"y").Type());
        EXPECT_EQ(i * 10, element.Find(L"x").AsInt32()) << i;
    }
    // New elements come from the template.
    list.ResizeArray(1);
    EXPECT_EQ(2u, list.Member(3).MemberCount());
}

// Each array type gets a UINT32 count member, but only a table array gets a template. Resizing by
// 3 and then by 2 gives 5 elements. Only newly added elements are named "[i]", so the owner's
// rename of element 1 survives the second resize.
TEST(Variable, ResizeNamesOnlyTheNewElementsAndCounts) {
    struct Case {
        _dword type;
        _dword countType;
    } cases[] = {
        {Variable::_TYPE_INT32 | Variable::_TYPE_ARRAY, Variable::_TYPE_UINT32},
        {Variable::_TYPE_WSTRING | Variable::_TYPE_ARRAY, Variable::_TYPE_UINT32},
        {Variable::_TYPE_TABLE | Variable::_TYPE_ARRAY, Variable::_TYPE_UINT32},
    };
    for (const Case& c : cases) {
        Variable list(L"list", c.type);
        ASSERT_NE(nullptr, list.CountMember());
        EXPECT_EQ(c.countType, list.CountMember()->Type());
        EXPECT_EQ(c.type == (Variable::_TYPE_TABLE | Variable::_TYPE_ARRAY), list.Template() != nullptr);
        ASSERT_TRUE(list.ResizeArray(3));
        list.Member(1).SetName(L"renamed by the owner");
        ASSERT_TRUE(list.ResizeArray(2));
        const wchar_t* names[] = {L"[0]", L"renamed by the owner", L"[2]", L"[3]", L"[4]"};
        ASSERT_EQ(5u, list.MemberCount());
        for (_dword i = 0; i < 5; i++) {
            EXPECT_TRUE(list.Member(i).Name() == names[i]) << i;
            // Elements take the array's value type with the array flag masked off.
            EXPECT_EQ(c.type & Variable::_TYPE_VALUE_MASK, list.Member(i).Type());
        }
        EXPECT_EQ(5, list.Find(L"#").AsInt32());
        EXPECT_EQ(5u, list.ElementCount());
    }
    Variable table(L"t", Variable::_TYPE_TABLE);
    // A plain table is not an array, so resizing fails and adds no members.
    EXPECT_FALSE(table.ResizeArray(2));
    EXPECT_EQ(0u, table.MemberCount());
}

TEST(Variable, MemberByIndexOutOfRangeIsTheError) {
    Variable table(L"t", Variable::_TYPE_TABLE);
    table.AppendMember(L"a", Variable::_TYPE_BOOL);
    EXPECT_TRUE(table.Member(0).Name() == L"a");
    EXPECT_TRUE(table.Member(1).IsError());
    // 0xFFFFFFFF gives the Error variable like any other out-of-range index; it does not wrap.
    EXPECT_TRUE(table.Member(0xFFFFFFFFu).IsError());
}

// The copy duplicates the name, text, numeric key, binary buffer, elements and template. The
// changes made to root afterwards, including the new template member "z", must not reach it.
TEST(Variable, CopyIsDeep) {
    Variable root(L"root", Variable::_TYPE_TABLE);
    MakeList(root);
    root.Create(L"text", Variable::_TYPE_WSTRING).SetString(L"hello");
    const _byte bytes[] = {1, 2, 0, 4};
    root.Create(L"bin", Variable::_TYPE_BINARY).SetBinary(bytes, 4);
    root.Find(L"text").SetKeyNumber(7.0);

    Variable copy(root);
    root.Find(L"text").SetString(L"changed");
    root.Find(L"bin").SetBinary("xy", 2);
    root.Find(L"list[1].x").SetInt32(-1);
    root.Create(L"list.z", Variable::_TYPE_BOOL);

    EXPECT_TRUE(copy.Name() == L"root");
    EXPECT_TRUE(copy.Find(L"text").AsString() == L"hello");
    EXPECT_TRUE(copy.Find(L"text").HasNumericKey());
    EXPECT_EQ(7.0, copy.Find(L"text").KeyNumber());
    ASSERT_EQ(4u, copy.Find(L"bin").Size());
    EXPECT_EQ(0, memcmp(bytes, copy.Find(L"bin").Bytes(), 4));
    // Equal contents but different pointers show that the byte buffer was duplicated, not shared.
    EXPECT_NE(root.Find(L"bin").Bytes(), copy.Find(L"bin").Bytes());
    EXPECT_EQ(10, copy.Find(L"list[1].x").AsInt32());
    EXPECT_EQ(3, copy.Find(L"list#").AsInt32());
    EXPECT_TRUE(copy.Find(L"list.z").IsError());
    EXPECT_NE(root.Find(L"list").Template(), copy.Find(L"list").Template());

    // Assigning a member of the tree to its own root keeps the member's data.
    root = root.Find(L"list");
    // Root now holds the list's name and its three elements. [1].x is -1, the value written into
    // root before the assignment.
    EXPECT_TRUE(root.Name() == L"list");
    EXPECT_EQ(3u, root.ElementCount());
    EXPECT_EQ(-1, root.Find(L"[1].x").AsInt32());
}

// Each hook call is recorded as the variable's name at that moment and the flag passed.
static std::vector<std::pair<std::wstring, _dword>> gHookCalls;
static void RecordHook(Variable& variable, _dword flag) {
    gHookCalls.push_back({Wide(variable.Name()), flag});
}

// Assigning calls the hook once with flag 0 while the name is still "w". The copy then takes
// other's null hook. Clear calls the new hook with flag 1 under the copied name "o" and leaves the
// hook set, so destruction calls it once more with flag 1 and the now empty name.
TEST(Variable, HookSeesOverwriteClearAndDestruction) {
    gHookCalls.clear();
    {
        Variable watched(L"w", Variable::_TYPE_INT32);
        watched.SetHook(RecordHook);
        Variable other(L"o", Variable::_TYPE_INT32);
        watched = other; // flag 0, and the copy takes other's (absent) hook
        EXPECT_EQ(nullptr, watched.Hook());
        watched.SetHook(RecordHook);
        watched.Clear();
        EXPECT_EQ(Variable::_TYPE_NONE, watched.Type());
        EXPECT_TRUE(watched.Name().IsEmpty());
    }
    std::vector<std::pair<std::wstring, _dword>> expected = {{L"w", 0}, {L"o", 1}, {L"", 1}};
    EXPECT_EQ(expected, gHookCalls);
}

// Narrow integer reads keep the low 32 bits. 0xFFFFFFFF reads -1, and 1 << 63 reads 0 because its
// low bits are zero. Floats truncate toward zero, so -2.75 reads -2. A double too large for int32
// saturates: 1e10 reads 2147483647 but is exact as 64 bits. Text is not parsed, so "12" reads 0,
// an object reads 0 and a function reads its number.
TEST(Variable, ValueReadsConvertByType) {
    struct Case {
        const char* what;
        void (*set)(Variable&);
        double asDouble;
        int as32;
        long long as64;
        unsigned long long asU64;
    } cases[] = {
        {"bool", [](Variable& v) { v.SetBool(true); }, 1, 1, 1, 1},
        {"char", [](Variable& v) { v.SetChar(L'A'); }, 65, 65, 65, 65},
        {"int8", [](Variable& v) { v.SetInt8(-2); }, -2, -2, -2, (unsigned long long)-2},
        {"int16", [](Variable& v) { v.SetInt16(-300); }, -300, -300, -300, (unsigned long long)-300},
        {"uint8", [](Variable& v) { v.SetUInt8(200); }, 200, 200, 200, 200},
        {"uint32", [](Variable& v) { v.SetUInt32(0xFFFFFFFFu); }, 4294967295.0, -1, 4294967295LL, 4294967295ULL},
        {"int64", [](Variable& v) { v.SetInt64(-5000000000LL); }, -5e9, (int)(unsigned)(-5000000000LL), -5000000000LL,
         (unsigned long long)-5000000000LL},
        {"uint64", [](Variable& v) { v.SetUInt64(1ULL << 63); }, 9223372036854775808.0, 0, (long long)(1ULL << 63),
         1ULL << 63},
        {"float", [](Variable& v) { v.SetFloat(-2.75f); }, -2.75, -2, -2, (unsigned long long)-2},
        {"double", [](Variable& v) { v.SetDouble(1e10); }, 1e10, 2147483647, 10000000000LL, 10000000000ULL},
        {"double nan", [](Variable& v) { v.SetDouble(0.0 / 0.0 * 0); }, 0, 0, 0, 0},
        {"text", [](Variable& v) { v.SetString(L"12"); }, 0, 0, 0, 0},
        {"object", [](Variable& v) { v.SetObject(&v); }, 0, 0, 0, 0},
        {"function", [](Variable& v) { v.SetFunction(9); }, 9, 9, 9, 9},
    };
    for (const Case& c : cases) {
        Variable v(L"v", Variable::_TYPE_NONE);
        c.set(v);
        // NaN never compares equal to itself, so only the integer reads, each expected to be 0,
        // are checked for it.
        if (std::string(c.what) != "double nan") {
            EXPECT_EQ(c.asDouble, v.AsDouble()) << c.what;
        }
        EXPECT_EQ(c.as32, v.AsInt32()) << c.what;
        EXPECT_EQ(c.as64, v.AsInt64()) << c.what;
        EXPECT_EQ(c.asU64, v.AsUInt64()) << c.what;
    }
    Variable table(L"t", Variable::_TYPE_TABLE);
    // A table has no scalar value and reads as zero.
    EXPECT_EQ(0, table.AsInt32());
    EXPECT_EQ(0.0, table.AsDouble());
}

// SetString copies its argument, so editing the source array afterwards changes nothing, and
// passing the variable's own text works. An empty string keeps the string type.
TEST(Variable, TextAndBytesAreOwnedCopies) {
    Variable v(L"v");
    _char text[] = L"abc";
    v.SetString(text);
    text[0] = L'z';
    EXPECT_TRUE(v.AsString() == L"abc");
    v.SetString(v.AsString()); // its own text
    EXPECT_TRUE(v.AsString() == L"abc");
    v.SetString(L"");
    EXPECT_EQ(Variable::_TYPE_WSTRING, v.Type());
    EXPECT_TRUE(v.AsString().IsEmpty());
    v.SetBinary("\x01\x02\x03", 3);
    EXPECT_EQ(Variable::_TYPE_BINARY, v.Type());
    EXPECT_EQ(3u, v.Size());
    // Binary data has no text reading, so AsString is empty.
    EXPECT_TRUE(v.AsString().IsEmpty());
    // The source lies inside the variable's own buffer. The result is the last 2 of the 3 bytes,
    // starting with the value 2.
    v.SetBinary(v.Bytes() + 1, 2);
    ASSERT_EQ(2u, v.Size());
    EXPECT_EQ(2, v.Bytes()[0]);
    EXPECT_EQ(0, v.AsInt32());
    // Zero bytes leave no buffer at all, so Bytes is null.
    v.SetBinary(nullptr, 0);
    EXPECT_EQ(0u, v.Size());
    EXPECT_EQ(nullptr, v.Bytes());
}

// A scalar write to an array fails, leaves the type alone and logs the failed "!IsArray()" check.
// The Error variable refuses setters and assignment alike and keeps type NONE and an empty name.
TEST(Variable, ScalarWritesRefuseArraysAndTheErrorVariable) {
    LogCapture log;
    Variable list(L"list", Variable::_TYPE_INT32 | Variable::_TYPE_ARRAY);
    EXPECT_FALSE(list.SetInt32(4));
    EXPECT_EQ(Variable::_TYPE_INT32 | Variable::_TYPE_ARRAY, list.Type());
    EXPECT_TRUE(log.ErrorsHave(L"!IsArray()"));
    EXPECT_FALSE(Variable::Error().SetInt32(4));
    EXPECT_FALSE(Variable::Error().SetString(L"x"));
    EXPECT_EQ(Variable::_TYPE_NONE, Variable::Error().Type());
    Variable source(L"s", Variable::_TYPE_INT32);
    Variable::Error() = source;
    EXPECT_EQ(Variable::_TYPE_NONE, Variable::Error().Type());
    EXPECT_TRUE(Variable::Error().Name().IsEmpty());
}
