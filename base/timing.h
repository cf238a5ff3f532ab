#ifndef ZALMIR_BASE_TIMING_H
#define ZALMIR_BASE_TIMING_H

#include <cstdint>
#include <cstdio>

/// Processor time used by the process so far, in seconds.
double cpu_time();

/// Advances the progress spinner on file: writes the next of the characters
/// | / - \ and a backspace, then flushes. Does nothing (and does not advance)
/// when the terminal is dumb or file is not a terminal.
void spinner_step(FILE* file);

/// True when the environment variable TERM equals "dumb"; read once, on first
/// use. Writable so that a caller (or a test) can override the detection.
bool& dumbTerminal();

/// Number of spinner characters written so far.
uint32_t& spinnerCounter();

#endif
