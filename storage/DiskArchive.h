// The disk archive: resources as files in a folder, with an optional
// read-only base folder underneath. Deleting a resource that lives only in
// the base hides it through the deleted list ("wexel3d.deleted" in the
// folder). A base beginning with '>' names an asset listing instead: the
// text manifest "<base>.asset" whose entries Enumerate reports.
//
// An archive opened with a binary manifest resolves "<key" names (as the
// hash archive writes keys out) into the manifest's names, reports the
// manifest's digests instead of computing them, and takes its version.
#pragma once

#include "storage/DataArchive.h"
#include "storage/ManifestTable.h"

class DiskArchive : public DataArchive {
public:
    DiskArchive(StorageLock* lock, StringPtr name);
    ~DiskArchive() override;

    // Folder and base must exist when given; the deleted list is read when
    // there is a base. The manifest, when given, is the binary form (a
    // compressed container is expanded first).
    bool Open(StringPtr folder, StringPtr baseFolder, const ByteBuffer* manifest = _null);
    // Makes the folder (with missing parents) and uses it.
    bool Create(StringPtr folder);
    // Names are taken as paths as they are, relative to the folder or
    // absolute, with no containment: only for the resource manager's last
    // resort over paths its own callers give.
    void SetPassThrough(bool on) { mPassThrough = on; }

    _dword GetType() override { return _DISK_ARCHIVE; }
    IDataStream* LoadResource(StringPtr name) override;
    bool WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) override;
    bool DeleteResource(StringPtr name) override;
    bool QueryResource(StringPtr name, _dword& size, Digest128& digest) override;
    bool HasResource(StringPtr name) override;
    int Enumerate(ResourceCallback callback, void* context1, void* context2) override;

    const String& Folder() const { return mFolder; }
    const String& BaseFolder() const { return mBaseFolder; }
    const ManifestTable& Manifest() const { return mManifest; }

    static const _char* DeletedListName() { return L"wexel3d.deleted"; }
    // Names staged per write of the deleted list.
    static const _dword _DELETED_STAGING_UNITS = 102400;

private:
    bool IsDeleted(StringPtr name) const;
    bool SaveDeletedList();
    void LoadDeletedList();
    String FolderPath(StringPtr name) const;
    String BasePath(StringPtr name) const;
    // A "<key" name the manifest knows becomes the manifest's name.
    StringPtr ResolveKey(StringPtr name) const;
    bool LoadManifest(const ByteBuffer& manifest);

    String mFolder;
    String mBaseFolder;
    ManifestTable mManifest;
    bool mPassThrough;
};
