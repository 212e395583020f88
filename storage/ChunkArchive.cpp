/*
 * Serves read-only resources out of a pack file, using a resource manifest as the directory, which
 * is built once at open. Open checks each manifest entry against the pack's length and the 32-bit
 * offset range. Each kept entry's size, absolute offset and digest go into a hash keyed by the
 * entry's name. Lookups canonicalise the caller's name and search that hash, and LoadResource
 * returns a PackStream that reads through the archive's own pack file. Every public call except
 * the always-failing write and delete holds the storage lock.
 */
#include "storage/ChunkArchive.h"
#include "common/Log.h"
#include "storage/DataStream.h"
#include "storage/ManifestTable.h"
#include "storage/PackFile.h"
#include "storage/ResourceManifest.h"
#include "storage/StorageLock.h"
#include "storage/StorageSettings.h"

namespace {

// Refusals up to this count are logged one by one; past it, a single total is logged after the
// scan.
const _dword _LOGGED_REFUSALS = 16;

} // namespace

ChunkArchive::ChunkArchive(StorageLock* lock, StringPtr name) : PackArchive(lock, name), mRefused(0) {}

ChunkArchive::~ChunkArchive() {}

bool ChunkArchive::Open(StringPtr path, bool writable, _dword baseOffset, _dword reserved) {
    ResourceManifest* manifest = ResourceManifest::Current();
    // The current manifest is taken once here; a manifest that appears later needs another Open.
    if (manifest == _null) {
        // The directory comes only from the manifest: without one there is
        // nothing this archive could find.
        Log::Error(L"[RM] Chunk archive needs a resource manifest: %ls", path.Text());
        return false;
    }
    return Open(path, writable, baseOffset, reserved, manifest->Table());
}

bool ChunkArchive::Open(StringPtr path, bool writable, _dword baseOffset, _dword reserved,
                        const ManifestTable& manifest) {
    StorageLockScope scope(mLock);
    if (writable)
        return false;
    // Opened with writable false, which also sets the archive's read-only flag through OpenPack.
    if (!OpenPack(path, false, baseOffset, reserved))
        return false;
    _qword fileLength = mReadFile->Length();
    // A length of all ones is treated as a failed query, and the pack is closed so the archive is
    // left unopened.
    if (fileLength == ~0ull) {
        ClosePack();
        return false;
    }
    // Reopening replaces the directory and the refusal count rather than adding to them.
    mDirectory.Clear();
    mRefused = 0;
    for (auto& item : manifest.Entries()) {
        const ManifestEntry& entry = item.mValue;
        // Entries that have no length or no place in the pack are skipped without being counted as
        // refused.
        if (entry.mLength == ManifestTable::_UNKNOWN || entry.mOffset == ManifestTable::_UNKNOWN)
            continue;
        // The sum is done in 64 bits. Example: base 4096 and entry offset 100 with length 50 give
        // start 4196. The entry is kept only if its end, 4246, fits both the file length and 32
        // bits, because Entry stores a _dword offset.
        _qword start = (_qword)baseOffset + entry.mOffset;
        if (start + entry.mLength > fileLength || start + entry.mLength > 0xFFFFFFFFull) {
            if (++mRefused <= _LOGGED_REFUSALS)
                Log::Error(L"[RM] Chunk archive %ls: %ls lies past the end of the pack", path.Text(),
                           entry.mName.Text());
            continue;
        }
        Entry value = {entry.mLength, (_dword)start, entry.mDigest};
        // A repeated manifest name goes to the hash's Insert, which decides the outcome.
        mDirectory.Insert(entry.mName, value);
    }
    if (mRefused > _LOGGED_REFUSALS)
        Log::Error(L"[RM] Chunk archive %ls: %u entries lie past the end of the pack", path.Text(), mRefused);
    // Refused entries do not fail the open.
    return true;
}

const ChunkArchive::Entry* ChunkArchive::FindEntry(StringPtr name) const {
    // Names are canonicalised with an empty folder into this stack buffer, so plain names need no
    // allocation.
    _char buffer[ResourceName::_MAX_LENGTH + 1];
    return mDirectory.Find(ResourceName::Canonical(StringPtr(), name, buffer));
}

IDataStream* ChunkArchive::LoadResource(StringPtr name) {
    StorageLockScope scope(mLock);
    const Entry* entry = FindEntry(name);
    // mReadFile is null after ClosePack, so a directory hit still gives no stream then.
    if (entry == _null || mReadFile == _null)
        return _null;
    StorageSettings::WarnMainThreadLoad(name);
    // The stream reads from the archive's pack file at the entry's absolute offset, and its name
    // is canonicalised under the archive's name.
    return new PackStream(mLock, ResourceName::Canonical(mName, name), entry->mSize, entry->mDigest, mReadFile,
                          entry->mDataOffset);
}

bool ChunkArchive::WriteResource(StringPtr, const _byte*, _dword, const Digest128&) { return false; }

bool ChunkArchive::DeleteResource(StringPtr) { return false; }

bool ChunkArchive::QueryResource(StringPtr name, _dword& size, Digest128& digest) {
    StorageLockScope scope(mLock);
    const Entry* entry = FindEntry(name);
    if (entry == _null)
        return false;
    size = entry->mSize;
    digest = entry->mDigest;
    return true;
}

bool ChunkArchive::HasResource(StringPtr name) {
    StorageLockScope scope(mLock);
    return FindEntry(name) != _null;
}

int ChunkArchive::Enumerate(ResourceCallback callback, void* context1, void* context2) {
    StorageLockScope scope(mLock);
    if (callback != _null) {
        // Copied first: a callback may call back into the manager.
        Array<String> names;
        for (auto& entry : mDirectory)
            names.Append(entry.mKey);
        for (_dword i = 0; i < names.Length(); i++)
            callback(names[i], context1, context2);
    }
    // The count is returned whether or not a callback was given.
    return (int)mDirectory.Count();
}
