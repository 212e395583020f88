/*
 * Implements the stream classes: a shared base with name and reference handling, plus streams over
 * a shared memory block, an owned disk file and a range inside a pack file. DataStream stores the
 * name inline when it is short and counts live streams and references with interlocked operations.
 * ReadBuffer and WriteBuffer build on each subclass's Read and Write, and each Read and Write
 * holds the storage lock. PackStream allocates its objects from a lock-free cache of freed blocks,
 * so freeing them never needs the storage lock.
 */
#include "storage/DataStream.h"
#include "common/Compression.h"
#include "common/Memory.h"
#include "storage/PackFile.h"
#include "storage/StorageLock.h"
#include "storage/StorageSettings.h"

#include <windows.h>

#include <malloc.h>
#include <string.h>

// Streams are made, shared and released on several threads at once, and a
// release may run outside the storage lock: both counts are interlocked.
static volatile LONG sLiveStreams = 0;

DataStream::DataStream(StorageLock* lock, StringPtr name, _dword size, const Digest128& digest)
    : mLock(lock), mSize(size), mDigest(digest), mNameText(mShortName) {
    StoreName(name, true);
    ::InterlockedIncrement(&sLiveStreams);
}

void DataStream::StoreName(StringPtr name, bool lowercase) {
    // Lower case here means A-Z only, as String::Lowercase does it.
    const _char* text = name.Text();
    _dword length = 0;
    // The scan stops at _SHORT_NAME, so long names are not measured in full here.
    while (length < _SHORT_NAME && text[length] != 0)
        length++;
    // Names shorter than _SHORT_NAME fit with their terminator in the inline array and drop any
    // long copy. Example: "Tex.PNG" is stored as "tex.png".
    if (length < _SHORT_NAME) {
        for (_dword i = 0; i < length; i++) {
            _char c = text[i];
            mShortName[i] = lowercase && c >= L'A' && c <= L'Z' ? (_char)(c + 32) : c;
        }
        mShortName[length] = 0;
        mNameText = mShortName;
        mLongName = String();
        return;
    }
    // The text may be our own name: copied before anything is released.
    String copy(name);
    if (lowercase)
        copy.Lowercase();
    // The moved String owns the text, and mNameText points into it.
    mLongName = static_cast<String&&>(copy);
    mNameText = mLongName.Text();
}

DataStream::~DataStream() { ::InterlockedDecrement(&sLiveStreams); }

// Compare-exchange with equal values acts as an atomic read of the counter.
_dword DataStream::LiveStreams() { return (_dword)::InterlockedCompareExchange(&sLiveStreams, 0, 0); }

// Renaming keeps the caller's case.
void DataStream::SetName(StringPtr name) { StoreName(name, false); }

bool DataStream::IsCompressed() {
    _byte header[20];
    // Streams shorter than the 20-byte header count as not compressed wherever their Read refuses
    // a short read.
    if (!Read(header, sizeof(header), 0))
        return false;
    return Compression::IsContainer(header, sizeof(header));
}

bool DataStream::ReadBuffer(ByteBuffer& out, bool decompress) {
    out.Reset();
    // A zero-size stream allocates nothing and reads nothing.
    if (!out.Allocate(mSize) && mSize != 0)
        return false;
    if (mSize != 0 && !Read(out.Data(), mSize, 0))
        return false;
    if (decompress && !Compression::ExpandBuffer(out))
        return false;
    return true;
}

bool DataStream::WriteBuffer(ByteBuffer& in, bool compress) {
    // Compression happens in place, so the caller's buffer holds the compressed bytes afterwards.
    if (compress && !Compression::CompressBuffer(in, false))
        return false;
    return Write(in.Data(), in.Size(), 0);
}

IDataStream* DataStream::AddRef(IDataStream* stream) {
    if (stream != _null)
        ::InterlockedIncrement((volatile LONG*)&static_cast<DataStream*>(stream)->mReferences);
    return stream;
}

bool DataStream::Release(IDataStream*& stream) {
    if (stream == _null)
        return false;
    DataStream* owned = static_cast<DataStream*>(stream);
    // The caller's pointer is cleared whether or not this call destroys the stream.
    stream = _null;
    // Decrements only above zero; whoever takes it to zero destroys it.
    volatile LONG* references = (volatile LONG*)&owned->mReferences;
    // The loop retries the compare-exchange until the decrement lands on an unchanged count. A
    // call that finds the count at 0, or takes it from 1 to 0, deletes the stream and returns
    // true. Example: from 2, the first Release leaves 1 and returns false.
    for (;;) {
        LONG current = ::InterlockedCompareExchange(references, 0, 0);
        if (current == 0)
            break;
        if (::InterlockedCompareExchange(references, current - 1, current) == current) {
            if (current - 1 > 0)
                return false;
            break;
        }
    }
    delete owned;
    return true;
}

// ---- MemStream ----------------------------------------------------------------

MemStream::MemStream(StorageLock* lock, StringPtr name, _dword size, const Digest128& digest, void* block)
    : DataStream(lock, name, size, digest), mBlock(block) {}

MemStream::~MemStream() { SharedBuffer::Release(mBlock); }

bool MemStream::Read(_byte* dst, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    // The sum is checked in 64 bits so a large offset cannot wrap past mSize.
    if (mBlock == _null || (_qword)offset + size > mSize)
        return false;
    memcpy(dst, (_byte*)mBlock + offset, size);
    return true;
}

bool MemStream::Write(const _byte* src, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    // A write to an empty stream creates a block of exactly the written size, so only a write at
    // offset 0 fits.
    if (mBlock == _null) {
        mBlock = SharedBuffer::Create(size);
        if (mBlock == _null)
            return false;
        mSize = size;
    }
    if ((_qword)offset + size > mSize)
        return false;
    memcpy((_byte*)mBlock + offset, src, size);
    return true;
}

bool MemStream::WriteBuffer(ByteBuffer& in, bool compress) {
    // Compression runs before the lock is taken.
    if (compress && !Compression::CompressBuffer(in, false))
        return false;
    StorageLockScope scope(mLock);
    void* block = SharedBuffer::Create(in.Size(), in.Data());
    if (block == _null && in.Size() != 0)
        return false;
    // The old block is released only after the new one exists, so a failed creation leaves the
    // stream unchanged.
    SharedBuffer::Release(mBlock);
    mBlock = block;
    mSize = in.Size();
    return true;
}

void* MemStream::ShareBlock() {
    StorageLockScope scope(mLock);
    // The caller gets its own reference to the block and must release it.
    return SharedBuffer::AddRef(mBlock);
}

// ---- DiskStream ---------------------------------------------------------------

static _dword FileSize(PackFile* file) {
    _qword length = file != _null ? file->Length() : 0;
    // Files longer than 32 bits report size 0.
    return length > 0xFFFFFFFFull ? 0 : (_dword)length;
}

DiskStream::DiskStream(StorageLock* lock, StringPtr name, PackFile* file)
    : DataStream(lock, name, FileSize(file), Digest128()), mFile(file) {}

// The disk stream owns its file and deletes it.
DiskStream::~DiskStream() { delete mFile; }

bool DiskStream::Read(_byte* dst, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    return mFile != _null && mFile->ReadAt(offset, dst, size);
}

bool DiskStream::Write(const _byte* src, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    return mFile != _null && mFile->WriteAt(offset, src, size);
}

// ---- PackStream ---------------------------------------------------------------

PackStream::PackStream(StorageLock* lock, StringPtr name, _dword size, const Digest128& digest, PackFile* file,
                       _dword dataOffset)
    : DataStream(lock, name, size, digest), mFile(file), mDataOffset(dataOffset) {}

// Freed stream blocks wait here for the next stream. An SList is safe from
// any thread without the storage lock, which operator delete cannot reach;
// a zeroed header is an empty list, so no start-up order matters.
static SLIST_HEADER sPackStreamCache;
// The number of freed blocks the cache keeps; blocks beyond it go back to the heap.
static const USHORT _CACHED_PACK_STREAMS = 64;

// Big enough for a stream and aligned for an SList entry.
static const size_t _PACK_STREAM_BLOCK = (sizeof(PackStream) + MEMORY_ALLOCATION_ALIGNMENT - 1) &
                                         ~(size_t)(MEMORY_ALLOCATION_ALIGNMENT - 1);

void* PackStream::operator new(size_t size) noexcept {
    // Larger requests skip the cache, and every block is at least _PACK_STREAM_BLOCK bytes and
    // suitably aligned, so any cached block can hold a PackStream.
    if (size <= _PACK_STREAM_BLOCK) {
        PSLIST_ENTRY entry = ::InterlockedPopEntrySList(&sPackStreamCache);
        if (entry != _null)
            return entry;
    }
    // Null (no memory) makes the new expression itself give null.
    return _aligned_malloc(size > _PACK_STREAM_BLOCK ? size : _PACK_STREAM_BLOCK, MEMORY_ALLOCATION_ALIGNMENT);
}

void PackStream::operator delete(void* block) {
    if (block == _null)
        return;
    // Blocks are pushed back to the cache until it holds _CACHED_PACK_STREAMS; only then are they
    // freed.
    if (::QueryDepthSList(&sPackStreamCache) < _CACHED_PACK_STREAMS) {
        ::InterlockedPushEntrySList(&sPackStreamCache, (PSLIST_ENTRY)block);
        return;
    }
    _aligned_free(block);
}

bool PackStream::Read(_byte* dst, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    // Checks that the range is inside the stream and that the absolute end fits in 32 bits.
    // Example: data offset 4196, offset 10, size 20 read file bytes 4206 to 4225.
    if (mFile == _null || (_qword)offset + size > mSize || (_qword)mDataOffset + offset + size > 0xFFFFFFFFull)
        return false;
    if (!mFile->ReadAt(mDataOffset + offset, dst, size))
        return false;
    // PackPassword::Scramble gets the offset within the stream, not the absolute file position.
    PackPassword::Scramble(dst, size, offset);
    return true;
}

bool PackStream::Write(const _byte* src, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    if (mFile == _null || (_qword)offset + size > mSize || (_qword)mDataOffset + offset + size > 0xFFFFFFFFull)
        return false;
    return mFile->WriteAt(mDataOffset + offset, src, size);
}
