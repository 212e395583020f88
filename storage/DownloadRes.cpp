/*
 * Tracks one download's bytes in a memory stream taken from the current resource manager, and
 * passes them through a three-step check. Receive counts the bytes and writes them at their
 * offsets. Once the resource is complete, BeginCheck moves the stream into an Arrival, Check
 * verifies and stores it, and EndCheck either keeps the resource finished or rewinds it for a
 * refetch. Streams are released through the manager when there is one, and directly otherwise.
 */
#include "storage/DownloadRes.h"

#include "common/ByteBuffer.h"
#include "common/Log.h"
#include "storage/DataStream.h"
#include "storage/ResourceManager.h"
#include "storage/StorageSettings.h"

DownloadRes::DownloadRes(StringPtr name, StringPtr source, bool direct, _dword length, _dword offset,
                         const Digest128& digest)
    : mReferences(1), mName(name), mSource(source), mDirect(direct), mLength(length), mOffset(offset),
      mFinished(0), mDigest(digest), mStream(_null), mRequested(false), mRetryTick(0), mBadDigests(0),
      mRefused(false), mChecking(false), mVerbose(false) {}

DownloadRes::~DownloadRes() { ReleaseStream(); }

void DownloadRes::ReleaseStream() { ReleaseStream(mStream); }

// The caller's pointer is nulled, so releasing it again does nothing.
void DownloadRes::ReleaseStream(IDataStream*& stream) {
    if (stream == _null)
        return;
    if (IResourceManager* manager = ResourceManager::Current())
        manager->ReleaseStream(stream);
    else
        DataStream::Release(stream);
    stream = _null;
}

void DownloadRes::Reset() {
    ReleaseStream();
    mFinished = 0;
    mRefused = false;
    // A resource fetched whole learns its length from what arrives, so a
    // refetch starts from not knowing it.
    if (mOffset == _UNKNOWN)
        mLength = _UNKNOWN;
    // A length-0 resource is complete at once (0 == 0), so it is checked straight away. Its empty
    // content either matches or is refused through EndCheck.
    if (mLength == 0) {
        Arrival arrival = BeginCheck();
        EndCheck(Check(arrival));
    }
}

void DownloadRes::Receive(const _byte* data, _dword length, _dword offset) {
    // With an unknown length, the first arrival is taken as the whole resource: length and
    // finished count are both set from it.
    if (mLength == _UNKNOWN) {
        mLength = length;
        mFinished = length;
    } else {
        // Example: length 100 with 60 finished, then a 50-byte chunk: 110 > 100, so the chunk is
        // neither counted nor written.
        if (!MC_ASSERT(mFinished + length <= mLength) || !MC_ASSERT(offset <= mLength - length))
            return;
        mFinished += length;
    }
    // Null data still counts toward mFinished. The stream is created, sized to the full length,
    // only when real bytes first arrive; if that fails, bytes keep being counted but are not held,
    // and Check then rejects them.
    if (data != _null && length != 0) {
        if (mStream == _null) {
            IResourceManager* manager = ResourceManager::Current();
            if (manager != _null)
                mStream = manager->CreateMemStream(mName, mLength, mDigest);
            if (mStream == _null)
                Log::Error(L"[DL] Can not hold resource : %ls (%u bytes)", mName.Text(), (unsigned)mLength);
        }
        if (mStream != _null)
            mStream->Write(data, length, offset);
    }
}

DownloadRes::Arrival DownloadRes::BeginCheck() {
    MC_ASSERT(IsComplete() && !mChecking);
    mChecking = true;
    // The stream moves into the Arrival, so Check can use it without the lock; a Reset or
    // destruction meanwhile finds mStream null and leaves it alone.
    Arrival arrival = {mName, mSource, mDirect, mVerbose, mLength, mDigest, mStream};
    mStream = _null;
    return arrival;
}

void DownloadRes::EndCheck(bool matched) {
    mChecking = false;
    if (matched)
        return;
    mBadDigests++;
    if (mLength == 0) {
        // Nothing to fetch again: no bytes will ever match.
        mRefused = true;
        return;
    }
    // A failed check rewinds the count, and a resource fetched whole also forgets its length, so
    // the next Receive starts over.
    mFinished = 0;
    if (mOffset == _UNKNOWN)
        mLength = _UNKNOWN;
}

bool DownloadRes::Check(Arrival& arrival) {
    IDataStream*& stream = arrival.mStream;
    const _byte* bytes = stream != _null ? stream->GetBuffer() : _null;
    _dword size = stream != _null ? stream->GetSize() : 0;
    // Bytes that never arrived (no memory for the stream) cannot be checked.
    bool held = stream != _null || arrival.mLength == 0;
    Digest128 digest = Digest::BlockFromScratch(bytes, bytes != _null ? size : 0);
    String text = Digest::LongText(digest);
    StringPtr name = arrival.mName;
    // A zero expected digest accepts any bytes that were held.
    if (!held || (!arrival.mDigest.IsZero() && digest != arrival.mDigest)) {
        if (arrival.mDirect)
            Log::Error(L"[DL] Bad checksum : %ls (%ls) - %ls", name.Text(), arrival.mSource.Text(), text.Text());
        else
            Log::Error(L"[DL] Bad checksum : %ls - %ls", name.Text(), text.Text());
        ReleaseStream(stream);
        return false;
    }
    if (arrival.mVerbose) {
        if (arrival.mDirect)
            Log::Trace(L"[DL] Finish resource : %ls (%ls) - %ls", name.Text(), arrival.mSource.Text(), text.Text());
        else
            Log::Trace(L"[DL] Finish resource : %ls - %ls", name.Text(), text.Text());
    }
    IResourceManager* manager = ResourceManager::Current();
    if (manager == _null) {
        Log::Error(L"[DL] No resource manager to store : %ls", name.Text());
        ReleaseStream(stream);
        return true;
    }
    if (stream == _null) {
        // An empty resource is stored as zero bytes.
        if (!manager->WriteResource(name, (const _byte*)_null, 0, arrival.mDigest))
            Log::Error(L"[DL] Store resource fail : %ls", name.Text());
        return true;
    }
    // Pack bytes are unscrambled in place, before any decompression, whenever a pack password is
    // set; direct downloads are left as they are.
    if (!arrival.mDirect && !manager->GetPackPassword().IsEmpty())
        PackPassword::Scramble(stream->GetBuffer(), stream->GetSize(), 0);
    if (stream->IsCompressed()) {
        ByteBuffer expanded;
        if (stream->ReadBuffer(expanded, true))
            stream->WriteBuffer(expanded, false);
        else
            Log::Error(L"[DL] Decompress resource fail: %ls(%ls)", name.Text(), arrival.mSource.Text());
    }
    // Direct downloads are stored as loose resources. A store failure is logged, but the check
    // still returns true because the digest matched.
    bool stored = arrival.mDirect ? manager->WriteLooseResource(name, stream, arrival.mDigest)
                                  : manager->WriteResource(name, stream, arrival.mDigest);
    if (!stored)
        Log::Error(L"[DL] Store resource fail : %ls", name.Text());
    ReleaseStream(stream);
    return true;
}
