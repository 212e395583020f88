// The files under the storage layer's streams and pack archives, seen as
// positioned block transfers: every read and write names its offset, so a
// stream can never be confused by another stream moving a shared file
// pointer. `PackFile` is the interface (tests put failing files behind it);
// `DiskFile` is the Win32 file.
#pragma once

#include "common/String.h"
#include "platform/File.h"

class PackFile {
public:
    virtual ~PackFile() {}

    // Exactly size bytes at offset; a short read fails.
    virtual bool ReadAt(_dword offset, void* buffer, _dword size) = 0;
    // Exactly size bytes at offset; the file grows as needed.
    virtual bool WriteAt(_dword offset, const void* buffer, _dword size) = 0;
    // The current length; ~0 when it cannot be had.
    virtual _qword Length() = 0;
    // Cuts (or extends) the file to length bytes.
    virtual bool Truncate(_dword length) = 0;
};

class DiskFile : public PackFile {
public:
    enum Mode {
        _READ_ONLY,  // shared for reading and writing by others
        _READ_WRITE, // must exist; a read-only attribute is cleared first
        _CREATE,     // replaces any existing file; missing folders are made
    };

    // Null when the file cannot be opened.
    static DiskFile* Open(StringPtr path, Mode mode);

    bool ReadAt(_dword offset, void* buffer, _dword size) override;
    bool WriteAt(_dword offset, const void* buffer, _dword size) override;
    _qword Length() override;
    bool Truncate(_dword length) override;

private:
    DiskFile() {}

    File mFile;
};
