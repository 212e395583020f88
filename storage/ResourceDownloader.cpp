/*
 * Turns resource requests from download tasks into fetches by the attached downloaders, and sorts
 * the bytes that come back to the waiting resources. A resource with no known place in the pack is
 * fetched whole by name. A resource that has one is joined to fixed-size chunks of the pack, and
 * each chunk's fragment list tracks which of its bytes are still missing. Schedule runs when a
 * downloader goes idle: it searches the task lists from high to low priority and issues either a
 * named request or a range request for a run of chunks. Route receives the data and delivers it
 * under mLock, then Settle checks digests outside the lock. Resources are shared between tasks by
 * key and counted by mReferences.
 */
#include "storage/ResourceDownloader.h"

#include "common/Log.h"
#include "common/Time.h"
#include "storage/CopyDownloader.h"
#include "storage/DataArchive.h"
#include "storage/DownloadRes.h"
#include "storage/RemoteName.h"
#include "storage/ResourceManager.h"
#include "storage/ResourceManifest.h"
#include "storage/WebDownloader.h"

#include <string.h>

namespace {

// Create and Current read and set this without taking any lock.
ResourceDownloader* sCurrent = _null;

// A failed named fetch or a bad digest waits this long before the next try.
const _dword _RETRY_PAUSE = 1000;

// Comparing the signed difference still works after the tick counter wraps: a tick a little ahead
// of now gives a negative value.
bool TickReached(_dword tick) { return (int)(Time::Tick() - tick) >= 0; }

const _char* PriorityText(_dword priority) {
    return priority == IDownloadTask::_NORMAL ? L"Normal" : priority == IDownloadTask::_HIGH ? L"High" : L"Low";
}

enum SearchResult { _SEARCH_NONE, _SEARCH_NAMED, _SEARCH_FOUND };

} // namespace

ResourceDownloader* ResourceDownloader::Create() {
    if (sCurrent == _null)
        sCurrent = new ResourceDownloader();
    return sCurrent;
}

ResourceDownloader* ResourceDownloader::Current() { return sCurrent; }

ResourceDownloader::ResourceDownloader()
    : mVerbose(false), mOption(0), mPreload(_null), mResChunks(_null), mResChunkCount(0), mPackSize(0),
      mNextId(0), mLiveTasks(0), mTotalBytes(0), mSecondStart(Time::Tick()), mHook(_null), mHookUser(_null) {
    // mSeconds holds the bytes counted per second, with index 0 being the current second.
    memset(mSeconds, 0, sizeof(mSeconds));
}

ResourceDownloader::~ResourceDownloader() {
    // The preload task is owned by this class and not by a caller, so it is not counted as a leak.
    _dword live = mLiveTasks - (mPreload != _null ? 1 : 0);
    if (live != 0) {
        String dashes;
        for (int i = 0; i < 76; i++)
            dashes.Append(L'-');
        Log::Error(L"%ls", dashes.Text());
        Log::Error(L"[RD] Caution! DownloadTask leaks : %d", (int)live);
        Log::Error(L"%ls", dashes.Text());
    } else {
        Log::Trace(L"[RD] Congratulations! No resource loader leaks!");
    }
    // Downloaders are removed first so that no idle or data callback reaches tasks, resources or
    // chunks that the following steps free.
    RemoveAllDownloaders();
    ReleaseAllTasks();
    StopPreload();
    ReleaseChunkTable();
    // Resources still held by nobody's task would be a bookkeeping fault.
    for (auto& entry : mResources)
        delete entry.mValue;
    mResources.Clear();
    if (sCurrent == this)
        sCurrent = _null;
}

void ResourceDownloader::Release() { delete this; }

// ---- downloaders -------------------------------------------------------------------

void ResourceDownloader::IdleCallback(IDownloader* downloader, void* user) {
    ((ResourceDownloader*)user)->Schedule(downloader);
}

void ResourceDownloader::DataCallback(IDownloader*, void* context, const _byte* data, _dword length, _dword offset,
                                      void* user) {
    ((ResourceDownloader*)user)->Route(context, data, length, offset);
}

IDownloader* ResourceDownloader::Attach(IDownloader* downloader) {
    // The callbacks are set before the downloader is listed and started, so its first idle call
    // already reaches Schedule.
    downloader->SetIdleCallback(IdleCallback, this);
    downloader->SetProgressCallback(DataCallback, this);
    {
        StorageLockScope scope(&mLock);
        mDownloaders.Append(downloader);
    }
    // A downloader that fails to start stays attached and is still returned, so the caller removes
    // it as usual.
    if (!static_cast<Downloader*>(downloader)->Start())
        Log::Error(L"[DL] Can not start downloader : %ls", downloader->GetSource().Text());
    return downloader;
}

IDownloader* ResourceDownloader::AddCopyDownloader(StringPtr path) {
    _dword id;
    {
        StorageLockScope scope(&mLock);
        // Ids come from one counter under the lock, so no two downloaders get the same id.
        id = mNextId++;
    }
    return Attach(new CopyDownloader(&mLock, path, id));
}

IDownloader* ResourceDownloader::AddWebDownloader(StringPtr url, TransferHandle handle) {
    _dword id;
    {
        StorageLockScope scope(&mLock);
        id = mNextId++;
    }
    return Attach(new WebDownloader(&mLock, url, id, handle));
}

void ResourceDownloader::RemoveDownloader(IDownloader*& downloader) {
    if (downloader == _null)
        return;
    {
        StorageLockScope scope(&mLock);
        // A downloader that is not attached here is left alone, and the caller's pointer is kept.
        if (mDownloaders.Find(downloader) < 0)
            return;
    }
    // Without the lock: the worker may be inside a fetch that needs it. Its
    // named requests give their resources back before the callbacks go.
    static_cast<Downloader*>(downloader)->Shutdown();
    {
        StorageLockScope scope(&mLock);
        // The downloader is looked up again because the list may have changed while the lock was
        // released for Shutdown.
        int at = mDownloaders.Find(downloader);
        if (at >= 0)
            mDownloaders.RemoveAt((_dword)at);
        downloader->SetIdleCallback(_null, _null);
        downloader->SetProgressCallback(_null, _null);
    }
    delete downloader;
    // The caller's pointer is cleared so it cannot be removed twice.
    downloader = _null;
}

void ResourceDownloader::RemoveAllDownloaders() {
    Array<IDownloader*> downloaders;
    {
        StorageLockScope scope(&mLock);
        // Copying the list lets every Shutdown run without the lock, as in RemoveDownloader.
        downloaders = mDownloaders;
    }
    for (IDownloader* downloader : downloaders)
        static_cast<Downloader*>(downloader)->Shutdown();
    {
        StorageLockScope scope(&mLock);
        for (IDownloader* downloader : downloaders) {
            downloader->SetIdleCallback(_null, _null);
            downloader->SetProgressCallback(_null, _null);
        }
        mDownloaders.Clear();
    }
    for (IDownloader* downloader : downloaders)
        delete downloader;
}

_dword ResourceDownloader::GetDownloaderCount() {
    StorageLockScope scope(&mLock);
    return mDownloaders.Length();
}

IDownloader* ResourceDownloader::GetDownloader(_dword index) {
    StorageLockScope scope(&mLock);
    return index < mDownloaders.Length() ? mDownloaders[index] : _null;
}

// Only downloaders with a source count, since an empty source marks the downloader used for direct
// resources. With no such downloader the result is true.
bool ResourceDownloader::IsPaused() {
    StorageLockScope scope(&mLock);
    for (IDownloader* downloader : mDownloaders)
        if (!downloader->GetSource().IsEmpty() && !static_cast<Downloader*>(downloader)->IsStopped())
            return false;
    return true;
}

void ResourceDownloader::Pause() {
    // Downloaders with an empty source keep running, so direct fetches go on during a pause.
    StorageLockScope scope(&mLock);
    for (IDownloader* downloader : mDownloaders)
        if (!downloader->GetSource().IsEmpty())
            static_cast<Downloader*>(downloader)->SetStopped(true);
}

void ResourceDownloader::Resume() {
    StorageLockScope scope(&mLock);
    for (IDownloader* downloader : mDownloaders)
        if (!downloader->GetSource().IsEmpty())
            static_cast<Downloader*>(downloader)->SetStopped(false);
}

// ---- tasks -------------------------------------------------------------------------

DownloadTask* ResourceDownloader::NewTask(_dword priority, _dword userValue, _dword flags) {
    // Out-of-range priorities are clamped to the last list rather than refused.
    if (priority >= _PRIORITIES)
        priority = _PRIORITIES - 1;
    DownloadTask* task = new DownloadTask(this, &mLock, priority, userValue, flags);
    StorageLockScope scope(&mLock);
    mTasks[priority].Append(task);
    // mLiveTasks counts every task made here, and DestroyTask is the only place that lowers it.
    mLiveTasks++;
    return task;
}

IDownloadTask* ResourceDownloader::CreateTask(_dword priority, _dword userValue) {
    return NewTask(priority, userValue, 0);
}

IDownloadTask* ResourceDownloader::CreateLoadingTask(_dword priority, _dword userValue,
                                                     DownloadTaskCallback callback, void* callbackUser) {
    // A loading task starts paused and sits both in its priority list and in mLoadingTasks;
    // LoadFinishedTasks loads it only once it is unpaused and all its resources are finished.
    DownloadTask* task = NewTask(priority, userValue, DownloadTask::_LOADING | DownloadTask::_PAUSED);
    StorageLockScope scope(&mLock);
    task->SetCompletionCallback(callback, callbackUser);
    mLoadingTasks.Append(task);
    return task;
}

void ResourceDownloader::DestroyTask(DownloadTask* task) {
    StorageLockScope scope(&mLock);
    // A task is removed from every priority list it appears in, since MoveTask may have moved it
    // away from the list it was created in.
    for (_dword list = 0; list < _PRIORITIES; list++) {
        int at = mTasks[list].Find(task);
        if (at >= 0)
            mTasks[list].RemoveAt((_dword)at);
    }
    int at = mLoadingTasks.Find(task);
    if (at >= 0)
        mLoadingTasks.RemoveAt((_dword)at);
    if (task == mPreload)
        mPreload = _null;
    delete task;
    mLiveTasks--;
}

void ResourceDownloader::ReleaseTask(IDownloadTask*& task) {
    if (task == _null)
        return;
    DestroyTask(static_cast<DownloadTask*>(task));
    task = _null;
}

void ResourceDownloader::ReleaseAllTasks() {
    StorageLockScope scope(&mLock);
    for (_dword list = 0; list < _PRIORITIES; list++)
        while (mTasks[list].Length() != 0)
            DestroyTask(mTasks[list][mTasks[list].Length() - 1]);
}

void ResourceDownloader::MoveTask(DownloadTask* task, _dword from, _dword to) {
    StorageLockScope scope(&mLock);
    // Out-of-range priorities, or a task that is not in the from list, leave everything as it was.
    if (from >= _PRIORITIES || to >= _PRIORITIES)
        return;
    int at = mTasks[from].Find(task);
    if (at < 0)
        return;
    mTasks[from].RemoveAt((_dword)at);
    mTasks[to].Append(task);
}

void ResourceDownloader::StartPreload() {
    StorageLockScope scope(&mLock);
    // A second call while a preload exists does nothing.
    if (mPreload != _null)
        return;
    ResourceManifest* manifest = ResourceManifest::Current();
    if (manifest == _null) {
        Log::Error(L"[DL] No resource manifest to preload");
        return;
    }
    // The chunk table is made before the resources are added, so AddAllResources can join ranged
    // resources to their chunks.
    CreateChunkTable(manifest->GetPackSize());
    mPreload = NewTask(IDownloadTask::_LOW, 0, 0);
    mPreload->Pause();
    mPreload->AddAllResources();
}

void ResourceDownloader::StopPreload() {
    StorageLockScope scope(&mLock);
    // DestroyTask already clears mPreload; the assignment below covers the case where there was no
    // preload task.
    if (mPreload != _null)
        DestroyTask(mPreload);
    mPreload = _null;
    ReleaseChunkTable();
}

void ResourceDownloader::EnumerateTasks(TaskResourceCallback callback, void* user) {
    if (callback == _null)
        return;
    StorageLockScope scope(&mLock);
    // Lists run from the highest index down to 1, so list 0 is never visited, and tasks whose user
    // value is 0 (such as the preload task) are skipped.
    for (_dword list = _PRIORITIES - 1; list >= 1; list--)
        for (DownloadTask* task : mTasks[list]) {
            if (task->GetUserValue() == 0)
                continue;
            for (DownloadRes* res : task->Resources())
                callback(res->mSource, res->mLength, res->mFinished, task->GetUserValue(), task->GetPriority(),
                         user);
        }
}

void ResourceDownloader::SetRequestHook(ResourceRequestHook hook, void* user) {
    StorageLockScope scope(&mLock);
    mHook = hook;
    mHookUser = user;
}

void ResourceDownloader::CallRequestHook(StringPtr source, DownloadTask* task) {
    // The hook is called while LookupResource holds mLock.
    if (mHook != _null)
        mHook(source, task, mHookUser);
}

// ---- statistics --------------------------------------------------------------------

void ResourceDownloader::CountBytes(_dword length) {
    _dword now = Time::Tick();
    // After a gap of a whole window or more, every bucket is stale, so all of them are cleared at
    // once.
    if (now - mSecondStart >= _SPEED_SECONDS * 1000) {
        memset(mSeconds, 0, sizeof(mSeconds));
        mSecondStart = now;
    }
    // Each elapsed second shifts the buckets up by one, dropping the oldest. With 2500 ms elapsed
    // there are two shifts, and mSecondStart moves on by 2000, keeping the 500 ms remainder.
    while (now - mSecondStart >= 1000) {
        memmove(mSeconds + 1, mSeconds, sizeof(mSeconds) - sizeof(mSeconds[0]));
        mSeconds[0] = 0;
        mSecondStart += 1000;
    }
    mSeconds[0] += length;
    mTotalBytes += length;
}

float ResourceDownloader::GetSpeed(_dword seconds) {
    StorageLockScope scope(&mLock);
    // Counting zero bytes first brings the buckets up to date with the current time.
    CountBytes(0);
    // The count is clamped to between 1 and one less than the window, because bucket 0 is left
    // out.
    if (seconds > _SPEED_SECONDS - 1)
        seconds = _SPEED_SECONDS - 1;
    if (seconds == 0)
        seconds = 1;
    // Whole seconds only: the current one is still filling.
    _qword sum = 0;
    for (_dword i = 1; i <= seconds; i++)
        sum += mSeconds[i];
    // The result is in kilobytes per second. Buckets of 3072, 1024 and 2048 over 3 seconds give
    // 6144 / 3 / 1024 = 2.0.
    return (float)((double)sum / seconds / 1024.0);
}

_dword ResourceDownloader::GetTotalBytes() {
    StorageLockScope scope(&mLock);
    return mTotalBytes;
}

void ResourceDownloader::ResetTotalBytes() {
    StorageLockScope scope(&mLock);
    mTotalBytes = 0;
}

// ---- resources ---------------------------------------------------------------------

bool ResourceDownloader::IsDirectSource(StringPtr source) { return source.StartsWith(L"http://", true); }

// The key comes from the source and not from the name, so two names with the same source share one
// resource.
String ResourceDownloader::KeyOf(StringPtr source) { return ResourceName::Canonical(L"", source); }

DownloadRes* ResourceDownloader::LookupResource(StringPtr name, StringPtr source, DownloadTask* task) {
    StorageLockScope scope(&mLock);
    // The address is recognised before the canonical form flattens it.
    bool direct = IsDirectSource(source);
    String key = KeyOf(source);
    String stored = ResourceName::Canonical(L"", name);
    // The stored name is checked both before and after it is made canonical, and a refused name
    // never reaches the hook or the map.
    if (RemoteName::ClimbsUp(name) || !RemoteName::StaysInside(stored) || key.IsEmpty()) {
        Log::Error(L"[DL] Resource name refused : %ls (%ls)", name.Text(), source.Text());
        return _null;
    }
    CallRequestHook(source, task);
    if (task != mPreload && mVerbose)
        Log::Trace(L"[DL] Start to download : %ls (%ls) (%ls)", name.Text(), source.Text(),
                   PriorityText(task != _null ? task->GetPriority() : 0));
    if (DownloadRes** found = mResources.Find(key)) {
        (*found)->mReferences++;
        return *found;
    }
    IResourceManager* manager = ResourceManager::Current();
    DownloadRes* res = _null;
    bool finished = false;
    // A resource the manager already has locally is made finished at once and is never fetched; a
    // direct source always skips this check.
    if (!direct && manager != _null && manager->HasResource(stored)) {
        res = new DownloadRes(stored, key, false, 0, 0, Digest::_ZERO);
        finished = true;
    } else {
        _dword length = DownloadRes::_UNKNOWN, offset = DownloadRes::_UNKNOWN;
        Digest128 digest = Digest::_ZERO;
        String tags;
        ResourceManifest* manifest = ResourceManifest::Current();
        if (manifest == _null || !manifest->Query(stored, length, offset, digest, tags)) {
            length = DownloadRes::_UNKNOWN;
            offset = DownloadRes::_UNKNOWN;
        }
        // A direct resource is fetched whole, wherever the manifest says it lies.
        if (direct || offset == DownloadRes::_UNKNOWN) {
            length = DownloadRes::_UNKNOWN;
            offset = DownloadRes::_UNKNOWN;
        }
        // Streaming needs the chunk table; a resource that lies past the
        // pack the table was made for is fetched whole instead.
        if (offset != DownloadRes::_UNKNOWN && length != 0) {
            if (mResChunks == _null && manifest != _null)
                CreateChunkTable(manifest->GetPackSize());
            if ((_qword)offset + length > mPackSize) {
                length = DownloadRes::_UNKNOWN;
                offset = DownloadRes::_UNKNOWN;
            }
        }
        // A direct resource keeps its full address as its source, while other resources use the
        // key.
        res = new DownloadRes(stored, direct ? String(source) : key, direct, length, offset, digest);
    }
    res->mKey = key;
    res->mVerbose = mVerbose;
    mResources.Insert(key, res);
    if (finished)
        return res;
    // Reset runs only for resources that still need fetching. The finished local resource returned
    // above skips it.
    res->Reset();
    // Only ranged resources with a chunk table are joined to chunks; all others wait for a named
    // request from SearchList.
    if (direct || res->IsFinished() || res->mLength == DownloadRes::_UNKNOWN || mResChunks == _null)
        return res;
    EnterChunks(res);
    return res;
}

void ResourceDownloader::ReleaseResource(DownloadRes* res) {
    StorageLockScope scope(&mLock);
    // When the reference count is already zero the assert fails and nothing is freed.
    if (!MC_ASSERT(res->mReferences > 0) || --res->mReferences != 0)
        return;
    // The resource leaves its chunks before it is deleted, so no chunk keeps a pointer to it.
    LeaveChunks(res);
    mResources.Remove(res->mKey);
    delete res;
}

// ---- chunks ------------------------------------------------------------------------

void ResourceDownloader::CreateChunkTable(_dword packSize) {
    StorageLockScope scope(&mLock);
    if (mResChunks != _null)
        return;
    mPackSize = packSize;
    // There is one entry more than whole chunks, so the part-filled last chunk gets one. For a
    // pack of exactly two chunks that makes three entries.
    mResChunkCount = packSize / _CHUNK_SIZE + 1;
    // calloc leaves every entry null, and MakeChunk fills entries in only when needed. If the
    // allocation fails the count is zero, so every bound check below then fails.
    mResChunks = (Chunk**)calloc(mResChunkCount, sizeof(Chunk*));
    if (mResChunks == _null)
        mResChunkCount = 0;
}

void ResourceDownloader::ReleaseChunkTable() {
    StorageLockScope scope(&mLock);
    for (_dword i = 0; i < mResChunkCount; i++)
        delete mResChunks[i];
    free(mResChunks);
    mResChunks = _null;
    mResChunkCount = 0;
    mPackSize = 0;
}

ResourceDownloader::Chunk* ResourceDownloader::MakeChunk(_dword index) {
    // A new chunk has flag 0, which marks it as never requested, and it has no fragments.
    if (mResChunks[index] == _null) {
        Chunk* chunk = new Chunk();
        chunk->mFlag = 0;
        mResChunks[index] = chunk;
    }
    return mResChunks[index];
}

void ResourceDownloader::FreeChunk(_dword index) {
    delete mResChunks[index];
    mResChunks[index] = _null;
}

// A chunk fetched again: what it delivered is taken back from every
// resource in it, so the bytes arriving anew are counted once.
static void ReopenChunk(ResourceDownloader::Chunk* chunk) {
    // Flag 0 and no fragments make the chunk look never requested again, so SearchList picks it as
    // a fresh chunk.
    chunk->mFlag = 0;
    chunk->mFrags.Clear();
    for (ResourceDownloader::ChunkRes& entry : chunk->mReses) {
        if (MC_ASSERT(entry.mRes->mFinished >= entry.mDelivered))
            entry.mRes->mFinished -= entry.mDelivered;
        else
            entry.mRes->mFinished = 0;
        entry.mDelivered = 0;
    }
}

void ResourceDownloader::EnterChunks(DownloadRes* res) {
    if (!MC_ASSERT(res->mOffset != DownloadRes::_UNKNOWN) || !MC_ASSERT(res->mLength != DownloadRes::_UNKNOWN) ||
        !MC_ASSERT(res->mLength != 0))
        return;
    // c1 and c2 are the first and last chunks touched by the resource's bytes. The "- 1" keeps a
    // resource that ends exactly on a chunk boundary out of the next chunk.
    _dword c1 = res->mOffset >> _CHUNK_SHIFT;
    _dword c2 = (res->mOffset + res->mLength - 1) >> _CHUNK_SHIFT;
    if (!MC_ASSERT(c1 < mResChunkCount) || !MC_ASSERT(c2 < mResChunkCount))
        return;
    for (_dword c = c1; c <= c2; c++) {
        Chunk* chunk = MakeChunk(c);
        // Bytes the chunk already passed on never reach a newcomer: the chunk
        // is fetched again for it.
        _dword start = c << _CHUNK_SHIFT;
        // The last chunk ends at the pack size and not at a whole chunk.
        _dword end = start + _CHUNK_SIZE < mPackSize ? start + _CHUNK_SIZE : mPackSize;
        const Array<Fragment>& frags = chunk->mFrags;
        // The chunk has passed bytes on when it is complete (-1), or when its fragments are
        // anything but the single missing range [start, end) that MarkRequested sets up.
        bool received = chunk->mFlag == -1 ||
                        (frags.Length() != 0 &&
                         (frags.Length() != 2 || frags[0].mOffset != start || frags[1].mOffset != end));
        if (received)
            ReopenChunk(chunk);
        // mDelivered starts at zero, so a later ReopenChunk takes back only the bytes that this
        // chunk gave to this resource.
        ChunkRes entry = {res, 0};
        chunk->mReses.Append(entry);
    }
}

void ResourceDownloader::LeaveChunks(DownloadRes* res) {
    // Resources that were never joined to chunks return here, so ReleaseResource can call this for
    // every resource.
    if (mResChunks == _null || res->mOffset == DownloadRes::_UNKNOWN || res->mLength == DownloadRes::_UNKNOWN ||
        res->mLength == 0)
        return;
    _dword c1 = res->mOffset >> _CHUNK_SHIFT;
    _dword c2 = (res->mOffset + res->mLength - 1) >> _CHUNK_SHIFT;
    for (_dword c = c1; c <= c2 && c < mResChunkCount; c++) {
        Chunk* chunk = mResChunks[c];
        if (chunk == _null)
            continue;
        // The loop runs from the back so that RemoveAt does not skip the next entry.
        for (_dword i = chunk->mReses.Length(); i-- > 0;)
            if (chunk->mReses[i].mRes == res)
                chunk->mReses.RemoveAt(i);
        // A chunk that no resource wants any more is freed, and a later EnterChunks makes it anew.
        if (chunk->mReses.Length() == 0)
            FreeChunk(c);
    }
}

void ResourceDownloader::ProcessChunk(const _byte* data, _dword length, _dword offset, Array<Arrival>& arrivals) {
    if (mResChunks == _null)
        return;
    _dword index = offset >> _CHUNK_SHIFT;
    if (index >= mResChunkCount)
        return;
    Chunk* chunk = mResChunks[index];
    // A chunk that was never requested, or that is already complete, takes none of these bytes.
    if (chunk == _null || chunk->mFrags.Length() == 0)
        return;
    while (length > 0) {
        Array<Fragment>& frags = chunk->mFrags;
        // Fragments are boundaries in ascending order: a 0 boundary opens a missing range and a -1
        // boundary opens a received one, so the list starts with 0 and ends with -1.
        if (!MC_ASSERT(frags.Length() >= 2) || !MC_ASSERT(frags[0].mFlag == 0) ||
            !MC_ASSERT(frags[frags.Length() - 1].mFlag == -1))
            return;
        // Clip to [first fragment, last fragment).
        _dword first = frags[0].mOffset, last = frags[frags.Length() - 1].mOffset;
        if (offset < first) {
            _dword skip = first - offset;
            if (skip >= length)
                return;
            data += skip;
            offset += skip;
            length -= skip;
        }
        if (offset >= last)
            return;
        if (length > last - offset)
            length = last - offset;
        // The range holding the piece's first byte.
        _dword i = 0;
        while (i + 2 < frags.Length() && frags[i + 1].mOffset <= offset)
            i++;
        // A range runs from frags[i] to the next boundary.
        _dword rangeEnd = frags[i + 1].mOffset;
        if (frags[i].mFlag == -1) {
            // Already received: skip to the next missing range.
            _dword skip = rangeEnd - offset;
            if (skip >= length)
                return;
            data += skip;
            offset += skip;
            length -= skip;
            continue;
        }
        _dword m = frags[i].mOffset;
        // l is as much of the piece as fits in this missing range; the rest goes round the loop
        // again.
        _dword l = length < rangeEnd - offset ? length : rangeEnd - offset;
        MC_ASSERT(offset / _CHUNK_SIZE == index);
        MC_ASSERT(l > 0);
        _dword s = offset, e = offset + l;
        // The missing range is cut to what is left. For a chunk [1000, 2000) with the single
        // missing range between, a piece [1200, 1300) gives the boundaries 1000/0, 1200/-1,
        // 1300/0, 2000/-1.
        if (s == m && e == rangeEnd) {
            frags.RemoveAt(i + 1);
            frags.RemoveAt(i);
        } else if (s == m) {
            frags[i].mOffset = e;
        } else if (e == rangeEnd) {
            frags[i + 1].mOffset = s;
        } else {
            Fragment opened = {s, -1};
            Fragment closed = {e, 0};
            frags.InsertAt(i + 1, closed);
            frags.InsertAt(i + 1, opened);
        }
        // No boundaries left means every byte has arrived, and the chunk is marked complete.
        if (frags.Length() == 0)
            chunk->mFlag = -1;

        // Deliver [s, e) to every resource that covers part of it. One
        // that is complete leaves its chunks before it is checked: a reset
        // of a neighbour must not take back its bytes, and what arrives for
        // the chunk later is not its business.
        Array<DownloadRes*> complete;
        for (ChunkRes& entry : chunk->mReses) {
            DownloadRes* res = entry.mRes;
            // [o, oe) is where the piece overlaps the resource, and it is empty for a resource
            // that only shares the chunk.
            _dword o = s > res->mOffset ? s : res->mOffset;
            _dword resEnd = res->mOffset + res->mLength;
            _dword oe = e < resEnd ? e : resEnd;
            if (oe <= o || res->IsComplete())
                continue;
            res->Receive(data + (o - s), oe - o, o - res->mOffset);
            // The count is kept per chunk, so that a reopen can take back exactly these bytes from
            // mFinished.
            entry.mDelivered += oe - o;
            if (res->IsComplete())
                complete.Append(res);
        }
        for (DownloadRes* res : complete) {
            LeaveChunks(res);
            // Each completed resource gains a reference for its check, and Settle gives that
            // reference back.
            res->mReferences++;
            arrivals.Append({res, res->BeginCheck()});
        }
        // A freed chunk takes nothing more of this piece.
        if (mResChunks[index] != chunk || chunk->mFrags.Length() == 0)
            return;
        data += l;
        offset += l;
        length -= l;
    }
}

void ResourceDownloader::Route(void* context, const _byte* data, _dword length, _dword offset) {
    Array<Arrival> arrivals;
    {
        StorageLockScope scope(&mLock);
        CountBytes(length);
        if (context != _null) {
            // A non-null context is a resource from a named request, and SearchList gave it a
            // reference for that request.
            DownloadRes* res = (DownloadRes*)context;
            res->mRequested = false;
            // A give-up arrives with no data, no length and the _GAVE_UP offset. It only sets the
            // retry time, so SearchList waits before asking again.
            if (data == _null && length == 0 && offset == IDownloader::_GAVE_UP) {
                res->mRetryTick = Time::Tick() + _RETRY_PAUSE;
            } else if (!res->IsComplete() && res->mLength == DownloadRes::_UNKNOWN) {
                res->Receive(data, length, 0);
                if (res->IsComplete()) {
                    res->mReferences++;
                    arrivals.Append({res, res->BeginCheck()});
                }
            }
            // The reference taken for the request is dropped on every path, whether the fetch
            // succeeded, failed or was ignored.
            ReleaseResource(res);
        } else {
            while (length > 0) {
                // Range data is cut at chunk boundaries, because ProcessChunk handles one chunk at
                // a time. With 100 bytes left in a chunk, 300 bytes arrive as pieces of 100 and
                // then 200.
                _dword room = _CHUNK_SIZE - (offset & (_CHUNK_SIZE - 1));
                _dword piece = length < room ? length : room;
                ProcessChunk(data, piece, offset, arrivals);
                data += piece;
                offset += piece;
                length -= piece;
            }
        }
    }
    if (arrivals.Length() != 0)
        Settle(arrivals);
}

void ResourceDownloader::Settle(Array<Arrival>& arrivals) {
    // The digests and the stores run without the lock, beside the other
    // downloaders' deliveries.
    Array<bool> matched;
    for (Arrival& arrival : arrivals)
        matched.Append(DownloadRes::Check(arrival.mArrival));
    StorageLockScope scope(&mLock);
    for (_dword i = 0; i < arrivals.Length(); i++) {
        DownloadRes* res = arrivals[i].mRes;
        res->EndCheck(matched[i]);
        if (!matched[i]) {
            // A named resource that fails its check waits for the retry pause; a ranged one goes
            // back into its chunks.
            if (res->mOffset == DownloadRes::_UNKNOWN)
                res->mRetryTick = Time::Tick() + _RETRY_PAUSE;
            else if (!res->mDirect && !res->mRefused && res->mLength != 0 && mResChunks != _null)
                // Fetched again: back into its chunks, which are fetched
                // again for it where they passed bytes on already.
                EnterChunks(res);
        }
        // This drops the reference taken for the check and may free the resource.
        ReleaseResource(res);
    }
}

// ---- the scheduler -----------------------------------------------------------------

int ResourceDownloader::SearchList(_dword list, IDownloader* downloader, bool direct, Candidate& first,
                                   Candidate& second) {
    for (DownloadTask* task : mTasks[list]) {
        // Paused tasks are skipped entirely, which keeps the preload and loading tasks idle until
        // they are resumed.
        if (task->IsPaused())
            continue;
        const Array<DownloadRes*>& reses = task->Resources();
        for (_dword at = 0; at < reses.Length(); at++) {
            DownloadRes* res = reses[at];
            // A downloader with an empty source serves only direct resources, and the others serve
            // only non-direct ones.
            if (res->IsComplete() || res->mRefused || res->mDirect != direct)
                continue;
            if (res->mLength == DownloadRes::_UNKNOWN) {
                // One fetch at a time per resource, and a pause after a failure.
                if (res->mRequested || !TickReached(res->mRetryTick))
                    continue;
                // The reference travels with the request as its context, and Route gives it back
                // when the reply or the give-up arrives.
                res->mReferences++;
                res->mRequested = true;
                downloader->RequestFile(res, direct ? res->mSource : res->mName, task->GetName());
                return _SEARCH_NAMED;
            }
            if (mResChunks == _null || res->mOffset == DownloadRes::_UNKNOWN)
                continue;
            _dword c1 = res->mOffset >> _CHUNK_SHIFT;
            _dword c2 = (res->mOffset + res->mLength - 1) >> _CHUNK_SHIFT;
            for (_dword c = c1; c <= c2 && c < mResChunkCount; c++) {
                Chunk* chunk = mResChunks[c];
                if (chunk == _null || chunk->mFlag == -1)
                    continue;
                // A never-requested chunk ends the whole search. Only the first such chunk is
                // kept, so a candidate found in an earlier list is not replaced.
                if (chunk->mFlag == 0) {
                    if (first.mChunk == _null) {
                        first.mChunk = chunk;
                        first.mIndex = c;
                        first.mTask = task;
                        first.mRes = at;
                    }
                    return _SEARCH_FOUND;
                }
                // A chunk that was already requested but is not complete is kept only as a
                // fallback, with no task, so it is never extended into a run.
                if (second.mChunk == _null) {
                    second.mChunk = chunk;
                    second.mIndex = c;
                    second.mTask = _null;
                }
            }
        }
    }
    return _SEARCH_NONE;
}

void ResourceDownloader::MarkRequested(Chunk* chunk, _dword index) {
    // The flag counts requests. The first request also sets up the single missing range, so any
    // later requests keep the fragments already made.
    chunk->mFlag++;
    if (chunk->mFrags.Length() == 0) {
        _dword start = index << _CHUNK_SHIFT;
        _dword end = start + _CHUNK_SIZE < mPackSize ? start + _CHUNK_SIZE : mPackSize;
        Fragment open = {start, 0};
        Fragment close = {end, -1};
        chunk->mFrags.Append(open);
        chunk->mFrags.Append(close);
    }
}

ResourceDownloader::Chunk* ResourceDownloader::NextRunChunk(const Candidate& pick, _dword last) {
    // The run can only grow forward into the next chunk, and only into one that was never
    // requested.
    _dword next = last + 1;
    if (pick.mTask == _null || next >= mResChunkCount)
        return _null;
    Chunk* chunk = mResChunks[next];
    if (chunk == _null || chunk->mFlag != 0)
        return _null;
    // Only a chunk the same task would ask for next: one of the picked
    // resource or of a later resource of the task that lies right after it
    // in the pack. Otherwise the run could serve a task of lower priority
    // first.
    const Array<DownloadRes*>& reses = pick.mTask->Resources();
    // The walk starts at the picked resource and follows the task's later resources for as long as
    // they are ranged and still reach the chunk.
    for (_dword at = pick.mRes; at < reses.Length(); at++) {
        DownloadRes* res = reses[at];
        if (res->mOffset == DownloadRes::_UNKNOWN || res->mLength == DownloadRes::_UNKNOWN || res->mLength == 0)
            return _null;
        _dword c1 = res->mOffset >> _CHUNK_SHIFT;
        _dword c2 = (res->mOffset + res->mLength - 1) >> _CHUNK_SHIFT;
        if (c1 > next)
            return _null;
        // The chunk is taken only if the resource covering it still needs bytes; a done or refused
        // resource ends the run.
        if (next <= c2)
            return res->IsComplete() || res->mRefused ? _null : chunk;
    }
    return _null;
}

void ResourceDownloader::Schedule(IDownloader* downloader) {
    StorageLockScope scope(&mLock);
    bool direct = downloader->GetSource().IsEmpty();
    // High and normal lists fill p (fresh chunks) and q (chunks asked for again), while the lower
    // lists fill q and r. So fresh chunks of high and normal tasks come first, then chunks asked
    // for again there or fresh chunks of lower tasks, and last the chunks asked for again in lower
    // lists.
    Candidate p = {_null, 0, _null, 0}, q = {_null, 0, _null, 0}, r = {_null, 0, _null, 0};
    int found = SearchList(IDownloadTask::_HIGH, downloader, direct, p, q);
    if (found == _SEARCH_NONE)
        found = SearchList(IDownloadTask::_NORMAL, downloader, direct, p, q);
    if (found == _SEARCH_NONE)
        found = SearchList(IDownloadTask::_BELOW_NORMAL, downloader, direct, q, r);
    if (found == _SEARCH_NONE)
        found = SearchList(IDownloadTask::_LOW, downloader, direct, q, r);
    // After a named request the downloader is busy, so no range is requested as well.
    if (found != _SEARCH_NAMED) {
        Candidate* pick = p.mChunk != _null ? &p : q.mChunk != _null ? &q : r.mChunk != _null ? &r : _null;
        if (pick != _null) {
            // A never-requested chunk starts a run of the chunks its task
            // needs next; a chunk asked for again goes alone.
            bool fresh = pick->mChunk->mFlag == 0;
            MarkRequested(pick->mChunk, pick->mIndex);
            _dword last = pick->mIndex;
            // A run holds at most _MAX_RUN chunks, counting the picked one.
            while (fresh && last - pick->mIndex + 1 < _MAX_RUN) {
                Chunk* next = NextRunChunk(*pick, last);
                if (next == _null)
                    break;
                MarkRequested(next, ++last);
            }
            _dword start = pick->mIndex << _CHUNK_SHIFT;
            // The range ends after the last chunk of the run, clipped to the pack size.
            _dword end = (last << _CHUNK_SHIFT) + _CHUNK_SIZE;
            downloader->RequestRange(_null, start, end < mPackSize ? end : mPackSize);
        }
    }
    // Finished loading tasks are loaded on every idle call, even when nothing new was requested.
    LoadFinishedTasks();
}

void ResourceDownloader::LoadFinishedTasks() {
    _dword start = Time::Tick();
    for (_dword i = 0; i < mLoadingTasks.Length();) {
        DownloadTask* task = mLoadingTasks[i];
        if (task->IsPaused() || !task->AllFinished()) {
            i++;
            continue;
        }
        // Removing the task at i brings the next one to i, so i is not advanced; the list is
        // changed before Load runs.
        mLoadingTasks.RemoveAt(i);
        task->Load();
        // Once the time budget is used up, the remaining finished tasks wait for the next idle
        // call. At least one task is loaded per call.
        if (Time::Tick() - start >= _LOAD_BUDGET)
            break;
    }
}

void ResourceDownloader::SetVerbose(bool verbose) {
    StorageLockScope scope(&mLock);
    mVerbose = verbose;
    // Resources made later take the flag when LookupResource creates them.
    for (auto& entry : mResources)
        entry.mValue->mVerbose = verbose;
}
