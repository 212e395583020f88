// Fetches over HTTP: whole files named relative to the source URL, or byte
// ranges of the pack the source URL names when it carries a "?offset"
// suffix (the pack's bytes start at that offset of the URL's file). Ranges
// are checked by the web transfer (a 206 answer for exactly the bytes asked
// for, or a 200 answer from byte 0 cut at the range end); anything else is
// refused before a byte reaches the owner.
#pragma once

#include "common/ByteBuffer.h"
#include "platform/WebRequest.h"
#include "storage/Downloader.h"

class WebDownloader final : public Downloader {
public:
    // Without a handle the downloader makes its own (and frees it); a given
    // one must outlive the downloader and serve nobody else meanwhile.
    WebDownloader(StorageLock* lock, StringPtr url, _dword id, TransferHandle handle = _null);
    ~WebDownloader() override;

    bool Process(DownloadRequest* request) override;

    _dword GetBaseOffset() const { return mBaseOffset; }
    // The URL and the byte range [first, last] of the URL's file that a
    // request asks for (range mode only); false for a request without one.
    bool RangeOf(const DownloadRequest* request, String& url, _dword& first, _dword& last) const;

private:
    static void Arrived(const _byte* bytes, _dword count, _dword delivered, void* downloader, void* request);

    _dword mBaseOffset;
    TransferHandle mHandle;
    bool mOwnsHandle;
    ByteBuffer mFileBuffer;
};
