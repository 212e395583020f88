// Conversions between UTF-16, UTF-8 and the system ANSI code page.
//
// Each takes an optional output buffer with its capacity (in output units),
// the source and its length (-1: up to the terminator). Without an output
// buffer a new one is made with malloc and the caller frees it with free().
// The produced length excludes the terminator.
#pragma once

#include "common/String.h"

namespace Encoding {

_char* AnsiToUtf16(_char* output, _dword capacity, const char* source, int length = -1, _dword* produced = _null);
char* Utf16ToAnsi(char* output, _dword capacity, const _char* source, int length = -1, _dword* produced = _null);
// The engine codec: one code unit is one to three bytes, surrogate halves are
// encoded alone; bytes that start no 1-3 byte sequence are skipped.
_char* Utf8ToUtf16(_char* output, _dword capacity, const char* source, int length = -1, _dword* produced = _null,
                   bool* cut = _null);
char* Utf16ToUtf8(char* output, _dword capacity, const _char* source, int length = -1, _dword* produced = _null,
                  bool* cut = _null);

// Conveniences over the above.
String FromUtf8(const char* source, int length = -1);
String FromAnsi(const char* source, int length = -1);

} // namespace Encoding
