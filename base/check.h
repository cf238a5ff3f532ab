#ifndef ZALMIR_BASE_CHECK_H
#define ZALMIR_BASE_CHECK_H

/// Checked preconditions and invariants.
///
/// ZALMIR_CHECK(condition) states a precondition at the entry of an operation
/// (an index below the dimension, two indices that must differ, equal
/// dimensions). It is on unless NDEBUG is defined: on in Debug builds and in
/// tools/test, off (the condition not even evaluated) in Release builds.
///
/// ZALMIR_EXPENSIVE_CHECK(condition) states what costs more than the
/// operation it guards, such as the closure of a DBM after a closing
/// operation. It is on only when ZALMIR_EXPENSIVE_CHECKS is defined (the CMake
/// option of that name, which tools/test turns on) and NDEBUG is not.
///
/// A failed check writes "file:line: check failed: condition" to standard
/// error and aborts: a wrong index into a pooled matrix stays inside memory
/// that sanitizers consider valid, so only an explicit check stops it.

namespace base
{
    /// Writes the failed check to standard error and aborts.
    [[noreturn]] void checkFailed(const char* file, int line, const char* condition);
}

#define ZALMIR_CHECK_ALWAYS(condition)                                                                       \
    (__builtin_expect(static_cast<bool>(condition), 1)                                                       \
         ? static_cast<void>(0)                                                                              \
         : ::base::checkFailed(__FILE__, __LINE__, #condition))

// Off: the condition is only named inside sizeof, so that variables used
// solely by checks do not turn into warnings and nothing runs.
#define ZALMIR_CHECK_NEVER(condition) static_cast<void>(sizeof((condition) ? 1 : 0))

#ifdef NDEBUG
#define ZALMIR_CHECK(condition) ZALMIR_CHECK_NEVER(condition)
#define ZALMIR_EXPENSIVE_CHECK(condition) ZALMIR_CHECK_NEVER(condition)
#else
#define ZALMIR_CHECK(condition) ZALMIR_CHECK_ALWAYS(condition)
#ifdef ZALMIR_EXPENSIVE_CHECKS
#define ZALMIR_EXPENSIVE_CHECK(condition) ZALMIR_CHECK_ALWAYS(condition)
#else
#define ZALMIR_EXPENSIVE_CHECK(condition) ZALMIR_CHECK_NEVER(condition)
#endif
#endif

#endif
