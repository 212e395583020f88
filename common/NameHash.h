// The three case-insensitive hashes of resource names, over UTF-16 code units
// with a-z folded to A-Z first. All arithmetic wraps at 32 bits.
#pragma once

#include "common/String.h"

namespace NameHash {

_dword Hash1(StringPtr text);
_dword Hash2(StringPtr text);
_dword Hash3(StringPtr text);

} // namespace NameHash
