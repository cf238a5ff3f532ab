/*
 * Represents federations, which are unions of DBMs. Each fed_t handle points at a
 * reference-counted fed_data_t body holding a count, a dimension and a singly linked list of
 * dbm_node_t, with one dbm_ref_t in each node. Bodies and nodes come from two process-wide record
 * pools. Copying a handle shares its body, and a handle calls unshare or resetBody before it
 * changes a shared body, so other handles never see the change. Most operations then walk the
 * list, unlinking nodes whose DBM turned empty and keeping count in step. Allocations that can
 * throw are made before anything changes.
 */
#include "dbm/fed.h"
#include "dbm/fed_internal.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/check.h"
#include "base/hash.h"
#include "base/word_array.h"
#include "dbm/scratch.h"

namespace dbm
{
    namespace
    {
        /// Fixed-size records handed out from blocks of Count. A block is one
        /// allocation: a link slot chaining the pool's blocks, then the
        /// records, threaded into the free list in address order. A free
        /// record's first word links the free list. Nothing goes back to the
        /// system.
        template <class T, size_t Count>
        class RecordPool
        {
        public:
            // Refills only when the free list is exhausted. The storage comes back raw, for the
            // caller to construct a record in.
            void* take()
            {
                if (freeList == nullptr) {
                    refill();
                }
                Slot* slot = freeList;
                freeList = slot->next;
                return slot;
            }

            // The record's first word is overwritten by the free-list link, so the caller must be
            // done with its contents.
            void give(void* record)
            {
                Slot* slot = static_cast<Slot*>(record);
                slot->next = freeList;
                freeList = slot;
            }

        private:
            // Each slot is as large and as aligned as T, and never smaller than a pointer.
            union Slot
            {
                Slot* next;
                alignas(T) unsigned char storage[sizeof(T)];
            };

            void refill()
            {
                // Slot 0 links the block into blocks. Slots 1 to Count become the free records,
                // and the last of them ends the free list.
                Slot* block = static_cast<Slot*>(::operator new(sizeof(Slot) * (Count + 1)));
                block[0].next = blocks;
                blocks = block;
                for (size_t k = 1; k < Count; ++k) {
                    block[k].next = &block[k + 1];
                }
                block[Count].next = nullptr;
                freeList = &block[1];
            }

            // freeList is the head of the free records. blocks chains every block through its slot
            // 0.
            Slot* freeList = nullptr;
            Slot* blocks = nullptr;
        };

        // Bodies are handed out 200 per block and nodes 600 per block.
        typedef RecordPool<fed_data_t, 200> BodyPool;
        typedef RecordPool<dbm_node_t, 600> NodePool;

        // Built on first use and never deleted, so that federations held by
        // static objects can still be released at exit.
        BodyPool& bodyPool()
        {
            static BodyPool* instance = new BodyPool();
            return *instance;
        }

        NodePool& nodePool()
        {
            static NodePool* instance = new NodePool();
            return *instance;
        }

        /// Unlinks the node after *link, returns it to the pool and gives the
        /// next one.
        dbm_node_t* unlinkNode(dbm_node_t** link)
        {
            // *link must be a node. The caller adjusts any count.
            dbm_node_t* node = *link;
            *link = node->next;
            freeNode(node);
            return *link;
        }

        /// count matrices of dimension dim chained through next, all
        /// allocated before anything is changed.
        matrix_t* allocMatrices(uint32_t count, uint32_t dim)
        {
            // Each new matrix is prepended to the chain through next. On a throw, every matrix
            // made so far is freed and the exception is passed on.
            matrix_t* chain = nullptr;
            try {
                for (uint32_t k = 0; k < count; ++k) {
                    matrix_t* m = newMatrix(dim);
                    m->next = chain;
                    chain = m;
                }
            } catch (...) {
                while (chain != nullptr) {
                    matrix_t* next = static_cast<matrix_t*>(chain->next);
                    matrix_free(chain);
                    chain = next;
                }
                throw;
            }
            return chain;
        }

        uint32_t countBits(const uint32_t* bits, uint32_t words)
        {
            uint32_t c = 0;
            for (uint32_t w = 0; w < words; ++w) {
                c += static_cast<uint32_t>(__builtin_popcount(bits[w]));
            }
            return c;
        }
    }

    // -------------------------------------------------------------------------
    // Nodes and lists

    dbm_node_t* allocNode()
    {
        // Constructs the node in pool storage, and freeNode is its matching release.
        return new (nodePool().take()) dbm_node_t{nullptr, dbm_ref_t()};
    }

    dbm_node_t* allocNode(const dbm_ref_t& ref, dbm_node_t* next)
    {
        return new (nodePool().take()) dbm_node_t{next, ref};
    }

    void freeNode(dbm_node_t* node)
    {
        node->dbm.setEmpty(1);  // a pooled node holds the handle 3
        nodePool().give(node);
    }

    void release_dbm_list(dbm_node_t* first)
    {
        // Returns every node of the list to the pool through freeNode.
        while (first != nullptr) {
            dbm_node_t* next = first->next;
            freeNode(first);
            first = next;
        }
    }

    dbm_node_t* copy_dbm_list(const dbm_node_t* source, dbm_node_t* destination)
    {
        // Each source node is prepended, so the copies come out in reverse order in front of
        // destination. Example: copying A,B onto D gives B,A,D.
        dbm_node_t* head = destination;
        try {
            for (; source != nullptr; source = source->next) {
                head = allocNode(source->dbm, head);
            }
        } catch (...) {
            // On a throw, only the copies made so far are freed, and destination is left as it was
            // given.
            while (head != destination) {
                dbm_node_t* next = head->next;
                freeNode(head);
                head = next;
            }
            throw;
        }
        return head;
    }

    dbm_node_t* concat_dbm_lists(dbm_node_t* first, dbm_node_t* second)
    {
        // Walks first to its end, so the cost grows with the length of first only.
        if (first == nullptr) {
            return second;
        }
        dbm_node_t* last = first;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = second;
        return first;
    }

    // -------------------------------------------------------------------------
    // Bodies

    fed_data_t* fed_data_t::create(uint32_t dim, uint32_t count, dbm_node_t* list)
    {
        // The new body has one reference, which the caller owns.
        return new (bodyPool().take()) fed_data_t{count, list, 1, dim};
    }

    void fed_data_t::destroy(fed_data_t* body)
    {
        // The list and count are cleared before the storage goes back to the pool, and no
        // destructor runs.
        release_dbm_list(body->list);
        body->list = nullptr;
        body->count = 0;
        bodyPool().give(body);
    }

    void fed_data_t::intersect_dbm(fed_data_t* body, const dbm_ref_t& p, uint32_t dim)
    {
        // p must be a non-empty DBM of the body's dimension.
        ZALMIR_CHECK(dim == body->dim && dim == p.getDimension() && !p.isEmpty());
        bool taken = false;
        dbm_node_t** link = &body->list;
        while (*link != nullptr) {
            dbm_node_t* node = *link;
            // When intersect_step returns true, the first such node takes p itself and any later
            // one is emptied, so the list holds p at most once.
            if (node->dbm.intersect_step(p.getEntries(), dim)) {
                if (taken) {
                    node->dbm.setEmpty();
                } else {
                    node->dbm = p;
                    taken = true;
                }
            }
            // A node left empty is unlinked, and count is decremented with it.
            if (node->dbm.isEmpty()) {
                unlinkNode(link);
                --body->count;
            } else {
                link = &node->next;
            }
        }
    }

    void fed_data_t::intersect_matrix(fed_data_t* body, const raw_t* m, uint32_t dim)
    {
        ZALMIR_CHECK(dim == body->dim);
        bool taken = false;
        dbm_node_t** link = &body->list;
        while (*link != nullptr) {
            dbm_node_t* node = *link;
            if (node->dbm.intersect_step(m, dim)) {
                if (taken) {
                    node->dbm.setEmpty();
                } else {
                    node->dbm = dbm_ref_t(m, dim);
                    taken = true;
                }
            }
            if (node->dbm.isEmpty()) {
                unlinkNode(link);
                --body->count;
            } else {
                link = &node->next;
            }
        }
    }

    // The per-DBM hashes are sorted before they are combined, so lists holding the same matrices
    // in any order hash alike.
    uint32_t fed_data_t::hash(const fed_data_t* body, uint32_t seed)
    {
        // There is inline room for 32 hashes, and count must match the list length.
        Scratch<uint32_t, 32> hashes(body->count);
        uint32_t entries = body->dim * body->dim;
        uint32_t n = 0;
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            hashes[n++] = hash_words(node->dbm.getEntries(), entries, entries);
        }
        sort_uints(hashes.get(), n);
        return hash_words(hashes.get(), n, seed);
    }

    // -------------------------------------------------------------------------
    // Handles

    fed_t::fed_t(uint32_t dim) : body(fed_data_t::create(dim, 0, nullptr)) {}

    // An empty ref yields an empty federation of its dimension. A throw while making the node
    // frees the new body before passing on.
    fed_t::fed_t(const dbm_ref_t& ref) : body(fed_data_t::create(ref.getDimension(), 0, nullptr))
    {
        if (!ref.isEmpty()) {
            try {
                body->list = allocNode(ref, nullptr);
            } catch (...) {
                fed_data_t::destroy(body);
                throw;
            }
            body->count = 1;
        }
    }

    // Always holds exactly one DBM, built from the dim*dim entries at m.
    fed_t::fed_t(const raw_t* m, uint32_t dim) : body(fed_data_t::create(dim, 0, nullptr))
    {
        ZALMIR_CHECK(dim >= 1);
        try {
            dbm_ref_t ref(m, dim);
            body->list = allocNode(ref, nullptr);
            body->count = 1;
        } catch (...) {
            fed_data_t::destroy(body);
            throw;
        }
    }

    // Shares the body and adds one reference; no DBM is copied.
    fed_t::fed_t(const fed_t& other) : body(other.body)
    {
        ++body->refCount;
    }

    fed_t::~fed_t()
    {
        dropBody(body);
    }

    fed_t& fed_t::operator=(const fed_t& other)
    {
        fed_data_t* old = body;
        body = other.body;
        ++body->refCount;  // before dropping: other may hold the only other reference
        dropBody(old);
        return *this;
    }

    uint32_t fed_t::getDimension() const
    {
        return body->dim;
    }

    uint32_t fed_t::size() const
    {
        return body->count;
    }

    bool fed_t::isEmpty() const
    {
        return body->count == 0;
    }

    const dbm_node_t* fed_t::getList() const
    {
        return body->list;
    }

    uint32_t fed_t::hash(uint32_t seed) const
    {
        return fed_data_t::hash(body, seed);
    }

    // Releasing the last reference returns the body and its nodes to the pools.
    void fed_t::dropBody(fed_data_t* b)
    {
        if (--b->refCount == 0) {
            fed_data_t::destroy(b);
        }
    }

    void fed_t::unshare()
    {
        if (body->refCount > 1) {
            unshareBody();
        }
    }

    void fed_t::unshareBody()
    {
        // Everything is allocated before the old body loses this reference.
        dbm_node_t* list = copy_dbm_list(body->list, nullptr);
        fed_data_t* fresh;
        try {
            // The copied list comes back in reverse order (see copy_dbm_list) and keeps the same
            // count.
            fresh = fed_data_t::create(body->dim, body->count, list);
        } catch (...) {
            release_dbm_list(list);
            throw;
        }
        --body->refCount;  // shared: never reaches 0 here
        body = fresh;
    }

    void fed_t::resetBody(uint32_t dim)
    {
        // A shared body is left to its other handles and replaced by an empty one. A body with no
        // other handle is emptied in place and keeps its storage.
        if (body->refCount > 1) {
            fed_data_t* fresh = fed_data_t::create(dim, 0, nullptr);
            --body->refCount;
            body = fresh;
        } else {
            release_dbm_list(body->list);
            body->list = nullptr;
            body->count = 0;
            body->dim = dim;
        }
    }

    // out needs room for size() pointers, which are written in list order.
    void fed_t::entry_pointers(const raw_t** out) const
    {
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            *out++ = node->dbm.getEntries();
        }
    }

    // -------------------------------------------------------------------------
    // Assignment and list surgery

    void fed_t::assign(const dbm_ref_t& ref)
    {
        // An empty ref empties the federation but takes over ref's dimension.
        if (ref.isEmpty()) {
            make_empty_of(ref.getDimension());
            return;
        }
        uint32_t dim = ref.getDimension();
        // A shared body is not touched. Instead, this handle moves to a new body with one node.
        if (body->refCount > 1) {
            dbm_node_t* node = allocNode(ref, nullptr);
            fed_data_t* fresh;
            try {
                fresh = fed_data_t::create(dim, 1, node);
            } catch (...) {
                freeNode(node);
                throw;
            }
            --body->refCount;
            body = fresh;
            return;
        }
        if (body->list == nullptr) {
            body->list = allocNode(ref, nullptr);
        } else {
            // Reuse the first node; ref may be one of the nodes released below,
            // so it is taken before the rest goes.
            body->list->dbm = ref;
            release_dbm_list(body->list->next);
            body->list->next = nullptr;
        }
        body->count = 1;
        body->dim = dim;
    }

    void fed_t::assign_matrix(const raw_t* m)
    {
        uint32_t dim = body->dim;
        // When this handle is the only owner and holds one DBM, that DBM is overwritten in place.
        // Otherwise a handle is built from m and assigned.
        if (body->refCount <= 1 && body->count == 1) {
            body->list->dbm.assign_matrix(m, dim);
            return;
        }
        dbm_ref_t ref(m, dim);
        assign(ref);
    }

    void fed_t::make_empty()
    {
        if (body->count != 0) {
            resetBody(body->dim);
        }
    }

    void fed_t::make_empty_of(uint32_t dim)
    {
        if (body->count != 0 || body->dim != dim) {
            resetBody(dim);
        }
    }

    void fed_t::make_zero()
    {
        uint32_t dim = body->dim;
        // ints_differ returning 0 means every entry equals BOUND_LE_0, which is the single point
        // with all clocks at 0, so nothing is rebuilt.
        if (body->count == 1 && ints_differ(body->list->dbm.getEntries(), dim * dim, BOUND_LE_0) == 0) {
            return;
        }
        dbm_ref_t zero(dim);
        zero.make_zero();
        assign(zero);
    }

    void fed_t::make_unbounded()
    {
        uint32_t dim = body->dim;
        // A lone DBM that already is the unbounded initial zone is kept as it is.
        if (body->count == 1 && dbm_is_unbounded_init(body->list->dbm.getEntries(), dim)) {
            return;
        }
        dbm_ref_t unbounded(dim);
        unbounded.make_unbounded();
        assign(unbounded);
    }

    // out needs room for size() pointers. The nodes pass to the caller with their links intact,
    // while the body keeps its dimension but holds nothing.
    uint32_t fed_t::take_nodes(dbm_node_t** out)
    {
        unshare();
        uint32_t n = 0;
        for (dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            out[n++] = node;
        }
        body->list = nullptr;
        body->count = 0;
        return n;
    }

    void fed_t::set_nodes(dbm_node_t** nodes, uint32_t n)
    {
        // Any current list is released first. The given nodes are then chained in array order and
        // owned by the body, and their DBMs are not checked.
        resetBody(body->dim);
        if (n == 0) {
            return;
        }
        for (uint32_t k = 0; k + 1 < n; ++k) {
            nodes[k]->next = nodes[k + 1];
        }
        nodes[n - 1]->next = nullptr;
        body->list = nodes[0];
        body->count = n;
    }

    void fed_t::push_node(dbm_node_t* node)
    {
        ZALMIR_CHECK(!node->dbm.isEmpty() && node->dbm.getDimension() == body->dim);
        unshare();
        node->next = body->list;
        body->list = node;
        ++body->count;
    }

    void fed_t::steal_dbms(fed_t& other)
    {
        ZALMIR_CHECK(body->dim == other.body->dim);
        // Stealing from itself is a no-op.
        if (this == &other) {
            return;
        }
        // Both bodies are unshared, so moving other's nodes reaches no third handle.
        unshare();
        other.unshare();
        fed_data_t* from = other.body;
        if (from->count == 0) {
            return;
        }
        // The shorter list is walked to its end and put first.
        if (body->count <= from->count) {
            body->list = concat_dbm_lists(body->list, from->list);
        } else {
            body->list = concat_dbm_lists(from->list, body->list);
        }
        body->count += from->count;
        // other keeps its body and dimension but is left empty.
        from->list = nullptr;
        from->count = 0;
    }

    bool fed_t::remove_dbm(const dbm_ref_t& ref)
    {
        uintptr_t word = ref.getWord();  // ref may live in this list
        unshare();
        // Matches by handle word rather than by content, and removes only the first matching node.
        for (dbm_node_t** link = &body->list; *link != nullptr; link = &(*link)->next) {
            if ((*link)->dbm.getWord() == word) {
                unlinkNode(link);
                --body->count;
                return true;
            }
        }
        return false;
    }

    void fed_t::remove_empty()
    {
        unshare();
        dbm_node_t** link = &body->list;
        while (*link != nullptr) {
            if ((*link)->dbm.isEmpty()) {
                unlinkNode(link);
                --body->count;
            } else {
                link = &(*link)->next;
            }
        }
    }

    // -------------------------------------------------------------------------
    // Per-DBM operations

    template <class Op>
    void fed_t::forEachDbm(Op op)
    {
        // An empty federation is neither unshared nor walked.
        if (body->count == 0) {
            return;
        }
        unshare();
        for (dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            op(node->dbm);
        }
    }

    // The operations' own answers are not needed: a handle that became empty
    // is unlinked here.
    template <class Op>
    bool fed_t::forEachDbmDropping(Op op)
    {
        if (body->count == 0) {
            return false;
        }
        unshare();
        dbm_node_t** link = &body->list;
        while (*link != nullptr) {
            op((*link)->dbm);
            if ((*link)->dbm.isEmpty()) {
                unlinkNode(link);
                --body->count;
            } else {
                link = &(*link)->next;
            }
        }
        // Returns true when at least one DBM is left.
        return body->count != 0;
    }

    void fed_t::delay()
    {
        forEachDbm([](dbm_ref_t& dbm) { dbm.delay(); });
    }

    void fed_t::past()
    {
        forEachDbm([](dbm_ref_t& dbm) { dbm.past(); });
    }

    void fed_t::set_clock_value(uint32_t k, int32_t value)
    {
        ZALMIR_CHECK(k > 0 && k < body->dim);
        forEachDbm([k, value](dbm_ref_t& dbm) { dbm.set_clock_value(k, value); });
    }

    void fed_t::release_clock(uint32_t k)
    {
        ZALMIR_CHECK(k < body->dim);
        forEachDbm([k](dbm_ref_t& dbm) { dbm.release_clock(k); });
    }

    void fed_t::release_upper(uint32_t k)
    {
        ZALMIR_CHECK(k < body->dim);
        forEachDbm([k](dbm_ref_t& dbm) { dbm.release_upper(k); });
    }

    void fed_t::release_lower(uint32_t k)
    {
        ZALMIR_CHECK(k < body->dim);
        forEachDbm([k](dbm_ref_t& dbm) { dbm.release_lower(k); });
    }

    void fed_t::release_all_upper()
    {
        forEachDbm([](dbm_ref_t& dbm) { dbm.release_all_upper(); });
    }

    void fed_t::release_all_lower()
    {
        forEachDbm([](dbm_ref_t& dbm) { dbm.release_all_lower(); });
    }

    void fed_t::relax_all()
    {
        forEachDbm([](dbm_ref_t& dbm) { dbm.relax_all(); });
    }

    void fed_t::relax_upper_clock(uint32_t k)
    {
        ZALMIR_CHECK(k < body->dim);
        forEachDbm([k](dbm_ref_t& dbm) { dbm.relax_upper_clock(k); });
    }

    void fed_t::relax_lower_clock(uint32_t k)
    {
        ZALMIR_CHECK(k < body->dim);
        forEachDbm([k](dbm_ref_t& dbm) { dbm.relax_lower_clock(k); });
    }

    void fed_t::swap_clocks(uint32_t a, uint32_t b)
    {
        ZALMIR_CHECK(a < body->dim && b < body->dim);
        forEachDbm([a, b](dbm_ref_t& dbm) { dbm.swap_clocks(a, b); });
    }

    void fed_t::copy_clock(uint32_t a, uint32_t b)
    {
        ZALMIR_CHECK(a < body->dim && b < body->dim);
        if (a != b) {
            forEachDbm([a, b](dbm_ref_t& dbm) { dbm.copy_clock(a, b); });
        }
    }

    void fed_t::update_clock(uint32_t a, uint32_t b, int32_t value)
    {
        ZALMIR_CHECK(a < body->dim && b < body->dim);
        // A zero offset is a plain copy, and a clock updated from itself is a shift.
        if (value == 0) {
            copy_clock(a, b);
        } else if (a == b) {
            shift_clock(a, value);
        } else {
            forEachDbm([a, b, value](dbm_ref_t& dbm) { dbm.assign_clock_sum(a, b, value); });
        }
    }

    void fed_t::shift_clock(uint32_t k, int32_t value)
    {
        ZALMIR_CHECK(k < body->dim);
        // A zero shift changes nothing and is not applied.
        if (value != 0) {
            uint32_t dim = body->dim;
            forEachDbm(
                [k, value, dim](dbm_ref_t& dbm) { dbm_shift_clock(dbm.getWritable(), dim, k, value); });
        }
    }

    bool fed_t::add_constraint(uint32_t i, uint32_t j, raw_t bound)
    {
        ZALMIR_CHECK(i < body->dim && j < body->dim && i != j);
        return forEachDbmDropping(
            [i, j, bound](dbm_ref_t& dbm) { static_cast<void>(dbm.add_constraint(i, j, bound)); });
    }

    bool fed_t::add_constraints(const difference_constraint_t* constraints, size_t n)
    {
        // A single constraint goes through add_constraint.
        if (n == 1) {
            return add_constraint(constraints[0].i, constraints[0].j, constraints[0].value);
        }
        return forEachDbmDropping(
            [constraints, n](dbm_ref_t& dbm) { static_cast<void>(dbm.add_constraints(constraints, n)); });
    }

    bool fed_t::add_constraints_indexed(const uint32_t* indexTable,
                                        const difference_constraint_t* constraints, size_t n)
    {
        return forEachDbmDropping([indexTable, constraints, n](dbm_ref_t& dbm) {
            static_cast<void>(dbm.add_constraints_indexed(indexTable, constraints, n));
        });
    }

    bool fed_t::add_constraints_indexed(const uint32_t* indexTable,
                                        const std::vector<difference_constraint_t>& constraints)
    {
        return add_constraints_indexed(indexTable, constraints.data(), constraints.size());
    }

    bool fed_t::add_constraints_indexed(const uint32_t* indexTable,
                                        const std::pair<const difference_constraint_t*, size_t>& constraints)
    {
        return add_constraints_indexed(indexTable, constraints.first, constraints.second);
    }

    bool fed_t::constrain_clock_value(uint32_t k, int32_t value)
    {
        ZALMIR_CHECK(k < body->dim);
        return forEachDbmDropping(
            [k, value](dbm_ref_t& dbm) { static_cast<void>(dbm.constrain_clock_value(k, value)); });
    }

    void fed_t::rebuildDbms(uint32_t newDim, const int32_t* clockMap)
    {
        // Unsharing first means the rebuilt matrices reach no other handle.
        unshare();
        // Every new matrix is allocated first, so that an exhausted memory
        // cannot leave DBMs of two dimensions in one body.
        matrix_t* fresh = allocMatrices(body->count, newDim);
        uint32_t oldDim = body->dim;
        for (dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            // Matrices are taken one per node from the prepared chain, all of them of dimension
            // newDim.
            matrix_t* m = fresh;
            fresh = static_cast<matrix_t*>(fresh->next);
            dbm_remap(m->getEntries(), node->dbm.getEntries(), newDim, oldDim, clockMap);
            // After this assignment the node refers to m, and it no longer refers to its old
            // matrix.
            node->dbm = dbm_ref_t::adopt(m);
        }
        body->dim = newDim;
    }

    void fed_t::remap(const int32_t* clockMap, uint32_t newDim)
    {
        // An empty federation only changes its dimension. Below two clocks, a non-empty federation
        // becomes the shared one-clock DBM.
        if (body->count == 0) {
            make_empty_of(newDim);
        } else if (newDim < 2) {
            assign(sharedDimensionOne());
        } else {
            rebuildDbms(newDim, clockMap);
        }
    }

    void fed_t::change_dimension(const uint32_t* oldBits, const uint32_t* newBits, uint32_t words,
                                 uint32_t* indexTable)
    {
        // When the clock sets are equal nothing changes, and indexTable is not written.
        if (equal_ints(oldBits, newBits, words)) {
            return;
        }
        uint32_t c = countBits(newBits, words);
        if (body->count == 0) {
            dbm_index_table_from_bits(newBits, words, indexTable);
            make_empty_of(c);
            return;
        }
        // With fewer than two clocks left, the federation becomes the one-clock DBM and only
        // indexTable[0] is set.
        if (c < 2) {
            assign(sharedDimensionOne());
            indexTable[0] = 0;
            return;
        }
        Scratch<int32_t, 64> clockMap(c);
        dbm_build_clock_map(oldBits, newBits, words, indexTable, clockMap.get());
        rebuildDbms(c, clockMap.get());
    }

    // -------------------------------------------------------------------------
    // Union, intersection, convex hull

    bool fed_t::prepare_add(const raw_t* m)
    {
        // Makes room for m. Nodes whose relation to m carries the SUBSET bit are dropped, and the
        // result tells whether m is still to be added, which is false once some remaining node is
        // reported SUPERSET.
        unshare();
        uint32_t dim = body->dim;
        bool add = true;
        dbm_node_t** link = &body->list;
        while (*link != nullptr) {
            relation_t r = dbm_compare((*link)->dbm.getEntries(), m, dim);
            if ((r & SUBSET) != 0) {
                unlinkNode(link);
                --body->count;
            } else {
                if (r == SUPERSET) {
                    add = false;
                }
                link = &(*link)->next;
            }
        }
        return add;
    }

    void fed_t::add_matrix(const raw_t* m)
    {
        // An empty federation simply takes m.
        if (body->count == 0) {
            assign_matrix(m);
            return;
        }
        // The new node is made first: when that throws, nothing was removed.
        dbm_ref_t copy(m, body->dim);
        dbm_node_t* node = allocNode(copy, nullptr);
        if (prepare_add(node->dbm.getEntries())) {  // m may be a DBM that prepare_add drops
            node->next = body->list;
            body->list = node;
            ++body->count;
        } else {
            freeNode(node);
        }
    }

    void fed_t::add_dbm(const dbm_ref_t& ref)
    {
        if (body->count == 0) {
            assign(ref);
            return;
        }
        if (ref.isEmpty()) {
            return;
        }
        // The node takes its reference before prepare_add, which may drop a
        // node of this list that ref itself lives in.
        dbm_node_t* node = allocNode(ref, nullptr);
        if (prepare_add(node->dbm.getEntries())) {
            node->next = body->list;
            body->list = node;
            ++body->count;
        } else {
            freeNode(node);
        }
    }

    void fed_t::unite(const fed_t& other)
    {
        ZALMIR_CHECK(body->dim == other.body->dim);
        // Uniting a body with itself changes nothing.
        if (body == other.body) {
            return;
        }
        // An empty federation takes the other's body even when that is empty too.
        if (body->count == 0) {
            *this = other;
            return;
        }
        if (other.body->count == 0) {
            return;
        }
        unshare();
        for (const dbm_node_t* s = other.body->list; s != nullptr; s = s->next) {
            dbm_node_t* node = allocNode(s->dbm, nullptr);
            // The node holds its reference before prepare_add runs, so a throw from allocNode
            // leaves this federation unchanged.
            if (prepare_add(s->dbm.getEntries())) {
                node->next = body->list;
                body->list = node;
                ++body->count;
            } else {
                freeNode(node);
            }
        }
    }

    void fed_t::intersect_dbm(const dbm_ref_t& ref)
    {
        ZALMIR_CHECK(body->dim == ref.getDimension());
        // An empty ref empties the federation.
        if (ref.isEmpty()) {
            make_empty();
            return;
        }
        if (body->count == 0) {
            return;
        }
        dbm_ref_t p(ref);  // ref may live in this list
        unshare();
        fed_data_t::intersect_dbm(body, p, body->dim);
    }

    void fed_t::intersect_matrix(const raw_t* m)
    {
        if (body->count == 0) {
            return;
        }
        unshare();
        fed_data_t::intersect_matrix(body, m, body->dim);
    }

    void fed_t::convex_hull()
    {
        // With fewer than two DBMs, the federation already is its own hull.
        if (body->count < 2) {
            return;
        }
        unshare();
        dbm_node_t* first = body->list;
        while (first->next != nullptr) {
            // Each following DBM is folded into the first one and then unlinked.
            first->dbm.hull(first->next->dbm);
            unlinkNode(&first->next);
        }
        body->count = 1;
    }

    void fed_t::hull_matrix(const raw_t* m)
    {
        // The federation is first reduced to its hull, so m is hulled into a single DBM.
        convex_hull();
        if (body->count == 0) {
            assign_matrix(m);
        } else {
            unshare();
            body->list->dbm.hull_matrix(m);
        }
    }

    void fed_t::hull_dbm(const dbm_ref_t& ref)
    {
        ZALMIR_CHECK(body->dim == ref.getDimension());
        convex_hull();
        if (ref.isEmpty()) {
            return;
        }
        if (body->count == 0) {
            assign(ref);
        } else {
            dbm_ref_t other(ref);  // ref may live in this list
            unshare();
            body->list->dbm.hull(other);
        }
    }

    void fed_t::hull_federation(const fed_t& other)
    {
        ZALMIR_CHECK(body->dim == other.body->dim);
        convex_hull();
        if (other.body->count == 0) {
            return;
        }
        // The other federation's hull is built in a separate handle, which leaves other unchanged.
        dbm_ref_t hull(other.body->list->dbm);
        for (const dbm_node_t* node = other.body->list->next; node != nullptr; node = node->next) {
            hull.hull(node->dbm);
        }
        if (body->count == 0) {
            assign(hull);
        } else {
            unshare();
            body->list->dbm.hull(hull);
        }
    }

    // -------------------------------------------------------------------------
    // Relations and queries

    relation_t fed_t::compare(const fed_t& other) const
    {
        // Two handles on the same body are equal without any comparison.
        if (body == other.body) {
            return EQUAL;
        }
        if (body->dim != other.body->dim) {
            return DIFFERENT;
        }
        // Empty federations of the same dimension are equal to each other and a subset of anything
        // else.
        if (body->count == 0) {
            return other.body->count == 0 ? EQUAL : SUBSET;
        }
        if (other.body->count == 0) {
            return SUPERSET;
        }
        // With one DBM on the other side, compare_dbm gives the relation directly.
        if (other.body->count == 1) {
            return compare_dbm(other.body->list->dbm.getEntries(), body->dim);
        }
        // Bit SUBSET of word i: DBM i of this lies in some DBM of the other;
        // bit SUPERSET of word j: DBM j of the other lies in some DBM of this.
        uint32_t n = std::max(body->count, other.body->count);
        Scratch<uint32_t, 64> proven(n);
        std::fill(proven.get(), proven.get() + n, 0u);
        uint32_t dim = body->dim;
        uint32_t i = 0;
        for (const dbm_node_t* a = body->list; a != nullptr; a = a->next, ++i) {
            uint32_t j = 0;
            for (const dbm_node_t* b = other.body->list; b != nullptr; b = b->next, ++j) {
                // The comparison is skipped once DBM i of this federation and DBM j of the other
                // are both settled.
                if ((proven[j] & SUPERSET) != 0 && (proven[i] & SUBSET) != 0) {
                    continue;
                }
                relation_t r = dbm_compare(a->dbm.getEntries(), b->dbm.getEntries(), dim);
                proven[i] |= r & SUBSET;
                proven[j] |= r & SUPERSET;
            }
        }
        // Containment is tested DBM against DBM, so a DBM covered only by several DBMs together
        // does not count. SUBSET needs every DBM of this federation proven, and SUPERSET needs
        // every DBM of the other proven.
        relation_t result = SUBSET;
        for (uint32_t k = 0; k < body->count; ++k) {
            if ((proven[k] & SUBSET) == 0) {
                result = DIFFERENT;
                break;
            }
        }
        for (uint32_t k = 0; k < other.body->count; ++k) {
            if ((proven[k] & SUPERSET) == 0) {
                return result;
            }
        }
        return result | SUPERSET;
    }

    relation_t fed_t::compare_dbm(const raw_t* m, uint32_t dim) const
    {
        ZALMIR_CHECK(dim == body->dim);
        if (body->count == 1) {
            return dbm_compare(body->list->dbm.getEntries(), m, dim);
        }
        // The result is SUBSET when every DBM lies in m and SUPERSET when some DBM contains m. The
        // loop stops once neither answer can change.
        bool allInside = true;
        bool someContains = false;
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            relation_t r = dbm_compare(node->dbm.getEntries(), m, dim);
            allInside = allInside && (r & SUBSET) != 0;
            someContains = someContains || (r & SUPERSET) != 0;
            if (!allInside && someContains) {
                break;
            }
        }
        return (allInside ? SUBSET : DIFFERENT) | (someContains ? SUPERSET : DIFFERENT);
    }

    relation_t fed_t::compare_matrix(const raw_t* m, uint32_t dim) const
    {
        if (dim != body->dim) {
            return DIFFERENT;
        }
        // An empty federation is a subset of any matrix of its dimension.
        if (body->count == 0) {
            return SUBSET;
        }
        return compare_dbm(m, dim);
    }

    relation_t fed_t::compare_ref(const dbm_ref_t& ref) const
    {
        if (ref.getDimension() != body->dim) {
            return DIFFERENT;
        }
        if (body->count == 0) {
            return ref.isEmpty() ? EQUAL : SUBSET;
        }
        if (ref.isEmpty()) {
            return SUPERSET;
        }
        return compare_dbm(ref.getEntries(), body->dim);
    }

    bool fed_t::intersects(const fed_t& other) const
    {
        // Handles on the same body meet exactly when that body holds a DBM.
        if (body == other.body) {
            return body->count != 0;
        }
        if (body->count == 0 || other.body->count == 0 || body->dim != other.body->dim) {
            return false;
        }
        // The other federation's entry pointers are gathered once, instead of walking its list
        // again for every DBM here.
        Scratch<const raw_t*, 32> others(other.body->count);
        other.entry_pointers(others.get());
        uint32_t dim = body->dim;
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            for (uint32_t k = 0; k < other.body->count; ++k) {
                // dbm_have_common_point is exact, so a single meeting pair settles the answer.
                if (dbm_have_common_point(node->dbm.getEntries(), others[k], dim)) {
                    return true;
                }
            }
        }
        return false;
    }

    bool fed_t::intersects_matrix(const raw_t* m, uint32_t dim) const
    {
        if (dim != body->dim) {
            return false;
        }
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (dbm_have_common_point(node->dbm.getEntries(), m, dim)) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::intersects_dbm(const dbm_ref_t& ref) const
    {
        return !ref.isEmpty() && intersects_matrix(ref.getEntries(), ref.getDimension());
    }

    bool fed_t::satisfies(uint32_t i, uint32_t j, raw_t bound) const
    {
        ZALMIR_CHECK(i < body->dim && j < body->dim);
        uint32_t dim = body->dim;
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            const raw_t* e = node->dbm.getEntries();
            // A DBM keeps a point meeting the constraint when its own entry already lies within
            // bound. It also keeps one when its opposite entry lies above 1 - bound, the negated
            // bound, because then, as in dbm_intersects, no negative cycle of two is formed.
            if (bound >= e[i * dim + j] || 1 - bound < e[j * dim + i]) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::is_unbounded() const
    {
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (dbm_all_unbounded(node->dbm.getEntries(), body->dim)) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::contains_zero() const
    {
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (node->dbm.contains_zero()) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::has_empty_dbm() const
    {
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (node->dbm.isEmpty()) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::holds_ref(const dbm_ref_t& ref) const
    {
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (node->dbm.getWord() == ref.getWord()) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::has_equal_matrix(const raw_t* m, uint32_t dim) const
    {
        if (dim != body->dim) {
            return false;
        }
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (node->dbm.equals(m)) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::has_equal_dbm(const dbm_ref_t& ref) const
    {
        if (ref.getDimension() != body->dim) {
            return false;
        }
        if (ref.isEmpty()) {
            return true;
        }
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (node->dbm.equals(ref)) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::is_inside_dbm(const dbm_ref_t& ref) const
    {
        if (body->count == 0) {
            return true;
        }
        if (ref.isEmpty() || ref.getDimension() != body->dim) {
            return false;
        }
        return is_inside_matrix(ref.getEntries(), body->dim);
    }

    bool fed_t::is_inside_matrix(const raw_t* m, uint32_t dim) const
    {
        if (body->count == 0) {
            return true;
        }
        if (dim != body->dim) {
            return false;
        }
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (!dbm_is_subset_of(node->dbm.getEntries(), m, dim)) {
                return false;
            }
        }
        return true;
    }

    bool fed_t::has_dbm_containing(const dbm_ref_t& ref) const
    {
        if (ref.isEmpty()) {
            return true;
        }
        return has_dbm_containing_matrix(ref.getEntries(), ref.getDimension());
    }

    bool fed_t::has_dbm_containing_matrix(const raw_t* m, uint32_t dim) const
    {
        if (dim != body->dim) {
            return false;
        }
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (dbm_is_subset_of(m, node->dbm.getEntries(), dim)) {
                return true;
            }
        }
        return false;
    }

    int32_t fed_t::max_upper_offset(uint32_t k) const
    {
        ZALMIR_CHECK(k < body->dim);
        if (body->count == 0) {
            // An empty federation has no upper offset, so the result is OFFSET_MINUS_INFINITY.
            return OFFSET_MINUS_INFINITY;
        }
        bool found = false;
        int32_t best = 0;
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            int32_t offset = node->dbm.max_upper_offset(k);
            // Offsets above OFFSET_FINITE_MAX are skipped, and when no DBM gives a finite offset
            // the result is OFFSET_INFINITY.
            if (offset <= OFFSET_FINITE_MAX && (!found || offset > best)) {
                best = offset;
                found = true;
            }
        }
        return found ? best : OFFSET_INFINITY;
    }

    // Each node's handle is interned in place, and the list and count stay as they are.
    void fed_t::intern()
    {
        for (dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            matrix_intern(node->dbm);
        }
    }
}
