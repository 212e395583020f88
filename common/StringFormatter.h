// printf-style formatting into buffers and strings, path functions and
// splitting of lists and command lines.
//
// Formats follow the wide printf conventions: %ls is a wide string, %d %u %x
// %.8x %c %p %f with width and precision as usual.
#pragma once

#include "common/Array.h"
#include "common/String.h"

#include <stdarg.h>

// Output beyond length - 1 units is cut; the last unit is always 0.
StringPtr FormatBuffer(_char* buffer, _dword length, const _char* format, ...);
StringPtr FormatBufferV(_char* buffer, _dword length, const _char* format, va_list arguments);
// At most 8191 units survive.
String FormatString(const _char* format, ...);
String FormatStringV(const _char* format, va_list arguments);

// Path functions. Those taking a buffer write at most length - 1 units and
// return a pointer on the buffer.
namespace Path {

// "\\..." or a letter followed by ':'.
bool IsAbsolute(StringPtr path);
StringPtr NameWithoutExtension(StringPtr path, _char* buffer, _dword length);
StringPtr Extension(StringPtr path, _char* buffer, _dword length);
// Before the last '\' (else '/', else ':'), or empty; first occurrence when asked.
StringPtr Folder(StringPtr path, _char* buffer, _dword length, bool first = false);
// After the last separator, optionally without the extension.
StringPtr FileName(StringPtr path, _char* buffer, _dword length, bool withoutExtension = false);
// Lower case, '/' made '\', trailing '\' cut, leading ".\" skipped.
StringPtr FolderKey(StringPtr path, _char* buffer, _dword length);
// Lower case and canonicalised.
StringPtr CanonicalName(StringPtr path, _char* buffer, _dword length);
// base\name unless name is absolute or base is "" or "."; lower case, canonical.
StringPtr JoinCanonical(StringPtr base, StringPtr name, _char* buffer, _dword length);
// Resolves "." and ".." segments in place; "http://host:port/path" becomes
// the flat name host#port#path.
_char* Canonicalize(_char* path);

String Folder(StringPtr path, bool first = false);
String FileName(StringPtr path, bool withoutExtension = false);
String Extension(StringPtr path);
String CanonicalName(StringPtr path);
String JoinCanonical(StringPtr base, StringPtr name);

} // namespace Path

// Splits at any of the division characters, trimming each field by the trim
// set. ",a" gives "" and "a"; "a," gives "a" and ""; "" gives one "".
void SplitText(StringPtr text, Array<String>& fields, StringPtr divisions, StringPtr trim);
// Blanks and tabs separate arguments outside double quotes; quotes toggle
// quoting and are dropped; empty arguments are not added.
void SplitCommandLine(StringPtr text, Array<String>& arguments);
