// Fixed values that stored files and peers depend on. They live here, and
// only here, so that a deployment can see (and, for new files, change) every
// built-in key of the storage layer in one place. Changing one makes existing
// archives unreadable.
#pragma once

#include "common/String.h"

namespace StorageSettings {

// Added into the byte with which each hash-archive item record is XOR-ed.
const _byte _ITEM_SCRAMBLE_CONSTANT = 0x6B;

// The table from which the pack password's 16-byte key is derived:
// key[i] = table[c & 0x7F] ^ (c & 0xFF) over the password's characters.
extern const _byte _PACK_PASSWORD_TABLE[128];

// The pack password: empty by default (nothing is scrambled). The resource
// manager sets it; streams and the hash archive read it.
void SetPackPassword(StringPtr password);
StringPtr PackPassword();
// The four key words derived from the password; false when it is empty.
bool PackPasswordKey(_dword key[4]);

// The main-thread load warning: when on, archives log each resource loaded
// on the UI thread. Off by default.
void SetMainThreadLoadWarning(bool on);
// Logs "[RM] Load resource in main thread : <name>" when the warning is on
// and the caller runs on the UI thread.
void WarnMainThreadLoad(StringPtr name);

} // namespace StorageSettings

namespace PackPassword {

// Applies the pack password scramble in place to bytes that sit at stream
// position `position`: the 4-byte word at each position p with p mod 8 = 0
// is XOR-ed with key word (p / 8) mod 4, and the other half of each 8-byte
// group is left alone. Applying it twice restores the bytes. False (nothing
// done) when no password is set.
bool Scramble(_byte* bytes, _dword count, _dword position);

} // namespace PackPassword
