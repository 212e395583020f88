/*
 * Appends timestamped step lines to a file in the temporary folder whose name comes from an
 * environment variable. StampFile opens that file on the first Get and remembers the outcome, so a
 * missing or rejected variable is looked up once and later marks stop after a flag test. Mark
 * formats the counter and the step into one line and writes it at once. Restart closes the file
 * and clears the flag so that the next mark reads the variable again.
 */
#include "common/StepStamps.h"
#include "common/Time.h"
#include "common/Types.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

// Only a plain name is taken from the environment, and the file is always
// made in the temporary folder: the variable cannot point writes elsewhere.
bool IsPlainName(const wchar_t* name) {
    // Empty, "." and ".." are refused; only ASCII letters, digits, dot, dash and underscore pass,
    // so no separator or drive colon can reach the path.
    if (name[0] == 0 || wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0)
        return false;
    for (const wchar_t* c = name; *c != 0; c++) {
        bool letter = (*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') || (*c >= L'0' && *c <= L'9');
        if (!letter && *c != L'.' && *c != L'-' && *c != L'_')
            return false;
    }
    return true;
}

HANDLE OpenStampFile() {
    wchar_t name[64];
    // Zero means the variable is unset; a value that does not fit makes the call return the size
    // it needs, which is at least 64.
    DWORD length = ::GetEnvironmentVariableW(L"MC_STEP_STAMPS", name, 64);
    if (length == 0 || length >= 64 || !IsPlainName(name))
        return INVALID_HANDLE_VALUE;
    wchar_t path[MAX_PATH + 64];
    // A folder shorter than MAX_PATH plus a name shorter than 64 always fits in the MAX_PATH + 64
    // buffer.
    DWORD folder = ::GetTempPathW(MAX_PATH, path);
    if (folder == 0 || folder >= MAX_PATH)
        return INVALID_HANDLE_VALUE;
    wcscat(path, name);
    // OPEN_ALWAYS keeps lines from earlier runs, FILE_APPEND_DATA sends every write to the end,
    // and the share flags let a benchmark read the file while it is open.
    return ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, _null, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, _null);
}

// Opened on the first stamp, kept for the life of the process.
struct StampFile {
    bool mChecked = false;
    HANDLE mFile = INVALID_HANDLE_VALUE;

    ~StampFile() { Close(); }
    HANDLE Get() {
        if (!mChecked) {
            mChecked = true;
            mFile = OpenStampFile();
        }
        return mFile;
    }
    void Close() {
        if (mFile != INVALID_HANDLE_VALUE)
            ::CloseHandle(mFile);
        mFile = INVALID_HANDLE_VALUE;
        // Clearing the flag makes the next Get read the variable again.
        mChecked = false;
    }
};

StampFile sStamps;

} // namespace

namespace StepStamps {

void Mark(const char* step) {
    HANDLE file = sStamps.Get();
    if (file == INVALID_HANDLE_VALUE)
        return;
    char line[160];
    int length = snprintf(line, sizeof(line), "%llu %s\r\n", (unsigned long long)Time::Counter(), step);
    // snprintf returns the length the line would need, so a line that would be cut short is
    // dropped rather than written.
    if (length <= 0 || length >= (int)sizeof(line))
        return;
    DWORD written = 0;
    ::WriteFile(file, line, (DWORD)length, &written, _null);
}

void Mark(const char* what, int number) {
    // Checked before formatting so that a run without the file pays nothing more.
    if (sStamps.Get() == INVALID_HANDLE_VALUE)
        return;
    char step[128];
    snprintf(step, sizeof(step), "%s %d", what, number);
    Mark(step);
}

void Restart() {
    sStamps.Close();
}

} // namespace StepStamps
