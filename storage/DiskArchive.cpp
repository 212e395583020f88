#include "storage/DiskArchive.h"
#include "common/Compression.h"
#include "common/Digest.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "storage/DataStream.h"
#include "storage/PackFile.h"
#include "storage/StorageLock.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

namespace {

String AbsoluteFolder(StringPtr folder) {
    _char buffer[MAX_PATH * 2];
    DWORD n = ::GetFullPathNameW(folder.IsEmpty() ? L"." : folder.Text(), MC_COUNTOF(buffer), buffer, _null);
    if (n == 0 || n >= MC_COUNTOF(buffer))
        return String(folder);
    String result(buffer);
    result.TrimRight(L'\\');
    return result;
}

bool ReadWholeFile(StringPtr path, ByteBuffer& out) {
    DiskFile* file = DiskFile::Open(path, DiskFile::_READ_ONLY);
    if (file == _null)
        return false;
    _qword length = file->Length();
    bool ok = length < 0x7FFFFFFF && (length == 0 || out.Allocate((_dword)length)) &&
              (length == 0 || file->ReadAt(0, out.Data(), (_dword)length));
    delete file;
    return ok;
}

// Text in UTF-16 (with its byte-order mark) or else UTF-8.
String DecodeText(const ByteBuffer& data) {
    const _byte* p = data.Data();
    _dword n = data.Size();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        String text;
        for (_dword i = 2; i + 1 < n; i += 2)
            text.Append((_char)(p[i] | (p[i + 1] << 8)));
        return text;
    }
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return Encoding::FromUtf8((const char*)p + 3, (int)(n - 3));
    return Encoding::FromUtf8((const char*)p, (int)n);
}

void SplitLines(StringPtr text, Array<String>& lines) {
    Array<String> raw;
    SplitText(text, raw, L"\r\n", L"");
    for (_dword i = 0; i < raw.Length(); i++)
        if (!raw[i].IsEmpty())
            lines.Append(raw[i]);
}


// Calls visit for every file under root, relative to it; returns the count.
int WalkFolder(StringPtr root, StringPtr relative, ResourceCallback callback, void* c1, void* c2) {
    String pattern = relative.IsEmpty() ? String(root) + L"\\*" : String(root) + L"\\" + String(relative) + L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
            continue;
        String name = relative.IsEmpty() ? String(data.cFileName) : String(relative) + L"\\" + data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            count += WalkFolder(root, name, callback, c1, c2);
        } else {
            count++;
            if (callback != _null)
                callback(name, c1, c2);
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return count;
}

} // namespace

DiskArchive::DiskArchive(StorageLock* lock, StringPtr name) : DataArchive(lock, name) {}

DiskArchive::~DiskArchive() {}

bool DiskArchive::Create(StringPtr folder) {
    StorageLockScope scope(mLock);
    if (!folder.IsEmpty() && !StorageFiles::CreateFolders(folder))
        return false;
    mFolder = AbsoluteFolder(folder);
    return true;
}

bool DiskArchive::Open(StringPtr folder, StringPtr baseFolder) {
    StorageLockScope scope(mLock);
    if (!folder.IsEmpty() && !StorageFiles::FolderExists(folder))
        return false;
    bool listing = baseFolder.FirstCharIs(L'>');
    if (!baseFolder.IsEmpty() && !listing && !StorageFiles::FolderExists(baseFolder))
        return false;
    mBaseFolder = listing || baseFolder.IsEmpty() ? String(baseFolder) : AbsoluteFolder(baseFolder);
    mFolder = AbsoluteFolder(folder);
    mNameSet.Clear();
    if (!mBaseFolder.IsEmpty())
        LoadDeletedList();
    mReadOnly = false;
    return true;
}

String DiskArchive::FolderPath(StringPtr name) const { return ResourceName::Canonical(mFolder, name); }

String DiskArchive::BasePath(StringPtr name) const { return ResourceName::Canonical(mBaseFolder, name); }

bool DiskArchive::IsDeleted(StringPtr name) const {
    return HasName(ResourceName::Canonical(StringPtr(), name));
}

void DiskArchive::LoadDeletedList() {
    ByteBuffer data;
    if (!ReadWholeFile(mFolder + L"\\" + DeletedListName(), data))
        return;
    Array<String> lines;
    SplitLines(DecodeText(data), lines);
    for (_dword i = 0; i < lines.Length(); i++)
        AddName(lines[i]);
}

bool DiskArchive::SaveDeletedList() {
    String path = mFolder + L"\\" + DeletedListName();
    if (mNameSet.IsEmpty()) {
        if (StorageFiles::FileExists(path))
            return ::DeleteFileW(path) != FALSE;
        return true;
    }
    DiskFile* file = DiskFile::Open(path, DiskFile::_CREATE);
    if (file == _null)
        return false;
    // Names are staged and written in large pieces rather than one by one.
    String staging;
    _dword written = 0;
    bool ok = true;
    auto flush = [&]() {
        if (staging.IsEmpty())
            return;
        _dword bytes = 0;
        char* utf8 = Encoding::Utf16ToUtf8(_null, 0, staging.Text(), (int)staging.Length(), &bytes);
        ok = ok && utf8 != _null && file->WriteAt(written, utf8, bytes);
        written += bytes;
        free(utf8);
        staging = L"";
    };
    for (auto& entry : mNameSet) {
        if (staging.Length() + entry.mKey.Length() + 1 > _DELETED_STAGING_UNITS)
            flush();
        staging.Append(entry.mKey);
        staging.Append(L'\n');
    }
    flush();
    delete file;
    return ok;
}

IDataStream* DiskArchive::LoadResource(StringPtr name) {
    StorageLockScope scope(mLock);
    DiskFile* file = DiskFile::Open(FolderPath(name), DiskFile::_READ_ONLY);
    if (file == _null) {
        if (mBaseFolder.IsEmpty() || mBaseFolder.FirstCharIs(L'>') || IsDeleted(name))
            return _null;
        file = DiskFile::Open(BasePath(name), DiskFile::_READ_ONLY);
        if (file == _null)
            return _null;
    }
    return new DiskStream(mLock, ResourceName::Canonical(mName, name), file);
}

bool DiskArchive::HasResource(StringPtr name) {
    StorageLockScope scope(mLock);
    if (StorageFiles::FileExists(FolderPath(name)))
        return true;
    if (mBaseFolder.IsEmpty() || mBaseFolder.FirstCharIs(L'>') || IsDeleted(name))
        return false;
    return StorageFiles::FileExists(BasePath(name));
}

bool DiskArchive::WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) {
    StorageLockScope scope(mLock);
    DiskFile* file = DiskFile::Open(FolderPath(name), DiskFile::_CREATE);
    if (file == _null)
        return false;
    bool ok = size == 0 || file->WriteAt(0, data, size);
    delete file;
    return ok;
}

bool DiskArchive::QueryResource(StringPtr name, _dword& size, Digest128& digest) {
    StorageLockScope scope(mLock);
    IDataStream* stream = LoadResource(name);
    if (stream == _null)
        return false;
    size = stream->GetSize();
    ByteBuffer data;
    digest = stream->ReadBuffer(data, false) ? Digest::BlockFromScratch(data.Data(), data.Size()) : Digest::_ZERO;
    DataStream::Release(stream);
    return true;
}

bool DiskArchive::DeleteResource(StringPtr name) {
    StorageLockScope scope(mLock);
    String path = FolderPath(name);
    if (mBaseFolder.IsEmpty() || StorageFiles::FileExists(path))
        return ::DeleteFileW(path) != FALSE;
    String canonical = ResourceName::Canonical(StringPtr(), name);
    if (HasName(canonical))
        return false;
    if (mBaseFolder.FirstCharIs(L'>') || !StorageFiles::FileExists(BasePath(name)))
        return false;
    AddName(canonical);
    SaveDeletedList();
    return true;
}

int DiskArchive::Enumerate(ResourceCallback callback, void* context1, void* context2) {
    StorageLockScope scope(mLock);
    int count = WalkFolder(mFolder, StringPtr(), callback, context1, context2);
    if (mBaseFolder.FirstCharIs(L'>')) {
        ByteBuffer data;
        // The listing is "<base>.asset" with the '>' kept; Windows refuses
        // '>' in file names, so the name without it is tried next.
        if (!ReadWholeFile(mBaseFolder + L".asset", data) &&
            !ReadWholeFile(String(mBaseFolder.Text() + 1) + L".asset", data))
            return count;
        if (!Compression::ExpandBuffer(data))
            return count;
        // The text manifest: "folder|[]" sets the folder, "base|$" and
        // "version|#" are not entries, every other line names a file.
        Array<String> lines;
        SplitLines(DecodeText(data), lines);
        String folder;
        for (_dword i = 0; i < lines.Length(); i++) {
            Array<String> fields;
            SplitText(lines[i], fields, L"|", L"");
            if (fields.Length() < 2)
                continue;
            String first = fields[0];
            first.Lowercase();
            if (first == L"*")
                first = L"";
            if (fields[1] == L"$" || fields[1] == L"#" || fields[1] == L"*")
                continue;
            if (fields[1] == L"[]") {
                folder = first;
                continue;
            }
            count++;
            if (callback != _null)
                callback(ResourceName::Canonical(folder, first), context1, context2);
        }
    } else if (!mBaseFolder.IsEmpty()) {
        count += WalkFolder(mBaseFolder, StringPtr(), callback, context1, context2);
    }
    return count;
}
