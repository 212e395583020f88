/*
 * Tests the logging layer's file sinks, message formatting and timing helpers. Logging goes
 * through trace and error sink functions and their data held in gGlobal. The file tests install
 * real files there, so the fixture copies gGlobal before each test and restores it afterwards,
 * closing any handles that were opened. Elsewhere LogCapture stands in for the sinks so that their
 * calls can be counted and read. Log files are UTF-16 with a byte-order mark, and each line
 * carries a timestamp.
 */
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "common/Time.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

// Puts the previous sinks back and closes the files a test opened.
class LogFilesTest : public ::testing::Test {
protected:
    void SetUp() override { mSaved = *gGlobal; }
    void TearDown() override {
        // Handles are closed only while FileSink is installed, and the error handle only when it
        // differs from the trace handle, so a shared handle is not closed twice.
        if (gGlobal->mTraceSink == Log::FileSink)
            ::CloseHandle((HANDLE)gGlobal->mTraceData);
        if (gGlobal->mErrorSink == Log::FileSink && gGlobal->mErrorData != gGlobal->mTraceData)
            ::CloseHandle((HANDLE)gGlobal->mErrorData);
        *gGlobal = mSaved;
    }
    GlobalContext mSaved;
};

static std::wstring Utf16File(const String& path, bool* bom) {
    std::string bytes = ReadFileBytes(path);
    *bom = bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE;
    if (bytes.size() < 2)
        return std::wstring();
    return std::wstring((const wchar_t*)(bytes.data() + 2), (bytes.size() - 2) / 2);
}

TEST(LogNames, FollowTheSuffixRule) {
    struct Case {
        const wchar_t* suffix;
        const wchar_t* trace;
        const wchar_t* error;
    } cases[] = {
        {L"mc1234", L"d\\client-mc1234-[Trace].log", L"d\\client-mc1234-[Error].log"},
        {L"", L"d\\client-[Trace].log", L"d\\client-[Error].log"},
    };
    for (const Case& c : cases) {
        // Names follow folder\base-suffix-[Trace].log; an empty suffix drops its segment together
        // with one dash.
        EXPECT_TRUE(Log::TraceFileName(c.suffix, L"d", L"client") == c.trace) << c.suffix;
        EXPECT_TRUE(Log::ErrorFileName(c.suffix, L"d", L"client") == c.error) << c.suffix;
    }
    // An empty base name is the executable's name without extension.
    String name = Log::TraceFileName(L"x", L"d", L"");
    EXPECT_TRUE(name.StartsWith(L"d\\mctest_common-x-")) << name.Text();
}

TEST_F(LogFilesTest, FilesAreUtf16WithMarkAndStampedLines) {
    TempFolder temp;
    String folder = temp.Path() + L"\\deeper\\logs";
    String trace = Log::TraceFileName(L"mc42", folder, L"client");
    String error = Log::ErrorFileName(L"mc42", folder, L"client");
    // An old read-only file is replaced.
    ::CreateDirectoryW(temp.Path() + L"\\deeper", nullptr);
    ::CreateDirectoryW(folder, nullptr);
    // The old read-only file must be overwritten, because the checks below expect only the new
    // lines.
    WriteFileBytes(trace, "old contents");
    ::SetFileAttributesW(trace, FILE_ATTRIBUTE_READONLY);

    Log::OpenFiles(L"mc42", folder, L"client");
    ASSERT_EQ(gGlobal->mTraceSink, Log::FileSink);
    ASSERT_EQ(gGlobal->mErrorSink, Log::FileSink);
    EXPECT_FALSE(Log::SinksAreSame());
    Log::Trace(L"[MC] hello %d", 7);
    Log::Error(L"[MC] broken %ls", L"thing");
    ReportAssertion(L"x != 0", L"src\\file.cpp", 12);

    bool bom = false;
    std::wstring traceText = Utf16File(trace, &bom);
    EXPECT_TRUE(bom);
    std::wstring errorText = Utf16File(error, &bom);
    EXPECT_TRUE(bom);

    std::wregex stamp(L"\\d{4}/\\d{2}/\\d{2}-\\d{2}:\\d{2}:\\d{2} ");
    std::wregex traceLines(L"\\d{4}/\\d{2}/\\d{2}-\\d{2}:\\d{2}:\\d{2} \\[MC\\] hello 7\r\n"
                           L"\\d{4}/\\d{2}/\\d{2}-\\d{2}:\\d{2}:\\d{2} \\[MC\\] broken thing\r\n");
    // Each line must start with a year/month/day-hour:minute:second stamp and end with CR LF, with
    // nothing else before or after.
    EXPECT_TRUE(std::regex_match(traceText, traceLines)) << traceText;
    // The error went to both; the assertion report only to the error log,
    // as three lines.
    std::wregex errorLines(L"\\d{4}/\\d{2}/\\d{2}-\\d{2}:\\d{2}:\\d{2} \\[MC\\] broken thing\r\n"
                           L"\\d{4}/\\d{2}/\\d{2}-\\d{2}:\\d{2}:\\d{2} Build Date : [A-Z][a-z]{2} [ 0-9]\\d \\d{4}\r\n"
                           L"Assertion Failed : x != 0\r\n"
                           L"src\\\\file.cpp:12\r\n");
    // Only the first line of the assertion report is stamped. It gives the build date as a month
    // abbreviation, a space-padded day and a year, followed by the condition line and then
    // file:line.
    EXPECT_TRUE(std::regex_match(errorText, errorLines)) << errorText;
}

TEST_F(LogFilesTest, UncreatableFilesFallBackToTheDebugger) {
    // A folder name that cannot exist: the file cannot be made.
    Log::OpenFiles(L"x", L"Q:\\no\\such\\drive\\<>", L"client");
    // Both sinks are left null, which SinksAreSame counts as the same.
    EXPECT_EQ(gGlobal->mTraceSink, nullptr);
    EXPECT_EQ(gGlobal->mErrorSink, nullptr);
    EXPECT_TRUE(Log::SinksAreSame());
}

TEST(LogPrint, ErrorsGoOnceWhenTheSinksAreTheSame) {
    LogCapture log;
    // Sharing both the sink and its data makes Error write a single copy instead of one to each
    // log.
    gGlobal->mErrorSink = gGlobal->mTraceSink;
    gGlobal->mErrorData = gGlobal->mTraceData;
    Log::Error(L"[WS] once");
    // Stamp and message: two sink calls for one line.
    ASSERT_EQ(log.Trace().size(), 2u);
    EXPECT_EQ(log.Trace()[1], L"[WS] once");
}

TEST(LogPrint, LongMessagesAreCutAndDisabledLoggingIsSilent) {
    LogCapture log;
    std::wstring text(9000, L'm');
    Log::Trace(L"%ls", text.c_str());
    ASSERT_EQ(log.Trace().size(), 2u);
    // The 9000-character message reaches the sink cut to 8191 characters.
    EXPECT_EQ(log.Trace()[1].size(), 8191u);

    Log::SetEnabled(false);
    Log::Trace(L"quiet");
    Log::Error(L"quiet");
    ReportAssertion(L"quiet", L"file", 1);
    MC_ASSERT(1 == 2);
    Log::SetEnabled(true);
    // While logging is disabled, none of Trace, Error, ReportAssertion or MC_ASSERT reaches a
    // sink, so the count is unchanged.
    EXPECT_EQ(log.Trace().size(), 2u);
    EXPECT_TRUE(log.Errors().empty());

    // MC_ASSERT yields the truth of its condition and, when the condition is false, reports it as
    // a failed assertion.
    EXPECT_FALSE(MC_ASSERT(1 == 2));
    EXPECT_TRUE(log.ErrorsHave(L"Assertion Failed : 1 == 2"));
    EXPECT_TRUE(MC_ASSERT(2 == 2));
}

TEST(Timing, TickLocalTimeAndCounter) {
    _dword tick = Time::Tick();
    _qword start = Time::Counter();
    ::Sleep(30);
    _qword end = Time::Counter();
    double elapsed = Time::ElapsedMs(start, end);
    // A 30 ms sleep must measure at least 25 ms by the counter.
    EXPECT_GE(elapsed, 25.0);
    EXPECT_GE(Time::Tick() - tick, 10u); // the tick is coarser than the counter
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    LocalTime now = Time::Local();
    // Time::Local must agree with the system's local time on the year and give a month from 1 to
    // 12.
    EXPECT_EQ(now.mYear, st.wYear);
    EXPECT_GE(now.mMonth, 1);
    EXPECT_LE(now.mMonth, 12);
}
