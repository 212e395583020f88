/*
 * Opens a file in one of three modes and carries out positioned block transfers on it, each of
 * which seeks to its offset before reading or writing.
 */
#include "storage/PackFile.h"

DiskFile* DiskFile::Open(StringPtr path, Mode mode) {
    DiskFile* file = new DiskFile();
    // The mode chooses how the file is opened, and any value other than the two named ones creates
    // the file.
    bool opened = mode == _READ_ONLY    ? file->mFile.OpenRead(path)
                  : mode == _READ_WRITE ? file->mFile.OpenReadWrite(path)
                                        : file->mFile.Create(path);
    // A file that cannot be opened is deleted here, so callers only ever see null.
    if (!opened) {
        delete file;
        return _null;
    }
    return file;
}

bool DiskFile::ReadAt(_dword offset, void* buffer, _dword size) {
    // A failed seek skips the transfer and reports failure.
    return mFile.Seek(offset) && mFile.Read(buffer, size);
}

bool DiskFile::WriteAt(_dword offset, const void* buffer, _dword size) {
    return mFile.Seek(offset) && mFile.Write(buffer, size);
}

// A file that is not open reports all bits set as its length.
_qword DiskFile::Length() { return mFile.IsOpen() ? mFile.Size() : ~(_qword)0; }

bool DiskFile::Truncate(_dword length) { return mFile.SetSize(length); }
