// A caller-visible group of resources to download, with progress, a
// priority, a pause switch and completion. Tasks are made and destroyed by
// the resource downloader, whose lock guards their lists; the resources
// themselves are shared with other tasks through the downloader's table.
#pragma once

#include "common/Array.h"
#include "common/String.h"

class DownloadRes;
class IDataStream;
class IDownloadTask;
class ResourceDownloader;
class StorageLock;

// Called once a loading task has loaded all its resources.
typedef void (*DownloadTaskCallback)(IDownloadTask* task, void* user);

class IDownloadTask {
public:
    enum Priority { _LOW = 0, _BELOW_NORMAL = 1, _NORMAL = 2, _HIGH = 3 };

    virtual float GetProgress() = 0;
    virtual _dword GetTotalBytes() = 0;
    virtual _dword GetFinishedBytes() = 0;
    virtual _dword GetResourceCount() = 0;
    virtual _dword GetFinishedCount() = 0;
    virtual String GetResourceName(_dword index) = 0;
    virtual _dword GetResourceLength(_dword index) = 0;
    virtual _dword GetResourceFinished(_dword index) = 0;
    virtual void GetResourceNames(Array<String>& names) = 0;
    virtual void GetFinishedNames(Array<String>& names) = 0;
    virtual void GetUnfinishedNames(Array<String>& names) = 0;
    virtual _dword GetUserValue() = 0;
    virtual void AddLoadedStream(IDataStream* stream) = 0;
    virtual IDataStream* GetLoadedStream(_dword index) = 0;
    virtual _dword GetPriority() = 0;
    virtual void SetPriority(_dword priority) = 0;
    virtual StringPtr GetName() = 0;
    virtual void SetName(StringPtr name) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual bool IsPaused() = 0;
    virtual void AddResource(StringPtr name, StringPtr source) = 0;
    virtual void AddTaggedResources(StringPtr tag) = 0;
    virtual void AddAllResources() = 0;
    virtual void AddNeededResources() = 0;
    virtual _dword RequestAll() = 0;
};

class DownloadTask final : public IDownloadTask {
public:
    static constexpr _dword _BULK = 1;
    static constexpr _dword _PAUSED = 2;
    static constexpr _dword _LOADING = 4;
    static constexpr _dword _COMPLETE = 8;
    // Counted for a resource whose length is not known yet.
    static constexpr _dword _UNKNOWN_LENGTH_WEIGHT = 0x40000;
    // Progress is recomputed at most this often (ms).
    static constexpr _dword _PROGRESS_PERIOD = 100;

    DownloadTask(ResourceDownloader* owner, StorageLock* lock, _dword priority, _dword userValue, _dword flags);
    // Releases one reference of each resource and the loaded streams.
    ~DownloadTask();

    float GetProgress() override;
    _dword GetTotalBytes() override { return mTotalBytes; }
    _dword GetFinishedBytes() override { return mFinishedBytes; }
    _dword GetResourceCount() override;
    _dword GetFinishedCount() override { return mFinishedCount; }
    String GetResourceName(_dword index) override;
    _dword GetResourceLength(_dword index) override;
    _dword GetResourceFinished(_dword index) override;
    void GetResourceNames(Array<String>& names) override;
    void GetFinishedNames(Array<String>& names) override;
    void GetUnfinishedNames(Array<String>& names) override;
    _dword GetUserValue() override { return mUserValue; }
    void AddLoadedStream(IDataStream* stream) override;
    IDataStream* GetLoadedStream(_dword index) override;
    _dword GetPriority() override { return mPriority; }
    void SetPriority(_dword priority) override;
    StringPtr GetName() override { return mName; }
    void SetName(StringPtr name) override;
    void Pause() override;
    void Resume() override;
    bool IsPaused() override { return (mFlag & _PAUSED) != 0; }
    void AddResource(StringPtr name, StringPtr source) override;
    void AddTaggedResources(StringPtr tag) override;
    void AddAllResources() override;
    void AddNeededResources() override;
    _dword RequestAll() override;

    // For the resource downloader (under its lock).
    void SetCompletionCallback(DownloadTaskCallback callback, void* user);
    _dword Flags() const { return mFlag; }
    void SetPriorityValue(_dword priority) { mPriority = priority; }
    const Array<DownloadRes*>& Resources() const { return mResources; }
    bool AllFinished() const;
    // Reads every resource through the resource manager into loaded
    // streams, clears _LOADING and calls the completion callback.
    void Load();

private:
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    // Adds every manifest entry (whose tags hold the tag, when one is given).
    void AddFromManifest(const _char* tag);

    ResourceDownloader* mOwner;
    StorageLock* mLock;
    String mName;
    _dword mUserValue;
    _dword mPriority;
    _dword mFlag;
    _dword mProgressTick;
    float mProgress;
    _dword mTotalBytes;
    _dword mFinishedBytes;
    _dword mFinishedCount;
    DownloadTaskCallback mCallback;
    void* mCallbackUser;
    Array<DownloadRes*> mResources;
    Array<IDataStream*> mLoadedStreams;
};
