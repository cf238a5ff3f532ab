#ifndef ZALMIR_DBM_TOUCHED_CLOCKS_H
#define ZALMIR_DBM_TOUCHED_CLOCKS_H

// Internal to the DBM operations that tighten several bounds and then
// re-close only what they touched.

#include "dbm/dbm.h"

#include <cstring>

// A zeroed clock bit set of ceil(dim / 32) words in the caller's frame: alloca
// keeps the hot constraint paths free of heap traffic for every dimension.
#define DBM_STACK_BITS(name, dim)                                                                            \
    uint32_t* name = static_cast<uint32_t*>(__builtin_alloca(dbm_bits_words(dim) * sizeof(uint32_t)));       \
    std::memset(name, 0, dbm_bits_words(dim) * sizeof(uint32_t))

namespace dbm
{
    inline void markClock(uint32_t* bits, uint32_t clock)
    {
        bits[clock >> 5] |= 1u << (clock & 31);
    }

    /// The bounds a pass lowered: one change is re-closed through its pair,
    /// several through the touched clocks.
    struct TouchedClocks
    {
        uint32_t* bits;  ///< DBM_STACK_BITS of the caller
        uint32_t changes = 0;
        uint32_t lastI = 0;
        uint32_t lastJ = 0;

        explicit TouchedClocks(uint32_t* bits) : bits(bits) {}

        void record(uint32_t i, uint32_t j)
        {
            markClock(bits, i);
            markClock(bits, j);
            lastI = i;
            lastJ = j;
            ++changes;
        }

        /// Re-closes the matrix after the recorded changes; false when the
        /// closure finds it empty.
        bool close(raw_t* matrix, uint32_t dim) const
        {
            if (changes == 1) {
                dbm_close_pair(matrix, dim, lastI, lastJ);
                return true;
            }
            return changes == 0 || dbm_close_touched(matrix, dim, bits);
        }
    };
}

#endif
