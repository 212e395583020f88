// The process's resource manifest: one ManifestTable with the version kept
// as text, held in GlobalContext::mResourceManifest. The chunk archive
// takes its directory from it; the resource downloader and download tasks
// take offsets, lengths, digests and tags from it.
//
// For the downloaders:
// - Query / GetLength give _UNKNOWN (ManifestTable) for a length not given
//   and an offset outside the pack; a resource the manifest does not hold
//   answers false.
// - Table() gives the entries in manifest order (preload) and
//   ManifestTable::TagListHas decides tag selection.
// - The manifest has no lock of its own: it is loaded (and changed) on one
//   thread before the downloaders start, and only queried while they run.
// - Load(name) reads through the reader installed with SetReader; the
//   resource manager installs its whole-resource read (with decompression)
//   there. Without one, the name is read as a file and expanded when it is
//   a compressed container.
#pragma once

#include "storage/ManifestTable.h"

class IResourceManifest {
public:
    // Destroys the manifest and clears the context's pointer to it.
    virtual void Release() = 0;
    virtual StringPtr GetVersionText() = 0;
    // A leading 'v' is dropped; the version becomes the text's leading digits.
    virtual void SetVersionText(StringPtr text) = 0;
    virtual StringPtr GetBase() = 0;
    virtual void SetBase(StringPtr base) = 0;
    virtual _dword GetPackSize() = 0;
    virtual bool LoadText(const ByteBuffer& data) = 0;
    virtual bool LoadBinary(const ByteBuffer& data) = 0;
    virtual bool Load(StringPtr name) = 0;
    virtual bool SaveText(StringPtr path) = 0;
    virtual bool Query(StringPtr name, _dword& length, _dword& offset, Digest128& digest, String& tags) = 0;
    virtual bool GetLength(StringPtr name, _dword& length) = 0;
    virtual bool Has(StringPtr name) = 0;
    // False when the entry is refused (see ManifestTable).
    virtual bool Set(StringPtr name, _dword length, _dword offset, const Digest128& digest, StringPtr tags) = 0;
    virtual bool Remove(StringPtr name) = 0;
    virtual void Clear() = 0;
    virtual _dword GetEntryCount() = 0;
    virtual _dword GetTagCount() = 0;
    // Empty when out of range.
    virtual String GetTag(_dword index) = 0;
    virtual bool HasTag(StringPtr tag) = 0;
    // Returns the number of entries; the callback may be null.
    virtual _dword Enumerate(ManifestCallback callback, void* context, void* user) = 0;
};

class ResourceManifest final : public IResourceManifest {
public:
    // Reads a resource whole (decompressed); false when it cannot be had.
    typedef bool (*Reader)(StringPtr name, ByteBuffer& data, void* context);

    // The manifest of the context, made when there is none yet.
    static ResourceManifest* Create();
    // The context's manifest, or null.
    static ResourceManifest* Current();

    void Release() override;
    StringPtr GetVersionText() override { return mVersionText; }
    void SetVersionText(StringPtr text) override;
    StringPtr GetBase() override { return mTable.Base(); }
    void SetBase(StringPtr base) override { mTable.SetBase(base); }
    _dword GetPackSize() override { return mTable.PackSize(); }
    bool LoadText(const ByteBuffer& data) override;
    bool LoadBinary(const ByteBuffer& data) override;
    bool Load(StringPtr name) override;
    bool SaveText(StringPtr path) override { return mTable.SaveText(path); }
    bool Query(StringPtr name, _dword& length, _dword& offset, Digest128& digest, String& tags) override;
    bool GetLength(StringPtr name, _dword& length) override;
    bool Has(StringPtr name) override { return mTable.Find(name) != _null; }
    bool Set(StringPtr name, _dword length, _dword offset, const Digest128& digest, StringPtr tags) override {
        return mTable.Set(name, length, offset, digest, tags);
    }
    bool Remove(StringPtr name) override { return mTable.Remove(name); }
    void Clear() override;
    _dword GetEntryCount() override { return mTable.Count(); }
    _dword GetTagCount() override { return mTable.TagCount(); }
    String GetTag(_dword index) override { return mTable.Tag(index); }
    bool HasTag(StringPtr tag) override { return mTable.HasTag(tag); }
    _dword Enumerate(ManifestCallback callback, void* context, void* user) override {
        return mTable.Enumerate(callback, context, user);
    }

    void SetReader(Reader reader, void* context);
    const ManifestTable& Table() const { return mTable; }

private:
    ResourceManifest();
    ~ResourceManifest();
    ResourceManifest(const ResourceManifest&) = delete;
    ResourceManifest& operator=(const ResourceManifest&) = delete;

    String mVersionText;
    ManifestTable mTable;
    Reader mReader;
    void* mReaderContext;
};
