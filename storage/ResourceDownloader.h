// Streams game resources from a remote pack on demand. The pack holds every
// resource of the resource manifest back to back; the downloader cuts it
// into chunks of _CHUNK_SIZE bytes, asks its downloaders for one chunk at a
// time in task-priority order, keeps per chunk a list of the byte ranges
// still missing, and routes every arriving byte to each resource that
// covers it. Resources named by an "http://" address are fetched whole.
//
// Names: a resource is keyed by the canonical form of its source name, the
// form every archive stores it under. An "http://" source is recognised
// before that form flattens it into "host#port#path", and is fetched by the
// address as given; a manifest entry only ever holds the flattened form, so
// a manifest entry alone never makes a resource direct.
//
// Things a newcomer gets wrong here:
// - Everything (tasks, resources, chunks, statistics) is guarded by the one
//   lock of the downloader, which its downloaders and tasks share; the
//   downloaders' threads call the scheduler and the data router with it.
// - Downloaders are destroyed without the lock held: their destructors wait
//   for a fetch whose data callback needs the lock.
// - A resource whose bytes fail its digest resets every chunk it lies in,
//   taking back what those chunks delivered to the resources beside it.
#pragma once

#include "common/Array.h"
#include "common/Hash.h"
#include "common/String.h"
#include "platform/WebRequest.h"
#include "storage/DownloadRes.h"
#include "storage/DownloadTask.h"
#include "storage/StorageLock.h"

class IDownloader;

// Per resource of every visited task: (source name, length, finished bytes,
// task user value, task priority, user value given).
typedef void (*TaskResourceCallback)(StringPtr source, _dword length, _dword finished, _dword taskValue,
                                     _dword priority, void* user);
// Called for each resource a task looks up (and by RequestAll).
typedef void (*ResourceRequestHook)(StringPtr source, IDownloadTask* task, void* user);

class IResourceDownloader {
public:
    virtual void Release() = 0;
    virtual void SetVerbose(bool verbose) = 0;
    virtual bool IsVerbose() = 0;
    virtual void SetOption(_dword option) = 0;
    virtual IDownloader* AddCopyDownloader(StringPtr path) = 0;
    virtual IDownloader* AddWebDownloader(StringPtr url, TransferHandle handle) = 0;
    virtual void RemoveDownloader(IDownloader*& downloader) = 0;
    virtual void RemoveAllDownloaders() = 0;
    virtual _dword GetDownloaderCount() = 0;
    virtual IDownloader* GetDownloader(_dword index) = 0;
    virtual IDownloadTask* CreateTask(_dword priority, _dword userValue) = 0;
    virtual IDownloadTask* CreateLoadingTask(_dword priority, _dword userValue, DownloadTaskCallback callback,
                                             void* callbackUser) = 0;
    virtual void ReleaseTask(IDownloadTask*& task) = 0;
    virtual void ReleaseAllTasks() = 0;
    virtual bool IsPaused() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void StartPreload() = 0;
    virtual void StopPreload() = 0;
    virtual float GetSpeed(_dword seconds) = 0;
    virtual _dword GetTotalBytes() = 0;
    virtual void ResetTotalBytes() = 0;
    virtual void EnumerateTasks(TaskResourceCallback callback, void* user) = 0;
};

class ResourceDownloader final : public IResourceDownloader {
public:
    static constexpr _dword _CHUNK_SIZE = 65536;
    static constexpr _dword _CHUNK_SHIFT = 16;
    // Adjacent chunks that one range request may ask for together. Each
    // chunk keeps its own bookkeeping; the run only saves the per-request
    // cost. Kept short so a task of higher priority waits little.
    static constexpr _dword _MAX_RUN = 16;
    static constexpr _dword _PRIORITIES = 4;
    static constexpr _dword _SPEED_SECONDS = 10;
    // Loading finished tasks stops after this long per idle call (ms).
    static constexpr _dword _LOAD_BUDGET = 30;

    struct Fragment {
        _dword mOffset;
        int mFlag; // 0 opens a missing range, -1 a received one
    };
    struct ChunkRes {
        DownloadRes* mRes;
        _dword mDelivered;
    };
    struct Chunk {
        int mFlag; // 0 never requested, n > 0 requested n times, -1 complete
        Array<Fragment> mFrags;
        Array<ChunkRes> mReses;
    };

    // The process's resource downloader, made when there is none.
    static ResourceDownloader* Create();
    static ResourceDownloader* Current();

    void Release() override;
    void SetVerbose(bool verbose) override;
    bool IsVerbose() override { return mVerbose; }
    void SetOption(_dword option) override { mOption = option; }
    IDownloader* AddCopyDownloader(StringPtr path) override;
    IDownloader* AddWebDownloader(StringPtr url, TransferHandle handle) override;
    void RemoveDownloader(IDownloader*& downloader) override;
    void RemoveAllDownloaders() override;
    _dword GetDownloaderCount() override;
    IDownloader* GetDownloader(_dword index) override;
    IDownloadTask* CreateTask(_dword priority, _dword userValue) override;
    IDownloadTask* CreateLoadingTask(_dword priority, _dword userValue, DownloadTaskCallback callback,
                                     void* callbackUser) override;
    void ReleaseTask(IDownloadTask*& task) override;
    void ReleaseAllTasks() override;
    bool IsPaused() override;
    void Pause() override;
    void Resume() override;
    void StartPreload() override;
    void StopPreload() override;
    float GetSpeed(_dword seconds) override;
    _dword GetTotalBytes() override;
    void ResetTotalBytes() override;
    void EnumerateTasks(TaskResourceCallback callback, void* user) override;

    void SetRequestHook(ResourceRequestHook hook, void* user);
    IDownloadTask* GetPreloadTask() { return mPreload; }
    StorageLock* Lock() { return &mLock; }

    // For tasks (under the lock).
    DownloadRes* LookupResource(StringPtr name, StringPtr source, DownloadTask* task);
    void ReleaseResource(DownloadRes* res);
    void MoveTask(DownloadTask* task, _dword from, _dword to);
    void CallRequestHook(StringPtr source, DownloadTask* task);

    // The chunk table, for tests and diagnostics (under the lock).
    _dword ChunkCount() const { return mResChunkCount; }
    const Chunk* GetChunk(_dword index) const { return index < mResChunkCount ? mResChunks[index] : _null; }
    _dword PackSize() const { return mPackSize; }
    // Makes the chunk table for a pack of that size (when there is none).
    void CreateChunkTable(_dword packSize);
    void ReleaseChunkTable();
    // What the downloaders' callbacks run, callable directly by tests.
    void Schedule(IDownloader* downloader);
    void Route(void* context, const _byte* data, _dword length, _dword offset);

    // The canonical key of a source name (direct or not).
    static String KeyOf(StringPtr source);
    static bool IsDirectSource(StringPtr source);

private:
    ResourceDownloader();
    ~ResourceDownloader();
    ResourceDownloader(const ResourceDownloader&) = delete;
    ResourceDownloader& operator=(const ResourceDownloader&) = delete;

    struct Candidate {
        Chunk* mChunk;
        _dword mIndex;
        // Where the search found a never-requested chunk: the task and the
        // resource's place in it, from which the run is extended.
        DownloadTask* mTask;
        _dword mRes;
    };

    static void IdleCallback(IDownloader* downloader, void* user);
    static void DataCallback(IDownloader* downloader, void* context, const _byte* data, _dword length, _dword offset,
                             void* user);
    IDownloader* Attach(IDownloader* downloader);
    DownloadTask* NewTask(_dword priority, _dword userValue, _dword flags);
    void DestroyTask(DownloadTask* task);
    // Whether the search found nothing, asked for a named fetch or found a
    // chunk never requested (the last two end the search).
    int SearchList(_dword list, IDownloader* downloader, bool direct, Candidate& first, Candidate& second);
    void EnterChunks(DownloadRes* res);
    void LeaveChunks(DownloadRes* res);
    Chunk* MakeChunk(_dword index);
    void FreeChunk(_dword index);
    // A resource that became complete and waits for its check.
    struct Arrival {
        DownloadRes* mRes;
        DownloadRes::Arrival mArrival;
    };
    // Routes one piece within one chunk; resources it completes are added
    // to arrivals (with a reference held).
    void ProcessChunk(const _byte* data, _dword length, _dword offset, Array<Arrival>& arrivals);
    // Checks and stores what arrived, then records the outcomes; called
    // without the lock.
    void Settle(Array<Arrival>& arrivals);
    // Marks the chunk requested once more, opening its fragment list on the
    // first request.
    void MarkRequested(Chunk* chunk, _dword index);
    // The chunk after the run's last that the same task needs next in pack
    // order and nobody has asked for, or _null.
    Chunk* NextRunChunk(const Candidate& pick, _dword last);
    void CountBytes(_dword length);
    void LoadFinishedTasks();

    StorageLock mLock;
    bool mVerbose;
    _dword mOption;
    Array<IDownloader*> mDownloaders;
    Array<DownloadTask*> mTasks[_PRIORITIES];
    Array<DownloadTask*> mLoadingTasks;
    DownloadTask* mPreload;
    Hash<String, DownloadRes*> mResources;
    Chunk** mResChunks;
    _dword mResChunkCount;
    _dword mPackSize;
    _dword mNextId;
    _dword mLiveTasks;
    _dword mTotalBytes;
    _dword mSecondStart;
    _dword mSeconds[_SPEED_SECONDS];
    ResourceRequestHook mHook;
    void* mHookUser;
};
