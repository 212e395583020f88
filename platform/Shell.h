// Shell execution (open, default verb, elevation) and shell shortcuts.
#pragma once

#include "common/String.h"

namespace ShellApi {

// The first argument is the file, the others its parameters, each quoted;
// false for an empty command line.
bool OpenCommandLine(StringPtr commandLine);
// The file with the shell's default verb.
bool Run(StringPtr file, StringPtr parameters);
// "runas" from Windows Vista on, "open" before, window hidden; true when the
// shell accepted the request.
bool RunElevated(StringPtr file, StringPtr parameters);

// Saves a shell link; the icon (index 0) only when an icon file is given.
bool CreateShortcut(StringPtr target, StringPtr folder, StringPtr linkFile, StringPtr description,
                    StringPtr arguments, StringPtr iconFile);

} // namespace ShellApi
