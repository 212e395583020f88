// Process environment variables (flags between launcher instances) and the
// operating-system generation.
#pragma once

#include "common/String.h"

namespace Environment {

const _dword _MAX_VALUE_UNITS = 1023;

// Sets the variable to "%.8x" of the number.
bool SetNumber(StringPtr name, _dword number);
// False when the variable is missing or longer than 1023 units.
bool Text(StringPtr name, String& value);
// The value read as hexadecimal; false when missing or not a number.
bool Number(StringPtr name, _dword& number);

// The real version, whatever the program's manifest says.
bool SystemVersion(_dword& major, _dword& minor);
// 1 for 5.0, 2 for 5.1, 3 for 5.2, 4 for 6.0, 5 for 6.1 and later 6.x, else 0.
int SystemGeneration();
int GenerationOf(_dword major, _dword minor);

} // namespace Environment
