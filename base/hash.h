#ifndef ZALMIR_BASE_HASH_H
#define ZALMIR_BASE_HASH_H

#include <cstddef>
#include <cstdint>

/// The one hash of 32-bit word arrays used throughout the system.
uint32_t hash_words(const uint32_t* words, size_t n, uint32_t seed);
inline uint32_t hash_words(const int32_t* words, size_t n, uint32_t seed)
{
    return hash_words(reinterpret_cast<const uint32_t*>(words), n, seed);
}

/// Hash of n 16-bit units (pairs of units are read as little-endian words).
uint32_t hash_shorts(const uint16_t* units, size_t n, uint32_t seed);

/// Hash of n bytes (pieces are read little-endian).
uint32_t hash_bytes(const void* bytes, size_t n, uint32_t seed);

/// Node of a mask-indexed table of singly linked chains: bucket is hash & mask.
struct SingleLinkNode
{
    SingleLinkNode* next;
    uint32_t hash;
};

/// Node of a mask-indexed table of doubly linked chains; back holds the
/// address of the word that points at the node (a bucket slot or the
/// previous node's next), so a node can unlink itself without a walk.
struct DoubleLinkNode
{
    DoubleLinkNode* next;
    DoubleLinkNode** back;
    uint32_t hash;
};

/// Doubles a mask-indexed bucket array of singly linked nodes in one pass
/// over the stored hashes: the mask becomes 2*mask+1.
void rehash_single(SingleLinkNode*** buckets, uint32_t* mask);

/// Doubles a mask-indexed bucket array of doubly linked nodes, keeping back links.
void rehash_double(DoubleLinkNode*** buckets, uint32_t* mask);

#endif
