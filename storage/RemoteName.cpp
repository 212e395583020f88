#include "storage/RemoteName.h"
#include "common/StringFormatter.h"

namespace {

bool IsDeviceName(const _char* segment, _dword length) {
    // The part before the first '.' decides: "con.dds" is the console too.
    _dword stem = 0;
    while (stem < length && segment[stem] != L'.')
        stem++;
    // Trailing blanks do not make a name different to Windows either.
    while (stem > 0 && segment[stem - 1] == L' ')
        stem--;
    static const _char* const sDevices[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"};
    for (const _char* device : sDevices) {
        _dword n = Str::Length(device);
        if (n != stem)
            continue;
        _dword i = 0;
        while (i < n && Str::ToLower(segment[i]) == device[i])
            i++;
        if (i == n)
            return true;
    }
    if (stem == 4 && segment[3] >= L'0' && segment[3] <= L'9') {
        _char a = Str::ToLower(segment[0]), b = Str::ToLower(segment[1]), c = Str::ToLower(segment[2]);
        if ((a == L'c' && b == L'o' && c == L'm') || (a == L'l' && b == L'p' && c == L't'))
            return true;
    }
    return false;
}

bool IsSegmentSound(const _char* segment, _dword length) {
    if (length == 0)
        return false;
    if ((length == 1 && segment[0] == L'.') || (length == 2 && segment[0] == L'.' && segment[1] == L'.'))
        return false;
    return !IsDeviceName(segment, length);
}

} // namespace

namespace RemoteName {

bool StaysInside(StringPtr canonical) {
    const _char* p = canonical.Text();
    if (p[0] == 0 || p[0] == L'\\' || Path::IsAbsolute(canonical))
        return false;
    _dword start = 0, i = 0;
    for (;; i++) {
        _char c = p[i];
        if (c == 0 || c == L'\\') {
            if (!IsSegmentSound(p + start, i - start))
                return false;
            if (c == 0)
                return true;
            start = i + 1;
            continue;
        }
        if (c < 0x20 || c == L':' || c == L'/' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' ||
            c == L'*')
            return false;
    }
}

} // namespace RemoteName
