/*
 * Implements the raw-buffer helpers, StringPtr's searches, the page pool and String's storage.
 * Every String points at the shared empty text, at a pool chunk or at a heap buffer; mCapacity is
 * nonzero only for the heap case, and ReleaseBuffer frees only then. TakeBuffer picks a pool chunk
 * when a pool is installed, the request fits one page and the caller is on the UI thread, and the
 * heap otherwise. Assign and Insert call it whenever the current capacity is too small, which for
 * a pool chunk or the empty text is every time they grow.
 */
#include "common/String.h"
#include "common/Memory.h"

#include <string.h>
#include <wchar.h>

// Every empty String and every null StringPtr points here, so it is never written and never freed,
// since its capacity is 0.
static const _char sEmpty[1] = {0};
const _char* const gEmptyText = sEmpty;

// ---- raw buffers -------------------------------------------------------------

namespace Str {

_dword Length(const char* text) { return text != _null ? (_dword)strlen(text) : 0; }
_dword Length(const _char* text) { return text != _null ? (_dword)wcslen(text) : 0; }

// The target has to hold count + 1 units, or the whole source and its terminator when count is -1;
// a null source yields an empty target.
_char* Copy(_char* target, const _char* source, int count) {
    if (target == _null)
        return _null;
    if (source == _null) {
        target[0] = 0;
        return target;
    }
    if (count < 0) {
        wcscpy(target, source);
    } else {
        // Exactly count units are copied, even past a NUL in the source, and then a terminator is
        // placed at target[count].
        memcpy(target, source, (size_t)count * sizeof(_char));
        target[count] = 0;
    }
    return target;
}

_char* Append(_char* target, const _char* source, int count) {
    if (target == _null)
        return _null;
    // Writing starts at the target's current terminator, so the target needs room for both texts.
    return Copy(target + Length(target), source, count);
}

bool IsUpper(_char c) { return c >= L'A' && c <= L'Z'; }
// Only A-Z move by 32 to a-z; every other unit is returned unchanged.
_char ToLower(_char c) { return IsUpper(c) ? (_char)(c + 32) : c; }

_char* Lowercase(_char* text) {
    if (text != _null)
        for (_char* p = text; *p != 0; p++)
            *p = ToLower(*p);
    return text;
}

static int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

int Compare(const char* a, const char* b, bool ignoreCase) {
    if (a == _null) a = "";
    if (b == _null) b = "";
    // Null texts compare as empty, and the library result is folded to -1, 0 or 1.
    return Sign(ignoreCase ? _stricmp(a, b) : strcmp(a, b));
}

} // namespace Str

// ---- StringPtr ---------------------------------------------------------------

StringPtr::StringPtr(const String& text) : mString(text.Text()) {}

_dword StringPtr::Length() const { return (_dword)wcslen(mString); }

int StringPtr::Compare(StringPtr other, bool ignoreCase) const {
    if (!ignoreCase) {
        // Code units compare as unsigned 16-bit values.
        const _char* a = mString;
        const _char* b = other.mString;
        while (*a != 0 && *a == *b) {
            a++;
            b++;
        }
        // When one text is a prefix of the other, the shorter one's terminator is the first
        // difference, so the shorter text sorts first.
        return *a < *b ? -1 : *a > *b ? 1 : 0;
    }
    return Str::Sign(_wcsicmp(mString, other.mString));
}

int StringPtr::Find(_char c) const {
    // Without this check wcschr would find the terminator and return the length.
    if (c == 0)
        return -1;
    const _char* p = wcschr(mString, c);
    return p != _null ? (int)(p - mString) : -1;
}

int StringPtr::FindLast(_char c) const {
    if (c == 0)
        return -1;
    const _char* p = wcsrchr(mString, c);
    return p != _null ? (int)(p - mString) : -1;
}

// Exactly length units are compared, so both buffers must hold that many.
static bool MatchAt(const _char* text, const _char* pattern, _dword length, bool ignoreCase) {
    if (!ignoreCase)
        return memcmp(text, pattern, length * sizeof(_char)) == 0;
    for (_dword i = 0; i < length; i++)
        if (Str::ToLower(text[i]) != Str::ToLower(pattern[i]))
            return false;
    return true;
}

int StringPtr::FindFrom(_dword start, StringPtr text, bool ignoreCase) const {
    _dword length = Length();
    _dword patternLength = text.Length();
    // The last test is written as a subtraction so that start plus the pattern length cannot wrap;
    // for length 5, start 3 and a 3-unit pattern, 3 > 2 gives -1.
    if (patternLength == 0 || start > length || patternLength > length - start)
        return -1;
    if (!ignoreCase) {
        // wcsstr searches from start to the terminator, and its pointer becomes an index from the
        // beginning of the whole text.
        const _char* p = wcsstr(mString + start, text.mString);
        return p != _null ? (int)(p - mString) : -1;
    }
    // The last start tried is length - patternLength, so MatchAt never reads past the terminator.
    for (_dword i = start; i + patternLength <= length; i++)
        if (MatchAt(mString + i, text.mString, patternLength, true))
            return (int)i;
    return -1;
}

int StringPtr::Find(StringPtr text, bool ignoreCase) const { return FindFrom(0, text, ignoreCase); }

bool StringPtr::StartsWith(StringPtr prefix, bool ignoreCase) const {
    _dword n = prefix.Length();
    if (n == 0)
        return false;
    // This text is checked to be at least n units long before MatchAt compares n units, so a
    // shorter text gives false without reading past its end.
    for (_dword i = 0; i < n; i++) {
        if (mString[i] == 0)
            return false;
    }
    return MatchAt(mString, prefix.mString, n, ignoreCase);
}

// ---- String pool -------------------------------------------------------------

static StringPool* sInstalledPool = _null;

// Pages are allocated only when Take first reaches them.
StringPool::StringPool() : mPage(0), mOffset(0) {
    for (_dword i = 0; i < _PAGES; i++)
        mPages[i] = _null;
}

StringPool::~StringPool() {
    // The pool uninstalls itself so that later strings stop taking chunks from pages about to be
    // freed.
    if (sInstalledPool == this)
        sInstalledPool = _null;
    for (_dword i = 0; i < _PAGES; i++)
        Memory::Free(mPages[i]);
}

_char* StringPool::Take(_dword units) {
    // A request larger than a page can never fit; TakeBuffer then uses the heap.
    if (mPage >= _PAGES || units == 0 || units > _PAGE_UNITS)
        return _null;
    // A chunk that does not fit the rest of the page leaves that tail unused: with offset 1000 and
    // 30 units, the chunk starts at offset 0 of the next page.
    if (mOffset + units > _PAGE_UNITS) {
        mPage++;
        mOffset = 0;
        if (mPage >= _PAGES)
            return _null;
    }
    // After Reset, a page allocated earlier is reused instead of being allocated again.
    if (mPages[mPage] == _null) {
        mPages[mPage] = (_char*)Memory::Allocate(_PAGE_UNITS * sizeof(_char));
        if (mPages[mPage] == _null)
            return _null;
    }
    _char* chunk = mPages[mPage] + mOffset;
    mOffset += units;
    return chunk;
}

void StringPool::Install(StringPool* pool) { sInstalledPool = pool; }
StringPool* StringPool::Installed() { return sInstalledPool; }

// ---- String ------------------------------------------------------------------

String::String() : mString((_char*)gEmptyText), mLength(0), mCapacity(0) {}

String::String(const _char* text, int count) : String() { Assign(text, count); }

String::String(StringPtr text) : String() { Assign(text.Text()); }

String::String(const String& other) : String() { Assign(other.mString, (int)other.mLength); }

// The buffer is taken over whatever its kind, and the source is left as an empty string, so its
// destructor frees nothing.
String::String(String&& other) : mString(other.mString), mLength(other.mLength), mCapacity(other.mCapacity) {
    other.mString = (_char*)gEmptyText;
    other.mLength = 0;
    other.mCapacity = 0;
}

String::~String() { ReleaseBuffer(); }

String& String::operator=(const String& other) {
    if (this != &other)
        Assign(other.mString, (int)other.mLength);
    return *this;
}

String& String::operator=(String&& other) {
    if (this != &other) {
        // The old buffer is released first and the source is reset, so each heap buffer keeps
        // exactly one owner.
        ReleaseBuffer();
        mString = other.mString;
        mLength = other.mLength;
        mCapacity = other.mCapacity;
        other.mString = (_char*)gEmptyText;
        other.mLength = 0;
        other.mCapacity = 0;
    }
    return *this;
}

bool String::TakeBuffer(_dword n, _char*& buffer, _dword& capacity) {
    StringPool* pool = sInstalledPool;
    // n + 1 counts the terminator; a pool chunk gets capacity 0 so that no String ever frees it.
    if (pool != _null && n + 1 <= StringPool::_PAGE_UNITS && UIThread::IsCurrent()) {
        buffer = pool->Take(n + 1);
        if (buffer != _null) {
            capacity = 0;
            return true;
        }
    }
    buffer = (_char*)Memory::Allocate((n + 1) * sizeof(_char));
    capacity = buffer != _null ? n + 1 : 0;
    return buffer != _null;
}

void String::ReleaseBuffer() {
    if (mCapacity != 0)
        Memory::Free(mString);
    mString = (_char*)gEmptyText;
    mLength = 0;
    mCapacity = 0;
}

String& String::Assign(const _char* text, int count) {
    // With count -1 the length comes from the terminator; a null text or zero length releases the
    // buffer and leaves the shared empty text.
    _dword n = count < 0 ? Str::Length(text) : (_dword)count;
    if (text == _null || n == 0) {
        ReleaseBuffer();
        return *this;
    }
    // memmove copes with the overlap, and the empty text is excluded because it has no room to
    // write into.
    if (text >= mString && text < mString + mLength + 1 && mString != gEmptyText) {
        // Assigning part of ourselves: the text is already in place.
        memmove(mString, text, n * sizeof(_char));
        mString[n] = 0;
        mLength = (_dword)wcslen(mString);
        return *this;
    }
    // A heap buffer that is large enough is reused; a pool chunk or the empty text has capacity 0,
    // so any nonempty assignment takes a new buffer.
    if (mCapacity < n + 1) {
        _char* buffer;
        _dword capacity;
        // When no memory can be had, the string becomes empty instead of keeping its old text.
        if (!TakeBuffer(n, buffer, capacity)) {
            ReleaseBuffer();
            return *this;
        }
        if (mCapacity != 0)
            Memory::Free(mString);
        mString = buffer;
        mCapacity = capacity;
    }
    memcpy(mString, text, n * sizeof(_char));
    mString[n] = 0;
    // The recount means a NUL within the first n units shortens the string.
    mLength = (_dword)wcslen(mString);
    return *this;
}

String String::SubString(_dword start, int count) const {
    if (start >= mLength)
        return String();
    // Example: length 6, start 2 and count 10 give n = 4, the whole tail.
    _dword n = mLength - start;
    if (count >= 0 && (_dword)count < n)
        n = (_dword)count;
    return String(mString + start, (int)n);
}

String& String::Insert(_dword position, const _char* text, int count) {
    if (position > mLength || text == _null)
        return *this;
    _dword n = count < 0 ? Str::Length(text) : (_dword)count;
    if (n == 0)
        return *this;
    // Example: inserting 2 units at position 1 of "abc" gives length 5, and the tail "bc" moves to
    // positions 3 and 4.
    _dword length = mLength + n;
    if (mCapacity < length + 1) {
        _char* buffer;
        _dword capacity;
        if (!TakeBuffer(length, buffer, capacity))
            return *this;
        memcpy(buffer, mString, position * sizeof(_char));
        memcpy(buffer + position + n, mString + position, (mLength - position) * sizeof(_char));
        // The old buffer goes only now: the text may be part of this string.
        memcpy(buffer + position, text, n * sizeof(_char));
        if (mCapacity != 0)
            Memory::Free(mString);
        mString = buffer;
        mCapacity = capacity;
    } else {
        // The text may lie in this buffer, up to its terminator, and moving the tail could
        // overwrite it, so it is first copied into a temporary String.
        bool inside = text >= mString && text <= mString + mLength;
        if (inside) {
            String copy(text, (int)n);
            memmove(mString + position + n, mString + position, (mLength - position) * sizeof(_char));
            memcpy(mString + position, copy.mString, n * sizeof(_char));
        } else {
            memmove(mString + position + n, mString + position, (mLength - position) * sizeof(_char));
            memcpy(mString + position, text, n * sizeof(_char));
        }
    }
    // Both branches end with the new length and a terminator at the new end.
    mLength = length;
    mString[mLength] = 0;
    return *this;
}

String& String::Insert(_dword position, _char c) {
    _char text[2] = {c, 0};
    // Character 0 would cut the string, so it is ignored.
    if (c == 0)
        return *this;
    return Insert(position, text, 1);
}

String& String::Erase(_dword position, int count) {
    if (position >= mLength)
        return *this;
    _dword n = mLength - position;
    if (count >= 0 && (_dword)count < n)
        n = (_dword)count;
    if (n == 0)
        return *this;
    // Erasing every unit releases the buffer, so the string returns to the shared empty text.
    if (n == mLength) {
        ReleaseBuffer();
        return *this;
    }
    // The mLength - position - n units after the erased range move down, and the terminator is
    // rewritten after them.
    memmove(mString + position, mString + position + n, (mLength - position - n) * sizeof(_char));
    mLength -= n;
    mString[mLength] = 0;
    return *this;
}

// Character 0 is never in a set; otherwise wcschr would match the set's own terminator.
static bool InSet(StringPtr set, _char c) { return c != 0 && wcschr(set.Text(), c) != _null; }

String& String::TrimLeft(StringPtr set) {
    _dword i = 0;
    while (i < mLength && InSet(set, mString[i]))
        i++;
    // Example: "  ab" with the set " " stops at i = 2 and erases the two spaces.
    return Erase(0, (int)i);
}

String& String::TrimRight(StringPtr set) {
    _dword i = mLength;
    while (i > 0 && InSet(set, mString[i - 1]))
        i--;
    // Erase with its default count cuts from i to the end; when nothing matched, i equals the
    // length and Erase changes nothing.
    return Erase(i);
}

String& String::TrimLeft(_char c) {
    _char set[2] = {c, 0};
    return TrimLeft(StringPtr(set));
}

String& String::TrimRight(_char c) {
    _char set[2] = {c, 0};
    return TrimRight(StringPtr(set));
}

String& String::Replace(_char from, _char to) {
    // Replacing character 0, or replacing with it, would change the length, so both are refused.
    if (from == 0 || to == 0)
        return *this;
    for (_dword i = 0; i < mLength; i++)
        if (mString[i] == from)
            mString[i] = to;
    return *this;
}

String& String::Replace(StringPtr from, StringPtr to, bool ignoreCase) {
    _dword fromLength = from.Length();
    _dword toLength = to.Length();
    if (fromLength == 0)
        return *this;
    // The arguments may point into this string; keep copies.
    String a(from), b(to);
    // Each search starts after the last inserted text, so a replacement that contains the pattern
    // is never matched again. Example: "abcabc" with b to XY matches at 1, sets scan to 3, then
    // matches at 5 in "aXYcabc".
    _dword scan = 0;
    for (;;) {
        int match = StringPtr(mString).FindFrom(scan, a, ignoreCase);
        if (match < 0)
            break;
        Erase((_dword)match, (int)fromLength);
        Insert((_dword)match, b.mString, (int)toLength);
        scan = (_dword)match + toLength;
    }
    return *this;
}

String& String::Lowercase() {
    // A pool chunk or an owned buffer is writable; the shared empty text is
    // never touched because it has no letters.
    for (_dword i = 0; i < mLength; i++)
        mString[i] = Str::ToLower(mString[i]);
    return *this;
}

// Each operator copies its left side and appends the right, leaving both operands unchanged.
String operator+(const String& a, const _char* b) {
    String result(a);
    return result.Append(b);
}
String operator+(const String& a, const String& b) {
    String result(a);
    return result.Append(b);
}
String operator+(const _char* a, const String& b) {
    String result(a);
    return result.Append(b);
}
String operator+(const String& a, _char b) {
    String result(a);
    return result.Append(b);
}
