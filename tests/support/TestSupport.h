// Shared helpers of the test programs.
#pragma once

#include "common/Array.h"
#include "common/Log.h"
#include "common/String.h"

#include <string>
#include <vector>

// Records every line printed to the trace and error outputs while alive, then
// puts the previous sinks back.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    // Each sink call is one entry (the stamp and the message are separate).
    const std::vector<std::wstring>& Trace() const { return mTrace; }
    const std::vector<std::wstring>& Errors() const { return mErrors; }
    // True when any trace message contains the text.
    bool TraceHas(const wchar_t* text) const;
    bool ErrorsHave(const wchar_t* text) const;

private:
    static void TraceSink(const _char* text, void* data, bool lineBreak);
    static void ErrorSink(const _char* text, void* data, bool lineBreak);

    GlobalContext mSaved;
    std::vector<std::wstring> mTrace;
    std::vector<std::wstring> mErrors;
};

// A fresh folder under the temporary folder, deleted with its contents.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const String& Path() const { return mPath; }
    String File(const wchar_t* name) const;

private:
    String mPath;
};

// A file the build made: in the build folder, the one above the test
// program's.
String BuiltFile(const wchar_t* name);

// A run of the built mctool: its exit code (0xFFFFFFFF when it never
// started) and what it printed.
struct ToolRun {
    unsigned long mExitCode = 0xFFFFFFFF;
    std::string mOut;
    std::string mErr;
};
// Runs mctool with the arguments, each quoted, its output caught in files.
ToolRun RunMctool(const std::vector<std::wstring>& arguments);

std::string ReadFileBytes(const wchar_t* path);
bool WriteFileBytes(const wchar_t* path, const std::string& bytes);
std::wstring Wide(const String& text);

// The visible launcher window ("Wexel ..." class) of a process, or null.
struct HWND__;
HWND__* FindShownLauncherWindow(unsigned long processId);
