/*
 * Implements the two hash-consing integer-vector stores. CopyIntStorage keeps each vector as an
 * arena entry (link word, header, optional long length, values) chained into a power-of-two bucket
 * table. Its store searches the hash's bucket, comparing headers before values, and appends and
 * links a new entry only when no equal one is found. CompressIntStorage reuses that table and
 * arena but first tries encodings held in the handle itself: runs of 0 or -1, a single value, or
 * short inline field lists. Otherwise it stores a record of packed fields of the narrowest width,
 * and its load and equal pick the form from the handle's low two tag bits.
 */
#include "storage/discrete_storage.h"

#include <new>

#include "base/check.h"
#include "base/word_array.h"
#include "storage/bit_packing.h"
#include "storage/entry_memory.h"

namespace storage
{
    namespace
    {
        // 65536 buckets to start; mask is always one less than a power of two, so hash & mask
        // picks the bucket.
        constexpr uint32_t INITIAL_MASK = 0xffff;
        constexpr uint32_t LAST_GROWTH_MASK = 0x3ffffff;  // 2^26 buckets: chains lengthen from here
        // Headers keep the hash's high half, which lets chain searches reject most entries without
        // reading values and lets grow rehash without the full hash.
        constexpr uint32_t HASH_HIGH = 0xffff0000;

        // Plain copies: header low half.
        constexpr uint32_t COPY_LONG = 0x8000;
        // Lengths below 0x8000 sit in the header's low 15 bits; longer ones set COPY_LONG and
        // store n in the next word, e.g. n = 40000 gives low half 0x8000 and 40000 in word 2.
        constexpr uint32_t COPY_LENGTH = 0x7fff;

        // Compressed handles and record headers.
        constexpr uint32_t TAG_MASK = 3;
        constexpr uint32_t TAG_RUN = 1;
        constexpr uint32_t TAG_INLINE = 2;
        // Run lengths take bits 2-30, so a run holds at most 2^29 - 1 values; longer runs fall
        // through to a record.
        constexpr uint32_t RUN_LIMIT = 1u << 29;
        constexpr uint32_t RUN_LENGTH = RUN_LIMIT - 1;
        constexpr uint32_t RUN_OF_MINUS_ONE = 0x80000000;
        // A single value is kept in 26 signed bits, from -2^25 to 2^25 - 1.
        constexpr int32_t SINGLE_LIMIT = 1 << 25;
        // 0xE is the inline tag with log2w 3 and a 2-bit count of 0, which no multi-value inline
        // handle carries, since inline byte fields hold 2 or 3 values.
        constexpr uint32_t SINGLE_TAG = 0xE;
        constexpr uint32_t SINGLE_SHIFT = 6;
        constexpr uint32_t RECORD_WIDTH = 7;
        constexpr uint32_t RECORD_LONG = 8;
        constexpr uint32_t RECORD_LENGTH_SHIFT = 5;
        constexpr uint32_t RECORD_LENGTH = 0x7ff;
        constexpr uint32_t PLAIN_LOG2W = 5;

        // Entries: the link and the header word before the data; handles keep
        // their low two bits for the tags.
        constexpr size_t LINK_AND_HEADER = 2;
        // References fit 30 bits so that reference << 2 leaves the low two tag bits clear without
        // overflow.
        constexpr uint32_t REFERENCE_BITS = 30;

        /// First data bit of an inline handle of fields of 2^log2w bits.
        uint32_t inlineStart(uint32_t log2w)
        {
            // The count field starts at bit 4 and has 5 - log2w bits, so data begins at bit 9 for
            // width 1, 8 for width 2, 7 for width 4 and 6 for width 8.
            return 4 + (5 - log2w);
        }

        // Gives a signed view of header words; the const_cast lets store write values through the
        // same helper it reads with.
        int32_t* wordsOf(const uint32_t* header)
        {
            return const_cast<int32_t*>(reinterpret_cast<const int32_t*>(header));
        }
    }

    // ------------------------------------------------------------------------
    // DiscreteStorage

    DiscreteStorage::DiscreteStorage(base::DataAllocator* allocator) : allocator(allocator)
    {
        ZALMIR_CHECK(allocator != nullptr);
    }

    DiscreteStorage::~DiscreteStorage() = default;

    // ------------------------------------------------------------------------
    // CopyIntStorage

    CopyIntStorage::CopyIntStorage(base::DataAllocator* allocator, uint8_t growthShift)
        : DiscreteStorage(allocator), arena(*allocator, REFERENCE_BITS), count(0), mask(INITIAL_MASK),
          growthShift(growthShift), growthAllowed(true), buckets(new handle_t[INITIAL_MASK + 1]())
    {
    }

    CopyIntStorage::~CopyIntStorage()
    {
        delete[] buckets;
    }

    handle_t CopyIntStorage::newEntry(size_t dataWords, uint32_t header)
    {
        uint32_t reference = arena.allocate(LINK_AND_HEADER + dataWords);
        int32_t* words = arena.at(reference);
        words[0] = 0;
        words[1] = static_cast<int32_t>(header);
        // The arena never hands out reference 0, so a handle from here is never the null handle,
        // and 0 can end bucket chains.
        return reference << 2;
    }

    void CopyIntStorage::grow()
    {
        // The bits above the first 16 that pick the bucket are in the header.
        const uint32_t oldCount = mask + 1;
        // The new table is allocated before anything changes, so if new throws, the old table and
        // its chains stay intact.
        handle_t* table = new handle_t[2 * size_t(oldCount)]();
        for (uint32_t i = 0; i < oldCount; ++i) {
            handle_t entry = buckets[i];
            while (entry != 0) {
                int32_t* words = arena.at(entry >> 2);
                handle_t next = static_cast<handle_t>(words[0]);
                // oldCount is a power of two of at least 65536, so header & oldCount is the hash
                // bit the doubled mask adds. An entry in bucket i goes to i or i + oldCount, which
                // equals hash & new mask. Pushing onto heads reverses the entries' order in each
                // new chain.
                handle_t* slot = &table[i + (static_cast<uint32_t>(words[1]) & oldCount)];
                words[0] = static_cast<int32_t>(*slot);
                *slot = entry;
                entry = next;
            }
        }
        delete[] buckets;
        buckets = table;
        mask = 2 * mask + 1;
    }

    void CopyIntStorage::link(handle_t handle, uint32_t hash)
    {
        handle_t* slot = &buckets[hash & mask];
        arena.at(handle >> 2)[0] = static_cast<int32_t>(*slot);
        *slot = handle;
        ++count;
        // A shift of 32 or more leaves no bucket count to compare with: every entry grows the table.
        uint32_t limit = growthShift < 32 ? mask >> growthShift : 0;
        // E.g. mask 0xffff and growthShift 2 give limit 16383, so the 16384th entry doubles the
        // table to 131072 buckets. The entry is already linked when grow runs, so a throwing grow
        // leaves it stored. Once 2^26 buckets are reached, growthAllowed stays false.
        if (count > limit && growthAllowed) {
            grow();
            growthAllowed = mask < LAST_GROWTH_MASK;
        }
    }

    uint32_t CopyIntStorage::load(int32_t* out, handle_t handle) const
    {
        if (handle == 0) {
            return 0;
        }
        const uint32_t* header = headerOf(handle);
        uint32_t n = *header & COPY_LENGTH;
        const int32_t* values = wordsOf(header + 1);
        if (*header & COPY_LONG) {
            n = header[1];
            ++values;
        }
        // out must already have room for n words; the length is read from the entry, not checked
        // against out.
        copy_words(out, values, n);
        return n;
    }

    handle_t CopyIntStorage::store(const int32_t* values, uint32_t n, uint32_t hash)
    {
        if (n == 0) {
            return 0;
        }
        bool longCount = n >= COPY_LONG;
        // The header packs the hash's high half with the length code, so entries differing in high
        // hash bits or short length are skipped without comparing values.
        uint32_t header = (hash & HASH_HIGH) | (longCount ? COPY_LONG : n);
        for (handle_t entry = chainOf(hash); entry != 0; entry = nextOf(entry)) {
            const uint32_t* stored = headerOf(entry);
            if (*stored != header) {
                continue;
            }
            const int32_t* data = wordsOf(stored + 1);
            // For long vectors the header only says long, so the stored length is compared before
            // the values, and data then points past it.
            if (longCount && static_cast<uint32_t>(*data++) != n) {
                continue;
            }
            if (equal_ints(data, values, n)) {
                return entry;
            }
        }
        size_t lengthWords = longCount ? 1 : 0;
        // The entry is fully written before link, so a chain never shows a half-built entry, and
        // an allocation failure here leaves the table untouched.
        handle_t entry = newEntry(lengthWords + size_t(n), header);
        int32_t* data = wordsOf(writableHeader(entry) + 1);
        if (longCount) {
            *data++ = static_cast<int32_t>(n);
        }
        copy_words(data, values, n);
        link(entry, hash);
        return entry;
    }

    bool CopyIntStorage::equal(const int32_t* values, uint32_t n, handle_t handle) const
    {
        if (handle == 0) {
            return n == 0;
        }
        const uint32_t* header = headerOf(handle);
        uint32_t stored = *header & COPY_LENGTH;
        const int32_t* data = wordsOf(header + 1);
        if (*header & COPY_LONG) {
            stored = header[1];
            ++data;
        }
        return stored == n && equal_ints(data, values, n);
    }

    // Entries stay until the arena's slabs go back with the store.
    void CopyIntStorage::release(handle_t) {}

    // ------------------------------------------------------------------------
    // CompressIntStorage

    CompressIntStorage::CompressIntStorage(base::DataAllocator* allocator, uint8_t growthShift)
        : CopyIntStorage(allocator, growthShift)
    {
    }

    uint32_t CompressIntStorage::load(int32_t* out, handle_t handle) const
    {
        if (handle == 0) {
            return 0;
        }
        uint32_t word = handle;
        switch (word & TAG_MASK) {
        case TAG_RUN: {
            // E.g. handle 0x80000015: n = 5 and bit 31 is set, so five -1s are written.
            uint32_t n = (word >> 2) & RUN_LENGTH;
            fill_ints(out, n, (word & RUN_OF_MINUS_ONE) ? -1 : 0);
            return n;
        }
        case TAG_INLINE: {
            uint32_t log2w = (word >> 2) & 3;
            // The count field narrows as fields widen, from 5 bits at width 1 to 2 bits at width
            // 8; count 0 marks the single-value form.
            uint32_t n = (word >> 4) & ((1u << (5 - log2w)) - 1);
            if (n == 0) {
                // The arithmetic shift by 6 drops the tag and restores the sign of the 26-bit
                // value.
                out[0] = static_cast<int32_t>(word) >> SINGLE_SHIFT;
                return 1;
            }
            packing::unpackHandle(word, n, log2w, inlineStart(log2w), out);
            return n;
        }
        case 0:
            break;
        default:
            // Checked in every build: callers read the values without the
            // count, so answering none would leave them what out held before.
            ZALMIR_CHECK_ALWAYS(false && "not a handle of this store");
        }
        const uint32_t* header = headerOf(handle);
        uint32_t log2w = *header & RECORD_WIDTH;
        uint32_t n = (*header >> RECORD_LENGTH_SHIFT) & RECORD_LENGTH;
        const uint32_t* data = header + 1;
        if (*header & RECORD_LONG) {
            n = header[1];
            ++data;
        }
        // Width 32 (log2w 5) is kept as plain words, which the packing routines leave to the
        // caller.
        if (log2w == PLAIN_LOG2W) {
            copy_words(out, wordsOf(data), n);
        } else {
            packing::unpackWords(data, n, log2w, out);
        }
        return n;
    }

    handle_t CompressIntStorage::store(const int32_t* values, uint32_t n, uint32_t hash)
    {
        if (n == 0) {
            return 0;
        }
        // One pass: OR and AND tell whether all values are 0 or all -1; M is
        // the largest magnitude pattern (v for v >= 0, -v - 1 below 0).
        uint32_t all = 0;
        uint32_t common = ~0u;
        uint32_t magnitude = 0;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t v = static_cast<uint32_t>(values[k]);
            all |= v;
            common &= v;
            // OR-ing the patterns keeps the highest set bit of any of them, so magnitude <=
            // 2^(k-1) - 1 exactly when every value fits k signed bits; -8 gives 7, within 4 bits.
            magnitude |= static_cast<uint32_t>(values[k] ^ (values[k] >> 31));
        }
        // magnitude 0 means each value is 0 or -1, and all == common means they are all the same;
        // e.g. five -1s give 0x80000015. A single 0 or -1 is always a run.
        if (magnitude == 0 && all == common && n < RUN_LIMIT) {
            return (n << 2) | TAG_RUN | (all & RUN_OF_MINUS_ONE);
        }
        if (n <= 23) {
            // A lone value becomes value << 6 | 0xE, e.g. 100 gives 0x190E, so the inline byte
            // fields below always hold at least two values.
            if (n == 1 && magnitude < static_cast<uint32_t>(SINGLE_LIMIT)) {
                return (static_cast<uint32_t>(values[0]) << SINGLE_SHIFT) | SINGLE_TAG;
            }
            uint32_t log2w = 4;  // none
            // Each width's count limit is the most fields that fit after inlineStart: 23 at width
            // 1 (bits 9-31), 12 at width 2, 6 at width 4, 3 at width 8. Width 1 only arises for
            // mixed 0 and -1, as equal ones became runs.
            if (magnitude <= 127) {
                if (magnitude == 0) {
                    log2w = 0;
                } else if (n <= 12 && magnitude <= 1) {
                    log2w = 1;
                } else if (n <= 6 && magnitude <= 7) {
                    log2w = 2;
                } else if (n <= 3) {
                    log2w = 3;
                }
            }
            if (log2w < 4) {
                // E.g. {0, -1, 0} gives header 0x32 and a set bit at 10 for the -1, handle 0x432.
                uint32_t header = (n << 4) | (log2w << 2) | TAG_INLINE;
                return packing::packHandle(values, n, log2w, header, inlineStart(log2w));
            }
        }

        // Up to 1 gives 2-bit fields (-2..1), up to 7 four bits, up to 127 eight, up to 32767
        // sixteen, anything larger plain 32-bit words; records never use width 1.
        uint32_t log2w = magnitude <= 1       ? 1
                         : magnitude <= 7     ? 2
                         : magnitude <= 127   ? 3
                         : magnitude <= 32767 ? 4
                                              : 5;
        bool longCount = n > RECORD_LENGTH;
        // The header holds width, short length or the long bit, and the hash's high half. The
        // encoding depends only on the vector, so a header mismatch already rules an entry out.
        uint32_t header = (hash & HASH_HIGH) | log2w | (longCount ? RECORD_LONG : n << RECORD_LENGTH_SHIFT);
        for (handle_t entry = chainOf(hash); entry != 0; entry = nextOf(entry)) {
            const uint32_t* stored = headerOf(entry);
            if (*stored != header) {
                continue;
            }
            const uint32_t* data = stored + 1;
            if (longCount && *data++ != n) {
                continue;
            }
            bool same = log2w == PLAIN_LOG2W ? equal_ints(wordsOf(data), values, n)
                                             : packing::equalWords(values, n, log2w, data);
            if (same) {
                return entry;
            }
        }
        size_t lengthWords = longCount ? 1 : 0;
        size_t dataWords = packing::packedWords(n, log2w);
        // packedWords counts the words the fields take, e.g. 100 fields of 4 bits take 13; at
        // log2w 5 it is n, room for the plain copy.
        handle_t entry = newEntry(lengthWords + dataWords, header);
        uint32_t* data = writableHeader(entry) + 1;
        if (longCount) {
            *data++ = n;
        }
        if (log2w == PLAIN_LOG2W) {
            copy_words(wordsOf(data), values, n);
        } else {
            packing::packWords(values, n, log2w, data);
        }
        link(entry, hash);
        return entry;
    }

    bool CompressIntStorage::equal(const int32_t* values, uint32_t n, handle_t handle) const
    {
        if (handle == 0) {
            return n == 0;
        }
        uint32_t word = handle;
        switch (word & TAG_MASK) {
        case TAG_RUN: {
            // The length is checked first, so values beyond n are never read.
            if (n != ((word >> 2) & RUN_LENGTH)) {
                return false;
            }
            return ints_differ(values, n, (word & RUN_OF_MINUS_ONE) ? -1 : 0) == 0;
        }
        case TAG_INLINE: {
            uint32_t log2w = (word >> 2) & 3;
            uint32_t count = (word >> 4) & ((1u << (5 - log2w)) - 1);
            if (count == 0) {
                return n == 1 && values[0] == (static_cast<int32_t>(word) >> SINGLE_SHIFT);
            }
            // n == count is tested first, so equalHandle reads only the handle's own fields.
            return n == count && packing::equalHandle(values, n, log2w, word, inlineStart(log2w));
        }
        case 0:
            break;
        default:
            // Unequal reads nothing, so builds without checks answer that.
            ZALMIR_CHECK(false && "not a handle of this store");
            return false;
        }
        const uint32_t* header = headerOf(handle);
        uint32_t log2w = *header & RECORD_WIDTH;
        uint32_t stored = (*header >> RECORD_LENGTH_SHIFT) & RECORD_LENGTH;
        const uint32_t* data = header + 1;
        if (*header & RECORD_LONG) {
            stored = header[1];
            ++data;
        }
        if (stored != n) {
            return false;
        }
        return log2w == PLAIN_LOG2W ? equal_ints(wordsOf(data), values, n)
                                    : packing::equalWords(values, n, log2w, data);
    }

    // ------------------------------------------------------------------------
    // Kinds

    DiscreteStorage* createDiscreteStorage(base::DataAllocator* allocator, uint8_t growthShift, int32_t kind)
    {
        if (kind == 1) {
            return new CompressIntStorage(allocator, growthShift);
        }
        return new CopyIntStorage(allocator, growthShift);
    }

    const char* discreteStorageName(int32_t kind)
    {
        return kind == 1 ? "Compress integers" : "Copy integers";
    }
}
