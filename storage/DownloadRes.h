// One remote resource being downloaded: collects its bytes, checks them
// against the expected digest and stores them through the resource manager.
//
// Bytes that fail the digest are never stored: the resource forgets them
// (mFinished back to 0) and is fetched again. A resource of length 0 whose
// expected digest is not the digest of no bytes can never match; it is
// reported once and ends without being stored (mRefused).
//
// The resource downloader creates, counts and destroys these under its lock;
// every operation here expects that lock to be held, except Check, which
// works on what BeginCheck took out and runs without it, so that the digest
// and the store of one resource do not hold up every downloader.
#pragma once

#include "common/Digest.h"
#include "common/String.h"

class IDataStream;

class DownloadRes {
public:
    static constexpr _dword _UNKNOWN = 0xFFFFFFFF;

    DownloadRes(StringPtr name, StringPtr source, bool direct, _dword length, _dword offset, const Digest128& digest);
    ~DownloadRes();

    // What a check works on, taken out of the resource under the lock.
    struct Arrival {
        String mName;
        String mSource;
        bool mDirect;
        bool mVerbose;
        _dword mLength;
        Digest128 mDigest;
        IDataStream* mStream;
    };

    // length bytes at offset inside the resource (data may be null). Once
    // the last byte arrived the resource is complete, and only finished
    // after its check.
    void Receive(const _byte* data, _dword length, _dword offset);
    // Forgets every byte; a resource of length 0 is checked at once.
    void Reset();
    // Every byte arrived (and the check may still be running).
    bool IsComplete() const { return mFinished == mLength; }
    // Complete, checked and stored.
    bool IsFinished() const { return mFinished == mLength && !mChecking; }

    // The check of a complete resource in three steps: BeginCheck takes its
    // bytes out (under the lock), Check compares the digest and stores them
    // (without it; true when the bytes matched), EndCheck records the
    // outcome (under the lock): bytes that failed are forgotten.
    Arrival BeginCheck();
    static bool Check(Arrival& arrival);
    void EndCheck(bool matched);

    _dword mReferences;
    String mName;
    String mSource;
    bool mDirect;
    _dword mLength;
    _dword mOffset;
    _dword mFinished;
    Digest128 mDigest;
    IDataStream* mStream;

    // Bookkeeping of the resource downloader: the table key, whether a
    // named fetch is on its way, when a failed one may be tried again, how
    // many times the digest failed, and whether it ended unstored.
    String mKey;
    bool mRequested;
    _dword mRetryTick;
    _dword mBadDigests;
    bool mRefused;
    // Between BeginCheck and EndCheck.
    bool mChecking;
    // Verbose finish lines (the resource downloader's switch).
    bool mVerbose;

private:
    DownloadRes(const DownloadRes&) = delete;
    DownloadRes& operator=(const DownloadRes&) = delete;

    void ReleaseStream();
    static void ReleaseStream(IDataStream*& stream);
};
