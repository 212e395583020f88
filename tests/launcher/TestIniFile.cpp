/*
 * Tests IniLookup, which finds a value in INI text by section and key, and
 * WexelLauncher::GetIniValue, which first reads that text from a file in its own encoding. Section
 * and key names match without regard to letter case, and only the first occurrence of a section is
 * searched. Values come back trimmed, and quoted keys may hold spaces. A missing section, key or
 * file gives an empty string, and so does a malformed line met before the key.
 */
#include "launcher/IniFile.h"
#include "launcher/WexelLauncher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

// Keys before any section header, such as "top", are never found. Lines starting with ';', even
// indented, and blank lines are passed over. For the quoted key, the doubled and the inner '='
// leave the value "value with = sign".
TEST(IniLookup, FindsKeysInTheFirstOccurrenceOfTheirSection) {
    const wchar_t* text =
        L"; settings\r\n"
        L"top = ignored\r\n"
        L"[Game]\r\n"
        L"  Server = s1.example.test  \r\n"
        L"\"quoted key\" == value with = sign \r\n"
        L"'single' = x\r\n"
        L"empty=\r\n"
        L"   \r\n"
        L"  ; an indented comment\r\n"
        L"[other]\r\n"
        L"server = other\r\n"
        L"[GAME]\r\n"
        L"late = never seen\r\n";
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* expected;
    } cases[] = {
        {L"game", L"SERVER", L"s1.example.test"},
        {L"Game", L"quoted key", L"value with = sign"},
        {L"Game", L"single", L"x"},
        {L"Game", L"empty", L""},
        {L"Game", L"late", L""},  // only the first [Game] counts
        {L"other", L"server", L"other"},
        {L"missing", L"server", L""},
        {L"Game", L"top", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wide(IniLookup(text, c.section, c.key)), std::wstring(c.expected)) << c.section << L"." << c.key;
}

// A line with no '=', an unclosed quote, or text between a closing quote and '=' stops the search,
// so a later "k" is unreached. The same line after "k" does no harm because the key is found
// first. A new header ends section s, and empty text gives an empty value.
TEST(IniLookup, MalformedLinesEndTheSearch) {
    struct Case {
        const wchar_t* text;
        const wchar_t* key;
        const wchar_t* expected;
    } cases[] = {
        {L"[s]\nno equals sign\nk=v\n", L"k", L""},
        {L"[s]\n\"unclosed = v\nk=v\n", L"k", L""},
        {L"[s]\n\"quoted\" v = w\nk=v\n", L"k", L""},
        {L"[s]\nk=v\nno equals sign\n", L"k", L"v"},
        {L"[s]\n[t]\nk=v\n", L"k", L""},
        {L"", L"k", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wide(IniLookup(c.text, L"s", c.key)), std::wstring(c.expected)) << c.text;
}

// The UTF-16 file has the two-byte mark and the UTF-8 file the three-byte one. Both give the same
// non-ASCII values, and a missing file gives empty text.
TEST(IniLookup, ReadsFilesInTheirOwnEncoding) {
    TempFolder temp;
    String utf16 = temp.File(L"game16.ini");
    std::wstring text = L"[Net]\r\nServer=\x670D\x52A1\x5668\r\n";
    WriteFileBytes(utf16, std::string("\xFF\xFE", 2) + std::string((const char*)text.data(), text.size() * 2));
    String utf8 = temp.File(L"game8.ini");
    WriteFileBytes(utf8, "\xEF\xBB\xBF[Net]\nServer=\xE6\x9C\x8D\n");
    WexelLauncher l;
    EXPECT_EQ(Wide(l.GetIniValue(utf16, L"net", L"server")), std::wstring(L"\x670D\x52A1\x5668"));
    EXPECT_EQ(Wide(l.GetIniValue(utf8, L"NET", L"Server")), std::wstring(L"\x670D"));
    EXPECT_TRUE(l.GetIniValue(temp.File(L"missing.ini"), L"net", L"server").IsEmpty());
}
