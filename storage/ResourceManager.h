// The resource manager: the storage layer's single entry point and a
// process-wide singleton held in GlobalContext. It owns the storage lock, the
// archives it created (in registration order), the search paths and the
// live-stream count; it finds the archive that answers for a name by a fixed
// search order, hands out streams and takes them back.
//
// Things a newcomer gets wrong:
// - One recursive lock guards the whole layer. Archives and streams take the
//   same lock, and callbacks (load callback, enumeration) run while it is
//   held and may call back in.
// - Writes go to the first candidate of the search order, and its answer is
//   what the caller gets: a rejected write is a failed write.
// - Streams must all be released before the manager is: its release reports
//   the ones still alive as leaks.
#pragma once

#include "common/Array.h"
#include "common/ByteBuffer.h"
#include "common/Digest.h"
#include "common/Stack.h"
#include "common/String.h"
#include "storage/DataArchive.h"
#include "storage/DataStream.h"
#include "storage/StorageLock.h"

// Called with the canonical name and the stream of every resource found by
// LoadResource, while the lock is held.
typedef void (*ResourceLoadCallback)(StringPtr name, IDataStream* stream);

class IResourceManager {
public:
    virtual void Release() = 0;
    virtual IResourceManager* SetLoadCallback(ResourceLoadCallback callback) = 0;
    virtual IDataArchive* CreateDiskArchive(StringPtr name, StringPtr folder) = 0;
    virtual IDataArchive* CreateHashArchive(StringPtr name, StringPtr patchPath, StringPtr basePath, _dword count,
                                            _dword baseOffset, _dword baseReserved) = 0;
    virtual IDataArchive* CreateHashArchive(StringPtr name, StringPtr path, _dword count) = 0;
    virtual IDataArchive* CreateMemoryArchive(StringPtr name, StringPtr extension) = 0;
    // A slot kept for the interface's layout; always null.
    virtual IDataArchive* CreateReservedArchive(StringPtr first, StringPtr second) = 0;
    virtual IDataArchive* OpenDiskArchive(StringPtr name, StringPtr folder, StringPtr baseFolder,
                                          const ByteBuffer* manifest) = 0;
    virtual IDataArchive* OpenHashArchive(StringPtr name, StringPtr patchPath, StringPtr basePath, _dword patchOffset,
                                          _dword patchReserved, _dword baseOffset, _dword baseReserved) = 0;
    virtual IDataArchive* OpenHashArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                          _dword reserved) = 0;
    virtual IDataArchive* OpenChunkArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                           _dword reserved) = 0;
    virtual IDataArchive* OpenMemoryArchive(StringPtr name, StringPtr extension, const _byte* data, _dword size) = 0;
    virtual IDataArchive* OpenZipArchive(StringPtr name, StringPtr filter, StringPtr path) = 0;
    virtual IDataArchive* OpenZipArchive(StringPtr name, StringPtr filter, const _byte* data, _dword size) = 0;
    virtual _dword GetArchiveCount() = 0;
    virtual IDataArchive* GetArchive(_dword index) = 0;
    virtual IDataArchive* FindArchive(StringPtr extension) = 0;
    virtual void CopyArchive(IDataArchive* source, IDataArchive* destination) = 0;
    virtual void MoveArchive(IDataArchive* source, IDataArchive* destination) = 0;
    virtual void CloseArchive(IDataArchive*& archive) = 0;
    virtual void CloseAllArchives() = 0;
    virtual IDataStream* CreateMemStream(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) = 0;
    virtual IDataStream* CreateMemStream(StringPtr name, _dword size, const Digest128& digest) = 0;
    virtual IDataStream* LoadResource(StringPtr name) = 0;
    virtual IDataStream* AddRef(IDataStream* stream) = 0;
    virtual bool ReleaseStream(IDataStream*& stream) = 0;
    virtual bool WriteResource(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) = 0;
    virtual bool WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) = 0;
    virtual bool WriteLooseResource(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) = 0;
    virtual bool WriteLooseResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) = 0;
    // The stream's bytes, which a memory archive keeps without a copy: the
    // caller must not change them afterwards.
    virtual bool WriteResource(StringPtr name, IDataStream* stream, const Digest128& digest) = 0;
    virtual bool WriteLooseResource(StringPtr name, IDataStream* stream, const Digest128& digest) = 0;
    virtual bool DeleteResource(StringPtr name) = 0;
    virtual bool QueryResource(StringPtr name, _dword& size, Digest128& digest) = 0;
    virtual bool HasResource(StringPtr name) = 0;
    virtual void ResetMissingCount() = 0;
    virtual _dword GetMissingCount() = 0;
    virtual void SetPackPassword(StringPtr password) = 0;
    virtual StringPtr GetPackPassword() = 0;
    virtual bool LoadInto(StringPtr name, ByteBuffer& data, ByteBuffer& info, bool decompress) = 0;
    virtual bool LoadResourceData(StringPtr name, ByteBuffer& buffer, bool decompress) = 0;
    virtual bool CopyResource(StringPtr source, StringPtr destination) = 0;
    virtual bool MoveResource(StringPtr source, StringPtr destination) = 0;
    virtual bool CompareResources(StringPtr first, StringPtr second) = 0;
    virtual _dword GetSearchPathCount() = 0;
    virtual String GetSearchPath(_dword index) = 0;
    virtual void AddSearchPath(StringPtr path) = 0;
    virtual void RemoveSearchPath(StringPtr path) = 0;
    virtual void ClearSearchPaths() = 0;
    virtual int EnumerateAll(ResourceCallback callback, void* context1, void* context2) = 0;
};

class ResourceManager final : public IResourceManager {
public:
    // The process's manager, made on first use ("[KL] ResourceManager
    // Created"). The only way a manager comes into being.
    static IResourceManager* Instance();
    // The manager or null; never makes one.
    static IResourceManager* Current();

    void Release() override;
    IResourceManager* SetLoadCallback(ResourceLoadCallback callback) override;
    IDataArchive* CreateDiskArchive(StringPtr name, StringPtr folder) override;
    IDataArchive* CreateHashArchive(StringPtr name, StringPtr patchPath, StringPtr basePath, _dword count,
                                    _dword baseOffset, _dword baseReserved) override;
    IDataArchive* CreateHashArchive(StringPtr name, StringPtr path, _dword count) override;
    IDataArchive* CreateMemoryArchive(StringPtr name, StringPtr extension) override;
    IDataArchive* CreateReservedArchive(StringPtr first, StringPtr second) override;
    IDataArchive* OpenDiskArchive(StringPtr name, StringPtr folder, StringPtr baseFolder,
                                  const ByteBuffer* manifest) override;
    IDataArchive* OpenHashArchive(StringPtr name, StringPtr patchPath, StringPtr basePath, _dword patchOffset,
                                  _dword patchReserved, _dword baseOffset, _dword baseReserved) override;
    IDataArchive* OpenHashArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                  _dword reserved) override;
    IDataArchive* OpenChunkArchive(StringPtr name, StringPtr path, bool writable, _dword offset,
                                   _dword reserved) override;
    IDataArchive* OpenMemoryArchive(StringPtr name, StringPtr extension, const _byte* data, _dword size) override;
    IDataArchive* OpenZipArchive(StringPtr name, StringPtr filter, StringPtr path) override;
    IDataArchive* OpenZipArchive(StringPtr name, StringPtr filter, const _byte* data, _dword size) override;
    _dword GetArchiveCount() override;
    IDataArchive* GetArchive(_dword index) override;
    IDataArchive* FindArchive(StringPtr extension) override;
    void CopyArchive(IDataArchive* source, IDataArchive* destination) override;
    void MoveArchive(IDataArchive* source, IDataArchive* destination) override;
    void CloseArchive(IDataArchive*& archive) override;
    void CloseAllArchives() override;
    IDataStream* CreateMemStream(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) override;
    IDataStream* CreateMemStream(StringPtr name, _dword size, const Digest128& digest) override;
    IDataStream* LoadResource(StringPtr name) override;
    IDataStream* AddRef(IDataStream* stream) override;
    bool ReleaseStream(IDataStream*& stream) override;
    bool WriteResource(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) override;
    bool WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) override;
    bool WriteLooseResource(StringPtr name, const ByteBuffer& buffer, const Digest128& digest) override;
    bool WriteLooseResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) override;
    bool WriteResource(StringPtr name, IDataStream* stream, const Digest128& digest) override;
    bool WriteLooseResource(StringPtr name, IDataStream* stream, const Digest128& digest) override;
    bool DeleteResource(StringPtr name) override;
    bool QueryResource(StringPtr name, _dword& size, Digest128& digest) override;
    bool HasResource(StringPtr name) override;
    void ResetMissingCount() override;
    _dword GetMissingCount() override;
    void SetPackPassword(StringPtr password) override;
    StringPtr GetPackPassword() override;
    bool LoadInto(StringPtr name, ByteBuffer& data, ByteBuffer& info, bool decompress) override;
    bool LoadResourceData(StringPtr name, ByteBuffer& buffer, bool decompress) override;
    bool CopyResource(StringPtr source, StringPtr destination) override;
    bool MoveResource(StringPtr source, StringPtr destination) override;
    bool CompareResources(StringPtr first, StringPtr second) override;
    _dword GetSearchPathCount() override;
    String GetSearchPath(_dword index) override;
    void AddSearchPath(StringPtr path) override;
    void RemoveSearchPath(StringPtr path) override;
    void ClearSearchPaths() override;
    int EnumerateAll(ResourceCallback callback, void* context1, void* context2) override;

    // Streams alive now (made by any archive or by the manager).
    static _dword LiveStreams() { return DataStream::LiveStreams(); }
    StorageLock* Lock() { return &mLock; }

private:
    ResourceManager();
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    enum Op {
        _OP_LOAD = 1,
        _OP_WRITE = 2,
        _OP_WRITE_LOOSE = 3,
        _OP_DELETE = 4,
        _OP_HAS = 5,
        _OP_QUERY = 6,
    };
    struct OpCall {
        Op mOp;
        const _byte* mData;
        _dword mSize;
        // Writes from a stream instead of mData.
        IDataStream* mSource;
        Digest128 mDigest;
        // Results.
        bool mResult;
        IDataStream* mStream;
        _dword mOutSize;
        Digest128 mOutDigest;
    };
    struct SearchPath {
        String mPath;
        _dword mReferences;
    };

    // Whether the archive answered (writes are answered by the first
    // candidate whatever it says; the call's result carries what it said).
    bool TryOne(IDataArchive* archive, StringPtr name, OpCall& call);
    bool TryWithSearchPaths(IDataArchive* archive, StringPtr name, OpCall& call);
    bool Dispatch(StringPtr name, OpCall& call);
    // A write of bytes, or of a stream's bytes when source is set.
    bool Write(Op op, StringPtr name, const _byte* data, _dword size, IDataStream* source, const Digest128& digest);
    IDataArchive* Register(IDataArchive* archive);
    void LogLoadFailure(StringPtr name);
    void TransferArchive(IDataArchive* source, IDataArchive* destination, bool move);

    StorageLock mLock;
    StringPool mPools[3];
    ResourceLoadCallback mLoadCallback;
    _dword mMissingCount;
    Array<IDataArchive*> mArchives;
    Array<SearchPath> mSearchPaths;
    Stack<String> mLoadStack;
};
