/*
 * Checks the hash functions against reference versions written out in the test. referenceMix
 * scrambles three 32-bit registers, referenceHashWords lists which words go into which register
 * before each mix, and the shorts and bytes tests pack their input into little-endian words the
 * same way. The rehash tests fill small bucket arrays by hand and call rehash_single or
 * rehash_double to double the mask. They then walk every chain to check each node's bucket, the
 * node count and, for doubly linked nodes, the back links.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
    // Runs nine subtract, subtract, xor steps that rotate through (a, b, c). Step i updates word i
    // % 3 from the next two words: step 0 is a -= b; a -= c; a ^= c >> 13, and step 1 is b -= c; b
    // -= a; b ^= a << 8. The left table picks the shift direction for each step.
    void referenceMix(uint32_t& a, uint32_t& b, uint32_t& c)
    {
        const int shifts[9] = {13, 8, 13, 12, 16, 5, 3, 10, 15};
        const bool left[9] = {false, true, false, false, true, false, false, true, false};
        uint32_t* words[3] = {&a, &b, &c};
        for (int line = 0; line < 9; ++line) {
            uint32_t& target = *words[line % 3];
            uint32_t& first = *words[(line + 1) % 3];
            uint32_t& second = *words[(line + 2) % 3];
            // The shift operand is the second word subtracted, which the target's update never
            // changes, so reading it before the subtraction gives the same value.
            const uint32_t shifter = *words[(line + 2) % 3];
            target -= first;
            target -= second;
            target ^= left[line] ? (shifter << shifts[line]) : (shifter >> shifts[line]);
        }
    }

    // The word schedule written as a list of (a, b, c) additions, each followed by a mix.
    uint32_t referenceHashWords(const std::vector<uint32_t>& k, uint32_t seed)
    {
        struct Step
        {
            uint32_t a, b, c;
        };
        std::vector<Step> steps;
        // Counts the words used up by whole nine-word blocks.
        size_t full = 0;
        // Loops while at least nine words remain, so a length that is a multiple of nine leaves
        // rest = 0 and pushes no tail steps.
        while (k.size() - full > 8) {
            for (size_t r = 0; r < 9; r += 3) {
                steps.push_back({k[full + r], k[full + r + 1], k[full + r + 2]});
            }
            full += 9;
        }
        const size_t rest = k.size() - full;
        // Pushes the tail groups last group first, with missing words read as zero. For rest 7
        // that is (k6, 0, 0), then (k3, k4, k5), then (k0, k1, k2). Rest 0 pushes nothing, so an
        // empty input returns the seed unmixed.
        for (size_t g : {size_t(6), size_t(3), size_t(0)}) {
            if (rest > g) {
                auto at = [&](size_t i) { return i < rest ? k[full + i] : 0u; };
                steps.push_back({at(g), at(g + 1), at(g + 2)});
            }
        }
        // The registers start from a fixed constant, with b also carrying the word count and c the
        // seed; the result is c after the last mix.
        uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u + uint32_t(k.size()), c = seed;
        for (const Step& step : steps) {
            a += step.a;
            b += step.b;
            c += step.c;
            referenceMix(a, b, c);
        }
        return c;
    }
}

TEST(Hash, WordsFollowTheScheduleForEveryLength)
{
    // The fixed seed makes the inputs repeatable. Lengths 0 to 40 hit every tail remainder several
    // times, and streaming n names the length that failed.
    std::mt19937 random(11);
    for (size_t n = 0; n <= 40; ++n) {
        std::vector<uint32_t> words(n);
        for (auto& word : words) {
            word = random();
        }
        const uint32_t seed = random();
        EXPECT_EQ(hash_words(words.data(), n, seed), referenceHashWords(words, seed)) << n;
    }
}

TEST(Hash, EdgeLengths)
{
    // With a zero length, each function returns its seed unchanged even for a null pointer.
    EXPECT_EQ(hash_words(static_cast<const uint32_t*>(nullptr), 0, 1234), 1234u);
    EXPECT_EQ(hash_shorts(nullptr, 0, 77), 77u);
    EXPECT_EQ(hash_bytes(nullptr, 0, 99), 99u);

    // Nine words: exactly three rounds, no tail mix.
    std::vector<uint32_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine words leave rest = 0, so exactly three block mixes happen and no tail mix follows.
    uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u + 9, c = 5;
    for (size_t r = 0; r < 9; r += 3) {
        a += nine[r];
        b += nine[r + 1];
        c += nine[r + 2];
        referenceMix(a, b, c);
    }
    EXPECT_EQ(hash_words(nine.data(), 9, 5), c);

    // The tail is taken last group first: swapping the groups changes the hash.
    std::vector<uint32_t> seven = {1, 2, 3, 4, 5, 6, 7};
    // Swapping 1 and 7 changes which value enters a in the first tail mix (the lone 7) and which
    // enters it in the last (with 2 and 3), so the order of the mixes separates the two inputs.
    std::vector<uint32_t> swapped = {7, 2, 3, 4, 5, 6, 1};
    EXPECT_NE(hash_words(seven.data(), 7, 0), hash_words(swapped.data(), 7, 0));
    // The signed view hashes the same bits.
    const int32_t asSigned[3] = {-1, 0, 5};
    // In two's complement, -1 and 0xffffffff are the same bits.
    const uint32_t asUnsigned[3] = {0xffffffffu, 0, 5};
    EXPECT_EQ(hash_words(asSigned, 3, 9), hash_words(asUnsigned, 3, 9));
}

// Shorts and bytes read little-endian pieces: the same data seen as units,
// bytes or words must therefore agree wherever the schedules coincide.
TEST(Hash, ShortsAndBytesReadLittleEndianPieces)
{
    std::mt19937 random(3);
    for (size_t units = 0; units <= 20; ++units) {
        std::vector<uint16_t> data(units);
        for (auto& unit : data) {
            unit = static_cast<uint16_t>(random());
        }
        // Reference for shorts: pair up units into words and follow the table.
        uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u + uint32_t(units), c = 17;
        size_t i = 0;
        // Units are paired little-endian with data[at] as the low half; units 0x1111 and 0x2222
        // give 0x22221111.
        auto pair = [&](size_t at) { return uint32_t(data[at]) | (uint32_t(data[at + 1]) << 16); };
        // Six units, that is twelve bytes, feed each mix.
        for (; units - i >= 6; i += 6) {
            a += pair(i);
            b += pair(i + 2);
            c += pair(i + 4);
            referenceMix(a, b, c);
        }
        const size_t rest = units - i;
        // A tail of 1 to 5 units gets one mix. For example, rest 3 adds the pair of the first two
        // units into a and the third unit alone into b, and leaves c alone.
        if (rest > 0) {
            a += rest >= 2 ? pair(i) : data[i];
            if (rest >= 4)
                b += pair(i + 2);
            else if (rest == 3)
                b += data[i + 2];
            if (rest == 5)
                c += data[i + 4];
            referenceMix(a, b, c);
        }
        EXPECT_EQ(hash_shorts(data.data(), units, 17), c) << units;
    }

    for (size_t n = 0; n <= 30; ++n) {
        std::vector<uint8_t> bytes(n);
        for (auto& byte : bytes) {
            byte = static_cast<uint8_t>(random());
        }
        // Builds a little-endian value from count bytes; bytes 0x01, 0x02 give 0x0201.
        auto word = [&](size_t at, size_t count) {
            uint32_t value = 0;
            for (size_t k = 0; k < count; ++k)
                value |= uint32_t(bytes[at + k]) << (8 * k);
            return value;
        };
        uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u + uint32_t(n), c = 3;
        size_t i = 0;
        // Twelve bytes feed each full mix.
        for (; n - i >= 12; i += 12) {
            a += word(i, 4);
            b += word(i + 4, 4);
            c += word(i + 8, 4);
            referenceMix(a, b, c);
        }
        const size_t rest = n - i;
        // An 11-byte tail gets an extra mix first, with its last byte added into a, because the
        // rest-11 row below covers only bytes 0 to 9.
        if (rest == 11) {
            a += bytes[i + 10];
            referenceMix(a, b, c);
        }
        // (register, first byte, byte count) per rest length, as the schedule lists them.
        struct Piece
        {
            int reg;
            size_t at, count;
        };
        // The row is chosen by rest. For example, rest 7 adds bytes 0-3 into a, bytes 4-5 into b
        // and byte 6 into c.
        static const std::vector<std::vector<Piece>> table = {
            {},
            {{0, 0, 1}},
            {{0, 0, 2}},
            {{0, 0, 2}, {1, 2, 1}},
            {{0, 0, 4}},
            {{0, 0, 4}, {1, 4, 1}},
            {{0, 0, 4}, {1, 4, 2}},
            {{0, 0, 4}, {1, 4, 2}, {2, 6, 1}},
            {{0, 0, 4}, {1, 4, 4}},
            {{0, 0, 4}, {1, 4, 4}, {2, 8, 1}},
            {{0, 0, 4}, {1, 4, 4}, {2, 8, 2}},
            {{0, 0, 4}, {1, 4, 4}, {2, 8, 2}},
        };
        if (rest > 0) {
            uint32_t* registers[3] = {&a, &b, &c};
            for (const Piece& piece : table[rest]) {
                *registers[piece.reg] += word(i + piece.at, piece.count);
            }
            referenceMix(a, b, c);
        }
        EXPECT_EQ(hash_bytes(bytes.data(), n, 3), c) << n;
    }
}

TEST(Hash, RehashSingleSplitsChainsByTheNextBit)
{
    // Mask 3 means four buckets.
    uint32_t mask = 3;
    auto** buckets = new SingleLinkNode*[4]();
    std::vector<SingleLinkNode> nodes(40);
    for (uint32_t k = 0; k < nodes.size(); ++k) {
        // The multiplier wraps modulo 2^32 and spreads the hashes; each node is pushed onto the
        // head of its chain.
        nodes[k].hash = k * 2654435761u;
        SingleLinkNode** slot = &buckets[nodes[k].hash & mask];
        nodes[k].next = *slot;
        *slot = &nodes[k];
    }
    // The mask must go from 3 to 7, and each node must end up in bucket hash & 7.
    rehash_single(&buckets, &mask);
    EXPECT_EQ(mask, 7u);
    size_t seen = 0;
    for (uint32_t i = 0; i <= mask; ++i) {
        for (SingleLinkNode* node = buckets[i]; node != nullptr; node = node->next) {
            EXPECT_EQ(node->hash & mask, i);
            ++seen;
        }
    }
    EXPECT_EQ(seen, nodes.size());
    // Frees the array that rehash_single left in buckets.
    delete[] buckets;
}

TEST(Hash, RehashDoubleKeepsBackLinks)
{
    uint32_t mask = 1;
    auto** buckets = new DoubleLinkNode*[2]();
    std::vector<DoubleLinkNode> nodes(25);
    for (uint32_t k = 0; k < nodes.size(); ++k) {
        nodes[k].hash = k * 40503u + 7;
        DoubleLinkNode** slot = &buckets[nodes[k].hash & mask];
        nodes[k].next = *slot;
        // back holds the address of the pointer that points to this node: the bucket slot for a
        // head, otherwise the previous node's next. Inserting a new head moves the old head's back
        // to the new node's next.
        nodes[k].back = slot;
        if (*slot != nullptr) {
            (*slot)->back = &nodes[k].next;
        }
        *slot = &nodes[k];
    }
    rehash_double(&buckets, &mask);
    // Two rehashes take the mask from 1 to 3 to 7.
    rehash_double(&buckets, &mask);
    EXPECT_EQ(mask, 7u);
    size_t seen = 0;
    for (uint32_t i = 0; i <= mask; ++i) {
        // The head's back must be the bucket slot itself, and each later node's back must be its
        // predecessor's next.
        DoubleLinkNode** expectedBack = &buckets[i];
        for (DoubleLinkNode* node = buckets[i]; node != nullptr; node = node->next) {
            EXPECT_EQ(node->hash & mask, i);
            EXPECT_EQ(node->back, expectedBack);
            EXPECT_EQ(*node->back, node);
            expectedBack = &node->next;
            ++seen;
        }
    }
    EXPECT_EQ(seen, nodes.size());
    // A node unlinks itself through its back link.
    DoubleLinkNode* victim = buckets[nodes[3].hash & mask];
    *victim->back = victim->next;
    if (victim->next != nullptr) {
        victim->next->back = victim->back;
    }
    for (uint32_t i = 0; i <= mask; ++i) {
        for (DoubleLinkNode* node = buckets[i]; node != nullptr; node = node->next) {
            EXPECT_NE(node, victim);
            EXPECT_EQ(*node->back, node);
        }
    }
    delete[] buckets;
}
