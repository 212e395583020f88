// Token and line reading over a byte buffer holding text in one of three
// encodings, detected from the bytes: UTF-16LE (with the FF FE mark, or
// without one when the text starts with an ASCII character), UTF-8 with the
// EF BB BF mark, or the system ANSI code page.
//
// In UTF-16 every test looks at whole 16-bit units, otherwise at single bytes
// taken as character codes, so separators and line breaks must be ASCII.
// Reads never fail loudly: false means nothing was produced; tell an empty
// line from the end with IsRestBlank() or AtEnd().
#pragma once

#include "common/ByteBuffer.h"

class TextReader : public ByteBuffer {
public:
    enum {
        _ENCODING_UNKNOWN = -1,
        _ENCODING_ANSI = 0,
        _ENCODING_UTF16 = 1,
        _ENCODING_UTF8 = 2,
    };

    TextReader();

    // Also forgets the detected encoding: new bytes are detected anew.
    void Reset() override;

    int Encoding() const { return mEncoding; }
    // Forces an encoding (and a mark length); -1 detects again on the next read.
    void SetEncoding(int encoding, _dword markLength = 0);
    _dword MarkLength() const { return mMarkLength; }

    bool SingleLine() const { return mSingleLine != 0; }
    // When set, skipping line breaks stops right after the first line feed,
    // so an empty line reads as false instead of being passed over.
    void SetSingleLine(bool singleLine) { mSingleLine = singleLine ? 1 : 0; }

    const String& Separators() const { return mSeparators; }
    void SetSeparators(StringPtr separators) { mSeparators = separators; }

    // True when nothing but line breaks and separators remains.
    bool IsRestBlank();
    bool AtEnd();

    // Skips separators, then reads up to a separator or a line break.
    bool ReadTokenOnLine(String& token);
    // The same after skipping separators and line breaks.
    bool ReadToken(String& token);
    // Skips separators and line breaks, then reads up to a line break.
    bool ReadLine(String& line);
    // Everything from the cursor to the end.
    bool ReadRest(String& rest);

private:
    // Detects the encoding and steps over the mark; false for an encoding
    // this reader cannot convert.
    bool Prepare();
    void Detect();
    _dword UnitSize() const { return mEncoding == _ENCODING_UTF16 ? 2 : 1; }
    // The unit at the cursor, or -1 at the end.
    int Peek() const;
    bool IsSeparator(int unit) const;
    void SkipBlanks(bool lineBreaks);
    // Reads units up to a stop unit into text; false when none were read.
    bool ReadUntil(bool stopAtSeparators, String& text);
    bool Convert(const _byte* start, _dword bytes, String& text) const;

    int mEncoding;
    _dword mMarkLength;
    _byte mSingleLine;
    String mSeparators;
};
