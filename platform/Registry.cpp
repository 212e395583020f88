/*
 * RegistryKey holds one registry handle. Built over a key it does not own, such as a root key, it
 * moves down with OpenSubKey (which creates the key when missing) or OpenExisting. Each replaces
 * the held handle with the child and takes ownership of it, so only handles it opened itself are
 * closed. Reads, writes and deletions all act on the key held at that moment. SetStartupEntry uses
 * this to write a quoted command under the current user's Run key.
 */
#include "platform/Registry.h"

#include "common/StringFormatter.h"

RegistryKey::RegistryKey(HKEY key, REGSAM access) : mKey(key), mAccess(access), mOwned(false) {}

RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::Close() {
    if (mOwned && mKey != _null)
        ::RegCloseKey(mKey);
    mKey = _null;
    mOwned = false;
}

bool RegistryKey::OpenSubKey(StringPtr name) {
    if (mKey == _null)
        return false;
    HKEY sub = _null;
    if (::RegCreateKeyExW(mKey, name, 0, _null, REG_OPTION_NON_VOLATILE, mAccess, _null, &sub, _null) !=
        ERROR_SUCCESS)
        return false;
    // The old key is closed only after the child opened, so a failure leaves the current key
    // usable.
    Close();
    mKey = sub;
    mOwned = true;
    return true;
}

bool RegistryKey::OpenExisting(StringPtr name) {
    if (mKey == _null)
        return false;
    HKEY sub = _null;
    if (::RegOpenKeyExW(mKey, name, 0, mAccess, &sub) != ERROR_SUCCESS)
        return false;
    Close();
    mKey = sub;
    mOwned = true;
    return true;
}

bool RegistryKey::SetString(StringPtr name, StringPtr value) {
    if (mKey == _null)
        return false;
    // The size includes the terminator: "abc" is 4 wide characters, so 8 bytes.
    DWORD bytes = (DWORD)((value.Length() + 1) * sizeof(_char));
    return ::RegSetValueExW(mKey, name, 0, REG_SZ, (const BYTE*)value.Text(), bytes) == ERROR_SUCCESS;
}

bool RegistryKey::GetString(StringPtr name, String& value) {
    if (mKey == _null)
        return false;
    _char buffer[1024];
    DWORD type = 0;
    // One character is held back so the terminator always fits. A value longer than 1023
    // characters fails the query instead of being cut.
    DWORD bytes = sizeof(buffer) - sizeof(_char);
    if (::RegQueryValueExW(mKey, name, _null, &type, (BYTE*)buffer, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // Stored strings need not end with a terminator.
    buffer[bytes / sizeof(_char)] = 0;
    value = buffer;
    return true;
}

bool RegistryKey::SetNumber(StringPtr name, _dword value) {
    if (mKey == _null)
        return false;
    DWORD number = value;
    return ::RegSetValueExW(mKey, name, 0, REG_DWORD, (const BYTE*)&number, sizeof(number)) == ERROR_SUCCESS;
}

bool RegistryKey::GetNumber(StringPtr name, _dword& value) {
    if (mKey == _null)
        return false;
    DWORD number = 0, type = 0, bytes = sizeof(number);
    // The type check keeps a string or binary value from being read as a number.
    if (::RegQueryValueExW(mKey, name, _null, &type, (BYTE*)&number, &bytes) != ERROR_SUCCESS || type != REG_DWORD)
        return false;
    value = number;
    return true;
}

bool RegistryKey::DeleteValue(StringPtr name) {
    return mKey != _null && ::RegDeleteValueW(mKey, name) == ERROR_SUCCESS;
}

// Sub keys go first: a key with sub keys cannot be deleted on every system.
static bool DeleteKeyTree(HKEY parent, const _char* name, int depth) {
    HKEY key = _null;
    // Past 32 levels the function does not descend; it only tries to delete the key, which
    // succeeds only where the system allows deleting a key that still has sub keys.
    if (depth < 32 && ::RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
        _char child[256];
        for (;;) {
            DWORD length = 256;
            // Always the first: each one found is deleted before the next look.
            if (::RegEnumKeyExW(key, 0, child, &length, _null, _null, _null, _null) != ERROR_SUCCESS ||
                !DeleteKeyTree(key, child, depth + 1))
                break;
        }
        ::RegCloseKey(key);
    }
    // The delete is tried even when the key could not be opened.
    return ::RegDeleteKeyW(parent, name) == ERROR_SUCCESS;
}

bool RegistryKey::DeleteSubKey(StringPtr name) {
    // The empty name is refused because opening an empty name gives the held key itself.
    return mKey != _null && !name.IsEmpty() && DeleteKeyTree(mKey, name, 0);
}

namespace Registry {

const _char* const _RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

String StartupCommand(StringPtr program, StringPtr arguments) {
    // The program is quoted so that spaces in its path do not split it: "C:\Program Files\x.exe"
    // with "-min" gives "\"C:\Program Files\x.exe\" -min".
    return FormatString(L"\"%ls\" %ls", program.Text(), arguments.Text());
}

bool SetStartupEntry(StringPtr program, StringPtr valueName, StringPtr arguments) {
    RegistryKey key(HKEY_CURRENT_USER, KEY_SET_VALUE | KEY_QUERY_VALUE);
    return key.OpenSubKey(_RUN_KEY) && key.SetString(valueName, StartupCommand(program, arguments));
}

} // namespace Registry
