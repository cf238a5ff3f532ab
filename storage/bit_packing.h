#ifndef ZALMIR_STORAGE_BIT_PACKING_H
#define ZALMIR_STORAGE_BIT_PACKING_H

#include <cstddef>
#include <cstdint>

/// Packing of 32-bit values into fields of w = 2^log2w bits (w = 1 .. 16):
/// each value keeps its low w bits, fields are laid out from the lowest bit
/// upwards, 32 / w to a word, none straddling two words; reading
/// sign-extends every field (two's complement of w bits). Width 32 is a
/// plain copy and is not handled here.

namespace storage
{
    namespace packing
    {
        /// The w-bit field read back as a signed number.
        inline int32_t signExtend(uint32_t field, uint32_t width)
        {
            uint32_t m = 1u << (width - 1);
            return static_cast<int32_t>(field & (m - 1)) - static_cast<int32_t>(field & m);
        }

        /// Number of words that n fields of 2^log2w bits take.
        inline size_t packedWords(size_t n, uint32_t log2w)
        {
            return (n * (size_t(1) << log2w) + 31) / 32;
        }

        /// Writes packedWords(n, log2w) words; the high bits of the last word are zero.
        void packWords(const int32_t* values, size_t n, uint32_t log2w, uint32_t* words);

        /// Reads n fields back into values.
        void unpackWords(const uint32_t* words, size_t n, uint32_t log2w, int32_t* values);

        /// True when every field read back equals its value.
        bool equalWords(const int32_t* values, size_t n, uint32_t log2w, const uint32_t* words);

        /// header with the n fields or-ed in from bit start upwards (the
        /// caller guarantees start + n * w <= 32).
        uint32_t packHandle(const int32_t* values, size_t n, uint32_t log2w, uint32_t header, uint32_t start);

        /// Reads n fields from bit start of handle into values.
        void unpackHandle(uint32_t handle, size_t n, uint32_t log2w, uint32_t start, int32_t* values);

        /// True when the n fields from bit start of handle equal values.
        bool equalHandle(const int32_t* values, size_t n, uint32_t log2w, uint32_t handle, uint32_t start);
    }
}

#endif
