// Value lookup in INI-style text, for scripts that read the game's own
// settings files.
#pragma once

#include "common/String.h"

// The value of key in section (both compared without case), or "" when the
// section or key is missing or the section is malformed before the key.
String IniLookup(StringPtr text, StringPtr section, StringPtr key);
