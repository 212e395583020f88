// The run loop: passes of a front loop chosen by the launch mode, the
// game-window phase and a reset, until the exit state becomes non-zero.
#pragma once

void RunLoop();
// One pass; exposed for tests.
void RunPass();
