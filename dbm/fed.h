#ifndef ZALMIR_DBM_FED_H
#define ZALMIR_DBM_FED_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbm_ref.h"

/// Federations: finite unions of DBMs of one dimension.
///
/// A fed_t is a one-word handle on a shared, reference-counted body that
/// holds a singly linked list of DBM nodes. Copying a fed_t shares the body;
/// a mutator on a shared body first unshares it (a new body whose list
/// shares every matrix and holds the DBMs in REVERSE order), then works in
/// place. Every node holds a non-empty handle of the body's dimension: an
/// operation that empties a DBM removes its node at once. The list is in no
/// canonical order and its DBMs may overlap or include one another.
///
/// Bodies and nodes come from pools refilled one block at a time (200 bodies,
/// 600 nodes), built on first use and never given back to the system. The
/// body, the pools and the list surgery on them are internal to the library
/// (dbm/fed_internal.h).
/// Federations of different dimensions are never combined: relations answer
/// 0, and union, intersection and subtraction require equal dimensions.
/// When std::bad_alloc passes, every handle and body is left valid.

namespace dbm
{
    /// One DBM of a federation's list.
    struct dbm_node_t
    {
        dbm_node_t* next;  ///< the next node, null at the end
        dbm_ref_t dbm;     ///< a non-empty handle of the federation's dimension
    };

    /// The shared body of a federation (dbm/fed_internal.h).
    struct fed_data_t;

    /// Source of clock names for fed_t::to_string (dbm/print.h).
    class ClockNames;

    class fed_t
    {
    public:
        /// The empty federation of dimension dim.
        explicit fed_t(uint32_t dim = 1);
        /// Exactly the DBM of ref (empty when ref is), sharing its matrix.
        explicit fed_t(const dbm_ref_t& ref);
        /// Exactly one DBM, a fresh copy of a closed, non-empty raw matrix.
        fed_t(const raw_t* m, uint32_t dim);
        /// Copying shares the body (one increment); the last handle to go
        /// releases it.
        fed_t(const fed_t& other);
        ~fed_t();
        fed_t& operator=(const fed_t& other);

        /// The dimension of every DBM.
        uint32_t getDimension() const;
        /// Number of DBMs.
        uint32_t size() const;
        /// No DBM at all.
        [[nodiscard]] bool isEmpty() const;
        /// The first node of the list (null when empty); read-only.
        const dbm_node_t* getList() const;
        /// The body, for identity tests: two handles share exactly when equal.
        const fed_data_t* getBody() const { return body; }
        /// The body, unshared first: the caller may change its list
        /// (dbm/fed_internal.h).
        fed_data_t* getMutableBody()
        {
            unshare();
            return body;
        }
        /// Makes the body unshared (copying the list, in reverse order, when shared).
        void unshare();
        /// Writes a pointer to the entries of each DBM, in list order.
        void entry_pointers(const raw_t** out) const;

        // --- Assignment and list surgery

        /// Exactly the DBM of ref; an empty ref gives the empty federation of its dimension.
        void assign(const dbm_ref_t& ref);
        /// Exactly one DBM, a fresh copy of m, in the federation's dimension.
        void assign_matrix(const raw_t* m);
        /// No DBM, the same dimension (a shared body is left to its other holders).
        void make_empty();
        /// No DBM, dimension dim.
        void make_empty_of(uint32_t dim);
        /// The single DBM where every clock is 0.
        void make_zero();
        /// The single DBM with every clock >= 0 and nothing else.
        void make_unbounded();
        /// Moves every node into out (list order) and leaves the federation
        /// empty; the caller owns the nodes. Returns their number.
        uint32_t take_nodes(dbm_node_t** out);
        /// Empties the federation and makes the n nodes its list in array
        /// order (each must hold a non-empty handle of its dimension).
        void set_nodes(dbm_node_t** nodes, uint32_t n);
        /// Puts a node (non-empty handle of the dimension) at the head.
        void push_node(dbm_node_t* node);
        /// Moves every DBM of other into this one; other is left empty.
        void steal_dbms(fed_t& other);
        /// Removes the first node whose handle is ref's word; true when found.
        [[nodiscard]] bool remove_dbm(const dbm_ref_t& ref);
        /// Removes every node holding an empty handle.
        void remove_empty();

        // --- Per-DBM operations (copy-on-write per matrix)

        /// Each applies the dbm_ref_t operation of the same name to every DBM
        /// (clock indices below the dimension); an empty federation stays so.
        void delay();
        void past();
        void release_clock(uint32_t k);
        /// x_k := value in every DBM (k > 0).
        void set_clock_value(uint32_t k, int32_t value);
        void release_upper(uint32_t k);
        void release_lower(uint32_t k);
        void release_all_upper();
        void release_all_lower();
        void relax_all();
        void relax_upper_clock(uint32_t k);
        void relax_lower_clock(uint32_t k);
        void swap_clocks(uint32_t a, uint32_t b);
        /// x_a := x_b; nothing at all (no unsharing) when a == b.
        void copy_clock(uint32_t a, uint32_t b);
        /// x_a := x_b + value.
        void update_clock(uint32_t a, uint32_t b, int32_t value);
        /// x_k := x_k + value; nothing when value == 0.
        void shift_clock(uint32_t k, int32_t value);

        /// Constrain every DBM, drop the emptied ones; return non-emptiness.
        /// Requires: i != j, both below the dimension (the arrays: every
        /// clock number below it, after the index table where there is one).
        [[nodiscard]] bool add_constraint(uint32_t i, uint32_t j, raw_t bound);
        [[nodiscard]] bool add_constraints(const difference_constraint_t* constraints, size_t n);
        [[nodiscard]] bool add_constraints_indexed(const uint32_t* indexTable,
                                                   const difference_constraint_t* constraints, size_t n);
        [[nodiscard]] bool add_constraints_indexed(const uint32_t* indexTable,
                                                   const std::vector<difference_constraint_t>& constraints);
        [[nodiscard]] bool
        add_constraints_indexed(const uint32_t* indexTable,
                                const std::pair<const difference_constraint_t*, size_t>& constraints);
        /// x_k == value.
        [[nodiscard]] bool constrain_clock_value(uint32_t k, int32_t value);
        /// Rebuilds every DBM in dimension newDim through clockMap (new index
        /// -> old index, -1 for a new clock).
        void remap(const int32_t* clockMap, uint32_t newDim);
        /// Keeps the clocks of newBits; writes each kept clock's new index into
        /// indexTable at its position (32 * words entries).
        void change_dimension(const uint32_t* oldBits, const uint32_t* newBits, uint32_t words,
                              uint32_t* indexTable);

        // --- Union, intersection, convex hull

        /// Removes every DBM included in or equal to m; false when some DBM
        /// strictly contains m (m need not be added), else true.
        [[nodiscard]] bool prepare_add(const raw_t* m);
        /// Adds a copy of m unless a DBM strictly contains it.
        void add_matrix(const raw_t* m);
        /// Adds ref's DBM (shared) unless a DBM strictly contains it.
        void add_dbm(const dbm_ref_t& ref);
        /// Adds every DBM of other that no DBM of this strictly contains,
        /// dropping this's DBMs included in it. Partial overlaps stay separate.
        /// Requires equal dimensions.
        void unite(const fed_t& other);
        /// this := this intersected with ref's DBM (equal dimensions).
        void intersect_dbm(const dbm_ref_t& ref);
        /// this := this intersected with m.
        void intersect_matrix(const raw_t* m);
        /// The smallest single DBM containing every DBM.
        void convex_hull();
        /// convex_hull, then the remaining DBM takes in m, ref's DBM or the
        /// hull of other's DBMs; an empty federation becomes that DBM.
        void hull_matrix(const raw_t* m);
        void hull_dbm(const dbm_ref_t& ref);
        void hull_federation(const fed_t& other);

        // --- Relations and queries (none changes the federation)

        /// DBM-wise relation: 3, 2 and 1 are proven by single DBMs; 0 means
        /// no such proof (the exact test is separate).
        relation_t compare(const fed_t& other) const;
        /// The same against the closed, non-empty matrix m. Trusts nothing
        /// about m but requires (checked) that dim is the federation's
        /// dimension; compare_matrix answers 0 instead. An empty federation
        /// gives SUBSET.
        relation_t compare_dbm(const raw_t* m, uint32_t dim) const;
        /// 0 for another dimension, SUBSET for an empty federation, else compare_dbm.
        relation_t compare_matrix(const raw_t* m, uint32_t dim) const;
        /// 0 for another dimension; an empty federation gives EQUAL when ref is
        /// empty too, else SUBSET; an empty handle gives SUPERSET.
        relation_t compare_ref(const dbm_ref_t& ref) const;
        /// Exact: some DBM of this shares a valuation with some DBM of the other
        /// (two handles on one non-empty body intersect).
        [[nodiscard]] bool intersects(const fed_t& other) const;
        /// The same with one DBM; false for another dimension or an empty handle.
        [[nodiscard]] bool intersects_matrix(const raw_t* m, uint32_t dim) const;
        [[nodiscard]] bool intersects_dbm(const dbm_ref_t& ref) const;
        /// Some DBM has a point with x_i - x_j within the raw bound.
        /// Requires: i and j below the dimension.
        [[nodiscard]] bool satisfies(uint32_t i, uint32_t j, raw_t bound) const;
        /// Some DBM bounds no clock from above.
        [[nodiscard]] bool is_unbounded() const;
        /// Some DBM holds the point where every clock is 0.
        [[nodiscard]] bool contains_zero() const;
        /// Some node holds an empty handle (a consistency test: never, by the invariant).
        [[nodiscard]] bool has_empty_dbm() const;
        /// Some node's handle word is ref's.
        [[nodiscard]] bool holds_ref(const dbm_ref_t& ref) const;
        /// Some DBM equals m or ref's DBM (false for another dimension; true
        /// for an empty handle of the same dimension).
        [[nodiscard]] bool has_equal_matrix(const raw_t* m, uint32_t dim) const;
        [[nodiscard]] bool has_equal_dbm(const dbm_ref_t& ref) const;
        /// Every DBM lies in ref's DBM or in m (true when this is empty;
        /// otherwise false for another dimension or an empty handle).
        [[nodiscard]] bool is_inside_dbm(const dbm_ref_t& ref) const;
        [[nodiscard]] bool is_inside_matrix(const raw_t* m, uint32_t dim) const;
        /// Some DBM includes ref's DBM or m (true for an empty handle; false
        /// for another dimension).
        [[nodiscard]] bool has_dbm_containing(const dbm_ref_t& ref) const;
        [[nodiscard]] bool has_dbm_containing_matrix(const raw_t* m, uint32_t dim) const;
        /// The largest finite dbm_ref_t::max_upper_offset over the DBMs;
        /// OFFSET_INFINITY when none is finite, OFFSET_MINUS_INFINITY for the
        /// empty federation. Requires: k below the dimension.
        int32_t max_upper_offset(uint32_t k) const;
        /// Interns every DBM's matrix in the shared-matrix table. The zones do
        /// not change, so a shared body is not unshared.
        void intern();
        /// Hash of the set of DBMs, independent of the list order.
        uint32_t hash(uint32_t seed = 0) const;

        // --- Subtraction, exact inclusion, merging (fed_subtract.cpp, fed_merge.cpp)

        /// this := the points of this in no DBM of other, as pairwise disjoint
        /// pieces per subtracted DBM, not merged. Requires equal dimensions.
        void subtract(const fed_t& other);
        /// this := this minus ref's DBM (nothing for an empty handle).
        void subtract_ref(const dbm_ref_t& ref);
        /// this := this minus the closed, non-empty matrix m of the federation's
        /// dimension. m must not belong to a matrix held only by this federation.
        void subtract_matrix(const raw_t* m);
        /// this := this united with other and other := empty; DBMs included in
        /// a DBM of the other side are dropped first. Both are unshared.
        void absorb(fed_t& other);
        /// this := the union over other's DBMs o of (this intersected with o),
        /// with the merge pass run on the result.
        void intersect_with(const fed_t& other);
        /// Exact test: every point of this lies in other (equal dimensions).
        [[nodiscard]] bool is_included_in(const fed_t& other) const;
        /// Exact relation code to other, ref's DBM or m (0 for different dimensions).
        relation_t relation_exact(const fed_t& other) const;
        relation_t relation_exact_dbm(const dbm_ref_t& ref) const;
        relation_t relation_exact_matrix(const raw_t* m, uint32_t dim) const;
        /// Removes every DBM included in the union of the others; the point
        /// set does not change. A shared body is unshared first.
        void expensive_reduce();
        /// Removes every DBM that some DBM of other includes or equals.
        void remove_included_in(const fed_t& other);

        // --- Extrapolation, valuation, point tests and text (fed_extrapolate.cpp)

        /// Bound arrays hold one plain constant per clock (dbm/extrapolation.h).
        /// Each extrapolation unshares the body and widens every DBM in place
        /// (a shared matrix is copied); nothing is merged or removed.
        void extrapolate_max(const int32_t* max);
        void extrapolate_max_diagonal(const int32_t* max);
        void extrapolate_lu(const int32_t* lower, const int32_t* upper);
        void extrapolate_lu_diagonal(const int32_t* lower, const int32_t* upper);
        /// Splits the DBMs along the constraints [begin, end) so that each lies
        /// on one side of every constraint, extrapolates each by max, cuts it
        /// back to its sides and runs the merge pass. The result contains the
        /// input and crosses no constraint that a DBM did not cross before.
        void extrapolate_max_with_constraints(const difference_constraint_t* begin,
                                              const difference_constraint_t* end, const int32_t* max);
        /// A point of the first DBM (dbm_ref_t::clock_valuation). Throws
        /// std::out_of_range "No clock valuation for empty federations".
        std::vector<double>& clock_valuation(std::vector<double>& valuation,
                                             bool* freeClocks = nullptr) const;
        /// Some DBM holds the valuation (dim values; another dimension: false).
        [[nodiscard]] bool contains_point(const double* valuation, uint32_t dim) const;
        [[nodiscard]] bool contains_int_point(const int32_t* valuation, uint32_t dim) const;
        /// The least delay over the DBMs after which the point enters the
        /// federation, into delay; false (delay the largest double) when none.
        [[nodiscard]] bool delay_to_enter(const double* valuation, uint32_t dim, double& delay) const;
        /// The slack above the lower bounds of the DBM holding the point,
        /// followed through DBMs that continue it; 0 when no DBM holds it.
        double chained_lower_slack(const double* valuation, uint32_t dim) const;
        /// The DBMs' conjunctions over clock names joined by " || ";
        /// "false" when empty.
        std::string to_string(const ClockNames& names) const;

        // --- Reductions and timed predecessors (fed_reduce.cpp, fed_predt.cpp)
        // Each unshares the body first; the set of points is kept by the
        // reductions.

        /// Re-expresses the federation through its convex hull minus the
        /// hull's holes when that takes fewer DBMs.
        void convex_reduce();
        /// Joins DBMs into hulls that groups of DBMs cover exactly.
        void expensive_merge();
        /// expensive_merge and convex_reduce on each group of touching DBMs.
        void partition_reduce();
        /// this := the valuations that reach this by delay without passing
        /// through bad: (this past - bad past) + ((this & bad past) - bad) past.
        void predt_dbm(const dbm_ref_t& bad);
        /// predt_dbm with bad given as a closed raw matrix of dimension dim.
        void predt_matrix(const raw_t* bad, uint32_t dim);
        /// this := predt(this, bad): the intersection over the bad DBMs of
        /// predt_dbm.
        void predt(const fed_t& bad);
        /// This lies in predt(good, bad). Exact; true when this is empty.
        [[nodiscard]] bool is_in_predt(const fed_t& good, const fed_t& bad) const;

        // --- end of the extrapolation and reduction blocks

    private:
        static void dropBody(fed_data_t* b);
        void unshareBody();
        /// Replaces a shared body by a new one (allocated first) or clears
        /// an unshared one; afterwards the body is unshared and empty.
        void resetBody(uint32_t dim);
        template <class Op>
        void forEachDbm(Op op);
        template <class Op>
        bool forEachDbmDropping(Op op);
        void rebuildDbms(uint32_t newDim, const int32_t* clockMap);
        /// this := this minus m on an unshared body (dimension dim).
        void subtract_one(const raw_t* m, uint32_t dim);

        fed_data_t* body;
    };

    /// A new federation of dimension dim holding ref's DBM minus m.
    fed_t minus_matrix(const dbm_ref_t& ref, const raw_t* m, uint32_t dim);
    /// A new federation holding the raw matrix x minus the raw matrix m.
    fed_t matrix_minus(const raw_t* x, const raw_t* m, uint32_t dim);
    /// Exact test: ref's DBM lies in the federation (true for an empty handle).
    [[nodiscard]] bool is_included_in(const dbm_ref_t& ref, const fed_t& fed);
    /// Exact test: the closed, non-empty matrix m lies in the federation.
    [[nodiscard]] bool matrix_is_included_in(const raw_t* m, uint32_t dim, const fed_t& fed);
}

#endif
