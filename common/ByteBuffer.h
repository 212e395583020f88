// A plain holder of a block of bytes with a read cursor and a name: whole
// files, embedded resources, downloaded bodies and compressed containers
// travel in it. Owned blocks come from malloc.
#pragma once

#include "common/String.h"

class ByteBuffer {
public:
    ByteBuffer();
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    virtual ~ByteBuffer();

    // Frees owned data; afterwards owns = 1, size 0, no data. The name stays.
    // Every operation that replaces the block goes through here.
    virtual void Reset();
    // A new owned block of n bytes (none for 0); false when out of memory.
    bool Allocate(_dword size);
    // Copies the bytes into a new owned block, or refers to them unowned.
    // A null source with a non-zero size is refused.
    bool Set(const void* source, _dword size, bool copy = true);
    // Takes over a malloc'ed block.
    void Adopt(void* block, _dword size);
    // Keeps min(n, size) bytes in a new owned block (unless n is the size);
    // the cursor keeps its offset, clamped to the new end.
    bool Resize(_dword size);
    // Adds bytes at the end through a new owned block.
    bool Append(const void* source, _dword size);
    // Hands the block to the caller (who frees it with free()) and resets.
    _byte* Detach();

    bool Owns() const { return mOwns != 0; }
    _dword Size() const { return (_dword)mSize; }
    _byte* Data() const { return mData; }
    _byte* Cursor() const { return mCursor; }
    _dword Offset() const { return (_dword)(mCursor - mData); }
    void SetOffset(_dword offset) { mCursor = mData + (offset < (_dword)mSize ? offset : (_dword)mSize); }
    bool IsEmpty() const { return mSize == 0; }
    const String& Name() const { return mName; }
    void SetName(StringPtr name) { mName = name; }

protected:
    _byte mOwns;
    int mSize;
    _byte* mData;
    _byte* mCursor;
    String mName;
};
