/*
 * Starts a program with CreateProcessA after converting the command line, and the folder when one
 * is given, to the ANSI code page in 1024-byte buffers. The size is checked before converting, so
 * text that is too long is logged and refused. The handles of the new process and its thread are
 * closed at once, and nothing waits for it to end.
 */
#include "platform/Process.h"

#include "common/Log.h"

#include <windows.h>

namespace Process {

const _dword _MAX_ANSI_BYTES = 1023;

// False when the text does not fit, terminator included.
bool ToAnsi(StringPtr text, char* output) {
    // With a length of -1 the count includes the terminator: 1023 ASCII characters need 1024 bytes
    // and pass, while 1024 need 1025 and fail.
    int needed = ::WideCharToMultiByte(CP_ACP, 0, text, -1, _null, 0, _null, _null);
    if (needed <= 0 || needed > (int)_MAX_ANSI_BYTES + 1)
        return false;
    return ::WideCharToMultiByte(CP_ACP, 0, text, -1, output, (int)_MAX_ANSI_BYTES + 1, _null, _null) > 0;
}

bool Start(StringPtr commandLine, StringPtr folder) {
    char command[_MAX_ANSI_BYTES + 1];
    char directory[_MAX_ANSI_BYTES + 1];
    if (commandLine.IsEmpty() || !ToAnsi(commandLine, command) || (!folder.IsEmpty() && !ToAnsi(folder, directory))) {
        Log::Error(L"[KL] Process start refused : %ls", commandLine.Text());
        return false;
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    // STARTF_FORCEOFFFEEDBACK keeps the busy cursor from showing while the program starts.
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    PROCESS_INFORMATION information = {};
    if (!::CreateProcessA(_null, command, _null, _null, FALSE, CREATE_UNICODE_ENVIRONMENT, _null,
                          folder.IsEmpty() ? _null : directory, &startup, &information))
        return false;
    ::CloseHandle(information.hThread);
    ::CloseHandle(information.hProcess);
    return true;
}

} // namespace Process
