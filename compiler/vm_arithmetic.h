#ifndef ZALMIR_COMPILER_VM_ARITHMETIC_H
#define ZALMIR_COMPILER_VM_ARITHMETIC_H

// The byte code's 32-bit two's-complement arithmetic, shared by the
// interpreter and the constant folder so that both compute alike. Adding,
// multiplying, negating and shifting left go through unsigned words, where
// overflow wraps instead of being undefined.

#include <climits>
#include <cstdint>

#include "base/check.h"

namespace compiler
{
    namespace vm
    {
        inline int32_t wrap(uint32_t word)
        {
            return static_cast<int32_t>(word);
        }
        inline int32_t plus(int32_t a, int32_t b)
        {
            return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
        }
        inline int32_t mult(int32_t a, int32_t b)
        {
            return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
        }
        inline int32_t uminus(int32_t a)
        {
            return wrap(0u - static_cast<uint32_t>(a));
        }
        /// Requires: b != 0. INT_MIN / -1 wraps to INT_MIN.
        inline int32_t div(int32_t a, int32_t b)
        {
            ZALMIR_CHECK(b != 0);
            return b == -1 ? uminus(a) : a / b;
        }
        /// Requires: b != 0. INT_MIN % -1 is 0.
        inline int32_t mod(int32_t a, int32_t b)
        {
            ZALMIR_CHECK(b != 0);
            return b == -1 ? 0 : a % b;
        }
        /// Requires: b >= 0; only its low five bits count.
        inline int32_t blsh(int32_t a, int32_t b)
        {
            ZALMIR_CHECK(b >= 0);
            return wrap(static_cast<uint32_t>(a) << (b & 31));
        }
        /// Requires: b >= 0; only its low five bits count. Copies the sign bit in.
        inline int32_t brsh(int32_t a, int32_t b)
        {
            ZALMIR_CHECK(b >= 0);
            const int32_t shift = b & 31;
            // Negative values shift as the complement of a non-negative one, so
            // the result does not depend on how the compiler shifts signed words.
            return a >= 0 ? a >> shift : ~(~a >> shift);
        }
    }
}

#endif
