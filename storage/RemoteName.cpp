/*
 * Checks names that arrive from outside, one segment at a time. A segment is refused when it is
 * empty, made only of dots and blanks, or a device name. StaysInside adds checks on the whole name
 * and on each character, while ClimbsUp only looks for segments of two or more dots.
 */
#include "storage/RemoteName.h"
#include "common/StringFormatter.h"

namespace {

bool IsDeviceName(const _char* segment, _dword length) {
    // The part before the first '.' decides: "con.dds" is the console too.
    _dword stem = 0;
    // The stem ends at the first dot, so "con.dds" and "con.a.b" both test "con".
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
        // The segment is lowered one character at a time before it is compared, so "CON" matches
        // too.
        while (i < n && Str::ToLower(segment[i]) == device[i])
            i++;
        if (i == n)
            return true;
    }
    // Any three-letter com or lpt stem followed by a digit counts, from "com0" through "LPT9".
    if (stem == 4 && segment[3] >= L'0' && segment[3] <= L'9') {
        _char a = Str::ToLower(segment[0]), b = Str::ToLower(segment[1]), c = Str::ToLower(segment[2]);
        if ((a == L'c' && b == L'o' && c == L'm') || (a == L'l' && b == L'p' && c == L't'))
            return true;
    }
    return false;
}

// Dots and blanks only ("..", ". .", "..."): Windows drops trailing dots
// and blanks from names, so any of these may end up meaning "." or "..".
_dword DotsOnly(const _char* segment, _dword length) {
    _dword dots = 0;
    // The result is the count of dots, and 0 as soon as any other character appears. So ". ."
    // gives 2, while "a." and an all-blank segment give 0.
    for (_dword i = 0; i < length; i++) {
        if (segment[i] == L'.')
            dots++;
        else if (segment[i] != L' ')
            return 0;
    }
    return dots;
}

bool IsSegmentSound(const _char* segment, _dword length) {
    if (length == 0 || DotsOnly(segment, length) != 0)
        return false;
    return !IsDeviceName(segment, length);
}

} // namespace

namespace RemoteName {

bool StaysInside(StringPtr canonical) {
    const _char* p = canonical.Text();
    // An empty name, one that starts with a backslash, and an absolute path are all refused before
    // any segment is looked at.
    if (p[0] == 0 || p[0] == L'\\' || Path::IsAbsolute(canonical))
        return false;
    _dword start = 0, i = 0;
    for (;; i++) {
        _char c = p[i];
        if (c == 0 || c == L'\\') {
            // Each segment is checked when its backslash or the terminator is reached, so a
            // doubled backslash or a trailing one yields an empty segment and a refusal.
            if (!IsSegmentSound(p + start, i - start))
                return false;
            if (c == 0)
                return true;
            start = i + 1;
            continue;
        }
        // A forward slash is refused here because a canonical name separates its segments only
        // with backslashes.
        if (c < 0x20 || c == L':' || c == L'/' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' ||
            c == L'*')
            return false;
    }
}

bool ClimbsUp(StringPtr raw) {
    const _char* p = raw.Text();
    _dword start = 0;
    for (_dword i = 0;; i++) {
        _char c = p[i];
        // Both kinds of slash split the raw name. "a/../b" and "a\. .\b" climb, but "a/./b" does
        // not.
        if (c == 0 || c == L'\\' || c == L'/') {
            if (DotsOnly(p + start, i - start) >= 2)
                return true;
            if (c == 0)
                return false;
            start = i + 1;
        }
    }
}

} // namespace RemoteName
