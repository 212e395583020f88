/*
 * Keeps the process's registry of data archives, all sharing one lock, and routes every resource
 * operation through it. LoadResource, the Write variants, DeleteResource, HasResource and
 * QueryResource fill an OpCall and hand it to Dispatch. Dispatch tries archives keyed by the
 * name's extension, then named archives, then unnamed ones, each through TryWithSearchPaths, which
 * may retry read operations under the registered search paths. When no disk archive is registered,
 * a pass-through disk archive on the bare path is the last resort. The constructor installs the
 * manager and a read hook in gGlobal, and Release removes them; search path strings live in the
 * third string pool, which is reset once the list empties.
 */
#include "storage/ResourceManager.h"
#include "common/Compression.h"
#include "common/Log.h"
#include "common/Memory.h"
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "storage/DiskArchive.h"
#include "storage/HashArchive.h"
#include "storage/MemArchive.h"
#include "storage/StorageSettings.h"

#include <string.h>
#include <wchar.h>

namespace {

// Scripts and other layers below the storage layer read through this while
// a manager exists.
bool ReadThroughManager(StringPtr name, ByteBuffer& buffer) {
    // Current never creates a manager, so with none installed the hook reports failure instead of
    // making one; it always asks for the raw, undecompressed bytes.
    IResourceManager* manager = ResourceManager::Current();
    return manager != _null && manager->LoadResourceData(name, buffer, false);
}

// Extension = the text after the last '.'; empty when there is none.
StringPtr ExtensionOf(StringPtr name) {
    // Takes the last '.' anywhere in the name: "ui\\icon.png" gives "png", "a.b.c" gives "c", and
    // a name with no dot gives an empty extension, which Dispatch treats as having none.
    int dot = name.FindLast(L'.');
    return dot < 0 ? StringPtr() : StringPtr(name.Text() + dot + 1);
}

bool IsPackType(IDataArchive* archive) {
    // Hash and chunk archives count as packs; Dispatch keeps loose writes out of them.
    _dword type = archive->GetType();
    return type == IDataArchive::_HASH_ARCHIVE || type == IDataArchive::_CHUNK_ARCHIVE;
}

} // namespace

// ---- singleton ------------------------------------------------------------------

ResourceManager::ResourceManager() : mLoadCallback(_null), mMissingCount(0) {
    // The constructor publishes itself, which is why Instance can drop the result of new and read
    // the pointer back from gGlobal.
    gGlobal->mResourceManager = this;
    gGlobal->mReadResource = ReadThroughManager;
}

ResourceManager::~ResourceManager() {}

IResourceManager* ResourceManager::Instance() {
    // Lazily creates the manager on first use; later calls return the same object until Release
    // clears the global pointer.
    if (gGlobal->mResourceManager == _null) {
        new ResourceManager();
        Log::Trace(L"[KL] ResourceManager Created");
    }
    return gGlobal->mResourceManager;
}

IResourceManager* ResourceManager::Current() { return gGlobal->mResourceManager; }

void ResourceManager::Release() {
    // Leaked streams are reported before the archives close, framed above and below by a line of
    // 76 dashes.
    _dword live = DataStream::LiveStreams();
    if (live != 0) {
        _char dashes[77];
        for (int i = 0; i < 76; i++)
            dashes[i] = L'-';
        dashes[76] = 0;
        Log::Error(L"%ls", dashes);
        Log::Error(L"[RD] Caution! DataStream leaks : %d", (int)live);
        Log::Error(L"%ls", dashes);
    } else {
        Log::Trace(L"[RD] Congratulations! No data stream leaks!");
    }
    CloseAllArchives();
    // The globals are cleared only when they still point at this manager; the object then deletes
    // itself, so the caller's pointer is dangling afterwards.
    if (gGlobal->mResourceManager == this) {
        gGlobal->mResourceManager = _null;
        gGlobal->mReadResource = _null;
    }
    delete this;
}

IResourceManager* ResourceManager::SetLoadCallback(ResourceLoadCallback callback) {
    // Returns the manager so the call can be chained.
    StorageLockScope scope(&mLock);
    mLoadCallback = callback;
    return this;
}

// ---- archives -------------------------------------------------------------------

IDataArchive* ResourceManager::Register(IDataArchive* archive) {
    // The manager takes ownership: CloseArchive and CloseAllArchives delete registered archives
    // through a cast to DataArchive, so everything registered must derive from it.
    StorageLockScope scope(&mLock);
    mArchives.Append(archive);
    return archive;
}

IDataArchive* ResourceManager::CreateDiskArchive(StringPtr name, StringPtr folder) {
    // Every archive is built on the manager's own lock, so archive operations and manager
    // operations serialize on the same lock.
    DiskArchive* archive = new DiskArchive(&mLock, name);
    if (!archive->Create(folder)) {
        Log::Error(L"[RM] Create disk archive failed : %ls => %ls", folder.Text(), name.Text());
        delete archive;
        return _null;
    }
    Log::Trace(L"[RM] Create disk archive successful : %ls => %ls", folder.Text(), name.Text());
    return Register(archive);
}

IDataArchive* ResourceManager::CreateHashArchive(StringPtr name, StringPtr patchPath, StringPtr basePath,
                                                 _dword count, _dword baseOffset, _dword baseReserved) {
    HashArchive* archive = new HashArchive(&mLock, name);
    // The base is opened first and read-only, then the patch is created on top; if either step
    // fails the whole archive is deleted and nothing is registered.
    if (!archive->Open(basePath, false, baseOffset, baseReserved) || !archive->Create(patchPath, count)) {
        Log::Error(L"[RM] Create hash archive failed : %ls, %ls, %ls", patchPath.Text(), basePath.Text(), name.Text());
        delete archive;
        return _null;
    }
    Log::Trace(L"[RM] Create hash archive successful : %ls, %ls, %ls", patchPath.Text(), basePath.Text(), name.Text());
    return Register(archive);
}

IDataArchive* ResourceManager::CreateHashArchive(StringPtr name, StringPtr path, _dword count) {
    HashArchive* archive = new HashArchive(&mLock, name);
    if (!archive->Create(path, count)) {
        Log::Error(L"[RM] Create hash archive failed : %ls => %ls", path.Text(), name.Text());
        delete archive;
        return _null;
    }
    Log::Trace(L"[RM] Create hash archive successful : %ls => %ls", path.Text(), name.Text());
    return Register(archive);
}

IDataArchive* ResourceManager::CreateMemoryArchive(StringPtr name, StringPtr extension) {
    MemArchive* archive = new MemArchive(&mLock, name, extension);
    Log::Trace(L"[RM] Create memory archive successful : %ls", name.Text());
    return Register(archive);
}

// Reserved archives are not supported; the call always returns null and logs nothing.
IDataArchive* ResourceManager::CreateReservedArchive(StringPtr, StringPtr) { return _null; }

IDataArchive* ResourceManager::OpenDiskArchive(StringPtr name, StringPtr folder, StringPtr baseFolder,
                                               const ByteBuffer* manifest) {
    DiskArchive* archive = new DiskArchive(&mLock, name);
    // This build reads no resource manifests: an archive that was meant to
    // map keys through one would answer wrongly, so it is not opened.
    bool manifestGiven = manifest != _null && !manifest->IsEmpty();
    // A non-empty manifest fails the open even when the folder itself would open; a null or empty
    // manifest proceeds normally.
    if (manifestGiven || !archive->Open(folder, baseFolder)) {
        Log::Error(L"[RM] Open disk archive failed : %ls, %ls, %ls", name.Text(), folder.Text(), baseFolder.Text());
        delete archive;
        return _null;
    }
    Log::Trace(L"[RM] Open disk archive successful : %ls, %ls, %ls", name.Text(), folder.Text(), baseFolder.Text());
    return Register(archive);
}

IDataArchive* ResourceManager::OpenHashArchive(StringPtr name, StringPtr patchPath, StringPtr basePath,
                                               _dword patchOffset, _dword patchReserved, _dword baseOffset,
                                               _dword baseReserved) {
    HashArchive* archive = new HashArchive(&mLock, name);
    // Base opened read-only first, then the patch opened writable on top of it; both must succeed.
    if (!archive->Open(basePath, false, baseOffset, baseReserved) ||
        !archive->Open(patchPath, true, patchOffset, patchReserved)) {
        Log::Error(L"[RM] Open hash archive failed : %ls, %ls, %ls", patchPath.Text(), basePath.Text(), name.Text());
        delete archive;
        return _null;
    }
    Log::Trace(L"[RM] Open hash archive successful : %ls, %ls, %ls", patchPath.Text(), basePath.Text(), name.Text());
    return Register(archive);
}

IDataArchive* ResourceManager::OpenHashArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                               _dword reserved) {
    HashArchive* archive = new HashArchive(&mLock, name);
    if (!archive->Open(path, writable, offset, reserved)) {
        Log::Error(L"[RM] Open hash archive failed : %ls => %ls", path.Text(), name.Text());
        delete archive;
        return _null;
    }
    Log::Trace(L"[RM] Open hash archive successful : %ls => %ls", path.Text(), name.Text());
    return Register(archive);
}

// Always fails, logging the path and name it was given.
IDataArchive* ResourceManager::OpenChunkArchive(StringPtr name, StringPtr path, bool, _dword, _dword) {
    // No chunk archives in this build (nothing here downloads packs by chunk).
    Log::Error(L"[RM] Open chunk archive failed : %ls => %ls", path.Text(), name.Text());
    return _null;
}

IDataArchive* ResourceManager::OpenMemoryArchive(StringPtr name, StringPtr extension, const _byte* data,
                                                 _dword size) {
    MemArchive* archive = new MemArchive(&mLock, name, extension);
    ByteBuffer image;
    // A null data pointer is accepted only together with a size of zero, giving an empty image.
    bool ok = (data != _null || size == 0) && image.Set(data, size, false) && archive->Open(image);
    if (!ok) {
        Log::Error(L"[RM] Open memory archive failed : %ls, %ls", name.Text(), extension.Text());
        delete archive;
        return _null;
    }
    Log::Trace(L"[RM] Open memory archive successful : %ls, %ls", name.Text(), extension.Text());
    return Register(archive);
}

// No zip archives in this build; the interface keeps their places.
IDataArchive* ResourceManager::OpenZipArchive(StringPtr, StringPtr, StringPtr) { return _null; }

IDataArchive* ResourceManager::OpenZipArchive(StringPtr, StringPtr, const _byte*, _dword) { return _null; }

_dword ResourceManager::GetArchiveCount() {
    StorageLockScope scope(&mLock);
    return mArchives.Length();
}

IDataArchive* ResourceManager::GetArchive(_dword index) {
    StorageLockScope scope(&mLock);
    return index < mArchives.Length() ? mArchives[index] : _null;
}

IDataArchive* ResourceManager::FindArchive(StringPtr extension) {
    StorageLockScope scope(&mLock);
    // An empty extension matches nothing, so archives without an extension are never returned
    // here; among archives sharing an extension the earliest registered wins.
    if (extension.IsEmpty())
        return _null;
    for (_dword i = 0; i < mArchives.Length(); i++)
        if (mArchives[i]->GetExtension().Equals(extension, true))
            return mArchives[i];
    return _null;
}

void ResourceManager::CloseArchive(IDataArchive*& archive) {
    StorageLockScope scope(&mLock);
    // The caller's pointer is set to null in every case, but an archive that was never registered
    // is not deleted.
    for (_dword i = 0; archive != _null && i < mArchives.Length(); i++) {
        if (mArchives[i] == archive) {
            mArchives.RemoveAt(i);
            delete static_cast<DataArchive*>(archive);
            break;
        }
    }
    archive = _null;
}

void ResourceManager::CloseAllArchives() {
    StorageLockScope scope(&mLock);
    // Deletes every archive before emptying the list, so no pointer obtained from GetArchive stays
    // valid.
    for (_dword i = 0; i < mArchives.Length(); i++)
        delete static_cast<DataArchive*>(mArchives[i]);
    mArchives.Clear();
}

namespace {

// Shared state for one enumeration: the manager releases loaded streams, mMove chooses move over
// copy.
struct TransferContext {
    IResourceManager* mManager;
    IDataArchive* mSource;
    IDataArchive* mDestination;
    bool mMove;
};

// Runs once per resource of the source and returns true on every path, skipped and failed
// resources included.
bool TransferOne(StringPtr name, void* context1, void*) {
    TransferContext* transfer = (TransferContext*)context1;
    IDataArchive* source = transfer->mSource;
    IDataArchive* destination = transfer->mDestination;
    // Copying into a chunk archive is skipped entirely; only a move writes into one.
    if (!transfer->mMove && destination->GetType() == IDataArchive::_CHUNK_ARCHIVE)
        return true;
    if (source->GetType() == IDataArchive::_DISK_ARCHIVE && destination->GetType() == IDataArchive::_DISK_ARCHIVE) {
        String from = FormatString(L"%ls\\%ls", source->GetName().Text(), name.Text());
        String to = FormatString(L"%ls\\%ls", destination->GetName().Text(), name.Text());
        if (transfer->mMove)
            Files::Move(from, to);
        else
            Files::Copy(from, to);
        return true;
    }
    // Type 4 is no archive of this system; its resources are left alone.
    if (destination->GetType() == 4)
        return true;
    IDataStream* stream = source->LoadResource(name);
    if (stream == _null)
        return true;
    ByteBuffer bytes;
    bool read;
    // A stream that already exposes a buffer is taken directly; otherwise it is read out raw.
    if (stream->GetBuffer() != _null)
        read = bytes.Set(stream->GetBuffer(), stream->GetSize(), false);
    else
        read = stream->ReadBuffer(bytes, false);
    // Chunk archive contents are expanded before writing, so the destination receives plain bytes.
    if (read && source->GetType() == IDataArchive::_CHUNK_ARCHIVE)
        read = Compression::ExpandBuffer(bytes);
    if (read) {
        destination->WriteResource(name, bytes.Data(), bytes.Size(), stream->GetDigest());
        // In a move the source entry is deleted right after the write call.
        if (transfer->mMove)
            source->DeleteResource(name);
    }
    // The stream is released on every path after a successful load.
    transfer->mManager->ReleaseStream(stream);
    return true;
}

} // namespace

// Null archives return before the lock is taken; the lock is then held for the whole enumeration,
// including each nested ReleaseStream.
void ResourceManager::TransferArchive(IDataArchive* source, IDataArchive* destination, bool move) {
    if (source == _null || destination == _null)
        return;
    StorageLockScope scope(&mLock);
    TransferContext transfer = {this, source, destination, move};
    source->Enumerate(TransferOne, &transfer, _null);
}

void ResourceManager::CopyArchive(IDataArchive* source, IDataArchive* destination) {
    TransferArchive(source, destination, false);
}

void ResourceManager::MoveArchive(IDataArchive* source, IDataArchive* destination) {
    TransferArchive(source, destination, true);
}

// ---- streams ------------------------------------------------------------------------

IDataStream* ResourceManager::CreateMemStream(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) {
    // A null block is a failure only for a non-empty buffer; a zero-size stream may carry no
    // block.
    void* block = SharedBuffer::Create(buffer.Size(), buffer.Data());
    if (block == _null && buffer.Size() != 0)
        return _null;
    return new MemStream(&mLock, name, buffer.Size(), digest, block);
}

IDataStream* ResourceManager::CreateMemStream(StringPtr name, _dword size, const Digest128& digest) {
    void* block = SharedBuffer::Create(size);
    if (block == _null && size != 0)
        return _null;
    return new MemStream(&mLock, name, size, digest, block);
}

IDataStream* ResourceManager::AddRef(IDataStream* stream) { return DataStream::AddRef(stream); }

bool ResourceManager::ReleaseStream(IDataStream*& stream) { return DataStream::Release(stream); }

// ---- the search ---------------------------------------------------------------------

bool ResourceManager::TryOne(IDataArchive* archive, StringPtr name, OpCall& call) {
    // Load stops the search as soon as a stream comes back. Both write ops return true whatever
    // the archive answered, so the first archive tried receives the write and its result sits in
    // mResult. Delete, has and query stop the search only on success, so a miss moves on to the
    // next archive.
    switch (call.mOp) {
    case _OP_LOAD:
        call.mStream = archive->LoadResource(name);
        return call.mStream != _null;
    case _OP_WRITE:
    case _OP_WRITE_LOOSE:
        call.mResult = call.mSource != _null ? archive->WriteStream(name, call.mSource, call.mDigest)
                                             : archive->WriteResource(name, call.mData, call.mSize, call.mDigest);
        return true;
    case _OP_DELETE:
        return call.mResult = archive->DeleteResource(name);
    case _OP_HAS:
        return call.mResult = archive->HasResource(name);
    case _OP_QUERY:
        return call.mResult = archive->QueryResource(name, call.mOutSize, call.mOutDigest);
    }
    return false;
}

bool ResourceManager::TryWithSearchPaths(IDataArchive* archive, StringPtr name, OpCall& call) {
    if (TryOne(archive, name, call))
        return true;
    // Only read operations are retried, and only for names without a folder part; writes and
    // deletes never go through search paths.
    if ((call.mOp != _OP_LOAD && call.mOp != _OP_HAS && call.mOp != _OP_QUERY) || name.Find(L'\\') >= 0)
        return false;
    StringPtr archiveName = archive->GetName();
    _char combined[ResourceName::_MAX_LENGTH + 1];
    // Search paths are tried most recently added first.
    for (_dword i = mSearchPaths.Length(); i-- > 0;) {
        StringPtr joined = ResourceName::Canonical(mSearchPaths[i].mPath, name, combined);
        // An unnamed archive is asked for the joined name exactly as built.
        if (archiveName.IsEmpty()) {
            if (TryOne(archive, joined, call))
                return true;
            continue;
        }
        int separator = joined.FindLast(L'\\');
        if (separator < 0 || (_dword)separator != archiveName.Length() ||
            _wcsnicmp(joined.Text(), archiveName.Text(), (size_t)separator) != 0)
            continue;
        if (TryOne(archive, StringPtr(joined.Text() + separator + 1), call))
            return true;
    }
    return false;
}

bool ResourceManager::Dispatch(StringPtr name, OpCall& call) {
    _char buffer[ResourceName::_MAX_LENGTH + 1];
    // Every lookup works on the canonical name; absolute names and an empty registry skip the
    // archives and go straight to the fallback.
    StringPtr canonical = ResourceName::Canonical(StringPtr(), name, buffer);
    _dword count = mArchives.Length();
    if (!Path::IsAbsolute(canonical) && count > 0) {
        StringPtr extension = ExtensionOf(canonical);
        // Archives keyed by the extension come first, in registration order; loose writes skip
        // this step.
        if (!extension.IsEmpty() && call.mOp != _OP_WRITE_LOOSE) {
            bool info = extension.Equals(L"info", true);
            for (_dword i = 0; i < count; i++) {
                IDataArchive* archive = mArchives[i];
                if (!archive->GetExtension().Equals(extension, true))
                    continue;
                if (TryWithSearchPaths(archive, canonical, call))
                    return true;
                // For "info" resources only the first archive with that extension is searched; if
                // it misses, the whole dispatch fails with no fallback.
                if (info)
                    return false;
            }
        }
        // Named archives, then unnamed ones, the latest registered first.
        for (int pass = 0; pass < 2; pass++) {
            for (_dword i = count; i-- > 0;) {
                IDataArchive* archive = mArchives[i];
                // Archives with an extension are left out here; pass 0 takes named archives and
                // pass 1 unnamed ones, each walked from the latest registered back to the first.
                if (!archive->GetExtension().IsEmpty() || archive->GetName().IsEmpty() != (pass == 1))
                    continue;
                // Loose writes never land in hash or chunk pack archives.
                if (call.mOp == _OP_WRITE_LOOSE && IsPackType(archive))
                    continue;
                if (TryWithSearchPaths(archive, canonical, call))
                    return true;
            }
        }
        // Once any disk archive is registered, a miss is final and the working folder is not
        // tried.
        for (_dword i = 0; i < count; i++)
            if (mArchives[i]->GetType() == IDataArchive::_DISK_ARCHIVE)
                return false;
    }
    // The last resort: the name as a path, relative to the working folder or
    // absolute, as the manager's own callers give it.
    DiskArchive paths(&mLock, L"");
    // A temporary archive with an empty name and folder, in pass-through mode, reads the name as
    // an ordinary file path; it lives only for this call.
    if (!paths.Open(L"", L""))
        return false;
    paths.SetPassThrough(true);
    return TryOne(&paths, canonical, call);
}

// ---- resources ----------------------------------------------------------------------

IDataStream* ResourceManager::LoadResource(StringPtr name) {
    // The lock is taken again here while callers such as LoadResourceData already hold it.
    StorageLockScope scope(&mLock);
    OpCall call = {};
    call.mOp = _OP_LOAD;
    if (!Dispatch(name, call) || call.mStream == _null)
        return _null;
    // The callback runs under the lock with the canonical name, recomputed from the caller's name,
    // and the stream about to be returned.
    if (mLoadCallback != _null) {
        _char buffer[ResourceName::_MAX_LENGTH + 1];
        mLoadCallback(ResourceName::Canonical(StringPtr(), name, buffer), call.mStream);
    }
    return call.mStream;
}

bool ResourceManager::WriteResource(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) {
    return WriteResource(name, buffer.Data(), buffer.Size(), digest);
}

bool ResourceManager::WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) {
    return Write(_OP_WRITE, name, data, size, _null, digest);
}

bool ResourceManager::WriteLooseResource(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) {
    return WriteLooseResource(name, buffer.Data(), buffer.Size(), digest);
}

bool ResourceManager::WriteLooseResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) {
    return Write(_OP_WRITE_LOOSE, name, data, size, _null, digest);
}

bool ResourceManager::WriteResource(StringPtr name, IDataStream* stream, const Digest128& digest) {
    // A null stream is rejected before the lock is taken.
    return stream != _null && Write(_OP_WRITE, name, _null, 0, stream, digest);
}

bool ResourceManager::WriteLooseResource(StringPtr name, IDataStream* stream, const Digest128& digest) {
    return stream != _null && Write(_OP_WRITE_LOOSE, name, _null, 0, stream, digest);
}

bool ResourceManager::Write(Op op, StringPtr name, const _byte* data, _dword size, IDataStream* source,
                            const Digest128& digest) {
    // Succeeds only when Dispatch reached an archive and that archive reported success in mResult.
    StorageLockScope scope(&mLock);
    OpCall call = {};
    call.mOp = op;
    call.mData = data;
    call.mSize = size;
    call.mSource = source;
    call.mDigest = digest;
    return Dispatch(name, call) && call.mResult;
}

bool ResourceManager::DeleteResource(StringPtr name) {
    StorageLockScope scope(&mLock);
    OpCall call = {};
    call.mOp = _OP_DELETE;
    return Dispatch(name, call) && call.mResult;
}

bool ResourceManager::QueryResource(StringPtr name, _dword& size, Digest128& digest) {
    StorageLockScope scope(&mLock);
    OpCall call = {};
    call.mOp = _OP_QUERY;
    // On failure size and digest are left as the caller passed them.
    if (!Dispatch(name, call) || !call.mResult)
        return false;
    size = call.mOutSize;
    digest = call.mOutDigest;
    return true;
}

bool ResourceManager::HasResource(StringPtr name) {
    StorageLockScope scope(&mLock);
    OpCall call = {};
    call.mOp = _OP_HAS;
    return Dispatch(name, call) && call.mResult;
}

void ResourceManager::ResetMissingCount() {
    StorageLockScope scope(&mLock);
    // The count is kept while a load is in progress, that is, while mLoadStack holds entries.
    if (mLoadStack.IsEmpty())
        mMissingCount = 0;
}

// Read without taking the lock.
_dword ResourceManager::GetMissingCount() { return mMissingCount; }

void ResourceManager::SetPackPassword(StringPtr password) {
    StorageLockScope scope(&mLock);
    StorageSettings::SetPackPassword(password);
}

StringPtr ResourceManager::GetPackPassword() { return StorageSettings::PackPassword(); }

void ResourceManager::LogLoadFailure(StringPtr name) {
    Log::Error(L"[RM] Load resource failed : %ls", name.Text());
    // The first stack entry gets its own label, later ones an indented marker with their depth.
    for (_dword i = 0; i < mLoadStack.Length(); i++) {
        if (i == 0)
            Log::Error(L"[RM] Load Stack : [0] %ls", mLoadStack[0].Text());
        else
            Log::Error(L"[RM] +----------- [%d] %ls", (int)i, mLoadStack[i].Text());
    }
    // Misses are counted by stack depth, and only while logging is enabled: a failure under a
    // stack of 3 adds 3, one under an empty stack adds nothing.
    if (Log::IsEnabled())
        mMissingCount += mLoadStack.Length();
}

bool ResourceManager::LoadResourceData(StringPtr name, ByteBuffer& buffer, bool decompress) {
    StorageLockScope scope(&mLock);
    // A failed load is logged together with the current load stack.
    IDataStream* stream = LoadResource(name);
    if (stream == _null) {
        LogLoadFailure(name);
        return false;
    }
    buffer.SetName(stream->GetName());
    bool read = stream->ReadBuffer(buffer, decompress);
    if (!read)
        Log::Error(L"[RM] Mapping resource failed : %ls", name.Text());
    // The stream is released whether or not its bytes could be read.
    ReleaseStream(stream);
    return read;
}

bool ResourceManager::LoadInto(StringPtr name, ByteBuffer& data, ByteBuffer& info, bool decompress) {
    StorageLockScope scope(&mLock);
    // Lookups build their temporary names in stack buffers, so the first
    // pool hands nothing out that outlives this call; it is reset all the same.
    IDataStream* stream = LoadResource(name);
    mPools[0].Reset();
    if (stream != _null) {
        data.SetName(stream->GetName());
        bool read = stream->ReadBuffer(data, decompress);
        if (!read)
            Log::Error(L"[RM] Mapping resource failed : %ls", name.Text());
        ReleaseStream(stream);
        return read;
    }
    // On a miss the sidecar "<name>.info" is tried instead: "ui\\a.png" looks up "ui\\a.png.info".
    _char side[ResourceName::_MAX_LENGTH + 1];
    FormatBuffer(side, MC_COUNTOF(side), L"%ls.info", name.Text());
    bool enabled = Log::IsEnabled();
    // Logging is switched off around the sidecar load so its own miss is not reported, then
    // restored to its earlier state.
    Log::SetEnabled(false);
    bool found = LoadResourceData(side, info, true);
    Log::SetEnabled(enabled);
    if (found) {
        _char without[ResourceName::_MAX_LENGTH + 1];
        // On success info is renamed to the sidecar stream's name minus its extension, and data
        // stays untouched, yet the call still returns true.
        info.SetName(Path::NameWithoutExtension(info.Name(), without, MC_COUNTOF(without)));
        return true;
    }
    LogLoadFailure(name);
    return false;
}

bool ResourceManager::CopyResource(StringPtr source, StringPtr destination) {
    StorageLockScope scope(&mLock);
    // With no archives registered, names are treated as plain file paths.
    if (mArchives.Length() == 0)
        return Files::Copy(source, destination);
    IDataStream* stream = LoadResource(source);
    if (stream == _null)
        return false;
    ByteBuffer bytes;
    // The copy keeps the source digest and goes through the normal write dispatch, so it lands
    // wherever Dispatch sends that destination name.
    bool ok = stream->ReadBuffer(bytes, false) &&
              WriteResource(destination, bytes.Data(), bytes.Size(), stream->GetDigest());
    ReleaseStream(stream);
    return ok;
}

bool ResourceManager::MoveResource(StringPtr source, StringPtr destination) {
    StorageLockScope scope(&mLock);
    if (mArchives.Length() == 0)
        return Files::Move(source, destination);
    IDataStream* stream = LoadResource(source);
    if (stream == _null)
        return false;
    // The bytes are in hand before the source goes; a failed write puts
    // them back rather than losing the resource.
    ByteBuffer bytes;
    bool ok = stream->ReadBuffer(bytes, false);
    Digest128 digest = stream->GetDigest();
    ReleaseStream(stream);
    if (!ok)
        return false;
    // Delete's own result is not checked; a failed destination write returns false whether or not
    // the restore succeeded.
    DeleteResource(source);
    if (WriteResource(destination, bytes.Data(), bytes.Size(), digest))
        return true;
    WriteResource(source, bytes.Data(), bytes.Size(), digest);
    return false;
}

bool ResourceManager::CompareResources(StringPtr first, StringPtr second) {
    StorageLockScope scope(&mLock);
    if (mArchives.Length() == 0)
        return Files::SameContents(first, second);
    ByteBuffer a, b;
    // Both sides are compared decompressed; a load failure on either logs and yields false, and
    // two empty resources compare equal.
    bool loaded = LoadResourceData(first, a, true) && LoadResourceData(second, b, true);
    return loaded && a.Size() == b.Size() && (a.Size() == 0 || memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

// ---- search paths -------------------------------------------------------------------

_dword ResourceManager::GetSearchPathCount() {
    StorageLockScope scope(&mLock);
    return mSearchPaths.Length();
}

String ResourceManager::GetSearchPath(_dword index) {
    StorageLockScope scope(&mLock);
    // The path text is copied out; an index past the end gives an empty string.
    return index < mSearchPaths.Length() ? String(mSearchPaths[index].mPath.Text()) : String();
}

void ResourceManager::AddSearchPath(StringPtr path) {
    StorageLockScope scope(&mLock);
    _char key[ResourceName::_MAX_LENGTH + 1];
    // Paths are matched by their folder key, so spellings that produce the same key count as one
    // entry with a reference count.
    StringPtr folder = Path::FolderKey(path, key, MC_COUNTOF(key));
    for (_dword i = 0; i < mSearchPaths.Length(); i++) {
        if (mSearchPaths[i].mPath == folder) {
            mSearchPaths[i].mReferences++;
            return;
        }
    }
    StringPool* previous = StringPool::Installed();
    // The third pool is installed only while the new entry's string is built, so every search path
    // string lives in it; the previous pool is restored afterwards.
    StringPool::Install(&mPools[2]);
    SearchPath entry = {String(folder), 1};
    mSearchPaths.Append(entry);
    StringPool::Install(previous);
}

void ResourceManager::RemoveSearchPath(StringPtr path) {
    StorageLockScope scope(&mLock);
    _char key[ResourceName::_MAX_LENGTH + 1];
    StringPtr folder = Path::FolderKey(path, key, MC_COUNTOF(key));
    for (_dword i = 0; i < mSearchPaths.Length(); i++) {
        if (mSearchPaths[i].mPath != folder)
            continue;
        // Each removal drops one reference; the entry leaves the list once its count reaches zero.
        if (mSearchPaths[i].mReferences > 0)
            mSearchPaths[i].mReferences--;
        if (mSearchPaths[i].mReferences == 0)
            mSearchPaths.RemoveAt(i);
        break;
    }
    // The pool holds every search path string, so it is reset only once no entry remains to point
    // into it.
    if (mSearchPaths.Length() == 0)
        mPools[2].Reset();
}

void ResourceManager::ClearSearchPaths() {
    StorageLockScope scope(&mLock);
    // The list is emptied before the pool its strings live in is reset.
    mSearchPaths.Clear();
    mPools[2].Reset();
}

int ResourceManager::EnumerateAll(ResourceCallback callback, void* context1, void* context2) {
    StorageLockScope scope(&mLock);
    int total = 0;
    // Sums the counts returned by each archive's Enumerate, in registration order.
    for (_dword i = 0; i < mArchives.Length(); i++)
        total += mArchives[i]->Enumerate(callback, context1, context2);
    return total;
}
