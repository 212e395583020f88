/*
 * Reads tokens, lines and the remaining text from the inherited byte buffer, converting each slice
 * to a String in the buffer's encoding. Each public read first calls Prepare, which detects the
 * encoding once and steps the cursor past a byte-order mark. Peek, SkipBlanks and ReadUntil then
 * walk mCursor one unit at a time, and Convert turns the bytes between two cursor positions into
 * text. ReadUntil never consumes line breaks, so the blank skipping at the start of the next read
 * passes over them.
 */
#include "common/TextReader.h"
#include "common/StringEncoding.h"

#include <stdlib.h>
#include <string.h>

static const _char* const _DEFAULT_SEPARATORS = L",;|\t ";

TextReader::TextReader() : mEncoding(_ENCODING_UNKNOWN), mMarkLength(0), mSingleLine(0), mSeparators(_DEFAULT_SEPARATORS) {}

void TextReader::Reset() {
    ByteBuffer::Reset();
    mEncoding = _ENCODING_UNKNOWN;
    mMarkLength = 0;
}

void TextReader::SetEncoding(int encoding, _dword markLength) {
    mEncoding = encoding;
    mMarkLength = markLength;
}

void TextReader::Detect() {
    mMarkLength = 0;
    const _byte* d = mData;
    // One byte cannot hold a UTF-16 unit, so such short data is taken as ANSI.
    if (mSize <= 1) {
        mEncoding = _ENCODING_ANSI;
    } else if (d[0] == 0xFF && d[1] == 0xFE) {
        mEncoding = _ENCODING_UTF16;
        mMarkLength = 2;
    } else if (mSize > 2 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
        mEncoding = _ENCODING_UTF8;
        mMarkLength = 3;
    } else if (d[0] != 0 && d[1] == 0) {
        mEncoding = _ENCODING_UTF16;
    } else {
        mEncoding = _ENCODING_ANSI;
    }
}

bool TextReader::Prepare() {
    if (mData == _null || mSize <= 0)
        return false;
    if (mEncoding == _ENCODING_UNKNOWN)
        Detect();
    if (mMarkLength > (_dword)mSize)
        mMarkLength = (_dword)mSize;
    // The cursor is moved only while it is still inside the mark, so a reader that is already
    // further on keeps its place.
    if (Offset() < mMarkLength)
        mCursor = mData + mMarkLength;
    return mEncoding == _ENCODING_ANSI || mEncoding == _ENCODING_UTF16 || mEncoding == _ENCODING_UTF8;
}

int TextReader::Peek() const {
    _dword offset = Offset(), unit = UnitSize();
    // In UTF-16 a trailing odd byte reads as the end.
    if (offset + unit > (_dword)mSize)
        return -1;
    // Little-endian: bytes 41 00 give 0x41.
    if (unit == 2)
        return mCursor[0] | (mCursor[1] << 8);
    return mCursor[0];
}

// Unit 0 and the end value -1 never count as separators.
bool TextReader::IsSeparator(int unit) const { return unit > 0 && unit <= 0xFFFF && mSeparators.Find((_char)unit) >= 0; }

void TextReader::SkipBlanks(bool lineBreaks) {
    for (int unit = Peek(); unit >= 0; unit = Peek()) {
        bool lineBreak = unit == 0x0D || unit == 0x0A;
        if (!IsSeparator(unit) && !(lineBreaks && lineBreak))
            return;
        mCursor += UnitSize();
        if (lineBreaks && unit == 0x0A && mSingleLine)
            return;
    }
}

bool TextReader::Convert(const _byte* start, _dword bytes, String& text) const {
    switch (mEncoding) {
    case _ENCODING_UTF16: {
        // The bytes need not be aligned for 16-bit reads: copy them out.
        _dword units = bytes / 2;
        _char* buffer = (_char*)malloc(((size_t)units + 1) * sizeof(_char));
        if (buffer == _null)
            return false;
        memcpy(buffer, start, (size_t)units * sizeof(_char));
        buffer[units] = 0;
        text.Assign(buffer, (int)units);
        free(buffer);
        return true;
    }
    case _ENCODING_UTF8: text = Encoding::FromUtf8((const char*)start, (int)bytes); return true;
    case _ENCODING_ANSI: text = Encoding::FromAnsi((const char*)start, (int)bytes); return true;
    default: return false;
    }
}

bool TextReader::ReadUntil(bool stopAtSeparators, String& text) {
    _byte* start = mCursor;
    for (int unit = Peek(); unit >= 0; unit = Peek()) {
        if (unit == 0x0D || unit == 0x0A || (stopAtSeparators && IsSeparator(unit)))
            break;
        mCursor += UnitSize();
    }
    if (mCursor == start)
        return false;
    // A failed conversion rewinds the cursor, so no input is lost.
    if (!Convert(start, (_dword)(mCursor - start), text)) {
        mCursor = start;
        return false;
    }
    return true;
}

bool TextReader::IsRestBlank() {
    if (!Prepare())
        return true;
    _byte* saved = mCursor;
    _byte saveSingle = mSingleLine;
    // Single-line mode is lifted so the skip crosses every line break; cursor and flag are
    // restored afterwards, so the test consumes nothing.
    mSingleLine = 0;
    SkipBlanks(true);
    bool blank = Peek() < 0;
    mSingleLine = saveSingle;
    mCursor = saved;
    return blank;
}

bool TextReader::AtEnd() { return !Prepare() || Peek() < 0; }

bool TextReader::ReadTokenOnLine(String& token) {
    token = String();
    if (!Prepare())
        return false;
    // Stopping at a line break without consuming it, this returns false at the end of a line and
    // leaves the cursor on the break.
    SkipBlanks(false);
    return ReadUntil(true, token);
}

bool TextReader::ReadToken(String& token) {
    token = String();
    if (!Prepare())
        return false;
    SkipBlanks(true);
    return ReadUntil(true, token);
}

bool TextReader::ReadLine(String& line) {
    line = String();
    if (!Prepare())
        return false;
    SkipBlanks(true);
    return ReadUntil(false, line);
}

bool TextReader::ReadRest(String& rest) {
    rest = String();
    if (!Prepare())
        return false;
    _dword offset = Offset(), unit = UnitSize();
    // Only whole units are taken: 5 bytes left in UTF-16 convert as 4 and leave the cursor before
    // the last byte.
    _dword bytes = ((_dword)mSize - offset) / unit * unit;
    if (bytes == 0)
        return false;
    if (!Convert(mCursor, bytes, rest))
        return false;
    mCursor += bytes;
    return true;
}
