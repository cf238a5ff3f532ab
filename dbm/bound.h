#ifndef ZALMIR_DBM_BOUND_H
#define ZALMIR_DBM_BOUND_H

#include <cstdint>

/// Raw bounds: one signed 32-bit word encodes a constraint x_i - x_j < c or
/// x_i - x_j <= c. "<= c" is 2c + 1, "< c" is 2c: the low bit is 1 for a
/// non-strict bound and the constant is the raw value shifted right by one.
/// A smaller raw value is a tighter bound.
///
/// BOUND_INF stands for "no bound"; it is never added to anything: every
/// operation tests for it first. Callers keep constants small enough that the
/// sum of two finite raw bounds fits in 32 bits.

typedef int32_t raw_t;

/// x_i - x_j <= 0.
constexpr raw_t BOUND_LE_0 = 1;
/// x_i - x_j < 0.
constexpr raw_t BOUND_LT_0 = 0;
/// No bound (formally the strict bound 1073741823).
constexpr raw_t BOUND_INF = 0x7ffffffe;
/// The largest finite raw bound.
constexpr raw_t BOUND_FINITE_MAX = 0x7ffffffd;
/// The constant of BOUND_INF.
constexpr int32_t BOUND_INF_CONSTANT = 1073741823;

/// The raw bound "< c" (strict) or "<= c". Multiplication rather than a left
/// shift keeps negative constants well defined.
constexpr raw_t dbm_bound(int32_t constant, bool strict)
{
    return constant * 2 + (strict ? 0 : 1);
}

/// "<= c".
constexpr raw_t dbm_bound_le(int32_t constant)
{
    return constant * 2 + 1;
}

/// "< c".
constexpr raw_t dbm_bound_lt(int32_t constant)
{
    return constant * 2;
}

/// The constant c of a raw bound (1073741823 for BOUND_INF).
constexpr int32_t dbm_raw_constant(raw_t raw)
{
    return raw >> 1;  // arithmetic shift: floor(raw / 2) also for negative raw values
}

constexpr bool dbm_raw_is_strict(raw_t raw)
{
    return (raw & 1) == 0;
}

constexpr bool dbm_raw_is_weak(raw_t raw)
{
    return (raw & 1) != 0;
}

constexpr bool dbm_raw_is_finite(raw_t raw)
{
    return raw != BOUND_INF;
}

/// The complement of x_i - x_j (<|<=) c as a bound on x_j - x_i: 1 - raw.
/// Only for finite bounds.
constexpr raw_t dbm_raw_negate(raw_t raw)
{
    return 1 - raw;
}

/// The bound of a path through two finite bounds: the constants add and the
/// sum is non-strict only when both are.
constexpr raw_t dbm_raw_add(raw_t a, raw_t b)
{
    return a + b - ((a | b) & 1);
}

/// As dbm_raw_add but BOUND_INF when either term is infinite.
constexpr raw_t dbm_raw_add_inf(raw_t a, raw_t b)
{
    return (a == BOUND_INF || b == BOUND_INF) ? BOUND_INF : dbm_raw_add(a, b);
}

/// The non-strict form of a bound with the same constant; BOUND_INF stays
/// BOUND_INF (setting its low bit would make it a finite, odd value).
constexpr raw_t dbm_raw_relax(raw_t raw)
{
    return raw == BOUND_INF ? BOUND_INF : (raw | 1);
}

/// The strict form of a bound with the same constant.
constexpr raw_t dbm_raw_strict(raw_t raw)
{
    return raw & ~1;
}

namespace dbm
{
    using ::BOUND_FINITE_MAX;
    using ::BOUND_INF;
    using ::BOUND_INF_CONSTANT;
    using ::BOUND_LE_0;
    using ::BOUND_LT_0;
    using ::raw_t;
}

#endif
