// Files: a small file object over an operating-system handle, and the
// whole-file operations built on it. Paths go to the system unchanged.
//
// Nothing here logs: every operation reports failure through its result and
// the caller decides what the failure means.
#pragma once

#include "common/ByteBuffer.h"
#include "common/String.h"

class File {
public:
    // Encodings of WriteText.
    enum {
        _TEXT_ANSI = 0,
        _TEXT_UTF16 = 1,
        _TEXT_UTF8 = 2,
    };

    // Read whole file refuses files of this size or more.
    static const _qword _MAX_WHOLE_FILE = 0x80000000ull;

    File();
    ~File();

    // Existing files only; others may read and write meanwhile.
    bool OpenRead(StringPtr path);
    // Existing files only, a read-only attribute removed first; others may read.
    bool OpenReadWrite(StringPtr path);
    // Creates the missing folders, removes a read-only attribute and makes the
    // file empty; read and write access, others may read.
    bool Create(StringPtr path);
    void Close();
    bool IsOpen() const { return mHandle != _null; }
    void* Handle() const { return mHandle; }

    int TextEncoding() const { return mTextEncoding; }
    void SetTextEncoding(int encoding) { mTextEncoding = encoding; }

    // Without a produced count success means every byte moved; with one it
    // means the system call succeeded, and the count says how many moved.
    // A count of 0 succeeds at once (on an open file).
    bool Read(void* buffer, _dword count, _dword* produced = _null);
    bool Write(const void* buffer, _dword count, _dword* produced = _null);
    // In the text encoding, without a byte-order mark.
    bool WriteText(StringPtr text);
    // Four bytes, little-endian.
    bool WriteU32(_dword value);
    // The whole file from its start, into an owned block; fails for files of
    // 2 GiB or more. The buffer is replaced only on success.
    bool ReadWhole(ByteBuffer& buffer);

    _qword Size() const;
    _qword Position() const;
    bool Seek(_qword position);
    bool SeekToEnd();
    // Moves the end of the file there and returns to the position before.
    bool SetSize(_qword size);

private:
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(StringPtr path, _dword access, _dword share, _dword disposition);

    void* mHandle;
    int mTextEncoding;
};

// Whole-file operations.
namespace Files {

// Reads the whole file into the buffer, named with the path.
bool Load(StringPtr path, ByteBuffer& buffer);
// The file then holds exactly these bytes (made when missing).
bool SaveBytes(StringPtr path, const void* bytes, _dword size);
// An existing entry that is not a folder.
bool Exists(StringPtr path);
// Clears the attributes first, so read-only files go too.
bool Delete(StringPtr path);
// The source must be a file; the destination's folders are made and an
// existing destination is overwritten (Copy) or replaced (Move, read-only
// or not).
bool Copy(StringPtr source, StringPtr destination);
bool Move(StringPtr source, StringPtr destination);
// Both open, same size and same bytes.
bool SameContents(StringPtr a, StringPtr b);
// A new, unique, empty file in the folder; empty on failure.
String TemporaryName(StringPtr folder, StringPtr prefix);
// A new, empty file named <prefix><8 hexadecimal digits><extension> in the
// folder, made only when no file of that name existed; empty on failure.
String CreateUnique(StringPtr folder, StringPtr prefix, StringPtr extension);
// Writes the bytes to a new file beside the path and moves it over the path,
// so a failure at any moment leaves the old file or the new one, whole.
bool Replace(StringPtr path, const void* bytes, _dword size);
// The same for a copy of an existing file.
bool CopyReplacing(StringPtr source, StringPtr destination);

} // namespace Files
