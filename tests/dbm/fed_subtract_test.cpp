// Federation subtraction and exact inclusion, checked against the oracle:
// X minus Y must hold exactly the points of X in no DBM of Y, as closed,
// non-empty DBMs, pairwise disjoint when X is one DBM; the inclusion tests
// and exact relations must agree with an exact cover test; and a shared
// body must never change under another holder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbm/fed.h"
#include "tests/dbm/fed_fixtures.h"
#include "tests/dbm/oracle.h"

namespace
{
    using dbm::dbm_node_t;
    using dbm::dbm_ref_t;
    using dbm::fed_t;
    using fixtures::covered;
    using fixtures::expectUnchanged;
    using fixtures::fedOf;
    using fixtures::interval;
    using fixtures::randomZones;
    using fixtures::snapshot;
    using fixtures::Snapshot;
    using fixtures::Zones;
    using fixtures::zonesContain;
    using fixtures::zonesOf;
    using oracle::INF;
    using oracle::le;
    using oracle::lt;
    using oracle::Matrix;

    // Intersects two DBMs by taking the tighter bound in each entry, then closes the result. The
    // zones share no point exactly when oracle::close reports the combined matrix empty. It
    // assumes b has the same dim * dim size as a.
    bool disjoint(const Matrix& a, const Matrix& b, uint32_t dim)
    {
        Matrix both(a.size());
        for (size_t k = 0; k < a.size(); ++k) {
            both[k] = std::min(a[k], b[k]);
        }
        return !oracle::close(both, dim);
    }

    // Exact cover test, applied zone by zone: true only when each zone of a lies inside the union
    // of cover, so an empty a gives true. The check uses fixtures::covered, not a comparison of
    // single DBMs.
    bool coveredAll(const Zones& a, const Zones& cover, uint32_t dim)
    {
        for (const Matrix& z : a) {
            if (!covered(z, cover, dim)) {
                return false;
            }
        }
        return true;
    }

    /// Two zones whose union is z (and neither alone covers z when the cut
    /// goes through it): z with x_i - x_j <= c, and z with x_i - x_j >= c.
    Zones splitZone(std::mt19937& rng, const Matrix& z, uint32_t dim, int32_t maxConstant)
    {
        // Both indices may be 0, the reference clock, so the cut can be a bound on one clock or on
        // the difference of two clocks.
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        std::uniform_int_distribution<int32_t> constant(-maxConstant, maxConstant);
        uint32_t i = clock(rng);
        uint32_t j = clock(rng);
        // Equal indices would bound x_i - x_i, which cuts nothing, so j moves to the next index
        // and wraps around. With dim 2 and i = 1, j becomes 0.
        if (i == j) {
            j = (i + 1) % dim;
        }
        int32_t c = constant(rng);
        Zones parts;
        Matrix below = z;
        // Row i, column j holds the bound on x_i - x_j. With i = 1, j = 0 and c = 2, this adds x1
        // <= 2.
        below[i * dim + j] = std::min(below[i * dim + j], le(c));
        Matrix above = z;
        // Row j, column i bounds x_j - x_i <= -c, which is x_i - x_j >= c. Both cuts are
        // non-strict, so points with x_i - x_j == c lie in both parts, and together the parts hold
        // exactly z.
        above[j * dim + i] = std::min(above[j * dim + i], le(-c));
        // A part whose closure is empty is dropped, so one or two zones come back. When z is
        // non-empty, at least one part survives, because the two parts together hold every point
        // of z.
        if (oracle::close(below, dim)) {
            parts.push_back(below);
        }
        if (oracle::close(above, dim)) {
            parts.push_back(above);
        }
        return parts;
    }

    /// Checks that difference holds exactly the points of x in no zone of y.
    void expectDifference(const Zones& x, const Zones& y, const fed_t& difference, uint32_t dim,
                          int32_t gridMax)
    {
        // The pieces are the DBMs of the result in list order, and their count must match what the
        // federation reports as its size.
        Zones pieces = zonesOf(difference);
        ASSERT_EQ(pieces.size(), difference.size());
        for (const Matrix& p : pieces) {
            // ASSERT here leaves only this helper on the first malformed piece, so the checks
            // below never run on an unclosed or empty matrix.
            ASSERT_TRUE(oracle::isClosedNonEmpty(p, dim)) << oracle::toText(p, dim);
            // Soundness: each piece must lie in the minuend's union and share no point with any
            // DBM of the subtrahend. Completeness is checked on the grid further down.
            EXPECT_TRUE(covered(p, x, dim)) << "piece outside the minuend\n" << oracle::toText(p, dim);
            for (const Matrix& s : y) {
                EXPECT_TRUE(disjoint(p, s, dim)) << "piece meets the subtrahend\n" << oracle::toText(p, dim);
            }
        }
        // Pieces are expected to be pairwise disjoint only when the minuend is a single DBM. With
        // several minuend DBMs, those DBMs may themselves overlap, and so may the pieces cut from
        // them.
        if (x.size() == 1) {
            for (size_t a = 0; a < pieces.size(); ++a) {
                for (size_t b = a + 1; b < pieces.size(); ++b) {
                    EXPECT_TRUE(disjoint(pieces[a], pieces[b], dim)) << "overlapping pieces";
                }
            }
        }
        std::string miss = oracle::firstDifference(
            dim, gridMax,
            [&](const int32_t* v) { return zonesContain(x, dim, v) && !zonesContain(y, dim, v); },
            [&](const int32_t* v) { return zonesContain(pieces, dim, v); });
        EXPECT_EQ("", miss);
    }

    // -------------------------------------------------------------------------

    TEST(FedSubtract, RandomDifferencesAreExact)
    {
        // A fixed seed makes every round reproducible from the trace printed below.
        std::mt19937 rng(112);
        struct Size
        {
            uint32_t dim;
            int32_t maxConstant;
            int32_t gridMax;
            int rounds;
        };
        // Higher dimensions get smaller constants and fewer rounds. In each size gridMax exceeds
        // maxConstant, so the grid also reaches valuations beyond every bound.
        for (Size size : {Size{2, 4, 6, 150}, Size{3, 3, 7, 150}, Size{4, 2, 7, 40}}) {
            uint32_t dim = size.dim;
            for (int round = 0; round < size.rounds; ++round) {
                Zones x = randomZones(rng, dim, size.maxConstant, 3);
                Zones y = randomZones(rng, dim, size.maxConstant, 3);
                // In every third round, y gets a random zone plus the two halves of x[0], so that
                // x[0] tends to be covered only by a union. Trimming to three zones can drop some
                // of these, depending on how many zones randomZones returned.
                if (round % 3 == 0) {
                    y.push_back(oracle::randomZone(rng, dim, size.maxConstant));
                    Zones parts = splitZone(rng, x[0], dim, size.maxConstant);
                    y.insert(y.end(), parts.begin(), parts.end());
                    y.resize(std::min<size_t>(y.size(), 3));
                }
                fed_t minuend = fedOf(dim, x);
                fed_t subtrahend = fedOf(dim, y);
                Snapshot minuendBefore = snapshot(minuend);
                Snapshot subtrahendBefore = snapshot(subtrahend);

                fed_t difference = minuend;  // shared: must be unshared, not rewritten
                // The subtraction must unshare the body it holds with minuend before it writes
                // anything.
                difference.subtract(subtrahend);
                SCOPED_TRACE("dim " + std::to_string(dim) + " round " + std::to_string(round));
                expectDifference(x, y, difference, dim, size.gridMax);
                // Both operands are compared with snapshots taken before the subtraction. This
                // proves that neither the shared minuend nor the subtrahend was touched.
                expectUnchanged(minuendBefore, minuend);
                expectUnchanged(subtrahendBefore, subtrahend);

                // Each DBM of the subtrahend at a time gives the same points.
                fed_t stepwise = fedOf(dim, x);
                // Each DBM is removed in turn from a fresh federation. The pieces may differ from
                // those of subtract, so only the point set and the piece rules are checked.
                for (const Matrix& s : y) {
                    stepwise.subtract_matrix(s.data());
                }
                expectDifference(x, y, stepwise, dim, size.gridMax);
            }
        }
    }

    // Two entry points are tested: the free minus_matrix on a handle and matrix_minus on a raw
    // matrix. They are expected to give the same zones in the same order.
    TEST(FedSubtract, DbmMinusMatrixAgreesWithTheFederation)
    {
        std::mt19937 rng(1124);
        for (uint32_t dim = 2; dim <= 4; ++dim) {
            for (int round = 0; round < 60; ++round) {
                Matrix x = oracle::randomZone(rng, dim, 3);
                Matrix m = oracle::randomZone(rng, dim, 3);
                // The handle wraps x's own storage, so any write through it would show up in x.
                dbm_ref_t ref(x.data(), dim);
                fed_t fromRef = dbm::minus_matrix(ref, m.data(), dim);
                fed_t fromMatrix = dbm::matrix_minus(x.data(), m.data(), dim);
                EXPECT_EQ(zonesOf(fromMatrix), zonesOf(fromRef));
                expectDifference({x}, {m}, fromRef, dim, 7);
                // Rebuilding a federation from the handle must still give x, so minus_matrix must
                // not write through the handle.
                EXPECT_EQ(x, zonesOf(fed_t(ref))[0]) << "the handle's matrix was written";
                // Only the disjoint case carries the sharing expectation, so overlapping pairs
                // skip it.
                if (!disjoint(x, m, dim)) {
                    continue;
                }
                // Subtracting a disjoint matrix leaves x whole. The result must hold one DBM whose
                // word equals the handle's, which means no copy was made.
                ASSERT_EQ(1u, fromRef.size());
                EXPECT_EQ(ref.getWord(), fromRef.getList()->dbm.getWord()) << "a disjoint DBM is shared";
            }
        }
    }

    // The edge cases of a single subtraction, on one clock (dim 2) unless said.
    TEST(FedSubtract, SingleDbmEdgeCases)
    {
        // In interval, the first argument bounds 0 - x and the second bounds x - 0. So
        // interval(le(-2), le(3)) is 2 <= x <= 3.
        const Matrix unbounded = oracle::unbounded(2);
        struct Case
        {
            const char* name;
            Matrix x;
            Matrix m;
            Zones expected;
        };
        // Worked case: [0, 9] minus {3 <= x < 5} leaves [0, 3) and [5, 9]. The strict bound x < 5
        // becomes the non-strict x >= 5 on the remaining side, and the non-strict x >= 3 becomes x
        // < 3.
        const Case cases[] = {
            {"inside gives nothing", interval(le(-2), le(3)), interval(le(-1), le(4)), {}},
            {"equal gives nothing", interval(le(-2), le(3)), interval(le(-2), le(3)), {}},
            {"x <= 5 cut from everything", unbounded, interval(le(0), le(5)), {interval(lt(-5), INF)}},
            {"a middle cut gives two pieces",
             interval(le(0), le(9)),
             interval(le(-3), lt(5)),
             {interval(le(0), lt(3)), interval(le(-5), le(9))}},
            {"a strict edge flips to non-strict",
             interval(le(0), le(5)),
             interval(lt(-2), INF),
             {interval(le(0), le(2))}},
            {"only the lower bounds cover everything", interval(le(-2), le(3)), unbounded, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The federation is built straight from the raw matrix, so single-DBM subtract_matrix
            // is tested without fedOf.
            fed_t fed(c.x.data(), 2);
            fed.subtract_matrix(c.m.data());
            Zones got = zonesOf(fed);
            // Both lists are sorted because the order of the pieces is not part of the
            // expectation.
            std::sort(got.begin(), got.end());
            Zones expected = c.expected;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, got);
        }
    }

    // [0, inf) minus [0, 5] leaves one piece, (5, inf). This federation is the sole holder, so the
    // test expects both the node and its matrix storage to be reused for that piece.
    TEST(FedSubtract, TheLastPieceReusesTheMinuend)
    {
        fed_t fed(oracle::unbounded(2).data(), 2);
        // Pointers are taken before the subtraction so that they can be compared with the result's
        // node and matrix afterwards.
        const dbm::matrix_t* matrix = fed.getList()->dbm.getMatrix();
        const dbm_node_t* node = fed.getList();
        Matrix upTo5 = interval(le(0), le(5));
        fed.subtract_matrix(upTo5.data());
        ASSERT_EQ(1u, fed.size());
        EXPECT_EQ(node, fed.getList());
        EXPECT_EQ(matrix, fed.getList()->dbm.getMatrix());
        EXPECT_EQ(interval(lt(-5), INF), zonesOf(fed)[0]);
    }

    // [0, 2] and [4, 6] share no point, so the DBM must stay exactly as it was, with the same
    // word.
    TEST(FedSubtract, DisjointDbmIsKeptWithoutCopy)
    {
        Matrix x = interval(le(0), le(2));
        Matrix m = interval(le(-4), le(6));
        fed_t fed(x.data(), 2);
        uintptr_t word = fed.getList()->dbm.getWord();
        fed.subtract_matrix(m.data());
        ASSERT_EQ(1u, fed.size());
        EXPECT_EQ(word, fed.getList()->dbm.getWord());
    }

    TEST(FedSubtract, WholeFederationEdgeCases)
    {
        Matrix a = interval(le(0), le(2));
        Matrix b = interval(le(-4), le(6));
        fed_t fed = fedOf(2, {a, b});

        // The argument here aliases the target itself. The result must be empty and must still
        // report dimension 2.
        fed_t self = fed;
        self.subtract(self);
        EXPECT_TRUE(self.isEmpty());
        EXPECT_EQ(2u, self.getDimension());
        // sameBody shares fed's body. Emptying sameBody must leave fed with its two DBMs, so the
        // body has to be unshared before it is written.
        fed_t sameBody = fed;
        sameBody.subtract(fed);
        EXPECT_TRUE(sameBody.isEmpty());
        EXPECT_EQ(2u, fed.size());

        fed_t unchanged = fed;
        // Subtracting an empty federation of the same dimension must leave the body pointer shared
        // with fed.
        unchanged.subtract(fed_t(2));
        EXPECT_EQ(fed.getBody(), unchanged.getBody()) << "subtracting nothing must not unshare";

        fed_t everything = fed;
        // The unbounded one-clock DBM holds every valuation, so nothing remains.
        everything.subtract(fed_t(oracle::unbounded(2).data(), 2));
        EXPECT_TRUE(everything.isEmpty());

        fed_t emptyRef = fed;
        // This dimension-only handle relates as EQUAL to the empty federation further down.
        // Subtracting it must keep the body shared with fed.
        emptyRef.subtract_ref(dbm_ref_t(2u));
        EXPECT_EQ(fed.getBody(), emptyRef.getBody());

        // Dimension 1 has only the reference clock, and its single diagonal entry le(0) describes
        // the one valuation there is. Removing that valuation from itself leaves nothing, through
        // each of the three entry points.
        Matrix one = {le(0)};
        fed_t point(one.data(), 1);
        point.subtract_matrix(one.data());
        EXPECT_TRUE(point.isEmpty());
        fed_t point2(one.data(), 1);
        point2.subtract_ref(dbm_ref_t(one.data(), 1));
        EXPECT_TRUE(point2.isEmpty());
        EXPECT_EQ(1u, point2.getDimension());
        EXPECT_TRUE(dbm::matrix_minus(one.data(), one.data(), 1).isEmpty());
    }

    TEST(FedSubtract, SharedMatricesAreNotWritten)
    {
        // The pieces are cut from a DBM that another federation also holds.
        Matrix x = oracle::unbounded(3);
        // m is x1 <= 4, x2 <= 4 and x1 - x2 <= 1. It is closed and checked non-empty before use,
        // so the subtraction cuts a real zone out of the unbounded x.
        Matrix m = oracle::unbounded(3);
        m[1 * 3 + 0] = le(4);
        m[2 * 3 + 0] = le(4);
        m[1 * 3 + 2] = le(1);
        ASSERT_TRUE(oracle::close(m, 3));
        // holder and cut both hold the same handle, so the DBM inside them has two holders when
        // cut is changed.
        dbm_ref_t shared(x.data(), 3);
        fed_t holder(shared);
        fed_t cut(shared);
        cut.subtract_matrix(m.data());
        EXPECT_EQ(x, zonesOf(holder)[0]);
        // This reads the handle's nine (3 * 3) raw entries directly, so a write into the shared
        // matrix would be caught even if zonesOf copied the data.
        EXPECT_EQ(x, Matrix(shared.getEntries(), shared.getEntries() + 9));
        expectDifference({x}, {m}, cut, 3, 7);
    }

    // -------------------------------------------------------------------------
    // Inclusion and exact relations

    TEST(FedInclusion, AgreesWithExactCover)
    {
        // The two counters show that the random cases really produced inclusions, including
        // inclusions that only a union proves.
        std::mt19937 rng(1120);
        int included = 0;
        int coveredOnlyByUnion = 0;
        for (uint32_t dim = 2; dim <= 4; ++dim) {
            for (int round = 0; round < 150; ++round) {
                Zones a = randomZones(rng, dim, 3, 3);
                Zones b;
                // The round number picks the shape of b: random zones, the split halves of a[0],
                // or a's zones plus one random zone shuffled and trimmed to three.
                switch (round % 3) {
                case 0:
                    b = randomZones(rng, dim, 3, 3);
                    break;
                case 1:
                    // a's first zone split in two, so no single DBM holds it
                    b = splitZone(rng, a[0], dim, 3);
                    // a[1] is copied into b and a is cut to at most two zones. Each zone of a then
                    // lies in b, by itself or through the halves of a[0], so this case always
                    // yields a inside b.
                    if (a.size() > 1) {
                        b.push_back(a[1]);
                    }
                    a.resize(std::min<size_t>(a.size(), 2));
                    break;
                default:
                    b = a;
                    b.push_back(oracle::randomZone(rng, dim, 3));
                    std::shuffle(b.begin(), b.end(), rng);
                    b.resize(std::min<size_t>(b.size(), 3));
                    break;
                }
                fed_t fa = fedOf(dim, a);
                fed_t fb = fedOf(dim, b);
                Snapshot before = snapshot(fa);
                bool aInB = coveredAll(a, b, dim);
                bool bInA = coveredAll(b, a, dim);
                SCOPED_TRACE("dim " + std::to_string(dim) + " round " + std::to_string(round));
                // is_included_in must be exact, so it has to agree with the cover test even when
                // no single DBM of b holds a zone of a.
                EXPECT_EQ(aInB, fa.is_included_in(fb));
                EXPECT_EQ(bInA, fb.is_included_in(fa));
                // Bit 2 marks a inside b and bit 1 marks b inside a. For example, equal point sets
                // give 3 and unrelated ones give 0.
                EXPECT_EQ((aInB ? 2u : 0u) | (bInA ? 1u : 0u), fa.relation_exact(fb));
                expectUnchanged(before, fa);
                included += aInB;
                // Counts inclusions where compare's bit 2 stays clear, meaning the DBM-wise test
                // could not prove them. These rounds force the exact check past that shortcut.
                coveredOnlyByUnion += aInB && (fa.compare(fb) & 2) == 0;

                // The single-DBM forms are checked against the same exact cover of a[0].
                dbm_ref_t first(a[0].data(), dim);
                bool firstInB = covered(a[0], b, dim);
                EXPECT_EQ(firstInB, dbm::is_included_in(first, fb));
                EXPECT_EQ(firstInB, dbm::matrix_is_included_in(a[0].data(), dim, fb));
                bool bInFirst = coveredAll(b, {a[0]}, dim);
                // fb is the receiver in relation_exact_dbm, so bit 2 here means b lies inside a[0]
                // and bit 1 means a[0] lies inside b.
                uint32_t expected = (bInFirst ? 2u : 0u) | (firstInB ? 1u : 0u);
                EXPECT_EQ(expected, fb.relation_exact_dbm(first));
                EXPECT_EQ(expected, fb.relation_exact_matrix(a[0].data(), dim));
            }
        }
        // The random cases reached the subtraction path, not only DBM-wise proofs.
        EXPECT_GT(included, 100);
        EXPECT_GT(coveredOnlyByUnion, 20);
    }

    TEST(FedInclusion, EdgeCases)
    {
        // Intervals on one clock: a = [0, 3], b = [3, 5], c = [0, 5], b1 = [0, 3), b2 = [3, 6] and
        // x = [1, 4].
        Matrix a = interval(le(0), le(3));
        Matrix b = interval(le(-3), le(5));
        Matrix c = interval(le(0), le(5));
        Matrix b1 = interval(le(0), lt(3));
        Matrix b2 = interval(le(-3), le(6));
        Matrix x = interval(le(-1), le(4));

        // A u B inside the convex C: proven by the first DBM alone.
        EXPECT_TRUE(fedOf(2, {a, b}).is_included_in(fedOf(2, {c})));
        // {X} covered only by B1 u B2 (touching at 3, strict on one side).
        EXPECT_TRUE(fedOf(2, {x}).is_included_in(fedOf(2, {b1, b2})));
        // The handle and raw-matrix forms must find the same union-only cover of [1, 4] as the
        // federation form.
        EXPECT_TRUE(dbm::is_included_in(dbm_ref_t(x.data(), 2), fedOf(2, {b1, b2})));
        EXPECT_TRUE(dbm::matrix_is_included_in(x.data(), 2, fedOf(2, {b1, b2})));
        // With a strict gap at 3 on both sides the point x = 3 is missing.
        Matrix b2Strict = interval(lt(-3), le(6));
        // b1 is x < 3 and b2Strict is x > 3.
        EXPECT_FALSE(fedOf(2, {x}).is_included_in(fedOf(2, {b1, b2Strict})));

        // An empty federation is included in anything, itself included, and nothing non-empty is
        // included in it.
        fed_t empty(2);
        EXPECT_TRUE(empty.is_included_in(fedOf(2, {a})));
        EXPECT_TRUE(empty.is_included_in(empty));
        EXPECT_FALSE(fedOf(2, {a}).is_included_in(empty));
        EXPECT_TRUE(dbm::is_included_in(dbm_ref_t(2u), empty));
        EXPECT_FALSE(dbm::matrix_is_included_in(a.data(), 2, empty));

        // Same points, different DBMs: Equal.
        EXPECT_EQ(dbm::EQUAL, fedOf(2, {c}).relation_exact(fedOf(2, {a, b})));
        EXPECT_EQ(dbm::EQUAL, fedOf(2, {a, b}).relation_exact_dbm(dbm_ref_t(c.data(), 2)));
        EXPECT_EQ(dbm::EQUAL, fedOf(2, {a, b}).relation_exact_matrix(c.data(), 2));
        EXPECT_EQ(dbm::EQUAL, empty.relation_exact_dbm(dbm_ref_t(2u)));
        // Different dimensions are unrelated.
        EXPECT_EQ(dbm::DIFFERENT, fedOf(2, {a}).relation_exact(fed_t(oracle::unbounded(3).data(), 3)));
        EXPECT_EQ(dbm::DIFFERENT, fedOf(2, {a}).relation_exact_matrix(oracle::unbounded(3).data(), 3));
    }

    TEST(FedInclusion, RemoveIncludedIn)
    {
        // a = [0, 3], b = [3, 5], c = [0, 5], d = [6, 8]. Both a and b lie inside c, so only d
        // survives the pruning.
        Matrix a = interval(le(0), le(3));
        Matrix b = interval(le(-3), le(5));
        Matrix c = interval(le(0), le(5));
        Matrix d = interval(le(-6), le(8));
        fed_t fed = fedOf(2, {a, b, d});
        fed_t other = fed;
        Snapshot before = snapshot(fed);

        // pruned shares its body with fed and with other. other must keep its snapshot while
        // pruned changes.
        fed_t pruned = fed;
        pruned.remove_included_in(fedOf(2, {c}));
        EXPECT_EQ(Zones{d}, zonesOf(pruned));
        expectUnchanged(before, other);

        // Every DBM is included in the federation itself, so pruning against itself empties it.
        fed_t same = fed;
        same.remove_included_in(fed);
        EXPECT_TRUE(same.isEmpty());

        fed_t nothing = fed;
        // An empty argument removes nothing and must not unshare the body.
        nothing.remove_included_in(fed_t(2));
        EXPECT_EQ(fed.getBody(), nothing.getBody());
    }
}

// The handle's own members answer as the free functions do.
TEST(FedSubtract, HandleMembersForwardToTheFederationOperations)
{
    // This test sits outside the anonymous namespace, so its names are written out in full. It
    // builds its matrices with the raw C-style functions.
    const uint32_t dim = 2;
    dbm::raw_t small[4], large[4];
    dbm_init_unbounded(large, dim);
    dbm_init_unbounded(small, dim);
    // Row 1, column 0 bounds x1 - x0, so small becomes x1 <= 3, which lies inside the unbounded
    // large.
    ASSERT_TRUE(dbm_constrain_one(small, dim, 1, 0, dbm_bound_le(3)));
    dbm::dbm_ref_t smallRef(small, dim);
    dbm::fed_t largeFed(large, dim);
    EXPECT_TRUE(smallRef.is_included_in(largeFed));
    EXPECT_EQ(smallRef.is_included_in(largeFed), dbm::is_included_in(smallRef, largeFed));
    // small lies inside large, so removing large from small leaves nothing.
    EXPECT_TRUE(smallRef.minus_matrix(large, dim).isEmpty());
}
