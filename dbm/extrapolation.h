#ifndef ZALMIR_DBM_EXTRAPOLATION_H
#define ZALMIR_DBM_EXTRAPOLATION_H

#include <cstdint>

#include "dbm/bound.h"

/// Extrapolations of one closed, non-empty DBM by bound arrays.
///
/// A bound array holds one plain constant (not a raw bound) per clock, index 0
/// for the reference clock: the largest constant the clock is compared with
/// (M), or compared with in lower-bound guards (L) or upper-bound guards (U).
/// BOUND_ARRAY_MINUS_INF marks a clock never compared with such a constant.
///
/// Each extrapolation only widens the zone, keeps it non-empty and leaves it
/// closed; it does nothing when dim < 2. The arrays are read only and must
/// hold dim entries.

/// Minus infinity in a bound array.
constexpr int32_t BOUND_ARRAY_MINUS_INF = -1073741823;

namespace dbm
{
    using ::BOUND_ARRAY_MINUS_INF;
}

/// Lower/upper extrapolation with L = U = max.
void dbm_extrapolate_max(raw_t* dbm, uint32_t dim, const int32_t* max);

/// Diagonal extrapolation by maximal bounds.
void dbm_extrapolate_max_diagonal(raw_t* dbm, uint32_t dim, const int32_t* max);

/// Lower/upper extrapolation.
void dbm_extrapolate_lu(raw_t* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper);

/// Diagonal lower/upper extrapolation.
void dbm_extrapolate_lu_diagonal(raw_t* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper);

/// Closure through the pivots k in ascending order for which first[k] or
/// second[k] is not BOUND_ARRAY_MINUS_INF; no emptiness test.
void dbm_close_bounded(raw_t* dbm, uint32_t dim, const int32_t* first, const int32_t* second);

#endif
