/*
 * Reads encoded DBMs: it decodes them into full matrices, relates or compares a matrix with a
 * stored zone, rebuilds the minimal-graph bit matrix, and widens a matrix to its convex hull with
 * a stored zone. Each entry point first settles header 1, a dimension mismatch and an invalid
 * format, which ends the process. It then treats full copies entry by entry through visitFullCopy
 * and minimal graphs constraint by constraint through visitConstraints. Comparison first tries to
 * decide from the stored constraints alone and decodes into the caller's buffer only when they
 * cannot. Equality on a minimal graph matches the matrix's own analysis against the stored graph
 * after dropping the same [0][j] bounds that the writer drops.
 */
#include "dbm/mingraph.h"

#include <cstdio>
#include <cstdlib>

#include "base/version.h"
#include "base/word_array.h"
#include "dbm/mingraph_internal.h"

// The product banner in front of fatal-error lines.
#define ZALMIR_BANNER "ZALMIR " ZALMIR_VERSION_TEXT

using namespace dbm::mingraph_detail;

namespace dbm
{
    namespace mingraph_detail
    {
        void fatalInvalid(FatalLine line)
        {
            // Static arrays let sizeof give each length, and the - 1 leaves out the terminator.
            static const char readLine[] = ZALMIR_BANNER " fatal error: invalid encoded DBM to read\n";
            static const char relationLine[] =
                ZALMIR_BANNER " fatal error: invalid encoded DBM to compute relation with\n";
            static const char compareLine[] =
                ZALMIR_BANNER " fatal error: invalid encoded DBM to compare with\n";
            const char* text = readLine;
            size_t length = sizeof(readLine) - 1;
            if (line == RELATION_LINE) {
                text = relationLine;
                length = sizeof(relationLine) - 1;
            } else if (line == COMPARE_LINE) {
                text = compareLine;
                length = sizeof(compareLine) - 1;
            }
            // One write, so the line is never interleaved; the data structure
            // is corrupted, so nothing is unwound.
            std::fwrite(text, 1, length, stderr);
            std::exit(2);
        }
    }
}

namespace
{
    using dbm::relation_t;

    /// A full copy entry by entry, i != j; visit(index of [i][j], stored)
    /// until it returns false.
    template <typename Visit>
    bool visitFullCopy(mingraph_t encoded, uint32_t header, Visit&& visit)
    {
        uint32_t dim = dimensionOf(header);
        bool is16 = (header & MINGRAPH_16BIT) != 0;
        const int32_t* body = encoded + 1;
        // m counts stored entries and only advances when i != j, because the short-circuit skips
        // the diagonal. For dim 3, [1][0] is stored entry 2 and lands at index 3.
        uint32_t m = 0;
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (i != j && !visit(i * dim + j, fullEntry(body, m++, is16))) {
                    return false;
                }
            }
        }
        return true;
    }

    bool isUnboundedForm(mingraph_t encoded, uint32_t header)
    {
        // Header d | 0x60000 reads as format 6 with count 0, which is the special unbounded form.
        return formatOf(header) == 6 && countOf(encoded, header) == 0;
    }

    /// The relation test on the stored constraints alone; exact tells whether
    /// the answer holds as it is.
    relation_t relationOnStored(const raw_t* dbm, mingraph_t encoded, uint32_t header, bool exactWanted,
                                bool& exact)
    {
        if (!isMinimalGraph(header)) {
            if (!exactWanted) {
                // With no buffer the caller takes the answer as it is. A stored full copy includes
                // the matrix when every off-diagonal entry is no larger than the stored one.
                exact = false;
                bool included = visitFullCopy(
                    encoded, header, [&](uint32_t index, raw_t stored) { return dbm[index] <= stored; });
                return included ? dbm::SUBSET : dbm::DIFFERENT;
            }
            // The entrywise rule of dbm_compare over the off-diagonal entries.
            exact = true;
            // Both flags start true. A larger entry clears subset, a smaller one clears superset,
            // and the visit stops once both are false, which gives 0.
            bool superset = true;
            bool subset = true;
            visitFullCopy(encoded, header, [&](uint32_t index, raw_t stored) {
                if (dbm[index] > stored) {
                    subset = false;
                } else if (dbm[index] < stored) {
                    superset = false;
                }
                return superset || subset;
            });
            return (superset ? dbm::SUPERSET : 0) | (subset ? dbm::SUBSET : 0);
        }
        // The stored zone is the closure of its constraints: the matrix is
        // included exactly when it satisfies every one of them, and an entry
        // strictly tighter than a stored one rules out both superset and equality.
        uint32_t dim = dimensionOf(header);
        // This is set when a satisfied constraint is strictly looser than the matrix entry.
        bool tighter = false;
        bool included = visitConstraints(encoded, header, [&](uint32_t i, uint32_t j, raw_t stored) {
            raw_t entry = dbm[i * dim + j];
            if (stored < entry) {
                return false;
            }
            tighter = tighter || entry < stored;
            return true;
        });
        // Once an entry is strictly tighter, the matrix cannot be a superset or equal, so both
        // SUBSET and DIFFERENT are final. Without such an entry, SUBSET may still be EQUAL and
        // DIFFERENT may still be SUPERSET, so decoding must decide.
        exact = tighter;
        return included ? dbm::SUBSET : dbm::DIFFERENT;
    }

    relation_t compareEncoded(const raw_t* dbm, uint32_t dim, mingraph_t encoded, raw_t* buffer,
                              bool inclusionOnly)
    {
        uint32_t header = headerOf(encoded);
        if (header == 1) {
            // Header 1 stands for the dimension-1 zone whose only entry is BOUND_LE_0.
            if (dim == 1 && dbm[0] == BOUND_LE_0) {
                // Without a buffer only inclusion is reported, so even an equal matrix yields
                // SUBSET.
                return buffer != nullptr ? dbm::EQUAL : dbm::SUBSET;
            }
            return dbm::DIFFERENT;
        }
        if (dim != dimensionOf(header)) {
            return dbm::DIFFERENT;
        }
        if (isInvalid(header)) {
            fatalInvalid(RELATION_LINE);
        }
        bool exact = false;
        relation_t relation = relationOnStored(dbm, encoded, header, buffer != nullptr, exact);
        // Skips decoding when there is no buffer, when the stored test was final, or when an
        // inclusion-only caller already has SUBSET.
        if (buffer == nullptr || exact || (inclusionOnly && relation == dbm::SUBSET)) {
            return relation;
        }
        // This is the only path that writes the buffer; dbm_compare then relates the whole
        // matrices.
        mingraph_decode(buffer, encoded);
        return dbm_compare(dbm, buffer, dim);
    }

    bool equalsFullCopy(const raw_t* dbm, mingraph_t encoded, uint32_t header)
    {
        return visitFullCopy(encoded, header,
                             [&](uint32_t index, raw_t stored) { return dbm[index] == stored; });
    }

    /// What every equality test settles before it looks at a minimal graph:
    /// the dimension-1 zone, a dimension mismatch, an invalid header and a
    /// full copy. MINIMAL_GRAPH leaves the answer to the caller.
    enum EqualsPrecheck
    {
        UNEQUAL,
        EQUAL,
        MINIMAL_GRAPH
    };

    inline EqualsPrecheck precheckEquals(const raw_t* dbm, uint32_t dim, mingraph_t encoded, uint32_t header)
    {
        if (header == 1) {
            return dim == 1 && dbm[0] == BOUND_LE_0 ? EQUAL : UNEQUAL;
        }
        if (dim != dimensionOf(header)) {
            return UNEQUAL;
        }
        if (isInvalid(header)) {
            fatalInvalid(COMPARE_LINE);
        }
        if (!isMinimalGraph(header)) {
            return equalsFullCopy(dbm, encoded, header) ? EQUAL : UNEQUAL;
        }
        return MINIMAL_GRAPH;
    }

    uint32_t countBits(const uint32_t* bits, uint32_t words)
    {
        uint32_t count = 0;
        for (uint32_t w = 0; w < words; ++w) {
            count += static_cast<uint32_t>(__builtin_popcount(bits[w]));
        }
        return count;
    }

    /// Puts back the entries [0][k] == BOUND_LE_0 that the writer dropped, so
    /// that the bit matrix is the one mingraph_analyse gives for the zone.
    uint32_t restoreDroppedLowerBounds(const raw_t* dbm, uint32_t dim, uint32_t* bits, uint32_t count)
    {
        // Each scratch array holds dim entries, as computeClasses requires.
        Scratch<int32_t> next(dim);
        Scratch<uint32_t> representatives(dim);
        uint32_t classes = computeClasses(dbm, dim, next.get(), representatives.get());
        // Starts at 1 to skip the class of clock 0, which is always first.
        for (uint32_t x = 1; x < classes; ++x) {
            uint32_t k = representatives[x];
            // The writer dropped only lower bounds equal to BOUND_LE_0, so other representatives,
            // and those already marked, need nothing.
            if (dbm[k] != BOUND_LE_0 || testBit(bits, k)) {
                continue;
            }
            bool implied = false;
            for (uint32_t y = 1; y < classes && !implied; ++y) {
                uint32_t b = representatives[y];
                if (b == k) {
                    continue;
                }
                raw_t lower = dbm[b];
                raw_t between = dbm[b * dim + k];
                // The edge 0 to k is implied when going through some other representative b,
                // [0][b] plus [b][k], is at least as tight as BOUND_LE_0. The analysis would not
                // have marked such an edge, so it stays unmarked.
                implied =
                    lower != BOUND_INF && between != BOUND_INF && dbm_raw_add(lower, between) <= BOUND_LE_0;
            }
            if (!implied) {
                setBit(bits, k);
                ++count;
            }
        }
        // A positive next[0] means clock 0's class has another member j. The edge [0][j] belongs
        // to that class cycle and is put back if it was dropped.
        if (next[0] > 0) {
            uint32_t j = static_cast<uint32_t>(next[0]);
            if (!testBit(bits, j)) {
                setBit(bits, j);
                ++count;
            }
        }
        return count;
    }
}

uint32_t mingraph_decode(raw_t* dbm, mingraph_t encoded)
{
    uint32_t header = headerOf(encoded);
    // Headers 0 and 1 have no body and return their own dimension.
    if (header <= 1) {
        dbm[0] = BOUND_LE_0;
        return header;
    }
    if (isInvalid(header)) {
        fatalInvalid(READ_LINE);
    }
    uint32_t dim = dimensionOf(header);
    if (!isMinimalGraph(header)) {
        visitFullCopy(encoded, header, [&](uint32_t index, raw_t stored) {
            dbm[index] = stored;
            return true;
        });
        // Full copies leave out the diagonal, so it is filled here.
        for (uint32_t i = 0; i < dim; ++i) {
            dbm[i * dim + i] = BOUND_LE_0;
        }
        return dim;
    }
    // Starts from the unbounded zone, because the writer dropped the [0][j] == BOUND_LE_0 entries
    // that this zone already supplies.
    dbm_init_unbounded(dbm, dim);
    // The special form carries no constraints beyond the unbounded zone.
    if (isUnboundedForm(encoded, header)) {
        return dim;
    }
    // A shortest path passes through a clock only when the clock has edges
    // both in and out. Every clock has one in from clock 0 (x >= 0), and clock
    // 0 has its edges out: the pivots are the clocks other than 0 that some
    // constraint leaves, and clock 0 when some constraint enters it.
    Scratch<uint32_t> touched(dbm_bits_words(dim));
    // Scratch memory is not cleared, so the pivot bits are zeroed here.
    fill_ints(touched.get(), dbm_bits_words(dim), 0u);
    visitConstraints(encoded, header, [&](uint32_t i, uint32_t j, raw_t stored) {
        dbm[i * dim + j] = stored;
        if (i != 0) {
            setBit(touched.get(), i);
            if (j == 0) {
                setBit(touched.get(), 0);
            }
        }
        return true;
    });
    // An encoded zone is never empty: the closure cannot fail.
    static_cast<void>(dbm_close_touched(dbm, dim, touched.get()));
    return dim;
}

dbm::relation_t mingraph_compare(const raw_t* dbm, uint32_t dim, mingraph_t encoded, raw_t* buffer)
{
    return compareEncoded(dbm, dim, encoded, buffer, false);
}

dbm::relation_t mingraph_compare_inclusion(const raw_t* dbm, uint32_t dim, mingraph_t encoded, raw_t* buffer)
{
    return compareEncoded(dbm, dim, encoded, buffer, true);
}

bool mingraph_equals(const raw_t* dbm, uint32_t dim, mingraph_t encoded)
{
    uint32_t header = headerOf(encoded);
    EqualsPrecheck known = precheckEquals(dbm, dim, encoded, header);
    if (known != MINIMAL_GRAPH) {
        return known == EQUAL;
    }
    // Analyses the caller's matrix the same way the writer would, then compares the result.
    Scratch<uint32_t> bits(mingraph_bit_words(dim));
    uint32_t count = mingraph_analyse(dbm, dim, bits.get());
    return mingraph_equals_analysed(dbm, dim, bits.get(), &count, encoded);
}

bool mingraph_equals_analysed(const raw_t* dbm, uint32_t dim, uint32_t* bitMatrix, uint32_t* count,
                              mingraph_t encoded)
{
    uint32_t header = headerOf(encoded);
    EqualsPrecheck known = precheckEquals(dbm, dim, encoded, header);
    if (known != MINIMAL_GRAPH) {
        return known == EQUAL;
    }
    *count = mingraph_drop_lower_bounds(dbm, dim, bitMatrix, *count);
    uint32_t storedCount = countOf(encoded, header);
    // A different number of constraints already rules out equality.
    if (storedCount != *count) {
        return false;
    }
    // The unbounded form matches only a matrix that is exactly the dbm_init_unbounded zone.
    if (isUnboundedForm(encoded, header)) {
        return dbm_is_unbounded_init(dbm, dim);
    }
    if (header & MINGRAPH_COUPLES) {
        // With equal counts, if every stored couple is a marked edge of the matrix's graph with
        // the same bound, then the two graphs match.
        return visitConstraints(encoded, header, [&](uint32_t i, uint32_t j, raw_t stored) {
            uint32_t position = i * dim + j;
            return dbm[position] == stored && testBit(bitMatrix, position);
        });
    }
    // The stored bit matrix follows the bound words.
    const int32_t* storedBits =
        boundsOf(encoded, header) + boundWords(storedCount, (header & MINGRAPH_16BIT) != 0);
    // Equal bit matrices mean the stored bounds come in the same row-major order as the matrix's
    // marked entries, so the bounds can then be checked one by one.
    if (!equal_ints(storedBits, reinterpret_cast<const int32_t*>(bitMatrix), mingraph_bit_words(dim))) {
        return false;
    }
    return visitConstraints(encoded, header,
                            [&](uint32_t i, uint32_t j, raw_t stored) { return dbm[i * dim + j] == stored; });
}

bool mingraph_equals_decoding(const raw_t* dbm, uint32_t dim, mingraph_t encoded, raw_t* buffer)
{
    uint32_t header = headerOf(encoded);
    EqualsPrecheck known = precheckEquals(dbm, dim, encoded, header);
    if (known != MINIMAL_GRAPH) {
        return known == EQUAL;
    }
    // Decodes and compares all dim * dim words, diagonal included.
    mingraph_decode(buffer, encoded);
    return equal_ints(dbm, buffer, static_cast<size_t>(dim) * dim);
}

uint32_t mingraph_decode_analysed(uint32_t* bitMatrix, mingraph_t encoded, bool alreadyDecoded, raw_t* dbm)
{
    uint32_t header = headerOf(encoded);
    if (header <= 1) {
        // The matrix must hold the zone afterwards, as for every other header.
        if (!alreadyDecoded) {
            dbm[0] = BOUND_LE_0;
        }
        // A zone of dimension up to 1 has no marked entries, and its bit matrix is one word.
        bitMatrix[0] = 0;
        return 0;
    }
    if (isInvalid(header)) {
        fatalInvalid(READ_LINE);
    }
    uint32_t dim = dimensionOf(header);
    uint32_t words = mingraph_bit_words(dim);
    if (!isMinimalGraph(header)) {
        if (!alreadyDecoded) {
            mingraph_decode(dbm, encoded);
        }
        // A full copy stores no graph, so the graph is found by analysing the decoded matrix.
        return mingraph_analyse(dbm, dim, bitMatrix);
    }
    uint32_t count = countOf(encoded, header);
    if (!(header & MINGRAPH_COUPLES)) {
        const int32_t* storedBits =
            boundsOf(encoded, header) + boundWords(count, (header & MINGRAPH_16BIT) != 0);
        // The bit-matrix layout gives the stored graph directly; only the dropped lower bounds
        // still have to be put back.
        copy_words(reinterpret_cast<int32_t*>(bitMatrix), storedBits, words);
        if (!alreadyDecoded) {
            mingraph_decode(dbm, encoded);
        }
    } else {
        fill_ints(bitMatrix, words, 0u);
        if (!alreadyDecoded) {
            dbm_init_unbounded(dbm, dim);
        }
        // A couples header with count 0 is the unbounded form. Its graph is the [0][j] edges for j
        // from 1 to dim - 1, so dim 3 marks positions 1 and 2 and returns 2.
        if (count == 0) {
            for (uint32_t j = 1; j < dim; ++j) {
                setBit(bitMatrix, j);
            }
            return dim - 1;
        }
        visitConstraints(encoded, header, [&](uint32_t i, uint32_t j, raw_t stored) {
            dbm[i * dim + j] = stored;
            setBit(bitMatrix, i * dim + j);
            return true;
        });
        if (!alreadyDecoded) {
            // The matrix is closed here because restoring the dropped bounds reads the closed
            // matrix.
            static_cast<void>(dbm_close_all(dbm, dim));  // an encoded zone is never empty
        }
        // The count is taken from the bits that are actually set.
        count = countBits(bitMatrix, words);
    }
    return restoreDroppedLowerBounds(dbm, dim, bitMatrix, count);
}

void mingraph_convex_hull(raw_t* dbm, uint32_t dim, mingraph_t encoded, raw_t* buffer)
{
    if (dim < 2) {
        return;
    }
    uint32_t header = headerOf(encoded);
    if (isInvalid(header)) {
        fatalInvalid(READ_LINE);
    }
    if (!isMinimalGraph(header)) {
        // For a full copy the hull is the entrywise larger bound, taken over the off-diagonal
        // entries.
        visitFullCopy(encoded, header, [&](uint32_t index, raw_t stored) {
            if (stored > dbm[index]) {
                dbm[index] = stored;
            }
            return true;
        });
        return;
    }
    // A minimal graph with no constraints is the unbounded zone, which is also the hull.
    if (countOf(encoded, header) == 0) {
        dbm_init_unbounded(dbm, dim);
        return;
    }
    mingraph_decode(buffer, encoded);
    dbm_convex_hull(dbm, buffer, dim);
}

uint32_t mingraph_format_kind(mingraph_t encoded)
{
    // Indexed by format, as listed for mingraph_format_kind.
    static const uint32_t kinds[8] = {1, 4, 7, 7, 2, 5, 3, 6};
    uint32_t header = headerOf(encoded);
    // Header 1 gives 0. Header 0 has format 0 and so gives 1.
    return header == 1 ? 0 : kinds[formatOf(header)];
}
