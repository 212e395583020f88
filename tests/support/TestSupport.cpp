/*
 * Implements shared test helpers: log capture through the global sinks, self-deleting temporary
 * folders, running the built mctool with its output caught in files, whole-file read and write,
 * and finding a process's visible launcher window. LogCapture swaps sink pointers in gGlobal for
 * its lifetime. RunMctool uses TempFolder and ReadFileBytes to collect the tool's output.
 */
#include "tests/support/TestSupport.h"
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "platform/Folder.h"

#include <windows.h>
#include <shellapi.h>

#include <fstream>

// The whole context is saved, but only the four sink fields are put back, so other changes made
// during capture remain.
LogCapture::LogCapture() {
    mSaved = *gGlobal;
    gGlobal->mTraceSink = TraceSink;
    gGlobal->mTraceData = this;
    gGlobal->mErrorSink = ErrorSink;
    gGlobal->mErrorData = this;
}

LogCapture::~LogCapture() {
    gGlobal->mTraceSink = mSaved.mTraceSink;
    gGlobal->mTraceData = mSaved.mTraceData;
    gGlobal->mErrorSink = mSaved.mErrorSink;
    gGlobal->mErrorData = mSaved.mErrorData;
}

// lineBreak is ignored; each call is stored as its own entry.
void LogCapture::TraceSink(const _char* text, void* data, bool lineBreak) {
    ((LogCapture*)data)->mTrace.push_back(text);
}

void LogCapture::ErrorSink(const _char* text, void* data, bool lineBreak) {
    ((LogCapture*)data)->mErrors.push_back(text);
}

bool LogCapture::TraceHas(const wchar_t* text) const {
    for (const std::wstring& line : mTrace)
        if (line.find(text) != std::wstring::npos)
            return true;
    return false;
}

bool LogCapture::ErrorsHave(const wchar_t* text) const {
    for (const std::wstring& line : mErrors)
        if (line.find(text) != std::wstring::npos)
            return true;
    return false;
}

TempFolder::TempFolder() {
    // The counter tells apart folders made in the same process within the same tick.
    static int sCount = 0;
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends in a backslash, so the name follows it directly.
    mPath = FormatString(L"%lsmctest-%lu-%lu-%d", temp, ::GetCurrentProcessId(), ::GetTickCount(), ++sCount);
    ::CreateDirectoryW(mPath, nullptr);
}

// Clearing attributes first lets read-only files and folders be deleted. Contents go depth-first,
// and the folder itself last.
static void DeleteTree(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = path + L"\\" + name;
            ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(full);
            else
                ::DeleteFileW(full.c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(path.c_str());
}

TempFolder::~TempFolder() { DeleteTree(mPath.Text()); }

String TempFolder::File(const wchar_t* name) const { return mPath + L"\\" + name; }

String BuiltFile(const wchar_t* name) {
    return Path::Folder(Path::Folder(Folders::ExecutablePath())) + L"\\" + name;
}

// The output files are opened inheritable, with the handle-inheriting flag of CreateProcessW set,
// so the child writes straight into them. CreateProcessW may modify the command line, so a
// writable buffer is passed. After the 60 s wait a still-running tool reports STILL_ACTIVE as its
// code. The handles are closed before reading, and the capture folder is removed on return, after
// the reads.
ToolRun RunMctool(const std::vector<std::wstring>& arguments) {
    TempFolder capture;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    String outPath = capture.File(L"out.txt"), errPath = capture.File(L"err.txt");
    HANDLE out = ::CreateFileW(outPath, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = ::CreateFileW(errPath, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    String tool = BuiltFile(L"mctool.exe");
    std::wstring commandLine = L"\"" + Wide(tool) + L"\"";
    for (const std::wstring& argument : arguments)
        commandLine += L" \"" + argument + L"\"";
    STARTUPINFOW si = {sizeof(si)};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    ToolRun run;
    // A loaded machine sometimes fails a process start under Wine: try again.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; attempt++) {
        started = ::CreateProcessW(tool, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &si, &pi) != 0;
        if (!started)
            ::Sleep(500);
    }
    if (started) {
        ::WaitForSingleObject(pi.hProcess, 60000);
        DWORD code = 0xFFFFFFFF;
        ::GetExitCodeProcess(pi.hProcess, &code);
        run.mExitCode = code;
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    run.mOut = ReadFileBytes(outPath);
    run.mErr = ReadFileBytes(errPath);
    return run;
}

// Returns empty both for a file that cannot be opened and for an empty file.
std::string ReadFileBytes(const wchar_t* path) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    ::CloseHandle(file);
    return bytes;
}

// CREATE_ALWAYS truncates an existing file. True only when every byte was written.
bool WriteFileBytes(const wchar_t* path, const std::string& bytes) {
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = ::WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) && written == bytes.size();
    ::CloseHandle(file);
    return ok;
}

std::wstring Wide(const String& text) { return std::wstring(text.Text(), text.Length()); }

namespace {

struct FindWindowData {
    DWORD mProcessId;
    HWND mFound;
};

// Returning FALSE stops the enumeration at the first match. EnumWindows visits only top-level
// windows, and the class name is compared on its first 6 characters.
BOOL CALLBACK FindProcessWindow(HWND hwnd, LPARAM lparam) {
    FindWindowData* data = (FindWindowData*)lparam;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t name[64];
    ::GetClassNameW(hwnd, name, 64);
    if (pid == data->mProcessId && ::IsWindowVisible(hwnd) && wcsncmp(name, L"Wexel ", 6) == 0) {
        data->mFound = hwnd;
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND FindShownLauncherWindow(DWORD processId) {
    FindWindowData data = {processId, nullptr};
    ::EnumWindows(FindProcessWindow, (LPARAM)&data);
    return data.mFound;
}
