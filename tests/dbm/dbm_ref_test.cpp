// The single-DBM handle: copy-on-write, sharing, interning and the matrix
// pools. Every mutator must give the same zone whether it runs in place on a
// sole owner or on a shared matrix, must never write a shared matrix, must not
// copy when nothing changes, and must keep interned matrices unchanged.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "tests/dbm/failing_new.h"
#include "tests/dbm/fed_fixtures.h"
#include "tests/dbm/oracle.h"

namespace
{
    using dbm::dbm_ref_t;
    using fixtures::zoneOf;
    using oracle::le;
    using oracle::lt;
    using oracle::Matrix;

    // Every matrix here is DIM * DIM entries in row-major order, with index 0 as the reference
    // clock and clocks 1 to 3 after it; entry (i, j) sits at zone[i * DIM + j].
    constexpr uint32_t DIM = 4;

    // Copies a handle's entries so that tests can compare handles with oracle matrices by value.
    // An empty handle gives an empty Matrix, which never equals a DIM * DIM zone, so a comparison
    // also catches an unexpected emptiness.
    Matrix entriesOf(const dbm_ref_t& ref)
    {
        if (ref.isEmpty()) {
            return Matrix();
        }
        const int32_t* e = ref.getEntries();
        return Matrix(e, e + ref.getDimension() * ref.getDimension());
    }

    /// 1 <= x1 <= 3, x2 <= 2: the second operand of the binary operations.
    Matrix operand()
    {
        // Entry (0, 1) bounds x0 - x1, so le(-1) there gives x1 >= 1; entries (1, 0) and (2, 0)
        // give the upper bounds of x1 and x2.
        return zoneOf(DIM, {{0, 1, le(-1)}, {1, 0, le(3)}, {2, 0, le(2)}});
    }

    // One mutator under test, with the flags that decide which sharing checks the first test
    // applies to it.
    struct MutatorCase
    {
        const char* name;
        std::function<void(dbm_ref_t&)> apply;
        // Drives the repeat check: after a first application, a second one on a shared matrix must
        // keep the handle's word.
        bool idempotent;      // a second application changes nothing
        // When false, an unchanged result is not required to keep sharing its matrix; a changed
        // result must still move to a new matrix.
        bool testsForChange;  // a shared matrix is copied only when the zone changes
    };

    // The operand arrays are statics so that the capture-free lambdas can refer to them and they
    // outlive every call. The four cases marked false, false (update_clock shift, swap_clocks,
    // change_dimension, remap) skip both the repeat check and the no-copy-on-unchanged check.
    std::vector<MutatorCase> mutatorCases()
    {
        static const Matrix other = operand();
        // Two bounds on the same pair (1, 2), the second tighter than the first, plus a strict
        // upper bound on x3.
        static const dbm::difference_constraint_t samePair[] = {{1, 2, le(2)}, {1, 2, le(1)}, {3, 0, lt(3)}};
        static const dbm::difference_constraint_t indexed[] = {{0, 1, le(1)}, {2, 0, le(2)}};
        static const uint32_t indexTable[] = {0, 3, 1, 2};
        // Bit k stands for clock k: 0xf holds clocks 0 to 3, and 0x1b (binary 11011) holds clocks
        // 0, 1, 3 and 4.
        static const uint32_t oldBits[] = {0xf};
        static const uint32_t newBits[] = {0x1b};  // drop clock 2, add clock 4
        static const int32_t clockMap[] = {0, 3, -1, 1, 2};
        return {
            {"delay", [](dbm_ref_t& r) { r.delay(); }, true, true},
            {"past", [](dbm_ref_t& r) { r.past(); }, true, true},
            {"release_clock", [](dbm_ref_t& r) { r.release_clock(2); }, true, true},
            {"release_upper", [](dbm_ref_t& r) { r.release_upper(1); }, true, true},
            {"release_lower", [](dbm_ref_t& r) { r.release_lower(3); }, true, true},
            {"release_all_upper", [](dbm_ref_t& r) { r.release_all_upper(); }, true, true},
            {"release_all_lower", [](dbm_ref_t& r) { r.release_all_lower(); }, true, true},
            {"set_clock_value", [](dbm_ref_t& r) { r.set_clock_value(1, 2); }, true, true},
            {"copy_clock", [](dbm_ref_t& r) { r.copy_clock(1, 3); }, true, true},
            {"assign_clock_sum", [](dbm_ref_t& r) { r.assign_clock_sum(2, 1, 1); }, true, true},
            {"update_clock sum", [](dbm_ref_t& r) { r.update_clock(3, 1, 2); }, true, true},
            {"update_clock copy", [](dbm_ref_t& r) { r.update_clock(1, 3, 0); }, true, true},
            {"update_clock shift", [](dbm_ref_t& r) { r.update_clock(2, 2, 1); }, false, false},
            {"swap_clocks", [](dbm_ref_t& r) { r.swap_clocks(1, 2); }, false, false},
            {"relax_all", [](dbm_ref_t& r) { r.relax_all(); }, true, true},
            {"relax_upper_clock", [](dbm_ref_t& r) { r.relax_upper_clock(1); }, true, true},
            {"relax_lower_clock", [](dbm_ref_t& r) { r.relax_lower_clock(2); }, true, true},
            {"add_constraint", [](dbm_ref_t& r) { static_cast<void>(r.add_constraint(1, 2, le(1))); }, true,
             true},
            {"add_constraints", [](dbm_ref_t& r) { static_cast<void>(r.add_constraints(samePair, 3)); }, true,
             true},
            {"add_constraints_indexed",
             [](dbm_ref_t& r) { static_cast<void>(r.add_constraints_indexed(indexTable, indexed, 2)); }, true,
             true},
            {"constrain_clock_value", [](dbm_ref_t& r) { static_cast<void>(r.constrain_clock_value(1, 2)); },
             true, true},
            {"intersect_matrix", [](dbm_ref_t& r) { r.intersect_matrix(other.data()); }, true, true},
            {"intersect", [](dbm_ref_t& r) { r.intersect(dbm_ref_t(other.data(), DIM)); }, true, true},
            {"hull_matrix", [](dbm_ref_t& r) { r.hull_matrix(other.data()); }, true, true},
            {"hull", [](dbm_ref_t& r) { r.hull(dbm_ref_t(other.data(), DIM)); }, true, true},
            {"make_unbounded", [](dbm_ref_t& r) { r.make_unbounded(); }, true, true},
            {"make_zero", [](dbm_ref_t& r) { r.make_zero(); }, true, true},
            {"assign_matrix", [](dbm_ref_t& r) { r.assign_matrix(other.data(), DIM); }, true, true},
            {"change_dimension",
             [](dbm_ref_t& r) {
                 // Receives one entry per clock position of the one-word bit sets, which is why it
                 // has 32 entries.
                 uint32_t table[32];
                 r.change_dimension(oldBits, newBits, 1, table);
             },
             false, false},
            {"remap", [](dbm_ref_t& r) { r.remap(clockMap, 5); }, false, false},
        };
    }

    // Fixed zones (unbounded, every clock pinned to 0, one with strict bounds, and the binary
    // operand) followed by 40 random ones. The fixed seed 4711 makes each run test the same zones.
    std::vector<Matrix> sampleZones()
    {
        std::vector<Matrix> zones = {
            oracle::unbounded(DIM),
            zoneOf(
                DIM,
                {{0, 1, le(0)}, {1, 0, le(0)}, {0, 2, le(0)}, {2, 0, le(0)}, {0, 3, le(0)}, {3, 0, le(0)}}),
            zoneOf(DIM, {{1, 0, lt(2)}, {0, 1, lt(-1)}, {1, 2, lt(1)}, {3, 0, le(4)}}),
            operand(),
        };
        // Fixed seed, so a failure can be reproduced with the same random zones.
        std::mt19937 rng(4711);
        for (int n = 0; n < 40; ++n) {
            zones.push_back(oracle::randomZone(rng, DIM, 4));
        }
        return zones;
    }

    // Each mutator runs on every sample zone twice, once on a sole owner and once on one of two
    // handles sharing a matrix. The other holder must still read the original entries, and both
    // runs must give the same dimension and entries.
    TEST(DbmRefMutators, SharedAndSoleOwnerAgreeAndSharedMatrixIsNeverWritten)
    {
        for (const MutatorCase& c : mutatorCases()) {
            for (const Matrix& zone : sampleZones()) {
                SCOPED_TRACE(std::string(c.name) + "\n" + oracle::toText(zone, DIM));
                dbm_ref_t sole(zone.data(), DIM);
                c.apply(sole);

                dbm_ref_t a(zone.data(), DIM);
                // Copying the handle shares one matrix between a and b with a reference count of
                // 2; a then has to copy before it writes.
                dbm_ref_t b = a;
                c.apply(a);
                // An ASSERT rather than an EXPECT: once b has been written, the word and count
                // checks below would mislead.
                ASSERT_EQ(entriesOf(b), zone) << "the shared matrix was written";
                ASSERT_EQ(a.getDimension(), sole.getDimension());
                ASSERT_EQ(entriesOf(a), entriesOf(sole)) << "shared and in-place results differ";
                if (!a.isEmpty()) {
                    // A non-empty result must be closed, which the oracle checks on the copied
                    // entries.
                    ASSERT_TRUE(oracle::isClosedNonEmpty(entriesOf(a), a.getDimension()));
                }
                // Unchanged means the same dimension and the same entries; a changed dimension
                // always counts as a change.
                bool unchanged = a.getDimension() == DIM && entriesOf(a) == zone;
                // When nothing changed, a still holds b's matrix and that matrix has two holders.
                // When something changed, a moved to a new matrix and b is left as the sole
                // holder. An unchanged result of a mutator that does not test for change gets no
                // check.
                if (unchanged && c.testsForChange) {
                    EXPECT_EQ(a.getWord(), b.getWord()) << "copied although nothing changed";
                    EXPECT_EQ(b.getRefCount(), 2u);
                } else if (!unchanged) {
                    EXPECT_NE(a.getWord(), b.getWord());
                    EXPECT_EQ(b.getRefCount(), 1u);
                }

                // The handle again keeps the matrix shared, so any copy during the second
                // application would give a a new word. Empty results are skipped.
                if (c.idempotent && !a.isEmpty()) {
                    dbm_ref_t again = a;
                    uintptr_t word = a.getWord();
                    c.apply(a);
                    EXPECT_EQ(a.getWord(), word) << "a no-change application copied";
                }
            }
        }
    }

    // A sole owner of an interned matrix may write in place, but first it must take the matrix out
    // of the interning table. Otherwise the table would hold a matrix whose entries no longer
    // match its key.
    TEST(DbmRefMutators, SoleOwnerLeavesTheInterningTableBeforeWriting)
    {
        for (const MutatorCase& c : mutatorCases()) {
            for (const Matrix& zone : sampleZones()) {
                SCOPED_TRACE(std::string(c.name) + "\n" + oracle::toText(zone, DIM));
                dbm_ref_t ref(zone.data(), DIM);
                dbm::matrix_intern(ref);
                ASSERT_TRUE(ref.getMatrix()->isInterned());
                uintptr_t interned = ref.getWord();
                // Taken after interning ref, so that a change is seen as a drop of exactly one
                // entry.
                uint32_t before = dbm::internedMatrixCount();

                c.apply(ref);

                bool changed = ref.getDimension() != DIM || entriesOf(ref) != zone;
                if (changed) {
                    // The change removes ref's matrix from the table whether a wrote in place or
                    // moved to a new matrix. A matrix written in place must also have lost its
                    // interned mark.
                    EXPECT_EQ(dbm::internedMatrixCount(), before - 1);
                    if (ref.getWord() == interned) {
                        EXPECT_FALSE(ref.getMatrix()->isInterned());
                    }
                }
                // Whatever the table holds must still be what was interned.
                dbm_ref_t probe(zone.data(), DIM);
                // Interning a fresh copy of the original entries finds the table's matrix for them
                // if one exists. Its entries must still be the original ones. If it is ref's own
                // matrix, ref must still read the original entries.
                dbm::matrix_intern(probe);
                EXPECT_EQ(entriesOf(probe), zone);
                if (probe.getWord() == ref.getWord()) {
                    EXPECT_EQ(entriesOf(ref), zone);
                }
            }
        }
    }

    // Each mutator runs on a shared handle while every allocation fails. A case that throws
    // bad_alloc must leave a sharing b's matrix with two holders and the original entries.
    TEST(DbmRefMutators, ReplacingAMatrixSurvivesExhaustedMemory)
    {
        // A shared handle whose copy cannot be allocated keeps its matrix and
        // its reference; nothing leaks or is released twice afterwards.
        Matrix zone = operand();
        std::vector<MutatorCase> cases = mutatorCases();
        size_t thrown = 0;
        for (const MutatorCase& c : cases) {
            SCOPED_TRACE(c.name);
            dbm_ref_t a(zone.data(), DIM);
            dbm_ref_t b = a;
            // Empties the matrix pools, so that a replacement matrix cannot come from a free list
            // and has to go through the failing allocator.
            dbm::free_all_matrices();  // so that a new matrix needs the allocator
            bool threw = false;
            failAllocations = true;
            try {
                c.apply(a);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Cleared right after the call, so that the checks and the next iteration allocate
            // normally.
            failAllocations = false;
            if (threw) {
                ++thrown;
                EXPECT_EQ(a.getWord(), b.getWord());
                EXPECT_EQ(b.getRefCount(), 2u);
                EXPECT_EQ(entriesOf(a), zone);
            }
        }
        // Of the 30 cases, at least 16 must have thrown; fewer would mean the failing allocator
        // was not reached by the matrix allocations.
        EXPECT_GT(thrown, cases.size() / 2) << "the failure hook did not reach the matrix allocations";
    }

    TEST(DbmRefConstraints, NoCopyWhenTheBoundIsNotTighter)
    {
        Matrix zone = operand();
        dbm_ref_t a(zone.data(), DIM);
        dbm_ref_t b = a;
        // Entry (1, 0) of the operand is already le(3), so an equal bound and an infinite one both
        // succeed without tightening, and the matrix stays shared.
        EXPECT_TRUE(a.add_constraint(1, 0, le(3)));  // equal to the entry
        EXPECT_TRUE(a.add_constraint(1, 0, oracle::INF));
        EXPECT_EQ(a.getWord(), b.getWord());
    }

    TEST(DbmRefConstraints, EmptyingASharedDbmLeavesTheOtherHolderIntact)
    {
        Matrix zone = operand();
        dbm_ref_t a(zone.data(), DIM);
        dbm_ref_t b = a;
        // add_constraint returns false when the zone becomes empty.
        EXPECT_FALSE(a.add_constraint(1, 0, lt(1)));  // x1 < 1 against x1 >= 1
        EXPECT_TRUE(a.isEmpty());
        // The emptied handle holds no matrix; its word is the dimension shifted left by one with
        // the low bit set, the form that every empty-handle check here expects.
        EXPECT_EQ(a.getWord(), (DIM << 1) | 1u);
        // Emptying a released a's reference, leaving b as the sole holder.
        EXPECT_EQ(b.getRefCount(), 1u);
        EXPECT_EQ(entriesOf(b), zone);

        dbm_ref_t c(zone.data(), DIM);
        dbm_ref_t d = c;
        // x2 <= 1 is consistent, but x0 - x1 < -3 means x1 > 3, against x1 <= 3; the set as a
        // whole is contradictory.
        const dbm::difference_constraint_t contradicting[] = {{2, 0, le(1)}, {0, 1, lt(-3)}};
        EXPECT_FALSE(c.add_constraints(contradicting, 2));
        EXPECT_TRUE(c.isEmpty());
        EXPECT_EQ(entriesOf(d), zone);
        EXPECT_FALSE(c.add_constraint(1, 0, le(2))) << "an empty handle stays empty";
    }

    TEST(DbmRefConstraints, TwoTighteningsOfOnePairOnASharedMatrixKeepTheSmaller)
    {
        Matrix zone = oracle::unbounded(DIM);
        const dbm::difference_constraint_t pair[] = {{1, 2, le(1)}, {1, 2, le(3)}};
        dbm_ref_t a(zone.data(), DIM);
        dbm_ref_t b = a;
        // The looser second bound on the same pair must not overwrite the tighter first one in the
        // copied matrix.
        EXPECT_TRUE(a.add_constraints(pair, 2));
        EXPECT_EQ(a.at(1, 2), le(1));
        EXPECT_EQ(entriesOf(b), zone);
    }

    // Random zones each get three random tightenings. The handle's result must contain exactly the
    // grid points that lie in the zone and satisfy every constraint.
    TEST(DbmRefConstraints, ConstraintSetsMatchTheOracle)
    {
        // Several tightenings close through the touched clocks only; the
        // result must still hold exactly the satisfying points.
        std::mt19937 rng(99);
        // Stops at the first failure, so that one broken case does not print 200 reports.
        for (int n = 0; n < 200 && !HasFailure(); ++n) {
            Matrix zone = oracle::randomZone(rng, DIM, 3);
            std::vector<oracle::Constraint> constraints;
            std::vector<dbm::difference_constraint_t> raw;
            for (int k = 0; k < 3; ++k) {
                uint32_t i = rng() % DIM;
                // Adding 1 to (DIM - 2) and taking the result mod DIM keeps j different from i.
                // For example, i = 3 with rng() % 3 = 0 gives j = 0.
                uint32_t j = (i + 1 + rng() % (DIM - 1)) % DIM;
                // Raw bounds from -6 to 6. They go unchanged to both the handle and the oracle, so
                // both read the same encoding.
                int32_t bound = static_cast<int32_t>(rng() % 13) - 6;
                constraints.push_back({static_cast<int32_t>(i), static_cast<int32_t>(j), bound});
                raw.push_back({static_cast<int32_t>(i), static_cast<int32_t>(j), bound});
            }
            dbm_ref_t a(zone.data(), DIM);
            dbm_ref_t shared = a;
            // a is shared, so this also runs the copy path of add_constraints.
            bool nonEmpty = a.add_constraints(raw.data(), raw.size());
            EXPECT_EQ(nonEmpty, !a.isEmpty());
            // Compares the two membership predicates over the oracle's grid, given DIM and 4. The
            // result is empty when they agree at every point.
            std::string difference = oracle::firstDifference(
                DIM, 4,
                [&](const int32_t* v) { return !a.isEmpty() && oracle::contains(entriesOf(a), DIM, v); },
                [&](const int32_t* v) {
                    return oracle::contains(zone, DIM, v) && oracle::satisfies(constraints, v);
                });
            EXPECT_EQ(difference, "") << oracle::toText(zone, DIM);
        }
    }

    TEST(DbmRefConstraints, ConstrainClockValueFixesTheClock)
    {
        Matrix zone = operand();
        dbm_ref_t a(zone.data(), DIM);
        dbm_ref_t b = a;
        // Fixes x1 at 2, inside 1 <= x1 <= 3: both the upper entry (1, 0) and the lower entry (0,
        // 1) become tight at 2.
        EXPECT_TRUE(a.constrain_clock_value(1, 2));
        EXPECT_EQ(a.at(1, 0), le(2));
        EXPECT_EQ(a.at(0, 1), le(-2));
        EXPECT_FALSE(b.constrain_clock_value(1, 4)) << "4 lies outside 1 <= x1 <= 3";
        EXPECT_TRUE(b.isEmpty());
        // b's failed constraint emptied b and released its share, so a is now the sole holder of
        // the copy it made.
        EXPECT_EQ(a.getRefCount(), 1u);
    }

    TEST(DbmRefNoChange, DelayOfUnboundedClocksAndSwapOfEqualClocksDoNothing)
    {
        // Only x1 >= 1 is given, so after closing no clock has an upper bound. delay then has
        // nothing to relax and must not copy.
        Matrix zone = zoneOf(DIM, {{0, 1, le(-1)}});
        dbm_ref_t a(zone.data(), DIM);
        dbm_ref_t b = a;
        a.delay();
        EXPECT_EQ(a.getWord(), b.getWord());

        // x1 - x2 <= 0 and x2 - x1 <= 0 make x1 equal to x2, so swapping them leaves every entry
        // in place.
        Matrix equalClocks = zoneOf(DIM, {{1, 2, le(0)}, {2, 1, le(0)}, {1, 0, le(5)}});
        dbm_ref_t sole(equalClocks.data(), DIM);
        dbm::matrix_intern(sole);
        uint32_t before = dbm::internedMatrixCount();
        sole.swap_clocks(1, 2);
        // Swapping equal clocks must not touch the matrix at all; even un-interning it would count
        // as a change.
        EXPECT_TRUE(sole.getMatrix()->isInterned()) << "nothing at all is done, not even un-interning";
        EXPECT_EQ(dbm::internedMatrixCount(), before);
    }

    TEST(DbmRefIntersection, StepAnswersTrueOnlyForASharedStrictSuperset)
    {
        Matrix big = zoneOf(DIM, {{1, 0, le(5)}});
        Matrix small = operand();
        dbm_ref_t a(big.data(), DIM);
        dbm_ref_t b = a;
        // big (x1 <= 5) strictly contains operand. On a shared handle the step answers true and
        // writes nothing, so a keeps b's matrix.
        EXPECT_TRUE(a.intersect_step(small.data(), DIM));
        EXPECT_EQ(a.getWord(), b.getWord());

        dbm_ref_t viaHandle = b;
        dbm_ref_t p(small.data(), DIM);
        // When the intersection equals the other handle's zone, the result adopts p's matrix
        // instead of building a copy.
        viaHandle.intersect(p);
        EXPECT_EQ(viaHandle.getWord(), p.getWord()) << "the result shares the other's matrix";

        dbm_ref_t viaMatrix = b;
        // Intersecting with bare entries has no handle to share, so the result is a new matrix
        // with a single holder.
        viaMatrix.intersect_matrix(small.data());
        EXPECT_EQ(entriesOf(viaMatrix), small);
        EXPECT_EQ(viaMatrix.getRefCount(), 1u);

        // x0 - x1 < -5 means x1 > 5, against big's x1 <= 5. The intersection is empty, and b keeps
        // big's entries.
        Matrix disjoint = zoneOf(DIM, {{0, 1, lt(-5)}});
        dbm_ref_t d = b;
        d.intersect_matrix(disjoint.data());
        EXPECT_TRUE(d.isEmpty());
        EXPECT_EQ(entriesOf(b), big);
    }

    TEST(DbmRefIntersection, HullTakesTheEntrywiseMaximum)
    {
        Matrix first = zoneOf(DIM, {{1, 0, le(1)}, {2, 0, le(1)}});
        Matrix second = zoneOf(DIM, {{0, 1, le(-3)}, {1, 0, le(4)}, {2, 0, le(1)}});
        dbm_ref_t a(first.data(), DIM);
        dbm_ref_t held = a;
        a.hull_matrix(second.data());
        EXPECT_EQ(entriesOf(held), first);
        // Skips the first and the last entry, the diagonal entries (0, 0) and (3, 3).
        for (size_t k = 1; k + 1 < first.size(); ++k) {
            EXPECT_EQ(entriesOf(a)[k], std::max(first[k], second[k])) << k;
        }
        dbm_ref_t empty(DIM);
        // The hull of an empty handle with a non-empty one is that one's zone, so the empty handle
        // simply adopts held's matrix.
        empty.hull(held);
        EXPECT_EQ(empty.getWord(), held.getWord());
    }

    TEST(DbmRefDimensionOne, MakeZeroAndUnboundedOnTheEmptyHandleShareTheGlobalMatrix)
    {
        // A shared dimension-one matrix, interned, whose only entry is BOUND_LE_0.
        const dbm_ref_t& one = dbm::sharedDimensionOne();
        uint32_t holders = one.getRefCount();
        dbm_ref_t zero;
        // 3 equals (1 << 1) | 1, the same form as the empty-handle words of dimension DIM and 4
        // elsewhere in this file.
        EXPECT_EQ(zero.getWord(), 3u);
        zero.make_zero();
        EXPECT_EQ(zero.getWord(), one.getWord());
        dbm_ref_t unbounded;
        unbounded.make_unbounded();
        EXPECT_EQ(unbounded.getWord(), one.getWord());
        // Both handles now reference the global matrix, adding two holders to the count taken
        // before.
        EXPECT_EQ(one.getRefCount(), holders + 2);
        EXPECT_TRUE(one.getMatrix()->isInterned());
        EXPECT_EQ(one.at(0, 0), dbm::BOUND_LE_0);
    }

    TEST(DbmRefDimensionOne, ChangeDimension)
    {
        Matrix zone = operand();
        uint32_t bits[] = {0xf};
        uint32_t table[32];
        // Fills the table with 77 so that any write to it can be seen.
        std::fill(table, table + 32, 77u);
        dbm_ref_t a(zone.data(), DIM);
        uintptr_t word = a.getWord();
        // Equal old and new clock sets must leave both the handle and the table untouched.
        a.change_dimension(bits, bits, 1, table);
        EXPECT_EQ(a.getWord(), word);
        EXPECT_EQ(table[0], 77u) << "equal sets leave the index table unwritten";

        uint32_t onlyReference[] = {0x1};
        // Keeping only bit 0, the reference clock, leaves dimension one, and the result shares the
        // global dimension-one matrix.
        a.change_dimension(bits, onlyReference, 1, table);
        EXPECT_EQ(a.getWord(), dbm::sharedDimensionOne().getWord());
        EXPECT_EQ(table[0], 0u);

        // {0,1,2,3} -> {0,1,3,4}: x1 keeps 1 <= x1 <= 3, clock 4 is new and free.
        dbm_ref_t b(zone.data(), DIM);
        uint32_t newBits[] = {0x1b};
        // Clock 2 is dropped and clock 4 added. The table maps old clocks 0, 1 and 3 to new
        // indices 0, 1 and 2, and maps the new clock 4 to index 3.
        b.change_dimension(bits, newBits, 1, table);
        ASSERT_EQ(b.getDimension(), 4u);
        EXPECT_EQ(table[0], 0u);
        EXPECT_EQ(table[1], 1u);
        EXPECT_EQ(table[3], 2u);
        EXPECT_EQ(table[4], 3u);
        EXPECT_EQ(b.at(1, 0), le(3));
        EXPECT_EQ(b.at(0, 1), le(-1));
        // New index 3 is the added clock 4, which has no upper bound.
        EXPECT_EQ(b.at(3, 0), oracle::INF);

        dbm_ref_t empty(DIM);
        empty.change_dimension(bits, newBits, 1, table);
        // Four bits are set in 0x1b, so an empty handle stays empty at dimension 4.
        EXPECT_EQ(empty.getWord(), (4u << 1) | 1u);
    }

    TEST(DbmRefInterning, EqualMatricesShareTheInternedOne)
    {
        Matrix zone = operand();
        dbm_ref_t first(zone.data(), DIM);
        dbm::matrix_intern(first);
        uint32_t count = dbm::internedMatrixCount();
        // Interning a handle whose matrix is already in the table leaves the count alone.
        dbm::matrix_intern(first);
        EXPECT_EQ(dbm::internedMatrixCount(), count) << "interning an interned matrix does nothing";

        uint32_t freeBefore = dbm::freeMatrixCount(DIM);
        dbm_ref_t second(zone.data(), DIM);
        // An equal matrix found in the table replaces second's own. second's own matrix had no
        // other holder, so it returns to the free list, and the free count ends where it began.
        dbm::matrix_intern(second);
        EXPECT_EQ(second.getWord(), first.getWord());
        EXPECT_EQ(first.getRefCount(), 2u);
        EXPECT_EQ(dbm::internedMatrixCount(), count);
        EXPECT_EQ(dbm::freeMatrixCount(DIM), freeBefore) << "the new matrix went back to its free list";

        // A second holder keeps the duplicate alive: it is simply not entered.
        dbm_ref_t third(zone.data(), DIM);
        dbm_ref_t thirdHolder = third;
        // third switches to the interned matrix, but thirdHolder keeps the duplicate, which is not
        // entered into the table.
        dbm::matrix_intern(third);
        EXPECT_EQ(third.getWord(), first.getWord());
        EXPECT_FALSE(thirdHolder.getMatrix()->isInterned());
        EXPECT_EQ(thirdHolder.getRefCount(), 1u);

        // first, second and third are the three holders of the interned matrix. Releasing all
        // three frees it and takes it out of the table.
        second = dbm_ref_t(DIM);
        third = dbm_ref_t(DIM);
        first = dbm_ref_t(DIM);
        EXPECT_EQ(dbm::internedMatrixCount(), count - 1) << "the last release un-interns";
    }

    TEST(DbmRefInterning, TheTableDoublesWhenItsCountExceedsTheMask)
    {
        // Slot count before the test; growth is measured against it.
        uint32_t slots = dbm::sharedTableSlots();
        std::vector<dbm_ref_t> held;
        int32_t c = 100000;  // distinct upper bounds of x1, far from other tests' matrices
        auto internOne = [&] {
            // A 2 by 2 row-major matrix that differs from the others only in entry (1, 0), so each
            // call adds a new entry to the table.
            Matrix m = {1, 1, le(c++), 1};
            held.emplace_back(m.data(), 2);
            dbm::matrix_intern(held.back());
        };
        // Interns until the count equals slots - 1, the largest count at which the table keeps its
        // size.
        while (dbm::internedMatrixCount() < slots - 1) {
            internOne();
        }
        EXPECT_EQ(dbm::sharedTableSlots(), slots);
        // The count now reaches slots, more than slots - 1, so the table doubles.
        internOne();
        EXPECT_EQ(dbm::sharedTableSlots(), 2 * slots);
        // Every entry is still found after the move.
        for (size_t k = 0; k < held.size(); k += 997) {
            dbm_ref_t probe(held[k].getEntries(), 2);
            dbm::matrix_intern(probe);
            EXPECT_EQ(probe.getWord(), held[k].getWord());
        }
        size_t n = held.size();
        uint32_t count = dbm::internedMatrixCount();
        // Releasing every held handle un-interns each of their matrices.
        held.clear();
        EXPECT_EQ(dbm::internedMatrixCount(), count - n);
    }

    TEST(DbmRefPools, FreeListTableGrowsToTheDimensionPlusEight)
    {
        uint32_t size = dbm::matrixFreeListTableSize();
        // At least 20, and at least the current table size, so that this dimension lies beyond the
        // current free-list table and forces it to grow.
        uint32_t dim = std::max<uint32_t>(20, size);
        Matrix m = oracle::unbounded(dim);
        {
            // The inner scope releases ref at once, so its matrix goes onto the free list for
            // dimension dim.
            dbm_ref_t ref(m.data(), dim);
        }
        EXPECT_EQ(dbm::matrixFreeListTableSize(), dim + 8);
        EXPECT_EQ(dbm::freeMatrixCount(dim), 1u);
        dbm_ref_t again(m.data(), dim);
        EXPECT_EQ(dbm::freeMatrixCount(dim), 0u) << "the freed matrix is reused";
    }

    struct ValuationCase
    {
        const char* name;
        std::vector<oracle::Constraint> constraints;
        // A negative fixedX2 leaves x2 and x3 free; otherwise both are fixed at fixedX2 and
        // fixedX3 and only x1 is computed.
        double fixedX2;  // < 0: x2 and x3 are free, else x2 and x3 are fixed
        double fixedX3;
        double expectedX1;
    };

    TEST(DbmRefValuation, FreeClockTakesTheDocumentedValue)
    {
        // In these cases a free clock takes a non-strict lower bound (2). With a strict lower
        // bound it takes a non-strict upper bound (3), or the midpoint between two strict bounds
        // (2.5). With x2 = 0.5 and x3 = 0.7, the bounds are 2.5 and 2.7, which gives 2.6 when the
        // upper bound is strict and 2.7 when it is not.
        const ValuationCase cases[] = {
            {"lower 2 non-strict", {{0, 1, le(-2)}}, -1, -1, 2.0},
            {"lower 2 strict, upper 3 non-strict", {{0, 1, lt(-2)}, {1, 0, le(3)}}, -1, -1, 3.0},
            {"lower 2 strict, upper 3 strict", {{0, 1, lt(-2)}, {1, 0, lt(3)}}, -1, -1, 2.5},
            // x1 - x2 >= 2 with x2 = 0.5, x1 - x3 < 2 with x3 = 0.7.
            {"lower 2.5 from a fixed clock, upper 2.7 strict",
             {{2, 1, le(-2)}, {1, 3, lt(2)}},
             0.5,
             0.7,
             2.6},
            {"lower 2.5 from a fixed clock, upper 2.7 non-strict",
             {{2, 1, le(-2)}, {1, 3, le(2)}},
             0.5,
             0.7,
             2.7},
        };
        for (const ValuationCase& c : cases) {
            SCOPED_TRACE(c.name);
            Matrix zone = zoneOf(DIM, c.constraints);
            dbm_ref_t ref(zone.data(), DIM);
            std::vector<double> v(DIM, 0.0);
            // Every flag starts set, including the reference clock's; the call must clear them
            // all.
            bool flags[DIM] = {true, true, true, true};
            if (c.fixedX2 >= 0) {
                v[2] = c.fixedX2;
                v[3] = c.fixedX3;
                // Cleared flags mark clocks whose given values clock_valuation must keep.
                flags[2] = false;
                flags[3] = false;
            }
            ref.clock_valuation(v, flags);
            EXPECT_NEAR(v[1], c.expectedX1, 1e-12);
            EXPECT_FALSE(flags[0] || flags[1] || flags[2] || flags[3]) << "every flag is cleared";
            EXPECT_TRUE(ref.contains_point(v.data()));
            if (c.fixedX2 >= 0) {
                EXPECT_EQ(v[2], c.fixedX2) << "a fixed clock keeps its value";
            }
        }
    }

    TEST(DbmRefValuation, EmptyHandleAndRejectedPointThrow)
    {
        // An empty dimension-three handle has no point, so it throws out_of_range with the message
        // checked below.
        dbm_ref_t empty(3);
        std::vector<double> v(3, 0.0);
        try {
            empty.clock_valuation(v);
            FAIL() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "No clock valuation for empty DBMs");
        }
        // x2 fixed at 5 outside x2 <= 2: no point exists.
        Matrix zone = zoneOf(3, {{2, 0, le(2)}});
        dbm_ref_t ref(zone.data(), 3);
        std::vector<double> w = {0.0, 0.0, 5.0};
        // Only x1 is free; x2 is fixed at 5, which no point of the zone allows.
        bool flags[3] = {false, true, false};
        try {
            ref.clock_valuation(w, flags);
            FAIL() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Clock valuation");
        }
        // The failed valuation leaves the handle's entries unchanged.
        EXPECT_EQ(entriesOf(ref), zone);
    }

    TEST(DbmRefValuation, RandomZonesGiveAPointInside)
    {
        // Fixed seed, so each of the 300 random zones can be reproduced.
        std::mt19937 rng(7);
        for (int n = 0; n < 300; ++n) {
            Matrix zone = oracle::randomZone(rng, DIM, 5);
            dbm_ref_t ref(zone.data(), DIM);
            std::vector<double> v;
            ASSERT_NO_THROW(ref.clock_valuation(v)) << oracle::toText(zone, DIM);
            EXPECT_TRUE(ref.contains_point(v.data()));
        }
    }

    /// value - v[j] and v[j] - value lie within the raw bounds, on doubles
    /// that hold every value here exactly.
    bool withinBounds(double value, double other, int32_t above, int32_t below)
    {
        // A raw bound with its low bit set is non-strict; the rest of its bits hold twice the
        // constant. For example, raw 7 gives <= 3, raw 6 gives < 3, and raw -5 gives (-5 - 1) / 2,
        // that is <= -3. INF bounds nothing.
        auto holds = [](double difference, int32_t raw) {
            if (raw == oracle::INF) {
                return true;
            }
            const double constant = (raw - (raw & 1)) / 2;
            return (raw & 1) != 0 ? difference <= constant : difference < constant;
        };
        // above bounds value - other and below bounds other - value, as entries (i, j) and (j, i)
        // of the zone do.
        return holds(value - other, above) && holds(other - value, below);
    }

    // Against the zone itself: clocks given from a grid point of a random zone
    // keep their values; every other clock, in index order, takes the least
    // whole value that the clocks set before it allow, and where they allow
    // none, a value they allow; the point lies in the zone.
    TEST(DbmRefValuation, FreeClocksTakeTheLeastWholeValueTheClocksSetBeforeAllow)
    {
        // Fixed seed for the 200 random zones.
        std::mt19937 rng(11);
        int32_t fractional = 0;
        for (int n = 0; n < 200; ++n) {
            const Matrix zone = oracle::randomZone(rng, DIM, 4);
            std::vector<oracle::Valuation> inside;
            // Collects every grid point of the zone; given clock values are taken from one of
            // them, so those values admit some point.
            oracle::forEachPoint(DIM, 5, [&](const int32_t* v) {
                if (oracle::contains(zone, DIM, v)) {
                    inside.emplace_back(v, v + DIM);
                }
            });
            if (inside.empty()) {
                continue;  // every point beyond the grid
            }
            const oracle::Valuation& given = inside[rng() % inside.size()];
            // One bit per clock 1 to 3, so the mask lies below 8. A set bit makes that clock free,
            // a clear one fixes it at the chosen point's value.
            const uint32_t freeMask = static_cast<uint32_t>(rng()) % (1u << (DIM - 1));
            std::vector<double> v(DIM, 99.0);
            bool flags[DIM] = {};
            for (uint32_t i = 1; i < DIM; ++i) {
                flags[i] = (freeMask >> (i - 1) & 1) != 0;
                if (!flags[i]) {
                    // The grid is counted in units of TICKS, so dividing gives the clock's value.
                    v[i] = static_cast<double>(given[i]) / oracle::TICKS;
                }
            }
            const std::vector<double> before = v;
            bool isFree[DIM];
            // Kept aside, because the call clears flags.
            std::copy(flags, flags + DIM, isFree);
            dbm_ref_t ref(zone.data(), DIM);
            ASSERT_NO_THROW(ref.clock_valuation(v, flags))
                << oracle::toText(zone, DIM) << "mask " << freeMask;

            const std::string where = oracle::toText(zone, DIM) + "mask " + std::to_string(freeMask);
            for (uint32_t i = 0; i < DIM; ++i) {
                EXPECT_FALSE(flags[i]) << where;
                for (uint32_t j = 0; j < DIM; ++j) {
                    // Every pair of clocks must satisfy both of the zone's bounds on its
                    // difference, so the whole valuation lies in the zone.
                    EXPECT_TRUE(i == j || withinBounds(v[i], v[j], zone[i * DIM + j], zone[j * DIM + i]))
                        << where << "x" << i << " - x" << j;
                }
            }
            for (uint32_t i = 1; i < DIM; ++i) {
                if (!isFree[i]) {
                    EXPECT_EQ(before[i], v[i]) << where;
                    continue;
                }
                // The clocks set before i: the reference, the given ones and
                // the free ones of lower index.
                auto allowed = [&](double value) {
                    for (uint32_t j = 0; j < DIM; ++j) {
                        // Only clocks set before clock i count: the reference, every given clock,
                        // and free clocks of lower index.
                        if ((j == 0 || !isFree[j] || j < i)
                            && !withinBounds(value, v[j], zone[i * DIM + j], zone[j * DIM + i])) {
                            return false;
                        }
                    }
                    return true;
                };
                double leastWhole = -1;
                // Searches whole values from 0 to 20 for the least one that the earlier clocks
                // allow.
                for (int32_t w = 0; w <= 20 && leastWhole < 0; ++w) {
                    if (allowed(w)) {
                        leastWhole = w;
                    }
                }
                if (leastWhole >= 0) {
                    EXPECT_EQ(leastWhole, v[i]) << where << "x" << i;
                } else {
                    EXPECT_TRUE(allowed(v[i])) << where << "x" << i;
                    ++fractional;
                }
            }
        }
        // Requires the fractional branch to run at least once across all zones.
        EXPECT_GT(fractional, 0) << "some clock had no whole value to take";
    }

    TEST(DbmRefPoints, DelayToEnter)
    {
        // x1 >= 3, x2 >= 4 and x1 <= 10.
        Matrix zone = zoneOf(3, {{0, 1, le(-3)}, {0, 2, le(-4)}, {1, 0, le(10)}});
        dbm_ref_t ref(zone.data(), 3);
        double delay = -1;
        double inside[] = {0.0, 5.0, 5.0};
        EXPECT_TRUE(ref.delay_to_enter(inside, 3, delay));
        EXPECT_EQ(delay, 0.0);
        double before[] = {0.0, 1.0, 1.0};
        // From (1, 1), x1 needs a delay of 2 and x2 a delay of 3; the larger one, 3, is needed.
        EXPECT_TRUE(ref.delay_to_enter(before, 3, delay));
        EXPECT_EQ(delay, 3.0) << "x2 >= 4 needs 3, x1 >= 3 alone would need 2";
        double never[] = {0.0, 9.5, 0.0};
        // x2 needs a delay of 4, which takes x1 from 9.5 to 13.5, above 10. No delay enters the
        // zone, and delay is set to the largest finite double.
        EXPECT_FALSE(ref.delay_to_enter(never, 3, delay));
        EXPECT_EQ(delay, 1.7976931348623157e308);
    }

    TEST(DbmRefRelations, HandleRelationsFollowTheirSpecialCases)
    {
        Matrix big = zoneOf(DIM, {{1, 0, le(5)}});
        Matrix small = operand();
        dbm_ref_t a(big.data(), DIM);
        dbm_ref_t b(small.data(), DIM);
        // The empty handle counts as a subset of every zone of its dimension and equals another
        // empty one. otherDim differs in dimension, so it is DIFFERENT from a.
        dbm_ref_t empty(DIM);
        dbm_ref_t otherDim(3);
        struct Case
        {
            const dbm_ref_t* first;
            const dbm_ref_t* second;
            dbm::relation_t expected;
        };
        const Case cases[] = {
            {&a, &a, dbm::EQUAL},
            {&a, &b, dbm::SUPERSET},
            {&b, &a, dbm::SUBSET},
            {&empty, &a, dbm::SUBSET},
            {&a, &empty, dbm::SUPERSET},
            {&empty, &empty, dbm::EQUAL},
            {&a, &otherDim, dbm::DIFFERENT},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.first->relation(*c.second), c.expected);
        }
        EXPECT_TRUE(a.is_strict_superset_of(small.data()));
        // A zone is not a strict superset of itself.
        EXPECT_FALSE(a.is_strict_superset_of(big.data()));
        EXPECT_TRUE(b.is_strict_subset_of(big.data()));
        EXPECT_TRUE(empty.is_strict_subset_of(big.data()));
        EXPECT_TRUE(b.is_subset_of(a));
        EXPECT_TRUE(empty.is_subset_of(a));
        EXPECT_FALSE(a.is_subset_of(empty));
        EXPECT_TRUE(b.equals(small.data()));
        EXPECT_TRUE(b.equals(dbm_ref_t(small.data(), DIM)));
        EXPECT_FALSE(empty.equals(small.data()));
        EXPECT_TRUE(a.contains_zero());
        // Operand requires x1 >= 1, so it excludes the origin.
        EXPECT_FALSE(b.contains_zero());
        EXPECT_TRUE(a.intersects(b));
        EXPECT_FALSE(a.intersects(empty));
    }

    TEST(DbmRefRelations, MaxUpperOffset)
    {
        // x1 <= 3, x2 <= 5, x1 - x2 <= 1; against clock 2 the offsets are 3 - 1 (i = 1) and 5 - 0 (i = 2).
        Matrix zone = zoneOf(3, {{1, 0, le(3)}, {2, 0, le(5)}, {1, 2, le(1)}});
        dbm_ref_t ref(zone.data(), 3);
        // The larger of the two offsets, 5 - 0, is the result.
        EXPECT_EQ(ref.max_upper_offset(2), 5);
        Matrix open = oracle::unbounded(3);
        EXPECT_EQ(dbm_ref_t(open.data(), 3).max_upper_offset(1), 0x3fffffff);
        EXPECT_EQ(dbm_ref_t(3).max_upper_offset(1), static_cast<int32_t>(0xc0000001u));
    }

    TEST(DbmRefFederation, HullAndIntersectsOverAFederation)
    {
        Matrix left = zoneOf(3, {{1, 0, le(1)}});
        Matrix right = zoneOf(3, {{0, 1, le(-4)}, {1, 0, le(6)}});
        dbm::fed_t fed(left.data(), 3);
        fed.add_matrix(right.data());
        dbm_ref_t hull(3);
        // The hull of left (x1 <= 1) and right (4 <= x1 <= 6) spans both: x1 <= 6 and x1 >= 0.
        hull.hull_federation(fed);
        ASSERT_FALSE(hull.isEmpty());
        EXPECT_EQ(hull.at(1, 0), le(6));
        EXPECT_EQ(hull.at(0, 1), le(0));

        Matrix gap = zoneOf(3, {{0, 1, lt(-2)}, {1, 0, lt(3)}});
        // 2 < x1 < 3 lies in the gap between the two zones of the federation.
        EXPECT_FALSE(dbm_ref_t(gap.data(), 3).intersects_federation(fed));
        EXPECT_TRUE(dbm_ref_t(right.data(), 3).intersects_federation(fed));
        // An empty handle intersects no federation.
        EXPECT_FALSE(dbm_ref_t(3).intersects_federation(fed));
    }
}
