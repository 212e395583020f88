#include "storage/PackFile.h"

#include <windows.h>

DiskFile* DiskFile::Open(StringPtr path, Mode mode) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    switch (mode) {
    case _READ_ONLY:
        handle = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, _null, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, _null);
        break;
    case _READ_WRITE: {
        DWORD attributes = ::GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            ::SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
        handle = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, _null, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, _null);
        break;
    }
    case _CREATE: {
        String folder = path;
        int slash = folder.FindLast(L'\\');
        int other = folder.FindLast(L'/');
        if (other > slash)
            slash = other;
        if (slash > 0)
            StorageFiles::CreateFolders(folder.SubString(0, slash));
        DWORD attributes = ::GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            ::SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
        handle = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, _null, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, _null);
        break;
    }
    }
    if (handle == INVALID_HANDLE_VALUE)
        return _null;
    return new DiskFile(handle, path);
}

DiskFile::~DiskFile() { ::CloseHandle((HANDLE)mHandle); }

bool DiskFile::Seek(_dword offset) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    return ::SetFilePointerEx((HANDLE)mHandle, position, _null, FILE_BEGIN) != FALSE;
}

bool DiskFile::ReadAt(_dword offset, void* buffer, _dword size) {
    if (!Seek(offset))
        return false;
    _byte* target = (_byte*)buffer;
    while (size > 0) {
        DWORD done = 0;
        if (!::ReadFile((HANDLE)mHandle, target, size, &done, _null) || done == 0)
            return false;
        target += done;
        size -= done;
    }
    return true;
}

bool DiskFile::WriteAt(_dword offset, const void* buffer, _dword size) {
    if (!Seek(offset))
        return false;
    const _byte* source = (const _byte*)buffer;
    while (size > 0) {
        DWORD done = 0;
        if (!::WriteFile((HANDLE)mHandle, source, size, &done, _null) || done == 0)
            return false;
        source += done;
        size -= done;
    }
    return true;
}

_qword DiskFile::Length() {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx((HANDLE)mHandle, &size))
        return ~(_qword)0;
    return (_qword)size.QuadPart;
}

bool DiskFile::Truncate(_dword length) { return Seek(length) && ::SetEndOfFile((HANDLE)mHandle) != FALSE; }

namespace StorageFiles {

bool FolderExists(StringPtr folder) {
    DWORD attributes = ::GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(StringPtr path) {
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CreateFolders(StringPtr folder) {
    if (folder.IsEmpty() || FolderExists(folder))
        return true;
    String path = folder;
    path.Replace(L'/', L'\\');
    path.TrimRight(L'\\');
    // Make each prefix that ends before a separator, then the whole path.
    for (_dword i = 1; i < path.Length(); i++) {
        if (path.Text()[i] != L'\\' || path.Text()[i - 1] == L':' || path.Text()[i - 1] == L'\\')
            continue;
        String prefix = path.SubString(0, i);
        if (!FolderExists(prefix))
            ::CreateDirectoryW(prefix, _null);
    }
    ::CreateDirectoryW(path, _null);
    return FolderExists(path);
}

} // namespace StorageFiles
