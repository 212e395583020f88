/*
 * Checks printf-style formatting into fixed buffers and Strings, path canonicalizing and splitting
 * into parts, and text and command-line splitting. Formatting cuts at the buffer length minus one
 * and terminates. The path helpers lower-case the text, turn slashes into backslashes and fold .
 * and .. segments, and their buffer and String forms must give the same text.
 */
#include "common/StringFormatter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

TEST(Format, IntoBuffersCutsAndTerminates) {
    _char buffer[8];
    // "1234-abcdef" needs 11 units; the 8-unit buffer keeps 7 and the terminator, and the result
    // points into the buffer itself.
    StringPtr out = FormatBuffer(buffer, 8, L"%d-%ls", 1234, L"abcdef");
    EXPECT_EQ(out.Text(), buffer);
    EXPECT_TRUE(out == L"1234-ab");
    EXPECT_EQ(buffer[7], 0);

    _char wide[64];
    EXPECT_TRUE(FormatBuffer(wide, 64, L"%.8x|%5.2f|%c|%u", 0xABCu, 3.14159, L'Z', 42u) == L"00000abc| 3.14|Z|42");

    LogCapture log;
    FormatBuffer(nullptr, 8, L"x");
    EXPECT_TRUE(log.ErrorsHave(L"buffer != _null && length != 0 && format != _null"));
    // wide still held the previous result, so a zero first unit shows that a null format empties
    // the buffer.
    FormatBuffer(wide, 64, nullptr);
    EXPECT_TRUE(wide[0] == 0);
}

TEST(Format, IntoStringsKeeps8191Units) {
    std::wstring text(9000, L'q');
    String s = FormatString(L"%ls", text.c_str());
    EXPECT_EQ(s.Length(), 8191u);
    EXPECT_TRUE(FormatString(L"[%ls] %d", L"MC", -5) == L"[MC] -5");
    LogCapture log;
    EXPECT_TRUE(FormatString(nullptr).IsEmpty());
    EXPECT_TRUE(log.ErrorsHave(L"format != _null"));
}

TEST(Path, CanonicalNames) {
    struct Case {
        const wchar_t* input;
        const wchar_t* expected;
    } cases[] = {
        {L"Dir/Sub/../File.PNG", L"dir\\file.png"},
        {L"..\\x", L"..\\x"},
        {L".\\a\\..\\b", L".\\a\\..\\b"},
        {L"http://h:80/a/b.png", L"h#80#a#b.png"},
        {L"a\\b\\..\\c", L"a\\c"},
        {L"a\\.\\b", L"a\\b"},
        // Each ".." drops one segment before it, counted from where it stands.
        {L"a\\b\\c\\..\\..\\d", L"a\\b\\d"},
        {L"x\\..\\y", L"y"},
        {L"plain.txt", L"plain.txt"},
        {L"", L""},
    };
    // A leading .. is kept, a leading . segment leaves the rest unresolved, and a URL loses its
    // scheme while its colons and slashes become #.
    for (const Case& c : cases) {
        _char buffer[256];
        EXPECT_TRUE(Path::CanonicalName(c.input, buffer, 256) == c.expected) << c.input << L" -> " << buffer;
        EXPECT_TRUE(Path::CanonicalName(c.input) == c.expected) << c.input;
    }
    // Lower-casing comes first, so an upper-case scheme is flattened too.
    EXPECT_TRUE(Path::CanonicalName(L"HTTP://h/x") == L"h#x");
    _char raw[32] = L"HTTP://h/x";
    // Canonicalize only rewrites the text in place, turning slashes into backslashes with no
    // lower-casing or scheme handling.
    EXPECT_TRUE(StringPtr(Path::Canonicalize(raw)) == L"HTTP:\\\\h\\x");
}

TEST(Path, JoinAndParts) {
    struct JoinCase {
        const wchar_t* base;
        const wchar_t* name;
        const wchar_t* expected;
    } joins[] = {
        {L".", L"x", L"x"},
        {L"", L"X", L"x"},
        {L"c:\\d", L"e:\\f", L"e:\\f"},
        {L"C:\\Data", L"Sub/../File.txt", L"c:\\data\\file.txt"},
        {L"\\\\server\\share", L"\\\\other\\x", L"\\\\other\\x"},
    };
    // A base of . or an empty base adds nothing, an absolute name replaces the base, and the
    // joined result is canonical.
    for (const JoinCase& c : joins) {
        _char buffer[256];
        EXPECT_TRUE(Path::JoinCanonical(c.base, c.name, buffer, 256) == c.expected) << c.base << L" + " << c.name;
        EXPECT_TRUE(Path::JoinCanonical(c.base, c.name) == c.expected) << c.base << L" + " << c.name;
    }

    EXPECT_TRUE(Path::IsAbsolute(L"\\\\srv\\x"));
    EXPECT_TRUE(Path::IsAbsolute(L"z:"));
    // Only a drive letter or a UNC prefix makes a path absolute: a path starting with a single
    // backslash does not, and neither does a digit before the colon.
    EXPECT_FALSE(Path::IsAbsolute(L"\\x"));
    EXPECT_FALSE(Path::IsAbsolute(L"1:\\x"));

    _char b[64];
    EXPECT_TRUE(Path::NameWithoutExtension(L"a.b\\c.txt", b, 64) == L"a.b\\c");
    EXPECT_TRUE(Path::NameWithoutExtension(L"noext", b, 64) == L"noext");
    EXPECT_TRUE(Path::Extension(L"c.tar.gz", b, 64) == L"gz");
    EXPECT_TRUE(Path::Extension(L"noext", b, 64) == L"");
    EXPECT_TRUE(Path::Folder(L"a\\b/c\\d", b, 64) == L"a\\b/c");
    // With the flag set, Folder keeps only the first segment; both kinds of slash count as
    // separators.
    EXPECT_TRUE(Path::Folder(L"a\\b/c\\d", b, 64, true) == L"a");
    EXPECT_TRUE(Path::Folder(L"a/b/c", b, 64) == L"a/b");
    EXPECT_TRUE(Path::Folder(L"c:file", b, 64) == L"c");
    EXPECT_TRUE(Path::Folder(L"file", b, 64) == L"");
    EXPECT_TRUE(Path::FileName(L"c:\\dir.d\\file.ext", b, 64) == L"file.ext");
    EXPECT_TRUE(Path::FileName(L"c:\\dir.d\\file", b, 64, true) == L"file");
    EXPECT_TRUE(Path::FileName(L"c:\\dir.d\\file.x.y", b, 64, true) == L"file.x");
    EXPECT_TRUE(Path::FileName(L"name", b, 64) == L"name");
    EXPECT_TRUE(Path::FileName(L"c:\\dir.d\\file", true) == L"file");
    EXPECT_TRUE(Path::Folder(L"c:\\dir\\file") == L"c:\\dir");
    EXPECT_TRUE(Path::FolderKey(L".\\Data/Maps\\\\", b, 64) == L"data\\maps");
    // Buffers cut at their length.
    _char small[4];
    EXPECT_TRUE(Path::FileName(L"x\\abcdef", small, 4) == L"abc");
}

TEST(Split, ByDivisionCharacters) {
    struct Case {
        const wchar_t* text;
        const wchar_t* trim;
        std::vector<std::wstring> fields;
    } cases[] = {
        {L"a,,b", L"", {L"a", L"", L"b"}},
        {L"a,", L"", {L"a", L""}},
        {L",a", L"", {L"", L"a"}},
        {L"", L"", {L""}},
        {L"a, ", L" ", {L"a"}},
        {L" a , b ;c", L" ", {L"a", L"b", L"c"}},
        {L"x, ,y", L" ", {L"x", L"", L"y"}},
    };
    for (const Case& c : cases) {
        Array<String> fields;
        // Fields split at either , or ; and are trimmed of the trim set. Empty fields stay and an
        // empty text gives one empty field, but with trimming on, a last field that trims to
        // nothing is dropped.
        SplitText(c.text, fields, L",;", c.trim);
        ASSERT_EQ(fields.Length(), c.fields.size()) << c.text;
        for (_dword i = 0; i < fields.Length(); i++)
            EXPECT_EQ(Wide(fields[i]), c.fields[i]) << c.text << L" field " << i;
    }
    LogCapture log;
    Array<String> none;
    SplitText(L"a,b", none, L"", L"");
    EXPECT_EQ(none.Length(), 0u);
    EXPECT_TRUE(log.ErrorsHave(L"division != L\"\""));
}

TEST(Split, CommandLines) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {L"", {}},
        {L"  /copy   \"C:\\Program Files\\x.exe\"\t/delete ", {L"/copy", L"C:\\Program Files\\x.exe", L"/delete"}},
        {L"a\"b c\"d \"\"", {L"ab cd"}},
        {L"\"unterminated arg", {L"unterminated arg"}},
    };
    for (const Case& c : cases) {
        Array<String> arguments;
        // Whitespace separates arguments, and quotes group text and are removed, joining with the
        // text next to them. An empty quoted pair gives no argument, and an unclosed quote runs to
        // the end.
        SplitCommandLine(c.text, arguments);
        ASSERT_EQ(arguments.Length(), c.arguments.size()) << c.text;
        for (_dword i = 0; i < arguments.Length(); i++)
            EXPECT_EQ(Wide(arguments[i]), c.arguments[i]) << c.text;
    }
}
