/*
 * Implements the hash-consed zone stores. AbstractZoneStorage keeps a power-of-two bucket table of
 * entries held in an EntryArena; each entry is three header words (next, hash, use count) followed
 * by a stored DBM whose size the subclass reports through storedWords. A store call walks the
 * chain of the given hash and returns an equal entry with one more use, or has the subclass write
 * a new form through the allocateEntry callback and then calls link, which may double the table.
 * release counts uses down and unlinks and frees the entry when the count reaches zero. DBMStorage
 * and MinDBMStorage keep a form written by the mingraph routines, caching the last analysed matrix
 * and reusing one scratch matrix and one path buffer, while SimpleDBMStorage keeps the whole
 * matrix with d over entry [0][0].
 */
#include "storage/zone_storage.h"

#include <cstring>
#include <new>

#include "base/check.h"
#include "base/property_keys.h"
#include "base/word_array.h"
#include "dbm/dbm.h"
#include "dbm/mingraph.h"
#include "dbm/mingraph_internal.h"

namespace storage
{
    namespace
    {
        // Bucket mask of a new table: the table has mask + 1 buckets, 65536 at start, and each
        // doubling turns mask m into 2m + 1.
        constexpr uint32_t INITIAL_MASK = 0xffff;
        constexpr uint32_t LAST_GROWTH_MASK = 0x3ffffff;  // 2^26 buckets: chains lengthen from here
        // Saturation value of word USES: once it is reached, reuse stops adding and release stops
        // subtracting, so the entry is never freed.
        constexpr uint32_t USE_COUNT = 0xffff;
        // Side of the first scratch matrix of DBMStorage, in clocks; scratchFor grows it on
        // demand.
        constexpr uint32_t INITIAL_SCRATCH = 13;
        // Word indices within an entry, ahead of the stored DBM at offset ENTRY_WORDS.
        constexpr uint32_t NEXT = 0;
        constexpr uint32_t HASH = 1;
        constexpr uint32_t USES = 2;

        // Checked before the arena takes a reference to it.
        base::DataAllocator* checkedAllocator(base::DataAllocator* allocator)
        {
            // This runs in the initialiser of the first-declared member, allocator, so it precedes
            // the *allocator dereference that constructs arena.
            ZALMIR_CHECK(allocator != nullptr);
            return allocator;
        }

        /// The exact-relation flag from a property value: its first byte.
        void readFlag(const char* key, const void* value, bool* flag)
        {
            // The key is matched by pointer identity, not by string content, so only the
            // base::EXACT_RELATION constant itself sets the flag; a null value leaves the flag
            // unchanged.
            if (key == base::EXACT_RELATION && value != nullptr) {
                *flag = *static_cast<const unsigned char*>(value) != 0;
            }
        }
    }

    // ------------------------------------------------------------------------
    // ZoneStorage

    void ZoneStorage::setProperty(const char*, const void*) {}

    dbm::relation_t ZoneStorage::inclusion(const raw_t* dbm, uint32_t d, handle_t handle)
    {
        return relation(dbm, d, handle) & dbm::SUBSET;
    }

    dbm::relation_t ZoneStorage::relationUpToEqual(const raw_t* dbm, uint32_t d, handle_t handle)
    {
        return relation(dbm, d, handle);
    }

    // ------------------------------------------------------------------------
    // AbstractZoneStorage

    AbstractZoneStorage::AbstractZoneStorage(base::DataAllocator* allocator, uint8_t growthShift)
        : allocator(checkedAllocator(allocator)), arena(*allocator, 32), count(0), mask(INITIAL_MASK),
          growthShift(growthShift), growthAllowed(true), buckets(new handle_t[INITIAL_MASK + 1]())
    {
    }

    // Only the bucket array is freed here; the arena is destroyed after this body and the
    // allocator reference is dropped last, in reverse declaration order.
    AbstractZoneStorage::~AbstractZoneStorage()
    {
        // Entries left go with the arena.
        delete[] buckets;
    }

    // Allocation callback for the mingraph encoders, also called directly by
    // SimpleDBMStorage::store. It records the new entry's reference in the request so that link
    // can later find the entry from the request alone; if the arena throws, nothing is recorded.
    int32_t* AbstractZoneStorage::allocateEntry(size_t words, void* request)
    {
        EntryRequest* entry = static_cast<EntryRequest*>(request);
        entry->reference = entry->arena->allocate(words);
        return entry->arena->at(entry->reference);
    }

    // The entry is named by the reference recorded in the request, so the pointer argument goes
    // unused; words must match the size given to allocateEntry.
    void AbstractZoneStorage::deallocateEntry(int32_t*, size_t words, void* request)
    {
        EntryRequest* owner = static_cast<EntryRequest*>(request);
        owner->arena->deallocate(owner->reference, words);
    }

    uint32_t AbstractZoneStorage::useCount(handle_t handle) const
    {
        // Any non-null handle must be live in this store, or arena.at's check fires.
        return handle == 0 ? 0 : static_cast<uint32_t>(arena.at(handle)[USES]);
    }

    handle_t AbstractZoneStorage::reuse(handle_t handle)
    {
        int32_t* words = arena.at(handle);
        // At USE_COUNT the count stays fixed, so an entry reused that often remains until the
        // store is destroyed.
        if (static_cast<uint32_t>(words[USES]) != USE_COUNT) {
            ++words[USES];
        }
        return handle;
    }

    // The table doubles and every entry is rehashed from its stored hash word, so no DBM is hashed
    // again. The new array is allocated before anything changes, so a throw leaves the old table
    // intact. Example: under mask 0xffff an entry of hash 0x12345 sits in bucket 0x2345 and moves
    // to bucket 0x12345 under mask 0x1ffff. Entries are pushed onto the heads of their new chains,
    // so chain order is not kept.
    void AbstractZoneStorage::grow()
    {
        const uint32_t oldCount = mask + 1;
        const uint32_t newMask = 2 * mask + 1;
        handle_t* table = new handle_t[2 * size_t(oldCount)]();
        for (uint32_t i = 0; i < oldCount; ++i) {
            handle_t entry = buckets[i];
            while (entry != 0) {
                int32_t* words = arena.at(entry);
                handle_t next = static_cast<handle_t>(words[NEXT]);
                handle_t* slot = &table[static_cast<uint32_t>(words[HASH]) & newMask];
                words[NEXT] = static_cast<int32_t>(*slot);
                *slot = entry;
                entry = next;
            }
        }
        delete[] buckets;
        buckets = table;
        mask = newMask;
    }

    handle_t AbstractZoneStorage::link(const EntryRequest& request, uint32_t hash)
    {
        // The handle is the reference the arena gave the request; the words from ENTRY_WORDS on
        // must already hold the stored DBM, because storedWords reads them when the entry is
        // freed.
        handle_t entry = request.reference;
        int32_t* words = arena.at(entry);
        handle_t* slot = &buckets[hash & mask];
        words[NEXT] = static_cast<int32_t>(*slot);
        words[HASH] = static_cast<int32_t>(hash);
        words[USES] = 1;
        *slot = entry;
        ++count;
        // Example: with growthShift 1 and mask 0xffff the limit is 32767, so the 32768th live
        // entry doubles the table to 131072 buckets. A shift of 32 or more gives limit 0, so every
        // link doubles the table while growth is allowed.
        uint32_t limit = growthShift < 32 ? mask >> growthShift : 0;
        // Growth runs after the entry is linked and counted: if grow throws, the entry is already
        // in place in the old, still valid table.
        if (count > limit && growthAllowed) {
            grow();
            // Once mask reaches LAST_GROWTH_MASK (2^26 buckets), growth stops for good.
            growthAllowed = mask < LAST_GROWTH_MASK;
        }
        return entry;
    }

    void AbstractZoneStorage::release(handle_t handle)
    {
        if (handle == 0) {
            return;
        }
        int32_t* words = arena.at(handle);
        uint32_t uses = static_cast<uint32_t>(words[USES]);
        if (uses == USE_COUNT) {
            return;  // saturated: the entry stays until the store goes
        }
        // The decremented count is written before the early return, so an entry with more uses
        // simply loses one.
        words[USES] = static_cast<int32_t>(uses - 1);
        if (uses > 1) {
            return;
        }
        // Chains are short (the table grows with the entries): the entry is
        // found from its bucket rather than kept doubly linked.
        handle_t* link = &buckets[static_cast<uint32_t>(words[HASH]) & mask];
        // The cursor points either at the bucket slot or at the NEXT word of the previous entry,
        // so unlinking the chain head needs no special case. The handle must be in this chain; a
        // foreign one walks to reference 0 and stops at arena.at's check.
        while (*link != handle) {
            link = reinterpret_cast<handle_t*>(arena.at(*link) + NEXT);
        }
        *link = static_cast<handle_t>(words[NEXT]);
        --count;
        // The size given back is recomputed from the stored form through storedWords and must
        // equal the size the entry was allocated with.
        arena.deallocate(handle, ENTRY_WORDS + storedWords(words + ENTRY_WORDS));
    }

    // ------------------------------------------------------------------------
    // DBMStorage

    DBMStorage::DBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16Allowed)
        : AbstractZoneStorage(allocator, growthShift), int16Allowed(int16Allowed), exactRelation(true),
          scratchCapacity(INITIAL_SCRATCH), scratch(new raw_t[INITIAL_SCRATCH * INITIAL_SCRATCH]),
          analysedDimension(0), analysedCount(0)
    {
    }

    DBMStorage::~DBMStorage()
    {
        delete[] scratch;
    }

    void DBMStorage::setProperty(const char* key, const void* value)
    {
        readFlag(key, value, &exactRelation);
    }

    raw_t* DBMStorage::scratchFor(uint32_t d)
    {
        // The scratch matrix grows with two clocks of slack: for d = 14 against 13 it becomes 16 x
        // 16, so d = 15 and 16 need no further growth. It is allocated before the old one is
        // deleted, so a throw keeps the old scratch.
        if (scratchCapacity < d) {
            size_t capacity = size_t(d) + 2;
            raw_t* larger = new raw_t[capacity * capacity];
            delete[] scratch;
            scratch = larger;
            scratchCapacity = static_cast<uint32_t>(capacity);
        }
        return scratch;
    }

    uint32_t* DBMStorage::droppedAnalysis(const raw_t* dbm, uint32_t d, uint32_t* count)
    {
        size_t entries = size_t(d) * d;
        // The cache is keyed by the whole matrix, compared bytewise, and not by dimension alone,
        // so relationUpToEqual and MinDBMStorage::store on the same matrix share one analysis.
        if (analysedDimension != d || analysedZone.size() != entries
            || std::memcmp(analysedZone.data(), dbm, entries * sizeof(raw_t)) != 0) {
            // analysis only grows and may hold more words than d needs; only the first
            // mingraph_bit_words(d) words are read.
            if (analysis.size() < mingraph_bit_words(d)) {
                analysis.resize(mingraph_bit_words(d));
            }
            // The old matrix is forgotten first and the new one kept only
            // once its analysis is complete: a failure in either step (the
            // analysis may allocate) leaves no matrix paired with an
            // analysis that is not its own.
            analysedZone.clear();
            uint32_t marked = mingraph_analyse(dbm, d, analysis.data());
            analysedCount = mingraph_drop_lower_bounds(dbm, d, analysis.data(), marked);
            analysedDimension = d;
            analysedZone.assign(dbm, dbm + entries);
        }
        *count = analysedCount;
        return analysis.data();
    }

    size_t DBMStorage::storedWords(const raw_t* stored) const
    {
        return mingraph_size_words(stored);
    }

    uint32_t DBMStorage::load(raw_t* out, handle_t handle) const
    {
        if (handle == 0) {
            // The null handle stands for the dimension-1 DBM, whose only entry is BOUND_LE_0.
            out[0] = BOUND_LE_0;
            return 1;
        }
        return mingraph_decode(out, storedOf(handle));
    }

    handle_t DBMStorage::store(const raw_t* dbm, uint32_t d, uint32_t hash)
    {
        // A dimension of 1 or less is never stored and counts no use; release ignores the
        // resulting null handle.
        if (d <= 1) {
            return 0;
        }
        for (handle_t entry = chainOf(hash); entry != 0; entry = nextOf(entry)) {
            // The stored hash is checked first, so mingraph_equals runs only for entries that
            // match on the full 32-bit hash and not just on the bucket.
            if (hashOf(entry) == hash && mingraph_equals(dbm, d, storedOf(entry))) {
                return reuse(entry);
            }
        }
        EntryRequest request = newRequest();
        // ENTRY_WORDS makes the encoder leave the header words free ahead of the form, and link
        // fills them afterwards; if encoding throws, nothing is linked.
        mingraph_encode(dbm, d, false, int16Allowed, &request, allocateEntry, deallocateEntry, ENTRY_WORDS);
        return link(request, hash);
    }

    dbm::relation_t DBMStorage::relation(const raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            // The null handle is the dimension-1 zone, which equals any given DBM of the store's
            // single dimension.
            return exactRelation ? dbm::EQUAL : dbm::SUBSET;
        }
        // With the scratch matrix the encoded form is decoded when its own
        // constraints cannot decide; without it only inclusion is told.
        raw_t* buffer = exactRelation ? scratchFor(d) : nullptr;
        return mingraph_compare(dbm, d, storedOf(handle), buffer);
    }

    dbm::relation_t DBMStorage::inclusion(const raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            return dbm::SUBSET;
        }
        return mingraph_compare(dbm, d, storedOf(handle), nullptr);
    }

    dbm::relation_t DBMStorage::relationUpToEqual(const raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0 || !exactRelation) {
            return relation(dbm, d, handle);
        }
        using namespace dbm::mingraph_detail;
        const raw_t* stored = storedOf(handle);
        uint32_t header = headerOf(stored);
        // The constraint walk needs a valid minimal-graph form of dimension d; header values 0 and
        // 1 and all other forms go to mingraph_compare_inclusion with the scratch matrix.
        if (header > 1 && isMinimalGraph(header) && !isInvalid(header) && dimensionOf(header) == d) {
            // The stored zone is the closure of its constraints, and each
            // stored bound is an entry of that closure: a matrix that meets
            // them all is included; one looser on some constraint and
            // tighter on another is neither included nor including.
            bool included = true;
            bool tighter = false;
            // Raw bounds compare as integers, the smaller being tighter. The visitor stops once
            // dbm is known to be looser somewhere and tighter somewhere, which already decides
            // DIFFERENT.
            visitConstraints(stored, header, [&](uint32_t i, uint32_t j, raw_t bound) {
                raw_t entry = dbm[i * d + j];
                if (bound < entry) {
                    included = false;
                } else if (entry < bound) {
                    tighter = true;
                }
                return included || !tighter;
            });
            if (included) {
                // An equal dbm also lands here, as this method allows.
                return dbm::SUBSET;
            }
            if (tighter) {
                return dbm::DIFFERENT;
            }
            // dbm is at least as loose on every stored constraint and looser
            // on one. It is the closure of its own minimal graph (and every
            // clock >= 0, which the stored zone has too): when each of those
            // constraints is a stored one, the stored zone meets them all.
            uint32_t marked = 0;
            // marked counts dbm's minimal-graph constraints left after its [0][j] lower bounds are
            // dropped, as in the stored forms.
            const uint32_t* bits = droppedAnalysis(dbm, d, &marked);
            uint32_t shared = 0;
            // If dbm keeps more constraints than the stored form has, they cannot all be stored
            // ones, so the count is skipped.
            if (marked <= countOf(stored, header)) {
                visitConstraints(stored, header, [&](uint32_t i, uint32_t j, raw_t) {
                    shared += testBit(bits, i * d + j) ? 1 : 0;
                    return true;
                });
            }
            // Every constraint of dbm's minimal graph is a stored one, and the first pass found
            // dbm no tighter on any of them.
            if (shared == marked && marked <= countOf(stored, header)) {
                return dbm::SUPERSET;
            }
            return storedMeetsAnalysed(dbm, d, bits, stored, header) ? dbm::SUPERSET : dbm::DIFFERENT;
        }
        return mingraph_compare_inclusion(dbm, d, stored, scratchFor(d));
    }

    bool DBMStorage::storedMeetsAnalysed(const raw_t* dbm, uint32_t d, const uint32_t* bits,
                                         const raw_t* stored, uint32_t header)
    {
        using namespace dbm::mingraph_detail;
        // The stored zone lies in dbm exactly when it meets every constraint
        // of dbm's minimal graph. Those it stores itself it meets; for the
        // others its tightest bound from s to t is the shortest path from s
        // over its constraints and x >= 0 (what decoding would close), found
        // for the rows needed alone instead of closing the whole matrix.
        uint32_t count = countOf(stored, header);
        uint32_t words = mingraph_bit_words(d);
        // Layout of paths in 32-bit words: the held bit matrix, d + 1 row offsets, count targets,
        // count bounds, then d distances, d queue slots and d flags. Example: d = 4 with 5 stored
        // constraints needs words + 5 + 10 + 12.
        size_t needed = words + (size_t(d) + 1) + 2 * size_t(count) + 3 * size_t(d);
        if (paths.size() < needed) {
            paths.resize(needed);
        }
        PathGraph graph;
        graph.held = reinterpret_cast<uint32_t*>(paths.data());
        graph.first = paths.data() + words;
        graph.target = graph.first + d + 1;
        graph.bound = graph.target + count;
        graph.distance = graph.bound + count;
        graph.queue = graph.distance + d;
        graph.queued = graph.queue + d;
        fill_ints(graph.held, words, 0u);
        fill_ints(graph.first, d + 1, 0);
        // The first pass marks each stored constraint in held and counts it in the slot after its
        // source row, so the prefix sums below turn counts into row starts; rows with 2, 0 and 1
        // constraints give first = 0, 2, 2, 3.
        visitConstraints(stored, header, [&](uint32_t i, uint32_t j, raw_t) {
            setBit(graph.held, i * d + j);
            ++graph.first[i + 1];
            return true;
        });
        for (uint32_t i = 0; i < d; ++i) {
            graph.first[i + 1] += graph.first[i];
            graph.queue[i] = graph.first[i];  // the fill cursor of row i
        }
        // The second pass places each constraint at its row's fill cursor; queue is borrowed for
        // the cursors because it is unused until shortestFrom runs.
        visitConstraints(stored, header, [&](uint32_t i, uint32_t j, raw_t bound) {
            int32_t k = graph.queue[i]++;
            graph.target[k] = static_cast<int32_t>(j);
            graph.bound[k] = bound;
            return true;
        });
        // d is no row, so the first open position always starts a search; positions rise, so each
        // source row is searched once.
        uint32_t row = d;
        for (uint32_t w = 0; w < words; ++w) {
            // Only constraints of dbm's analysis that the stored form does not hold need a path;
            // the held ones were already found met by the caller.
            for (uint32_t open = bits[w] & ~graph.held[w]; open != 0; open &= open - 1) {
                uint32_t position = w * 32 + static_cast<uint32_t>(__builtin_ctz(open));
                // Position p is entry [p / d][p % d]: with d = 3, position 5 bounds clock 1
                // against clock 2.
                uint32_t s = position / d;
                if (s != row) {
                    row = s;
                    shortestFrom(s, d, graph);
                }
                // A shortest distance looser than dbm's bound lets the stored zone hold values
                // that dbm excludes.
                if (graph.distance[position % d] > dbm[position]) {
                    return false;
                }
            }
        }
        return true;
    }

    void DBMStorage::shortestFrom(uint32_t source, uint32_t d, const PathGraph& graph)
    {
        raw_t* distance = graph.distance;
        int32_t* queue = graph.queue;
        int32_t* queued = graph.queued;
        fill_ints(distance, d, BOUND_INF);
        fill_ints(queued, d, 0);
        // Every clock starts unreached at BOUND_INF except the source, which is at BOUND_LE_0 from
        // itself.
        distance[source] = BOUND_LE_0;
        // A queue of the clocks whose distance fell; a non-empty zone has no
        // negative cycle, so it runs dry. Each clock is queued at most once
        // at a time: d slots suffice. Sums are taken in 64 bits and kept
        // only when below the current value, which every path kept fits under.
        uint32_t head = 0;
        uint32_t size = 1;
        queue[0] = static_cast<int32_t>(source);
        queued[source] = 1;
        auto relax = [&](uint32_t j, raw_t from, raw_t bound) {
            // The sum is the integer sum less 1 whenever either low bit is set, so its low bit is
            // the AND of the operands' low bits: 5 and 7 give 11, 4 and 7 give 10, 4 and 6 give
            // 10.
            int64_t sum = int64_t(from) + bound - ((from | bound) & 1);
            if (sum < distance[j]) {
                distance[j] = static_cast<raw_t>(sum);
                if (queued[j] == 0) {
                    queued[j] = 1;
                    // The ring of d slots wraps at head + size; since no clock is in it twice,
                    // size never exceeds d.
                    queue[(head + size) % d] = static_cast<int32_t>(j);
                    ++size;
                }
            }
        };
        while (size != 0) {
            uint32_t u = static_cast<uint32_t>(queue[head]);
            head = (head + 1) % d;
            --size;
            queued[u] = 0;
            raw_t from = distance[u];
            // Clock 0 has an implicit edge of BOUND_LE_0 to every other clock: the x >= 0 lower
            // bounds that the stored form leaves out.
            if (u == 0) {
                for (uint32_t k = 1; k < d; ++k) {
                    relax(k, from, BOUND_LE_0);
                }
            }
            for (int32_t e = graph.first[u]; e < graph.first[u + 1]; ++e) {
                relax(static_cast<uint32_t>(graph.target[e]), from, graph.bound[e]);
            }
        }
    }

    void DBMStorage::maxInto(raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            return;
        }
        raw_t* buffer = scratchFor(d);
        // The hull routine gets the scratch matrix, grown for d when needed, as work space.
        mingraph_convex_hull(dbm, d, storedOf(handle), buffer);
    }

    // ------------------------------------------------------------------------
    // MinDBMStorage

    MinDBMStorage::MinDBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16Allowed)
        : DBMStorage(allocator, growthShift, int16Allowed)
    {
    }

    handle_t MinDBMStorage::store(const raw_t* dbm, uint32_t d, uint32_t hash)
    {
        if (d <= 1) {
            return 0;
        }
        uint32_t kept = 0;
        // The analysis is made once for the chain walk and the encoding; a matrix just related
        // through relationUpToEqual hits the cache and is not analysed again.
        uint32_t* bits = droppedAnalysis(dbm, d, &kept);
        for (handle_t entry = chainOf(hash); entry != 0; entry = nextOf(entry)) {
            if (hashOf(entry) == hash && mingraph_equals_analysed(dbm, d, bits, &kept, storedOf(entry))) {
                return reuse(entry);
            }
        }
        EntryRequest request = newRequest();
        // The encoder writes the form from the finished analysis instead of analysing dbm again.
        mingraph_encode_analysed(dbm, d, bits, kept, int16Allowed, &request, allocateEntry, deallocateEntry,
                                 ENTRY_WORDS);
        return link(request, hash);
    }

    // ------------------------------------------------------------------------
    // SimpleDBMStorage

    SimpleDBMStorage::SimpleDBMStorage(base::DataAllocator* allocator, uint8_t growthShift)
        : AbstractZoneStorage(allocator, growthShift), exactRelation(true)
    {
    }

    void SimpleDBMStorage::setProperty(const char* key, const void* value)
    {
        readFlag(key, value, &exactRelation);
    }

    size_t SimpleDBMStorage::storedWords(const raw_t* stored) const
    {
        // Entry [0][0] holds d in place of its bound, so d = 3 gives 9 words.
        size_t d = static_cast<uint32_t>(stored[0]);
        return d * d;
    }

    uint32_t SimpleDBMStorage::load(raw_t* out, handle_t handle) const
    {
        if (handle == 0) {
            out[0] = BOUND_LE_0;
            return 1;
        }
        const raw_t* stored = storedOf(handle);
        uint32_t d = static_cast<uint32_t>(stored[0]);
        copy_words(out, stored, size_t(d) * d);
        // This restores the bound that storage overwrote with d.
        out[0] = BOUND_LE_0;
        return d;
    }

    handle_t SimpleDBMStorage::store(const raw_t* dbm, uint32_t d, uint32_t hash)
    {
        if (d <= 1) {
            return 0;
        }
        size_t n = size_t(d) * d;
        // [0][0] holds the dimension and the last diagonal entry is always
        // BOUND_LE_0: neither is compared.
        for (handle_t entry = chainOf(hash); entry != 0; entry = nextOf(entry)) {
            const raw_t* stored = storedOf(entry);
            // Indices 1 to n - 2 are compared (for d = 3, entries 1 to 7); the dimension check
            // keeps matrices of another size under the same hash from matching.
            if (hashOf(entry) == hash && static_cast<uint32_t>(stored[0]) == d
                && equal_ints(stored + 1, dbm + 1, n - 2)) {
                return reuse(entry);
            }
        }
        EntryRequest request = newRequest();
        raw_t* stored = allocateEntry(ENTRY_WORDS + n, &request) + ENTRY_WORDS;
        copy_words(stored, dbm, n);
        stored[0] = static_cast<raw_t>(d);
        return link(request, hash);
    }

    dbm::relation_t SimpleDBMStorage::relation(const raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            return exactRelation ? dbm::EQUAL : dbm::SUBSET;
        }
        raw_t* stored = writableStored(handle);
        if (exactRelation) {
            // [0][0] briefly holds BOUND_LE_0, so dbm_compare sees an ordinary matrix, and d is
            // written back afterwards.
            stored[0] = BOUND_LE_0;
            const dbm::relation_t result = dbm_compare(dbm, stored, d);
            stored[0] = static_cast<raw_t>(d);
            return result;
        }
        // Without exact relations, dbm counts as SUBSET when no raw entry exceeds the stored one,
        // skipping [0][0] and the last diagonal entry.
        size_t last = size_t(d) * d - 1;
        for (size_t k = 1; k < last; ++k) {
            if (dbm[k] > stored[k]) {
                return dbm::DIFFERENT;
            }
        }
        return dbm::SUBSET;
    }

    void SimpleDBMStorage::maxInto(raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            return;
        }
        raw_t* stored = writableStored(handle);
        // This is the same temporary restore of [0][0] as in relation, so dbm_convex_hull reads
        // the stored matrix as an ordinary DBM.
        stored[0] = BOUND_LE_0;
        dbm_convex_hull(dbm, stored, d);
        stored[0] = static_cast<raw_t>(d);
    }

    // ------------------------------------------------------------------------
    // Kinds

    ZoneStorage* createZoneStorage(base::DataAllocator* allocator, uint8_t growthShift, int32_t kind)
    {
        // Kind 1 and every unlisted kind fall to the default, a 32-bit DBMStorage; kinds 2 and 4
        // allow 16-bit entries.
        switch (kind) {
        case 0:
            return new SimpleDBMStorage(allocator, growthShift);
        case 2:
            return new DBMStorage(allocator, growthShift, true);
        case 3:
            return new MinDBMStorage(allocator, growthShift, false);
        case 4:
            return new MinDBMStorage(allocator, growthShift, true);
        default:
            return new DBMStorage(allocator, growthShift, false);
        }
    }

    const char* zoneStorageName(int32_t kind)
    {
        // The names follow createZoneStorage's kind numbers and default, so an unknown kind is
        // named as kind 1.
        switch (kind) {
        case 0:
            return "Simple DBM copy";
        case 2:
            return "DBM copy on int16 without diagonal";
        case 3:
            return "DBM minimal graph reduction";
        case 4:
            return "DBM minimal graph reduction on int16";
        default:
            return "DBM copy without diagonal";
        }
    }
}
