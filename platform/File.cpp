/*
 * Wraps one Win32 file handle for opening, reading, writing, seeking and sizing, and builds
 * whole-file helpers on it in Files. A File holds a handle that is null when closed. Each open
 * first closes the previous handle, and every operation on a closed File returns false or zero.
 * Reads and writes go through Transfer, which either makes one call and reports its count or loops
 * until every byte has moved. Replace and CopyReplacing write a temporary file in the target's
 * folder, then move it over the target, deleting the temporary on failure.
 */
#include "platform/File.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "platform/Folder.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

File::File() : mHandle(_null), mTextEncoding(_TEXT_ANSI) {}

File::~File() { Close(); }

bool File::Open(StringPtr path, _dword access, _dword share, _dword disposition) {
    Close();
    // Close has already run, so a failed open leaves the File closed with a null handle.
    HANDLE handle = ::CreateFileW(path, access, share, _null, disposition, FILE_ATTRIBUTE_NORMAL, _null);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    mHandle = handle;
    return true;
}

// Writable again; files made read-only by the user or an installer are ours.
static void ClearReadOnly(StringPtr path) {
    DWORD attributes = ::GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

bool File::OpenRead(StringPtr path) {
    // Sharing write access lets other processes keep writing to the file while it is read here.
    return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

bool File::OpenReadWrite(StringPtr path) {
    Close();
    ClearReadOnly(path);
    // While this handle is open, other processes may only read the file.
    return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
}

bool File::Create(StringPtr path) {
    Close();
    String folder = Path::Folder(path);
    // Missing parent folders are made first so that CREATE_ALWAYS can succeed on a fresh path.
    if (!folder.IsEmpty())
        Folders::CreatePath(folder);
    ClearReadOnly(path);
    // CREATE_ALWAYS truncates an existing file to zero bytes.
    return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

void File::Close() {
    if (mHandle != _null)
        ::CloseHandle(mHandle);
    mHandle = _null;
}

namespace {

// One call of ReadFile or WriteFile from `offset` on.
bool TransferOnce(HANDLE handle, _byte* buffer, _dword offset, _dword count, DWORD& done, bool write) {
    done = 0;
    // count - offset is what remains, because offset has advanced by the bytes earlier calls
    // moved.
    BOOL ok = write ? ::WriteFile(handle, buffer + offset, count - offset, &done, _null)
                    : ::ReadFile(handle, buffer + offset, count - offset, &done, _null);
    return ok != FALSE;
}

// With `produced` one call, whose count is reported; without it every byte
// is wanted: keep going until they all went, the file ended or a call failed.
bool Transfer(HANDLE handle, _byte* buffer, _dword count, _dword* produced, bool write) {
    if (produced != _null)
        *produced = 0;
    if (handle == _null)
        return false;
    // A zero count succeeds before the buffer is checked, so a null buffer with zero count is
    // accepted.
    if (count == 0)
        return true;
    if (!MC_ASSERT(buffer != _null))
        return false;
    DWORD done = 0;
    if (produced != _null) {
        // Single-call mode: asking for 100 bytes with 40 left in the file gives true with
        // *produced = 40.
        bool ok = TransferOnce(handle, buffer, 0, count, done, write);
        *produced = done;
        return ok;
    }
    _dword total = 0;
    while (total < count) {
        if (!TransferOnce(handle, buffer, total, count, done, write))
            return false;
        // Zero bytes moved means end of file. The loop stops and the result is false because total
        // falls short. For example, with 100 wanted and 40 left, the calls give 40 and then 0.
        if (done == 0)
            break;
        total += done;
    }
    return total == count;
}

} // namespace

bool File::Read(void* buffer, _dword count, _dword* produced) {
    return Transfer(mHandle, (_byte*)buffer, count, produced, false);
}

bool File::Write(const void* buffer, _dword count, _dword* produced) {
    return Transfer(mHandle, (_byte*)const_cast<void*>(buffer), count, produced, true);
}

bool File::WriteText(StringPtr text) {
    if (mHandle == _null)
        return false;
    _dword length = text.Length();
    if (length == 0)
        return true;
    switch (mTextEncoding) {
    case _TEXT_UTF16:
        // Keeps length times two within 31 bits before the byte count is formed.
        if (length > 0x7FFFFFFF / sizeof(_char))
            return false;
        // UTF-16 is written as raw units, with nothing placed before them.
        return Write(text.Text(), length * (_dword)sizeof(_char));
    case _TEXT_ANSI:
    case _TEXT_UTF8: {
        _dword bytes = 0;
        // The converter allocates the result and reports its byte size in bytes. The block is
        // released with free after the write.
        char* converted = mTextEncoding == _TEXT_ANSI
                              ? Encoding::Utf16ToAnsi(_null, 0, text.Text(), (int)length, &bytes)
                              : Encoding::Utf16ToUtf8(_null, 0, text.Text(), (int)length, &bytes);
        if (converted == _null)
            return false;
        bool ok = Write(converted, bytes);
        free(converted);
        return ok;
    }
    default:
        return false;
    }
}

bool File::WriteU32(_dword value) {
    // Little-endian whatever the host: 0x12345678 is written as 78 56 34 12.
    _byte bytes[4] = {(_byte)value, (_byte)(value >> 8), (_byte)(value >> 16), (_byte)(value >> 24)};
    return Write(bytes, 4);
}

bool File::ReadWhole(ByteBuffer& buffer) {
    if (mHandle == _null)
        return false;
    _qword size = Size();
    // Files at or above _MAX_WHOLE_FILE are refused. Reading always starts at offset 0, whatever
    // the current position.
    if (size >= _MAX_WHOLE_FILE || !Seek(0))
        return false;
    // Read into a block of our own so a failure leaves the buffer as it was.
    _byte* block = _null;
    if (size != 0) {
        block = (_byte*)malloc((size_t)size);
        if (block == _null)
            return false;
        if (!Read(block, (_dword)size)) {
            free(block);
            return false;
        }
    }
    // The buffer takes the block, which is null with size 0 for an empty file.
    buffer.Adopt(block, (_dword)size);
    return true;
}

_qword File::Size() const {
    LARGE_INTEGER size;
    if (mHandle == _null || !::GetFileSizeEx(mHandle, &size))
        return 0;
    // Zero stands both for an empty file and for a failed query.
    return (_qword)size.QuadPart;
}

_qword File::Position() const {
    LARGE_INTEGER zero, position;
    zero.QuadPart = 0;
    if (mHandle == _null || !::SetFilePointerEx(mHandle, zero, &position, FILE_CURRENT))
        return 0;
    return (_qword)position.QuadPart;
}

bool File::Seek(_qword position) {
    // A LARGE_INTEGER cannot carry positions above INT64_MAX.
    if (mHandle == _null || position > (_qword)INT64_MAX)
        return false;
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)position;
    return ::SetFilePointerEx(mHandle, to, _null, FILE_BEGIN) != FALSE;
}

bool File::SeekToEnd() {
    if (mHandle == _null)
        return false;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return ::SetFilePointerEx(mHandle, zero, _null, FILE_END) != FALSE;
}

bool File::SetSize(_qword size) {
    if (mHandle == _null)
        return false;
    _qword before = Position();
    // SetEndOfFile at the new position grows or shrinks the file to exactly that size.
    bool ok = Seek(size) && ::SetEndOfFile(mHandle) != FALSE;
    // The old position is restored even when resizing failed. The result is true only when both
    // steps succeed.
    return Seek(before) && ok;
}

// ---- whole-file operations ---------------------------------------------------

namespace Files {

bool Load(StringPtr path, ByteBuffer& buffer) {
    File file;
    if (!file.OpenRead(path) || !file.ReadWhole(buffer))
        return false;
    buffer.SetName(path);
    return true;
}

bool SaveBytes(StringPtr path, const void* bytes, _dword size) {
    File file;
    // An existing file is opened in place, with read-only cleared. Only when that fails is the
    // file created, along with its folders.
    if (!file.OpenReadWrite(path) && !file.Create(path))
        return false;
    // Sizing first means shorter content leaves no old tail: writing 10 bytes over a 30-byte file
    // leaves 10 bytes.
    return file.SetSize(size) && file.Seek(0) && file.Write(bytes, size);
}

bool Exists(StringPtr path) {
    DWORD attributes = ::GetFileAttributesW(path);
    // Directories do not count as existing files.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Delete(StringPtr path) {
    ::SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return ::DeleteFileW(path) != FALSE;
}

static void MakeFolderOf(StringPtr path) {
    String folder = Path::Folder(path);
    if (!folder.IsEmpty())
        Folders::CreatePath(folder);
}

bool Copy(StringPtr source, StringPtr destination) {
    if (!Exists(source))
        return false;
    MakeFolderOf(destination);
    return ::CopyFileW(source, destination, FALSE) != FALSE;
}

bool Move(StringPtr source, StringPtr destination) {
    if (!Exists(source))
        return false;
    MakeFolderOf(destination);
    // A read-only file is replaced like any other.
    ClearReadOnly(destination);
    // MOVEFILE_COPY_ALLOWED lets a move across volumes go through copy and delete.
    return ::MoveFileExW(source, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool SameContents(StringPtr a, StringPtr b) {
    File first, second;
    if (!first.OpenRead(a) || !second.OpenRead(b))
        return false;
    _qword size = first.Size();
    // Different sizes are unequal without reading. A file that cannot be opened also gives false.
    if (size != second.Size())
        return false;
    const _dword _PIECE = 64 * 1024;
    // One allocation holds two 64 KiB halves: the first file's piece in the lower half, the
    // second's in the upper.
    _byte* pieces = (_byte*)malloc(2 * (size_t)_PIECE);
    if (pieces == _null)
        return false;
    bool same = true;
    for (_qword done = 0; same && done < size;) {
        // The last piece is shorter: 150000 bytes are compared as 65536, 65536 and 18928.
        _dword piece = size - done < _PIECE ? (_dword)(size - done) : _PIECE;
        same = first.Read(pieces, piece) && second.Read(pieces + _PIECE, piece) &&
               memcmp(pieces, pieces + _PIECE, piece) == 0;
        done += piece;
    }
    free(pieces);
    return same;
}

String TemporaryName(StringPtr folder, StringPtr prefix) {
    _char name[MAX_PATH + 1];
    // With a unique value of 0, GetTempFileNameW makes the file itself. Failure gives an empty
    // string.
    if (::GetTempFileNameW(folder, prefix, 0, name) == 0)
        return String();
    return String(name);
}

String CreateUnique(StringPtr folder, StringPtr prefix, StringPtr extension) {
    _dword seed = ::GetTickCount() ^ (::GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 100; attempt++) {
        // A linear congruential step, plus the attempt number, gives each try a different
        // eight-digit name.
        seed = seed * 1664525u + 1013904223u + (_dword)attempt;
        String name = FormatString(L"%ls\\%ls%.8x%ls", folder.Text(), prefix.Text(), seed, extension.Text());
        // CREATE_NEW fails when the name exists, so a returned name is a new empty file made here.
        HANDLE handle = ::CreateFileW(name, GENERIC_WRITE, 0, _null, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, _null);
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
            return name;
        }
        // Only a name clash retries, up to 100 times. Any other error, such as a missing folder,
        // stops at once.
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return String();
}

// A new file beside the target: the move that follows stays on one volume.
static String TemporaryBeside(StringPtr path) {
    String folder = Path::Folder(path);
    // A path with no folder puts the temporary in the current directory.
    if (folder.IsEmpty())
        folder = L".";
    Folders::CreatePath(folder);
    return TemporaryName(folder, L"mc");
}

bool Replace(StringPtr path, const void* bytes, _dword size) {
    String temporary = TemporaryBeside(path);
    if (temporary.IsEmpty())
        return false;
    if (!SaveBytes(temporary, bytes, size) || !Move(temporary, path)) {
        Delete(temporary);
        return false;
    }
    return true;
}

bool CopyReplacing(StringPtr source, StringPtr destination) {
    if (!Exists(source))
        return false;
    String temporary = TemporaryBeside(destination);
    if (temporary.IsEmpty())
        return false;
    // The temporary already exists, made by GetTempFileNameW, so CopyFileW must be allowed to
    // overwrite it.
    if (::CopyFileW(source, temporary, FALSE) == FALSE || !Move(temporary, destination)) {
        Delete(temporary);
        return false;
    }
    return true;
}

} // namespace Files
