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
      mRefused(false), mVerbose(false) {}

DownloadRes::~DownloadRes() { ReleaseStream(); }

void DownloadRes::ReleaseStream() {
    if (mStream == _null)
        return;
    if (IResourceManager* manager = ResourceManager::Current())
        manager->ReleaseStream(mStream);
    else
        DataStream::Release(mStream);
    mStream = _null;
}

void DownloadRes::Reset() {
    ReleaseStream();
    mFinished = 0;
    mRefused = false;
    // A resource fetched whole learns its length from what arrives, so a
    // refetch starts from not knowing it.
    if (mOffset == _UNKNOWN)
        mLength = _UNKNOWN;
    if (mLength == 0)
        Finish();
}

void DownloadRes::Receive(const _byte* data, _dword length, _dword offset) {
    if (mLength == _UNKNOWN) {
        mLength = length;
        mFinished = length;
    } else {
        if (!MC_ASSERT(mFinished + length <= mLength) || !MC_ASSERT(offset <= mLength - length))
            return;
        mFinished += length;
    }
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
    if (mFinished == mLength)
        Finish();
}

void DownloadRes::Finish() {
    const _byte* bytes = mStream != _null ? mStream->GetBuffer() : _null;
    _dword size = mStream != _null ? mStream->GetSize() : 0;
    // Bytes that never arrived (no memory for the stream) cannot be checked.
    bool held = mStream != _null || mLength == 0;
    Digest128 digest = Digest::BlockFromScratch(bytes, bytes != _null ? size : 0);
    String text = Digest::LongText(digest);
    if (!held || (!mDigest.IsZero() && digest != mDigest)) {
        if (mDirect)
            Log::Error(L"[DL] Bad checksum : %ls (%ls) - %ls", mName.Text(), mSource.Text(), text.Text());
        else
            Log::Error(L"[DL] Bad checksum : %ls - %ls", mName.Text(), text.Text());
        mBadDigests++;
        ReleaseStream();
        if (mLength == 0) {
            // Nothing to fetch again: no bytes will ever match.
            mRefused = true;
            return;
        }
        mFinished = 0;
        if (mOffset == _UNKNOWN)
            mLength = _UNKNOWN;
        return;
    }
    if (mVerbose) {
        if (mDirect)
            Log::Trace(L"[DL] Finish resource : %ls (%ls) - %ls", mName.Text(), mSource.Text(), text.Text());
        else
            Log::Trace(L"[DL] Finish resource : %ls - %ls", mName.Text(), text.Text());
    }
    IResourceManager* manager = ResourceManager::Current();
    if (manager == _null) {
        Log::Error(L"[DL] No resource manager to store : %ls", mName.Text());
        ReleaseStream();
        return;
    }
    if (mStream == _null) {
        if (!manager->WriteResource(mName, (const _byte*)_null, 0, mDigest))
            Log::Error(L"[DL] Store resource fail : %ls", mName.Text());
        return;
    }
    if (!mDirect && !manager->GetPackPassword().IsEmpty())
        PackPassword::Scramble(mStream->GetBuffer(), mStream->GetSize(), 0);
    if (mStream->IsCompressed()) {
        ByteBuffer expanded;
        if (mStream->ReadBuffer(expanded, true))
            mStream->WriteBuffer(expanded, false);
        else
            Log::Error(L"[DL] Decompress resource fail: %ls(%ls)", mName.Text(), mSource.Text());
    }
    bool stored = mDirect ? manager->WriteLooseResource(mName, mStream->GetBuffer(), mStream->GetSize(), mDigest)
                          : manager->WriteResource(mName, mStream->GetBuffer(), mStream->GetSize(), mDigest);
    if (!stored)
        Log::Error(L"[DL] Store resource fail : %ls", mName.Text());
    ReleaseStream();
}
