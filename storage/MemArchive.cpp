/*
 * Keeps resources in memory, each stored as one reference to a shared buffer and keyed by its
 * entry name in mEntries. Writes, stream writes and Open all end in Keep, which either replaces an
 * existing entry's block or inserts a new entry, and takes over one buffer reference either way.
 * Loads hand out a further reference inside a MemStream, while deletes and the destructor give
 * entry references back. Every method that reads or changes mEntries holds the storage lock for
 * the whole access.
 */
#include "storage/MemArchive.h"
#include "common/Compression.h"
#include "common/Memory.h"
#include "storage/DataStream.h"
#include "storage/StorageLock.h"

#include <string.h>

MemArchive::MemArchive(StorageLock* lock, StringPtr name, StringPtr extension) : DataArchive(lock, name) {
    mExtension = extension;
}

// Each entry owns one reference to its block, so exactly one release per entry balances what Keep
// took over.
MemArchive::~MemArchive() {
    for (auto& entry : mEntries)
        SharedBuffer::Release(entry.mValue.mBlock);
}

String MemArchive::EntryName(StringPtr name) const {
    // The archive's own name is left out here, so the key depends only on the resource name;
    // LoadResource adds mName only to the name of the stream it returns.
    String entry = ResourceName::Canonical(StringPtr(), name);
    if (!mExtension.IsEmpty()) {
        int dot = entry.FindLast(L'.');
        // The text after the last dot counts as the name's own extension; a name with no dot has
        // an empty one and so always gets the archive's extension. With extension "dds", "a.png"
        // becomes "a.png.dds" while "a.dds" stays as it is.
        StringPtr own = dot >= 0 ? StringPtr(entry.Text() + dot + 1) : StringPtr();
        if (!own.Equals(mExtension, true)) {
            entry.Append(L'.');
            entry.Append(mExtension);
        }
    }
    return entry;
}

IDataStream* MemArchive::LoadResource(StringPtr name) {
    StorageLockScope scope(mLock);
    String entryName = EntryName(name);
    const Entry* entry = mEntries.Find(StringPtr(entryName));
    if (entry == _null)
        return _null;
    // The stream gets its own reference to the block, so it keeps working after the entry is
    // replaced or deleted.
    return new MemStream(mLock, ResourceName::Canonical(mName, name), entry->mSize, entry->mDigest,
                         SharedBuffer::AddRef(entry->mBlock));
}

bool MemArchive::WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) {
    void* block = SharedBuffer::Create(size, data);
    // An empty resource may have no block at all; only a failure to allocate a non-empty block
    // fails the write.
    if (block == _null && size != 0)
        return false;
    return Keep(name, block, size, digest);
}

bool MemArchive::WriteStream(StringPtr name, IDataStream* stream, const Digest128& digest) {
    void* block = stream != _null ? stream->ShareBlock() : _null;
    // A stream with no shareable block, or a null stream, takes the base class's path instead.
    if (block == _null)
        return DataArchive::WriteStream(name, stream, digest);
    // The block from ShareBlock goes to Keep, which takes over one reference of it.
    return Keep(name, block, stream->GetSize(), digest);
}

bool MemArchive::Keep(StringPtr name, void* block, _dword size, const Digest128& digest) {
    StorageLockScope scope(mLock);
    String entryName = EntryName(name);
    Entry* entry = mEntries.Find(StringPtr(entryName));
    if (entry != _null) {
        // The old block loses only this entry's reference; streams already opened on it keep
        // theirs.
        SharedBuffer::Release(entry->mBlock);
        entry->mBlock = block;
        entry->mSize = size;
        entry->mDigest = digest;
        return true;
    }
    Entry fresh = {block, size, digest};
    if (mEntries.Insert(entryName, fresh) == _null) {
        // On a failed insert the reference Keep was handed is dropped here, so the caller must not
        // release it again.
        SharedBuffer::Release(block);
        return false;
    }
    return true;
}

bool MemArchive::DeleteResource(StringPtr name) {
    StorageLockScope scope(mLock);
    String entryName = EntryName(name);
    Entry* entry = mEntries.Find(StringPtr(entryName));
    if (entry == _null)
        return false;
    // The block is released while the entry is still found; Remove then drops the key and the
    // entry with it.
    SharedBuffer::Release(entry->mBlock);
    return mEntries.Remove(StringPtr(entryName));
}

bool MemArchive::QueryResource(StringPtr name, _dword& size, Digest128& digest) {
    StorageLockScope scope(mLock);
    const Entry* entry = mEntries.Find(StringPtr(EntryName(name)));
    if (entry == _null)
        return false;
    size = entry->mSize;
    digest = entry->mDigest;
    return true;
}

bool MemArchive::HasResource(StringPtr name) {
    StorageLockScope scope(mLock);
    return mEntries.Find(StringPtr(EntryName(name))) != _null;
}

// The count is returned even when no callback is given, so a null callback just asks for the
// number of entries.
int MemArchive::Enumerate(ResourceCallback callback, void* context1, void* context2) {
    StorageLockScope scope(mLock);
    if (callback != _null) {
        // Names are copied first: the callback may write to the archive.
        Array<String> names;
        for (auto& entry : mEntries)
            names.Append(entry.mKey);
        for (_dword i = 0; i < names.Length(); i++)
            callback(names[i], context1, context2);
    }
    return (int)mEntries.Count();
}

bool MemArchive::Open(const ByteBuffer& image) {
    ByteBuffer data;
    data.Set(image.Data(), image.Size(), false);
    // A compressed container is expanded in place into data; a plain image is read as it stands.
    if (Compression::IsContainer(data.Data(), data.Size()) && !Compression::ExpandBuffer(data))
        return false;
    const _byte* p = data.Data();
    _dword size = data.Size(), at = 0;
    static const Digest128 sNoDigest = {0, 0, 0, 0};
    // Each record is a 4-byte field, a name of 16-bit units ended by two zero bytes, a 4-byte data
    // length, then that many data bytes.
    while (at < size) {
        if (size - at < 4)
            return false;
        at += 4; // the name length is not trusted; the terminator ends the name
        _dword end = at;
        // The scan steps a whole unit at a time. For the bytes 'a',0,0,0 after the 4-byte field
        // (at=4), it stops at end=6, giving one unit and moving at to 8.
        while (size - end >= 2 && (p[end] | p[end + 1]) != 0)
            end += 2;
        bool terminated = size - end >= 2;
        String name;
        // A terminator right after the field leaves name empty, and the record is still stored
        // under that name.
        if (terminated && end > at) {
            // The image gives no alignment; copy the units out first.
            _dword units = (end - at) / 2;
            _char* text = (_char*)Memory::Allocate((units + 1) * sizeof(_char));
            if (text == _null)
                return false;
            memcpy(text, p + at, units * sizeof(_char));
            text[units] = 0;
            name.Assign(text, (int)units);
            Memory::Free(text);
        }
        // With no terminator at is pushed to size, and the check below then fails the image.
        at = terminated ? end + 2 : size;
        if (!terminated || size - at < 4)
            return false;
        _dword length;
        memcpy(&length, p + at, 4);
        at += 4;
        // The length is compared with the bytes that remain rather than added to at, so a huge
        // length cannot wrap past the end.
        if (length > size - at)
            return false;
        // Records carry no digest, so each entry is stored with the all-zero one, and
        // WriteResource copies the bytes out of the image.
        if (!WriteResource(name, p + at, length, sNoDigest))
            return false;
        at += length;
    }
    return true;
}
