/*
 * Groups download resources for a caller. Resources are obtained and shared through the owning
 * ResourceDownloader and, unless the task is in bulk mode, deduplicated by key. The task reports
 * progress, recomputed at most once per period, and once everything is downloaded it loads each
 * resource into a memory stream. The flags drive this: _COMPLETE, _PAUSED and _LOADING freeze
 * progress, and _BULK skips the duplicate check. The resource list is read and changed under the
 * storage lock. Load runs only while _LOADING is set and clears it before the completion callback;
 * GetLoadedStream refuses while it is set.
 */
#include "storage/DownloadTask.h"

#include "common/ByteBuffer.h"
#include "common/Log.h"
#include "common/Time.h"
#include "storage/DownloadRes.h"
#include "storage/ResourceDownloader.h"
#include "storage/ResourceManager.h"
#include "storage/ResourceManifest.h"

DownloadTask::DownloadTask(ResourceDownloader* owner, StorageLock* lock, _dword priority, _dword userValue,
                           _dword flags)
    : mOwner(owner), mLock(lock), mUserValue(userValue), mPriority(priority), mFlag(flags), mProgressTick(0),
      mProgress(0.0f), mTotalBytes(0), mFinishedBytes(0), mFinishedCount(0), mCallback(_null),
      mCallbackUser(_null) {}

DownloadTask::~DownloadTask() {
    StorageLockScope scope(mLock);
    // Resources are handed back to the owner, which shares them among tasks, rather than being
    // deleted here.
    for (DownloadRes* res : mResources)
        mOwner->ReleaseResource(res);
    mResources.Clear();
    IResourceManager* manager = ResourceManager::Current();
    // Loaded streams, null entries included, belong to the task and are released here.
    for (IDataStream*& stream : mLoadedStreams) {
        if (manager != _null)
            manager->ReleaseStream(stream);
        else
            DataStream::Release(stream);
    }
    mLoadedStreams.Clear();
}

void DownloadTask::SetCompletionCallback(DownloadTaskCallback callback, void* user) {
    mCallback = callback;
    mCallbackUser = user;
}

bool DownloadTask::AllFinished() const {
    for (DownloadRes* res : mResources)
        if (!res->IsFinished())
            return false;
    return true;
}

float DownloadTask::GetProgress() {
    if (mFlag & _COMPLETE)
        return 1.0f;
    // While paused or loading, the last computed value is returned unchanged.
    if (mFlag & (_PAUSED | _LOADING))
        return mProgress;
    _dword now = Time::Tick();
    // Unsigned subtraction keeps the period test right across tick wraparound. A tick of 0 means
    // never computed, which AddResource uses to force a recount.
    if (mProgressTick != 0 && now - mProgressTick < _PROGRESS_PERIOD)
        return mProgress;
    StorageLockScope scope(mLock);
    // A tick of 0 is stored as 1 so it cannot be mistaken for never computed.
    mProgressTick = now != 0 ? now : 1;
    _dword count = 0;
    _qword total = 0, finished = 0;
    for (DownloadRes* res : mResources) {
        if (res->IsFinished())
            count++;
        // Unknown lengths count as _UNKNOWN_LENGTH_WEIGHT so the total is not zero. The sums are
        // 64-bit and are truncated when stored.
        total += res->mLength == DownloadRes::_UNKNOWN ? _UNKNOWN_LENGTH_WEIGHT : res->mLength;
        finished += res->mFinished;
    }
    mFinishedCount = count;
    mTotalBytes = (_dword)total;
    mFinishedBytes = (_dword)finished;
    // An empty task counts as complete (0 == 0).
    if (count == mResources.Length()) {
        mProgress = 1.0f;
        mFlag |= _COMPLETE;
    } else {
        double value = total != 0 ? (double)finished / (double)total : 0.0;
        // Example: lengths 100 and 300 with 100 and 150 finished give 250 / 400 = 0.625. The cap
        // of 0.9999 keeps 1.0 for a task whose every resource is finished.
        mProgress = value < 0.9999 ? (float)value : 0.9999f;
    }
    return mProgress;
}

_dword DownloadTask::GetResourceCount() {
    StorageLockScope scope(mLock);
    return mResources.Length();
}

String DownloadTask::GetResourceName(_dword index) {
    StorageLockScope scope(mLock);
    return index < mResources.Length() ? mResources[index]->mSource : String();
}

_dword DownloadTask::GetResourceLength(_dword index) {
    StorageLockScope scope(mLock);
    return index < mResources.Length() ? mResources[index]->mLength : 0;
}

_dword DownloadTask::GetResourceFinished(_dword index) {
    StorageLockScope scope(mLock);
    return index < mResources.Length() ? mResources[index]->mFinished : 0;
}

void DownloadTask::GetResourceNames(Array<String>& names) {
    StorageLockScope scope(mLock);
    names.Clear();
    for (DownloadRes* res : mResources)
        names.Append(res->mSource);
}

void DownloadTask::GetFinishedNames(Array<String>& names) {
    StorageLockScope scope(mLock);
    names.Clear();
    for (DownloadRes* res : mResources)
        if (res->IsFinished())
            names.Append(res->mSource);
}

void DownloadTask::GetUnfinishedNames(Array<String>& names) {
    StorageLockScope scope(mLock);
    names.Clear();
    for (DownloadRes* res : mResources)
        if (!res->IsFinished())
            names.Append(res->mSource);
}

// The task takes over the stream's reference, and its destructor releases it.
void DownloadTask::AddLoadedStream(IDataStream* stream) {
    StorageLockScope scope(mLock);
    mLoadedStreams.Append(stream);
}

IDataStream* DownloadTask::GetLoadedStream(_dword index) {
    if (!MC_ASSERT((mFlag & _LOADING) == 0))
        return _null;
    StorageLockScope scope(mLock);
    // The stream is returned without a new reference; the task still owns it.
    return index < mLoadedStreams.Length() ? mLoadedStreams[index] : _null;
}

void DownloadTask::SetPriority(_dword priority) {
    StorageLockScope scope(mLock);
    // Priorities past the last level are clamped to it. MoveTask is given the old level before
    // mPriority changes.
    if (priority >= ResourceDownloader::_PRIORITIES)
        priority = ResourceDownloader::_PRIORITIES - 1;
    if (priority == mPriority)
        return;
    mOwner->MoveTask(this, mPriority, priority);
    mPriority = priority;
}

void DownloadTask::SetName(StringPtr name) {
    StorageLockScope scope(mLock);
    mName = name;
}

void DownloadTask::Pause() {
    StorageLockScope scope(mLock);
    mFlag |= _PAUSED;
}

void DownloadTask::Resume() {
    StorageLockScope scope(mLock);
    mFlag &= ~_PAUSED;
}

void DownloadTask::AddResource(StringPtr name, StringPtr source) {
    StorageLockScope scope(mLock);
    // An empty source falls back to the name, and the key is made from the resulting text.
    StringPtr raw = source.IsEmpty() ? name : source;
    if (raw.IsEmpty())
        return;
    if ((mFlag & _BULK) == 0) {
        String key = ResourceDownloader::KeyOf(raw);
        for (DownloadRes* res : mResources)
            if (res->mKey == key)
                return;
    }
    // The owner may return a resource that other tasks already share, or null to refuse it.
    DownloadRes* res = mOwner->LookupResource(name.IsEmpty() ? raw : name, raw, this);
    if (res == _null)
        return;
    // Known lengths are added at once so totals show before the first recount. Resetting the tick
    // to 0 forces GetProgress to recount.
    if (res->mLength != DownloadRes::_UNKNOWN)
        mTotalBytes += res->mLength;
    mResources.Append(res);
    mFlag &= ~_COMPLETE;
    mProgress = 0.0f;
    mProgressTick = 0;
}

namespace {

struct TagSelection {
    DownloadTask* mTask;
    const _char* mTag;
};

void AddEntry(StringPtr name, _dword, _dword, const Digest128&, StringPtr tags, void* context, void*) {
    TagSelection* selection = (TagSelection*)context;
    // A null tag takes every manifest entry.
    if (selection->mTag == _null || ManifestTable::TagListHas(tags, selection->mTag))
        selection->mTask->AddResource(name, name);
}

} // namespace

void DownloadTask::AddFromManifest(const _char* tag) {
    ResourceManifest* manifest = ResourceManifest::Current();
    if (manifest == _null) {
        Log::Error(L"[DL] No resource manifest to add resources from");
        return;
    }
    StorageLockScope scope(mLock);
    // Manifest names are unique already: no need to look for each in the task.
    mFlag |= _BULK;
    TagSelection selection = {this, tag};
    manifest->Enumerate(AddEntry, &selection, _null);
}

void DownloadTask::AddTaggedResources(StringPtr tag) { AddFromManifest(tag.Text()); }

void DownloadTask::AddAllResources() { AddFromManifest(_null); }

void DownloadTask::AddNeededResources() { AddFromManifest(L"needed"); }

_dword DownloadTask::RequestAll() {
    StorageLockScope scope(mLock);
    for (DownloadRes* res : mResources)
        mOwner->CallRequestHook(res->mSource, this);
    return mResources.Length();
}

void DownloadTask::Load() {
    if (!MC_ASSERT(mFlag & _LOADING))
        return;
    StorageLockScope scope(mLock);
    IResourceManager* manager = ResourceManager::Current();
    for (DownloadRes* res : mResources) {
        MC_ASSERT(res->mFinished == res->mLength);
        ByteBuffer data;
        IDataStream* stream = _null;
        // A failed load appends null so that loaded stream i still belongs to resource i.
        if (manager != _null && manager->LoadResourceData(res->mName, data, true))
            stream = manager->CreateMemStream(res->mName, data, res->mDigest);
        if (stream == _null)
            Log::Error(L"[DL] Load resource fail : %ls", res->mName.Text());
        mLoadedStreams.Append(stream);
    }
    // _LOADING is cleared before the callback, so the callback can already call GetLoadedStream.
    mFlag &= ~_LOADING;
    if (mCallback != _null)
        mCallback(this, mCallbackUser);
}
