/*
 * Implements a byte block that is either owned (from malloc, freed in Reset) or borrowed, with a
 * cursor inside it. Operations that replace an owned block allocate and fill the new one first,
 * then Reset, then install it, so a failed allocation leaves the old bytes untouched. Sizes stop
 * at 0x7FFFFFFF because the size is kept in an int.
 */
#include "common/ByteBuffer.h"

#include <stdlib.h>
#include <string.h>

ByteBuffer::ByteBuffer() : mOwns(1), mSize(0), mData(_null), mCursor(_null) {}

// The copy always owns its bytes, even when the other buffer only borrows them, and its cursor
// sits at the same offset.
ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer() {
    // Without memory the copy stays empty rather than pointing past nothing.
    if (Set(other.mData, (_dword)other.mSize, true))
        mCursor = mData + (other.mCursor - other.mData);
    mName = other.mName;
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) {
        // If the copy fails, the old block stays and only the name is taken over.
        if (Set(other.mData, (_dword)other.mSize, true))
            mCursor = mData + (other.mCursor - other.mData);
        mName = other.mName;
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { Reset(); }

void ByteBuffer::Reset() {
    if (mOwns && mData != _null)
        free(mData);
    mOwns = 1;
    mSize = 0;
    mData = _null;
    mCursor = _null;
}

bool ByteBuffer::Allocate(_dword size) {
    Reset();
    if (size == 0)
        return true;
    if (size > 0x7FFFFFFF)
        return false;
    mData = (_byte*)malloc(size);
    if (mData == _null)
        return false;
    mSize = (int)size;
    mCursor = mData;
    return true;
}

bool ByteBuffer::Set(const void* source, _dword size, bool copy) {
    // Setting the same block with the same size and ownership only rewinds the cursor.
    if (source == mData && size == (_dword)mSize && copy == (mOwns != 0)) {
        mCursor = mData;
        return true;
    }
    if (!MC_ASSERT(source != _null || size == 0))
        return false;
    if (!copy) {
        if (size > 0x7FFFFFFF)
            return false;
        if (source == mData && mOwns) {
            // Referring to our own block would leave it freed: keep owning it.
            mSize = (int)size < mSize ? (int)size : mSize;
            mCursor = mData;
            return true;
        }
        Reset();
        mOwns = 0;
        mData = (_byte*)source;
        mSize = (int)size;
        mCursor = mData;
        return true;
    }
    // The source may be our own block: copy before letting go of it.
    _byte* block = _null;
    if (size != 0) {
        if (size > 0x7FFFFFFF || source == _null)
            return false;
        block = (_byte*)malloc(size);
        if (block == _null)
            return false;
        memcpy(block, source, size);
    }
    Reset();
    mData = block;
    mSize = (int)size;
    mCursor = mData;
    return true;
}

void ByteBuffer::Adopt(void* block, _dword size) {
    // Set borrows the block (freeing any owned one), and the flag then makes it owned.
    Set(block, size, false);
    mOwns = 1;
}

bool ByteBuffer::Resize(_dword size) {
    if (size == (_dword)mSize)
        return true;
    if (size > 0x7FFFFFFF)
        return false;
    // Read before Reset clears the pointers. For example, offset 100 resized to 40 puts the cursor
    // at 40, the end.
    _dword offset = Offset();
    _byte* block = _null;
    if (size != 0) {
        block = (_byte*)malloc(size);
        if (block == _null)
            return false;
        _dword keep = size < (_dword)mSize ? size : (_dword)mSize;
        if (keep != 0)
            memcpy(block, mData, keep);
    }
    Reset();
    mData = block;
    mSize = (int)size;
    mCursor = mData + (offset < size ? offset : size);
    return true;
}

bool ByteBuffer::Append(const void* source, _dword size) {
    if (size == 0)
        return true;
    // Checked as a subtraction so mSize + size cannot wrap.
    if (source == _null || size > 0x7FFFFFFFu - (_dword)mSize)
        return false;
    _dword offset = Offset();
    _dword total = (_dword)mSize + size;
    _byte* block = (_byte*)malloc(total);
    if (block == _null)
        return false;
    if (mSize != 0)
        memcpy(block, mData, (size_t)mSize);
    memcpy(block + mSize, source, size);
    Reset();
    mData = block;
    mSize = (int)total;
    mCursor = mData + offset;
    return true;
}

_byte* ByteBuffer::Detach() {
    _byte* block = mData;
    // A borrowed block is copied so the caller always gets a malloc'ed block to free; null if that
    // copy fails.
    if (!mOwns && block != _null) {
        block = (_byte*)malloc((size_t)mSize);
        if (block != _null)
            memcpy(block, mData, (size_t)mSize);
    }
    mOwns = 1;
    // Clearing mData first keeps Reset from freeing the block handed out.
    mData = _null;
    Reset();
    return block;
}
