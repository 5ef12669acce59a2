// Bitsliced DES: W is a word of as many bits as blocks in flight, and slice
// s holds bit s (des::word_bit numbering) of every block, one per bit of W.
// IP and IP^-1 are then only a choice of which slice is which half-block
// bit, E is a choice of inputs, and the S-boxes are the gate circuits of
// des_sbox_circuits.h, so nothing is ever looked up: no memory index and no
// branch depends on the key or the data. The word type comes with G:
//   G::W, G::template gate<Imm>(a, b, c), G::xor2(a, b), G::xnor2(a, b), and
//   G::splat(mask), a word every 64-bit part of which is `mask`.
// Internal to core/des_*.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "des_sbox_circuits.h"
#include "des_tables.h"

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

// The key masks the rounds XOR into the S-box inputs: for round i of the
// walk (in the order it runs) and S-box input 6j + m, all ones where that
// round key bit is set. Built per call from the schedule, so that the
// rounds read them at fixed places.
inline void key_masks(const uint64_t* rk, unsigned rounds, bool decrypt, uint64_t* masks) {
    for (unsigned i = 0; i < rounds; ++i) {
        const uint64_t k = rk[decrypt ? rounds - 1 - i : i];
        for (unsigned j = 0; j < 8; ++j)
            for (unsigned m = 0; m < 6; ++m) masks[48 * i + 6 * j + m] = 0 - (k >> (8 * j + 5 - m) & 1);
    }
}

template <class G>
struct Bitslice {
    using W = typename G::W;

    // S-box J + 1's share of l ^= f(r, K): its six inputs are formed just
    // before the circuit needs them, so that few words are live at once.
    template <unsigned J>
    [[gnu::always_inline]] static inline void box(W* l, const W* r, const uint64_t* k) {
        W x[6];
        for (unsigned m = 0; m < 6; ++m) x[m] = G::xor2(r[E[6 * J + m] - 1], G::splat(k[6 * J + m]));
        W& o0 = l[kPTargets[4 * J]];
        W& o1 = l[kPTargets[4 * J + 1]];
        W& o2 = l[kPTargets[4 * J + 2]];
        W& o3 = l[kPTargets[4 * J + 3]];
        if constexpr (J == 0) s1<G>(x[0], x[1], x[2], x[3], x[4], x[5], o0, o1, o2, o3);
        if constexpr (J == 1) s2<G>(x[0], x[1], x[2], x[3], x[4], x[5], o0, o1, o2, o3);
        if constexpr (J == 2) s3<G>(x[0], x[1], x[2], x[3], x[4], x[5], o0, o1, o2, o3);
        if constexpr (J == 3) s4<G>(x[0], x[1], x[2], x[3], x[4], x[5], o0, o1, o2, o3);
        if constexpr (J == 4) s5<G>(x[0], x[1], x[2], x[3], x[4], x[5], o0, o1, o2, o3);
        if constexpr (J == 5) s6<G>(x[0], x[1], x[2], x[3], x[4], x[5], o0, o1, o2, o3);
        if constexpr (J == 6) s7<G>(x[0], x[1], x[2], x[3], x[4], x[5], o0, o1, o2, o3);
        if constexpr (J == 7) s8<G>(x[0], x[1], x[2], x[3], x[4], x[5], o0, o1, o2, o3);
    }

    // l ^= f(r, K) for the 48 key masks of one round.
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

    // All rounds of DES (16) or triple DES (48) over the 64 slices, in place.
    static void crypt(W* s, const uint64_t* masks, unsigned rounds) {
        W l[32], r[32];
        for (unsigned i = 0; i < 32; ++i) {
            l[i] = s[kIpSlices[i]];
            r[i] = s[kIpSlices[32 + i]];
        }
        W *a = l, *b = r;
        for (unsigned d = 0; d < rounds; d += 16) {
            // Two rounds at a time, so that the halves need no exchange.
            for (unsigned i = 0; i < 16; i += 2, masks += 96) {
                round(a, b, masks);
                round(b, a, masks + 48);
            }
            // Between the DES steps of triple DES, IP^-1 then IP leave the
            // halves exchanged.
            if (d + 16 < rounds) std::swap(a, b);
        }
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
    static W xnor2(W a, W b) { return ~(a ^ b); }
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
