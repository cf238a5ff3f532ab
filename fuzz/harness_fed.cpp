// The federation fuzz target: bytes become a short program over four
// federation registers of one small dimension, and every result is compared
// with the point-set oracle of the DBM tests. An operation is checked one
// step at a time: its inputs are the registers as they stood (already
// checked), its expected result is the defining property of the operation on
// points, and the comparison runs over the oracle's quarter grid up to one
// past the largest constant in play. Zones whose constants are at most K are
// unions of regions of constant K, and with at most three clocks every such
// region has a quarter-grid point in [0, K + 1], so the grid decides equality
// exactly. Existential properties (delay, past, resets, timed predecessors)
// search eighth steps, which meet every region a line from a quarter-grid
// point crosses.

#include "fuzz/harness.h"

#include "dbm/dbm_ref.h"
#include "dbm/extrapolation.h"
#include "dbm/fed.h"
#include "dbm/fed_internal.h"
#include "tests/dbm/oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
    using dbm::dbm_ref_t;
    using dbm::difference_constraint_t;
    using dbm::fed_t;
    using oracle::Matrix;
    using oracle::TICKS;

    // Each Matrix is one DBM as a flat row-major array of dim * dim raw bounds, where entry i *
    // dim + j bounds x_i - x_j. A federation is read as the list of its DBMs, in list order.
    typedef std::vector<Matrix> Zones;
    // A point is dim clock values in ticks, with entry 0 the reference clock. The oracle's
    // predicates read exactly dim entries from it.
    typedef const int32_t* Point;

    // Each step names a target and a source among these registers, each chosen by a byte modulo
    // this count.
    constexpr uint32_t REGISTERS = 4;
    /// Dimensions run from 1 to this (three clocks: the most the quarter grid
    /// separates).
    constexpr uint32_t MAX_DIM = 4;
    // Caps the program length. A run also stops earlier when the bytes run out, but that is
    // checked only between steps.
    constexpr uint32_t MAX_OPERATIONS = 24;
    /// Shifts that would take a constant beyond this are skipped, so that
    /// the grid stays small.
    constexpr int32_t CONSTANT_LIMIT = 6;
    /// A constant beyond this in any result is a fault by itself: no
    /// operation makes constants that the program did not put in.
    constexpr int32_t CONSTANT_SANITY = 16;

    /// The bytes, read as small choices; reads past the end give 0.
    class Reader
    {
    public:
        // The reader keeps a pointer into the caller's buffer rather than a copy, so the buffer
        // must outlive it.
        Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
        bool done() const { return at >= size; }
        // Each call consumes one position even past the end, so every later read stays zero. A
        // byte modulo range gives 0..range-1; for example, byte 200 with range 7 gives 4. A range
        // of 0 gives 0 without dividing.
        uint32_t next(uint32_t range)
        {
            const uint32_t byte = at < size ? data[at] : 0;
            ++at;
            return range == 0 ? 0 : byte % range;
        }

    private:
        const uint8_t* data;
        size_t size;
        size_t at = 0;
    };

    // Copies each DBM of the federation's list into a Matrix in list order. Results can then be
    // compared by value with the oracle and with earlier snapshots.
    Zones zonesOf(const fed_t& fed)
    {
        Zones zones;
        const uint32_t n = fed.getDimension() * fed.getDimension();
        for (const dbm::dbm_node_t* node = fed.getList(); node != nullptr; node = node->next) {
            const raw_t* entries = node->dbm.getEntries();
            if (entries == nullptr) {
                // An empty handle breaks the list's invariant; it reads as a
                // matrix without points so that the report can show it.
                zones.emplace_back(n, oracle::lt(0));
            } else {
                zones.emplace_back(entries, entries + n);
            }
        }
        return zones;
    }

    // A point is in a federation when any one of its DBMs contains it, so an empty list contains
    // no point.
    bool inZones(const Zones& zones, uint32_t dim, Point v)
    {
        for (const Matrix& zone : zones) {
            if (oracle::contains(zone, dim, v)) {
                return true;
            }
        }
        return false;
    }

    // Recovers the constant from a raw bound whose lowest bit marks non-strictness (odd reads as
    // "<=", as in rawText). Subtracting one first keeps negative odd values right under truncating
    // division: -3 gives (-3 - 1) / 2 = -2, whereas -3 / 2 would give -1.
    int32_t constantOf(int32_t raw)
    {
        return (raw % 2 == 0) ? raw / 2 : (raw - 1) / 2;
    }

    // Returns the largest absolute constant among the finite entries. It is 0 for an empty range
    // or for one holding only infinities, and it sizes the grid.
    int32_t largestConstant(const int32_t* begin, const int32_t* end)
    {
        int32_t largest = 0;
        for (const int32_t* raw = begin; raw != end; ++raw) {
            if (*raw != oracle::INF) {
                largest = std::max(largest, std::abs(constantOf(*raw)));
            }
        }
        return largest;
    }

    int32_t largestConstant(const Matrix& zone)
    {
        return largestConstant(zone.data(), zone.data() + zone.size());
    }

    // Takes the maximum over every DBM of the list, giving 0 when the list is empty.
    int32_t largestConstant(const Zones& zones)
    {
        int32_t largest = 0;
        for (const Matrix& zone : zones) {
            largest = std::max(largest, largestConstant(zone));
        }
        return largest;
    }

    /// Exact: the zone has a point within every constraint.
    bool meets(Matrix zone, const std::vector<difference_constraint_t>& constraints, uint32_t dim)
    {
        // Each constraint tightens its entry by a minimum, so a constraint weaker than the zone's
        // bound leaves that bound alone. The answer is whether the tightened copy, taken by value,
        // closes to a non-empty zone.
        for (const difference_constraint_t& c : constraints) {
            int32_t& entry = zone[c.i * dim + c.j];
            entry = std::min(entry, c.value);
        }
        return oracle::close(zone, dim);
    }

    /// Exact: two zones share a point.
    bool meets(Matrix a, const Matrix& b, uint32_t dim)
    {
        // The entrywise minimum of two DBMs is the conjunction of all their bounds, so closing it
        // tells whether some point satisfies both. Both must have the same dimension.
        for (size_t e = 0; e < a.size(); ++e) {
            a[e] = std::min(a[e], b[e]);
        }
        return oracle::close(a, dim);
    }

    /// The exact cover test splits a zone once per bound of every covering
    /// zone: its cost grows exponentially with their number. Covers of more
    /// zones than this (after dropping those that miss the zone) are left
    /// to the grid.
    constexpr size_t COVER_LIMIT = 5;

    // The outcome of an inclusion test. UNDECIDED means the exact test was skipped because of its
    // cost.
    enum class Inclusion
    {
        NO,
        YES,
        UNDECIDED
    };

    /// Exact: every point of a lies in b, unless some zone of a meets more
    /// than COVER_LIMIT zones of b.
    Inclusion included(const Zones& a, const Zones& b, uint32_t dim)
    {
        // Zones of b that miss a zone cannot help cover it, so only the meeting ones are passed to
        // coveredBy. An empty a gives YES. A NO from any zone is returned at once, even after
        // undecided zones, because one uncovered zone already refutes inclusion.
        bool undecided = false;
        for (const Matrix& zone : a) {
            Zones meeting;
            for (const Matrix& z : b) {
                if (meets(zone, z, dim)) {
                    meeting.push_back(z);
                }
            }
            if (meeting.size() > COVER_LIMIT) {
                undecided = true;
            } else if (!oracle::coveredBy(zone, meeting, dim)) {
                return Inclusion::NO;
            }
        }
        return undecided ? Inclusion::UNDECIDED : Inclusion::YES;
    }

    // Produces one block per DBM in list order, each ended by a separator line, for the failure
    // report.
    std::string describe(const Zones& zones, uint32_t dim)
    {
        if (zones.empty()) {
            return "  (empty)\n";
        }
        std::string text;
        for (const Matrix& zone : zones) {
            text += oracle::toText(zone, dim) + "  --\n";
        }
        return text;
    }

    // Odd raw values print as "<=" and even ones as "<". For example, le(2) prints "<=2" and
    // lt(-1) prints "<-1".
    std::string rawText(int32_t raw)
    {
        if (raw == oracle::INF) {
            return "inf";
        }
        return std::string(raw % 2 != 0 ? "<=" : "<") + std::to_string(constantOf(raw));
    }

    // The bound array's marker value prints as -inf. Every entry, entry 0 included, is followed by
    // a space.
    std::string boundsText(const std::vector<int32_t>& bounds)
    {
        std::string text;
        for (int32_t b : bounds) {
            text += (b == dbm::BOUND_ARRAY_MINUS_INF ? std::string("-inf") : std::to_string(b)) + " ";
        }
        return text;
    }

    /// One step's choices and the registers as they stood before it (the
    /// oracle's inputs, already checked).
    struct Operands
    {
        // Members are initialised in declaration order, so input and other bind to elements of
        // before before the body fills it, and the references then see the snapshots taken here.
        // Because they point into this object, an Operands must not be copied or moved. Only the
        // target starts out changeable; operations that also change another register mark it
        // themselves.
        Operands(fed_t* registers, uint32_t dim, uint32_t r, uint32_t s, uint32_t variant)
            : r(r), s(s), variant(variant), target(registers[r]), source(registers[s]), input(before[r]),
              other(before[s])
        {
            for (uint32_t k = 0; k < REGISTERS; ++k) {
                before[k] = zonesOf(registers[k]);
            }
            registerNames = " r" + std::to_string(r) + " r" + std::to_string(s);
            context = "r" + std::to_string(r) + " before:\n" + describe(input, dim) + "r" + std::to_string(s)
                      + " before:\n" + describe(other, dim);
            mayChange[r] = true;
        }

        const uint32_t r;
        const uint32_t s;
        const uint32_t variant;
        // Live references into the machine's registers that operations act on, while before keeps
        // the values these had.
        fed_t& target;
        fed_t& source;
        // Snapshots of every register before the step. Afterwards they are compared with each
        // register not marked in mayChange.
        Zones before[REGISTERS];
        // The snapshots of target and source, which every oracle reads as its inputs. When r
        // equals s, both refer to the same snapshot.
        const Zones& input;
        const Zones& other;
        // Appended to each trace line so the report shows which registers a step used.
        std::string registerNames;
        /// The inputs as a failure report shows them; an operation adds its own.
        std::string context;
        /// The registers an operation may change; the others must stay as they are.
        bool mayChange[REGISTERS] = {};
    };

    // Holds the program's state across steps: the dimension and constant range chosen once at the
    // start, the four registers, and the trace of operations run so far.
    struct Machine
    {
        // The number of clocks including the reference clock, set from the first byte to
        // 1..MAX_DIM.
        uint32_t dim = 1;
        /// Largest constant the program writes into zones and constraints.
        int32_t maxConstant = 3;
        // All registers share one dimension, and every step checks each of them for
        // well-formedness.
        fed_t registers[REGISTERS];
        /// The operations so far, for the failure report.
        std::string trace;

        // Prints the dimension, the whole trace and the message, then aborts, so the fuzzer
        // records the input as a crash.
        [[noreturn]] void fail(const std::string& what) const
        {
            std::fprintf(stderr,
                         "zalmir fuzz harness: federation operation broke a promise\n"
                         "dimension %u\noperations:\n%s%s\n",
                         dim, trace.c_str(), what.c_str());
            std::abort();
        }

        // The caller builds the message before the call, even when the condition holds.
        void expect(bool condition, const std::string& what) const
        {
            if (!condition) {
                fail(what);
            }
        }

        /// Count matches the list, every DBM closed, non-empty, of the
        /// dimension, constants in range. The message is built only on failure.
        void checkWellFormed(const fed_t& fed, const char* which) const
        {
            // n counts the list's nodes as they are walked. The loop stops at the first fault, and
            // the count is compared with size() only when every node passed.
            uint32_t n = 0;
            const char* fault = nullptr;
            if (fed.getDimension() != dim) {
                fault = "dimension changed";
            }
            for (const dbm::dbm_node_t* node = fed.getList(); node != nullptr && fault == nullptr;
                 node = node->next, ++n) {
                // The tests run in this order, and the first that fires names the fault.
                if (node->dbm.isEmpty()) {
                    fault = "an empty DBM in the list";
                } else if (node->dbm.getDimension() != dim) {
                    fault = "a DBM of another dimension";
                } else if (!oracle::isClosedNonEmpty(node->dbm.getEntries(), dim)) {
                    fault = "a DBM is not closed";
                } else if (largestConstant(node->dbm.getEntries(), node->dbm.getEntries() + dim * dim)
                           > CONSTANT_SANITY) {
                    fault = "a constant out of range";
                }
            }
            if (fault == nullptr && n != fed.size()) {
                fault = "count differs from the list";
            }
            if (fault != nullptr) {
                fail(std::string(which) + ": " + fault + "\n" + describe(zonesOf(fed), dim));
            }
        }

        // ---- reading choices

        uint32_t clock(Reader& in) const { return in.next(dim); }
        /// A clock other than the reference clock; 0 when there is none.
        uint32_t realClock(Reader& in) const { return dim < 2 ? 0 : 1 + in.next(dim - 1); }
        // Gives a uniform value in -maxConstant..maxConstant. With maxConstant 3, a byte modulo 7
        // gives 0..6, shifted to -3..3.
        int32_t constant(Reader& in) const
        {
            return static_cast<int32_t>(in.next(2 * maxConstant + 1)) - maxConstant;
        }
        int32_t rawBound(Reader& in) const
        {
            // One pick in 16 gives no bound. The others alternate between strict (even pick) and
            // non-strict (odd pick) over constant(in)'s range, and the constant is read only when
            // the pick is not 0, so it shifts every later read.
            const uint32_t pick = in.next(16);
            if (pick == 0) {
                return oracle::INF;
            }
            const int32_t c = constant(in);
            return (pick % 2 == 0) ? oracle::lt(c) : oracle::le(c);
        }

        /// A closed, non-empty zone: a few constraints, each kept only when
        /// the zone stays non-empty.
        Matrix zone(Reader& in) const
        {
            // A dimension of 1 gets no constraints, so its zone is the unbounded one.
            Matrix m = oracle::unbounded(dim);
            // Reads up to 2 * dim constraints; for example, dim 3 allows 0..6.
            const uint32_t n = dim < 2 ? 0 : in.next(2 * dim + 1);
            for (uint32_t t = 0; t < n; ++t) {
                // All four choices are read before i == j is tested, so a skipped constraint uses
                // the same bytes as a kept one.
                const uint32_t i = clock(in);
                const uint32_t j = clock(in);
                const uint32_t pick = in.next(5);
                const int32_t c = constant(in);
                if (i == j) {
                    continue;
                }
                Matrix next = m;
                // Pick 0 of 5 fixes x_i - x_j to exactly c by bounding both directions. The other
                // picks add one bound, strict for even picks and non-strict for odd ones.
                if (pick == 0) {
                    next[i * dim + j] = std::min(next[i * dim + j], oracle::le(c));
                    next[j * dim + i] = std::min(next[j * dim + i], oracle::le(-c));
                } else {
                    const int32_t raw = (pick % 2 == 0) ? oracle::lt(c) : oracle::le(c);
                    next[i * dim + j] = std::min(next[i * dim + j], raw);
                }
                // Only a closed, non-empty result replaces m. A constraint that would empty the
                // zone is dropped, and m keeps its last closed form.
                if (oracle::close(next, dim)) {
                    m = next;
                }
            }
            return m;
        }

        // Entry 0 stays 0 for the reference clock. Every other clock gets 0..maxConstant, or the
        // minus-infinity marker on the last pick value; for example, maxConstant 3 reads a byte
        // modulo 5, and 4 gives the marker.
        std::vector<int32_t> bounds(Reader& in) const
        {
            std::vector<int32_t> b(dim, 0);
            for (uint32_t k = 1; k < dim; ++k) {
                const uint32_t pick = in.next(maxConstant + 2);
                b[k] = pick == static_cast<uint32_t>(maxConstant + 1) ? dbm::BOUND_ARRAY_MINUS_INF
                                                                      : static_cast<int32_t>(pick);
            }
            return b;
        }

        // ---- comparing with the oracle

        /// One past the largest constant of the zones and of extra.
        int32_t gridFor(std::initializer_list<const Zones*> zones, int32_t extra = 0) const
        {
            // maxConstant is always included, so even for empty zones the grid reaches one past
            // every constant the program could write. For example, zones with constants up to 3
            // and maxConstant 2 give a grid of 4.
            int32_t largest = std::max(extra, maxConstant);
            for (const Zones* z : zones) {
                largest = std::max(largest, largestConstant(*z));
            }
            return largest + 1;
        }

        /// The result's points are exactly those of expected on the grid.
        template <class Expected>
        void expectPoints(const Zones& result, int32_t gridMax, Expected expected,
                          const std::string& context) const
        {
            // A wrong result may hold a constant the truth does not: the
            // grid covers the result's regions as well.
            const std::string difference = oracle::firstDifference(
                dim, std::max(gridMax, largestConstant(result) + 1),
                [&](Point v) { return inZones(result, dim, v); }, expected);
            // firstDifference returns an empty string when result and expected agree on every grid
            // point. Otherwise the report names the first differing point with the result's answer
            // first, then the inputs and the result.
            expect(difference.empty(), "result differs from the oracle at " + difference
                                           + " (first: result)\n" + context + "result:\n"
                                           + describe(result, dim));
        }

        // ---- point-set definitions

        /// Some point w with w[k] in [low, high] ticks and w = v elsewhere lies
        /// in the zones.
        bool someValueOf(const Zones& zones, Point v, uint32_t k, int32_t low, int32_t high) const
        {
            // Only clock k varies, one tick at a time. A negative low is raised to 0 because clock
            // values searched here never go negative, and nothing is found when high lies below
            // the raised low.
            int32_t w[MAX_DIM];
            std::copy(v, v + dim, w);
            for (int32_t value = std::max(low, 0); value <= high; ++value) {
                w[k] = value;
                if (inZones(zones, dim, w)) {
                    return true;
                }
            }
            return false;
        }

        /// Eighth steps far enough for a free clock to meet every region.
        int32_t freeRange(int32_t gridMax) const { return (2 * gridMax + 2) * TICKS; }

        // A point is in the delay of the zones when stepping back t ticks on all real clocks
        // together lands in them, for some t from 0 to its smallest real clock. Clock 0 stays
        // fixed. With one clock only t = 0 is tried, so the delay equals the input.
        bool inDelay(const Zones& zones, Point v) const
        {
            int32_t most = 0;
            for (uint32_t k = 1; k < dim; ++k) {
                most = k == 1 ? v[k] : std::min(most, v[k]);
            }
            int32_t w[MAX_DIM];
            std::copy(v, v + dim, w);
            // t stops at the smallest real clock so that no clock goes negative; for example, v =
            // (0, 3, 5) ticks tries t = 0..3.
            for (int32_t t = 0; t <= most; ++t) {
                for (uint32_t k = 1; k < dim; ++k) {
                    w[k] = v[k] - t;
                }
                if (inZones(zones, dim, w)) {
                    return true;
                }
            }
            return false;
        }

        /// Some delay t (until every clock is past every constant) reaches
        /// good with no delay up to t meeting bad.
        bool inPredt(const Zones& good, const Zones& bad, Point v, int32_t gridMax) const
        {
            // Delays run forward in ticks up to one past the grid, where the delayed point has
            // passed every constant. Bad is tested before good at each delay, so a delayed point
            // in both counts as blocked. With bad empty, this is the past of good.
            int32_t w[MAX_DIM];
            std::copy(v, v + dim, w);
            for (int32_t t = 0; t <= (gridMax + 1) * TICKS; ++t) {
                for (uint32_t k = 1; k < dim; ++k) {
                    w[k] = v[k] + t;
                }
                if (inZones(bad, dim, w)) {
                    return false;
                }
                if (inZones(good, dim, w)) {
                    return true;
                }
            }
            return false;
        }

        /// Every grid point of a lies in the set of inB.
        template <class InB>
        bool gridSubset(const Zones& a, int32_t gridMax, InB inB) const
        {
            // The first predicate marks grid points of a that lie outside inB and is compared with
            // a predicate that marks none. An empty difference therefore means the grid holds no
            // such witness.
            return oracle::firstDifference(
                       dim, gridMax, [&](Point v) { return inZones(a, dim, v) && !inB(v); },
                       [](Point) { return false; })
                .empty();
        }

        // ---- extrapolation by hand

        /// The lower/upper rule on bounds, then closure: a lower bound beyond
        /// U widens to "> U", an upper or diagonal bound beyond L of its row
        /// is dropped, a bound below -U of its column widens to "< -U"; a
        /// clock never compared from above loses its lower bounds entirely
        /// (its column follows column 0, its row 0 entry becomes "<= 0").
        Matrix extrapolatedByHand(Matrix m, const std::vector<int32_t>& lower,
                                  const std::vector<int32_t>& upper) const
        {
            // With only the reference clock there is no bound to change.
            if (dim < 2) {
                return m;
            }
            const int32_t minusInf = dbm::BOUND_ARRAY_MINUS_INF;
            // Row 0 holds the lower bounds 0 - x_j. A clock whose U is the minus-infinity marker
            // gets "<= 0", and a lower bound tighter than -U widens; for example, "<= -5" with U =
            // 3 becomes "< -3".
            for (uint32_t j = 1; j < dim; ++j) {
                int32_t& entry = m[j];
                if (upper[j] == minusInf) {
                    entry = oracle::le(0);
                } else if (constantOf(entry) < -upper[j]) {
                    entry = oracle::lt(-upper[j]);
                }
            }
            for (uint32_t i = 1; i < dim; ++i) {
                // j = 0 comes first in each row. When a column whose U is the marker copies m[i *
                // dim], it therefore copies the already extrapolated upper bound of x_i.
                for (uint32_t j = 0; j < dim; ++j) {
                    int32_t& entry = m[i * dim + j];
                    if (i == j) {
                        continue;
                    }
                    if (upper[j] == minusInf) {
                        entry = m[i * dim];
                    } else if (entry != oracle::INF
                               && (lower[i] == minusInf || constantOf(entry) > lower[i])) {
                        // An upper or diagonal bound whose constant exceeds the row clock's L
                        // becomes infinite, as does any finite bound in a row whose L is the
                        // marker. For example, "<= 4" with L = 3 is dropped.
                        entry = oracle::INF;
                    } else if (entry != oracle::INF && constantOf(entry) < -upper[j]) {
                        entry = oracle::lt(-upper[j]);
                    }
                }
            }
            // Closing restores canonical form so the result can be compared entry by entry. The
            // answer is ignored, since only loosened bounds were applied to a closed, non-empty
            // zone.
            oracle::close(m, dim);
            return m;
        }

        // ---- the operations

        /// Reads an operation and the registers it names, runs it and checks
        /// every register.
        void step(Reader& in);
        /// Adds the operation to the report's list.
        void note(const Operands& op, const std::string& what)
        {
            // Each trace line gives the operation with its choices, then the registers it named.
            trace += "  " + what + op.registerNames + "\n";
        }

        /// One function per operation. Each answers false, having done
        /// nothing, when the choices read do not apply.
        bool load(Reader& in, Operands& op);
        bool loadMore(Reader& in, Operands& op);
        bool constrain(Reader& in, Operands& op);
        bool delayAndPast(Operands& op);
        bool reset(Reader& in, Operands& op);
        bool freeClocks(Reader& in, Operands& op);
        bool unite(Operands& op);
        bool intersect(Reader& in, Operands& op);
        bool subtract(Reader& in, Operands& op);
        bool extrapolate(Reader& in, Operands& op);
        bool extrapolateWithConstraints(Reader& in, Operands& op);
        bool reduce(Operands& op);
        bool predecessors(Reader& in, Operands& op);
        bool query(Reader& in, Operands& op);
        bool share(Operands& op);
    };

    enum Operation : uint32_t
    {
        LOAD,
        LOAD_MORE,
        CONSTRAIN,
        DELAY_AND_PAST,
        RESET,
        FREE,
        UNION,
        INTERSECTION,
        SUBTRACTION,
        EXTRAPOLATION,
        EXTRAPOLATION_WITH_CONSTRAINTS,
        REDUCTION,
        PREDECESSORS,
        QUERY,
        SHARE,
        OPERATION_COUNT
    };

    // Reads four choices (operation, target, source, variant) and snapshots the registers before
    // dispatching. A skipped operation returns with no checks and no trace line. After one that
    // ran, every register is checked, and each register the operation could not change must equal
    // its snapshot.
    void Machine::step(Reader& in)
    {
        // Operation numbers follow the Operation enum, so reordering the enum changes what every
        // input byte sequence means.
        const uint32_t operation = in.next(OPERATION_COUNT);
        const uint32_t r = in.next(REGISTERS);
        const uint32_t s = in.next(REGISTERS);
        const uint32_t variant = in.next(8);
        Operands op(registers, dim, r, s, variant);

        bool done;
        switch (operation) {
        case LOAD:
            done = load(in, op);
            break;
        case LOAD_MORE:
            done = loadMore(in, op);
            break;
        case CONSTRAIN:
            done = constrain(in, op);
            break;
        case DELAY_AND_PAST:
            done = delayAndPast(op);
            break;
        case RESET:
            done = reset(in, op);
            break;
        case FREE:
            done = freeClocks(in, op);
            break;
        case UNION:
            done = unite(op);
            break;
        case INTERSECTION:
            done = intersect(in, op);
            break;
        case SUBTRACTION:
            done = subtract(in, op);
            break;
        case EXTRAPOLATION:
            done = extrapolate(in, op);
            break;
        case EXTRAPOLATION_WITH_CONSTRAINTS:
            done = extrapolateWithConstraints(in, op);
            break;
        case REDUCTION:
            done = reduce(op);
            break;
        case PREDECESSORS:
            done = predecessors(in, op);
            break;
        case QUERY:
            done = query(in, op);
            break;
        case SHARE:
        // Any other value also shares, though a byte modulo OPERATION_COUNT never exceeds SHARE.
        default:
            done = share(op);
            break;
        }
        if (!done) {
            return;
        }

        // All registers are checked, not only the named ones, so a change to an unnamed register
        // is caught.
        for (uint32_t k = 0; k < REGISTERS; ++k) {
            checkWellFormed(registers[k], "a register");
            if (!op.mayChange[k]) {
                expect(zonesOf(registers[k]) == op.before[k],
                       "register r" + std::to_string(k)
                           + " changed although the operation did not name it\nbefore:\n"
                           + describe(op.before[k], dim) + "after:\n" + describe(zonesOf(registers[k]), dim));
            }
        }
    }

    // Variant 0 assigns the read zone; variants 1 to 3 set the target to all points, to the
    // origin, or to nothing. The zone is read and shown in the context in every variant.
    bool Machine::load(Reader& in, Operands& op)
    {
        const Matrix m = zone(in);
        const Zones one = {m};
        const int32_t grid = gridFor({&op.input, &one});
        op.context += "zone:\n" + describe(one, dim);
        switch (op.variant % 4) {
        case 0:
            note(op, "assign");
            // Builds a federation of one DBM from m's entries and the dimension.
            op.target = fed_t(m.data(), dim);
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return oracle::contains(m, dim, v); }, op.context);
            break;
        case 1:
            note(op, "make_unbounded");
            op.target.make_unbounded();
            expectPoints(
                zonesOf(op.target), grid, [](Point) { return true; }, op.context);
            break;
        case 2:
            note(op, "make_zero");
            op.target.make_zero();
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return std::all_of(v, v + dim, [](int32_t x) { return x == 0; }); },
                op.context);
            break;
        default:
            note(op, "make_empty");
            op.target.make_empty();
            // An empty federation has no points, so the grid is not needed and isEmpty is checked
            // directly.
            expect(op.target.isEmpty(), "make_empty left DBMs");
            break;
        }
        return true;
    }

    // Offers three ways to add one DBM to the target. Each must leave exactly the union of the
    // target's old points and the zone's points.
    bool Machine::loadMore(Reader& in, Operands& op)
    {
        const Matrix m = zone(in);
        const Zones one = {m};
        const int32_t grid = gridFor({&op.input, &one});
        op.context += "zone:\n" + describe(one, dim);
        switch (op.variant % 3) {
        case 0:
            note(op, "push_node");
            // The node gets a handle made from m's entries and a null next pointer before
            // push_node links it into the target's list.
            op.target.push_node(dbm::allocNode(dbm_ref_t(m.data(), dim), nullptr));
            break;
        case 1:
            note(op, "add_matrix");
            op.target.add_matrix(m.data());
            break;
        default:
            note(op, "add_dbm");
            op.target.add_dbm(dbm_ref_t(m.data(), dim));
            break;
        }
        expectPoints(
            zonesOf(op.target), grid,
            [&](Point v) { return inZones(op.input, dim, v) || oracle::contains(m, dim, v); }, op.context);
        return true;
    }

    // Reads one to three constraints; pairs with i == j are dropped, and a step left with none is
    // skipped in every variant. Variant 0 fixes one clock to a value, variant 1 adds the first
    // constraint alone, and variant 2 adds them all.
    bool Machine::constrain(Reader& in, Operands& op)
    {
        if (dim < 2) {
            return false;
        }
        std::vector<difference_constraint_t> constraints;
        const uint32_t n = 1 + in.next(3);
        for (uint32_t t = 0; t < n; ++t) {
            const uint32_t i = clock(in);
            const uint32_t j = clock(in);
            const int32_t raw = rawBound(in);
            if (i != j) {
                constraints.push_back({static_cast<int32_t>(i), static_cast<int32_t>(j), raw});
            }
        }
        if (constraints.empty()) {
            return false;
        }
        std::string text;
        for (const difference_constraint_t& c : constraints) {
            text += " x" + std::to_string(c.i) + "-x" + std::to_string(c.j) + rawText(c.value);
        }
        bool nonEmpty;
        if (op.variant % 3 == 0) {
            const uint32_t k = realClock(in);
            // The value lies in 0..maxConstant and is compared in ticks, so the result holds the
            // input's points where x_k equals value exactly.
            const int32_t value = static_cast<int32_t>(in.next(maxConstant + 1));
            note(op, "constrain_clock_value x" + std::to_string(k) + "=" + std::to_string(value));
            nonEmpty = op.target.constrain_clock_value(k, value);
            const int32_t grid = gridFor({&op.input});
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return inZones(op.input, dim, v) && v[k] == value * TICKS; }, op.context);
        } else {
            if (op.variant % 3 == 1) {
                // Only the first constraint goes into the trace. Each piece of text starts with "
                // x", so cutting at the next space from position 1 keeps the first piece, or the
                // whole text when there is one piece.
                note(op, "add_constraint" + text.substr(0, text.find(' ', 1)));
                // Only the first constraint is applied, so the oracle below checks only that one.
                constraints.resize(1);
                nonEmpty = op.target.add_constraint(constraints[0].i, constraints[0].j, constraints[0].value);
            } else {
                note(op, "add_constraints" + text);
                nonEmpty = op.target.add_constraints(constraints.data(), constraints.size());
            }
            const int32_t grid = gridFor({&op.input});
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) {
                    for (const difference_constraint_t& c : constraints) {
                        // The difference is taken in 64 bits, so it is exact before holds compares
                        // it with the bound.
                        if (!oracle::holds(c.value, static_cast<int64_t>(v[c.i]) - v[c.j])) {
                            return false;
                        }
                    }
                    return inZones(op.input, dim, v);
                },
                op.context);
        }
        // The boolean returned must say whether the constrained target still has DBMs.
        expect(nonEmpty == !op.target.isEmpty(), "a constraint's answer differs from the result");
        return true;
    }

    bool Machine::delayAndPast(Operands& op)
    {
        // Even variants delay and odd ones compute the past; both are checked on the grid of the
        // input alone.
        const int32_t grid = gridFor({&op.input});
        if (op.variant % 2 == 0) {
            note(op, "delay");
            op.target.delay();
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return inDelay(op.input, v); }, op.context);
        } else {
            note(op, "past");
            op.target.past();
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return inPredt(op.input, {}, v, grid); },
                op.context);
        }
        return true;
    }

    // Updates a real clock a in one of four ways: set it to a constant, set it to clock b plus
    // value, shift it by value, or swap it with another real clock. value lies in 0..2 and is read
    // in every variant.
    bool Machine::reset(Reader& in, Operands& op)
    {
        if (dim < 2) {
            return false;
        }
        const uint32_t a = realClock(in);
        const uint32_t b = clock(in);
        const int32_t value = static_cast<int32_t>(in.next(3));
        const int32_t grid = gridFor({&op.input});
        const std::string clocks =
            " x" + std::to_string(a) + " x" + std::to_string(b) + " " + std::to_string(value);
        switch (op.variant % 4) {
        case 0: {
            // x_a := value
            const int32_t reset = static_cast<int32_t>(in.next(maxConstant + 1));
            note(op, "update_clock x" + std::to_string(a) + ":=" + std::to_string(reset));
            op.target.update_clock(a, 0, reset);
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) {
                    // After x_a := reset, a point qualifies when x_a sits at reset and some value
                    // of x_a in the free range puts it back into the input.
                    return v[a] == reset * TICKS && someValueOf(op.input, v, a, 0, freeRange(grid));
                },
                op.context);
            break;
        }
        case 1:
            // x_a := x_b + value
            if (a == b || largestConstant(op.input) + value > CONSTANT_LIMIT) {
                return false;
            }
            note(op, "update_clock" + clocks);
            op.target.update_clock(a, b, value);
            // The grid is widened by value because the result's constants may exceed the input's
            // by up to value.
            expectPoints(
                zonesOf(op.target), grid + value,
                [&](Point v) {
                    return v[a] == v[b] + value * TICKS && someValueOf(op.input, v, a, 0, freeRange(grid));
                },
                op.context);
            break;
        case 2:
            // x_a := x_a + value
            if (largestConstant(op.input) + value > CONSTANT_LIMIT) {
                return false;
            }
            note(op, "shift_clock" + clocks);
            op.target.shift_clock(a, value);
            expectPoints(
                zonesOf(op.target), grid + value,
                [&](Point v) {
                    int32_t w[MAX_DIM];
                    std::copy(v, v + dim, w);
                    // Undoing the shift takes value units back off x_a. A negative result means
                    // the point has no preimage.
                    w[a] -= value * TICKS;
                    return w[a] >= 0 && inZones(op.input, dim, w);
                },
                op.context);
            break;
        default: {
            // c may equal a, in which case the swap leaves every point in place.
            const uint32_t c = realClock(in);
            note(op, "swap_clocks x" + std::to_string(a) + " x" + std::to_string(c));
            op.target.swap_clocks(a, c);
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) {
                    int32_t w[MAX_DIM];
                    std::copy(v, v + dim, w);
                    std::swap(w[a], w[c]);
                    return inZones(op.input, dim, w);
                },
                op.context);
            break;
        }
        }
        return true;
    }

    // Releases bounds of one real clock k or copies another clock into it. The oracles search k's
    // values over freeRange(grid) so that a free clock meets every region.
    bool Machine::freeClocks(Reader& in, Operands& op)
    {
        if (dim < 2) {
            return false;
        }
        const uint32_t k = realClock(in);
        const int32_t grid = gridFor({&op.input});
        const int32_t range = freeRange(grid);
        switch (op.variant % 4) {
        case 0:
            note(op, "release_clock x" + std::to_string(k));
            op.target.release_clock(k);
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return someValueOf(op.input, v, k, 0, range); },
                op.context);
            break;
        case 1:
            note(op, "release_upper x" + std::to_string(k));
            op.target.release_upper(k);
            // release_upper keeps a point when some value of x_k at most its own, with the other
            // clocks unchanged, lies in the input.
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return someValueOf(op.input, v, k, 0, v[k]); },
                op.context);
            break;
        case 2:
            note(op, "release_lower x" + std::to_string(k));
            op.target.release_lower(k);
            // release_lower keeps a point when some value of x_k at or above its own lies in the
            // input.
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return someValueOf(op.input, v, k, v[k], range); },
                op.context);
            break;
        default: {
            const uint32_t b = clock(in);
            // Copying a clock onto itself would change nothing, so the step is skipped.
            if (b == k) {
                return false;
            }
            note(op, "copy_clock x" + std::to_string(k) + " x" + std::to_string(b));
            op.target.copy_clock(k, b);
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return v[k] == v[b] && someValueOf(op.input, v, k, 0, range); }, op.context);
            break;
        }
        }
        return true;
    }

    // unite and absorb must give the union of both inputs' points. hull_federation is checked
    // against an exact DBM instead of the grid.
    bool Machine::unite(Operands& op)
    {
        const int32_t grid = gridFor({&op.input, &op.other});
        switch (op.variant % 3) {
        case 0:
            note(op, "unite");
            op.target.unite(op.source);
            break;
        case 1:
            // Absorbing a register into itself is skipped. Otherwise the source changes too, and
            // it must end up empty.
            if (op.r == op.s) {
                return false;
            }
            note(op, "absorb");
            op.target.absorb(op.source);
            op.mayChange[op.s] = true;
            expect(op.source.isEmpty(), "absorb left DBMs in the other federation");
            break;
        default:
            note(op, "hull_federation");
            op.target.hull_federation(op.source);
            break;
        }
        if (op.variant % 3 == 2) {
            // The convex hull is the entrywise maximum of the closed DBMs.
            const Zones result = zonesOf(op.target);
            Zones all = op.input;
            all.insert(all.end(), op.other.begin(), op.other.end());
            // The hull of no zones is the empty federation; the hull of any zones is exactly one
            // DBM.
            expect(result.size() == (all.empty() ? 0u : 1u), "the hull is not one DBM");
            if (!all.empty()) {
                // Starting from the first zone and taking entrywise maxima over all of them, the
                // loosest bound wins, since larger raw values are looser; for example, le(2) and
                // lt(3) give lt(3).
                Matrix hull = all[0];
                for (const Matrix& z : all) {
                    for (size_t e = 0; e < hull.size(); ++e) {
                        hull[e] = std::max(hull[e], z[e]);
                    }
                }
                // Matrix equality compares every raw entry, so the hull must match exactly, not
                // only on the grid.
                expect(result[0] == hull, "the hull is not the entrywise maximum\n" + op.context + "result:\n"
                                              + describe(result, dim));
            }
        } else {
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return inZones(op.input, dim, v) || inZones(op.other, dim, v); }, op.context);
        }
        return true;
    }

    // Intersects with the source register, a raw matrix, or a DBM handle. The zone is read in
    // every variant, and the grid covers all three inputs.
    bool Machine::intersect(Reader& in, Operands& op)
    {
        const Matrix m = zone(in);
        const Zones one = {m};
        const int32_t grid = gridFor({&op.input, &op.other, &one});
        switch (op.variant % 3) {
        case 0:
            note(op, "intersect_with");
            op.target.intersect_with(op.source);
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return inZones(op.input, dim, v) && inZones(op.other, dim, v); }, op.context);
            break;
        case 1:
            note(op, "intersect_matrix");
            op.target.intersect_matrix(m.data());
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return inZones(op.input, dim, v) && oracle::contains(m, dim, v); },
                op.context + "zone:\n" + describe(one, dim));
            break;
        default:
            note(op, "intersect_dbm");
            op.target.intersect_dbm(dbm_ref_t(m.data(), dim));
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return inZones(op.input, dim, v) && oracle::contains(m, dim, v); },
                op.context + "zone:\n" + describe(one, dim));
            break;
        }
        return true;
    }

    // Subtracts the source register, a raw matrix, or a DBM handle, or removes DBMs included in
    // some DBM of the source. The zone is read in every variant.
    bool Machine::subtract(Reader& in, Operands& op)
    {
        const Matrix m = zone(in);
        const Zones one = {m};
        const int32_t grid = gridFor({&op.input, &op.other, &one});
        switch (op.variant % 4) {
        case 0:
            note(op, "subtract");
            op.target.subtract(op.source);
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return inZones(op.input, dim, v) && !inZones(op.other, dim, v); }, op.context);
            break;
        case 1:
            note(op, "subtract_matrix");
            op.target.subtract_matrix(m.data());
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return inZones(op.input, dim, v) && !oracle::contains(m, dim, v); },
                op.context + "zone:\n" + describe(one, dim));
            break;
        case 2:
            note(op, "subtract_ref");
            op.target.subtract_ref(dbm_ref_t(m.data(), dim));
            expectPoints(
                zonesOf(op.target), grid,
                [&](Point v) { return inZones(op.input, dim, v) && !oracle::contains(m, dim, v); },
                op.context + "zone:\n" + describe(one, dim));
            break;
        default:
            note(op, "remove_included_in");
            op.target.remove_included_in(op.source);
            // Only DBMs that some DBM of the other includes go; each one
            // left is one of the input's.
            for (const Matrix& z : zonesOf(op.target)) {
                // Each DBM left must equal one of the input's DBMs entry for entry.
                expect(std::find(op.input.begin(), op.input.end(), z) != op.input.end(),
                       "remove_included_in made a new DBM\n" + op.context);
            }
            Zones kept;
            // The expected DBMs are those of the input that no DBM of the other includes. The
            // result's points must be exactly their union.
            for (const Matrix& z : op.input) {
                bool removed = false;
                for (const Matrix& o : op.other) {
                    removed = removed || oracle::subsetOf(z, o, dim);
                }
                if (!removed) {
                    kept.push_back(z);
                }
            }
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return inZones(kept, dim, v); }, op.context);
            break;
        }
        return true;
    }

    bool Machine::extrapolate(Reader& in, Operands& op)
    {
        // Variants 0 and 1 use one bound array as both L and U, so only one array is read;
        // variants 2 and 3 read a separate U.
        const std::vector<int32_t> lower = bounds(in);
        const std::vector<int32_t> upper = (op.variant % 4 < 2) ? lower : bounds(in);
        const char* names[] = {"extrapolate_max", "extrapolate_max_diagonal", "extrapolate_lu",
                               "extrapolate_lu_diagonal"};
        note(op, std::string(names[op.variant % 4]) + " L " + boundsText(lower) + "U " + boundsText(upper));
        switch (op.variant % 4) {
        case 0:
            op.target.extrapolate_max(lower.data());
            break;
        case 1:
            op.target.extrapolate_max_diagonal(lower.data());
            break;
        case 2:
            op.target.extrapolate_lu(lower.data(), upper.data());
            break;
        default:
            op.target.extrapolate_lu_diagonal(lower.data(), upper.data());
            break;
        }
        const Zones result = zonesOf(op.target);
        // The grid also covers the result's constants, since a wrong extrapolation may bring in
        // new ones.
        const int32_t grid = gridFor({&op.input, &result});
        op.context +=
            "L " + boundsText(lower) + "\nU " + boundsText(upper) + "\nresult:\n" + describe(result, dim);
        // The list must keep its length: no DBM may be dropped or added.
        expect(result.size() == op.input.size(), "extrapolation removed or added DBMs\n" + op.context);
        expect(gridSubset(op.input, grid, [&](Point v) { return inZones(result, dim, v); }),
               "extrapolation lost a point\n" + op.context);
        // Points whose clocks stay within min(L, U) meet no widened bound.
        bool comparable = true;
        // The box test runs only when no clock's min(L, U) is below 0.
        for (uint32_t k = 1; k < dim; ++k) {
            comparable = comparable && std::min(lower[k], upper[k]) >= 0;
        }
        if (comparable) {
            auto inBox = [&](Point v) {
                for (uint32_t k = 1; k < dim; ++k) {
                    if (v[k] > std::min(lower[k], upper[k]) * TICKS) {
                        return false;
                    }
                }
                return true;
            };
            // Outside the box the expected value is the result itself, so only points inside the
            // box are compared with the input.
            expectPoints(
                result, grid,
                [&](Point v) { return inBox(v) ? inZones(op.input, dim, v) : inZones(result, dim, v); },
                op.context + "(points within min(L, U) must keep their membership)\n");
        }
        // The non-diagonal forms follow the rule on bounds exactly, DBM by DBM.
        if (op.variant % 4 == 0 || op.variant % 4 == 2) {
            Zones expected;
            for (const Matrix& z : op.input) {
                expected.push_back(extrapolatedByHand(z, lower, upper));
            }
            // The library's list order may differ from the input's, so both lists are sorted
            // before the exact comparison.
            Zones sorted = result;
            std::sort(expected.begin(), expected.end());
            std::sort(sorted.begin(), sorted.end());
            expect(sorted == expected, "extrapolation differs from the rule on bounds\n" + op.context
                                           + "by the rule:\n" + describe(expected, dim));
        }
        return true;
    }

    // Extrapolates to the bounds in max while keeping each point on the same side of up to three
    // extra constraints. Every input point must stay, and every result point must lie on a pattern
    // of sides that some input zone meets.
    bool Machine::extrapolateWithConstraints(Reader& in, Operands& op)
    {
        const std::vector<int32_t> max = bounds(in);
        std::vector<difference_constraint_t> constraints;
        // n lies in 0..3 and constraints with i == j are dropped, so there are at most three
        // constraints and eight patterns. With one clock none are read.
        const uint32_t n = in.next(4);
        for (uint32_t t = 0; t < n && dim > 1; ++t) {
            const uint32_t i = clock(in);
            const uint32_t j = clock(in);
            const int32_t c = constant(in);
            const int32_t raw = in.next(2) == 0 ? oracle::lt(c) : oracle::le(c);
            if (i != j) {
                constraints.push_back({static_cast<int32_t>(i), static_cast<int32_t>(j), raw});
            }
        }
        std::string text;
        for (const difference_constraint_t& c : constraints) {
            text += " x" + std::to_string(c.i) + "-x" + std::to_string(c.j) + rawText(c.value);
        }
        note(op, "extrapolate_max_with_constraints M " + boundsText(max) + text);
        op.target.extrapolate_max_with_constraints(constraints.data(),
                                                   constraints.data() + constraints.size(), max.data());
        const Zones result = zonesOf(op.target);
        const int32_t grid = gridFor({&op.input, &result});
        op.context += "M " + boundsText(max) + "\nresult:\n" + describe(result, dim);
        // Sets bit k when the point satisfies constraint k; for example, satisfying only
        // constraints 0 and 2 gives 5.
        auto pattern = [&](Point v) {
            uint32_t bits = 0;
            for (size_t k = 0; k < constraints.size(); ++k) {
                const difference_constraint_t& c = constraints[k];
                if (oracle::holds(c.value, static_cast<int64_t>(v[c.i]) - v[c.j])) {
                    bits |= 1u << k;
                }
            }
            return bits;
        };
        // The sides the input reaches, exactly: a pattern of constraints
        // and negations that some input zone meets.
        std::vector<bool> inputPatterns(1u << constraints.size(), false);
        for (uint32_t bits = 0; bits < inputPatterns.size(); ++bits) {
            std::vector<difference_constraint_t> sides;
            for (size_t k = 0; k < constraints.size(); ++k) {
                const difference_constraint_t& c = constraints[k];
                // The negation of x_i - x_j bounded by raw v is x_j - x_i bounded by 1 - v. For
                // example, le(2) = 5 gives -4 = lt(-2), meaning x_i - x_j > 2, and lt(2) = 4 gives
                // -3 = le(-2), meaning x_i - x_j >= 2.
                sides.push_back((bits >> k) & 1 ? c : difference_constraint_t{c.j, c.i, 1 - c.value});
            }
            for (const Matrix& z : op.input) {
                // meets is exact, so a pattern is marked exactly when some input zone has a point
                // on all its sides.
                inputPatterns[bits] = inputPatterns[bits] || meets(z, sides, dim);
            }
        }
        expect(gridSubset(op.input, grid, [&](Point v) { return inZones(result, dim, v); }),
               "extrapolation lost a point\n" + op.context);
        expect(gridSubset(result, grid, [&](Point v) { return inputPatterns[pattern(v)]; }),
               "extrapolation widened across a constraint\n" + op.context);
        return true;
    }

    // Applies one of six reductions to the target. Each may merge or drop DBMs but must keep
    // exactly the input's points and never add DBMs. merge and reduce act directly on the
    // federation's body.
    bool Machine::reduce(Operands& op)
    {
        const char* names[] = {"merge",         "reduce",          "expensive_reduce",
                               "convex_reduce", "expensive_merge", "partition_reduce"};
        const uint32_t kind = op.variant % 6;
        note(op, names[kind]);
        switch (kind) {
        case 0:
            dbm::fed_data_t::merge(op.target.getMutableBody(), dim, 0);
            break;
        case 1:
            dbm::fed_data_t::reduce(op.target.getMutableBody(), dim);
            break;
        case 2:
            op.target.expensive_reduce();
            break;
        case 3:
            op.target.convex_reduce();
            break;
        case 4:
            op.target.expensive_merge();
            break;
        default:
            op.target.partition_reduce();
            break;
        }
        const Zones result = zonesOf(op.target);
        // A reduction may shrink the list or leave it as it is, but never lengthen it.
        expect(result.size() <= op.input.size(),
               "a reduction added DBMs\n" + op.context + "result:\n" + describe(result, dim));
        expectPoints(
            result, gridFor({&op.input}), [&](Point v) { return inZones(op.input, dim, v); }, op.context);
        return true;
    }

    // Computes timed predecessors: points that can delay into the target's input without passing
    // through a bad set. The bad set is the source register, the read zone, or the source's first
    // DBM; the last variant tests inclusion in predecessors of the source with the register after
    // it as bad.
    bool Machine::predecessors(Reader& in, Operands& op)
    {
        const Matrix m = zone(in);
        const Zones one = {m};
        const int32_t grid = gridFor({&op.input, &op.other, &one});
        switch (op.variant % 4) {
        case 0:
            note(op, "predt");
            op.target.predt(op.source);
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return inPredt(op.input, op.other, v, grid); },
                op.context);
            break;
        case 1:
            note(op, "predt_matrix");
            op.target.predt_matrix(m.data(), dim);
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return inPredt(op.input, one, v, grid); },
                op.context + "bad:\n" + describe(one, dim));
            break;
        case 2: {
            note(op, "predt_dbm");
            // A handle of its own: the bad DBM may sit in the target's list.
            const dbm_ref_t badDbm = op.other.empty() ? dbm_ref_t(dim) : op.source.getList()->dbm;
            op.target.predt_dbm(badDbm);
            // With an empty source the oracle treats bad as having no points; otherwise bad is the
            // source's first snapshot DBM, in the same list order.
            const Zones bad = op.other.empty() ? Zones() : Zones{op.other[0]};
            expectPoints(
                zonesOf(op.target), grid, [&](Point v) { return inPredt(op.input, bad, v, grid); },
                op.context);
            break;
        }
        default: {
            // Is r in predt(s, next register)? Checked against predt
            // itself, whose result is checked against the oracle.
            const uint32_t u = (op.s + 1) % REGISTERS;
            const Zones& bad = op.before[u];
            note(op, "is_in_predt r" + std::to_string(u));
            const bool answer = op.target.is_in_predt(op.source, registers[u]);
            // A copy of the source takes predt against register u. That result, checked here
            // against the oracle, is the set r must be included in.
            fed_t predecessors(op.source);
            predecessors.predt(registers[u]);
            const Zones expected = zonesOf(predecessors);
            const int32_t wide = gridFor({&op.input, &op.other, &bad});
            expectPoints(
                expected, wide, [&](Point v) { return inPredt(op.other, bad, v, wide); },
                op.context + "bad:\n" + describe(bad, dim));
            // When the exact test is undecided, a "no" is accepted, and a "yes" only when the grid
            // finds no input point outside the predecessors.
            const Inclusion exact = included(op.input, expected, dim);
            const bool truth =
                exact == Inclusion::UNDECIDED
                    ? answer && gridSubset(op.input, wide, [&](Point v) { return inZones(expected, dim, v); })
                    : exact == Inclusion::YES;
            expect(answer == truth, "is_in_predt answered " + std::to_string(answer) + "\n" + op.context
                                        + "bad:\n" + describe(bad, dim) + "predt:\n"
                                        + describe(expected, dim));
            break;
        }
        }
        return true;
    }

    // Answers six questions about target and source without changing them. Each answer is compared
    // with exact tests, falling back to the grid only for large covers.
    bool Machine::query(Reader& in, Operands& op)
    {
        // Undecided inclusions fall back to the grid, which can only
        // refute them: an answer "included" must have no grid witness.
        const int32_t grid = gridFor({&op.input, &op.other});
        auto decide = [&](const Zones& a, const Zones& b, bool answer) {
            const Inclusion exact = included(a, b, dim);
            if (exact == Inclusion::UNDECIDED) {
                return answer ? gridSubset(a, grid, [&](Point v) { return inZones(b, dim, v); }) : false;
            }
            return exact == Inclusion::YES;
        };
        switch (op.variant % 6) {
        case 0: {
            note(op, "is_included_in");
            const bool answer = op.target.is_included_in(op.source);
            expect(answer == decide(op.input, op.other, answer), "is_included_in is wrong\n" + op.context);
            break;
        }
        case 1: {
            note(op, "relation_exact");
            const dbm::relation_t answer = op.target.relation_exact(op.source);
            // The two bits of relation_exact are checked separately, each as an inclusion in one
            // direction.
            const bool inside = decide(op.input, op.other, (answer & dbm::SUBSET) != 0);
            const bool outside = decide(op.other, op.input, (answer & dbm::SUPERSET) != 0);
            const dbm::relation_t expected = (inside ? dbm::SUBSET : 0) | (outside ? dbm::SUPERSET : 0);
            expect(answer == expected, "relation_exact is wrong\n" + op.context);
            break;
        }
        case 2: {
            note(op, "compare");
            // DBM-wise: it may miss a relation, never claim a false one.
            const dbm::relation_t answer = op.target.compare(op.source);
            expect((answer & dbm::SUBSET) == 0 || decide(op.input, op.other, true),
                   "compare claims a subset\n" + op.context);
            expect((answer & dbm::SUPERSET) == 0 || decide(op.other, op.input, true),
                   "compare claims a superset\n" + op.context);
            break;
        }
        case 3: {
            note(op, "intersects");
            bool meet = false;
            for (const Matrix& a : op.input) {
                for (const Matrix& b : op.other) {
                    // intersects must be true exactly when some pair of DBMs, one from each
                    // federation, meets.
                    meet = meet || meets(a, b, dim);
                }
            }
            expect(op.target.intersects(op.source) == meet, "intersects is wrong\n" + op.context);
            break;
        }
        case 4: {
            if (dim < 2) {
                return false;
            }
            const uint32_t i = clock(in);
            const uint32_t j = clock(in);
            const int32_t raw = rawBound(in);
            // Constraints on a single clock and infinite bounds are skipped.
            if (i == j || raw == oracle::INF) {
                return false;
            }
            note(op, "satisfies x" + std::to_string(i) + "-x" + std::to_string(j) + rawText(raw));
            const std::vector<difference_constraint_t> constraint = {
                {static_cast<int32_t>(i), static_cast<int32_t>(j), raw}};
            bool some = false;
            for (const Matrix& z : op.input) {
                // The federation satisfies the constraint when some DBM has a point within it.
                some = some || meets(z, constraint, dim);
            }
            expect(op.target.satisfies(i, j, raw) == some, "satisfies is wrong\n" + op.context);
            break;
        }
        default: {
            note(op, "contains_zero");
            // The origin: dim zero values.
            const oracle::Valuation zero(dim, 0);
            expect(op.target.contains_zero() == inZones(op.input, dim, zero.data()),
                   "contains_zero is wrong\n" + op.context);
            break;
        }
        }
        // A query must leave the target as it was, so the target is marked unchangeable once the
        // query has run, and the snapshot comparison in step covers it.
        op.mayChange[op.r] = false;
        return true;
    }

    // Copies the target into the source register; when r equals s, the register is assigned to
    // itself. The source is marked changeable along with the target.
    bool Machine::share(Operands& op)
    {
        note(op, "copy into");
        registers[op.s] = op.target;
        op.mayChange[op.s] = true;
        return true;
    }
}

namespace zalmir_fuzz
{
    // The first byte fixes the dimension. Operations then run until MAX_OPERATIONS steps have run
    // or the bytes run out.
    void runFederationOperations(const uint8_t* data, size_t size)
    {
        Reader in(data, size);
        Machine machine;
        // Gives one to four clocks, counting the reference clock.
        machine.dim = 1 + in.next(4);
        // Four clocks' worth of grid is dearer; smaller constants keep it quick.
        machine.maxConstant = machine.dim == 4 ? 2 : 3;
        // Every register starts as the empty federation of the chosen dimension, so the first
        // steps work on empty inputs until a load fills a register.
        for (fed_t& fed : machine.registers) {
            fed.make_empty_of(machine.dim);
        }
        for (uint32_t n = 0; n < MAX_OPERATIONS && !in.done(); ++n) {
            machine.step(in);
        }
    }
}
