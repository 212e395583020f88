// Starting programs as plain processes.
#pragma once

#include "common/String.h"

namespace Process {

// Both texts go to the ANSI code page; one that does not fit in 1023 bytes
// is refused rather than cut, since a cut command line runs something else.
// An empty folder is the current one. True when the process was created.
bool Start(StringPtr commandLine, StringPtr folder);

} // namespace Process
