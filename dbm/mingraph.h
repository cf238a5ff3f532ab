#ifndef ZALMIR_DBM_MINGRAPH_H
#define ZALMIR_DBM_MINGRAPH_H

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"
#include "dbm/dbm.h"

/// Encoded DBMs: the compact, immutable word-array form in which the zone
/// stores keep zones.
///
/// Word 0 is the header:
///   bits 0-15   dimension d
///   bit  16     16-bit values (else 32-bit)
///   bit  17     index couples (only together with bit 18; else bit matrix)
///   bit  18     minimal graph (else full copy without the diagonal)
///   bits 19-20  couple width code w: each index takes 4 << w bits
///   bit  21     the constraint count is in word 1 (count >= 1024)
///   bits 22-31  the constraint count when it is below 1024
///
/// Format (header >> 16) & 7:
///   0  full copy, 32-bit: the d(d-1) off-diagonal entries, row-major
///   1  full copy, 16-bit: the same as 16-bit values, BOUND_INF as 32766
///   2,3 invalid (couples without minimal graph): never written
///   4  minimal graph, bit matrix, 32-bit: [count], n bounds, ceil(d*d/32) words of bits
///   5  minimal graph, bit matrix, 16-bit: [count], n halves (+ zero pad), bits
///   6  minimal graph, couples, 32-bit: [count], n bounds, couples (i low, j above)
///   7  minimal graph, couples, 16-bit: [count], n halves (+ zero pad), couples
/// Pairs of 16-bit values share a word, the first in the low half. Stored
/// constraints follow row-major order.
///
/// Special headers: 0 and 1 (dimension 0 or 1, no body) and d | 0x60000
/// (every clock non-negative and nothing else, as dbm_init_unbounded).
///
/// The minimal graph of a closed zone keeps, per class of clocks with fixed
/// mutual differences, one cycle of constraints, plus the edges between class
/// representatives that no path through a third representative implies; the
/// entries [0][j] == BOUND_LE_0 are then dropped since every decoded zone has
/// them.

/// An encoded DBM (header word first).
typedef const int32_t* mingraph_t;

/// Allocation callback: a block of words words, context passed through.
typedef int32_t* (*mingraph_allocator_t)(size_t words, void* context);
/// Release callback (pointer, words, context); never called by the writer.
typedef void (*mingraph_deallocator_t)(int32_t* block, size_t words, void* context);

/// Header bits.
constexpr uint32_t MINGRAPH_16BIT = 1u << 16;
constexpr uint32_t MINGRAPH_COUPLES = 1u << 17;
constexpr uint32_t MINGRAPH_MINIMAL = 1u << 18;
constexpr uint32_t MINGRAPH_COUNT_WORD = 1u << 21;
constexpr uint32_t MINGRAPH_UNBOUNDED = MINGRAPH_MINIMAL | MINGRAPH_COUPLES;  ///< d | 0x60000
/// The 16-bit stand-in for BOUND_INF in full copies.
constexpr int32_t MINGRAPH_INF_16 = 32766;

/// Words of a bit matrix for dimension dim: bit i*dim + j marks entry [i][j].
constexpr uint32_t mingraph_bit_words(uint32_t dim)
{
    return (dim * dim + 31) / 32;
}

// ---------------------------------------------------------------------------
// Writer

/// Marks the minimal graph of dbm in bitMatrix (mingraph_bit_words(dim) words,
/// overwritten) and returns the number of marked entries. dim == 2 marks [0][1]
/// and [1][0] when finite; dim <= 1 marks nothing.
/// Requires: dbm closed and non-empty.
uint32_t mingraph_analyse(const raw_t* dbm, uint32_t dim, uint32_t* bitMatrix);

/// Clears the bits of the entries [0][j] == BOUND_LE_0 (j >= 1) and returns the
/// count lowered by the number of bits cleared.
uint32_t mingraph_drop_lower_bounds(const raw_t* dbm, uint32_t dim, uint32_t* bitMatrix, uint32_t count);

/// Encodes dbm in the smallest layout: its minimal graph when useMinimalGraph,
/// else a full copy; 16-bit values when allow16 and every finite bound fits.
/// Calls allocate exactly once for offset + the encoded size; the encoded DBM
/// starts offset words into the returned block, which belongs to the caller.
/// Dimensions up to 2 take a fixed small form whatever the flags say.
/// Requires: dbm closed and non-empty, every [0][j] <= BOUND_LE_0, dim < 65536.
/// Throws: whatever allocate throws.
int32_t* mingraph_encode(const raw_t* dbm, uint32_t dim, bool useMinimalGraph, bool allow16, void* context,
                         mingraph_allocator_t allocate, mingraph_deallocator_t release, uint32_t offset);

/// As mingraph_encode with the minimal graph, reusing the caller's analysis
/// (bitMatrix and count from mingraph_analyse). The [0][j] == BOUND_LE_0 bits
/// are dropped from bitMatrix in place.
int32_t* mingraph_encode_analysed(const raw_t* dbm, uint32_t dim, uint32_t* bitMatrix, uint32_t count,
                                  bool allow16, void* context, mingraph_allocator_t allocate,
                                  mingraph_deallocator_t release, uint32_t offset);

/// Size of an encoded DBM in words, header included.
/// An invalid format (2 or 3) ends the process as the reader does.
uint32_t mingraph_size_words(mingraph_t encoded);

/// Lists the first count set bits of bitMatrix in ascending order as
/// i | (j << 16) with i = position / dim and j = position % dim.
void mingraph_encode_bits(const uint32_t* bitMatrix, uint32_t count, uint32_t* couples, uint32_t dim);

// ---------------------------------------------------------------------------
// Reader
//
// An invalid format (2 or 3) is corrupted internal data: the reader writes one
// fatal-error line to standard error and ends the process with exit status 2.

/// Restores the closed DBM into dbm (d * d words) and returns d. Headers 0 and
/// 1 write only [0][0].
uint32_t mingraph_decode(raw_t* dbm, mingraph_t encoded);

/// Relation of dbm (dimension dim) to the stored zone. With a buffer (dim * dim
/// words of scratch) the exact relation; without one only inclusion: SUBSET or
/// DIFFERENT. A dimension mismatch is DIFFERENT. Decodes into the buffer only
/// when the stored constraints cannot decide.
dbm::relation_t mingraph_compare(const raw_t* dbm, uint32_t dim, mingraph_t encoded, raw_t* buffer);

/// As mingraph_compare, but a SUBSET found on the stored constraints is
/// returned without checking for EQUAL.
dbm::relation_t mingraph_compare_inclusion(const raw_t* dbm, uint32_t dim, mingraph_t encoded, raw_t* buffer);

/// dbm equals the stored zone (false on a dimension mismatch).
[[nodiscard]] bool mingraph_equals(const raw_t* dbm, uint32_t dim, mingraph_t encoded);

/// As mingraph_equals, reusing the caller's mingraph_analyse of dbm. For a
/// stored minimal graph the [0][j] == BOUND_LE_0 entries are first dropped
/// from bitMatrix and *count in place, so that mingraph_encode_analysed can
/// reuse them unchanged.
[[nodiscard]] bool mingraph_equals_analysed(const raw_t* dbm, uint32_t dim, uint32_t* bitMatrix,
                                            uint32_t* count, mingraph_t encoded);

/// As mingraph_equals, decoding stored minimal graphs into buffer (dim * dim
/// words) and comparing whole matrices.
[[nodiscard]] bool mingraph_equals_decoding(const raw_t* dbm, uint32_t dim, mingraph_t encoded,
                                            raw_t* buffer);

/// Writes into bitMatrix (mingraph_bit_words(d) words) the minimal graph that
/// mingraph_analyse gives for the stored zone and returns its count. dbm
/// receives the decoded zone unless alreadyDecoded says it holds it already.
uint32_t mingraph_decode_analysed(uint32_t* bitMatrix, mingraph_t encoded, bool alreadyDecoded, raw_t* dbm);

/// dbm becomes the convex hull of itself and the stored zone; nothing when
/// dim < 2. Requires: the stored zone has dimension dim; buffer holds dim * dim
/// words.
void mingraph_convex_hull(raw_t* dbm, uint32_t dim, mingraph_t encoded, raw_t* buffer);

/// Layout kind: 0 for header 1; formats 0 .. 7 give 1, 4, 7, 7, 2, 5, 3, 6
/// (1-3 full copy, bit matrix, couples in 32 bits, 4-6 the same in 16 bits,
/// 7 invalid).
uint32_t mingraph_format_kind(mingraph_t encoded);

#endif
