// Archives: named containers of resources behind one interface, which the
// resource manager asks one after the other. `DataArchive` holds what every
// archive has (lock, name, extension, version, read-only flag, name set);
// `PackArchive` adds the pack file of the single-file archives.
//
// Every archive that looks names up first turns the caller's name into its
// canonical form (`ResourceName::Canonical`); hash archive keys are computed
// over that form, so it must not change.
#pragma once

#include "common/Array.h"
#include "common/ByteBuffer.h"
#include "common/Digest.h"
#include "common/Hash.h"
#include "common/String.h"

class IDataStream;
class PackFile;
class StorageLock;

// Returns false to stop an enumeration (where the archive honours it).
typedef bool (*ResourceCallback)(StringPtr name, void* context1, void* context2);

class IDataArchive {
public:
    enum Type {
        _DISK_ARCHIVE = 0,
        _MEMORY_ARCHIVE = 1,
        _HASH_ARCHIVE = 2,
        _CHUNK_ARCHIVE = 3,
        _ZIP_ARCHIVE = 5,
    };

    virtual _dword GetType() = 0;
    virtual StringPtr GetName() = 0;
    virtual StringPtr GetExtension() = 0;
    virtual _dword GetVersion() = 0;
    virtual void SetVersion(_dword version) = 0;
    virtual bool IsReadOnly() = 0;
    virtual IDataStream* LoadResource(StringPtr name) = 0;
    virtual bool WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) = 0;
    // The stream's bytes as the resource; an archive that keeps bytes in
    // memory may share the stream's block instead of copying it.
    virtual bool WriteStream(StringPtr name, IDataStream* stream, const Digest128& digest) = 0;
    virtual bool DeleteResource(StringPtr name) = 0;
    virtual bool QueryResource(StringPtr name, _dword& size, Digest128& digest) = 0;
    virtual bool HasResource(StringPtr name) = 0;
    virtual int Enumerate(ResourceCallback callback, void* context1, void* context2) = 0;
    // False (out empty, reason logged) when the image could not be made whole.
    virtual bool PackToBuffer(ByteBuffer& out) = 0;
};

namespace ResourceName {

// Names are at most this many characters after canonicalisation.
const _dword _MAX_LENGTH = 1023;

// The canonical form of folder + name: the name alone when it is absolute or
// the folder is empty or "."; lower case; '/' made '\'; "." and ".."
// resolved; "http://" names flattened. Longer results are cut at _MAX_LENGTH.
String Canonical(StringPtr folder, StringPtr name);
// The same into a buffer of at least _MAX_LENGTH + 1 units (no allocation
// for names that fit).
StringPtr Canonical(StringPtr folder, StringPtr name, _char* buffer);
// Archive names: '\', '/' and blanks trimmed at both ends, '/' made '\', "." made empty.
String NormaliseArchiveName(StringPtr name);

} // namespace ResourceName

class DataArchive : public IDataArchive {
public:
    DataArchive(StorageLock* lock, StringPtr name);
    virtual ~DataArchive();

    StringPtr GetName() override { return mName; }
    StringPtr GetExtension() override { return mExtension; }
    _dword GetVersion() override { return mVersion; }
    void SetVersion(_dword version) override { mVersion = version; }
    bool IsReadOnly() override { return mReadOnly; }
    // The memory-archive image of every resource, loaded decompressed, then
    // compressed as a whole with LZMA.
    bool PackToBuffer(ByteBuffer& out) override;
    // Writes the stream's bytes through WriteResource.
    bool WriteStream(StringPtr name, IDataStream* stream, const Digest128& digest) override;

protected:
    bool HasName(StringPtr name) const;
    bool AddName(StringPtr name);

    StorageLock* mLock;
    String mName;
    String mExtension;
    _dword mVersion;
    bool mReadOnly;
    // Canonical names; the disk archive keeps its deleted names here.
    Hash<String, _byte> mNameSet;
};

// Base of the archives that live in one pack file. At most one of the two
// files is open; the hash archive reopens itself on a second file and keeps
// its own pair.
class PackArchive : public DataArchive {
public:
    PackArchive(StorageLock* lock, StringPtr name);
    ~PackArchive() override;

    // Writable asks for read-write access to an existing file and falls back
    // to read-only (setting the read-only flag); false when neither opens.
    bool OpenPack(StringPtr path, bool writable, _dword baseOffset, _dword reserved);
    void ClosePack();

protected:
    PackFile* mWriteFile;
    PackFile* mReadFile;
    bool mWritable;
    _dword mBaseOffset;
    _dword mReserved;
};
