// A small owner of a registry key handle, and the per-user start-up entry.
#pragma once

#include "common/String.h"

#include <windows.h>

class RegistryKey {
public:
    // Holds a key without owning it (a predefined root such as HKEY_CURRENT_USER).
    RegistryKey(HKEY key, REGSAM access);
    ~RegistryKey();

    // Replaces the held key by its sub key, created when missing (non-volatile).
    bool OpenSubKey(StringPtr name);
    // Replaces the held key by its sub key only when it exists; a missing
    // key is never created. False (and the key unchanged) otherwise.
    bool OpenExisting(StringPtr name);
    bool IsOpen() const { return mKey != _null; }
    HKEY Key() const { return mKey; }

    bool SetString(StringPtr name, StringPtr value);
    // False when missing, not a string, or longer than 1023 units.
    bool GetString(StringPtr name, String& value);
    bool SetNumber(StringPtr name, _dword value);
    bool GetNumber(StringPtr name, _dword& value);
    bool DeleteValue(StringPtr name);
    // Deletes the named sub key with everything below it. An empty name is
    // refused: it would be the held key itself.
    bool DeleteSubKey(StringPtr name);

private:
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    void Close();

    HKEY mKey;
    REGSAM mAccess;
    bool mOwned;
};

namespace Registry {

extern const _char* const _RUN_KEY;

// The value "\"<program>\" <arguments>" under the current user's Run key.
String StartupCommand(StringPtr program, StringPtr arguments);
bool SetStartupEntry(StringPtr program, StringPtr valueName, StringPtr arguments);

} // namespace Registry
