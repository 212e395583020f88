/*
 * Stores numbers in process environment variables as eight hex digits and reads them back, and
 * asks the kernel itself for the Windows version, which GenerationOf maps to a small generation
 * number. Number parses the text that SetNumber writes.
 */
#include "platform/Environment.h"

#include "common/StringFormatter.h"

#include <windows.h>

#include <wchar.h>

namespace Environment {

bool SetNumber(StringPtr name, _dword number) {
    _char text[16];
    // "%.8x" pads to eight lowercase hex digits, so 0x1A becomes "0000001a". Sixteen units leave
    // room for the terminator.
    FormatBuffer(text, MC_COUNTOF(text), L"%.8x", number);
    return ::SetEnvironmentVariableW(name, text) != FALSE;
}

bool Text(StringPtr name, String& value) {
    _char buffer[_MAX_VALUE_UNITS + 1];
    DWORD length = ::GetEnvironmentVariableW(name, buffer, MC_COUNTOF(buffer));
    // A value that does not fit comes back as the size it needs.
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return false;
    // A result of 1024 or more means the value did not fit. It is refused rather than truncated.
    if (length >= MC_COUNTOF(buffer))
        return false;
    value.Assign(buffer, (int)length);
    return true;
}

bool Number(StringPtr name, _dword& number) {
    String text;
    if (!Text(name, text) || text.IsEmpty())
        return false;
    _char* end = _null;
    unsigned long value = wcstoul(text, &end, 16);
    // wcstoul stops at the first non-hex character, so nothing consumed means not a number.
    // Trailing text is accepted: "1fzz" gives 0x1f.
    if (end == text.Text())
        return false;
    number = (_dword)value;
    return true;
}

bool SystemVersion(_dword& major, _dword& minor) {
    // GetVersionEx answers with the manifest's version; the kernel's own call
    // tells the truth.
    typedef LONG(WINAPI * RtlGetVersionFunction)(OSVERSIONINFOW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    RtlGetVersionFunction getVersion =
        ntdll != _null ? (RtlGetVersionFunction)(void*)::GetProcAddress(ntdll, "RtlGetVersion") : _null;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (getVersion == _null || getVersion(&info) != 0)
        return false;
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
    return true;
}

int GenerationOf(_dword major, _dword minor) {
    if (major == 5)
        return minor <= 2 ? (int)minor + 1 : 0;
    if (major == 6)
        return minor == 0 ? 4 : 5;
    return 0;
}

int SystemGeneration() {
    _dword major = 0, minor = 0;
    if (!SystemVersion(major, minor))
        return 0;
    return GenerationOf(major, minor);
}

} // namespace Environment
