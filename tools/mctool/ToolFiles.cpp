/*
 * Reads and writes whole files through the Win32 file API for the mctool commands, printing a
 * message through ToolFail on each failure so callers only check the returned bool. Reading sizes
 * the buffer from the file size and loops until it is full; writing replaces the file and removes
 * it if the write or the close fails.
 */
#include "tools/mctool/Tool.h"

#include <windows.h>

#include <stdlib.h>

bool ToolReadFile(StringPtr path, ByteBuffer& buffer) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, _null, OPEN_EXISTING, 0, _null);
    if (file == INVALID_HANDLE_VALUE) {
        ToolFail(L"cannot open %ls (error %lu)", path.Text(), ::GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    bool ok = ::GetFileSizeEx(file, &size) != 0;
    // Sizes are capped below 2^31 so they fit the _dword given to Allocate and the DWORD counts of
    // ReadFile; a failed GetFileSizeEx skips this and ends as "cannot read".
    if (ok && size.QuadPart >= 0x80000000LL) {
        ToolFail(L"%ls is 2 GiB or larger", path.Text());
        ::CloseHandle(file);
        return false;
    }
    ok = ok && buffer.Allocate((_dword)size.QuadPart);
    _dword done = 0;
    while (ok && done < buffer.Size()) {
        DWORD got = 0;
        // A read that returns zero bytes before the buffer is full (the file shrank) counts as
        // failure; without the got check the loop would never end.
        ok = ::ReadFile(file, buffer.Data() + done, buffer.Size() - done, &got, _null) != 0 && got != 0;
        done += got;
    }
    ::CloseHandle(file);
    if (!ok) {
        ToolFail(L"cannot read %ls", path.Text());
        buffer.Reset();
        return false;
    }
    buffer.SetName(path);
    return true;
}

bool ToolWriteFile(StringPtr path, const void* bytes, _dword count) {
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, _null, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, _null);
    if (file == INVALID_HANDLE_VALUE) {
        ToolFail(L"cannot create %ls (error %lu)", path.Text(), ::GetLastError());
        return false;
    }
    DWORD written = 0;
    // A count of zero skips WriteFile and leaves an empty file; a short write counts as failure.
    bool ok = count == 0 || (::WriteFile(file, bytes, count, &written, _null) != 0 && written == count);
    // CloseHandle comes first in the expression so the handle is closed even when the write
    // failed.
    ok = ::CloseHandle(file) != 0 && ok;
    if (!ok) {
        ::DeleteFileW(path);
        ToolFail(L"cannot write %ls", path.Text());
    }
    return ok;
}
