/*
 * Checks a DBM encoder and its readers against a reference oracle: zones are encoded in each of
 * four forms, decoded and compared entry for entry with the original, and the minimal-graph
 * analysis is checked against a plain triple loop. The writer gets its memory through the allocate
 * and release callbacks below, which record every block in a Heap. checkedEncode runs each
 * encoding twice over blocks filled with different patterns, so a word the writer never writes
 * shows up as a mismatch. checkRoundTrip ties decoding, equality, comparison and analysis readers
 * to one stored zone. The later tests pin exact headers, couple widths, the count boundary, lazy
 * decoding, convex hulls and the exit on invalid formats.
 */
#include "dbm/mingraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbm/oracle.h"

using oracle::le;
using oracle::lt;
using oracle::Matrix;

namespace
{
    // Heap blocks for the writer, filled with a pattern so that a word the
    // writer forgets to write shows up as a difference between two fills.
    struct Heap
    {
        // Owns each block handed to the writer. The arrays are freed only when the Heap is
        // destroyed, so the test can still read them after the writer calls release. sizes holds
        // the matching word counts, in the same order.
        std::vector<std::unique_ptr<int32_t[]>> blocks;
        std::vector<size_t> sizes;
        // Fill value for new blocks. checkedEncode sets it to 0x5a5a5a5a on the first pass and -1
        // on the second.
        int32_t pattern = 0x5a5a5a5a;
        // Counts calls to heapRelease. checkedEncode expects none for a successful encoding.
        int releases = 0;
    };

    // Allocation callback given to the writer, with the Heap as its context. The returned pointer
    // stays valid while the Heap lives: growing the vector moves the unique_ptrs, not the arrays
    // they own.
    int32_t* heapAllocate(size_t words, void* context)
    {
        Heap* heap = static_cast<Heap*>(context);
        heap->blocks.emplace_back(new int32_t[words]);
        std::fill_n(heap->blocks.back().get(), words, heap->pattern);
        heap->sizes.push_back(words);
        return heap->blocks.back().get();
    }

    // Only counts the call. The block stays owned by Heap::blocks, so a released block could still
    // be inspected.
    void heapRelease(int32_t*, size_t, void* context)
    {
        ++static_cast<Heap*>(context)->releases;
    }

    // The writer is told to reserve this many words ahead of the encoding, so block + OFFSET is
    // where the encoded zone starts.
    constexpr uint32_t OFFSET = 3;  // the zone stores' leading words

    typedef std::vector<int32_t> Words;

    /// Checks the writer's contract around one encoded block: a single
    /// allocation of offset + mingraph_size_words, the leading words left
    /// alone, every encoded word written. Returns the encoded words.
    template <typename Encode>
    Words checkedEncode(Encode encode)
    {
        // One copy of the encoded words per pass, compared after the loop.
        Words result[2];
        // Two fills that differ in every bit. Any word the writer leaves alone keeps its fill and
        // so differs between the passes.
        const int32_t patterns[2] = {0x5a5a5a5a, -1};
        for (int pass = 0; pass < 2; ++pass) {
            Heap heap;
            heap.pattern = patterns[pass];
            int32_t* block = encode(&heap);
            EXPECT_EQ(heap.blocks.size(), 1u);
            EXPECT_EQ(heap.releases, 0);
            EXPECT_EQ(block, heap.blocks[0].get());
            // The stored size is read back from the encoded header itself, not from the
            // allocation.
            uint32_t size = mingraph_size_words(block + OFFSET);
            // The writer must allocate exactly the leading words plus the encoding, with no slack.
            EXPECT_EQ(heap.sizes[0], OFFSET + size);
            // The leading words must still hold the fill, which shows the writer did not touch
            // them.
            for (uint32_t k = 0; k < OFFSET; ++k) {
                EXPECT_EQ(block[k], patterns[pass]);
            }
            // Copies no more than the allocation holds after the offset, so a header that claims
            // too many words cannot read past the block. That mismatch is already reported just
            // above.
            result[pass].assign(block + OFFSET,
                                block + OFFSET + std::min<size_t>(size, heap.sizes[0] - OFFSET));
        }
        // Equal copies mean every encoded word was written, since any unwritten word would hold
        // 0x5a5a5a5a in one pass and -1 in the other.
        EXPECT_EQ(result[0], result[1]) << "a word of the encoded DBM was left unwritten";
        return result[0];
    }

    // Encodes with mingraph_encode, where minimal asks for the minimal graph and allow16 permits
    // 16-bit entries. Returns the words after the offset, already checked by checkedEncode.
    Words encode(const Matrix& m, uint32_t dim, bool minimal, bool allow16)
    {
        return checkedEncode([&](Heap* heap) {
            return mingraph_encode(m.data(), dim, minimal, allow16, heap, heapAllocate, heapRelease, OFFSET);
        });
    }

    // Encodes from a supplied analysis. Each pass works on its own copy of bits, so both passes
    // see the same input and the caller's vector is left unchanged.
    Words encodeAnalysed(const Matrix& m, uint32_t dim, std::vector<uint32_t> bits, uint32_t count,
                         bool allow16)
    {
        return checkedEncode([&](Heap* heap) {
            std::vector<uint32_t> scratch = bits;
            return mingraph_encode_analysed(m.data(), dim, scratch.data(), count, allow16, heap, heapAllocate,
                                            heapRelease, OFFSET);
        });
    }

    // The target starts filled with 0x13579bd rather than zero, so an entry the reader skips
    // cannot match a zone entry by chance. The reader's return value must equal the expected
    // dimension.
    Matrix decode(const Words& encoded, uint32_t dim)
    {
        Matrix out(static_cast<size_t>(dim) * dim, 0x13579bd);
        EXPECT_EQ(mingraph_decode(out.data(), encoded.data()), dim);
        return out;
    }

    uint32_t header(const Words& encoded)
    {
        return static_cast<uint32_t>(encoded[0]);
    }

    // The format field is bits 16 to 18 of the header. The writer tests below use 1 for the 16-bit
    // full copy, 4 and 5 for the 32- and 16-bit bit matrix, and 6 and 7 for the 32- and 16-bit
    // couples.
    uint32_t formatOf(const Words& encoded)
    {
        return (header(encoded) >> 16) & 7;
    }

    // The constraint count sits in header bits 22 to 31 unless MINGRAPH_COUNT_WORD is set, in
    // which case it moves to word 1. ConstraintCountBoundary exercises the switch at 1024.
    uint32_t storedCount(const Words& encoded)
    {
        uint32_t h = header(encoded);
        return (h & MINGRAPH_COUNT_WORD) ? static_cast<uint32_t>(encoded[1]) : h >> 22;
    }

    // Takes the matrix by value and returns its closure. The closure must report success.
    Matrix closed(Matrix m, uint32_t dim)
    {
        EXPECT_TRUE(oracle::close(m, dim));
        return m;
    }

    // bits holds one bit per matrix entry, where entry [i][j] is bit p = i*dim + j, word p/32, bit
    // p%32. count is the number of bits set.
    struct Analysis
    {
        std::vector<uint32_t> bits;
        uint32_t count;
    };

    Analysis analyse(const Matrix& m, uint32_t dim)
    {
        // Every bit starts set, so any word the analysis fails to write shows up in comparisons.
        // The std::max keeps at least one word, which lets callers read bits[0] in every
        // dimension.
        Analysis result{std::vector<uint32_t>(std::max(1u, mingraph_bit_words(dim)), 0xffffffffu), 0};
        result.count = mingraph_analyse(m.data(), dim, result.bits.data());
        return result;
    }

    struct Form
    {
        bool minimal;
        bool allow16;
    };
    // All four combinations of minimal graph and 16-bit permission, which checkRoundTrip and the
    // reader tests walk through.
    const Form FORMS[] = {{true, true}, {true, false}, {false, true}, {false, false}};

    /// Random closed zones, with small constants (16-bit forms) and large
    /// ones (32-bit forms even when 16 bits are allowed).
    std::vector<Matrix> randomZones(std::mt19937& rng, uint32_t dim, int count)
    {
        std::vector<Matrix> zones;
        for (int n = 0; n < count; ++n) {
            // One zone in four (n = 3, 7, 11, ...) gets the 40000 bound parameter; the rest get 6.
            zones.push_back(oracle::randomZone(rng, dim, n % 4 == 3 ? 40000 : 6));
        }
        return zones;
    }

    /// Encode in every form, decode, and check the matrix and every reader
    /// that must agree with it.
    void checkRoundTrip(const Matrix& zone, uint32_t dim, std::set<uint32_t>* kinds)
    {
        // An ASSERT here returns only from this helper, so callers must check HasFatalFailure
        // themselves.
        ASSERT_TRUE(oracle::isClosedNonEmpty(zone, dim)) << oracle::toText(zone, dim);
        // Scratch matrix for the readers that decode into a caller-supplied buffer.
        Matrix buffer(static_cast<size_t>(dim) * dim);
        for (const Form& form : FORMS) {
            SCOPED_TRACE(std::string(form.minimal ? "minimal graph" : "full copy")
                         + (form.allow16 ? ", 16-bit allowed" : ", 32-bit only"));
            Words encoded = encode(zone, dim, form.minimal, form.allow16);
            ASSERT_FALSE(encoded.empty());
            if (kinds != nullptr) {
                kinds->insert(mingraph_format_kind(encoded.data()));
            }
            // Dimensions 1 and 2 are exempt: the "32-bit asked" case in FixedForms shows a
            // dimension-2 zone stored as two 16-bit halves even without the 16-bit permission.
            if (!form.allow16 && dim > 2) {
                EXPECT_EQ(header(encoded) & MINGRAPH_16BIT, 0u);
            }
            ASSERT_EQ(decode(encoded, dim), zone)
                << oracle::toText(zone, dim) << "header " << std::hex << header(encoded);
            EXPECT_TRUE(mingraph_equals(zone.data(), dim, encoded.data()));
            EXPECT_TRUE(mingraph_equals_decoding(zone.data(), dim, encoded.data(), buffer.data()));
            EXPECT_EQ(mingraph_compare(zone.data(), dim, encoded.data(), buffer.data()), dbm::EQUAL);
            // Without a buffer, the comparison can only report inclusion, so an equal zone comes
            // back as SUBSET.
            EXPECT_EQ(mingraph_compare(zone.data(), dim, encoded.data(), nullptr), dbm::SUBSET);

            // The stored zone's analysis is the live zone's, with and without decoding.
            Analysis expected = analyse(zone, dim);
            // With alreadyDecoded set, the target already holds the zone. Otherwise it starts at
            // zero and the reader must fill it. In both cases the target must end equal to the
            // zone.
            for (bool alreadyDecoded : {false, true}) {
                Matrix target = alreadyDecoded ? zone : Matrix(zone.size(), 0);
                // Starts with all bits set, like analyse, so unwritten bits show.
                std::vector<uint32_t> bits(expected.bits.size(), 0xffffffffu);
                uint32_t count =
                    mingraph_decode_analysed(bits.data(), encoded.data(), alreadyDecoded, target.data());
                EXPECT_EQ(count, expected.count) << "already decoded " << alreadyDecoded;
                EXPECT_EQ(bits, expected.bits) << "already decoded " << alreadyDecoded;
                EXPECT_EQ(target, zone);
            }

            // The analysed entry points only apply to the minimal-graph form.
            if (form.minimal) {
                // The analysed variants reuse one analysis: equality drops the
                // [0][j] <= 0 entries in place, and the writer accepts the result.
                Analysis analysis = analyse(zone, dim);
                // Writing from a precomputed analysis must produce exactly the words
                // mingraph_encode produced.
                EXPECT_EQ(encodeAnalysed(zone, dim, analysis.bits, analysis.count, form.allow16), encoded);
                EXPECT_TRUE(mingraph_equals_analysed(zone.data(), dim, analysis.bits.data(), &analysis.count,
                                                     encoded.data()));
                // Only when the stored form really is a minimal graph. The expectation that
                // dropping lower bounds keeps the count unchanged relies on
                // mingraph_equals_analysed having already removed those entries and lowered the
                // count through its pointer.
                if (header(encoded) & MINGRAPH_MINIMAL) {
                    uint32_t dropped =
                        mingraph_drop_lower_bounds(zone.data(), dim, analysis.bits.data(), analysis.count);
                    EXPECT_EQ(dropped, analysis.count);
                    EXPECT_EQ(encodeAnalysed(zone, dim, analysis.bits, analysis.count, form.allow16),
                              encoded);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Writer: layouts

TEST(MingraphWriter, EveryLayoutRoundTripsOnRandomZones)
{
    // A fixed seed makes every failing zone reproducible.
    std::mt19937 rng(20240611);
    std::set<uint32_t> kinds;
    for (uint32_t dim = 1; dim <= 6; ++dim) {
        SCOPED_TRACE("dimension " + std::to_string(dim));
        for (const Matrix& zone : randomZones(rng, dim, 120)) {
            checkRoundTrip(zone, dim, &kinds);
            // A fatal failure inside checkRoundTrip only leaves that helper, so the test stops
            // here instead of piling up failures.
            if (HasFatalFailure()) {
                return;
            }
        }
        // The unbounded zone, where every clock is only >= 0, goes through each dimension too. In
        // FixedForms it is the case that yields the one-word couples header.
        checkRoundTrip(oracle::unbounded(dim), dim, &kinds);
    }
    // Header 1, and the full copy, bit matrix and couples in 32 and 16 bits.
    EXPECT_EQ(kinds, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(MingraphWriter, FixedForms)
{
    // Raw infinity as an unsigned word, for the 32-bit expected encodings.
    const uint32_t inf = static_cast<uint32_t>(BOUND_INF);
    struct Case
    {
        const char* name;
        uint32_t dim;
        std::vector<oracle::Constraint> constraints;
        Form form;
        // Only the dimension-2 and dimension-1 cases give full words. There the low 16 bits of
        // word 1 hold [0][1] and the high 16 bits hold [1][0], with an infinite [1][0] stored as
        // 32766. The -16384 case has raw value -32767, which forces the 32-bit pair.
        Words expected;  // empty: check only the header
        // Header layout as used here: the dimension in the low bits, the format in bits 16 to 18,
        // and the count in bits 22 and up. For example, 5 | 0x50000 | (3 << 22) is dimension 5, a
        // 16-bit bit matrix and 3 constraints.
        uint32_t expectedHeader;
    };
    const Case cases[] = {
        {"dimension 1", 1, {}, {true, true}, {1}, 1},
        {"clocks >= 0 only", 4, {}, {true, true}, {4 | 0x60000}, 0},
        {"clocks >= 0 only, d = 2", 2, {}, {false, false}, {0x60002}, 0},
        {"d = 2, 0 <= x1 <= 5, 32-bit asked",
         2,
         {{1, 0, le(5)}},
         {false, false},
         {0x10002, 1 | (11 << 16)},
         0},
        {"d = 2, 0 <= x1 <= 5, minimal asked",
         2,
         {{1, 0, le(5)}},
         {true, true},
         {0x10002, 1 | (11 << 16)},
         0},
        {"d = 2, x1 > 3 unbounded above",
         2,
         {{0, 1, lt(-3)}},
         {true, true},
         {0x10002, static_cast<int32_t>((static_cast<uint32_t>(lt(-3)) & 0xffff) | (32766u << 16))},
         0},
        {"d = 2, large bound", 2, {{1, 0, le(20000)}}, {true, true}, {2, 1, le(20000)}, 0},
        {"d = 2, lower bound -32767",
         2,
         {{0, 1, le(-16384)}},
         {true, true},
         {2, le(-16384), static_cast<int32_t>(inf)},
         0},
        // 6 constraints in d = 3: full copy 4 words, bit matrix 5, couples 6.
        {"d = 3, every entry needed",
         3,
         {{0, 1, le(-1)}, {0, 2, le(-1)}, {1, 0, le(3)}, {2, 0, le(3)}, {1, 2, le(1)}, {2, 1, le(1)}},
         {true, true},
         {},
         3 | 0x10000},
        // x1 == x2: the cycle [1][2], [2][1] plus the upper bound [1][0].
        {"d = 5, x1 == x2 <= 4",
         5,
         {{1, 2, le(0)}, {2, 1, le(0)}, {1, 0, le(4)}},
         {true, true},
         {},
         5 | 0x50000 | (3u << 22)},
        // The same zone in dimension 3 keeps 3 constraints too, but there the
        // full copy (4 words) ties with both minimal-graph forms and wins.
        {"d = 3, x1 == x2 <= 4",
         3,
         {{1, 2, le(0)}, {2, 1, le(0)}, {1, 0, le(4)}},
         {true, true},
         {},
         3 | 0x10000},
        {"d = 3, -32767 forbids 16 bits",
         3,
         {{0, 1, le(-16384)}},
         {true, true},
         {},
         3 | 0x40000 | (1u << 22)},
        {"d = 4, without minimal graph, 16 bits allowed", 4, {{1, 0, le(3)}}, {false, true}, {}, 4 | 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each constraint can only tighten the unbounded start, through min. The closure then
        // fills in the implied entries before encoding.
        Matrix zone = oracle::unbounded(c.dim);
        for (const oracle::Constraint& k : c.constraints) {
            zone[k.i * c.dim + k.j] = std::min(zone[k.i * c.dim + k.j], k.raw);
        }
        zone = closed(zone, c.dim);
        Words encoded = encode(zone, c.dim, c.form.minimal, c.form.allow16);
        // An empty expected vector means only the header is pinned. The round trip is still
        // checked in full.
        if (!c.expected.empty()) {
            EXPECT_EQ(encoded, c.expected);
        } else {
            EXPECT_EQ(header(encoded), c.expectedHeader) << std::hex << header(encoded);
        }
        EXPECT_EQ(decode(encoded, c.dim), zone);
        checkRoundTrip(zone, c.dim, nullptr);
    }
}

TEST(MingraphWriter, EqualClocksStoreOneCycle)
{
    // x1 == x2 <= 4 in dimension 3.
    Matrix zone = oracle::unbounded(3);
    zone[1 * 3 + 2] = le(0);
    zone[2 * 3 + 1] = le(0);
    zone[1 * 3 + 0] = le(4);
    zone = closed(zone, 3);
    // With dimension 3, entry [i][j] is bit 3*i + j, so bits 1, 3, 5 and 7 are [0][1], [1][0],
    // [1][2] and [2][1].
    Analysis analysis = analyse(zone, 3);
    // [0][1] (x1 >= 0, dropped later), [1][0], and the cycle [1][2], [2][1].
    EXPECT_EQ(analysis.bits[0], (1u << 1) | (1u << 3) | (1u << 5) | (1u << 7));
    EXPECT_EQ(analysis.count, 4u);
    // Only [0][1] = le(0), the plain x1 >= 0, is dropped, which leaves 3 constraints.
    EXPECT_EQ(mingraph_drop_lower_bounds(zone.data(), 3, analysis.bits.data(), analysis.count), 3u);
    EXPECT_EQ(analysis.bits[0], (1u << 3) | (1u << 5) | (1u << 7));

    std::vector<uint32_t> couples(3);
    // Each couple packs row i in the low 16 bits and column j in the high 16 bits, in row-major
    // bit order: (1,0), (1,2), (2,1).
    mingraph_encode_bits(analysis.bits.data(), 3, couples.data(), 3);
    EXPECT_EQ(couples, (std::vector<uint32_t>{1 | (0 << 16), 1 | (2 << 16), 2 | (1 << 16)}));
}

// The analysed constraints alone restore the zone and none of them can be
// left out; after dropping the [0][j] <= 0 entries, "every clock >= 0" still
// restores it.
TEST(MingraphWriter, MinimalGraphIsSufficientAndMinimal)
{
    std::mt19937 rng(4242);
    for (uint32_t dim = 3; dim <= 6; ++dim) {
        for (const Matrix& zone : randomZones(rng, dim, 60)) {
            Analysis analysis = analyse(zone, dim);
            // Lists the positions p = i*dim + j whose bits are set, in increasing order.
            auto markedIn = [&](const std::vector<uint32_t>& bits) {
                std::vector<uint32_t> marked;
                for (uint32_t p = 0; p < dim * dim; ++p) {
                    if ((bits[p / 32] >> (p % 32)) & 1) {
                        marked.push_back(p);
                    }
                }
                return marked;
            };
            // From the bare diagonal, or from every clock >= 0.
            auto restore = [&](const std::vector<uint32_t>& marked, Matrix start, uint32_t without) {
                for (uint32_t p : marked) {
                    if (p != without) {
                        start[p] = zone[p];
                    }
                }
                oracle::close(start, dim);
                return start;
            };
            // The bare diagonal: every off-diagonal entry is infinite, with no implicit clock >=
            // 0.
            Matrix diagonal(static_cast<size_t>(dim) * dim, oracle::INF);
            for (uint32_t k = 0; k < dim; ++k) {
                diagonal[k * dim + k] = BOUND_LE_0;
            }

            std::vector<uint32_t> marked = markedIn(analysis.bits);
            ASSERT_EQ(marked.size(), analysis.count);
            ASSERT_EQ(restore(marked, diagonal, dim * dim), zone) << oracle::toText(zone, dim);
            for (uint32_t p : marked) {
                // Leaving any single marked entry out must change the closed result. If it did
                // not, that entry would be implied.
                ASSERT_NE(restore(marked, diagonal, p), zone)
                    << "entry [" << p / dim << "][" << p % dim << "] is implied\n"
                    << oracle::toText(zone, dim);
            }

            uint32_t count =
                mingraph_drop_lower_bounds(zone.data(), dim, analysis.bits.data(), analysis.count);
            std::vector<uint32_t> kept = markedIn(analysis.bits);
            ASSERT_EQ(kept.size(), count);
            for (uint32_t p : marked) {
                // Only row-0 entries equal to BOUND_LE_0, that is x_j >= 0, may be dropped. Every
                // other marked entry must survive exactly once.
                bool droppable = p < dim && zone[p] == BOUND_LE_0;
                EXPECT_EQ(std::count(kept.begin(), kept.end(), p), droppable ? 0 : 1);
            }
            // Starting from the unbounded zone puts back the dropped x_j >= 0 bounds.
            ASSERT_EQ(restore(kept, oracle::unbounded(dim), dim * dim), zone);
        }
    }
}

// The analysis must mark exactly the entries of the straightforward
// triple loop over class representatives (stored zones are compared bit for
// bit, so another equally minimal graph would split equal zones), also across
// the four-lane blocks of wider zones and for zero-cycle classes.
TEST(MingraphWriter, AnalysisMatchesTripleLoop)
{
    // next[] chains clocks joined by a zero-weight cycle. A value of 0 means not yet assigned,
    // which works because clock 0 can only be a representative, never a later member, since j > k.
    // The value -1 ends a chain.
    auto reference = [](const Matrix& m, uint32_t dim) {
        std::vector<uint32_t> bits(mingraph_bit_words(dim), 0);
        auto mark = [&](uint32_t i, uint32_t j) { bits[(i * dim + j) / 32] |= 1u << ((i * dim + j) % 32); };
        std::vector<int32_t> next(dim, 0);
        std::vector<uint32_t> reps;
        for (uint32_t k = 0; k < dim; ++k) {
            if (next[k] != 0) {
                continue;
            }
            reps.push_back(k);
            uint32_t last = k;
            for (uint32_t j = k + 1; j < dim; ++j) {
                int32_t f = m[k * dim + j];
                int32_t b = m[j * dim + k];
                // Two clocks share a class when both directions are finite and their constants
                // cancel. The >> 1 removes the strictness bit, as in x_{k+1} = x_k + 3 from the
                // pairs zone below, where 3 + (-3) = 0.
                if (next[j] == 0 && f != oracle::INF && b != oracle::INF && (f >> 1) + (b >> 1) == 0) {
                    next[last] = static_cast<int32_t>(j);
                    last = j;
                }
            }
            next[last] = -1;
        }
        // Between representatives, an entry is marked unless it is on the diagonal, infinite, or
        // no looser than the bound through some third representative r.
        for (uint32_t a : reps) {
            for (uint32_t b : reps) {
                int32_t direct = m[a * dim + b];
                bool implied = a == b || direct == oracle::INF;
                for (uint32_t r : reps) {
                    int32_t f = m[a * dim + r];
                    int32_t s = m[r * dim + b];
                    implied = implied
                              || (r != a && r != b && f != oracle::INF && s != oracle::INF
                                  && oracle::pathBound(f, s) <= direct);
                }
                if (!implied) {
                    mark(a, b);
                }
            }
            // Inside a class, the edges rep to member to next member and back to rep form one
            // cycle. For the class {1, 2} this gives [1][2] and [2][1]. A one-member class gets no
            // edge.
            uint32_t previous = a;
            for (int32_t member = next[a]; member > 0; member = next[member]) {
                mark(previous, static_cast<uint32_t>(member));
                previous = static_cast<uint32_t>(member);
            }
            if (previous != a) {
                mark(previous, a);
            }
        }
        return bits;
    };
    // Counts the set bits, which must equal the analysis count.
    auto population = [](const std::vector<uint32_t>& bits) {
        uint32_t n = 0;
        for (uint32_t w : bits) {
            n += static_cast<uint32_t>(__builtin_popcount(w));
        }
        return n;
    };

    std::mt19937 rng(9090);
    // 3 to 13 clocks, then wider zones that take the general path.
    for (uint32_t dim = 3; dim <= 21; dim += dim < 13 ? 1 : 4) {
        // dim runs over 3 to 13, then 17 and 21, because the step grows to 4 once dim reaches 13.
        std::vector<Matrix> zones = randomZones(rng, dim, 150);
        // All clocks equal, and every clock equal to one other.
        zones.push_back(closed(Matrix(static_cast<size_t>(dim) * dim, BOUND_LE_0), dim));
        // x_{k+1} - x_k = 3 for k = 1, 3, 5, and so on: zero-weight cycles with nonzero constants.
        Matrix pairs = oracle::unbounded(dim);
        for (uint32_t k = 1; k + 1 < dim; k += 2) {
            pairs[k * dim + k + 1] = le(3);
            pairs[(k + 1) * dim + k] = le(-3);
        }
        zones.push_back(closed(pairs, dim));
        for (const Matrix& zone : zones) {
            Analysis analysis = analyse(zone, dim);
            std::vector<uint32_t> expected = reference(zone, dim);
            ASSERT_EQ(analysis.bits, expected) << oracle::toText(zone, dim);
            ASSERT_EQ(analysis.count, population(expected));
        }
    }
}

TEST(MingraphWriter, DimensionTwoAnalysis)
{
    // Row-major order [0][0], [0][1], [1][0], [1][1]: x1 >= 0 and x1 <= 5. Bits 1 and 2 give 6.
    Matrix bounded = closed({1, 1, le(5), 1}, 2);
    Analysis both = analyse(bounded, 2);
    EXPECT_EQ(both.bits[0], 6u);
    EXPECT_EQ(both.count, 2u);
    // The unbounded zone keeps only [0][1], which is bit 1 and gives 2.
    Analysis lowerOnly = analyse(oracle::unbounded(2), 2);
    EXPECT_EQ(lowerOnly.bits[0], 2u);
    EXPECT_EQ(lowerOnly.count, 1u);
    EXPECT_EQ(analyse(oracle::unbounded(1), 1).count, 0u);
}

// Wide dimensions choose the couple widths 8 and 16 bits per index.
TEST(MingraphWriter, CoupleWidthsFollowTheDimension)
{
    struct Case
    {
        uint32_t dim;
        uint32_t widthCode;
    };
    // The width code is header bits 19 and 20. Codes 1 and 2 are the 8- and 16-bit index widths.
    // Dimension 256 still fits 8 bits because its largest index is 255, while dimension 300 does
    // not.
    for (const Case& c : {Case{16, 0}, Case{17, 1}, Case{256, 1}, Case{300, 2}}) {
        SCOPED_TRACE("dimension " + std::to_string(c.dim));
        uint32_t d = c.dim;
        uint32_t high = d - 1;
        uint32_t low = d / 2;
        // The four constraints use indices near both ends and the middle, so the couples need the
        // full index width.
        Matrix zone = oracle::unbounded(d);
        zone[high * d + low] = le(5);     // x_high - x_low <= 5
        zone[0 * d + high - 1] = lt(-3);  // x_{high-1} > 3
        zone[(low + 1) * d + 0] = le(9);  // x_{low+1} <= 9
        zone[1 * d + high] = le(-2);      // x_1 - x_high <= -2
        zone = closed(zone, d);
        Words encoded = encode(zone, d, true, true);
        EXPECT_EQ(formatOf(encoded), 7u) << std::hex << header(encoded);
        EXPECT_EQ((header(encoded) >> 19) & 3, c.widthCode);
        EXPECT_EQ(decode(encoded, d), zone);
        Matrix buffer(zone.size());
        EXPECT_EQ(mingraph_compare(zone.data(), d, encoded.data(), buffer.data()), dbm::EQUAL);
        EXPECT_TRUE(mingraph_equals(zone.data(), d, encoded.data()));

        // Without the 16-bit permission, the same zone takes the 32-bit couples, format 6.
        Words wide = encode(zone, d, true, false);
        EXPECT_EQ(formatOf(wide), 6u);
        EXPECT_EQ(decode(wide, d), zone);
    }
}

// The count moves from bits 22-31 into word 1 at 1024 constraints.
TEST(MingraphWriter, ConstraintCountBoundary)
{
    // Dimension 34: every clock >= 0 (dropped), no upper bounds, and every
    // difference x_i - x_j <= 1: 33 * 32 = 1056 needed constraints. Each
    // loosening below makes one of them implied by a path of two.
    const uint32_t d = 34;
    // Each loosened entry becomes 2*scale, which equals the bound of the two-step path through x_2
    // or x_{i+1}, so it becomes implied and drops out of the minimal graph. There are 62
    // candidates: (1, 3..33) and (2..32, 1).
    auto build = [&](uint32_t loosened, int32_t scale) {
        Matrix m = oracle::unbounded(d);
        for (uint32_t i = 1; i < d; ++i) {
            for (uint32_t j = 1; j < d; ++j) {
                if (i != j) {
                    m[i * d + j] = le(scale);
                }
            }
        }
        std::vector<std::pair<uint32_t, uint32_t>> implied;
        // [1][2] is never loosened, so the path through x_2 always keeps its bound.
        for (uint32_t j = 3; j < d; ++j) {
            implied.push_back({1, j});  // via x_2
        }
        for (uint32_t i = 2; i < d - 1; ++i) {
            implied.push_back({i, 1});  // via x_{i+1}
        }
        for (uint32_t k = 0; k < loosened; ++k) {
            m[implied[k].first * d + implied[k].second] = le(2 * scale);
        }
        EXPECT_TRUE(oracle::isClosedNonEmpty(m, d));
        return m;
    };
    struct Case
    {
        uint32_t count;
        int32_t scale;
        bool allow16;
        uint32_t format;
    };
    // Loosening 32 or 33 entries leaves 1024 or 1023 constraints. Scale 20000 keeps the constants
    // out of 16-bit range, so the 32-bit bit matrix (4) is used even when 16 bits are allowed.
    const Case cases[] = {
        {1024, 1, true, 5},  {1023, 1, true, 5},     {1024, 1, false, 4},
        {1023, 1, false, 4}, {1024, 20000, true, 4}, {1023, 20000, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " constraints, scale " + std::to_string(c.scale)
                     + (c.allow16 ? ", 16-bit allowed" : ""));
        Matrix zone = build(1056 - c.count, c.scale);
        Analysis analysis = analyse(zone, d);
        // All 33 clocks have x_j >= 0 from the unbounded start, and every such bound is dropped,
        // so the count left is exactly the target count.
        ASSERT_EQ(mingraph_drop_lower_bounds(zone.data(), d, analysis.bits.data(), analysis.count), c.count);
        Words encoded = encode(zone, d, true, c.allow16);
        EXPECT_EQ(formatOf(encoded), c.format) << std::hex << header(encoded);
        // 1024 does not fit the 10 bits from 22 to 31, whose maximum is 1023. The count therefore
        // moves to word 1 and those header bits must be zero.
        if (c.count >= 1024) {
            EXPECT_EQ(header(encoded) & (MINGRAPH_COUNT_WORD | 0xffc00000u), MINGRAPH_COUNT_WORD);
            EXPECT_EQ(encoded[1], static_cast<int32_t>(c.count));
        } else {
            EXPECT_EQ(header(encoded) & MINGRAPH_COUNT_WORD, 0u);
        }
        EXPECT_EQ(storedCount(encoded), c.count);
        checkRoundTrip(zone, d, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Reader

TEST(MingraphReader, SpecialHeaders)
{
    // 16 entries filled with 77. Header 1 must write only target[0] and leave the other 15 as they
    // were.
    Matrix target(16, 77);
    Words one = {1};
    EXPECT_EQ(mingraph_decode(target.data(), one.data()), 1u);
    EXPECT_EQ(target[0], BOUND_LE_0);
    EXPECT_TRUE(std::all_of(target.begin() + 1, target.end(), [](int32_t v) { return v == 77; }));

    // Dimension 4 in the 32-bit couples format with a count of 0: one word that decodes to the
    // unbounded zone.
    Words unboundedForm = {4 | 0x60000};
    EXPECT_EQ(mingraph_size_words(unboundedForm.data()), 1u);
    EXPECT_EQ(decode(unboundedForm, 4), oracle::unbounded(4));
    EXPECT_EQ(mingraph_size_words(one.data()), 1u);

    // Header 1 against a dimension-1 matrix, and dimension mismatches.
    Matrix single = {BOUND_LE_0};
    Matrix buffer(16);
    EXPECT_EQ(mingraph_compare(single.data(), 1, one.data(), buffer.data()), dbm::EQUAL);
    EXPECT_EQ(mingraph_compare(single.data(), 1, one.data(), nullptr), dbm::SUBSET);
    EXPECT_TRUE(mingraph_equals(single.data(), 1, one.data()));
    Matrix three = oracle::unbounded(3);
    // A stored dimension that differs from the live one must yield DIFFERENT and inequality, never
    // an error.
    EXPECT_EQ(mingraph_compare(three.data(), 3, unboundedForm.data(), buffer.data()), dbm::DIFFERENT);
    EXPECT_FALSE(mingraph_equals(three.data(), 3, unboundedForm.data()));
    EXPECT_FALSE(mingraph_equals_decoding(three.data(), 3, unboundedForm.data(), buffer.data()));
    EXPECT_EQ(mingraph_compare(three.data(), 3, one.data(), buffer.data()), dbm::DIFFERENT);
}

TEST(MingraphReader, FormatKinds)
{
    const uint32_t headers[] = {1,           3,           3 | 0x10000, 3 | 0x20000, 3 | 0x30000,
                                3 | 0x40000, 3 | 0x50000, 3 | 0x60000, 3 | 0x70000};
    // Header 1 is kind 0. Format 0 in a larger dimension is kind 1. Formats 2 and 3, which the
    // writer never produces, both map to kind 7.
    const uint32_t kinds[] = {0, 1, 4, 7, 7, 2, 5, 3, 6};
    for (size_t k = 0; k < sizeof(headers) / sizeof(headers[0]); ++k) {
        int32_t word = static_cast<int32_t>(headers[k]);
        EXPECT_EQ(mingraph_format_kind(&word), kinds[k]) << std::hex << headers[k];
    }
}

// The relation to a stored zone is dbm_compare's relation to the decoded one.
TEST(MingraphReader, CompareAgreesWithDbmCompare)
{
    std::mt19937 rng(77);
    int counts[4] = {0, 0, 0, 0};
    for (uint32_t dim = 2; dim <= 6; ++dim) {
        SCOPED_TRACE("dimension " + std::to_string(dim));
        std::vector<Matrix> zones = randomZones(rng, dim, 40);
        // Tightened copies give subset and superset pairs, which random pairs rarely do.
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        // The second draw picks an offset from 1 to dim - 1, so j always differs from i. Copies
        // whose closure fails are empty and are skipped.
        std::uniform_int_distribution<int32_t> constant(-3, 6);
        // n is fixed at the original size, so the appended copies are not tightened again.
        for (size_t z = 0, n = zones.size(); z < n; ++z) {
            Matrix tighter = zones[z];
            uint32_t i = clock(rng);
            uint32_t j = (i + 1 + clock(rng) % (dim - 1)) % dim;
            tighter[i * dim + j] = std::min(tighter[i * dim + j], le(constant(rng)));
            if (oracle::close(tighter, dim)) {
                zones.push_back(tighter);
            }
        }
        Matrix buffer(static_cast<size_t>(dim) * dim);
        for (const Matrix& stored : zones) {
            Words forms[4];
            for (int f = 0; f < 4; ++f) {
                forms[f] = encode(stored, dim, FORMS[f].minimal, FORMS[f].allow16);
            }
            for (const Matrix& live : zones) {
                dbm::relation_t truth = dbm_compare(live.data(), stored.data(), dim);
                ++counts[truth];
                // An EQUAL truth also has the SUBSET bit, so it maps to SUBSET here, as
                // checkRoundTrip expects.
                dbm::relation_t inclusion = (truth & dbm::SUBSET) ? dbm::SUBSET : dbm::DIFFERENT;
                for (const Words& encoded : forms) {
                    ASSERT_EQ(mingraph_compare(live.data(), dim, encoded.data(), buffer.data()), truth)
                        << oracle::toText(live, dim) << "against\n"
                        << oracle::toText(stored, dim) << "stored with header " << std::hex
                        << header(encoded);
                    ASSERT_EQ(mingraph_compare(live.data(), dim, encoded.data(), nullptr), inclusion)
                        << "stored with header " << std::hex << header(encoded);
                    dbm::relation_t fast =
                        mingraph_compare_inclusion(live.data(), dim, encoded.data(), buffer.data());
                    // When the live zone is inside the stored one, the inclusion-only compare may
                    // stop at SUBSET or give the exact relation. Otherwise it must be exact.
                    if (truth & dbm::SUBSET) {
                        EXPECT_TRUE(fast == dbm::SUBSET || fast == truth);
                    } else {
                        EXPECT_EQ(fast, truth);
                    }
                    bool equal = truth == dbm::EQUAL;
                    EXPECT_EQ(mingraph_equals(live.data(), dim, encoded.data()), equal);
                    EXPECT_EQ(mingraph_equals_decoding(live.data(), dim, encoded.data(), buffer.data()),
                              equal);
                    // Analysed per use, because mingraph_equals_analysed may lower the count
                    // through its pointer.
                    Analysis analysis = analyse(live, dim);
                    EXPECT_EQ(mingraph_equals_analysed(live.data(), dim, analysis.bits.data(),
                                                       &analysis.count, encoded.data()),
                              equal);
                }
            }
        }
    }
    // Every relation occurred.
    for (int r = 0; r < 4; ++r) {
        // Each of the four relation values must have come up at least once, or the agreement
        // checks above would leave it untested.
        EXPECT_GT(counts[r], 0) << dbm_relation_name(static_cast<dbm::relation_t>(r));
    }
}

// Decoding happens only when the stored constraints cannot decide.
TEST(MingraphReader, CompareDecodesOnlyWhenNeeded)
{
    const uint32_t d = 5;
    // Stored: x1 <= 5, x2 <= 5, x1 - x2 <= 1 (the minimal graph: three bounds
    // and a bit matrix beat the full copy in dimension 5).
    Matrix stored = oracle::unbounded(d);
    stored[1 * d + 0] = le(5);
    stored[2 * d + 0] = le(5);
    stored[1 * d + 2] = le(1);
    stored = closed(stored, d);
    Words encoded = encode(stored, d, true, true);
    ASSERT_TRUE(header(encoded) & MINGRAPH_MINIMAL);

    // Any decode into the buffer would overwrite this fill, so the fill shows whether decoding
    // happened.
    const int32_t untouched = 0x2468ace;
    Matrix buffer(d * d, untouched);

    // Strictly inside on the stored x1 <= 5: Subset without decoding.
    Matrix inside = stored;
    // Tighter on a stored entry, which is enough to decide SUBSET from the stored constraints
    // alone.
    inside[1 * d + 0] = le(4);
    inside = closed(inside, d);
    EXPECT_EQ(mingraph_compare(inside.data(), d, encoded.data(), buffer.data()), dbm::SUBSET);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [&](int32_t v) { return v == untouched; }));

    // Equal on every stored constraint but tighter elsewhere (x2 >= 1): the
    // buffer tells Subset from Equal.
    Matrix raised = stored;
    // x2 >= 1 is not among the stored constraints. The stored ones all match, so only the decoded
    // zone can show the live zone is strictly smaller.
    raised[0 * d + 2] = le(-1);
    raised = closed(raised, d);
    EXPECT_EQ(mingraph_compare_inclusion(raised.data(), d, encoded.data(), buffer.data()), dbm::SUBSET);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [&](int32_t v) { return v == untouched; }));
    EXPECT_EQ(mingraph_compare(raised.data(), d, encoded.data(), buffer.data()), dbm::SUBSET);
    // The full compare decodes into the buffer to decide, which leaves the stored zone there.
    EXPECT_EQ(buffer, stored);
    EXPECT_EQ(mingraph_compare(stored.data(), d, encoded.data(), buffer.data()), dbm::EQUAL);
}

TEST(MingraphReader, ConvexHullMatchesDbmConvexHull)
{
    std::mt19937 rng(5);
    for (uint32_t dim = 1; dim <= 5; ++dim) {
        std::vector<Matrix> zones = randomZones(rng, dim, 12);
        zones.push_back(oracle::unbounded(dim));
        Matrix buffer(static_cast<size_t>(dim) * dim);
        for (const Matrix& stored : zones) {
            for (const Form& form : FORMS) {
                Words encoded = encode(stored, dim, form.minimal, form.allow16);
                for (const Matrix& live : zones) {
                    Matrix expected = live;
                    // The expected hull comes from dbm_convex_hull on a copy of the live zone. The
                    // stored matrix is used directly, not its encoding.
                    dbm_convex_hull(expected.data(), stored.data(), dim);
                    Matrix hull = live;
                    mingraph_convex_hull(hull.data(), dim, encoded.data(), buffer.data());
                    ASSERT_EQ(hull, expected) << "dimension " << dim << " header " << header(encoded);
                }
            }
        }
    }
}

// Formats 2 and 3 are never written: meeting one means corrupted memory, and
// the process ends with status 2 and one line on standard error.
TEST(MingraphDeathTest, InvalidFormatEndsTheProcess)
{
    // Threadsafe style runs each death statement in a fresh process, so the exit code and standard
    // error are checked in isolation.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both words carry count 1 and otherwise well-formed data. Only the format field, 2 here and 3
    // below, makes them invalid.
    Words invalid = {3 | 0x20000 | (1u << 22), le(2), 1 | (2 << 4)};
    Words invalid16 = {3 | 0x30000 | (1u << 22), le(2), 1 | (2 << 4)};
    Matrix zone = oracle::unbounded(3);
    Matrix buffer(9);
    std::vector<uint32_t> bits(1);
    // Each reader must print exactly one line: this banner followed by its own operation name.
    const std::string banner = "^ZALMIR [^\n]* fatal error: invalid encoded DBM to ";
    EXPECT_EXIT(mingraph_decode(buffer.data(), invalid.data()), ::testing::ExitedWithCode(2),
                banner + "read\n$");
    EXPECT_EXIT(mingraph_decode_analysed(bits.data(), invalid16.data(), false, buffer.data()),
                ::testing::ExitedWithCode(2), banner + "read\n$");
    EXPECT_EXIT(mingraph_compare(zone.data(), 3, invalid.data(), buffer.data()), ::testing::ExitedWithCode(2),
                banner + "compute relation with\n$");
    EXPECT_EXIT(mingraph_compare(zone.data(), 3, invalid16.data(), nullptr), ::testing::ExitedWithCode(2),
                banner + "compute relation with\n$");
    // The cast discards the unused result inside the death statement.
    EXPECT_EXIT(static_cast<void>(mingraph_equals(zone.data(), 3, invalid.data())),
                ::testing::ExitedWithCode(2), banner + "compare with\n$");
}
