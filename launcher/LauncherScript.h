// The launcher's scripts: the script manager, the _launcher object and the
// start-up scripts config.lua and launcher.lua.
#pragma once

#include "common/String.h"

// Takes or creates the script manager and exposes _launcher, _info and print.
// False while the process has no script engine.
bool StartScripting();
// Runs an embedded "WEXELRES" script, else the file of that name in the
// current folder, else nothing. With expand, the bytes first go through the
// compressed-container expansion. True when a script was found and run
// (whether or not it raised an error).
bool RunStartupScript(StringPtr name, bool expand);
void StopScripting();
