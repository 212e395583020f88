/*
 * Tests TextReader, which reads tokens, lines or the remaining text from a byte buffer given to
 * Set. The encoding stays unknown until the first read. That read settles UTF-16, UTF-8 or ANSI
 * and records how many mark bytes to skip, so no read returns the mark. The tests cover separator
 * sets, tokens held to one line, a single-line mode that reports empty lines, fresh detection
 * after a new Set, a forced unknown encoding, and a dangling UTF-16 byte. The helpers Tokens and
 * Lines drain a reader into wide strings so whole results can be compared.
 */
#include "common/TextReader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

// Copies the wide string's storage as two bytes per character; with a two-byte wchar_t this is
// little-endian UTF-16 without a mark.
static std::string Utf16Bytes(const std::wstring& text) { return std::string((const char*)text.data(), text.size() * 2); }

// Reads until ReadToken reports false. An empty or all-separator input therefore gives an empty
// vector.
static std::vector<std::wstring> Tokens(TextReader& reader) {
    std::vector<std::wstring> out;
    String token;
    while (reader.ReadToken(token))
        out.push_back(Wide(token));
    return out;
}

// Same loop as Tokens, but over ReadLine. Empty lines are absent from the result unless
// single-line mode makes ReadLine report them.
static std::vector<std::wstring> Lines(TextReader& reader) {
    std::vector<std::wstring> out;
    String line;
    while (reader.ReadLine(line))
        out.push_back(Wide(line));
    return out;
}

// Each case checks that nothing is detected before the first read, and that draining the lines
// settles the encoding and mark length. After the drain the reader must stand at its end.
TEST(TextReader, DetectsTheEncodingAndSkipsTheMark) {
    struct Case {
        const char* what;
        std::string bytes;
        int encoding;
        _dword mark;
        // Expected lines: both CRLF and a lone LF end a line, and neither break appears in the
        // text.
        std::vector<std::wstring> lines;
    } cases[] = {
        {"utf-16 mark", "\xFF\xFE" + Utf16Bytes(L"mclog\r\nsecond \x4E2D"), TextReader::_ENCODING_UTF16, 2,
         {L"mclog", L"second \x4E2D"}},
        {"utf-16 no mark", Utf16Bytes(L"noautoupgrade\nx"), TextReader::_ENCODING_UTF16, 0, {L"noautoupgrade", L"x"}},
        {"utf-8 mark", "\xEF\xBB\xBF" "a\xE4\xB8\xAD\r\nb", TextReader::_ENCODING_UTF8, 3, {L"a\x4E2D", L"b"}},
        {"utf-8 mark only", "\xEF\xBB\xBF", TextReader::_ENCODING_UTF8, 3, {}},
        {"ansi", "plain\nline", TextReader::_ENCODING_ANSI, 0, {L"plain", L"line"}},
        {"one byte", "z", TextReader::_ENCODING_ANSI, 0, {L"z"}},
        {"utf-8 without mark is ansi", "ab\xEF\xBB\xBF", TextReader::_ENCODING_ANSI, 0, {L"ab\xEF\xBB\xBF"}},
        {"two bytes ef bb", "\xEF\xBB", TextReader::_ENCODING_ANSI, 0, {L"\xEF\xBB"}},
    };
    for (Case& c : cases) {
        TextReader reader;
        reader.Set(c.bytes.data(), (_dword)c.bytes.size());
        EXPECT_EQ(TextReader::_ENCODING_UNKNOWN, reader.Encoding());
        std::vector<std::wstring> lines = Lines(reader);
        EXPECT_EQ(c.encoding, reader.Encoding()) << c.what;
        EXPECT_EQ(c.mark, reader.MarkLength()) << c.what;
        // ANSI bytes above ASCII are converted through the system code page, so only the line
        // count is compared for them. The "ansi" and "one byte" cases are plain ASCII and are
        // compared exactly.
        if (c.encoding != TextReader::_ENCODING_ANSI || std::string(c.what) == "ansi" ||
            std::string(c.what) == "one byte")
            EXPECT_EQ(c.lines, lines) << c.what;
        else
            EXPECT_EQ(c.lines.size(), lines.size()) << c.what; // code-page dependent characters
        EXPECT_TRUE(reader.AtEnd()) << c.what;
    }
}

// ReadRest returns everything after the two mark bytes. A second call fails and leaves the output
// empty.
TEST(TextReader, MarkIsNeverPartOfAToken) {
    std::string bytes = "\xFF\xFE" + Utf16Bytes(L"key,value");
    TextReader reader;
    reader.Set(bytes.data(), (_dword)bytes.size());
    String rest;
    ASSERT_TRUE(reader.ReadRest(rest));
    EXPECT_TRUE(rest == L"key,value");
    EXPECT_FALSE(reader.ReadRest(rest));
    EXPECT_TRUE(rest.IsEmpty());
    // Rewinding to offset 0 still does not expose the mark, and the default separators split at
    // the comma.
    reader.SetOffset(0);
    EXPECT_EQ((std::vector<std::wstring>{L"key", L"value"}), Tokens(reader));
}

// The default set splits at space, comma, semicolon, pipe and tab, and runs of them or of line
// breaks give no empty tokens. SetSeparators replaces the set, so with "=" only, the ';' stays
// inside "b;c".
TEST(TextReader, TokensSplitAtSeparatorsAndLineBreaks) {
    struct Case {
        const char* text;
        const wchar_t* separators; // null: the default set
        std::vector<std::wstring> tokens;
    } cases[] = {
        {"a, b;c", nullptr, {L"a", L"b", L"c"}},
        {"  x|y\t\tz \r\n\r\n w  ", nullptr, {L"x", L"y", L"z", L"w"}},
        {"a=b;c", L"=", {L"a", L"b;c"}},
        {"", nullptr, {}},
        {" ,;| ", nullptr, {}},
    };
    for (const Case& c : cases) {
        TextReader reader;
        reader.Set(c.text, (_dword)strlen(c.text));
        if (c.separators != nullptr)
            reader.SetSeparators(c.separators);
        EXPECT_EQ(c.tokens, Tokens(reader)) << c.text;
    }
}

// ReadTokenOnLine fails at the line break and clears the token but does not cross it. IsRestBlank
// is still false because "c" remains, and ReadToken then crosses the break.
TEST(TextReader, TokenOnLineStopsAtTheLineBreak) {
    const char* text = "a b\nc";
    TextReader reader;
    // 5 is the length of "a b\nc".
    reader.Set(text, 5);
    String token;
    ASSERT_TRUE(reader.ReadTokenOnLine(token));
    EXPECT_TRUE(token == L"a");
    ASSERT_TRUE(reader.ReadTokenOnLine(token));
    EXPECT_TRUE(token == L"b");
    EXPECT_FALSE(reader.ReadTokenOnLine(token));
    EXPECT_TRUE(token.IsEmpty());
    EXPECT_FALSE(reader.IsRestBlank());
    ASSERT_TRUE(reader.ReadToken(token));
    EXPECT_TRUE(token == L"c");
    EXPECT_TRUE(reader.IsRestBlank());
}

// The empty first line is skipped and leading blanks are trimmed; commas and semicolons stay
// inside the line.
TEST(TextReader, LinesKeepSeparatorsInside) {
    const char* text = "\r\n  first line, with; separators\r\nsecond";
    TextReader reader;
    reader.Set(text, (_dword)strlen(text));
    EXPECT_EQ((std::vector<std::wstring>{L"first line, with; separators", L"second"}), Lines(reader));
}

// The mode is set before Set and holds for both ANSI and marked UTF-16. The empty middle line
// makes ReadLine return false once without ending the input, so callers tell an empty line from
// the end by IsRestBlank.
TEST(TextReader, SingleLineModeReportsEmptyLines) {
    struct Case {
        bool utf16;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        std::string bytes = c.utf16 ? "\xFF\xFE" + Utf16Bytes(L"x\n\ny") : std::string("x\n\ny");
        TextReader reader;
        reader.SetSingleLine(true);
        reader.Set(bytes.data(), (_dword)bytes.size());
        String line;
        ASSERT_TRUE(reader.ReadLine(line)) << c.utf16;
        EXPECT_TRUE(line == L"x");
        EXPECT_FALSE(reader.ReadLine(line)) << c.utf16;
        EXPECT_FALSE(reader.IsRestBlank());
        ASSERT_TRUE(reader.ReadLine(line)) << c.utf16;
        EXPECT_TRUE(line == L"y");
        EXPECT_FALSE(reader.ReadLine(line));
        EXPECT_TRUE(reader.IsRestBlank());
    }
    // Without the mode the empty line is passed over.
    TextReader reader;
    // 4 is the length of "x\n\ny".
    reader.Set("x\n\ny", 4);
    EXPECT_EQ((std::vector<std::wstring>{L"x", L"y"}), Lines(reader));
}

// A new Set drops the detected encoding. The unmarked "narrow" is therefore read as ANSI, not as
// UTF-16 like the previous buffer.
TEST(TextReader, NewBytesAreDetectedAnew) {
    TextReader reader;
    std::string utf16 = "\xFF\xFE" + Utf16Bytes(L"wide");
    reader.Set(utf16.data(), (_dword)utf16.size());
    String line;
    ASSERT_TRUE(reader.ReadLine(line));
    reader.Set("narrow", 6);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_TRUE(line == L"narrow");
    EXPECT_EQ(TextReader::_ENCODING_ANSI, reader.Encoding());
}

// 7 is no encoding the reader knows. Every kind of read fails and none moves the offset.
TEST(TextReader, UnknownEncodingFailsEveryRead) {
    TextReader reader;
    reader.Set("abc", 3);
    reader.SetEncoding(7);
    String text;
    EXPECT_FALSE(reader.ReadLine(text));
    EXPECT_FALSE(reader.ReadToken(text));
    EXPECT_FALSE(reader.ReadRest(text));
    EXPECT_EQ(0u, reader.Offset());
}

// The mark takes 2 bytes, "ab" 4 and the extra byte 1, 7 in all. The last byte cannot form a
// UTF-16 unit and is dropped.
TEST(TextReader, OddTrailingByteOfUtf16IsIgnored) {
    std::string bytes = "\xFF\xFE" + Utf16Bytes(L"ab") + "\x41";
    TextReader reader;
    reader.Set(bytes.data(), (_dword)bytes.size());
    String rest;
    ASSERT_TRUE(reader.ReadRest(rest));
    EXPECT_TRUE(rest == L"ab");
}
