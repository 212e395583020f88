// Fetches from the local disk: byte ranges of a local copy of the pack (a
// source naming a file, with an optional "?offset" suffix), or whole files
// under a source folder. Names from requests are resource names that came
// from a manifest: one that would leave the folder is refused.
#pragma once

#include "platform/File.h"
#include "storage/Downloader.h"

class CopyDownloader final : public Downloader {
public:
    CopyDownloader(StorageLock* lock, StringPtr path, _dword id);
    ~CopyDownloader() override;

    bool Process(DownloadRequest* request) override;

    bool IsRangeMode() const { return mFile.IsOpen(); }
    bool IsFolderMode() const { return mFolder; }

private:
    File mFile;
    _dword mBaseOffset;
    bool mFolder;
    ByteBuffer mBuffer;
};
