#include "storage/DataStream.h"
#include "common/Compression.h"
#include "common/Memory.h"
#include "storage/PackFile.h"
#include "storage/StorageLock.h"
#include "storage/StorageSettings.h"

#include <string.h>

static _dword sLiveStreams = 0;

DataStream::DataStream(StorageLock* lock, StringPtr name, _dword size, const Digest128& digest)
    : mLock(lock), mName(name), mSize(size), mDigest(digest) {
    mName.Lowercase();
    sLiveStreams++;
}

DataStream::~DataStream() { sLiveStreams--; }

_dword DataStream::LiveStreams() { return sLiveStreams; }

void DataStream::SetName(StringPtr name) { mName = name; }

bool DataStream::IsCompressed() {
    _byte header[20];
    if (!Read(header, sizeof(header), 0))
        return false;
    return Compression::IsContainer(header, sizeof(header));
}

bool DataStream::ReadBuffer(ByteBuffer& out, bool decompress) {
    out.Reset();
    if (!out.Allocate(mSize) && mSize != 0)
        return false;
    if (mSize != 0 && !Read(out.Data(), mSize, 0))
        return false;
    if (decompress && !Compression::ExpandBuffer(out))
        return false;
    return true;
}

bool DataStream::WriteBuffer(ByteBuffer& in, bool compress) {
    if (compress && !Compression::CompressBuffer(in, false))
        return false;
    return Write(in.Data(), in.Size(), 0);
}

IDataStream* DataStream::AddRef(IDataStream* stream) {
    if (stream != _null)
        static_cast<DataStream*>(stream)->mReferences++;
    return stream;
}

bool DataStream::Release(IDataStream*& stream) {
    if (stream == _null)
        return false;
    DataStream* owned = static_cast<DataStream*>(stream);
    stream = _null;
    if (owned->mReferences > 0)
        owned->mReferences--;
    if (owned->mReferences > 0)
        return false;
    delete owned;
    return true;
}

// ---- MemStream ----------------------------------------------------------------

MemStream::MemStream(StorageLock* lock, StringPtr name, _dword size, const Digest128& digest, void* block)
    : DataStream(lock, name, size, digest), mBlock(block) {}

MemStream::~MemStream() { SharedBuffer::Release(mBlock); }

bool MemStream::Read(_byte* dst, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    if (mBlock == _null || (_qword)offset + size > mSize)
        return false;
    memcpy(dst, (_byte*)mBlock + offset, size);
    return true;
}

bool MemStream::Write(const _byte* src, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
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
    if (compress && !Compression::CompressBuffer(in, false))
        return false;
    StorageLockScope scope(mLock);
    void* block = SharedBuffer::Create(in.Size(), in.Data());
    if (block == _null && in.Size() != 0)
        return false;
    SharedBuffer::Release(mBlock);
    mBlock = block;
    mSize = in.Size();
    return true;
}

// ---- DiskStream ---------------------------------------------------------------

static _dword FileSize(PackFile* file) {
    _qword length = file != _null ? file->Length() : 0;
    return length > 0xFFFFFFFFull ? 0 : (_dword)length;
}

DiskStream::DiskStream(StorageLock* lock, StringPtr name, PackFile* file)
    : DataStream(lock, name, FileSize(file), Digest128()), mFile(file) {}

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

bool PackStream::Read(_byte* dst, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    if (mFile == _null || (_qword)offset + size > mSize || (_qword)mDataOffset + offset + size > 0xFFFFFFFFull)
        return false;
    if (!mFile->ReadAt(mDataOffset + offset, dst, size))
        return false;
    PackPassword::Scramble(dst, size, offset);
    return true;
}

bool PackStream::Write(const _byte* src, _dword size, _dword offset) {
    StorageLockScope scope(mLock);
    if (mFile == _null || (_qword)offset + size > mSize || (_qword)mDataOffset + offset + size > 0xFFFFFFFFull)
        return false;
    return mFile->WriteAt(mDataOffset + offset, src, size);
}
