#include "storage/WebDownloader.h"

#include "common/Log.h"
#include "common/StringFormatter.h"

WebDownloader::WebDownloader(StorageLock* lock, StringPtr url, _dword id, TransferHandle handle)
    : Downloader(lock, url, id), mHandle(handle), mOwnsHandle(false) {
    mBaseOffset = SplitBaseOffset(mSource);
    if (mHandle == _null) {
        mHandle = Web::NewTransferHandle(false);
        mOwnsHandle = mHandle != _null;
    }
    // A stop request aborts the transfer that runs on the worker.
    if (mHandle != _null)
        Web::SetWatchedWorker(mHandle, Worker());
}

WebDownloader::~WebDownloader() {
    // The worker (and its transfer) ends before the handle goes.
    Worker()->Stop();
    if (mOwnsHandle)
        Web::FreeTransferHandle(mHandle);
    else if (mHandle != _null)
        Web::SetWatchedWorker(mHandle, _null);
}

bool WebDownloader::RangeOf(const DownloadRequest* request, String& url, _dword& first, _dword& last) const {
    if (mBaseOffset == _NONE || !request->IsRange() || request->mEnd <= request->mBegin)
        return false;
    url = mSource;
    first = request->mBegin + mBaseOffset;
    last = request->mEnd + mBaseOffset - 1;
    return last >= first;
}

void WebDownloader::Arrived(const _byte* bytes, _dword count, _dword delivered, void* downloader, void* request) {
    if (!MC_ASSERT(downloader != _null) || !MC_ASSERT(request != _null))
        return;
    ((WebDownloader*)downloader)->OnData((DownloadRequest*)request, bytes, count, delivered);
}

bool WebDownloader::Process(DownloadRequest* request) {
    WebOptions options;
    options.mHandle = mHandle;
    // A stalled server is given up on; the range is asked for again.
    options.mLowSpeedLimit = 1;
    options.mLowSpeedTime = 15;
    WebTransfer transfer;
    if (mBaseOffset == _NONE) {
        String url = mSource.IsEmpty() ? String(request->mName) : FormatString(L"%ls/%ls", mSource.Text(),
                                                                                 request->mName.Text());
        if (transfer.ToBuffer(url, &mFileBuffer, options) != WebTransfer::_SUCCEEDED) {
            Log::Error(L"[DL] Download file fail : %ls (%d)", url.Text(), transfer.Status());
            return false;
        }
        OnData(request, mFileBuffer.Data(), mFileBuffer.Size(), 0);
        mFileBuffer.Reset();
        return true;
    }
    if (!request->IsRange()) {
        Log::Error(L"[DL] Can not download unknown file : %ls", request->mName.Text());
        return false;
    }
    String url;
    _dword first = 0, last = 0;
    if (!MC_ASSERT(request->mEnd > request->mBegin) || !RangeOf(request, url, first, last))
        return false;
    options.mRangeStart = first;
    options.mRangeEnd = (int)(last + 1);
    // What arrives before a failure stays delivered; the owner keeps it and
    // the request, put back by the worker, fills in the rest.
    transfer.ToStream(url, Arrived, this, request, options);
    return true;
}
