// Runs the launcher itself (the x86_64 build) as a child process and checks
// what it leaves behind: the log files that mc.cfg asks for.
#include "common/StringFormatter.h"
#include "launcher/Startup.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

namespace {

std::wstring ReadUtf16Log(const String& path, bool* bom);

// Starts mc.exe, waits until it shows a launcher window (or exits) and, when
// a log is named, until that log holds the marker; then ends it. Returns its
// process id, 0 when it could not be started.
DWORD RunLauncherUntilShown(const String& workFolder, const wchar_t* logPattern = nullptr,
                            const wchar_t* marker = nullptr) {
    String exe = FormatString(L"%hs\\mc.exe", MC_BINARY_DIR);
    for (_dword i = 0; i < exe.Length(); i++)
        if (exe.Text()[i] == L'/')
            ((wchar_t*)exe.Text())[i] = L'\\';
    String commandLine = FormatString(L"\"%ls\"", exe.Text());
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(exe, (LPWSTR)commandLine.Text(), nullptr, nullptr, FALSE, 0, nullptr, workFolder, &si, &pi))
        return 0;
    HWND found = nullptr;
    for (int i = 0; i < 300 && found == nullptr; i++) {
        if (::WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0)
            break;
        found = FindShownLauncherWindow(pi.dwProcessId);
    }
    EXPECT_NE(found, nullptr) << "the launcher showed no window";
    if (logPattern != nullptr) {
        // Start-up goes on after the first window appears (the script may
        // show one early): wait until the log shows the start-up passed.
        String log = FormatString(logPattern, pi.dwProcessId);
        for (int i = 0; i < 400; i++) {
            bool bom = false;
            if (ReadUtf16Log(log, &bom).find(marker) != std::wstring::npos)
                break;
            if (::WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0)
                break;
        }
    } else {
        ::Sleep(2000);
    }
    ::TerminateProcess(pi.hProcess, 0);
    ::WaitForSingleObject(pi.hProcess, 10000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

std::wstring ReadUtf16Log(const String& path, bool* bom) {
    std::string bytes = ReadFileBytes(path);
    *bom = bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE;
    return bytes.size() < 2 ? std::wstring() : std::wstring((const wchar_t*)(bytes.data() + 2), (bytes.size() - 2) / 2);
}

} // namespace

// Both cases share the per-user mc.cfg, so they run in one test.
TEST(LauncherProcess, McCfgDecidesWhetherLogFilesAreWritten) {
    String folder = LauncherDataFolder();
    ::CreateDirectoryW(folder, nullptr);
    String config = folder + L"\\mc.cfg";
    std::string saved = ReadFileBytes(config);
    bool hadConfig = ::GetFileAttributesW(config) != INVALID_FILE_ATTRIBUTES;
    TempFolder work;

    // "mclog" on the first line: both logs, UTF-16LE with the mark, stamped.
    ASSERT_TRUE(WriteFileBytes(config, "mclog noautoupgrade\r\n"));
    String tracePattern = folder + L"\\mc-mc%lu-[Trace].log";
    DWORD pid = RunLauncherUntilShown(work.Path(), tracePattern, L"[MC] Upgrade disabled by local config");
    ASSERT_NE(pid, 0u);
    String trace = FormatString(L"%ls\\mc-mc%lu-[Trace].log", folder.Text(), pid);
    String error = FormatString(L"%ls\\mc-mc%lu-[Error].log", folder.Text(), pid);
    bool bom = false;
    std::wstring traceText = ReadUtf16Log(trace, &bom);
    EXPECT_TRUE(bom) << "no trace log " << trace.Text();
    ReadUtf16Log(error, &bom);
    EXPECT_TRUE(bom) << "no error log " << error.Text();
    // Every record starts with its stamp; a message may span several lines
    // (a script error carries its traceback).
    std::wregex stamped(L"^\\d{4}/\\d{2}/\\d{2}-\\d{2}:\\d{2}:\\d{2} ");
    EXPECT_TRUE(std::regex_search(traceText, stamped, std::regex_constants::match_continuous)) << traceText;
    std::wregex record(L"\\d{4}/\\d{2}/\\d{2}-\\d{2}:\\d{2}:\\d{2} \\[MC\\] File path: [^\r\n]*mc\\.exe\r\n");
    EXPECT_TRUE(std::regex_search(traceText, record)) << traceText;
    EXPECT_EQ(traceText.substr(traceText.size() - 2), L"\r\n");
    EXPECT_NE(traceText.find(L"[MC] File path: "), std::wstring::npos) << traceText;
    EXPECT_NE(traceText.find(L"[MC] Upgrade disabled by local config"), std::wstring::npos) << traceText;
    ::DeleteFileW(trace);
    ::DeleteFileW(error);

    // "mclog" only on the second line: no logs at all.
    ASSERT_TRUE(WriteFileBytes(config, "nothing here\r\nmclog\r\n"));
    pid = RunLauncherUntilShown(work.Path());
    ASSERT_NE(pid, 0u);
    trace = FormatString(L"%ls\\mc-mc%lu-[Trace].log", folder.Text(), pid);
    error = FormatString(L"%ls\\mc-mc%lu-[Error].log", folder.Text(), pid);
    EXPECT_EQ(::GetFileAttributesW(trace), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(::GetFileAttributesW(error), INVALID_FILE_ATTRIBUTES);

    if (hadConfig)
        WriteFileBytes(config, saved);
    else
        ::DeleteFileW(config);
}
