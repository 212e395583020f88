// The chunk archive: resources read straight out of a local copy of the
// remote pack file, with a resource manifest as the directory. It never
// writes; resources come out as stored in the pack (a compressed resource
// stays a compressed container).
//
// The directory is taken once, at open. Entries without a length or without
// a place in the pack are not entered; entries whose bytes would lie past
// the end of the file (or wrap past 4 GiB with the base offset) are refused
// and logged, so no stream can ever read outside the pack.
#pragma once

#include "common/Hash.h"
#include "storage/DataArchive.h"

class ManifestTable;

class ChunkArchive : public PackArchive {
public:
    ChunkArchive(StorageLock* lock, StringPtr name);
    ~ChunkArchive() override;

    // With the context's current resource manifest (false without one).
    // Writable opens are refused. Every entry's bytes start at
    // baseOffset + its offset in the file.
    bool Open(StringPtr path, bool writable, _dword baseOffset, _dword reserved);
    // The same with a given manifest.
    bool Open(StringPtr path, bool writable, _dword baseOffset, _dword reserved, const ManifestTable& manifest);

    _dword GetType() override { return _CHUNK_ARCHIVE; }
    IDataStream* LoadResource(StringPtr name) override;
    // Always false: the pack belongs to the downloader.
    bool WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) override;
    bool DeleteResource(StringPtr name) override;
    bool QueryResource(StringPtr name, _dword& size, Digest128& digest) override;
    bool HasResource(StringPtr name) override;
    // Every directory name; the callback's result is ignored.
    int Enumerate(ResourceCallback callback, void* context1, void* context2) override;

    // Manifest entries refused at open because they lie outside the file.
    _dword RefusedEntries() const { return mRefused; }

private:
    struct Entry {
        _dword mSize;
        _dword mDataOffset; // absolute in the file
        Digest128 mDigest;
    };

    const Entry* FindEntry(StringPtr name) const;

    Hash<String, Entry> mDirectory;
    _dword mRefused;
};
