/*
 * Packs signed 32-bit values into fixed-width bit fields, either across an array of 32-bit words
 * or inside one handle word from a chosen bit, and reads them back with sign extension.
 * Field<LOG2W> holds the word-array loops for one width. Pack, Unpack and Equal adapt those loops
 * to the run signature that byWidth calls. The public word functions therefore switch on log2w
 * once and then run a loop whose width, mask and fields per word are constants. The handle
 * functions do the same job in a single word, computing width and mask at run time.
 */
#include "storage/bit_packing.h"

namespace storage
{
    namespace packing
    {
        namespace
        {
            // One instance per width, so that the shifts and masks are constants
            // on the store's hot path.
            template <uint32_t LOG2W>
            struct Field
            {
                // For LOG2W = 2: WIDTH 4, MASK 0xf, PER_WORD 8; for LOG2W = 4: WIDTH 16, MASK
                // 0xffff, PER_WORD 2.
                static constexpr uint32_t WIDTH = 1u << LOG2W;
                static constexpr uint32_t MASK = (1u << WIDTH) - 1;
                static constexpr uint32_t PER_WORD = 32 / WIDTH;

                static void pack(const int32_t* values, size_t n, uint32_t* words)
                {
                    uint32_t word = 0;
                    uint32_t shift = 0;
                    for (size_t k = 0; k < n; ++k) {
                        // Masking keeps only the low WIDTH bits, so a negative value keeps its
                        // two's-complement tail; -1 at width 4 becomes 0xf.
                        word |= (static_cast<uint32_t>(values[k]) & MASK) << shift;
                        shift += WIDTH;
                        // WIDTH divides 32, so the shift lands on exactly 32 after PER_WORD fields
                        // and no field straddles two words.
                        if (shift == 32) {
                            *words++ = word;
                            word = 0;
                            shift = 0;
                        }
                    }
                    // A partial last word is written with its unused high bits zero; when n is a
                    // multiple of PER_WORD nothing more is written, matching packedWords.
                    if (shift != 0) {
                        *words = word;
                    }
                }

                static int32_t read(const uint32_t* words, size_t k)
                {
                    // Field k sits in word k / PER_WORD at bit (k % PER_WORD) * WIDTH; e.g. width
                    // 4, k = 9 reads word 1, bits 4-7, and 0xf comes back as -1.
                    return signExtend((words[k / PER_WORD] >> ((k % PER_WORD) * WIDTH)) & MASK, WIDTH);
                }

                static void unpack(const uint32_t* words, size_t n, int32_t* values)
                {
                    for (size_t k = 0; k < n; ++k) {
                        values[k] = read(words, k);
                    }
                }

                static bool equal(const int32_t* values, size_t n, const uint32_t* words)
                {
                    for (size_t k = 0; k < n; ++k) {
                        // Comparison goes through read, so a value too wide for the field counts
                        // as unequal: 9 at width 4 reads back as -7.
                        if (values[k] != read(words, k)) {
                            return false;
                        }
                    }
                    return true;
                }
            };

            template <template <uint32_t> class Op, class... Args>
            auto byWidth(uint32_t log2w, Args... args)
            {
                // log2w 0 to 3 pick their own instance, and any other value runs the 16-bit one,
                // so width 32 has to be handled before calling here.
                switch (log2w) {
                case 0:
                    return Op<0>::run(args...);
                case 1:
                    return Op<1>::run(args...);
                case 2:
                    return Op<2>::run(args...);
                case 3:
                    return Op<3>::run(args...);
                default:
                    return Op<4>::run(args...);
                }
            }

            template <uint32_t L>
            struct Pack
            {
                static void run(const int32_t* values, size_t n, uint32_t* words)
                {
                    Field<L>::pack(values, n, words);
                }
            };

            template <uint32_t L>
            struct Unpack
            {
                static void run(const uint32_t* words, size_t n, int32_t* values)
                {
                    Field<L>::unpack(words, n, values);
                }
            };

            template <uint32_t L>
            struct Equal
            {
                static bool run(const int32_t* values, size_t n, const uint32_t* words)
                {
                    return Field<L>::equal(values, n, words);
                }
            };
        }

        void packWords(const int32_t* values, size_t n, uint32_t log2w, uint32_t* words)
        {
            byWidth<Pack>(log2w, values, n, words);
        }

        void unpackWords(const uint32_t* words, size_t n, uint32_t log2w, int32_t* values)
        {
            byWidth<Unpack>(log2w, words, n, values);
        }

        bool equalWords(const int32_t* values, size_t n, uint32_t log2w, const uint32_t* words)
        {
            return byWidth<Equal>(log2w, values, n, words);
        }

        uint32_t packHandle(const int32_t* values, size_t n, uint32_t log2w, uint32_t header, uint32_t start)
        {
            uint32_t width = 1u << log2w;
            uint32_t mask = (1u << width) - 1;
            for (size_t k = 0; k < n; ++k) {
                // Field k starts at bit start + k * width; e.g. log2w 3 with start 6 puts three
                // fields at bits 6, 14 and 22, ending at bit 30. Bits already set in header stay
                // set.
                header |= (static_cast<uint32_t>(values[k]) & mask) << (start + k * width);
            }
            return header;
        }

        void unpackHandle(uint32_t handle, size_t n, uint32_t log2w, uint32_t start, int32_t* values)
        {
            uint32_t width = 1u << log2w;
            uint32_t mask = (1u << width) - 1;
            for (size_t k = 0; k < n; ++k) {
                // At width 1 signExtend yields 0 or -1, so 1-bit fields hold only those two
                // values.
                values[k] = signExtend((handle >> (start + k * width)) & mask, width);
            }
        }

        bool equalHandle(const int32_t* values, size_t n, uint32_t log2w, uint32_t handle, uint32_t start)
        {
            uint32_t width = 1u << log2w;
            uint32_t mask = (1u << width) - 1;
            for (size_t k = 0; k < n; ++k) {
                if (values[k] != signExtend((handle >> (start + k * width)) & mask, width)) {
                    return false;
                }
            }
            return true;
        }
    }
}
