// Hosting of the game's loader module in the main window.
#pragma once

#include "common/Array.h"
#include "common/String.h"

// Runs while the game is up; returns at once unless the game stage is 2 or
// the launch mode is 2.
void RunGameWindowPhase();
// Mode 2: obtains and starts the loader directly.
void PrepareLoader(StringPtr name, int size, const Array<String>& params);
// Idle callback of the main window while the game page loads.
bool PollGameParams(_dword elapsed);
void UnloadLoader();
// Calls the game window's destroy callback and destroys it.
void DestroyGameWindow();
