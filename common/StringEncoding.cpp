/*
 * Converts text among the ANSI code page, UTF-16 and the engine's UTF-8. Each converter clears its
 * out-values, asserts a source, measures the full result, mallocs an exact buffer when none is
 * given, and then writes at most capacity - 1 units and a terminator. The ANSI pair leaves the
 * work to the Windows code-page functions, while the UTF-8 pair decodes and encodes one to three
 * bytes per code unit itself. FromUtf8 and FromAnsi convert into a malloc buffer, copy that into a
 * String and free it.
 */
#include "common/StringEncoding.h"
#include "common/Log.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

namespace Encoding {

_char* AnsiToUtf16(_char* output, _dword capacity, const char* source, int length, _dword* produced) {
    if (produced != _null)
        *produced = 0;
    const void* str = source;
    if (!MC_ASSERT(str != _null))
        return output;
    int count = length < 0 ? (int)strlen(source) : length;
    // The first call only asks for the size in UTF-16 units; an empty source needs none and skips
    // the call.
    int needed = count == 0 ? 0 : ::MultiByteToWideChar(CP_ACP, 0, source, count, _null, 0);
    if (output == _null) {
        output = (_char*)malloc(((size_t)needed + 1) * sizeof(_char));
        if (output == _null)
            return _null;
        capacity = (_dword)needed + 1;
    }
    // A caller buffer of capacity 0 cannot hold even a terminator, so nothing is written.
    if (capacity == 0)
        return output;
    int written = 0;
    if (needed > 0) {
        if ((_dword)needed <= capacity - 1) {
            written = ::MultiByteToWideChar(CP_ACP, 0, source, count, output, (int)capacity - 1);
        } else {
            // Cut to capacity - 1: convert the whole text, keep the head.
            _char* whole = (_char*)malloc((size_t)needed * sizeof(_char));
            // If the temporary buffer cannot be had, written stays 0 and the output is empty.
            if (whole != _null) {
                ::MultiByteToWideChar(CP_ACP, 0, source, count, whole, needed);
                written = (int)capacity - 1;
                memcpy(output, whole, (size_t)written * sizeof(_char));
                free(whole);
            }
        }
    }
    output[written] = 0;
    if (produced != _null)
        *produced = Str::Length(output) < (_dword)written ? Str::Length(output) : (_dword)written;
    return output;
}

char* Utf16ToAnsi(char* output, _dword capacity, const _char* source, int length, _dword* produced) {
    if (produced != _null)
        *produced = 0;
    const void* str = source;
    if (!MC_ASSERT(str != _null))
        return output;
    int count = length < 0 ? (int)Str::Length(source) : length;
    // Measured and cut the same way as AnsiToUtf16, with lengths in bytes.
    int needed = count == 0 ? 0 : ::WideCharToMultiByte(CP_ACP, 0, source, count, _null, 0, _null, _null);
    if (output == _null) {
        output = (char*)malloc((size_t)needed + 1);
        if (output == _null)
            return _null;
        capacity = (_dword)needed + 1;
    }
    if (capacity == 0)
        return output;
    int written = 0;
    if (needed > 0) {
        if ((_dword)needed <= capacity - 1) {
            written = ::WideCharToMultiByte(CP_ACP, 0, source, count, output, (int)capacity - 1, _null, _null);
        } else {
            char* whole = (char*)malloc((size_t)needed);
            if (whole != _null) {
                ::WideCharToMultiByte(CP_ACP, 0, source, count, whole, needed, _null, _null);
                written = (int)capacity - 1;
                memcpy(output, whole, (size_t)written);
                free(whole);
            }
        }
    }
    output[written] = 0;
    if (produced != _null)
        *produced = (_dword)strlen(output) < (_dword)written ? (_dword)strlen(output) : (_dword)written;
    return output;
}

// Bytes of one UTF-8 sequence starting with this lead byte; 0 for a byte that
// starts nothing (continuations, 4-byte leads and beyond).
static int SequenceLength(_byte lead) {
    // Example: 0x41 gives 1, 0xC3 gives 2 and 0xE2 gives 3; a continuation byte such as 0xA9, or a
    // lead such as 0xF0, gives 0.
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    return 0;
}

_char* Utf8ToUtf16(_char* output, _dword capacity, const char* source, int length, _dword* produced, bool* cut) {
    if (produced != _null)
        *produced = 0;
    if (cut != _null)
        *cut = false;
    const void* str = source;
    if (!MC_ASSERT(str != _null))
        return output;
    const _byte* bytes = (const _byte*)source;
    _dword end = length < 0 ? (_dword)strlen(source) : (_dword)length;

    // Count the characters the source makes.
    _dword characters = 0;
    // The first pass counts only whole sequences, so the buffer made below is exact and the second
    // pass knows when to stop.
    for (_dword i = 0; i < end;) {
        int n = SequenceLength(bytes[i]);
        // With an explicit length a zero byte ends the text early; with -1 the end is already the
        // terminator.
        if (length >= 0 && bytes[i] == 0)
            break;
        if (n == 0) {
            i++;
            continue;
        }
        if (i + (_dword)n > end)
            break; // a sequence running past the end is dropped
        characters++;
        i += (_dword)n;
    }
    if (output == _null) {
        output = (_char*)malloc(((size_t)characters + 1) * sizeof(_char));
        if (output == _null)
            return _null;
        capacity = characters + 1;
    }
    if (capacity == 0)
        return output;
    // When the caller's buffer is smaller, only the first capacity - 1 characters are decoded, and
    // cut reports it.
    if (characters > capacity - 1) {
        characters = capacity - 1;
        if (cut != _null)
            *cut = true;
    }
    _dword written = 0;
    // Example: the bytes C3 A9 give ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
    for (_dword i = 0; written < characters;) {
        _byte b0 = bytes[i];
        int n = SequenceLength(b0);
        if (n == 0) {
            i++;
            continue;
        }
        if (n == 1)
            output[written] = b0;
        else if (n == 2)
            output[written] = (_char)(((b0 & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
        else
            output[written] = (_char)(((b0 & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
        written++;
        i += (_dword)n;
    }
    output[written] = 0;
    if (produced != _null)
        *produced = written;
    return output;
}

// Each code unit from 0x80 to 0x7FF takes two bytes and every unit from 0x800 up takes three,
// surrogate halves included.
static int EncodedLength(_char c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

char* Utf16ToUtf8(char* output, _dword capacity, const _char* source, int length, _dword* produced, bool* cut) {
    if (produced != _null)
        *produced = 0;
    if (cut != _null)
        *cut = false;
    const void* str = source;
    if (!MC_ASSERT(str != _null))
        return output;
    _dword count = length < 0 ? Str::Length(source) : (_dword)length;
    if (output == _null) {
        // The exact byte count is measured first only when the buffer is made here.
        _dword bytes = 0;
        for (_dword i = 0; i < count && source[i] != 0; i++)
            bytes += (_dword)EncodedLength(source[i]);
        output = (char*)malloc((size_t)bytes + 1);
        if (output == _null)
            return _null;
        capacity = bytes + 1;
    }
    _byte* out = (_byte*)output;
    _dword written = 0;
    for (_dword i = 0; i < count && source[i] != 0; i++) {
        _char c = source[i];
        _dword n = (_dword)EncodedLength(c);
        // The + 1 keeps room for the terminator, and a sequence is never split. Example: with
        // capacity 4, "aé€" ends a at 1 and é at 3, but € would need 3 + 3 + 1 = 7, so it is cut.
        if (capacity != 0 && written + n + 1 > capacity) {
            if (cut != _null)
                *cut = true;
            break;
        }
        if (n == 1) {
            out[written] = (_byte)c;
        } else if (n == 2) {
            // Example: é, 0xE9, becomes 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3 A9.
            out[written] = (_byte)(0xC0 | (c >> 6));
            out[written + 1] = (_byte)(0x80 | (c & 0x3F));
        } else {
            out[written] = (_byte)(0xE0 | (c >> 12));
            out[written + 1] = (_byte)(0x80 | ((c >> 6) & 0x3F));
            out[written + 2] = (_byte)(0x80 | (c & 0x3F));
        }
        written += n;
    }
    if (capacity != 0)
        out[written] = 0;
    if (produced != _null)
        *produced = written;
    return output;
}

String FromUtf8(const char* source, int length) {
    // A null source gives an empty String here without reaching the converter's assertion.
    if (source == _null)
        return String();
    _dword produced = 0;
    _char* text = Utf8ToUtf16(_null, 0, source, length, &produced);
    // The String copies produced units, so the temporary buffer can be freed right after.
    String result(text, (int)produced);
    free(text);
    return result;
}

String FromAnsi(const char* source, int length) {
    if (source == _null)
        return String();
    _dword produced = 0;
    _char* text = AnsiToUtf16(_null, 0, source, length, &produced);
    String result(text, (int)produced);
    free(text);
    return result;
}

} // namespace Encoding
