/*
 * Wraps the Windows file-system calls for folders: existence and attribute checks, creating a path
 * one folder at a time, deleting a tree depth-first, walking entries through a callback, and
 * finding the current, executable, temporary and shell folders. CreatePath is the base for Enter,
 * Absolute and FreeDiskSpace, and DeleteTree removes what FreeDiskSpace made. Enter and Absolute
 * change the process-wide current folder; Absolute puts it back before returning.
 */
#include "platform/Folder.h"
#include "common/Array.h"
#include "common/StringFormatter.h"

#include <windows.h>
#include <shlobj.h>

namespace Folders {

static bool IsSeparator(_char c) { return c == L'\\' || c == L'/'; }

bool Exists(StringPtr path) {
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Hide(StringPtr path) {
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           ::SetFileAttributesW(path, attributes | FILE_ATTRIBUTE_HIDDEN) != FALSE;
}

// Creates one folder; losing a race to another creator is no failure.
static bool MakeOne(StringPtr path) { return ::CreateDirectoryW(path, _null) != FALSE || Exists(path); }

bool CreatePath(StringPtr path) {
    const _char* text = path.Text();
    _dword length = path.Length();
    if (length == 0)
        return false;
    // A path ending in ':' is a bare drive such as "C:", which cannot be made and counts as
    // present.
    if (Exists(path) || text[length - 1] == L':')
        return true;
    // "\\server\share" cannot be created: start below it.
    _dword first = 1;
    // For "\\srv\share\a" the scan stops just past the separator after "share" (first = 12), so
    // the separator at 11 is never used and "\\srv\share" is never passed to MakeOne.
    if (length > 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
        _dword separators = 0;
        for (first = 2; first < length && separators < 2; first++)
            if (IsSeparator(text[first]))
                separators++;
    }
    // Each separator ends a prefix to make; the one after ':' in "C:\" is skipped because "C:" is
    // a drive. Starting at 1 keeps text[i - 1] in range and avoids an empty prefix for a leading
    // separator.
    for (_dword i = first; i < length; i++) {
        if (!IsSeparator(text[i]) || text[i - 1] == L':')
            continue;
        String part(text, (int)i);
        if (!Exists(part) && !MakeOne(part))
            return false;
    }
    // The last part has no separator after it, so it is made here, and the result is judged by
    // whether the folder exists.
    MakeOne(path);
    return Exists(path);
}

// Files and links are removed during the search, and real subfolders are only collected, so each
// level's search handle is closed before the next level opens. Single delete failures are not
// reported; only the final RemoveDirectoryW decides the result, and it fails while anything is
// left inside.
bool DeleteTree(StringPtr path) {
    if (path.IsEmpty() || !Exists(path))
        return false;
    String pattern = FormatString(L"%ls\\*.*", path.Text());
    Array<String> folders;
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW(pattern, &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0)
                continue;
            String full = FormatString(L"%ls\\%ls", path.Text(), entry.cFileName);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                ::SetFileAttributesW(full, FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(full);
            } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                // A junction or folder link: remove the link, never what it
                // points at, which lies outside this tree.
                ::SetFileAttributesW(full, FILE_ATTRIBUTE_NORMAL);
                ::RemoveDirectoryW(full);
            } else {
                folders.Append(full);
            }
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    for (const String& folder : folders)
        DeleteTree(folder);
    ::SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return ::RemoveDirectoryW(path) != FALSE;
}

// Files are reported while the search runs, and folders are collected and handled after FindClose.
// The prefix is the walked folder's path relative to the first one: walking "C:\d", the file
// d\sub\x.txt is found by the call on "C:\d\sub" with prefix "sub" and reported as "sub\x.txt".
static _dword Walk(const String& folder, WalkCallback callback, void* argument, void* data, bool includeFiles,
                   bool recursive, const String& prefix) {
    String base = folder;
    // Dropping one trailing separator makes "C:\d\" and "C:\d" build the same "\*.*" pattern and
    // the same joined names.
    if (base.Length() > 0 && IsSeparator(base.Text()[base.Length() - 1]))
        base.Erase(base.Length() - 1, 1);
    if (base.IsEmpty() || callback == _null)
        return 0;
    _dword calls = 0;
    Array<String> folders;
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW(FormatString(L"%ls\\*.*", base.Text()), &entry);
    // A missing or unreadable folder makes no calls and counts 0.
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0)
            continue;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            folders.Append(String(entry.cFileName));
        } else if (includeFiles) {
            String name = prefix.IsEmpty() ? String(entry.cFileName)
                                           : FormatString(L"%ls\\%ls", prefix.Text(), entry.cFileName);
            callback(name, argument, data);
            calls++;
        }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);

    for (const String& name : folders) {
        String relative = prefix.IsEmpty() ? name : FormatString(L"%ls\\%ls", prefix.Text(), name.Text());
        if (recursive)
            calls += Walk(FormatString(L"%ls\\%ls", base.Text(), name.Text()), callback, argument, data, includeFiles,
                          recursive, relative);
        // Folders are reported only when files are not. WalkFolders also passes recursive false,
        // so it reports only the immediate subfolders, by name.
        if (!includeFiles) {
            callback(relative, argument, data);
            calls++;
        }
    }
    return calls;
}

_dword WalkFiles(StringPtr folder, WalkCallback callback, void* argument, void* data, bool recursive) {
    return Walk(folder, callback, argument, data, true, recursive, String());
}

_dword WalkFolders(StringPtr folder, WalkCallback callback, void* argument, void* data) {
    return Walk(folder, callback, argument, data, false, false, String());
}

_qword FreeDiskSpace(StringPtr folder) {
    // Remember the highest folder this question makes, so that all of it goes
    // again, however many levels were missing.
    String created;
    // Climbs to the highest missing folder. For "D:\a\b\c" where only "D:\a" exists, and each
    // parent is the path without its last part, missing ends as "D:\a\b". CreatePath makes b and
    // c, and DeleteTree later removes both. The length check stops the loop when a parent brings
    // no progress.
    if (!Exists(folder)) {
        String missing = folder;
        for (;;) {
            String parent = Path::Folder(missing);
            if (parent.IsEmpty() || parent.Length() >= missing.Length() || Exists(parent) ||
                parent.Text()[parent.Length() - 1] == L':')
                break;
            missing = parent;
        }
        if (CreatePath(folder))
            created = missing;
    }
    ULARGE_INTEGER available;
    _qword bytes = 0;
    // The first output is the bytes available to this user, which can be less than the disk's
    // total free space. bytes stays 0 when the call fails.
    if (::GetDiskFreeSpaceExW(folder, &available, _null, _null))
        bytes = available.QuadPart;
    if (!created.IsEmpty())
        DeleteTree(created);
    return bytes;
}

String Current() {
    // Asked with size 0, the call returns the size needed, terminator included. The second call
    // returns the length without it, so n > units means the folder changed in between, and that
    // case gives empty.
    DWORD units = ::GetCurrentDirectoryW(0, _null);
    if (units == 0)
        return String();
    _char* buffer = new _char[units + 1];
    DWORD n = ::GetCurrentDirectoryW(units + 1, buffer);
    String current = n > 0 && n <= units ? String(buffer, (int)n) : String();
    delete[] buffer;
    return current;
}

String Enter(StringPtr folder) {
    String before = Current();
    CreatePath(folder);
    ::SetCurrentDirectoryW(folder);
    return before;
}

// The path is resolved by entering it, reading the current folder and entering the previous one
// again.
String Absolute(StringPtr path) {
    String full;
    if (path.IsEmpty()) {
        full = Current();
    } else {
        String before = Current();
        CreatePath(path);
        // A folder that cannot be entered has no answer; the folder we are
        // in is not one.
        if (!::SetCurrentDirectoryW(path))
            return String();
        full = Current();
        ::SetCurrentDirectoryW(before);
    }
    full.Lowercase();
    // The root "C:\" comes back as "c:".
    while (full.Length() > 0 && IsSeparator(full.Text()[full.Length() - 1]))
        full.Erase(full.Length() - 1, 1);
    return full;
}

String ExecutablePath() {
    // A buffer that is too small gives a cut name and n == units, so the buffer doubles: 260, 520
    // and so on up to 16640, the last size not over 32768.
    for (DWORD units = MAX_PATH; units <= 32768; units *= 2) {
        _char* buffer = new _char[units];
        DWORD n = ::GetModuleFileNameW(_null, buffer, units);
        String path = n > 0 && n < units ? String(buffer, (int)n) : String();
        delete[] buffer;
        if (n == 0)
            return String();
        if (n < units)
            return path;
    }
    return String();
}

// SHGetFolderPathW needs a buffer of MAX_PATH characters. SHGFP_TYPE_CURRENT asks for the folder's
// present location rather than its default one.
static String ShellFolder(int csidl) {
    _char path[MAX_PATH];
    if (FAILED(::SHGetFolderPathW(_null, csidl, _null, SHGFP_TYPE_CURRENT, path)))
        return String();
    return String(path);
}

String Desktop() { return ShellFolder(CSIDL_DESKTOPDIRECTORY); }
String UserProfile() { return ShellFolder(CSIDL_PROFILE); }
String StartMenu() { return ShellFolder(CSIDL_STARTMENU); }

String Temporary() {
    _char path[MAX_PATH + 2];
    // On success the result is the length without the terminator. A larger result is the size the
    // buffer would need, so it is rejected.
    DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    if (n == 0 || n > MAX_PATH + 1)
        return String();
    String temp(path, (int)n);
    if (temp.Length() > 0 && temp.Text()[temp.Length() - 1] == L'\\')
        temp.Erase(temp.Length() - 1, 1);
    return temp;
}

} // namespace Folders
