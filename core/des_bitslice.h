// Bitsliced DES: W is a word of as many bits as blocks in flight, and slice
// s holds bit s (des::word_bit numbering) of every block, one per bit of W.
// IP and IP^-1 are then only a choice of which slice is which half-block
// bit, E is a choice of inputs, and the S-boxes are the gate circuits of
// des_sbox_circuits.h, so nothing is ever looked up: no memory index and no
// branch depends on the key or the data. The word type comes with G:
//   G::W, G::template gate<Imm>(a, b, c), G::xor2(a, b), G::xor3(a, b, c),
//   G::xnor3(a, b, c) (its complement), and G::splat(mask), a word every
//   64-bit part of which is `mask`.
// Internal to core/des_*.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "des_sbox_circuits.h"
#include "des_tables.h"
#include "wiped.h"

namespace des {

// Slices of L0 and R0 (1-based half-block bits at index i - 1), and of the
// pre-output, R16 L16, on the way out: IP^-1 sends pre-output bit n to
// output bit IP[n], so both directions read one table.
constexpr std::array<uint8_t, 64> make_ip_slices() {
    std::array<uint8_t, 64> s{};
    for (unsigned i = 0; i < 64; ++i) s[i] = static_cast<uint8_t>(word_bit(IP[i]));
    return s;
}
inline constexpr auto kIpSlices = make_ip_slices();

// For S-box output bit q (0-based, S1's four first), the bit of L (0-based)
// it is XORed into: P sends it to output bit i where P[i] = q + 1.
constexpr std::array<uint8_t, 32> make_p_targets() {
    std::array<uint8_t, 32> t{};
    for (unsigned i = 0; i < 32; ++i) t[P[i] - 1u] = static_cast<uint8_t>(i);
    return t;
}
inline constexpr auto kPTargets = make_p_targets();

// E reads 16 bits of R twice. A slice of R is kept XORed with the round key
// bit of its first use (its "key"), so that the first use reads it as it is
// and only the second needs an XOR; each S-box output XOR into L also moves
// that slice from its present key to the one its next use as R wants. For
// each of the 48 E positions: its number among the second uses, or -1.
constexpr std::array<int8_t, 48> make_second_uses() {
    std::array<int8_t, 48> second{};
    bool seen[33] = {};
    int8_t count = 0;
    for (unsigned p = 0; p < 48; ++p) {
        second[p] = seen[E[p]] ? count++ : -1;
        seen[E[p]] = true;
    }
    return second;
}
inline constexpr auto kSecondUse = make_second_uses();
constexpr unsigned kSecondUses = 16;

// Where E position p (S-box input 6j + m) sits in a round key word.
constexpr unsigned round_key_bit(unsigned p) { return 8 * (p / 6) + 5 - p % 6; }

// A round key bit as all ones or zero.
inline uint64_t key_bit(uint64_t rk, unsigned at) { return 0 - (rk >> at & 1); }

// For each bit of R, the round key bit of its first use.
constexpr std::array<uint8_t, 32> make_first_use_bits() {
    std::array<uint8_t, 32> first{};
    for (unsigned p = 48; p-- > 0;) first[E[p] - 1] = static_cast<uint8_t>(round_key_bit(p));
    return first;
}
inline constexpr auto kFirstUseBit = make_first_use_bits();

// The second uses in their order: the bit of R (0-based) and the round key bit.
struct SecondUse {
    uint8_t r, key;
};
constexpr std::array<SecondUse, 16> make_second_use_list() {
    std::array<SecondUse, 16> list{};
    for (unsigned p = 0; p < 48; ++p)
        if (kSecondUse[p] >= 0)
            list[static_cast<unsigned>(kSecondUse[p])] = {static_cast<uint8_t>(E[p] - 1),
                                                          static_cast<uint8_t>(round_key_bit(p))};
    return list;
}
inline constexpr auto kSecondUseList = make_second_use_list();

// Masks per call, in the order Bitslice::crypt reads them:
//   32 keying R before the first round;
//   per round, 16 for the second uses, then 32 for L's outputs;
//   after each DES step of triple DES but the last, 32 rekeying R;
//   32 taking the last key off the half that still has one.
constexpr std::size_t key_mask_count(unsigned rounds) { return 32 + 48 * rounds + 32 * (rounds / 16 - 1) + 32; }
constexpr std::size_t kMaxKeyMasks = key_mask_count(48);

// Fills the masks for `rounds` round keys (16 or 48) walked forwards or
// backwards. It follows crypt's two arrays of slices: in round n the left
// one is L for even n and R for odd n, and after each DES step but the last
// they trade places.
inline void key_masks(const uint64_t* rk, unsigned rounds, bool decrypt, uint64_t* masks) {
    const auto key = [&](unsigned n) { return rk[decrypt ? rounds - 1 - n : n]; };
    // Which array (0 or 1) is R in round n, and the first round from n on in
    // which each array is R (`rounds` when none is left).
    unsigned r_of[48] = {}, next_r[2][49] = {};
    for (unsigned n = 0, left = 0; n < rounds; ++n) {
        r_of[n] = n % 2 == 0 ? 1 - left : left;
        if (n % 16 == 15) left = 1 - left;
    }
    next_r[0][rounds] = next_r[1][rounds] = rounds;
    for (unsigned n = rounds; n-- > 0;) {
        next_r[r_of[n]][n] = n;
        next_r[1 - r_of[n]][n] = next_r[1 - r_of[n]][n + 1];
    }
    Wiped<uint64_t[2][32]> present;  // each array's slices' present keys
    auto& now = present.value;
    const auto rekey = [&](unsigned array, unsigned n) {
        const unsigned m = next_r[array][n];
        const uint64_t k = m < rounds ? key(m) : 0;
        for (unsigned i = 0; i < 32; ++i) {
            const uint64_t to = key_bit(k, kFirstUseBit[i]);
            *masks++ = now[array][i] ^ to;
            now[array][i] = to;
        }
    };
    rekey(r_of[0], 0);
    for (unsigned n = 0; n < rounds; ++n) {
        const unsigned r = r_of[n], l = 1 - r;
        const uint64_t k = key(n);
        for (const SecondUse& u : kSecondUseList) *masks++ = now[r][u.r] ^ key_bit(k, u.key);
        rekey(l, n + 1);
        if (n % 16 == 15 && n + 1 < rounds) rekey(r_of[n + 1], n + 1);
    }
    rekey(r_of[rounds - 1], rounds);
}

// The masks of one bulk call, wiped when it ends.
struct KeyMasks {
    KeyMasks(const uint64_t* rk, unsigned rounds_, bool decrypt) : rounds(rounds_) {
        key_masks(rk, rounds, decrypt, k.value);
    }
    KeyMasks(const KeyMasks&) = delete;
    KeyMasks& operator=(const KeyMasks&) = delete;
    unsigned rounds;
    Wiped<uint64_t[kMaxKeyMasks]> k;
};

template <class G>
struct Bitslice {
    using W = typename G::W;

    // S-box J + 1's share of l ^= f(r, K): its six inputs are formed just
    // before the circuit needs them, so that few words are live at once.
    // k holds the round's 16 second-use masks, then L's 32.
    template <unsigned J>
    [[gnu::always_inline]] static inline void box(W* l, const W* r, const uint64_t* k) {
        W x[6];
        for (unsigned m = 0; m < 6; ++m) {
            constexpr unsigned first = 6 * J;
            const unsigned p = first + m;
            x[m] = kSecondUse[p] < 0 ? r[E[p] - 1] : G::xor2(r[E[p] - 1], G::splat(k[kSecondUse[p]]));
        }
        constexpr unsigned t0 = kPTargets[4 * J], t1 = kPTargets[4 * J + 1], t2 = kPTargets[4 * J + 2],
                           t3 = kPTargets[4 * J + 3];
        const uint64_t* c = k + kSecondUses;
        const W c0 = G::splat(c[t0]), c1 = G::splat(c[t1]), c2 = G::splat(c[t2]), c3 = G::splat(c[t3]);
        if constexpr (J == 0) s1<G>(x[0], x[1], x[2], x[3], x[4], x[5], l[t0], l[t1], l[t2], l[t3], c0, c1, c2, c3);
        if constexpr (J == 1) s2<G>(x[0], x[1], x[2], x[3], x[4], x[5], l[t0], l[t1], l[t2], l[t3], c0, c1, c2, c3);
        if constexpr (J == 2) s3<G>(x[0], x[1], x[2], x[3], x[4], x[5], l[t0], l[t1], l[t2], l[t3], c0, c1, c2, c3);
        if constexpr (J == 3) s4<G>(x[0], x[1], x[2], x[3], x[4], x[5], l[t0], l[t1], l[t2], l[t3], c0, c1, c2, c3);
        if constexpr (J == 4) s5<G>(x[0], x[1], x[2], x[3], x[4], x[5], l[t0], l[t1], l[t2], l[t3], c0, c1, c2, c3);
        if constexpr (J == 5) s6<G>(x[0], x[1], x[2], x[3], x[4], x[5], l[t0], l[t1], l[t2], l[t3], c0, c1, c2, c3);
        if constexpr (J == 6) s7<G>(x[0], x[1], x[2], x[3], x[4], x[5], l[t0], l[t1], l[t2], l[t3], c0, c1, c2, c3);
        if constexpr (J == 7) s8<G>(x[0], x[1], x[2], x[3], x[4], x[5], l[t0], l[t1], l[t2], l[t3], c0, c1, c2, c3);
    }

    // l ^= f(r, K) for one round's masks.
    [[gnu::always_inline]] static inline void round(W* l, const W* r, const uint64_t* k) {
        box<0>(l, r, k);
        box<1>(l, r, k);
        box<2>(l, r, k);
        box<3>(l, r, k);
        box<4>(l, r, k);
        box<5>(l, r, k);
        box<6>(l, r, k);
        box<7>(l, r, k);
    }

    [[gnu::always_inline]] static inline void rekey(W* half, const uint64_t* k) {
        for (unsigned i = 0; i < 32; ++i) half[i] = G::xor2(half[i], G::splat(k[i]));
    }

    // All rounds of DES (16) or triple DES (48) over the 64 slices, in place,
    // with key_masks' masks.
    static void crypt(W* s, const uint64_t* masks, unsigned rounds) {
        W l[32], r[32];
        for (unsigned i = 0; i < 32; ++i) {
            l[i] = s[kIpSlices[i]];
            r[i] = s[kIpSlices[32 + i]];
        }
        W *a = l, *b = r;
        rekey(b, masks);
        masks += 32;
        for (unsigned d = 0; d < rounds; d += 16) {
            // Two rounds at a time, so that the halves need no exchange.
            for (unsigned i = 0; i < 16; i += 2, masks += 96) {
                round(a, b, masks);
                round(b, a, masks + 48);
            }
            // Between the DES steps of triple DES, IP^-1 then IP leave the
            // halves exchanged.
            if (d + 16 < rounds) {
                std::swap(a, b);
                rekey(b, masks);
                masks += 32;
            }
        }
        rekey(a, masks);
        for (unsigned n = 0; n < 32; ++n) {
            s[kIpSlices[n]] = b[n];
            s[kIpSlices[32 + n]] = a[n];
        }
    }
};

// 64-bit words: 64 blocks at a time, in plain integer code.
struct Scalar64 {
    using W = uint64_t;

    template <unsigned T>
    static W fn2(W b, W c) {  // truth table T over (b, c), bit 2b + c
        if constexpr (T == 0) return 0;
        if constexpr (T == 1) return ~(b | c);
        if constexpr (T == 2) return ~b & c;
        if constexpr (T == 3) return ~b;
        if constexpr (T == 4) return b & ~c;
        if constexpr (T == 5) return ~c;
        if constexpr (T == 6) return b ^ c;
        if constexpr (T == 7) return ~(b & c);
        if constexpr (T == 8) return b & c;
        if constexpr (T == 9) return ~(b ^ c);
        if constexpr (T == 10) return c;
        if constexpr (T == 11) return ~b | c;
        if constexpr (T == 12) return b;
        if constexpr (T == 13) return b | ~c;
        if constexpr (T == 14) return b | c;
        if constexpr (T == 15) return ~W{0};
    }
    template <unsigned Imm>
    static W gate(W a, W b, W c) {
        if constexpr ((Imm & 15) == (Imm >> 4)) {
            return fn2<(Imm & 15)>(b, c);
        } else {
            const W f0 = fn2<(Imm & 15)>(b, c), f1 = fn2<(Imm >> 4)>(b, c);
            return f0 ^ (a & (f0 ^ f1));
        }
    }
    static W xor2(W a, W b) { return a ^ b; }
    static W xor3(W a, W b, W c) { return a ^ b ^ c; }
    static W xnor3(W a, W b, W c) { return ~(a ^ b ^ c); }
    static W splat(uint64_t mask) { return mask; }

    // The 64x64 bit matrix of 64 words transposed in place: bit j of word i
    // and bit i of word j trade places. Its own inverse, so the same call
    // turns blocks into slices and back.
    static void transpose(uint64_t* a) {
        uint64_t m = 0x00000000FFFFFFFFull;
        for (unsigned j = 32; j != 0; j >>= 1, m ^= m << j)
            for (unsigned k = 0; k < 64; k = (k + j + 1) & ~j) {
                const uint64_t t = ((a[k] >> j) ^ a[k + j]) & m;
                a[k + j] ^= t;
                a[k] ^= t << j;
            }
    }
};

}  // namespace des
