// HTTP transfers over libcurl into a byte buffer, a file or a stream
// callback, either at once on the calling thread or on a worker thread that
// retries every second until the transfer succeeds.
//
// Things a newcomer gets wrong here:
// - A retried request resumes after the bytes it already holds (`mPresent`),
//   so bodies that are not part of the resource (error pages, redirect pages)
//   must never reach the target, and an answer that ignores the resume point
//   replaces what was held instead of being appended to it.
// - The progress float is polled from other threads: it is only written with
//   atomic exchanges, stays below 1 until the data has been committed, and is
//   1 only after a successful finish.
// - A transfer handle remembers redirects per requested URL (8 targets at
//   most, which also ends redirect loops) for as long as the handle lives; a
//   temporary handle remembers them for one attempt.
#pragma once

#include "common/Array.h"
#include "common/ByteBuffer.h"
#include "common/String.h"
#include "platform/WorkerThread.h"

#include <windows.h>

// A libcurl easy handle carrying the handle record of this module.
typedef void* TransferHandle;

// Receives each piece of data with the number of bytes delivered before it.
typedef void (*WebStreamCallback)(const _byte* bytes, _dword count, _dword delivered, void* argument1,
                                  void* argument2);

struct WebRequest {
    String mURL;
    // Target file when not INVALID_HANDLE_VALUE; else the buffer, else the stream.
    HANDLE mFile;
    ByteBuffer* mBuffer;
    String mCookie;
    WebStreamCallback mStream;
    void* mStreamArgument1;
    void* mStreamArgument2;
    WorkerThread* mWorker;
    // 0: worker with retries; -1: at once without a total limit; else at once
    // with that many milliseconds.
    int mTimeout;
    float* mProgress;
    _dword mPresent;
    _dword mRangeStart;
    int mRangeEnd;
    TransferHandle mHandle;
    Array<ByteBuffer*> mPieces;
    // Bytes handed to the stream callback so far.
    _dword mDelivered;
    // Bytes this attempt delivered to the write function.
    _dword mAttemptBytes;
    // Whether this attempt asked the server to continue at a byte offset.
    bool mResumed;
    int mStatus;
    // libcurl's result of the last transfer (CURLE_OK = 0).
    int mResult;

    WebRequest();
    ~WebRequest();
};

namespace Web {

const int _MAX_REDIRECTS = 8;
const int _CONNECT_TIMEOUT = 5000;
const _dword _MAX_URL_BYTES = 1023;
const int _RETRY_PAUSE = 1000;
const int _RECEIVE_BUFFER = 256 * 1024;

// An easy handle with the standard options; with the flag it also owns a
// transfer group (multi handle) whose owner drives it with DriveGroup.
TransferHandle NewTransferHandle(bool group);
void FreeTransferHandle(TransferHandle handle);
void AddHeader(TransferHandle handle, StringPtr header);
// Transfers on the handle abort when this worker is told to stop.
void SetWatchedWorker(TransferHandle handle, WorkerThread* worker);
// The redirect target the handle would use for the URL (the URL itself when none).
String ResolvedURL(TransferHandle handle, StringPtr url);

// Each returns the worker started for the download (timeout 0 and no group),
// otherwise null. The caller stops and deletes a returned worker, and keeps the
// target and the progress float alive until then.
WorkerThread* DownloadToBuffer(StringPtr url, ByteBuffer* buffer, int timeout, _dword rangeStart, int rangeEnd,
                               TransferHandle handle, StringPtr cookie, float* progress);
WorkerThread* DownloadToStream(StringPtr url, WebStreamCallback callback, void* argument1, void* argument2,
                               int timeout, _dword rangeStart, int rangeEnd, TransferHandle handle, StringPtr cookie,
                               float* progress);
// The file is created anew; a failure to create it is logged and gives null.
WorkerThread* DownloadToFile(StringPtr url, StringPtr path, int timeout, _dword rangeStart, int rangeEnd,
                             TransferHandle handle, StringPtr cookie, float* progress);

// One attempt; true on success. With a group handle the request only joins
// the group.
bool Perform(WebRequest* request);
void FreeRequest(WebRequest* request);

enum GroupState { _GROUP_IDLE, _GROUP_RUNNING, _GROUP_SUCCEEDED, _GROUP_FAILED };
// Runs the group's transfer for up to waitMs; once it ends, commits and frees
// the request and reports how it ended.
GroupState DriveGroup(TransferHandle handle, int waitMs);

// Atomic access to a polled progress value.
void StoreProgress(float* progress, float value);
float LoadProgress(const float* progress);

} // namespace Web
