/*
 * Checks how the start-up config file is read. ReadStartupConfig looks for the mclog and
 * noautoupgrade switches on the first line only, in ANSI, UTF-16 or UTF-8 text, with or without a
 * byte order mark. ReadFirstLine returns that line, capped at 64 KiB. Each case writes its bytes
 * to a fresh mc.cfg in a temporary folder and reads them back.
 */
#include "launcher/Startup.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

// Copies the wide string's storage as raw bytes, two per character. On Windows this gives UTF-16
// little-endian text with no mark; for example, L"ab" becomes the four bytes 'a', 0, 'b', 0.
static std::string Utf16(const std::wstring& text) { return std::string((const char*)text.data(), text.size() * 2); }
// The UTF-16 little-endian byte order mark, put in front of some cases to show the reader accepts
// it.
static const std::string _UTF16_MARK = "\xFF\xFE";
static const std::string _UTF8_MARK = "\xEF\xBB\xBF";

// The switches match as case-sensitive substrings of the first line. "xxmclogxx" still counts,
// "MCLOG" does not, and in "mclo\ng" the line ends before the word is complete. UTF-16 text
// without a mark is still recognised.
TEST(StartupConfig, SwitchesComeFromTheFirstLineOnly) {
    struct Case {
        const char* what;
        std::string bytes;
        bool log;
        bool noAutoUpgrade;
    } cases[] = {
        {"ansi first line", "mclog", true, false},
        {"ansi second line only", "debug\r\nmclog", false, false},
        {"ansi empty first line", "\r\nmclog noautoupgrade", false, false},
        {"ansi both", "mclog noautoupgrade\r\n", true, true},
        {"ansi inside words", "xxmclogxx,noautoupgradeyy", true, true},
        {"case matters", "MCLOG NoAutoUpgrade", false, false},
        {"split by a break", "mclo\ng", false, false},
        {"utf-16 mark", _UTF16_MARK + Utf16(L"mclog\r\n"), true, false},
        {"utf-16 mark both", _UTF16_MARK + Utf16(L"noautoupgrade;mclog"), true, true},
        {"utf-16 mark second line", _UTF16_MARK + Utf16(L"\x4E2D\nmclog"), false, false},
        {"utf-16 without mark", Utf16(L"mclog\r\nnoautoupgrade"), true, false},
        {"utf-16 without mark both", Utf16(L"noautoupgrade mclog"), true, true},
        {"utf-8 mark", _UTF8_MARK + "mclog\n", true, false},
        {"utf-8 mark both", _UTF8_MARK + "\xE4\xB8\xAD noautoupgrade mclog", true, true},
        {"utf-8 mark second line", _UTF8_MARK + "\nnoautoupgrade", false, false},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        // A fresh temporary folder for each case, so no case reads a file left by an earlier one.
        TempFolder temp;
        String path = temp.File(L"mc.cfg");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        StartupConfig config = ReadStartupConfig(path);
        EXPECT_EQ(c.log, config.mLog) << c.what;
        EXPECT_EQ(c.noAutoUpgrade, config.mNoAutoUpgrade) << c.what;
    }
}

// A missing file gives the same result as a file with neither switch.
TEST(StartupConfig, MissingFileMeansNeither) {
    TempFolder temp;
    StartupConfig config = ReadStartupConfig(temp.File(L"mc.cfg"));
    EXPECT_FALSE(config.mLog);
    EXPECT_FALSE(config.mNoAutoUpgrade);
    // A path that names a folder instead of a file also reads as no switches.
    config = ReadStartupConfig(temp.Path()); // a folder
    EXPECT_FALSE(config.mLog);
}

// The first line comes back without its terminator but is otherwise unchanged: commas, bars, tabs
// and surrounding spaces stay. UTF-8 after a mark is decoded to one wide character, and a lone
// "\n" gives an empty line.
TEST(StartupConfig, FirstLineKeepsItsSeparators) {
    struct Case {
        std::string bytes;
        const wchar_t* line;
    } cases[] = {
        {"a, b;c|d\te\r\nnext", L"a, b;c|d\te"},
        {_UTF16_MARK + Utf16(L" mclog \r\n"), L" mclog "},
        {_UTF8_MARK + "\xE4\xB8\xAD", L"\x4E2D"},
        {"\n", L""},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        WriteFileBytes(temp.File(L"mc.cfg"), c.bytes);
        EXPECT_TRUE(ReadFirstLine(temp.File(L"mc.cfg")) == c.line) << c.line;
    }
}

// The 200,000-byte file has no line break, so the first line is cut at 64 * 1024 = 65,536
// characters. The switch at its start is still found.
TEST(StartupConfig, OnlyTheStartOfAHugeFileIsRead) {
    TempFolder temp;
    std::string bytes = "mclog" + std::string(200000, 'x');
    WriteFileBytes(temp.File(L"mc.cfg"), bytes);
    EXPECT_TRUE(ReadStartupConfig(temp.File(L"mc.cfg")).mLog);
    String line = ReadFirstLine(temp.File(L"mc.cfg"));
    EXPECT_EQ(64u * 1024u, line.Length());
}
