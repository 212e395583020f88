// The two XOR scramblers of stored data. Both are their own inverse.
#pragma once

#include "common/Digest.h"

namespace Scramble {

// The byte at stream offset p is XORed with byte (p mod 4) of key word
// ((p div 8) mod 4) when p mod 8 < 4 and left alone otherwise. Pass each piece
// of a stream with its own offset and any split gives the same result.
void Keyed(void* bytes, _dword count, const Digest128& key, _dword offset);
// XORs every byte with the value.
void Bytes(void* bytes, _dword count, _byte value);

} // namespace Scramble
