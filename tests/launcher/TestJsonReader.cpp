// The server answers' JSON reader: what parses and what does not, member
// lookup rules, the two value decodings and the nesting bound.
#include "launcher/JsonReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Each call builds a fresh JsonDocument and passes an explicit byte length, so no state from an
// earlier parse can affect the verdict.
bool Parses(const std::string& text) {
    JsonDocument document;
    return document.Parse(text.data(), (_dword)text.size());
}

// Valid rows cover whitespace around the root, every literal kind, exponents and all simple
// escapes. The invalid rows are each one malformed shape: a non-object root, truncation, a
// trailing comma, a bad number form, a bad escape, trailing text or a missing separator.
TEST(JsonReader, AcceptsObjectsAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"{}", true},
        {" \t\r\n{\"a\":1}\n ", true},
        {"{\"a\":[1,2,{\"b\":null}],\"c\":true,\"d\":false}", true},
        {"{\"a\":-0.5e+10,\"b\":0,\"c\":12E3,\"d\":-7}", true},
        {"{\"s\":\"\\u00e9\\n\\\"\\\\\\/\\b\\f\\r\\t\"}", true},
        {"{\"\":\"\"}", true},
        {"[]", false},               // root must be an object
        {"\"x\"", false},
        {"1", false},
        {"", false},
        {"{", false},
        {"{\"a\"}", false},
        {"{\"a\":}", false},
        {"{\"a\":1,}", false},
        {"{\"a\":[1,]}", false},
        {"{\"a\":01}", false},
        {"{\"a\":1.}", false},
        {"{\"a\":.5}", false},
        {"{\"a\":+1}", false},
        {"{\"a\":1e}", false},
        {"{\"a\":\"\\u12\"}", false},  // four hex digits exactly
        {"{\"a\":\"\\u12g4\"}", false},
        {"{\"a\":\"\\x\"}", false},
        {"{\"a\":\"tab\there\"}", false}, // raw control character
        {"{\"a\":\"cut", false},
        {"{\"a\":\"cut\\", false},
        {"{\"a\":1} x", false},
        {"{\"a\":1}{}", false},
        {"{\"a\":tru}", false},
        {"{\"a\":nul}", false},
        {"{'a':1}", false},
        {"{a:1}", false},
        {"{\"a\":1 \"b\":2}", false},
    };
    // Streaming the case text makes a failure report which input was misjudged.
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, Parses(c.text)) << c.text;
}

// nested(levels) wraps the arrays inside a root object, so depth is levels + 1. For example,
// nested(2) is {"a":[[]]}, three levels. With _MAX_DEPTH - 1 arrays the deepest array sits exactly
// at _MAX_DEPTH and must be accepted; one more array must be refused.
TEST(JsonReader, NestingIsBoundedWithoutExhaustingTheStack) {
    // The root counts as level 1.
    auto nested = [](int levels) {
        std::string text = "{\"a\":";
        text += std::string((size_t)levels, '[');
        text += std::string((size_t)levels, ']');
        text += "}";
        return text;
    };
    EXPECT_TRUE(Parses(nested(JsonDocument::_MAX_DEPTH - 1)));
    EXPECT_FALSE(Parses(nested(JsonDocument::_MAX_DEPTH)));
    // A hostile answer far deeper than any stack would allow.
    EXPECT_FALSE(Parses(nested(1000000)));
    // A million unclosed brackets must also be refused, whether by the depth bound or by the end
    // of input, without recursing a million frames.
    EXPECT_FALSE(Parses("{\"a\":" + std::string(1000000, '[')));
}

TEST(JsonReader, LookupTakesTheFirstDirectMemberByExactRawKey) {
    // "name" appears twice, and "inner" holds a "deep" key that is not a direct member of the
    // root.
    const std::string text =
        "{\"name\":\"first\",\"inner\":{\"deep\":\"x\"},\"name\":\"second\",\"Case\":\"upper\","
        "\"q\\\"k\":\"escaped key\",\"n\":-1.5e3,\"t\":true,\"o\":{},\"l\":[1]}";
    JsonDocument document;
    ASSERT_TRUE(document.Parse(text.data(), (_dword)text.size()));
    int root = document.Root();
    ASSERT_EQ(0, root);
    // Lookup stops at the first match, so the earlier duplicate "first" wins over "second".
    EXPECT_EQ(String(L"first"), document.RootName(L"name"));
    // Only direct members count.
    EXPECT_EQ(JsonDocument::_NO_NODE, document.Member(root, L"deep"));
    EXPECT_EQ(String(L"x"), document.NameText(document.Member(document.Member(root, L"inner"), L"deep")));
    // Case-sensitive.
    EXPECT_EQ(JsonDocument::_NO_NODE, document.Member(root, L"case"));
    // The key is compared raw, still escaped.
    EXPECT_EQ(String(L"escaped key"), document.RootName(L"q\\\"k"));
    // The decoded form q"k misses because keys are matched against the still-escaped source bytes.
    EXPECT_EQ(JsonDocument::_NO_NODE, document.Member(root, L"q\"k"));
    // Raw texts: a number's text; nothing for the others.
    struct Raw {
        const wchar_t* key;
        JsonType type;
        const char* raw;
    } raws[] = {
        {L"n", JsonType::Number, "-1.5e3"},
        {L"t", JsonType::True, ""},
        {L"o", JsonType::Object, ""},
        {L"l", JsonType::Array, ""},
        {L"Case", JsonType::String, "upper"},
    };
    for (const Raw& r : raws) {
        int node = document.Member(root, r.key);
        ASSERT_NE(JsonDocument::_NO_NODE, node) << Wide(String(r.key));
        EXPECT_EQ(r.type, document.Type(node));
        // The comparison takes exactly RawLength bytes from RawText rather than relying on a
        // terminator.
        EXPECT_EQ(std::string(r.raw), std::string(document.RawText(node), document.RawLength(node)));
    }
    // Children in document order.
    int list = document.Member(root, L"inner");
    EXPECT_EQ(1u, document.ChildCount(list));
    // Nine members are counted: name, inner, name, Case, q\"k, n, t, o and l. The duplicate keeps
    // its own slot.
    EXPECT_EQ(9u, document.ChildCount(root));
    // Child is zero-based, so index 2 is the second "name".
    EXPECT_EQ(String(L"second"), document.NameText(document.Child(root, 2)));
}

TEST(JsonReader, AParseErrorMakesEveryLookupFindNothing) {
    // The input is cut off after a comma, so the parse must fail.
    const std::string text = "{\"errno\":\"0\",\"name\":\"x\",";
    JsonDocument document;
    EXPECT_FALSE(document.Parse(text.data(), (_dword)text.size()));
    EXPECT_EQ(JsonDocument::_NO_NODE, document.Root());
    // Index 0 would be the root after a successful parse. After a failure it must find nothing
    // instead of reading stale nodes.
    EXPECT_EQ(JsonDocument::_NO_NODE, document.Member(0, L"errno"));
    EXPECT_TRUE(document.RootFull(L"errno").IsEmpty());
    EXPECT_EQ(0u, document.ChildCount(0));
    // A good text parsed afterwards is read normally, and a bad one after
    // that forgets it again.
    const std::string good = "{\"errno\":\"0\"}";
    EXPECT_TRUE(document.Parse(good.data(), (_dword)good.size()));
    EXPECT_EQ(String(L"0"), document.RootFull(L"errno"));
    EXPECT_FALSE(document.Parse(text.data(), (_dword)text.size()));
    EXPECT_TRUE(document.RootFull(L"errno").IsEmpty());
}

TEST(JsonReader, NameDecodingKeepsBytesAndTurnsUEscapesIntoUnits) {
    struct Case {
        const char* raw;
        std::wstring expected;
    } cases[] = {
        {"plain", L"plain"},
        {"\\u5f20\\u4e09", L"\x5f20\x4e09"},
        {"a\\\"b\\/c\\\\d", L"a\"b/c\\d"},
        {"line\\nend", L"linenend"}, // the backslash goes, the letter stays
        {"\xc3\xa9", std::wstring(L"\x00c3\x00a9")}, // one unit per raw byte
        {"\\ud83d\\ude00", L"\xd83d\xde00"},
        {"\\u12", L"u12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Wide(JsonNameDecode(c.raw, (_dword)strlen(c.raw)))) << c.raw;
}

TEST(JsonReader, FullDecodingUnescapesIntoUtf8ThenUtf16) {
    struct Case {
        const char* raw;
        std::wstring expected;
    } cases[] = {
        {"http:\\/\\/portal\\/logout?a=1&b=2", L"http://portal/logout?a=1&b=2"},
        {"a\\nb\\tc\\r\\b\\f", L"a\nb\tc\r\b\f"},
        {"\\\"\\\\", L"\"\\"},
        {"\\u00e9\\u4e2d", L"\x00e9\x4e2d"},
        {"\\ud83d\\ude00", L"\xd83d\xde00"}, // a surrogate pair combined and back
        {"\\ud83d!", L"\xfffd!"},             // a lone half has no character
        {"\xe4\xb8\xad", L"\x4e2d"},          // raw UTF-8 reads as UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Wide(JsonFullDecode(c.raw, (_dword)strlen(c.raw)))) << c.raw;
}

TEST(JsonReader, KeysAreComparedInTheAnsiCodePage) {
    const wchar_t key[] = L"\x670d\x52a1\x5668"; // three CJK characters
    char ansi[32] = {};
    BOOL lossy = FALSE;
    // Passing -1 makes the count include the terminator, so n <= 1 means nothing was written. The
    // lossy flag reports characters replaced by the default character.
    int n = ::WideCharToMultiByte(CP_ACP, 0, key, -1, ansi, sizeof(ansi), nullptr, &lossy);
    // Under a UTF-8 ANSI code page, both keys in the document would be identical bytes, so the
    // test could not tell them apart.
    if (n <= 1 || lossy || ::GetACP() == CP_UTF8)
        GTEST_SKIP() << "the ANSI code page cannot write the key";
    // The same key is stored once in ANSI bytes and once in UTF-8. The lookup must hit the ANSI
    // one.
    std::string ansiText = std::string("{\"") + ansi + "\":\"ansi\",\"\xe6\x9c\x8d\xe5\x8a\xa1\xe5\x99\xa8\":\"utf8\"}";
    JsonDocument document;
    ASSERT_TRUE(document.Parse(ansiText.data(), (_dword)ansiText.size()));
    EXPECT_EQ(String(L"ansi"), document.RootName(key));
}

TEST(JsonReader, HugeStringsParse) {
    // A 4 MiB string is followed by another member, to show the parse neither truncates the string
    // nor stops early.
    std::string text = "{\"a\":\"" + std::string(4 * 1024 * 1024, 'x') + "\",\"b\":\"end\"}";
    JsonDocument document;
    ASSERT_TRUE(document.Parse(text.data(), (_dword)text.size()));
    // The raw length must equal the full 4,194,304 bytes.
    EXPECT_EQ(4u * 1024 * 1024, document.RawLength(document.Member(document.Root(), L"a")));
    EXPECT_EQ(String(L"end"), document.RootName(L"b"));
}

} // namespace
