// The zip archive: a zip file (from disk or memory) unpacked into memory at
// open, then served like a memory archive. Only the local file headers are
// read, one after the other, up to the central directory; stored and
// deflated entries are supported.
//
// Zip files come from outside, so the reader trusts none of their numbers:
// - an entry whose name would leave the folder it is unpacked under
//   (RemoteName::StaysInside) fails the open;
// - sizes are checked against the bytes that are really there, and a
//   deflated size larger than deflate can produce from the compressed bytes
//   fails the open before anything is allocated; inflation then grows its
//   output only as data actually comes out, never past the stated size, and
//   must end at exactly that size;
// - the CRC-32 of every unpacked entry must match its header.
//
// Names: entries are stored under the archive name as their first folder
// (a named zip archive answers "name\file"), while lookups take the
// caller's name as it is.
#pragma once

#include "storage/DataArchive.h"
#include "storage/MemArchive.h"

class ZipArchive : public DataArchive {
public:
    static const _dword _LOCAL_HEADER = 30;
    static const _dword _LOCAL_SIGNATURE = 0x04034B50;
    static const _dword _CENTRAL_SIGNATURE = 0x02014B50;
    // Deflate cannot expand its input by more than this factor.
    static const _dword _MAX_DEFLATE_RATIO = 1032;

    // The extension, when not empty, filters the entries taken at open.
    ZipArchive(StorageLock* lock, StringPtr name, StringPtr extension);
    ~ZipArchive() override;

    // Reads the whole file and opens it from memory.
    bool OpenFile(StringPtr path);
    // Entries unpacked before a failure stay; the manager destroys an
    // archive whose open failed.
    bool Open(const _byte* data, _dword size);

    _dword GetType() override { return _ZIP_ARCHIVE; }
    IDataStream* LoadResource(StringPtr name) override;
    bool WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) override;
    bool DeleteResource(StringPtr name) override;
    bool QueryResource(StringPtr name, _dword& size, Digest128& digest) override;
    bool HasResource(StringPtr name) override;
    int Enumerate(ResourceCallback callback, void* context1, void* context2) override;
    // A zip archive is not packed into an image: false, the buffer left alone.
    bool PackToBuffer(ByteBuffer& out) override;

private:
    bool Refuse(const _char* reason, StringPtr name);
    bool TakeEntry(const _byte* packed, _dword packedSize, _dword method, _dword crc, _dword size, StringPtr name);

    // Entries by their stored name (canonical, extension rule applied).
    MemArchive mEntries;
};
