/*
 * Formats wide printf-style text into caller buffers or String values, reshapes Windows-style
 * paths, and splits delimited lists and command lines. Every formatting call ends in
 * FormatBufferV, which hands the va_list to the mingw-w64 formatter and then forces termination.
 * The buffer-based path functions write through CopyOut, which cuts to length - 1 units and
 * terminates. The String-based ones build String results, with CanonicalName working in a stack or
 * heap scratch buffer. CanonicalName and JoinCanonical lowercase their text and then call
 * Canonicalize, which resolves dot segments in place.
 */
#include "common/StringFormatter.h"
#include "common/Log.h"
#include "common/Memory.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

// mingw-w64's own formatter: C99 conversions (%lld, %zu) on every Windows
// version, the same on both targets.
extern "C" int __mingw_vsnwprintf(wchar_t*, size_t, const wchar_t*, va_list);

// On a failed precondition a usable buffer is emptied, so the caller still gets terminated text
// back.
StringPtr FormatBufferV(_char* buffer, _dword length, const _char* format, va_list arguments) {
    if (!MC_ASSERT(buffer != _null && length != 0 && format != _null && arguments != _null)) {
        if (buffer != _null && length != 0)
            buffer[0] = 0;
        return StringPtr(buffer);
    }
    __mingw_vsnwprintf(buffer, length, format, arguments);
    // Forcing the last unit to 0 keeps the result terminated whatever the formatter does on
    // overflow: with length 4 and output "hello", at most "hel" remains.
    buffer[length - 1] = 0;
    return StringPtr(buffer);
}

StringPtr FormatBuffer(_char* buffer, _dword length, const _char* format, ...) {
    if (!MC_ASSERT(buffer != _null && length != 0 && format != _null)) {
        if (buffer != _null && length != 0)
            buffer[0] = 0;
        return StringPtr(buffer);
    }
    va_list arguments;
    va_start(arguments, format);
    FormatBufferV(buffer, length, format, arguments);
    va_end(arguments);
    return StringPtr(buffer);
}

String FormatStringV(const _char* format, va_list arguments) {
    if (!MC_ASSERT(format != _null))
        return String();
    _char buffer[8192];
    FormatBufferV(buffer, 8192, format, arguments);
    return String(buffer);
}

String FormatString(const _char* format, ...) {
    if (!MC_ASSERT(format != _null))
        return String();
    va_list arguments;
    va_start(arguments, format);
    String result = FormatStringV(format, arguments);
    va_end(arguments);
    return result;
}

// ---- paths -------------------------------------------------------------------

namespace Path {

// Copies count units of text, or the whole string when count is negative, into buffer, cut to
// length - 1 units and terminated; count 5 with length 4 copies 3 units. memmove keeps the copy
// correct when text and buffer overlap. A null buffer or zero length returns an empty StringPtr
// without writing.
static StringPtr CopyOut(const _char* text, int count, _char* buffer, _dword length) {
    if (buffer == _null || length == 0)
        return StringPtr();
    _dword n = count < 0 ? Str::Length(text) : (_dword)count;
    if (n > length - 1)
        n = length - 1;
    memmove(buffer, text, n * sizeof(_char));
    buffer[n] = 0;
    return StringPtr(buffer);
}

bool IsAbsolute(StringPtr path) {
    const _char* p = path.Text();
    // Two leading backslashes count as absolute, a single one does not; "d:\x" and "d:x" are both
    // absolute, "dir\x" is not.
    if (p[0] == L'\\' && p[1] == L'\\')
        return true;
    bool letter = (p[0] >= L'a' && p[0] <= L'z') || (p[0] >= L'A' && p[0] <= L'Z');
    return letter && p[1] == L':';
}

StringPtr NameWithoutExtension(StringPtr path, _char* buffer, _dword length) {
    // The last '.' anywhere in the path decides: "a\b.txt" gives "a\b"; with no dot, -1 makes
    // CopyOut take the whole path.
    int dot = path.FindLast(L'.');
    return CopyOut(path.Text(), dot, buffer, length);
}

StringPtr Extension(StringPtr path, _char* buffer, _dword length) {
    int dot = path.FindLast(L'.');
    // Text after the last '.' is taken, so "x.tar.gz" gives "gz"; with no dot the empty literal is
    // copied.
    return CopyOut(dot < 0 ? L"" : path.Text() + dot + 1, -1, buffer, length);
}

// Index of the separator that splits folder and name: '\' first, then '/',
// then ':'.
static int SeparatorIndex(StringPtr path, bool first) {
    static const _char sSeparators[3] = {L'\\', L'/', L':'};
    // The first kind of separator present wins, so a path holding any '\' is split only at
    // backslashes, even if it also contains '/'.
    for (_char separator : sSeparators) {
        int index = first ? path.Find(separator) : path.FindLast(separator);
        if (index >= 0)
            return index;
    }
    return -1;
}

StringPtr Folder(StringPtr path, _char* buffer, _dword length, bool first) {
    int index = SeparatorIndex(path, first);
    // With no separator the count is 0 and the folder is empty; "x\y\z.txt" gives "x\y", or "x"
    // when first is set.
    return CopyOut(path.Text(), index < 0 ? 0 : index, buffer, length);
}

StringPtr FileName(StringPtr path, _char* buffer, _dword length, bool withoutExtension) {
    int index = SeparatorIndex(path, false);
    // With no separator the index is -1, so the name starts at offset 0 and is the whole path.
    StringPtr name(path.Text() + index + 1);
    int count = -1;
    if (withoutExtension) {
        // Only the last dot is cut: "a\b.c.d" gives "b.c".
        int dot = name.FindLast(L'.');
        if (dot >= 0)
            count = dot;
    }
    return CopyOut(name.Text(), count, buffer, length);
}

StringPtr FolderKey(StringPtr path, _char* buffer, _dword length) {
    const _char* text = path.Text();
    // Example: ".\Data/Maps\" becomes "data\maps".
    if (text[0] == L'.' && (text[1] == L'\\' || text[1] == L'/'))
        text += 2;
    CopyOut(text, -1, buffer, length);
    if (buffer == _null || length == 0)
        return StringPtr();
    Str::Lowercase(buffer);
    _dword n = 0;
    for (; buffer[n] != 0; n++)
        if (buffer[n] == L'/')
            buffer[n] = L'\\';
    // Every trailing backslash goes, so "\" alone becomes the empty string.
    while (n > 0 && buffer[n - 1] == L'\\')
        buffer[--n] = 0;
    return StringPtr(buffer);
}

_char* Canonicalize(_char* path) {
    if (path == _null)
        return path;
    static const _char sHttp[] = L"http://";
    if (wcsncmp(path, sHttp, 7) == 0) {
        _dword n = Str::Length(path);
        memmove(path, path + 7, (n - 7 + 1) * sizeof(_char));
        for (_char* p = path; *p != 0; p++)
            if (*p == L'\\' || *p == L'/' || *p == L':')
                *p = L'#';
        return path;
    }
    for (_char* p = path; *p != 0; p++)
        if (*p == L'/')
            *p = L'\\';
    // A path starting with '.' keeps its dots, so "../a/../b" only becomes "..\a\..\b".
    if (path[0] == L'.')
        return path;

    _dword n = Str::Length(path);
    // Characters to drop are marked with 0 in a side table.
    _byte stackMarks[512];
    // Paths longer than 512 units use a heap side table, freed after compaction.
    _byte* marks = n <= sizeof(stackMarks) ? stackMarks : new _byte[n];
    memset(marks, 0, n);
    for (_dword i = 0; i < n; i++) {
        if (path[i] != L'\\')
            continue;
        // Trace for "a\b\..\c": at the '\' after "..", units 4 to 6 are marked. The walk left
        // marks '\' at 3 and 'b' at 2, then stops at the '\' at 1, so the result is "a\c".
        if (i >= 2 && path[i - 1] == L'.' && path[i - 2] == L'.') {
            marks[i] = marks[i - 1] = marks[i - 2] = 1;
            // Drop the segment before "..\": up to and including the first
            // '\' met walking left, stopping before the second.
            int seen = 0;
            for (int j = (int)i - 3; j >= 0; j--) {
                if (path[j] == L'\\') {
                    seen++;
                    if (seen == 2)
                        break;
                }
                marks[j] = 1;
            }
        } else if (i >= 1 && path[i - 1] == L'.') {
            // A '.' directly before '\' is dropped together with it: "a\.\b" becomes "a\b".
            marks[i] = marks[i - 1] = 1;
        }
    }
    // Unmarked units are compacted forward; the write index never passes the read index, so
    // working in place is enough.
    _dword out = 0;
    for (_dword i = 0; i < n; i++)
        if (!marks[i])
            path[out++] = path[i];
    path[out] = 0;
    if (marks != stackMarks)
        delete[] marks;
    return path;
}

StringPtr CanonicalName(StringPtr path, _char* buffer, _dword length) {
    CopyOut(path.Text(), -1, buffer, length);
    if (buffer == _null || length == 0)
        return StringPtr();
    return StringPtr(Canonicalize(Str::Lowercase(buffer)));
}

StringPtr JoinCanonical(StringPtr base, StringPtr name, _char* buffer, _dword length) {
    if (buffer == _null || length == 0)
        return StringPtr();
    // An absolute name replaces the base: with base "data", name "c:\x" gives "c:\x" and name
    // "Maps/x.txt" gives "data\maps\x.txt".
    if (IsAbsolute(name) || base.IsEmpty() || base == L".") {
        CopyOut(name.Text(), -1, buffer, length);
    } else {
        // A join longer than the buffer is cut by FormatBuffer before it is canonicalised.
        FormatBuffer(buffer, length, L"%ls\\%ls", base.Text(), name.Text());
    }
    return StringPtr(Canonicalize(Str::Lowercase(buffer)));
}

static const _dword _PATH_UNITS = 1024;

String Folder(StringPtr path, bool first) {
    int index = SeparatorIndex(path, first);
    return String(path.Text(), index < 0 ? 0 : index);
}

String FileName(StringPtr path, bool withoutExtension) {
    String name(path.Text() + SeparatorIndex(path, false) + 1);
    if (withoutExtension) {
        // Erasing from the last dot removes the extension together with the dot.
        int dot = name.FindLast(L'.');
        if (dot >= 0)
            name.Erase((_dword)dot);
    }
    return name;
}

String Extension(StringPtr path) {
    int dot = path.FindLast(L'.');
    return dot < 0 ? String() : String(path.Text() + dot + 1);
}

String CanonicalName(StringPtr path) {
    _dword n = path.Length();
    _char stackBuffer[_PATH_UNITS];
    // n + 1 units holds the whole path, since canonicalising only removes units; paths under 1024
    // units avoid the heap. A failed allocation yields an empty String.
    _char* buffer = n < _PATH_UNITS ? stackBuffer : (_char*)Memory::Allocate((n + 1) * sizeof(_char));
    if (buffer == _null)
        return String();
    String result(CanonicalName(path, buffer, n + 1));
    if (buffer != stackBuffer)
        Memory::Free(buffer);
    return result;
}

String JoinCanonical(StringPtr base, StringPtr name) {
    String result;
    if (IsAbsolute(name) || base.IsEmpty() || base == L".") {
        result = name;
    } else {
        result = base;
        result.Append(L'\\').Append(name.Text());
    }
    return CanonicalName(result);
}

} // namespace Path

// ---- lists -------------------------------------------------------------------

void SplitText(StringPtr text, Array<String>& fields, StringPtr division, StringPtr trim) {
    // An empty division set is rejected with an assertion report, leaving fields untouched.
    if (!MC_ASSERT(division != L""))
        return;
    const _char* p = text.Text();
    // pending is the start index of the field being read, or -1 when no non-division unit has been
    // seen since the last division.
    int pending = -1;
    _dword i = 0;
    for (; p[i] != 0; i++) {
        bool isDivision = division.Find(p[i]) >= 0;
        if (!isDivision) {
            if (pending < 0)
                pending = (int)i;
            continue;
        }
        // Adjacent divisions give empty fields, so "a,,b" yields "a", "" and "b"; inner fields are
        // kept even when trimming empties them.
        if (pending < 0) {
            fields.Append(String());
        } else {
            String field(p + pending, (int)(i - (_dword)pending));
            fields.Append(std::move(field.Trim(trim)));
            pending = -1;
        }
    }
    // Text ending on a division, or empty text, ends with one empty field.
    if (pending < 0) {
        fields.Append(String());
    } else {
        String field(p + pending, (int)(i - (_dword)pending));
        field.Trim(trim);
        // Unlike inner fields, a last field that trims to empty is dropped: "a, " split at ","
        // with trim " " gives only "a".
        if (!field.IsEmpty())
            fields.Append(std::move(field));
    }
}

void SplitCommandLine(StringPtr text, Array<String>& arguments) {
    String current;
    bool quoted = false;
    for (const _char* p = text.Text(); *p != 0; p++) {
        _char c = *p;
        // Quotes can join pieces: say "a b"c gives say and a bc; an unclosed quote runs to the end
        // of the text.
        if (c == L'"') {
            quoted = !quoted;
        } else if ((c == L' ' || c == L'\t') && !quoted) {
            if (!current.IsEmpty())
                arguments.Append(std::move(current));
            current = String();
        } else {
            current.Append(c);
        }
    }
    if (!current.IsEmpty())
        arguments.Append(std::move(current));
}
