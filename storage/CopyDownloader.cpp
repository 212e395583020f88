/*
 * Answers download requests from local disk in one of two modes, chosen once by the constructor.
 * In range mode it reads byte ranges from a source file, shifted by an optional base offset; in
 * folder mode it loads whole files under a source folder. Each request's bytes are passed to
 * OnData through one reused buffer. In folder mode, names are canonicalised and refused if they
 * would leave the folder.
 */
#include "storage/CopyDownloader.h"

#include "common/Log.h"
#include "common/StringFormatter.h"
#include "platform/Folder.h"
#include "storage/DataArchive.h"
#include "storage/RemoteName.h"

CopyDownloader::CopyDownloader(StorageLock* lock, StringPtr path, _dword id)
    : Downloader(lock, path, id), mFolder(false) {
    // Takes the base offset out of the source text; Process treats _NONE as no offset.
    mBaseOffset = SplitBaseOffset(mSource);
    // A file source is tried first, then a folder; if neither exists both modes stay off and every
    // Process call fails.
    if (!mSource.IsEmpty() && Files::Exists(mSource) && mFile.OpenRead(mSource))
        return;
    if (!mSource.IsEmpty() && Folders::Exists(mSource)) {
        mFolder = true;
        return;
    }
    Log::Error(L"[DL] Copy source not found : %ls", mSource.Text());
}

// The worker is stopped before mFile and mBuffer are destroyed.
CopyDownloader::~CopyDownloader() { Worker()->Stop(); }

bool CopyDownloader::Process(DownloadRequest* request) {
    if (mFile.IsOpen()) {
        if (!request->IsRange() || request->mEnd <= request->mBegin) {
            Log::Error(L"[DL] Can not copy unknown file : %ls", request->mName.Text());
            return false;
        }
        _dword length = request->mEnd - request->mBegin;
        // Example: begin 100, end 300 and base 4096 read 200 bytes starting at 4196.
        _qword at = (_qword)request->mBegin + (mBaseOffset == _NONE ? 0 : mBaseOffset);
        if (!mBuffer.Allocate(length))
            return false;
        _dword produced = 0;
        bool read = mFile.Seek(at) && mFile.Read(mBuffer.Data(), length, &produced);
        // A short read still passes its bytes on, but the request reports failure.
        if (read && produced != 0)
            OnData(request, mBuffer.Data(), produced, 0);
        return read && produced == length;
    }
    if (!mFolder || request->mName.IsEmpty())
        return false;
    String canonical = ResourceName::Canonical(L"", request->mName);
    // Both the raw name and its canonical form are checked before any path is built.
    if (RemoteName::ClimbsUp(request->mName) || !RemoteName::StaysInside(canonical)) {
        Log::Error(L"[DL] Copy name refused : %ls", request->mName.Text());
        return false;
    }
    String path = FormatString(L"%ls\\%ls", mSource.Text(), canonical.Text());
    if (!Files::Load(path, mBuffer)) {
        Log::Error(L"[DL] Copy file fail : %ls", path.Text());
        return false;
    }
    OnData(request, mBuffer.Data(), mBuffer.Size(), 0);
    // Frees the loaded file so it is not kept between requests.
    mBuffer.Reset();
    return true;
}
