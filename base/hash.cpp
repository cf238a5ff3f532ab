/*
 * Computes seeded 32-bit hashes of arrays of words, 16-bit units and bytes, and doubles the bucket
 * arrays of chained hash tables. The three hashers share one pattern: a and b start from a fixed
 * constant with the length added into b, c starts from the seed, input is added in groups of three
 * words with a mix after each, and c is returned. hash_bytes assembles its words little-endian, so
 * its result does not depend on host byte order. The rehash functions reuse each node's stored
 * hash, so nodes move without being hashed again.
 */
#include "base/hash.h"

#include <cstring>

namespace
{
    constexpr uint32_t GOLDEN_RATIO = 0x9e3779b9u;

    // The nine-line mixing step of the lookup2 family.
    inline void mix(uint32_t& a, uint32_t& b, uint32_t& c)
    {
        a -= b;
        a -= c;
        a ^= (c >> 13);
        b -= c;
        b -= a;
        b ^= (a << 8);
        c -= a;
        c -= b;
        c ^= (b >> 13);
        a -= b;
        a -= c;
        a ^= (c >> 12);
        b -= c;
        b -= a;
        b ^= (a << 16);
        c -= a;
        c -= b;
        c ^= (b >> 5);
        a -= b;
        a -= c;
        a ^= (c >> 3);
        b -= c;
        b -= a;
        b ^= (a << 10);
        c -= a;
        c -= b;
        c ^= (b >> 15);
    }

    inline uint32_t readLittle16(const uint8_t* p)
    {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    }

    inline uint32_t readLittle32(const uint8_t* p)
    {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }

    inline uint32_t pairOfUnits(const uint16_t* u)
    {
        return uint32_t(u[0]) | (uint32_t(u[1]) << 16);
    }
}

uint32_t hash_words(const uint32_t* k, size_t n, uint32_t seed)
{
    uint32_t a = GOLDEN_RATIO;
    uint32_t b = GOLDEN_RATIO + static_cast<uint32_t>(n);
    uint32_t c = seed;
    size_t remaining = n;
    // Blocks are nine words with three mixes each; for n = 9 the loop consumes everything and the
    // tail adds nothing.
    while (remaining > 8) {
        a += k[0];
        b += k[1];
        c += k[2];
        mix(a, b, c);
        a += k[3];
        b += k[4];
        c += k[5];
        mix(a, b, c);
        a += k[6];
        b += k[7];
        c += k[8];
        mix(a, b, c);
        k += 9;
        remaining -= 9;
    }
    // The tail groups start at words 6, 3 and 0 and are taken last one first.
    for (int g = 6; g >= 0; g -= 3) {
        // For remaining 7, word 6 is mixed on its own first, then words 3 to 5, then words 0 to 2;
        // a group is mixed whenever its first word exists.
        if (remaining > size_t(g)) {
            a += k[g];
            if (size_t(g) + 1 < remaining)
                b += k[g + 1];
            if (size_t(g) + 2 < remaining)
                c += k[g + 2];
            mix(a, b, c);
        }
    }
    return c;
}

uint32_t hash_shorts(const uint16_t* s, size_t n, uint32_t seed)
{
    uint32_t a = GOLDEN_RATIO;
    uint32_t b = GOLDEN_RATIO + static_cast<uint32_t>(n);
    uint32_t c = seed;
    size_t remaining = n;
    while (remaining >= 6) {
        a += pairOfUnits(s);
        b += pairOfUnits(s + 2);
        c += pairOfUnits(s + 4);
        mix(a, b, c);
        s += 6;
        remaining -= 6;
    }
    // A zero remainder returns c with no final mix: for n = 0 the result is the seed itself, and
    // for n = 6 it is c after the one block's mix.
    switch (remaining) {
    case 0:
        return c;
    case 1:
        a += s[0];
        break;
    case 2:
        a += pairOfUnits(s);
        break;
    case 3:
        a += pairOfUnits(s);
        b += s[2];
        break;
    case 4:
        a += pairOfUnits(s);
        b += pairOfUnits(s + 2);
        break;
    default:
        a += pairOfUnits(s);
        b += pairOfUnits(s + 2);
        c += s[4];
        break;
    }
    mix(a, b, c);
    return c;
}

uint32_t hash_bytes(const void* bytes, size_t n, uint32_t seed)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t a = GOLDEN_RATIO;
    uint32_t b = GOLDEN_RATIO + static_cast<uint32_t>(n);
    uint32_t c = seed;
    size_t remaining = n;
    while (remaining >= 12) {
        a += readLittle32(p);
        b += readLittle32(p + 4);
        c += readLittle32(p + 8);
        mix(a, b, c);
        p += 12;
        remaining -= 12;
    }
    switch (remaining) {
    case 0:
        return c;
    case 1:
        a += p[0];
        break;
    case 2:
        a += readLittle16(p);
        break;
    case 3:
        a += readLittle16(p);
        b += p[2];
        break;
    case 4:
        a += readLittle32(p);
        break;
    case 5:
        a += readLittle32(p);
        b += p[4];
        break;
    case 6:
        a += readLittle32(p);
        b += readLittle16(p + 4);
        break;
    case 7:
        a += readLittle32(p);
        b += readLittle16(p + 4);
        c += p[6];
        break;
    case 8:
        a += readLittle32(p);
        b += readLittle32(p + 4);
        break;
    case 9:
        a += readLittle32(p);
        b += readLittle32(p + 4);
        c += p[8];
        break;
    case 10:
        a += readLittle32(p);
        b += readLittle32(p + 4);
        c += readLittle16(p + 8);
        break;
    default:
        // With 11 bytes left, byte 10 goes into a and is mixed by itself before bytes 0 to 9 are
        // added and mixed once more below.
        a += p[10];
        mix(a, b, c);
        a += readLittle32(p);
        b += readLittle32(p + 4);
        c += readLittle16(p + 8);
        break;
    }
    mix(a, b, c);
    return c;
}

void rehash_single(SingleLinkNode*** buckets, uint32_t* mask)
{
    // The code relies on mask being one less than a power of two and on every node in bucket i
    // having hash & mask == i. Doubling then splits bucket i into i and i + oldCount by the single
    // bit oldCount: with mask 3, a node of hash 13 in bucket 1 has 13 & 4 = 4 and moves to bucket
    // 5.
    const uint32_t oldCount = *mask + 1;
    SingleLinkNode** old = *buckets;
    SingleLinkNode** table = new SingleLinkNode*[2 * size_t(oldCount)];
    // Only the upper half is cleared up front; each lower slot i is cleared just before bucket i
    // is read, which suffices because nodes of bucket i land only in slot i or in the upper half.
    std::memset(table + oldCount, 0, oldCount * sizeof(SingleLinkNode*));
    for (uint32_t i = 0; i < oldCount; ++i) {
        table[i] = nullptr;
        SingleLinkNode* node = old[i];
        while (node != nullptr) {
            SingleLinkNode* next = node->next;
            SingleLinkNode** slot = &table[i + (node->hash & oldCount)];
            // Nodes are pushed at the front, so each bucket's order comes out reversed.
            node->next = *slot;
            *slot = node;
            node = next;
        }
    }
    delete[] old;
    *buckets = table;
    *mask = 2 * *mask + 1;
}

void rehash_double(DoubleLinkNode*** buckets, uint32_t* mask)
{
    const uint32_t oldCount = *mask + 1;
    DoubleLinkNode** old = *buckets;
    DoubleLinkNode** table = new DoubleLinkNode*[2 * size_t(oldCount)];
    std::memset(table + oldCount, 0, oldCount * sizeof(DoubleLinkNode*));
    for (uint32_t i = 0; i < oldCount; ++i) {
        table[i] = nullptr;
        DoubleLinkNode* node = old[i];
        while (node != nullptr) {
            DoubleLinkNode* next = node->next;
            DoubleLinkNode** slot = &table[i + (node->hash & oldCount)];
            node->next = *slot;
            // back holds the address of the pointer that points at the node, either the bucket
            // slot or the previous node's next, so a node can be unlinked without a search.
            node->back = slot;
            // The former first node now follows this one, so its back moves to this node's next.
            if (*slot != nullptr) {
                (*slot)->back = &node->next;
            }
            *slot = node;
            node = next;
        }
    }
    delete[] old;
    *buckets = table;
    *mask = 2 * *mask + 1;
}
