#ifndef ZALMIR_DBM_MINGRAPH_INTERNAL_H
#define ZALMIR_DBM_MINGRAPH_INTERNAL_H

// Shared by the encoded-DBM writer and reader; not part of the interface.

#include <cstddef>
#include <cstdint>

#include "dbm/mingraph.h"
#include "dbm/scratch.h"

namespace dbm
{
    namespace mingraph_detail
    {
        using dbm::Scratch;

        enum FatalLine
        {
            READ_LINE,
            RELATION_LINE,
            COMPARE_LINE
        };

        /// Writes the fatal-error line for an encoded DBM that no writer
        /// produces and ends the process with exit status 2.
        [[noreturn]] void fatalInvalid(FatalLine line);

        inline uint32_t headerOf(mingraph_t encoded)
        {
            return static_cast<uint32_t>(encoded[0]);
        }

        inline uint32_t formatOf(uint32_t header)
        {
            return (header >> 16) & 7;
        }

        inline uint32_t dimensionOf(uint32_t header)
        {
            return header & 0xffff;
        }

        inline bool isMinimalGraph(uint32_t header)
        {
            return (header & MINGRAPH_MINIMAL) != 0;
        }

        /// Formats 2 and 3, and couples of the unused width code 3, are never
        /// written: meeting one means the stored data is corrupted.
        inline bool isInvalid(uint32_t header)
        {
            uint32_t format = formatOf(header);
            return format == 2 || format == 3 || (format >= 6 && ((header >> 19) & 3) == 3);
        }

        inline uint32_t countOf(mingraph_t encoded, uint32_t header)
        {
            return (header & MINGRAPH_COUNT_WORD) ? static_cast<uint32_t>(encoded[1]) : header >> 22;
        }

        /// First word of the stored bounds of a minimal graph.
        inline const int32_t* boundsOf(mingraph_t encoded, uint32_t header)
        {
            return encoded + ((header & MINGRAPH_COUNT_WORD) ? 2 : 1);
        }

        inline uint32_t boundWords(uint32_t count, bool is16)
        {
            return is16 ? (count + 1) / 2 : count;
        }

        /// Bound m of a minimal graph; 16-bit values are sign-extended.
        inline raw_t storedBound(const int32_t* bounds, uint32_t m, bool is16)
        {
            if (!is16) {
                return bounds[m];
            }
            uint32_t word = static_cast<uint32_t>(bounds[m >> 1]);
            return static_cast<int16_t>(static_cast<uint16_t>(word >> ((m & 1) * 16)));
        }

        /// Entry m of a full copy; the 16-bit infinity reads as BOUND_INF.
        inline raw_t fullEntry(const int32_t* body, uint32_t m, bool is16)
        {
            if (!is16) {
                return body[m];
            }
            raw_t value = storedBound(body, m, true);
            return value == MINGRAPH_INF_16 ? BOUND_INF : value;
        }

        inline bool testBit(const uint32_t* bits, uint32_t position)
        {
            return (bits[position >> 5] >> (position & 31)) & 1;
        }

        inline void setBit(uint32_t* bits, uint32_t position)
        {
            bits[position >> 5] |= 1u << (position & 31);
        }

        /// Calls visit(i, j, bound) for every stored constraint of a minimal
        /// graph, in stored order, until visit returns false. Returns false
        /// when stopped. Requires a valid minimal-graph header.
        template <typename Visit>
        inline bool visitConstraints(mingraph_t encoded, uint32_t header, Visit&& visit)
        {
            uint32_t dim = dimensionOf(header);
            uint32_t count = countOf(encoded, header);
            bool is16 = (header & MINGRAPH_16BIT) != 0;
            const int32_t* bounds = boundsOf(encoded, header);
            const uint32_t* layout = reinterpret_cast<const uint32_t*>(bounds + boundWords(count, is16));
            if (header & MINGRAPH_COUPLES) {
                uint32_t width = (header >> 19) & 3;
                uint32_t fieldBits = 4u << width;
                uint32_t coupleBits = 8u << width;
                uint32_t perWord = 32 / coupleBits;
                uint32_t mask = (1u << fieldBits) - 1;
                for (uint32_t m = 0; m < count; ++m) {
                    uint32_t couple = layout[m / perWord] >> ((m % perWord) * coupleBits);
                    if (!visit(couple & mask, (couple >> fieldBits) & mask, storedBound(bounds, m, is16))) {
                        return false;
                    }
                }
            } else {
                uint32_t words = mingraph_bit_words(dim);
                uint32_t m = 0;
                for (uint32_t w = 0; w < words && m < count; ++w) {
                    for (uint32_t bits = layout[w]; bits != 0 && m < count; bits &= bits - 1, ++m) {
                        uint32_t position = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
                        if (!visit(position / dim, position % dim, storedBound(bounds, m, is16))) {
                            return false;
                        }
                    }
                }
            }
            return true;
        }

        /// Classes of clocks with fixed mutual differences: fills next (the
        /// chain of each class, -1 after its last member) and representatives
        /// (one per class in ascending order, clock 0 first); returns the
        /// number of classes. Both arrays hold dim entries.
        uint32_t computeClasses(const raw_t* dbm, uint32_t dim, int32_t* next, uint32_t* representatives);
    }
}

#endif
