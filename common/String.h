// UTF-16 text: the non-owning StringPtr, the owned String and the string pool.
//
// Every empty string points at one shared empty text, so a StringPtr is never
// null and an empty String owns nothing (capacity 0). A String whose buffer
// came from the installed pool also has capacity 0: it never frees it, and it
// is only valid while the pool's owner keeps the pool alive.
#pragma once

#include "common/Types.h"

class String;

extern const _char* const gEmptyText;

class StringPtr {
public:
    StringPtr(const _char* text = _null) : mString(text != _null ? text : gEmptyText) {}
    StringPtr(const String& text);

    operator const _char*() const { return mString; }
    const _char* Text() const { return mString; }

    _dword Length() const;
    bool IsEmpty() const { return mString[0] == 0; }

    // -1, 0 or 1. Without case only ASCII letters are folded.
    int Compare(StringPtr other, bool ignoreCase = false) const;
    bool Equals(StringPtr other, bool ignoreCase = false) const { return Compare(other, ignoreCase) == 0; }
    // Index or -1; character 0 and an empty text are never found.
    int Find(_char c) const;
    int FindLast(_char c) const;
    int Find(StringPtr text, bool ignoreCase = false) const;
    int FindFrom(_dword start, StringPtr text, bool ignoreCase = false) const;
    // An empty prefix is never a prefix.
    bool StartsWith(StringPtr prefix, bool ignoreCase = false) const;
    bool FirstCharIs(_char c) const { return c != 0 && mString[0] == c; }

private:
    const _char* mString;
};

class String {
public:
    String();
    String(const _char* text, int count = -1);
    String(StringPtr text);
    String(const String& other);
    String(String&& other);
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other);
    String& operator=(const _char* text) { return Assign(text); }
    String& operator=(StringPtr text) { return Assign(text.Text()); }

    // Copies count units (-1: up to the terminator); the length is then
    // recounted, so an embedded NUL shortens the string.
    String& Assign(const _char* text, int count = -1);

    operator const _char*() const { return mString; }
    const _char* Text() const { return mString; }
    _dword Length() const { return mLength; }
    _dword Capacity() const { return mCapacity; }
    bool IsEmpty() const { return mLength == 0; }

    int Compare(StringPtr other, bool ignoreCase = false) const { return StringPtr(mString).Compare(other, ignoreCase); }
    bool Equals(StringPtr other, bool ignoreCase = false) const { return Compare(other, ignoreCase) == 0; }
    int Find(_char c) const { return StringPtr(mString).Find(c); }
    int FindLast(_char c) const { return StringPtr(mString).FindLast(c); }
    int Find(StringPtr text, bool ignoreCase = false) const { return StringPtr(mString).Find(text, ignoreCase); }
    bool StartsWith(StringPtr prefix, bool ignoreCase = false) const { return StringPtr(mString).StartsWith(prefix, ignoreCase); }
    bool FirstCharIs(_char c) const { return StringPtr(mString).FirstCharIs(c); }

    // A start at or past the end gives an empty string; a long count is cut.
    String SubString(_dword start, int count = -1) const;

    // Positions past the end change nothing.
    String& Insert(_dword position, const _char* text, int count = -1);
    String& Insert(_dword position, _char c);
    String& Append(const _char* text, int count = -1) { return Insert(mLength, text, count); }
    String& Append(const String& text) { return Insert(mLength, text.mString, (int)text.mLength); }
    String& Append(StringPtr text) { return Insert(mLength, text.Text(), -1); }
    String& Append(_char c) { return Insert(mLength, c); }
    String& operator+=(const _char* text) { return Append(text); }
    String& operator+=(const String& text) { return Append(text); }
    String& operator+=(StringPtr text) { return Append(text); }
    String& operator+=(_char c) { return Append(c); }

    // count -1 erases to the end.
    String& Erase(_dword position, int count = -1);

    String& TrimLeft(StringPtr set);
    String& TrimRight(StringPtr set);
    String& Trim(StringPtr set) { return TrimRight(set).TrimLeft(set); }
    String& TrimLeft(_char c);
    String& TrimRight(_char c);

    String& Replace(_char from, _char to);
    String& Replace(StringPtr from, StringPtr to, bool ignoreCase = false);
    // A-Z only.
    String& Lowercase();

private:
    // Makes room for n code units; false when no memory could be had.
    bool TakeBuffer(_dword n, _char*& buffer, _dword& capacity);
    void ReleaseBuffer();

    _char* mString;
    _dword mLength;
    _dword mCapacity; // 0: not owned (shared empty text or a pool chunk)
};

String operator+(const String& a, const _char* b);
String operator+(const String& a, const String& b);
String operator+(const _char* a, const String& b);
String operator+(const String& a, _char b);

// Case-sensitive equality for every mix of the text types.
#define MC_STRING_EQUALITY(A, B, EXPR) \
    inline bool operator==(A a, B b) { return EXPR; } \
    inline bool operator!=(A a, B b) { return !(EXPR); }
MC_STRING_EQUALITY(StringPtr, StringPtr, a.Compare(b) == 0)
MC_STRING_EQUALITY(StringPtr, const _char*, a.Compare(b) == 0)
MC_STRING_EQUALITY(const _char*, StringPtr, b.Compare(a) == 0)
MC_STRING_EQUALITY(const String&, const String&, a.Length() == b.Length() && a.Compare(b) == 0)
MC_STRING_EQUALITY(const String&, const _char*, a.Compare(b) == 0)
MC_STRING_EQUALITY(const _char*, const String&, b.Compare(a) == 0)
MC_STRING_EQUALITY(const String&, StringPtr, a.Compare(b) == 0)
MC_STRING_EQUALITY(StringPtr, const String&, b.Compare(a) == 0)
#undef MC_STRING_EQUALITY

// Scratch arena for bulk string creation on the UI thread: 64 pages of 1024
// code units; chunks are never returned one by one.
class StringPool {
public:
    static const _dword _PAGES = 64;
    static const _dword _PAGE_UNITS = 1024;

    StringPool();
    ~StringPool();

    // Null when the pool is exhausted.
    _char* Take(_dword units);
    // Page index and offset back to 0: every chunk handed out is given up.
    void Reset() {
        mPage = 0;
        mOffset = 0;
    }

    static void Install(StringPool* pool);
    static StringPool* Installed();

private:
    _char* mPages[_PAGES];
    _dword mPage;
    _dword mOffset;
};

// Small functions on raw, possibly null buffers.
namespace Str {

_dword Length(const char* text);
_dword Length(const _char* text);
// count -1 copies the whole text; otherwise exactly count units and a NUL.
_char* Copy(_char* target, const _char* source, int count = -1);
_char* Append(_char* target, const _char* source, int count = -1);
_char* Lowercase(_char* text);
int Compare(const char* a, const char* b, bool ignoreCase = false);
bool IsUpper(_char c);
_char ToLower(_char c);

} // namespace Str

// The engine's random generator: a value 0..32767.
_dword Random();
void RandomSeed(_dword seed);
