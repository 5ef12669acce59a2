// DES (FIPS 46-3) as the standard writes it: the permutations, the key
// schedule's choices and shifts, and the S-boxes, with the standard's own
// names and its 1-based bit numbers (bit 1 is the most significant bit of
// the first byte). Everything the module's DES paths need is derived from
// these at compile time; no derived table is ever indexed by a secret.
// Internal to core/des_*.cpp.
#pragma once

#include <array>
#include <cstdint>

namespace des {

// Initial permutation: bit i of the permuted block is input bit IP[i].
inline constexpr uint8_t IP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,  //
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,  //
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,  //
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

// Expansion: bit i of E(R) is bit E[i] of R.
inline constexpr uint8_t E[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,  //
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,  //
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

// Permutation of f: bit i of P(x) is bit P[i] of the S-boxes' output.
inline constexpr uint8_t P[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,  //
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// Permuted choice 1: C0 is PC1[0..27], D0 is PC1[28..55] of the key's bits.
inline constexpr uint8_t PC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,  //
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,  //
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,  //
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

// Permuted choice 2: bit i of round key Kn is bit PC2[i] of CnDn.
inline constexpr uint8_t PC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  //
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,  //
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

// Left shifts of C and D before each round.
inline constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1..S8, each 4 rows of 16: the row is input bits 1 and 6, the column bits 2 to 5.
inline constexpr uint8_t S[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11,
     9,  5,  3,  8, 4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9, 7,  3, 10, 5,  0,  15, 12, 8,  2,  4,  9, 1,  7,
     5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3, 13, 4, 7, 15, 2, 8,  14, 12, 0, 1, 10,
     6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9, 3,  2, 15, 13, 8, 10, 1, 3,  15, 4, 2,
     11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0, 9, 3,  4, 6,  10, 2, 8, 5, 14,
     12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7, 1, 10, 13, 0, 6,  9, 8, 7,
     4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12,
     1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8, 4, 3, 15, 0, 6, 10, 1, 13, 8,
     9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
     3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0, 14, 11, 8, 12, 7, 1, 14, 2, 13,
     6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
     0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10,
     11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
     2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9, 2, 6, 11, 13, 8, 1, 4, 10, 7,
     9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
     0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13,
     15, 12, 9,  0,  3,  5,  6,  11},
};

// ------------------------------------------------------------ derived forms
//
// A block or key is handled as the 64-bit little-endian word of its eight
// bytes, so the standard's bit n (1..64) sits at word bit word_bit(n).
constexpr unsigned word_bit(unsigned n) { return 8 * ((n - 1) / 8) + 7 - (n - 1) % 8; }

// The S-box lookup index of six input bits b1..b6 (b1 first): b1 b2 .. b6 as
// a 6-bit number, b1 the most significant. The table below is rearranged so
// that this number addresses it directly.
constexpr std::array<std::array<uint8_t, 64>, 8> make_sbox_by_index() {
    std::array<std::array<uint8_t, 64>, 8> t{};
    for (unsigned box = 0; box < 8; ++box)
        for (unsigned idx = 0; idx < 64; ++idx) {
            const unsigned row = (idx >> 4 & 2) | (idx & 1), column = idx >> 1 & 15;
            t[box][idx] = S[box][16 * row + column];
        }
    return t;
}
inline constexpr auto kSboxByIndex = make_sbox_by_index();

// Round keys are kept as one 64-bit word each: byte j holds the six key
// bits S-box j+1 takes, as its lookup index (bit 5 is the first of them);
// bits 6 and 7 are zero.

// For round r (0..15) and word bit 8j+t of its round key (t < 6), the word
// bit of the raw key it is taken from; 64 (no key bit) for t = 6 and 7.
constexpr std::array<std::array<uint8_t, 64>, 16> make_key_choice() {
    std::array<std::array<uint8_t, 64>, 16> choice{};
    unsigned shift = 0;
    for (unsigned r = 0; r < 16; ++r) {
        shift += kShifts[r];
        for (unsigned j = 0; j < 8; ++j)
            for (unsigned t = 0; t < 8; ++t) {
                if (t >= 6) {
                    choice[r][8 * j + t] = 64;
                    continue;
                }
                const unsigned k = PC2[6 * j + (5 - t)] - 1;  // 0-based bit of CnDn
                const unsigned half = k / 28, at = (k % 28 + shift) % 28;
                choice[r][8 * j + t] = static_cast<uint8_t>(word_bit(PC1[28 * half + at]));
            }
    }
    return choice;
}
inline constexpr auto kKeyChoice = make_key_choice();

// The rounds run on L and R in "nibble form": the four bits of a half that
// S-box j+1's output lands on (through P) are one nibble of byte j, the low
// one for even j and the high one for odd j, the first of the S-box's four
// output bits at the nibble's top. f(R, K) then XORs straight into the
// half, byte by byte, and the other nibble of each byte stays zero. Two
// S-boxes of neighbouring bytes share one table byte this way, each in the
// nibble its half uses.
inline constexpr uint64_t kHalfNibbles = 0xF00FF00FF00FF00Full;

// Word bit of bit i (1..32) of a half in nibble form.
constexpr std::array<uint8_t, 33> make_nibble_bit() {
    std::array<uint8_t, 33> at{};
    for (unsigned i = 1; i <= 32; ++i) {
        const unsigned q = P[i - 1] - 1u;  // the S-box output bit that lands on bit i
        const unsigned j = q / 4;
        at[i] = static_cast<uint8_t>(8 * j + 4 * (j & 1) + 3 - q % 4);
    }
    return at;
}
inline constexpr auto kNibbleBit = make_nibble_bit();

// A word bit that is zero in nibble form (the high nibble of byte 0).
inline constexpr uint8_t kZeroBit = 4;

// For each word bit 8j+t of the S-box indices, the bit of R (nibble form) it
// is: E after P, in the round key's layout; bits 6 and 7 of each byte come
// from a zero bit, so that XORing the round key sets them as it holds them.
constexpr std::array<uint8_t, 64> make_expand_choice() {
    std::array<uint8_t, 64> choice{};
    for (unsigned j = 0; j < 8; ++j)
        for (unsigned t = 0; t < 8; ++t)
            choice[8 * j + t] = t < 6 ? kNibbleBit[E[6 * j + (5 - t)]] : kZeroBit;
    return choice;
}
inline constexpr auto kExpandChoice = make_expand_choice();

// The block in: L0 (from IP) in the nibbles a half uses and R0 in the other
// nibble of each byte.
constexpr std::array<uint8_t, 64> make_in_choice() {
    std::array<uint8_t, 64> choice{};
    for (unsigned i = 1; i <= 32; ++i) {
        choice[kNibbleBit[i]] = static_cast<uint8_t>(word_bit(IP[i - 1]));
        choice[kNibbleBit[i] ^ 4u] = static_cast<uint8_t>(word_bit(IP[32 + i - 1]));
    }
    return choice;
}
inline constexpr auto kInChoice = make_in_choice();

// The block out: R16 L16 through IP^-1, from R16 in the nibbles a half uses
// and L16 in the other ones.
constexpr std::array<uint8_t, 64> make_out_choice() {
    std::array<uint8_t, 64> choice{};
    for (unsigned n = 1; n <= 64; ++n) {
        // IP^-1 undoes IP: pre-output bit n becomes output bit IP[n].
        const unsigned m = IP[n - 1];
        const unsigned from = n <= 32 ? kNibbleBit[n] : kNibbleBit[n - 32] ^ 4u;
        choice[word_bit(m)] = static_cast<uint8_t>(from);
    }
    return choice;
}
inline constexpr auto kOutChoice = make_out_choice();

// Each byte's two nibbles exchanged: a half moved into the nibbles the
// other half of the block in or out takes.
constexpr uint64_t swap_nibbles(uint64_t x) { return (x >> 4 & 0x0F0F0F0F0F0F0F0Full) | (x & 0x0F0F0F0F0F0F0F0Full) << 4; }

}  // namespace des
