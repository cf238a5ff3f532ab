#ifndef ZALMIR_BASE_DEBUG_H
#define ZALMIR_BASE_DEBUG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "base/bit_vector.h"
#include "base/timing.h"

/// Debugging and statistics printers: each writes to a std::ostream and
/// returns it, or writes to a C FILE (through io::FileStreamBuffer) and
/// returns the file.

/// The last two components of path, or the last three when the second-to-last
/// begins with prefix; a path without "/" is returned whole. Points into path.
const char* path_tail(const char* path, const char* prefix);

/// "(n)[ v1 v2 ... ]".
std::ostream& print_ints(std::ostream& os, const int32_t* values, size_t n);
FILE* print_ints(FILE* file, const int32_t* values, size_t n);

/// "[ a1 a2* ... ]\n[ b1 b2* ... ]\n": each value marked "*" where the other
/// array differs.
std::ostream& print_ints_diff(std::ostream& os, const int32_t* a, const int32_t* b, size_t n);
FILE* print_ints_diff(FILE* file, const int32_t* a, const int32_t* b, size_t n);

/// "(n)[ v1 v2 ... ]" with the stream's default formatting.
std::ostream& print_doubles(std::ostream& os, const double* values, size_t n);
FILE* print_doubles(FILE* file, const double* values, size_t n);

/// A byte count in short form: "999B", "1.5kB", "16.0MB" (units up to TB).
/// The tenth is rounded and carries into the integer part ("2.0kB" for 2047).
std::ostream& print_size(std::ostream& os, uint64_t bytes);
FILE* print_size(FILE* file, uint64_t bytes);

#endif
