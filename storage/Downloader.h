// Downloaders: a worker thread and a queue of requests that fetches either
// whole named files or byte ranges of one large pack, and hands every piece
// of data to a callback. `WebDownloader` fetches over HTTP, `CopyDownloader`
// from a local folder or a local copy of the pack. The resource downloader
// owns them, passes its lock to them and supplies both callbacks.
//
// Things a newcomer gets wrong here:
// - The queue and the callbacks are guarded by the owner's lock, but a
//   fetch runs without it: the data callback takes the lock itself for
//   each piece. A downloader must therefore be destroyed without holding
//   that lock (its destructor waits for the fetch that is running).
// - A range that arrives incomplete goes back to the end of the queue for
//   the part that did not arrive (pieces come in order from its start); the
//   owner's fragment lists drop any bytes it already holds. Failed fetches back off (up to a second)
//   instead of hammering a server that is down.
// - A named request that ends without data is reported once through the
//   data callback with no data and offset _GAVE_UP, so the owner can let go
//   of what it attached to the request.
#pragma once

#include "common/Queue.h"
#include "common/String.h"
#include "platform/WorkerThread.h"

class IDownloader;
class StorageLock;

struct DownloadRequest {
    // Relative to the downloader's source; empty for range requests.
    String mName;
    String mSecondName;
    // Handed back with every piece (the resource of a named request).
    void* mContext;
    // Byte range [mBegin, mEnd) of the pack; _NONE for named requests.
    _dword mBegin;
    _dword mEnd;
    _dword mReceived;

    bool IsRange() const { return mBegin != 0xFFFFFFFF; }
};

// Called from the downloader's thread when its queue is empty.
typedef void (*DownloaderIdleCallback)(IDownloader* downloader, void* user);
// Every piece of data: offset is within the pack for a range request and
// within the file for a named one. Pieces of data are handed over without
// the lock (the callback guards its own state); change the callback only
// while the downloader is stopped. A named request's give-up report comes
// under the lock.
typedef void (*DownloaderDataCallback)(IDownloader* downloader, void* context, const _byte* data, _dword length,
                                       _dword offset, void* user);

class IDownloader {
public:
    static constexpr _dword _NONE = 0xFFFFFFFF;
    // Offset of the report for a named request that ended without data.
    static constexpr _dword _GAVE_UP = 0xFFFFFFFF;

    virtual StringPtr GetSource() = 0;
    virtual void SetIdleCallback(DownloaderIdleCallback callback, void* user) = 0;
    virtual void SetProgressCallback(DownloaderDataCallback callback, void* user) = 0;
    virtual void RequestRange(void* context, _dword begin, _dword end) = 0;
    virtual void RequestFile(void* context, StringPtr name, StringPtr secondName) = 0;
    virtual ~IDownloader() {}
    virtual void OnData(DownloadRequest* request, const _byte* data, _dword length, _dword offset) = 0;
    virtual bool Process(DownloadRequest* request) = 0;
};

class Downloader : public IDownloader {
public:
    // Pause between passes of the worker when there is nothing to do.
    static constexpr int _PASS_PAUSE = 10;
    static constexpr _dword _MAX_BACKOFF = 1000;

    Downloader(StorageLock* lock, StringPtr source, _dword id);
    // Stops the worker (aborting a fetch in progress) and deletes the
    // requests still queued.
    ~Downloader() override;

    StringPtr GetSource() override { return mSource; }
    void SetIdleCallback(DownloaderIdleCallback callback, void* user) override;
    void SetProgressCallback(DownloaderDataCallback callback, void* user) override;
    void RequestRange(void* context, _dword begin, _dword end) override;
    void RequestFile(void* context, StringPtr name, StringPtr secondName) override;
    void OnData(DownloadRequest* request, const _byte* data, _dword length, _dword offset) override;

    // Starts the worker; false when no thread could be made.
    bool Start();
    // Stops the worker (a fetch in progress ends as failed) and empties the
    // queue, reporting every named request as given up while the callbacks
    // are still set. Call without the lock held.
    void Shutdown();
    _dword GetId() const { return mId; }
    void SetStopped(bool stopped);
    bool IsStopped() const { return mStopped != 0; }
    // Requests waiting in the queue (the one being fetched not included).
    _dword QueuedRequests();

protected:
    WorkerThread* Worker() { return &mWorker; }
    // The "?number" suffix of a source: the base offset (_NONE without one);
    // the suffix is removed and '\\', '/' and '?' are trimmed from both ends.
    static _dword SplitBaseOffset(String& source);

    StorageLock* mLock;
    DownloaderIdleCallback mIdleCallback;
    void* mIdleUser;
    String mSource;
    _dword mId;
    volatile long mStopped;
    DownloaderDataCallback mProgressCallback;
    void* mProgressUser;

private:
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    static bool WorkerPass(WorkerThread* worker, void* data, int value);
    DownloadRequest* TakeFront();
    // After Process: deletes the request or puts it back; true when it
    // completed.
    bool Settle(DownloadRequest* request, bool processed);
    void Backoff(WorkerThread* worker);

    WorkerThread mWorker;
    Queue<DownloadRequest*> mQueue;
    _dword mFailures;
};
