/*
 * Helpers for debug output: path_tail shortens source paths for messages, and the other functions
 * print arrays of integers or doubles and byte counts. Each FILE overload runs its stream printer
 * through io::writeToFile.
 */
#include "base/debug.h"

#include "base/file_stream_buffer.h"

#include <cstring>

namespace
{
    /// Start of the component that ends just before position end of path:
    /// one past the previous slash, or the path's start.
    const char* componentStart(const char* path, const char* end)
    {
        while (end > path && end[-1] != '/') {
            --end;
        }
        return end;
    }
}

const char* path_tail(const char* path, const char* prefix)
{
    // With prefix "src" and path "a/b/src/x.cpp", the first step gives "src/x.cpp"; because that
    // begins with "src" and has a component before it, the result widens to "b/src/x.cpp".
    const char* lastSlash = std::strrchr(path, '/');
    if (lastSlash == nullptr) {
        return path;
    }
    const char* tail = componentStart(path, lastSlash);
    // tail == path means no component comes earlier, so there is nothing to widen to.
    if (tail != path && std::strncmp(tail, prefix, std::strlen(prefix)) == 0) {
        tail = componentStart(path, tail - 1);
    }
    return tail;
}

std::ostream& print_ints(std::ostream& os, const int32_t* values, size_t n)
{
    os << '(' << n << ")[";
    for (size_t k = 0; k < n; ++k) {
        os << ' ' << values[k];
    }
    return os << " ]";
}

std::ostream& print_ints_diff(std::ostream& os, const int32_t* a, const int32_t* b, size_t n)
{
    os << '[';
    for (size_t k = 0; k < n; ++k) {
        os << ' ' << a[k];
        if (a[k] != b[k]) {
            os << '*';
        }
    }
    os << " ]\n[";
    for (size_t k = 0; k < n; ++k) {
        os << ' ' << b[k];
        if (a[k] != b[k]) {
            os << '*';
        }
    }
    return os << " ]\n";
}

std::ostream& print_doubles(std::ostream& os, const double* values, size_t n)
{
    os << '(' << n << ")[";
    for (size_t k = 0; k < n; ++k) {
        os << ' ' << values[k];
    }
    return os << " ]";
}

std::ostream& print_size(std::ostream& os, uint64_t bytes)
{
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    // Below 1000 the count is printed whole. From 1000 to 1023 the quotient is 0 and the
    // remainder, say 1000, rounds to a tenth of 10, which carries and gives "1.0kB".
    if (bytes < 1000) {
        return os << bytes << units[0];
    }
    // The tenth is read from the remainder in the next smaller unit (0..1023)
    // as (r + 50) / 100, which reaches 10 near the top; it then carries.
    int shifts = 0;
    uint64_t quotient = bytes;
    // Shifts by 10 until the quotient fits in three digits or the unit reaches TB: 1536 stops at
    // shifts 1 with quotient 1 and remainder 512, so the tenth is (512 + 50) / 100 = 5 and the
    // output is "1.5kB".
    do {
        quotient >>= 10;
        ++shifts;
    } while (quotient > 999 && shifts < 4);
    uint64_t remainder = (bytes - (quotient << (10 * shifts))) >> (10 * (shifts - 1));
    uint64_t tenth = (remainder + 50) / 100;
    if (tenth >= 10) {
        ++quotient;
        tenth -= 10;
    }
    return os << quotient << '.' << tenth << units[shifts];
}

FILE* print_ints(FILE* file, const int32_t* values, size_t n)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_ints(os, values, n); });
}

FILE* print_ints_diff(FILE* file, const int32_t* a, const int32_t* b, size_t n)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_ints_diff(os, a, b, n); });
}

FILE* print_doubles(FILE* file, const double* values, size_t n)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_doubles(os, values, n); });
}

FILE* print_size(FILE* file, uint64_t bytes)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_size(os, bytes); });
}
