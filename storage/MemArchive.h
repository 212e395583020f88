// The memory archive: resources held in shared buffers, filled by writes or
// from a memory-archive image. Streams opened on an entry share its block,
// so they stay valid after the entry is replaced or deleted.
#pragma once

#include "storage/DataArchive.h"

class MemArchive : public DataArchive {
public:
    MemArchive(StorageLock* lock, StringPtr name, StringPtr extension);
    ~MemArchive() override;

    // Reads an image (decompressed first when it is a container). Fails when
    // a record runs past the end; succeeds when the end is met exactly.
    bool Open(const ByteBuffer& image);

    _dword GetType() override { return _MEMORY_ARCHIVE; }
    IDataStream* LoadResource(StringPtr name) override;
    bool WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) override;
    // Shares a memory stream's block: nothing is copied, so the writer must
    // not change the stream's bytes afterwards.
    bool WriteStream(StringPtr name, IDataStream* stream, const Digest128& digest) override;
    bool DeleteResource(StringPtr name) override;
    bool QueryResource(StringPtr name, _dword& size, Digest128& digest) override;
    bool HasResource(StringPtr name) override;
    // Every entry's name; the callback's result is ignored.
    int Enumerate(ResourceCallback callback, void* context1, void* context2) override;

    // The entry name of a resource name: canonical, with the archive's
    // extension appended when the name's own differs.
    String EntryName(StringPtr name) const;

private:
    struct Entry {
        void* mBlock;
        _dword mSize;
        Digest128 mDigest;
    };

    // Takes over one reference of block.
    bool Keep(StringPtr name, void* block, _dword size, const Digest128& digest);

    // Keyed by entry name (name hash 1, 397 buckets), in insertion order.
    Hash<String, Entry> mEntries;
};
