// HTTP transfers over libcurl into a byte buffer, a file or a stream callback.
//
// Callers use `WebTransfer`: it owns one request, its worker thread (when it
// has one) and the progress value, and is told how to run by `WebOptions`:
//
//     WebOptions options;
//     options.mMode = Web::_WORKER;           // retries every second until done
//     options.mCookie = cookies;              // only ever sent to the URL's host
//     mTransfer.ToFile(url, path, options);   // written to "<path>.part"
//     ...
//     if (mTransfer.Poll() == WebTransfer::_SUCCEEDED) // from an idle callback
//         UsePath(path);
//
// Modes:
// - `_AT_ONCE`: one attempt on the calling thread; ToBuffer/ToFile/ToStream
//   return the outcome.
// - `_WORKER`: attempts on a worker thread, one a second, each resuming after
//   the bytes already held, until one succeeds or the transfer is cancelled.
// - `_GROUP`: the request joins the transfer group of `mHandle` (a handle made
//   with NewTransferHandle(true)); nothing happens until the owner calls
//   Poll() or Wait(), which drive the group.
//
// Things a newcomer gets wrong here:
// - Success means the right bytes: a 200 answer when no range was asked, or a
//   206 answer whose Content-Range names exactly the bytes asked for. A 200
//   answer to a range that starts past byte 0 is refused (its body is the
//   wrong bytes), so is a 206 for another range. Error and redirect pages
//   never reach the target. 301, 302, 303, 307 and 308 are followed.
// - A file target is written to "<path>.part", flushed to the disk and moved
//   over "<path>" only once complete. A write that fails (into a file, a
//   buffer or a refusing stream sink) fails the attempt. An unfinished or
//   failed transfer never touches "<path>" and leaves no ".part" behind
//   once its `WebTransfer` is gone.
// - The cookie text goes only to the host of the URL it was given with, and
//   never from https to plain http: a redirect elsewhere arrives without it.
//   Cookie values are never written to a log (`CookieNames` gives the names).
// - The progress value is polled from other threads: it is written with
//   atomic exchanges, stays below 1 until the data has been committed, is 1
//   only after success and 0 after an answer that was not the resource.
// - A transfer handle remembers redirects per requested URL (8 targets at
//   most, which also ends redirect loops) for as long as it lives; without a
//   handle each attempt uses a temporary one. A handle serves one transfer
//   at a time and must outlive the transfers that use it.
#pragma once

#include "common/Array.h"
#include "common/ByteBuffer.h"
#include "common/String.h"
#include "platform/WorkerThread.h"

#include <windows.h>

// A libcurl easy handle carrying the handle record of this module.
typedef void* TransferHandle;

// Receives each piece of data with the number of bytes delivered before it.
// A transfer that starts the resource over delivers from 0 again.
typedef void (*WebStreamCallback)(const _byte* bytes, _dword count, _dword delivered, void* argument1,
                                  void* argument2);
// The same for a consumer that can fail to store what it gets (a full disk,
// a closed archive): returning false ends the attempt as a failure, and the
// bytes of that call do not count as delivered.
typedef bool (*WebStreamSink)(const _byte* bytes, _dword count, _dword delivered, void* argument1,
                              void* argument2);

namespace Web {

enum TransferMode { _AT_ONCE, _WORKER, _GROUP };

const int _MAX_REDIRECTS = 8;
// libcurl's connect time-out in seconds, as every handle is made with.
const int _CONNECT_TIMEOUT = 5000;
const _dword _MAX_URL_BYTES = 1023;
const int _RETRY_PAUSE = 1000;
const int _RECEIVE_BUFFER = 256 * 1024;

} // namespace Web

// How one transfer runs. The defaults fetch the whole resource at once on a
// temporary handle, without a total time limit.
struct WebOptions {
    Web::TransferMode mMode;
    // Total time limit of each attempt in milliseconds (at least a second);
    // 0 for none.
    int mTimeout;
    // Connect time limit in milliseconds; 0 keeps the handle's own.
    int mConnectTimeout;
    // First byte wanted, and the byte after the last one (-1: to the end).
    _dword mRangeStart;
    int mRangeEnd;
    // Sent as the Cookie header, to the URL's own host only.
    String mCookie;
    // Request header lines ("Name: value") added to the handle's own.
    Array<String> mHeaders;
    // An attempt slower than this many bytes a second for that many seconds fails.
    _dword mLowSpeedLimit;
    _dword mLowSpeedTime;
    // A handle to reuse (it keeps its redirects and connections), or null.
    // Group mode needs a group handle.
    TransferHandle mHandle;

    WebOptions();
};

// One transfer's record: what Perform works on. Made and owned by
// `WebTransfer`; a test may fill one and call Perform itself.
struct WebRequest {
    String mURL;
    // Target file ("<mPath>.part") when not INVALID_HANDLE_VALUE; else the
    // buffer, else the stream.
    HANDLE mFile;
    String mPath;
    ByteBuffer* mBuffer;
    String mCookie;
    WebStreamCallback mStream;
    // Used instead of mStream when set.
    WebStreamSink mSink;
    void* mStreamArgument1;
    void* mStreamArgument2;
    // The thread running this request, or null; a stop request aborts it.
    WorkerThread* mWorker;
    // Total time limit per attempt in milliseconds, 0 = none.
    int mTimeout;
    int mConnectTimeout;
    _dword mLowSpeedLimit;
    _dword mLowSpeedTime;
    float* mProgress;
    // Bytes held from earlier attempts (the resume point).
    _dword mPresent;
    _dword mRangeStart;
    int mRangeEnd;
    TransferHandle mHandle;
    // Extra header lines in UTF-8 for this request (libcurl list), or null.
    void* mHeaders;
    // The handle list joined with mHeaders, rebuilt per attempt.
    void* mHeaderList;
    int mStatus;
    // libcurl's result of the last transfer (CURLE_OK = 0).
    int mResult;

    // The rest is the state of an attempt, kept by Perform.
    // Handle the running attempt uses (the given one or a temporary one).
    void* mCurl;
    // Buffer mode: the block being filled; handed to mBuffer at each commit.
    _byte* mBlock;
    _dword mBlockSize;
    _dword mBlockCapacity;
    // Bytes handed to the stream callback so far.
    _dword mDelivered;
    // Bytes this attempt stored.
    _dword mAttemptBytes;
    // First byte this attempt asked for, and whether it asked for a range.
    _dword mAskedStart;
    bool mAskedRange;
    // How the answer of this attempt was judged (see WebRequest.cpp).
    int mAnswer;
    // Bytes a matching 206 answer announced.
    _large mExpected;
    // A 200 answer to a range from byte 0 is cut at the range end.
    bool mReachedEnd;
    // Everything has arrived; only the file's final move is left.
    bool mComplete;
    // Content-Range of the answer being received.
    char mContentRange[96];

    WebRequest();
    ~WebRequest();

private:
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;
};

// Owns one transfer: its request, its worker and its progress value.
// Starting again cancels what runs; destruction cancels too.
class WebTransfer {
public:
    enum State { _IDLE, _RUNNING, _SUCCEEDED, _FAILED };

    WebTransfer();
    ~WebTransfer();

    // The buffer is reset first and must live until the transfer has ended.
    State ToBuffer(StringPtr url, ByteBuffer* buffer, const WebOptions& options);
    // "<path>.part" is created anew; "<path>" is replaced only on success.
    State ToFile(StringPtr url, StringPtr path, const WebOptions& options);
    State ToStream(StringPtr url, WebStreamCallback callback, void* argument1, void* argument2,
                   const WebOptions& options);
    // A sink that refuses bytes fails the attempt (a worker retries from
    // the bytes it accepted).
    State ToStream(StringPtr url, WebStreamSink sink, void* argument1, void* argument2, const WebOptions& options);

    // Never blocks: reads the state; a finished worker is ended, a group is
    // driven without waiting.
    State Poll();
    // Waits up to that long for a worker to finish, or drives a group for up
    // to that long.
    State Wait(DWORD milliseconds);
    // Ends the worker (aborting its transfer) or leaves the group; the
    // target keeps what it held, a ".part" file is removed.
    void Cancel();

    State GetState() const { return (State)mState; }
    float Progress() const;
    // For code that polls a float of its own making.
    const float* ProgressValue() const { return &mProgress; }
    // HTTP status of the last answer; 0 while running or without one.
    int Status() const;

private:
    WebTransfer(const WebTransfer&) = delete;
    WebTransfer& operator=(const WebTransfer&) = delete;

    State Start(WebRequest* request, const WebOptions& options);
    void Finish(State state);
    void EndWorker();
    static bool WorkerTask(WorkerThread* worker, void* data, int value);

    WebRequest* mRequest;
    WorkerThread* mWorker;
    // Set by the worker's task once it has ended.
    HANDLE mDone;
    Web::TransferMode mMode;
    float mProgress;
    volatile LONG mState;
    int mStatus;
};

namespace Web {

// An easy handle with the standard options; with the flag it also owns a
// transfer group (multi handle) for group-mode transfers.
TransferHandle NewTransferHandle(bool group);
// Free the handle after the transfers that used it.
void FreeTransferHandle(TransferHandle handle);
// A request header for every later transfer on the handle; empty text ignored.
void AddHeader(TransferHandle handle, StringPtr header);
// Transfers on the handle abort when this worker is told to stop.
void SetWatchedWorker(TransferHandle handle, WorkerThread* worker);
// The certificate authorities (every certificate of a PEM file) that https
// transfers on this handle must lead to, instead of the system's roots: for
// a private deployment or a test server. Host names and validity are still
// checked. False, with the handle as it was, when the file holds no
// certificate.
bool SetTrustedRoots(TransferHandle handle, StringPtr pemPath);
// The redirect target the handle would use for the URL (the URL itself when none).
String ResolvedURL(TransferHandle handle, StringPtr url);

// One attempt; true on success. With a group handle the request only joins
// the group and DriveGroup runs it.
bool Perform(WebRequest* request);
enum GroupState { _GROUP_IDLE, _GROUP_RUNNING, _GROUP_SUCCEEDED, _GROUP_FAILED };
// Runs the group's transfer for up to waitMs and reports how it stands; the
// request stays with its owner.
GroupState DriveGroup(TransferHandle handle, int waitMs);

// Whether a cookie given for `origin` may go with a request to `target`:
// same host, and not from https down to http.
bool CookieMayGo(StringPtr origin, StringPtr target);
// The names of a cookie text ("a=1; b=2" gives "a, b"), for log lines.
String CookieNames(StringPtr cookie);

// Atomic access to a polled progress value.
void StoreProgress(float* progress, float value);
float LoadProgress(const float* progress);

} // namespace Web
