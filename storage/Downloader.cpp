#include "storage/Downloader.h"

#include "common/Log.h"
#include "storage/StorageLock.h"

#include <stdlib.h>
#include <windows.h>

Downloader::Downloader(StorageLock* lock, StringPtr source, _dword id)
    : mLock(lock), mIdleCallback(_null), mIdleUser(_null), mSource(source), mId(id), mStopped(0),
      mProgressCallback(_null), mProgressUser(_null), mFailures(0) {}

Downloader::~Downloader() {
    mWorker.Stop();
    StorageLockScope scope(mLock);
    while (!mQueue.IsEmpty()) {
        delete mQueue.Front();
        mQueue.PopFront();
    }
}

bool Downloader::Start() {
    if (mWorker.IsRunning())
        return true;
    if (!mWorker.Start(_PASS_PAUSE))
        return false;
    mWorker.AddTask(WorkerPass, this, 0);
    return true;
}

void Downloader::Shutdown() {
    mWorker.Stop();
    StorageLockScope scope(mLock);
    while (!mQueue.IsEmpty()) {
        DownloadRequest* request = mQueue.Front();
        mQueue.PopFront();
        if (!request->IsRange() && mProgressCallback != _null)
            mProgressCallback(this, request->mContext, _null, 0, _GAVE_UP, mProgressUser);
        delete request;
    }
}

void Downloader::SetIdleCallback(DownloaderIdleCallback callback, void* user) {
    StorageLockScope scope(mLock);
    mIdleCallback = callback;
    mIdleUser = user;
}

void Downloader::SetProgressCallback(DownloaderDataCallback callback, void* user) {
    StorageLockScope scope(mLock);
    mProgressCallback = callback;
    mProgressUser = user;
}

void Downloader::SetStopped(bool stopped) { ::InterlockedExchange(&mStopped, stopped ? 1 : 0); }

_dword Downloader::QueuedRequests() {
    StorageLockScope scope(mLock);
    return mQueue.Count();
}

void Downloader::RequestRange(void* context, _dword begin, _dword end) {
    DownloadRequest* request = new DownloadRequest();
    request->mContext = context;
    request->mBegin = begin;
    request->mEnd = end;
    request->mReceived = 0;
    StorageLockScope scope(mLock);
    mQueue.PushBack(request);
}

void Downloader::RequestFile(void* context, StringPtr name, StringPtr secondName) {
    DownloadRequest* request = new DownloadRequest();
    request->mName = name;
    request->mSecondName = secondName;
    request->mContext = context;
    request->mBegin = _NONE;
    request->mEnd = _NONE;
    request->mReceived = 0;
    StorageLockScope scope(mLock);
    mQueue.PushBack(request);
}

void Downloader::OnData(DownloadRequest* request, const _byte* data, _dword length, _dword offset) {
    // Without the lock: the request in process is the worker's alone, the
    // callback changes only while the worker is stopped, and what the owner
    // does with the data (checking and storing a resource it completes)
    // must not hold up other downloaders.
    request->mReceived += length;
    if (request->IsRange())
        offset += request->mBegin;
    if (mProgressCallback != _null)
        mProgressCallback(this, request->mContext, data, length, offset, mProgressUser);
}

_dword Downloader::SplitBaseOffset(String& source) {
    _dword base = _NONE;
    int mark = source.Find(L'?');
    if (mark >= 0) {
        const _char* digits = source.Text() + mark + 1;
        if (*digits >= L'0' && *digits <= L'9')
            base = (_dword)wcstoul(digits, _null, 10);
        source.Erase((_dword)mark);
    }
    source.Trim(L"\\/?");
    return base;
}

DownloadRequest* Downloader::TakeFront() {
    StorageLockScope scope(mLock);
    if (mQueue.IsEmpty() && mIdleCallback != _null)
        mIdleCallback(this, mIdleUser);
    if (mQueue.IsEmpty())
        return _null;
    DownloadRequest* request = mQueue.Front();
    mQueue.PopFront();
    return request;
}

bool Downloader::Settle(DownloadRequest* request, bool processed) {
    bool complete = processed && (!request->IsRange() || request->mReceived == request->mEnd - request->mBegin);
    StorageLockScope scope(mLock);
    if (!processed || !request->IsRange() || complete) {
        // The owner learns that nothing will come for this name.
        if (!processed && !request->IsRange() && mProgressCallback != _null)
            mProgressCallback(this, request->mContext, _null, 0, _GAVE_UP, mProgressUser);
        delete request;
        return complete;
    }
    // Pieces arrive in order from the range's start, so only the rest is
    // asked for again (a range can span several chunks).
    request->mBegin += request->mReceived;
    request->mReceived = 0;
    mQueue.PushBack(request);
    return false;
}

void Downloader::Backoff(WorkerThread* worker) {
    if (mFailures < 16)
        mFailures++;
    _dword pause = 50u << (mFailures < 5 ? mFailures - 1 : 4);
    if (pause > _MAX_BACKOFF)
        pause = _MAX_BACKOFF;
    // Alertable, so a stop request ends the pause at once.
    if (!worker->StopRequested())
        ::SleepEx(pause, TRUE);
}

bool Downloader::WorkerPass(WorkerThread* worker, void* data, int) {
    Downloader* self = (Downloader*)data;
    // A pass fetches while there is work; the pause between passes is only
    // taken when there is nothing to do (or after a failure).
    while (!worker->StopRequested() && self->mStopped == 0) {
        DownloadRequest* request = self->TakeFront();
        if (request == _null)
            break;
        bool processed = self->Process(request);
        if (self->Settle(request, processed)) {
            self->mFailures = 0;
        } else {
            self->Backoff(worker);
            break;
        }
    }
    return true;
}
