/*
 * Implements Log.h's outputs, along with the process-wide record and a seeded pseudo-random
 * generator. Each print formats the message into a stack buffer and builds a local-time stamp. It
 * passes both to the output's sink, or to the debugger output when no sink is installed. OpenFiles
 * builds both file names, creates any missing folders, opens fresh UTF-16LE files and installs
 * FileSink with the handle as sink data. The record starts with seed 1 and null sinks, so output
 * goes to the debugger until files are opened.
 */
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "common/Time.h"

#include <windows.h>

static GlobalContext sGlobal = {1, _null, _null, _null, _null, _null, _null, _null, _null};
GlobalContext* gGlobal = &sGlobal;

static volatile bool sLoggingEnabled = true;

_dword Random() {
    // The seed wraps at 32 bits and the result is bits 16 to 30, so values run 0 to 32767; from
    // seed 1 the new seed is 2745024 and the result 41.
    gGlobal->mSeed = gGlobal->mSeed * 214013 + 2531011;
    return (gGlobal->mSeed >> 16) & 0x7FFF;
}

// The same seed always replays the same sequence.
void RandomSeed(_dword seed) { gGlobal->mSeed = seed; }

namespace Log {

static void Print(LogSink sink, void* data, const _char* format, va_list arguments) {
    // Checked before formatting, so a muted logger does no work.
    if (!sLoggingEnabled)
        return;
    _char message[_MESSAGE_UNITS];
    FormatBufferV(message, _MESSAGE_UNITS, format, arguments);

    LocalTime now = Time::Local();
    _char stamp[_STAMP_UNITS];
    FormatBuffer(stamp, _STAMP_UNITS, L"%.4d/%.2d/%.2d-%.2d:%.2d:%.2d ", now.mYear, now.mMonth, now.mDay,
                 now.mHour, now.mMinute, now.mSecond);
    if (sink != _null) {
        // The stamp goes without a line break and the message with one, so a file line reads
        // stamp, message, CRLF.
        sink(stamp, data, false);
        sink(message, data, true);
    } else {
        ::OutputDebugStringW(stamp);
        ::OutputDebugStringW(message);
        ::OutputDebugStringW(L"\r\n");
    }
}

void TraceV(const _char* format, va_list arguments) {
    Print(gGlobal->mTraceSink, gGlobal->mTraceData, format, arguments);
}

void Trace(const _char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    TraceV(format, arguments);
    va_end(arguments);
}

void PrintError(const _char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Print(gGlobal->mErrorSink, gGlobal->mErrorData, format, arguments);
    va_end(arguments);
}

void Error(const _char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Error always reaches the trace output; the list is restarted because the first Print
    // consumed it.
    Print(gGlobal->mTraceSink, gGlobal->mTraceData, format, arguments);
    va_end(arguments);
    if (!SinksAreSame()) {
        va_start(arguments, format);
        Print(gGlobal->mErrorSink, gGlobal->mErrorData, format, arguments);
        va_end(arguments);
    }
}

bool SinksAreSame() {
    return gGlobal->mTraceSink == gGlobal->mErrorSink && gGlobal->mTraceData == gGlobal->mErrorData;
}

void SetEnabled(bool enabled) { sLoggingEnabled = enabled; }
bool IsEnabled() { return sLoggingEnabled; }

void FileSink(const _char* text, void* data, bool lineBreak) {
    HANDLE file = (HANDLE)data;
    // A failed open leaves null data, so writes are silently dropped.
    if (file == _null || file == INVALID_HANDLE_VALUE || text == _null)
        return;
    DWORD written;
    ::WriteFile(file, text, (DWORD)(Str::Length(text) * sizeof(_char)), &written, _null);
    if (lineBreak)
        ::WriteFile(file, L"\r\n", 4, &written, _null);
}

static String MakeFileName(const _char* pattern, StringPtr suffix, StringPtr folder, StringPtr baseName) {
    _char folderBuffer[MAX_PATH];
    if (folder.IsEmpty()) {
        // The call returns 0 on failure or the needed size when MAX_PATH is too small; either way
        // the folder becomes empty.
        DWORD n = ::GetCurrentDirectoryW(MAX_PATH, folderBuffer);
        if (n == 0 || n >= MAX_PATH)
            folderBuffer[0] = 0;
        folder = folderBuffer;
    }
    _char baseBuffer[MAX_PATH];
    if (baseName.IsEmpty()) {
        _char module[MAX_PATH];
        DWORD n = ::GetModuleFileNameW(_null, module, MAX_PATH);
        // A truncated module path may lack its terminator, so one is forced at the last unit.
        module[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
        Path::FileName(module, baseBuffer, MAX_PATH, true);
        baseName = baseBuffer;
    }
    _char name[1024];
    // The arguments are folder, base, suffix and a "-" only after a non-empty suffix: folder
    // C:\Logs, base Game, suffix Ed gives C:\Logs\Game-Ed-[Trace].log.
    FormatBuffer(name, 1024, pattern, folder.Text(), baseName.Text(), suffix.Text(), suffix.IsEmpty() ? L"" : L"-");
    return String(name);
}

String TraceFileName(StringPtr suffix, StringPtr folder, StringPtr baseName) {
    return MakeFileName(L"%ls\\%ls-%ls%ls[Trace].log", suffix, folder, baseName);
}

String ErrorFileName(StringPtr suffix, StringPtr folder, StringPtr baseName) {
    return MakeFileName(L"%ls\\%ls-%ls%ls[Error].log", suffix, folder, baseName);
}

// Creates every missing folder above the file.
static void CreateFoldersFor(StringPtr fileName) {
    String path(fileName);
    for (_dword i = 1; i < path.Length(); i++) {
        _char c = path.Text()[i];
        if (c != L'\\' && c != L'/')
            continue;
        // Skips the separator after a drive colon and the second backslash of a leading "\\";
        // folders that exist make CreateDirectoryW fail harmlessly.
        if (path.Text()[i - 1] == L':' || (i == 1 && path.Text()[0] == L'\\'))
            continue;
        String folder = path.SubString(0, (int)i);
        ::CreateDirectoryW(folder, _null);
    }
}

static HANDLE CreateLogFile(StringPtr fileName) {
    CreateFoldersFor(fileName);
    DWORD attributes = ::GetFileAttributesW(fileName);
    // CREATE_ALWAYS cannot replace a read-only file, so that attribute is cleared first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(fileName, attributes & ~FILE_ATTRIBUTE_READONLY);
    HANDLE file = ::CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, _null, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, _null);
    if (file == INVALID_HANDLE_VALUE)
        return _null;
    // UTF-16LE byte order mark.
    static const _byte sByteOrderMark[2] = {0xFF, 0xFE};
    DWORD written;
    ::WriteFile(file, sByteOrderMark, 2, &written, _null);
    return file;
}

static void InstallFile(LogSink& sink, void*& data, StringPtr fileName) {
    if (sink == FileSink && data != _null) {
        // The error sink may share the trace file's handle; close it once.
        HANDLE old = (HANDLE)data;
        bool shared = gGlobal->mTraceData == gGlobal->mErrorData && gGlobal->mTraceSink == gGlobal->mErrorSink;
        if (!shared)
            ::CloseHandle(old);
    }
    // Cleared first, so a failed open leaves the output on the debugger.
    sink = _null;
    data = _null;
    HANDLE file = CreateLogFile(fileName);
    if (file != _null) {
        sink = FileSink;
        data = file;
    }
}

void OpenFiles(StringPtr suffix, StringPtr folder, StringPtr baseName) {
    // The trace file is installed before the error file.
    InstallFile(gGlobal->mTraceSink, gGlobal->mTraceData, TraceFileName(suffix, folder, baseName));
    InstallFile(gGlobal->mErrorSink, gGlobal->mErrorData, ErrorFileName(suffix, folder, baseName));
}

bool IsDebuggerAttached() { return ::IsDebuggerPresent() != FALSE; }

} // namespace Log

void ReportAssertion(const _char* condition, const _char* file, int line) {
    if (!Log::IsEnabled())
        return;
    _char report[Log::_MESSAGE_UNITS];
    FormatBuffer(report, Log::_MESSAGE_UNITS, L"Build Date : %ls\r\nAssertion Failed : %ls\r\n%ls:%d",
                 MC_WIDEN(__DATE__), condition != _null ? condition : L"", file != _null ? file : L"", line);
    Log::PrintError(L"%ls", report);
}
