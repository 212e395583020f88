// Stamps of a program's start-up steps, for benchmarks that need to see where
// a start spends its time.
//
// When the environment variable "MC_STEP_STAMPS" holds a plain file name,
// every Mark appends the line "<performance counter> <step>" to that file in
// the temporary folder. The counter is the system-wide one, so the program
// that started this one reads the stamps on its own clock. Each line is
// written at once: a benchmark may end the process as soon as it has seen
// what it waits for. Without the variable a Mark costs one test of a flag.
#pragma once

namespace StepStamps {

void Mark(const char* step);
// "<what> <number>", for steps that repeat (frame windows by index).
void Mark(const char* what, int number);
// Closes the file and reads the variable again at the next mark (tests).
void Restart();

} // namespace StepStamps
