/*
 * Finds which bounds of a closed DBM are needed to rebuild it, then packs the DBM into a block of
 * words from the caller's allocator, with the encoding starting offset words into the block.
 * mingraph_encode sends dimensions up to 2 to a fixed small form and writes a full copy when no
 * minimal graph is wanted. Otherwise it runs mingraph_analyse, drops lower bounds with
 * mingraph_drop_lower_bounds and passes the remaining bit matrix to encodeMinimalGraph.
 * mingraph_analyse groups clocks with fixed differences through computeClasses, tests bounds
 * between class representatives for redundancy on a padded matrix, and links each class into a
 * cycle. encodeMinimalGraph picks the smallest of three layouts (a full copy, bounds plus bit
 * matrix, or bounds plus packed index couples), and mingraph_size_words recovers the block size
 * from the header.
 */
#include "dbm/mingraph.h"

#include "base/word_array.h"
#include "dbm/mingraph_internal.h"

using namespace dbm::mingraph_detail;

namespace dbm
{
    namespace mingraph_detail
    {
        // Groups clocks whose differences are fixed: clock j joins representative k's class when
        // [k][j] and [j][k] are both finite and their constants sum to zero. next threads each
        // class as a list from its representative, ending in -1, and representatives receives one
        // clock per class in ascending order; the class count is returned. For dim 3 with [1][2] =
        // <=3, [2][1] = <=-3 and clock 0 alone, the result is representatives {0, 1}, next = {-1,
        // 2, -1}, and 2 is returned.
        uint32_t computeClasses(const raw_t* dbm, uint32_t dim, int32_t* next, uint32_t* representatives)
        {
            // 0 marks an unplaced clock: clock 0 opens the first class and is
            // never anybody's successor.
            for (uint32_t k = 0; k < dim; ++k) {
                next[k] = 0;
            }
            uint32_t classes = 0;
            for (uint32_t k = 0; k < dim; ++k) {
                if (next[k] != 0) {
                    continue;
                }
                representatives[classes++] = k;
                uint32_t last = k;
                const raw_t* row = dbm + k * dim;
                for (uint32_t j = k + 1; j < dim; ++j) {
                    raw_t forward = row[j];
                    raw_t backward = dbm[j * dim + k];
                    if (next[j] == 0 && forward != BOUND_INF && backward != BOUND_INF
                        && dbm_raw_constant(forward) + dbm_raw_constant(backward) == 0) {
                        // Linked members only get indices j > k, which are positive, so a link
                        // never reads as 0.
                        next[last] = static_cast<int32_t>(j);
                        last = j;
                    }
                }
                // Closing the list also makes the last member's next non-zero, so every clock
                // placed in this class is skipped by later representatives and by the inner test.
                next[last] = -1;
            }
            return classes;
        }
    }
}

namespace
{
    // Any value written in 16-bit halves must have a magnitude below this limit, in the fixed
    // dim-2 form as well as in the full and minimal forms.
    constexpr uint32_t MAGNITUDE_16_LIMIT = 32766;

    /// Sets the bit and tells whether it was clear.
    bool markNew(uint32_t* bits, uint32_t position)
    {
        // Bit position p lives in word p >> 5 at bit p & 31; returning whether the bit was clear
        // lets callers count an entry once even if it is marked twice.
        uint32_t mask = 1u << (position & 31);
        uint32_t& word = bits[position >> 5];
        bool fresh = (word & mask) == 0;
        word |= mask;
        return fresh;
    }

#if defined(__GNUC__) || defined(__clang__)
    typedef int32_t lanes_t __attribute__((vector_size(16)));
    typedef uint32_t unsigned_lanes_t __attribute__((vector_size(16)));

    /// Lanes still open after the path first + pivot: open stays set where
    /// the pivot entry is infinite or the path is looser than the direct
    /// bound. Unsigned arithmetic: an infinite lane is computed and discarded.
    inline lanes_t stillOpen(lanes_t open, unsigned_lanes_t firstLanes, const raw_t* pivot, lanes_t direct)
    {
        // Per lane the sum is first + second - ((first | second) & 1). Vector comparisons yield -1
        // in true lanes and 0 otherwise, so the AND keeps a lane at -1 only while it stays open.
        const unsigned_lanes_t ones = {1, 1, 1, 1};
        const lanes_t infinity = {BOUND_INF, BOUND_INF, BOUND_INF, BOUND_INF};
        unsigned_lanes_t second;
        __builtin_memcpy(&second, pivot, sizeof second);
        lanes_t sum = reinterpret_cast<lanes_t>(firstLanes + second - ((firstLanes | second) & ones));
        return open & ((reinterpret_cast<lanes_t>(second) == infinity) | (sum > direct));
    }

    /// The redundancy pass over a padded matrix of LANES * 4 columns, with
    /// the row and its open marks held in registers: open[b] of row x ends
    /// non-zero where no pivot z implies [x][b].
    template <uint32_t LANES>
    void openEntries(const raw_t* reduced, uint32_t classes, uint32_t x, int32_t* open)
    {
        // Row x is loaded once as direct and all marks start at -1 (open); each usable pivot z
        // narrows the marks of all stride lanes together. Because reduced has a BOUND_INF
        // diagonal, pivot x is skipped and pivot z never closes [x][z]; padding lanes meet
        // infinite pivot entries and stay open, and the caller reads only the first classes
        // entries.
        constexpr uint32_t stride = 4 * LANES;
        const raw_t* rowA = reduced + x * stride;
        lanes_t direct[LANES];
        lanes_t marks[LANES];
        for (uint32_t v = 0; v < LANES; ++v) {
            __builtin_memcpy(&direct[v], rowA + 4 * v, sizeof direct[v]);
            marks[v] = lanes_t{-1, -1, -1, -1};
        }
        for (uint32_t z = 0; z < classes; ++z) {
            raw_t first = rowA[z];
            // A pivot whose own entry is implied through w implies nothing
            // that w does not (the zone is closed).
            if (first == BOUND_INF || marks[z >> 2][z & 3] == 0) {
                continue;
            }
            const uint32_t f = static_cast<uint32_t>(first);
            const unsigned_lanes_t firstLanes = {f, f, f, f};
            const raw_t* pivot = reduced + z * stride;
            for (uint32_t v = 0; v < LANES; ++v) {
                marks[v] = stillOpen(marks[v], firstLanes, pivot + 4 * v, direct[v]);
            }
        }
        for (uint32_t v = 0; v < LANES; ++v) {
            __builtin_memcpy(open + 4 * v, &marks[v], sizeof marks[v]);
        }
    }
#endif

    /// As openEntries for any width, one entry at a time.
    void openEntriesAnyWidth(const raw_t* reduced, uint32_t classes, uint32_t stride, uint32_t x,
                             int32_t* open)
    {
        // Gives the same meaning as openEntries: -1 marks an open entry, 0 one closed by a pivot
        // whose path bound first + second is at most the direct bound; the padding past classes is
        // set to -1 but never tested.
        const raw_t* rowA = reduced + x * stride;
        for (uint32_t b = 0; b < stride; ++b) {
            open[b] = -1;
        }
        for (uint32_t z = 0; z < classes; ++z) {
            raw_t first = rowA[z];
            if (first == BOUND_INF || open[z] == 0) {
                continue;
            }
            const raw_t* pivot = reduced + z * stride;
            for (uint32_t b = 0; b < classes; ++b) {
                raw_t second = pivot[b];
                if (second != BOUND_INF && dbm_raw_add(first, second) <= rowA[b]) {
                    open[b] = 0;
                }
            }
        }
    }

    /// 16-bit value of a full-copy entry.
    uint32_t fullHalf(raw_t value)
    {
        // Example: raw -3 becomes 0xfffd, and BOUND_INF becomes MINGRAPH_INF_16 cut to its low 16
        // bits.
        return static_cast<uint32_t>(value == BOUND_INF ? MINGRAPH_INF_16 : value) & 0xffff;
    }

    // The allocator receives offset + words as a size_t, so the caller's offset leading words come
    // before the encoding, which every encoder here writes starting at block[offset].
    int32_t* allocateBlock(mingraph_allocator_t allocate, void* context, uint32_t offset, uint32_t words)
    {
        return allocate(static_cast<size_t>(offset) + words, context);
    }

    // Writes a header-only encoding, used for dimensions 0 and 1 and for zones whose minimal graph
    // ends up empty.
    int32_t* encodeSingleWord(uint32_t header, void* context, mingraph_allocator_t allocate, uint32_t offset)
    {
        int32_t* block = allocateBlock(allocate, context, offset, 1);
        block[offset] = static_cast<int32_t>(header);
        return block;
    }

    /// The fixed form of dimensions 0, 1 and 2, chosen whatever the flags say.
    int32_t* encodeSmall(const raw_t* dbm, uint32_t dim, void* context, mingraph_allocator_t allocate,
                         uint32_t offset)
    {
        // Dimensions 0 and 1 store just the dimension; for dimension 2, dbm[1] is [0][1] and
        // dbm[2] is [1][0].
        if (dim <= 1) {
            return encodeSingleWord(dim, context, allocate, offset);
        }
        raw_t lower = dbm[1];
        raw_t upper = dbm[2];
        if (lower == BOUND_LE_0 && upper == BOUND_INF) {
            return encodeSingleWord(2 | MINGRAPH_UNBOUNDED, context, allocate, offset);
        }
        uint32_t magnitude = 0;
        if (lower != BOUND_INF) {
            // x ^ (x >> 31) is x for non-negative x and -x - 1 for negative x; the OR of the two
            // results is at least as large as either, so one comparison covers both bounds.
            // Example: lower -5 gives 4, upper 10 gives 10, OR 14 is below the limit, so two words
            // are written: the header and lower | upper << 16.
            magnitude |= static_cast<uint32_t>(lower ^ (lower >> 31));
        }
        if (upper != BOUND_INF) {
            magnitude |= static_cast<uint32_t>(upper ^ (upper >> 31));
        }
        if (magnitude < MAGNITUDE_16_LIMIT) {
            int32_t* block = allocateBlock(allocate, context, offset, 2);
            block[offset] = static_cast<int32_t>(2 | MINGRAPH_16BIT);
            block[offset + 1] = static_cast<int32_t>(fullHalf(lower) | (fullHalf(upper) << 16));
            return block;
        }
        // Otherwise three words: header 2 without the 16-bit flag, then the two raw bounds.
        int32_t* block = allocateBlock(allocate, context, offset, 3);
        block[offset] = 2;
        block[offset + 1] = lower;
        block[offset + 2] = upper;
        return block;
    }

    // Header plus one word per off-diagonal entry, or half a word each with 16-bit values; dim 3
    // gives 7 words or 4. For dim 2 it matches encodeSmall's three- and two-word forms, and for
    // dims 0 and 1 its single word.
    uint32_t fullWords(uint32_t dim, bool use16)
    {
        return use16 ? 1 + dim * (dim - 1) / 2 : 1 + dim * (dim - 1);
    }

    uint32_t coupleWidthCode(uint32_t dim)
    {
        // Code c gives index fields of 4 << c bits (4, 8 or 16), wide enough for indices up to dim
        // - 1: dim 16 needs 4 bits for 15, dim 256 needs 8 bits for 255.
        return dim <= 16 ? 0 : (dim <= 256 ? 1 : 2);
    }

    uint32_t coupleWords(uint32_t count, uint32_t widthCode)
    {
        // Each couple takes 8 << widthCode bits, rounded up to whole words in 64-bit arithmetic so
        // large counts cannot overflow. Example: 5 couples at code 0 take 40 bits, so 2 words.
        return static_cast<uint32_t>((static_cast<uint64_t>(count) * (8u << widthCode) + 31) / 32);
    }

    /// The off-diagonal entries in row-major order, one word each or two per
    /// word (the first in the low half).
    void writeFullCopy(int32_t* out, const raw_t* dbm, uint32_t dim, bool use16)
    {
        // Example: dim 3 has 6 off-diagonal entries, written as [0][1], [0][2], [1][0], [1][2],
        // [2][0], [2][1].
        out[0] = static_cast<int32_t>(dim | (use16 ? MINGRAPH_16BIT : 0));
        int32_t* body = out + 1;
        if (!use16) {
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    if (i != j) {
                        *body++ = dbm[i * dim + j];
                    }
                }
            }
            return;
        }
        // d(d-1) is even, so the halves fill the words exactly.
        bool high = false;
        // pending holds the half of an even-numbered entry until the next entry completes the word
        // as its high half.
        uint32_t pending = 0;
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (i == j) {
                    continue;
                }
                uint32_t half = fullHalf(dbm[i * dim + j]);
                if (high) {
                    *body++ = static_cast<int32_t>(pending | (half << 16));
                } else {
                    pending = half;
                }
                high = !high;
            }
        }
    }

    int32_t* encodeFullCopy(const raw_t* dbm, uint32_t dim, bool use16, void* context,
                            mingraph_allocator_t allocate, uint32_t offset)
    {
        int32_t* block = allocateBlock(allocate, context, offset, fullWords(dim, use16));
        writeFullCopy(block + offset, dbm, dim, use16);
        return block;
    }

    /// Writes the bounds of the marked entries in bit order; returns the word
    /// after them (a 16-bit pad included).
    int32_t* writeBounds(int32_t* out, const raw_t* dbm, uint32_t dim, const uint32_t* bits, uint32_t count,
                         bool use16)
    {
        // Set bits are visited in ascending position, lowest first via ctz and cleared with word
        // &= word - 1; the position i * dim + j is also the index into dbm. The scan stops after
        // count bounds. In 16-bit mode an even m overwrites its word with the low half, so no
        // clearing is needed, and the odd m that follows ORs in the high half.
        uint32_t words = mingraph_bit_words(dim);
        uint32_t m = 0;
        for (uint32_t w = 0; w < words && m < count; ++w) {
            for (uint32_t word = bits[w]; word != 0 && m < count; word &= word - 1, ++m) {
                uint32_t position = w * 32 + static_cast<uint32_t>(__builtin_ctz(word));
                raw_t bound = dbm[position];
                if (!use16) {
                    out[m] = bound;
                } else if ((m & 1) == 0) {
                    out[m >> 1] = static_cast<int32_t>(static_cast<uint32_t>(bound) & 0xffff);
                } else {
                    out[m >> 1] = static_cast<int32_t>(static_cast<uint32_t>(out[m >> 1])
                                                       | (static_cast<uint32_t>(bound) << 16));
                }
            }
        }
        return out + boundWords(count, use16);
    }

    void writeCouples(int32_t* out, uint32_t dim, const uint32_t* bits, uint32_t count, uint32_t widthCode)
    {
        // The words are zeroed first because couples are ORed in. Each couple is row | column <<
        // fieldBits, packed perWord to a word from the low end. Example: dim 10 (code 0), entry
        // [2][7] at position 27 becomes 2 | 7 << 4 = 0x72; as m = 5 with 4 per word, it goes to
        // word 1, shifted 8 bits.
        uint32_t fieldBits = 4u << widthCode;
        uint32_t coupleBits = 8u << widthCode;
        uint32_t perWord = 32 / coupleBits;
        uint32_t words = coupleWords(count, widthCode);
        for (uint32_t w = 0; w < words; ++w) {
            out[w] = 0;
        }
        uint32_t* couples = reinterpret_cast<uint32_t*>(out);
        uint32_t bitWords = mingraph_bit_words(dim);
        uint32_t m = 0;
        for (uint32_t w = 0; w < bitWords && m < count; ++w) {
            for (uint32_t word = bits[w]; word != 0 && m < count; word &= word - 1, ++m) {
                uint32_t position = w * 32 + static_cast<uint32_t>(__builtin_ctz(word));
                uint32_t couple = (position / dim) | ((position % dim) << fieldBits);
                couples[m / perWord] |= couple << ((m % perWord) * coupleBits);
            }
        }
    }

    /// Chooses and writes the smallest layout of a minimal graph with count >= 1
    /// constraints.
    int32_t* encodeMinimalGraph(const raw_t* dbm, uint32_t dim, const uint32_t* bits, uint32_t count,
                                bool allow16, void* context, mingraph_allocator_t allocate, uint32_t offset)
    {
        // Both index layouts share the header, an optional count word and the bounds. Counts of
        // 1024 or more take their own word; smaller counts sit in the header from bit 22, above
        // the width code at bit 19.
        bool use16 = allow16 && dbm_bound_magnitude(dbm, dim) < MAGNITUDE_16_LIMIT;
        uint32_t countWord = count >= 1024 ? 1 : 0;
        uint32_t bounds = boundWords(count, use16);
        uint32_t widthCode = coupleWidthCode(dim);
        uint32_t full = fullWords(dim, use16);
        uint32_t matrix = 1 + countWord + bounds + mingraph_bit_words(dim);
        uint32_t couples = 1 + countWord + bounds + coupleWords(count, widthCode);

        // The smallest wins; ties go to the full copy, then the bit matrix.
        if (full <= matrix && full <= couples) {
            return encodeFullCopy(dbm, dim, use16, context, allocate, offset);
        }
        // Reached only when the full copy loses; the expression is then true exactly when couples
        // < matrix, so a tie between the two index layouts goes to the bit matrix.
        bool useCouples = full <= matrix || matrix > couples;

        int32_t* block = allocateBlock(allocate, context, offset, useCouples ? couples : matrix);
        int32_t* out = block + offset;
        uint32_t header = dim | MINGRAPH_MINIMAL | (use16 ? MINGRAPH_16BIT : 0);
        if (useCouples) {
            header |= MINGRAPH_COUPLES | (widthCode << 19);
        }
        if (countWord) {
            header |= MINGRAPH_COUNT_WORD;
            out[1] = static_cast<int32_t>(count);
        } else {
            header |= count << 22;
        }
        out[0] = static_cast<int32_t>(header);
        // writeBounds returns the word just past the bounds and any 16-bit pad, where the layout
        // begins.
        int32_t* layout = writeBounds(out + 1 + countWord, dbm, dim, bits, count, use16);
        if (useCouples) {
            writeCouples(layout, dim, bits, count, widthCode);
        } else {
            // The bit matrix is copied as it stands, so its bits keep their meaning of position i
            // * dim + j.
            copy_words(layout, reinterpret_cast<const int32_t*>(bits), mingraph_bit_words(dim));
        }
        return block;
    }
}

// Fills bitMatrix, which is cleared first, with one bit per entry i * dim + j that must be kept,
// and returns how many bits it set. For dimension 2, bit 1 ([0][1]) is always set and bit 2
// ([1][0]) only when finite, giving word 6 and count 2, or 2 and 1. Larger dimensions collapse
// each class from computeClasses to its representative, keep the bounds between representatives
// that no third one implies, then add each class's cycle.
uint32_t mingraph_analyse(const raw_t* dbm, uint32_t dim, uint32_t* bitMatrix)
{
    uint32_t words = mingraph_bit_words(dim);
    for (uint32_t w = 0; w < words; ++w) {
        bitMatrix[w] = 0;
    }
    if (dim <= 1) {
        return 0;
    }
    if (dim == 2) {
        bitMatrix[0] = dbm[2] != BOUND_INF ? 6 : 2;
        return dbm[2] != BOUND_INF ? 2 : 1;
    }

    Scratch<int32_t> next(dim);
    Scratch<uint32_t> representatives(dim);
    uint32_t classes = computeClasses(dbm, dim, next.get(), representatives.get());
    uint32_t count = 0;

    // The bounds between representatives as one dense matrix, its rows
    // padded with BOUND_INF to whole blocks of four lanes. Its diagonal is
    // BOUND_INF too: a path through a or b itself never makes [a][b]
    // redundant, and an infinite entry implies nothing.
    const uint32_t stride = (classes + 3) & ~3u;
    Scratch<raw_t, 1024> reduced(size_t(classes) * stride);
    for (uint32_t x = 0; x < classes; ++x) {
        const raw_t* row = dbm + representatives[x] * dim;
        raw_t* out = reduced.get() + x * stride;
        // When every clock is its own class, the representatives are 0 to dim-1 in order, so the
        // row is copied directly; its dim entries fit because stride is at least dim.
        if (classes == dim) {
            for (uint32_t y = 0; y < dim; ++y) {
                out[y] = row[y];
            }
        } else {
            for (uint32_t y = 0; y < classes; ++y) {
                out[y] = row[representatives[y]];
            }
        }
        for (uint32_t y = classes; y < stride; ++y) {
            out[y] = BOUND_INF;
        }
        out[x] = BOUND_INF;
    }

    // Edges between representatives that no third representative implies.
    Scratch<int32_t> open(stride);
    for (uint32_t x = 0; x < classes; ++x) {
        // Strides 4 to 16, that is up to 16 classes, use the register version with one to four
        // vector blocks; other strides, and compilers without vector extensions, use the scalar
        // loop.
        switch (stride) {
#if defined(__GNUC__) || defined(__clang__)
        case 4:
            openEntries<1>(reduced.get(), classes, x, open.get());
            break;
        case 8:
            openEntries<2>(reduced.get(), classes, x, open.get());
            break;
        case 12:
            openEntries<3>(reduced.get(), classes, x, open.get());
            break;
        case 16:
            openEntries<4>(reduced.get(), classes, x, open.get());
            break;
#endif
        default:
            openEntriesAnyWidth(reduced.get(), classes, stride, x, open.get());
            break;
        }
        const raw_t* rowA = reduced.get() + x * stride;
        uint32_t a = representatives[x];
        for (uint32_t y = 0; y < classes; ++y) {
            // An entry is kept only when open and finite, and it is marked at the DBM's own clock
            // indices a and representatives[y].
            if (open[y] != 0 && rowA[y] != BOUND_INF && markNew(bitMatrix, a * dim + representatives[y])) {
                ++count;
            }
        }
    }

    // One cycle per class of clocks with fixed differences.
    for (uint32_t x = 0; x < classes; ++x) {
        uint32_t head = representatives[x];
        // A class of one clock has next -1 at its head and needs no cycle.
        if (next[head] < 0) {
            continue;
        }
        uint32_t previous = head;
        // Example: class {1, 2, 3} marks [1][2] and [2][3] here and [3][1] on closing the cycle,
        // adding 3 to count.
        for (int32_t member = next[head]; member >= 0; member = next[member]) {
            if (markNew(bitMatrix, previous * dim + static_cast<uint32_t>(member))) {
                ++count;
            }
            previous = static_cast<uint32_t>(member);
        }
        if (markNew(bitMatrix, previous * dim + head)) {
            ++count;
        }
    }
    return count;
}

// Clears the first-row bits [0][j] whose raw entry is above zero, lowering count once per bit
// cleared, so the returned count still equals the bits set when the count passed in did.
uint32_t mingraph_drop_lower_bounds(const raw_t* dbm, uint32_t dim, uint32_t* bitMatrix, uint32_t count)
{
    // Bit j is entry [0][j]; every decoded zone starts from [0][j] == BOUND_LE_0.
    for (uint32_t j = 1; j < dim; ++j) {
        if (dbm[j] > 0 && testBit(bitMatrix, j)) {
            bitMatrix[j >> 5] &= ~(1u << (j & 31));
            --count;
        }
    }
    return count;
}

// Dimensions up to 2 always take encodeSmall, whatever the flags. With useMinimalGraph false, a
// full copy is written, in 16-bit halves only when allow16 holds and dbm_bound_magnitude is below
// the limit. An empty minimal graph becomes a single header word with the unbounded flag.
int32_t* mingraph_encode(const raw_t* dbm, uint32_t dim, bool useMinimalGraph, bool allow16, void* context,
                         mingraph_allocator_t allocate, mingraph_deallocator_t /*release*/, uint32_t offset)
{
    if (dim <= 2) {
        return encodeSmall(dbm, dim, context, allocate, offset);
    }
    if (!useMinimalGraph) {
        bool use16 = allow16 && dbm_bound_magnitude(dbm, dim) < MAGNITUDE_16_LIMIT;
        return encodeFullCopy(dbm, dim, use16, context, allocate, offset);
    }
    Scratch<uint32_t> bits(mingraph_bit_words(dim));
    uint32_t count = mingraph_analyse(dbm, dim, bits.get());
    count = mingraph_drop_lower_bounds(dbm, dim, bits.get(), count);
    if (count == 0) {
        return encodeSingleWord(dim | MINGRAPH_UNBOUNDED, context, allocate, offset);
    }
    return encodeMinimalGraph(dbm, dim, bits.get(), count, allow16, context, allocate, offset);
}

// Expects a bitMatrix and count from mingraph_analyse, and clears lower bounds in that same
// bitMatrix. Lower bounds are dropped before the dimension-2 test, so a dim-2 zone left with no
// bounds gets header 2 | MINGRAPH_UNBOUNDED, the word encodeSmall writes in its unbounded case.
int32_t* mingraph_encode_analysed(const raw_t* dbm, uint32_t dim, uint32_t* bitMatrix, uint32_t count,
                                  bool allow16, void* context, mingraph_allocator_t allocate,
                                  mingraph_deallocator_t /*release*/, uint32_t offset)
{
    if (dim <= 1) {
        return encodeSmall(dbm, dim, context, allocate, offset);
    }
    count = mingraph_drop_lower_bounds(dbm, dim, bitMatrix, count);
    if (count == 0) {
        return encodeSingleWord(dim | MINGRAPH_UNBOUNDED, context, allocate, offset);
    }
    if (dim == 2) {
        return encodeSmall(dbm, dim, context, allocate, offset);
    }
    return encodeMinimalGraph(dbm, dim, bitMatrix, count, allow16, context, allocate, offset);
}

// Recomputes the word count from the header (and the count word when present): full copies by
// fullWords, minimal graphs as header, optional count word and bounds, then either the couple
// words at the width code in bits 19 and 20 or the bit matrix. An invalid header ends in
// fatalInvalid.
uint32_t mingraph_size_words(mingraph_t encoded)
{
    uint32_t header = headerOf(encoded);
    if (isInvalid(header)) {
        fatalInvalid(READ_LINE);
    }
    uint32_t dim = dimensionOf(header);
    bool is16 = (header & MINGRAPH_16BIT) != 0;
    if (!isMinimalGraph(header)) {
        return fullWords(dim, is16);
    }
    uint32_t count = countOf(encoded, header);
    uint32_t prefix = 1 + ((header & MINGRAPH_COUNT_WORD) ? 1 : 0) + boundWords(count, is16);
    if (header & MINGRAPH_COUPLES) {
        return prefix + coupleWords(count, (header >> 19) & 3);
    }
    return prefix + mingraph_bit_words(dim);
}

// Unpacks the bit matrix into one word per kept entry, row | column << 16, in ascending position
// order and at most count words.
void mingraph_encode_bits(const uint32_t* bitMatrix, uint32_t count, uint32_t* couples, uint32_t dim)
{
    uint32_t words = mingraph_bit_words(dim);
    uint32_t m = 0;
    for (uint32_t w = 0; w < words && m < count; ++w) {
        for (uint32_t word = bitMatrix[w]; word != 0 && m < count; word &= word - 1, ++m) {
            uint32_t position = w * 32 + static_cast<uint32_t>(__builtin_ctz(word));
            couples[m] = (position / dim) | ((position % dim) << 16);
        }
    }
}
