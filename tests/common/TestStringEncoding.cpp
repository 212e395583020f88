/*
 * Checks conversion between UTF-8, ANSI and UTF-16. The UTF-8 decoder takes one- to three-byte
 * sequences and skips the rest, and the encoder writes each UTF-16 unit as its own sequence. The
 * converters shown cut their output to leave room for the terminator and report the cut through
 * the flag. Passing a null buffer returns a new buffer that the caller frees with free.
 */
#include "common/StringEncoding.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

TEST(Utf8, DecodesOneToThreeByteSequencesAndSkipsTheRest) {
    struct Case {
        const char* bytes;
        int length;
        std::wstring expected;
    } cases[] = {
        {"A\x80" "B", -1, L"AB"},
        {"\xF0\x9F\x98\x80x", -1, L"x"},                       // 4-byte sequence: nothing
        {"\xC3\xA9\xE4\xB8\xAD", -1, L"\x00E9\x4E2D"},         // é 中
        {"ab\xE4\xB8", -1, L"ab"},                              // cut sequence dropped
        {"abc", 2, L"ab"},
        {"\xED\xA0\x80", -1, std::wstring(1, (wchar_t)0xD800)}, // a lone surrogate half
    };
    for (const Case& c : cases) {
        _char out[32];
        // produced and cut start at values the call must overwrite, so stale results would make
        // the test fail.
        _dword produced = 99;
        bool cut = true;
        // A length of -1 reads up to the terminating NUL.
        Encoding::Utf8ToUtf16(out, 32, c.bytes, c.length, &produced, &cut);
        EXPECT_EQ(std::wstring(out), c.expected);
        EXPECT_EQ(produced, c.expected.size());
        EXPECT_FALSE(cut);
    }
    // Cut at capacity - 1.
    _char small[3];
    bool cut = false;
    _dword produced = 0;
    // A buffer of 3 holds two units and the terminator, so "c" is left out and cut is set.
    Encoding::Utf8ToUtf16(small, 3, "\xE4\xB8\xAD" "bc", -1, &produced, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(produced, 2u);
    EXPECT_EQ(std::wstring(small), L"\x4E2D" L"b");
    // Without a buffer a new one is made.
    _char* made = Encoding::Utf8ToUtf16(nullptr, 0, "hi\xC3\xA9", -1, &produced);
    EXPECT_EQ(std::wstring(made), L"hi\x00E9");
    free(made);
}

TEST(Utf8, EncodesEachUnitAloneAndCutsBeforeTheBufferEnd) {
    char out[16];
    _dword produced = 0;
    bool cut = true;
    Encoding::Utf16ToUtf8(out, 16, L"a\x00E9\x4E2D", -1, &produced, &cut);
    EXPECT_STREQ(out, "a\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(produced, 6u);
    EXPECT_FALSE(cut);

    // A surrogate pair becomes two 3-byte sequences.
    Encoding::Utf16ToUtf8(out, 16, L"\xD83D\xDE00", -1, &produced, &cut);
    EXPECT_EQ(produced, 6u);
    EXPECT_STREQ(out, "\xED\xA0\xBD\xED\xB8\x80");

    // "ab" + 3-byte unit into 5 bytes: the unit would reach the buffer end.
    char small[5];
    Encoding::Utf16ToUtf8(small, 5, L"ab\x4E2D", -1, &produced, &cut);
    EXPECT_TRUE(cut);
    EXPECT_STREQ(small, "ab");
    char six[6];
    // Six bytes fit "ab", the 3-byte unit and the terminator exactly.
    Encoding::Utf16ToUtf8(six, 6, L"ab\x4E2D", -1, &produced, &cut);
    EXPECT_FALSE(cut);
    EXPECT_STREQ(six, "ab\xE4\xB8\xAD");

    // Round trip of every BMP unit.
    std::wstring all;
    for (wchar_t c = 1; c < 0xFFFF; c++)
        all.push_back(c);
    // Units 1 to 0xFFFE, lone surrogate halves included, must decode back to the same text.
    char* bytes = Encoding::Utf16ToUtf8(nullptr, 0, all.c_str());
    String back = Encoding::FromUtf8(bytes);
    free(bytes);
    EXPECT_EQ(Wide(back), all);
}

TEST(Ansi, ConvertsThroughTheCodePage) {
    _char out[16];
    _dword produced = 0;
    Encoding::AnsiToUtf16(out, 16, "hello", -1, &produced);
    EXPECT_EQ(std::wstring(out), L"hello");
    EXPECT_EQ(produced, 5u);
    // A capacity of 4 keeps three units and the terminator.
    Encoding::AnsiToUtf16(out, 4, "hello", -1, &produced);
    EXPECT_EQ(std::wstring(out), L"hel");
    EXPECT_EQ(produced, 3u);

    char bytes[16];
    Encoding::Utf16ToAnsi(bytes, 16, L"ascii", -1, &produced);
    EXPECT_STREQ(bytes, "ascii");
    // Whatever the code page, its own text round-trips.
    char* made = Encoding::Utf16ToAnsi(nullptr, 0, L"round trip 123");
    EXPECT_TRUE(Encoding::FromAnsi(made) == L"round trip 123");
    free(made);

    LogCapture log;
    // A null source logs the failed assertion.
    Encoding::Utf8ToUtf16(out, 16, nullptr);
    EXPECT_TRUE(log.ErrorsHave(L"Assertion Failed : str != _null"));
}
