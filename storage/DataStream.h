// Data streams: the handle through which a found resource is read and
// written. Streams are random-access (every transfer names its offset),
// sized, named in lower case, and carry the resource's content digest.
//
// Streams are reference counted; the resource manager hands them out with a
// count of 1 and destroys them on the last release. Every concrete Read and
// Write runs under the storage lock, so a seek-then-transfer on a pack file
// shared by many streams is atomic.
#pragma once

#include "common/ByteBuffer.h"
#include "common/Digest.h"
#include "common/String.h"

class PackFile;
class StorageLock;

class IDataStream {
public:
    virtual void SetName(StringPtr name) = 0;
    virtual StringPtr GetName() = 0;
    virtual _byte* GetBuffer() = 0;
    virtual _dword GetSize() = 0;
    virtual Digest128 GetDigest() = 0;
    virtual bool Read(_byte* dst, _dword size, _dword offset) = 0;
    virtual bool Write(const _byte* src, _dword size, _dword offset) = 0;
    virtual bool IsCompressed() = 0;
    virtual bool ReadBuffer(ByteBuffer& out, bool decompress) = 0;
    virtual bool WriteBuffer(ByteBuffer& in, bool compress) = 0;
    // The bytes as a shared buffer with one more reference (the caller
    // releases it), for a holder that keeps them without a copy; null when
    // the stream is not over one.
    virtual void* ShareBlock() = 0;
};

class ReferencedObject {
public:
    ReferencedObject() : mReferences(1) {}
    _dword mReferences;
};

class DataStream : public IDataStream, public ReferencedObject {
public:
    DataStream(StorageLock* lock, StringPtr name, _dword size, const Digest128& digest);
    virtual ~DataStream();

    void SetName(StringPtr name) override;
    StringPtr GetName() override { return mNameText; }
    _byte* GetBuffer() override { return _null; }
    _dword GetSize() override { return mSize; }
    Digest128 GetDigest() override { return mDigest; }
    bool IsCompressed() override;
    bool ReadBuffer(ByteBuffer& out, bool decompress) override;
    bool WriteBuffer(ByteBuffer& in, bool compress) override;
    void* ShareBlock() override { return _null; }

    // The resource manager's reference operations: AddRef returns the stream
    // (null stays null); Release clears the caller's pointer and returns true
    // only when the stream was destroyed.
    static IDataStream* AddRef(IDataStream* stream);
    static bool Release(IDataStream*& stream);
    // Streams alive in the process (constructed minus destroyed).
    static _dword LiveStreams();

protected:
    StorageLock* mLock;
    _dword mSize;
    Digest128 mDigest;

private:
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    // A stream is made for every resource read, so usual names are kept in
    // the stream itself; only longer ones cost a heap block.
    static const _dword _SHORT_NAME = 96;
    void StoreName(StringPtr name, bool lowercase);

    const _char* mNameText; // mShortName or mLongName
    String mLongName;
    _char mShortName[_SHORT_NAME];
};

// Over a shared buffer, possibly shared with a memory archive's entry.
class MemStream : public DataStream {
public:
    // Takes over one reference of block (which may be null).
    MemStream(StorageLock* lock, StringPtr name, _dword size, const Digest128& digest, void* block);
    ~MemStream() override;

    _byte* GetBuffer() override { return (_byte*)mBlock; }
    bool Read(_byte* dst, _dword size, _dword offset) override;
    bool Write(const _byte* src, _dword size, _dword offset) override;
    bool WriteBuffer(ByteBuffer& in, bool compress) override;
    void* ShareBlock() override;

private:
    void* mBlock;
};

// Over a file of its own, which the stream closes when destroyed.
class DiskStream : public DataStream {
public:
    // Size = the file's length now; digest zero. Takes over the file.
    DiskStream(StorageLock* lock, StringPtr name, PackFile* file);
    ~DiskStream() override;

    bool Read(_byte* dst, _dword size, _dword offset) override;
    bool Write(const _byte* src, _dword size, _dword offset) override;

private:
    PackFile* mFile;
};

// Over a slice of an archive's pack file; must not outlive the archive.
class PackStream final : public DataStream {
public:
    PackStream(StorageLock* lock, StringPtr name, _dword size, const Digest128& digest, PackFile* file,
               _dword dataOffset);

    // A hash archive makes one of these per resource read: their memory is
    // recycled through a small lock-free cache instead of the process heap.
    // Null when no memory can be had.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

    bool Read(_byte* dst, _dword size, _dword offset) override;
    bool Write(const _byte* src, _dword size, _dword offset) override;

private:
    PackFile* mFile;
    _dword mDataOffset;
};
