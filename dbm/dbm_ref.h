#ifndef ZALMIR_DBM_DBM_REF_H
#define ZALMIR_DBM_DBM_REF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/hash.h"
#include "dbm/dbm.h"

/// Shared matrices and the single-DBM handle.
///
/// Every DBM the library keeps lives in a reference-counted matrix_t that
/// several holders share and that is changed copy-on-write: only a holder
/// whose count is 1 writes in place; a shared matrix is copied first, and
/// most mutators keep sharing when the change would alter nothing.
/// Matrices are recycled through free lists per dimension and never given
/// back to the system during a run. A matrix can be interned (hash-consed)
/// in the global shared-matrix table.
///
/// The tables, the free lists and the shared dimension-1 matrix are built on
/// first use and never torn down, so static objects may use them at exit.
/// Single-threaded: nothing here takes a lock.

namespace dbm
{
    class fed_t;
    class ClockNames;

    /// A reference-counted DBM. The chain links of DoubleLinkNode serve the
    /// shared-matrix table while the matrix is interned; next also links the
    /// free list while the matrix waits there. The node's hash word is the
    /// info word: bits 0-14 the dimension, bits 15-30 bits 15-30 of the
    /// entries' hash (kept while interned, so the table can grow without
    /// rehashing), bit 31 set while interned. The dim x dim entries follow
    /// the header in the same allocation.
    struct matrix_t : DoubleLinkNode
    {
        uint32_t refCount;

        static constexpr uint32_t DIMENSION_MASK = 0x7fff;
        static constexpr uint32_t HASH_BITS = 0x7fff8000;
        static constexpr uint32_t INTERNED = 0x80000000;
        static constexpr uint32_t MAX_DIMENSION = DIMENSION_MASK;

        uint32_t getInfo() const { return hash; }
        void setInfo(uint32_t info) { hash = info; }
        uint32_t getDimension() const { return hash & DIMENSION_MASK; }
        [[nodiscard]] bool isInterned() const { return (hash & INTERNED) != 0; }
        raw_t* getEntries() { return reinterpret_cast<raw_t*>(this + 1); }
        const raw_t* getEntries() const { return reinterpret_cast<const raw_t*>(this + 1); }
    };

    /// A matrix of dimension dim from its free list or the system allocator.
    /// The header is not set: the caller writes info = dim and count 1.
    /// Throws std::bad_alloc.
    matrix_t* matrix_alloc(uint32_t dim);

    /// Puts m on the free list of its dimension (growing the table of lists
    /// first when needed). Requires: m not interned, no holder left.
    void matrix_free(matrix_t* m);

    /// The final release, by whoever brought the count to 0: un-interns m
    /// when it is interned, then matrix_free.
    void matrix_release(matrix_t* m);

    /// Enters ref's matrix in the shared-matrix table, or makes ref share an
    /// equal matrix already there (its own then loses ref's reference).
    /// Nothing for an interned matrix or an empty handle.
    class dbm_ref_t;
    void matrix_intern(dbm_ref_t& ref);

    /// Deletes every matrix waiting on the free lists (the table of lists stays).
    void free_all_matrices();

    /// A matrix from matrix_alloc with info = dim and count 1; entries unset.
    matrix_t* newMatrix(uint32_t dim);

    /// A new matrix (count 1) holding a copy of dim x dim entries.
    matrix_t* newMatrixCopy(const raw_t* entries, uint32_t dim);

    /// Takes m out of the shared-matrix table when it is there; a sole owner
    /// calls it before writing in place.
    void uninternMatrix(matrix_t* m);

    /// Drops one reference: count - 1 and matrix_release at 0.
    inline void dropMatrix(matrix_t* m)
    {
        if (--m->refCount == 0) {
            matrix_release(m);
        }
    }

    /// Inspection of the global tables (for tests and statistics).
    uint32_t internedMatrixCount();
    uint32_t sharedTableSlots();
    uint32_t matrixFreeListTableSize();
    uint32_t freeMatrixCount(uint32_t dim);

    /// Answers of max_upper_offset: plus infinity (no finite upper bound),
    /// minus infinity (an empty DBM or federation; 0xc0000001), and the
    /// largest offset that counts as finite.
    constexpr int32_t OFFSET_INFINITY = 0x3fffffff;
    constexpr int32_t OFFSET_MINUS_INFINITY = -OFFSET_INFINITY;
    constexpr int32_t OFFSET_FINITE_MAX = OFFSET_INFINITY - 1;
    static_assert(static_cast<uint32_t>(OFFSET_MINUS_INFINITY) == 0xc0000001u,
                  "minus infinity is 0xc0000001");

    /// The handle of one DBM: one word, either a pointer to a matrix_t (the
    /// handle owns one reference) or the odd value (dim << 1) | 1 for the
    /// empty DBM of dimension dim. A handle never points at a matrix holding
    /// an empty DBM: an operation that empties it drops the matrix and stores
    /// the odd value. Copying a handle shares the matrix (count + 1).
    ///
    /// Unless stated otherwise the mutators require a non-empty handle; all
    /// of them leave a valid handle when std::bad_alloc passes (a
    /// replacement matrix is allocated before the old reference is dropped).
    class dbm_ref_t
    {
    public:
        /// The empty DBM of dimension 1.
        dbm_ref_t() : word(3) {}
        /// The empty DBM of dimension dim.
        explicit dbm_ref_t(uint32_t dim) : word((static_cast<uintptr_t>(dim) << 1) | 1) {}
        /// A private copy of a closed, non-empty raw matrix of dimension dim.
        dbm_ref_t(const raw_t* entries, uint32_t dim);
        dbm_ref_t(const dbm_ref_t& other) : word(other.word) { acquire(); }
        dbm_ref_t(dbm_ref_t&& other) noexcept : word(other.word)
        {
            other.word = emptyWord(other.getDimension());
        }
        ~dbm_ref_t() { drop(); }

        dbm_ref_t& operator=(const dbm_ref_t& other)
        {
            uintptr_t old = word;
            word = other.word;
            acquire();  // before dropping: other may hold the only other reference
            dropWord(old);
            return *this;
        }
        dbm_ref_t& operator=(dbm_ref_t&& other) noexcept
        {
            if (this != &other) {
                uintptr_t old = word;
                word = other.word;
                other.word = emptyWord(getDimension());
                dropWord(old);
            }
            return *this;
        }

        /// Takes over a reference that the caller owns on m (count unchanged).
        static dbm_ref_t adopt(matrix_t* m)
        {
            dbm_ref_t ref;
            ref.word = reinterpret_cast<uintptr_t>(m);
            return ref;
        }

        [[nodiscard]] bool isEmpty() const { return (word & 1) != 0; }
        uint32_t getDimension() const
        {
            return isEmpty() ? static_cast<uint32_t>(word >> 1) : getMatrix()->getDimension();
        }
        /// The matrix, or null for an empty handle.
        matrix_t* getMatrix() const { return isEmpty() ? nullptr : reinterpret_cast<matrix_t*>(word); }
        /// The entries, or null for an empty handle.
        const raw_t* getEntries() const { return isEmpty() ? nullptr : getMatrix()->getEntries(); }
        /// [i][j]. Requires a non-empty handle.
        raw_t at(uint32_t i, uint32_t j) const
        {
            ZALMIR_CHECK(!isEmpty() && i < getDimension() && j < getDimension());
            return getEntries()[i * getDimension() + j];
        }
        /// The handle word: handles are the same exactly when their words are.
        uintptr_t getWord() const { return word; }
        /// Holders of the matrix (0 for an empty handle).
        uint32_t getRefCount() const { return isEmpty() ? 0 : getMatrix()->refCount; }

        /// Copy on write: a sole owner is un-interned, a shared matrix is
        /// replaced by a private copy. Returns the entries to write.
        raw_t* getWritable();

        /// Drops the matrix and becomes the empty DBM of its own dimension.
        void setEmpty() { setEmpty(getDimension()); }
        /// Drops the matrix and becomes the empty DBM of dimension dim.
        void setEmpty(uint32_t dim)
        {
            uintptr_t old = word;
            word = emptyWord(dim);
            dropWord(old);
        }

        // --- Delay, past, releases (each: no copy when nothing would change)

        /// The core operation of the same name (dbm/dbm.h) on this DBM; an
        /// empty handle is left alone. Clock indices below the dimension.
        void delay();
        void past();
        void release_clock(uint32_t k);
        void release_upper(uint32_t k);
        void release_lower(uint32_t k);
        void release_all_upper();
        void release_all_lower();

        // --- Clock updates

        /// x_k := value (k not the reference clock 0).
        void set_clock_value(uint32_t k, int32_t value);
        /// x_a := x_b.
        void copy_clock(uint32_t a, uint32_t b);
        /// x_a := x_b + value.
        void assign_clock_sum(uint32_t a, uint32_t b, int32_t value);
        /// x_a := x_b + value; an empty handle is left alone.
        void update_clock(uint32_t a, uint32_t b, int32_t value);
        /// Nothing at all when the two clocks are equal throughout.
        void swap_clocks(uint32_t a, uint32_t b);

        // --- Relaxation

        /// The core relaxations, copying a shared matrix only when an entry changes.
        void relax_all();
        void relax_upper_clock(uint32_t k);
        void relax_lower_clock(uint32_t k);

        // --- Constraints (each returns whether the DBM is non-empty; an
        // empty result leaves the odd handle value; an empty handle answers false)

        /// x_i - x_j bounded by the raw bound. Requires: i != j, both below
        /// the dimension (the arrays: every clock number below it).
        [[nodiscard]] bool add_constraint(uint32_t i, uint32_t j, raw_t bound);
        [[nodiscard]] bool add_constraints(const difference_constraint_t* constraints, size_t n);
        /// As add_constraints with both clock numbers mapped through indexTable.
        [[nodiscard]] bool add_constraints_indexed(const uint32_t* indexTable,
                                                   const difference_constraint_t* constraints, size_t n);
        /// x_k == value.
        [[nodiscard]] bool constrain_clock_value(uint32_t k, int32_t value);

        // --- Intersection and convex hull

        /// Intersects with a raw matrix of the handle's dimension. Returns
        /// true when this (shared) strictly contains m and was left unchanged:
        /// the caller then takes m as the result.
        [[nodiscard]] bool intersect_step(const raw_t* m, uint32_t dim);
        /// Intersection with a raw matrix; an empty handle stays empty.
        void intersect_matrix(const raw_t* m);
        /// Intersection with another handle of the same dimension.
        void intersect(const dbm_ref_t& other);
        /// Entrywise maximum with a raw matrix; a shared matrix is copied only
        /// where the raw matrix is larger somewhere.
        void hull_step(const raw_t* m, uint32_t dim);
        /// Convex hull with a raw matrix; an empty handle becomes a copy of it.
        void hull_matrix(const raw_t* m);
        /// Convex hull with another handle; an empty one shares the other's matrix.
        void hull(const dbm_ref_t& other);
        /// Convex hull with every DBM of a federation, in list order.
        void hull_federation(const fed_t& fed);
        /// Exact inclusion of this DBM in the union of the federation's DBMs.
        [[nodiscard]] bool is_included_in(const fed_t& fed) const;
        /// The federation of the points of this DBM outside the raw matrix m.
        fed_t minus_matrix(const raw_t* m, uint32_t dim) const;
        /// The zone as a conjunction over clock names.
        std::string to_string(const ClockNames& names) const;

        // --- Whole-matrix assignments

        /// Every clock >= 0 and nothing else (keeps sharing when already so).
        void make_unbounded();
        /// The single point where every clock is 0.
        void make_zero();
        /// Becomes a copy of the raw matrix of dimension dim (closed, non-empty).
        void assign_matrix(const raw_t* m, uint32_t dim);
        /// Writes the dim x dim entries to out; an empty handle writes -1 into
        /// out[0] only. Requires: dim is the handle's dimension.
        void copy_to(raw_t* out, uint32_t dim) const;
        /// Keeps the clocks of newBits (words words, as of oldBits), writing
        /// the new index of each kept clock into indexTable at its position.
        void change_dimension(const uint32_t* oldBits, const uint32_t* newBits, uint32_t words,
                              uint32_t* indexTable);
        /// Rebuilds the DBM in dimension newDim through clockMap (new index ->
        /// old index, -1 for a new, unconstrained clock).
        void remap(const int32_t* clockMap, uint32_t newDim);

        // --- Points

        /// Writes a point of the DBM into valuation (resized to the dimension
        /// when shorter). Only clocks whose flag in freeClocks is set get new
        /// values (all when freeClocks is null); every flag is clear on return.
        /// Throws std::out_of_range "No clock valuation for empty DBMs" or,
        /// when the computed point is rejected, "Clock valuation".
        std::vector<double>& clock_valuation(std::vector<double>& valuation,
                                             bool* freeClocks = nullptr) const;
        /// The real point (the handle's dimension, or dim values) is in the DBM;
        /// false for an empty handle or another dimension.
        [[nodiscard]] bool contains_point(const double* valuation) const;
        [[nodiscard]] bool contains_point(const double* valuation, uint32_t dim) const;
        [[nodiscard]] bool contains_int_point(const int32_t* valuation) const;
        [[nodiscard]] bool contains_int_point(const int32_t* valuation, uint32_t dim) const;
        /// The least delay after which the point lies in the DBM, into delay;
        /// false (delay the largest double) when there is none.
        [[nodiscard]] bool delay_to_enter(const double* valuation, uint32_t dim, double& delay) const;

        // --- Relations and queries

        /// Exact: the zones share a valuation (not only the quick pairwise test).
        [[nodiscard]] bool intersects(const raw_t* m, uint32_t dim) const;
        [[nodiscard]] bool intersects(const dbm_ref_t& other) const;
        [[nodiscard]] bool intersects_federation(const fed_t& fed) const;
        /// Relation code of this to m (taken as non-empty) or to other.
        relation_t relation(const raw_t* m, uint32_t dim) const;
        relation_t relation(const dbm_ref_t& other) const;
        [[nodiscard]] bool is_strict_superset_of(const raw_t* m) const;
        [[nodiscard]] bool is_strict_subset_of(const raw_t* m) const;
        /// Inclusion, equality counting.
        [[nodiscard]] bool is_subset_of(const dbm_ref_t& other) const;
        [[nodiscard]] bool equals(const raw_t* m) const;
        [[nodiscard]] bool equals(const dbm_ref_t& other) const;
        /// The point where every clock is 0 is in the DBM.
        [[nodiscard]] bool contains_zero() const;
        /// Largest (bound of [i][0]) - (bound of [i][k]) over the clocks i
        /// with a finite upper bound; OFFSET_INFINITY when there is none (or
        /// dim <= 1), OFFSET_MINUS_INFINITY for an empty handle. Requires: k
        /// below the dimension.
        int32_t max_upper_offset(uint32_t k) const;

    private:
        static uintptr_t emptyWord(uint32_t dim) { return (static_cast<uintptr_t>(dim) << 1) | 1; }
        void acquire()
        {
            if (!isEmpty()) {
                ++getMatrix()->refCount;
            }
        }
        static void dropWord(uintptr_t w)
        {
            if ((w & 1) == 0) {
                dropMatrix(reinterpret_cast<matrix_t*>(w));
            }
        }
        void drop() { dropWord(word); }
        /// Replaces a shared matrix by a fresh copy, allocated before the old
        /// reference is dropped. Returns the copy's entries.
        raw_t* copyShared();
        /// The entries, writable in place, when this non-empty handle holds its
        /// matrix alone (un-interned first); nullptr when the matrix is shared,
        /// so that the caller can test before it copies. Inline: every
        /// mutator asks first.
        raw_t* soleOwnerEntries()
        {
            matrix_t* m = getMatrix();
            if (m->refCount > 1) {
                return nullptr;
            }
            uninternMatrix(m);
            return m->getEntries();
        }
        /// add_constraints with clock indices looked up through map; inPlace
        /// constrains a sole owner's matrix.
        template <class Map, class InPlace>
        bool constrainMapped(const difference_constraint_t* constraints, size_t n, Map map, InPlace inPlace);
        /// Makes the zone the whole matrix that fill writes (make_unbounded,
        /// make_zero); filled tells whether a matrix already holds it.
        template <class Fill, class Filled>
        void assignFilled(Fill fill, Filled filled);
        /// Shares m (count + 1) in place of the current matrix.
        void shareMatrix(matrix_t* m);
        void emptyAfterFailure();

        uintptr_t word;
    };

    /// The handle on the shared dimension-1 matrix (the reference clock
    /// alone), made and interned on first use and held for the whole run.
    const dbm_ref_t& sharedDimensionOne();
}

#endif
