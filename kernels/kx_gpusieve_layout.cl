/* The device sieve's table layout, the one definition that the host
 * (src/gpusieve/gpu_sieve_tables.cpp writes the tables) and the sieve
 * kernels (kx_gpusieve*.cl read them) both include.  Plain macros, valid
 * C++ and OpenCL C; named .cl like the other kernel sources, which are
 * copied beside the binary together.
 *
 * The sieve primes are the primes from index 5 (13) on; 2, 3, 5, 7 and 11
 * divide the class count and need no sieving.  Primes 5..53 (13..251) are
 * the small primes, the others stand in rows of GS_THREADS primes, one
 * per work item of a group.  The rows form five groups (R rows in all):
 *   group 1  rows 0 .. min(R, 25) - 1: one prime per thread and row
 *            (thread t of row k: prime 54 + 256 k + t), all below 65536
 *   group 2  row 25: one prime per thread, on both sides of 65536, in a
 *            full row
 *   group 3  rows 26 .. min(R, 48) - 1, group 4  rows 48 .. min(R, 317) - 1,
 *   group 5  rows 317 .. R - 1: thread t holds the n consecutive primes
 *            from first + n t on, n the group's row count; its first row is
 *            a full row, the n - 1 further rows are packed against a base
 *            prime that moves on every GS_GROUPk_BASE_STEP rows.
 *
 * pinfo (uint32 words): words 0..255 belong to no row; the kernels keep
 * the chunk offsets of the small primes in words 5..53 and in word
 * GS_KEEP_BIT0_WORD the flag that bit 0 of the chunk is a sieve prime.
 * Then the rows, in row order:
 *   group 1 row         512 words: [t] = P << 16 (offset in the low 16 bits),
 *                                  [256 + t] = I1(P) + 1
 *   group 2 row, first  768 words: [t] = 0 (offset), [256 + t] = I1(P) + 1
 *   row of groups 3-5              (I2(P) for groups 4, 5), [512 + t] = P
 *   packed row          256 words: [t] = (recip_diff << GS_PACK_GAP_BITS
 *                                  | (P - B) / 2) << shift, offset in the
 *                                  low `shift` bits; shift 18 (group 3),
 *                                  20 (group 4), 24 (group 5); B the base
 *                                  prime, recip_diff its reciprocal minus P's
 * I1(P) = (2^32 - 1) / P, I2(P) = floor(2^32 / P - 0.5).  An offset is the
 * first n of the chunk with P | q(n); one not below P means "never".
 *
 * rowinfo (uint32 words): GS_ROW_SLOTS entries per column, zero beyond the
 * last row:
 *   [k]                       byte offset of row k in pinfo
 *   [GS_ROW_SLOTS + k]        prime index of thread 0's prime in row k
 *   [2 * GS_ROW_SLOTS + k]    primes per thread of row k's group
 *   [3 * GS_ROW_SLOTS + k]    mask of the bits of pinfo[row + t] that are
 *                             not the offset
 *   [GS_PAIRS + 2i]           the i-th prime (0 for i < 5),
 *   [GS_PAIRS + 2i + 1]       kernel word (see CalcModularInverses) */
#ifndef KX_GPUSIEVE_LAYOUT_H
#define KX_GPUSIEVE_LAYOUT_H

/* Work items of a sieve work group, primes of a row. */
#define GS_THREADS 256u
/* Bits of the chunk that one SegSieve work group sieves. */
#define GS_SEGMENT_BITS 65536u
#define GS_SEGMENT_WORDS (GS_SEGMENT_BITS / 32)

/* Prime indices: the first sieve prime, the first prime of a row. */
#define GS_FIRST_SIEVE_PRIME 5u
#define GS_FIRST_ROW_PRIME 54u
#define GS_SMALL_PRIMES (GS_FIRST_ROW_PRIME - GS_FIRST_SIEVE_PRIME)

/* pinfo: words before row 0, the keep flag, the words of each kind of row. */
#define GS_HEAD_WORDS 256u
#define GS_KEEP_BIT0_WORD 255u
#define GS_GROUP1_ROW_WORDS (2 * GS_THREADS)
#define GS_FULL_ROW_WORDS (3 * GS_THREADS)
#define GS_PACKED_ROW_WORDS GS_THREADS

/* Group 1 rows: the prime above this shift, the offset below it. */
#define GS_GROUP1_SHIFT 16u

/* First row of groups 2 to 5 (group 1 starts at row 0). */
#define GS_GROUP2_ROW 25u
#define GS_GROUP3_ROW 26u
#define GS_GROUP4_ROW 48u
#define GS_GROUP5_ROW 317u

/* Packed rows: the offset field's width (the shift of the packed fields)
 * and the rows per base prime, per group; the (P - B) / 2 field is
 * GS_PACK_GAP_BITS wide, the reciprocal difference takes the bits above. */
#define GS_GROUP3_SHIFT 18u
#define GS_GROUP4_SHIFT 20u
#define GS_GROUP5_SHIFT 24u
#define GS_GROUP3_BASE_STEP 3u
#define GS_GROUP4_BASE_STEP 4u
#define GS_GROUP5_BASE_STEP 4u
#define GS_PACK_GAP_BITS 7u
#define GS_PACK_GAP_MASK ((1u << GS_PACK_GAP_BITS) - 1)

/* rowinfo: entries per column (rows at most), start of the prime pairs. */
#define GS_ROW_SLOTS 4224u
#define GS_PAIRS (4 * GS_ROW_SLOTS)

/* The kernel word of a prime that never divides a candidate (P = exp). */
#define GS_NEVER 0xFFFFFFFFu

#endif
