#include "storage/MemArchive.h"
#include "common/Compression.h"
#include "common/Memory.h"
#include "common/NameHash.h"
#include "storage/DataStream.h"
#include "storage/StorageLock.h"

#include <string.h>

MemArchive::MemArchive(StorageLock* lock, StringPtr name, StringPtr extension) : DataArchive(lock, name) {
    mExtension = extension;
    for (_dword i = 0; i < _BUCKETS; i++)
        mBuckets[i] = -1;
}

MemArchive::~MemArchive() {
    for (_dword i = 0; i < mEntries.Length(); i++)
        SharedBuffer::Release(mEntries[i].mBlock);
}

String MemArchive::EntryName(StringPtr name) const {
    String entry = ResourceName::Canonical(StringPtr(), name);
    if (!mExtension.IsEmpty()) {
        int dot = entry.FindLast(L'.');
        StringPtr own = dot >= 0 ? StringPtr(entry.Text() + dot + 1) : StringPtr();
        if (!own.Equals(mExtension, true)) {
            entry.Append(L'.');
            entry.Append(mExtension);
        }
    }
    return entry;
}

int MemArchive::Find(StringPtr entryName) const {
    _dword hash = NameHash::Hash1(entryName);
    for (int e = mBuckets[hash % _BUCKETS]; e >= 0; e = mEntries[e].mChain)
        if (mEntries[e].mHash == hash && mEntries[e].mName == entryName)
            return e;
    return -1;
}

void MemArchive::Rebuild() {
    for (_dword i = 0; i < _BUCKETS; i++)
        mBuckets[i] = -1;
    // Chains in entry order, so the walk is stable.
    for (int e = (int)mEntries.Length() - 1; e >= 0; e--) {
        _dword bucket = mEntries[e].mHash % _BUCKETS;
        mEntries[e].mChain = mBuckets[bucket];
        mBuckets[bucket] = e;
    }
}

void MemArchive::Remove(int index) {
    SharedBuffer::Release(mEntries[index].mBlock);
    mEntries.RemoveAt((_dword)index);
    Rebuild();
}

IDataStream* MemArchive::LoadResource(StringPtr name) {
    StorageLockScope scope(mLock);
    int e = Find(EntryName(name));
    if (e < 0)
        return _null;
    const Entry& entry = mEntries[e];
    return new MemStream(mLock, ResourceName::Canonical(mName, name), entry.mSize, entry.mDigest,
                         SharedBuffer::AddRef(entry.mBlock));
}

bool MemArchive::WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) {
    StorageLockScope scope(mLock);
    String entryName = EntryName(name);
    void* block = SharedBuffer::Create(size, data);
    if (block == _null && size != 0)
        return false;
    int e = Find(entryName);
    if (e >= 0) {
        SharedBuffer::Release(mEntries[e].mBlock);
        mEntries[e].mBlock = block;
        mEntries[e].mSize = size;
        mEntries[e].mDigest = digest;
        return true;
    }
    Entry entry;
    entry.mName = entryName;
    entry.mHash = NameHash::Hash1(entryName);
    entry.mBlock = block;
    entry.mSize = size;
    entry.mDigest = digest;
    _dword bucket = entry.mHash % _BUCKETS;
    entry.mChain = -1;
    int index = (int)mEntries.Append(entry);
    int* link = &mBuckets[bucket];
    while (*link >= 0)
        link = &mEntries[*link].mChain;
    *link = index;
    return true;
}

bool MemArchive::DeleteResource(StringPtr name) {
    StorageLockScope scope(mLock);
    int e = Find(EntryName(name));
    if (e < 0)
        return false;
    Remove(e);
    return true;
}

bool MemArchive::QueryResource(StringPtr name, _dword& size, Digest128& digest) {
    StorageLockScope scope(mLock);
    int e = Find(EntryName(name));
    if (e < 0)
        return false;
    size = mEntries[e].mSize;
    digest = mEntries[e].mDigest;
    return true;
}

bool MemArchive::HasResource(StringPtr name) {
    StorageLockScope scope(mLock);
    return Find(EntryName(name)) >= 0;
}

int MemArchive::Enumerate(ResourceCallback callback, void* context1, void* context2) {
    StorageLockScope scope(mLock);
    if (callback != _null) {
        // Names are copied first: the callback may write to the archive.
        Array<String> names;
        for (_dword i = 0; i < mEntries.Length(); i++)
            names.Append(mEntries[i].mName);
        for (_dword i = 0; i < names.Length(); i++)
            callback(names[i], context1, context2);
    }
    return (int)mEntries.Length();
}

bool MemArchive::Open(const ByteBuffer& image) {
    ByteBuffer data;
    data.Set(image.Data(), image.Size(), false);
    if (Compression::IsContainer(data.Data(), data.Size()) && !Compression::ExpandBuffer(data))
        return false;
    const _byte* p = data.Data();
    _dword size = data.Size(), at = 0;
    static const Digest128 sNoDigest = {0, 0, 0, 0};
    while (at < size) {
        if (size - at < 4)
            return false;
        at += 4; // the name length is not trusted; the terminator ends the name
        _dword end = at;
        while (size - end >= 2 && (p[end] | p[end + 1]) != 0)
            end += 2;
        bool terminated = size - end >= 2;
        String name;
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
        at = terminated ? end + 2 : size;
        if (!terminated || size - at < 4)
            return false;
        _dword length;
        memcpy(&length, p + at, 4);
        at += 4;
        if (length > size - at)
            return false;
        if (!WriteResource(name, p + at, length, sNoDigest))
            return false;
        at += length;
    }
    return true;
}
