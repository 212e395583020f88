/*
 * Checks the step stamp log. When MC_STEP_STAMPS holds a bare file name, Restart opens that file
 * in the temporary folder, and each Mark appends a line with the time counter and the step text.
 * Restart also closes the file, so each test calls it before reading, and the fixture clears the
 * variable and calls it once more after every test.
 */
#include "common/StepStamps.h"
#include "common/Time.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>

namespace {

std::wstring TempFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    // GetTempPathW returns the folder with a trailing backslash, so the name is appended directly.
    return std::wstring(folder) + name;
}

// Leaves the variable unset and the stamps closed for whatever runs next.
class StepStampsTest : public ::testing::Test {
protected:
    void TearDown() override {
        ::SetEnvironmentVariableW(L"MC_STEP_STAMPS", _null);
        StepStamps::Restart();
    }
};

TEST_F(StepStampsTest, MarksAreLinesOfCounterAndStepInTheNamedTemporaryFile) {
    std::wstring path = TempFile(L"mc-stamps-test.txt");
    ::DeleteFileW(path.c_str());
    ::SetEnvironmentVariableW(L"MC_STEP_STAMPS", L"mc-stamps-test.txt");
    StepStamps::Restart();
    _qword before = Time::Counter();
    StepStamps::Mark("scripts run");
    StepStamps::Mark("frame window shown", 0);
    _qword after = Time::Counter();
    // This Restart closes the stamps so the file holds both lines before it is read.
    StepStamps::Restart();

    std::istringstream lines(ReadFileBytes(path.c_str()));
    unsigned long long first = 0, second = 0;
    std::string step;
    ASSERT_TRUE(lines >> first);
    std::getline(lines, step);
    // getline keeps the carriage return, so the lines end in CRLF; the number passed to the second
    // Mark follows its step text after a space.
    EXPECT_EQ(" scripts run\r", step);
    ASSERT_TRUE(lines >> second);
    std::getline(lines, step);
    EXPECT_EQ(" frame window shown 0\r", step);
    // The stamps are on the system's counter, in order.
    EXPECT_LE(before, first);
    EXPECT_LE(first, second);
    EXPECT_LE(second, after);
    EXPECT_FALSE(std::getline(lines, step));
    ::DeleteFileW(path.c_str());
}

// The variable only names a file; it can never send writes out of the
// temporary folder.
TEST_F(StepStampsTest, NamesWithAFolderAreIgnored) {
    TempFolder folder;
    std::wstring outside = Wide(folder.Path()) + L"\\outside.txt";
    // Covers an absolute path, a parent reference, a forward slash, a bare .. and a colon.
    const wchar_t* names[] = {outside.c_str(), L"..\\outside.txt", L"sub/outside.txt", L"..", L"a:b.txt"};
    for (const wchar_t* name : names) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        ::SetEnvironmentVariableW(L"MC_STEP_STAMPS", name);
        StepStamps::Restart();
        StepStamps::Mark("step");
        StepStamps::Restart();
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(outside.c_str()));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(TempFile(L"..\\outside.txt").c_str()));
    }
}

TEST_F(StepStampsTest, WithoutTheVariableNothingIsWritten) {
    std::wstring path = TempFile(L"mc-stamps-unset.txt");
    ::DeleteFileW(path.c_str());
    ::SetEnvironmentVariableW(L"MC_STEP_STAMPS", L"mc-stamps-unset.txt");
    StepStamps::Restart();
    StepStamps::Mark("step");
    StepStamps::Restart();
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.c_str()));
    ASSERT_TRUE(::DeleteFileW(path.c_str()));
    ::SetEnvironmentVariableW(L"MC_STEP_STAMPS", _null);
    StepStamps::Mark("step");
    StepStamps::Mark("frame window shown", 0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.c_str()));
}

} // namespace
