// SHA-384/512 (FIPS 180-4) with the message schedule of several blocks
// side by side in vector registers, one block per 64-bit lane, and the 80
// rounds of each block in general registers reading W[t] + K[t] from that
// schedule as one memory operand per round. The schedule depends only on
// the blocks, not on the chaining value, so the next group's is made among
// the rounds of this one; a lone block makes its own in pairs of words.
//
// For core/sha512_*.cpp only: each path file defines
// CRYVANE_SHA512_PATH_TARGET, supplies its schedule (Path::kLanes, load,
// expand, the σ functions on pairs) and instantiates the rest under that
// target (RORX with BMI2 in the rounds).
#pragma once

#include <immintrin.h>
#include <tomcrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sha_frame.h"
#include "sha_paths.h"

namespace sha512_detail {

// The round constants K[0..79].
alignas(64) inline constexpr uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// W[t] + K[t] of up to Lanes blocks, block b in column b, and W[t] alone.
template <std::size_t Lanes>
using Schedule = uint64_t[80][Lanes];
template <std::size_t Lanes>
using Words = uint64_t[80][Lanes];

}  // namespace sha512_detail

// What follows is compiled once per path, with that path's instruction sets
// (CRYVANE_SHA512_PATH_TARGET, defined before this header is included), so
// each path file gets its own copy.
#ifndef CRYVANE_SHA512_PATH_TARGET
#error "define CRYVANE_SHA512_PATH_TARGET to the path's target string first"
#endif
#define CRYVANE_SHA512_INLINE [[gnu::target(CRYVANE_SHA512_PATH_TARGET), gnu::always_inline]] inline

namespace {

using namespace sha512_detail;

template <int N>
CRYVANE_SHA512_INLINE uint64_t ror(uint64_t x) {
    return x >> N | x << (64 - N);
}

// b ^ c and b & c of a round, which the round before makes as its a ^ b and
// a & b.
struct Pair {
    uint64_t x, n;
};

// One round. Only d and h change; the caller renames the rest. Each round
// waits on the one before through two chains, and both are kept four
// operations long (Σ takes three):
//   e: the new e is d + T1, T1 = h + W + K + Ch(e, f, g) + Σ1(e); d + h + W + K
//      and then Ch are added while Σ1 is computed, so one addition follows it.
//      Ch(e, f, g) is ((f ^ g) & e) ^ g, with f ^ g ready early.
//   a: the new a is T1 + Maj(a, b, c) + Σ0(a). Maj(a, b, c) is
//      (a & (b ^ c)) ^ (b & c), two operations after a, with b ^ c and b & c
//      carried from the round before in `bc`.
CRYVANE_SHA512_INLINE void round(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                                 uint64_t& h, uint64_t wk, Pair& bc) {
    const uint64_t hw = h + wk;
    const uint64_t ch = ((f ^ g) & e) ^ g;
    const uint64_t s1 = ror<14>(e) ^ ror<18>(e) ^ ror<41>(e);
    const uint64_t t1 = (hw + ch) + s1;
    d = ((d + hw) + ch) + s1;
    const uint64_t maj = (a & bc.x) ^ bc.n;
    h = (t1 + maj) + (ror<28>(a) ^ ror<34>(a) ^ ror<39>(a));
    bc = {a ^ b, a & b};
}

// The 80 rounds of one block, its W[t] + K[t] at wk[Stride * t]; between
// groups of eight rounds, `beside()` runs work that does not depend on them
// (the next blocks' schedule), to fill the slots the rounds' chain leaves.
template <std::size_t Stride, typename Beside>
CRYVANE_SHA512_INLINE void rounds(ulong64 state[8], const uint64_t* wk, Beside& beside) {
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    Pair bc{b ^ c, b & c};
    for (int t = 0; t < 80; t += 8, wk += 8 * Stride) {
        beside();
        round(a, b, d, e, f, g, h, wk[0 * Stride], bc);
        round(h, a, c, d, e, f, g, wk[1 * Stride], bc);
        round(g, h, b, c, d, e, f, wk[2 * Stride], bc);
        round(f, g, a, b, c, d, e, wk[3 * Stride], bc);
        round(e, f, h, a, b, c, d, wk[4 * Stride], bc);
        round(d, e, g, h, a, b, c, wk[5 * Stride], bc);
        round(c, d, f, g, h, a, b, wk[6 * Stride], bc);
        round(b, c, e, f, g, h, a, wk[7 * Stride], bc);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Message words are big-endian.
CRYVANE_SHA512_INLINE __m256i byte_swap(__m256i x) {
    const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(x, order);
}

// Words 4j to 4j+3 of four blocks at `in` (the first `blocks` of them; the
// other lanes are zero), as w[i] holding word 4j+i of block b in lane b.
CRYVANE_SHA512_INLINE void load_transposed(__m256i (&w)[4], const unsigned char* in, std::size_t blocks, int j) {
    const std::size_t at = 32 * static_cast<std::size_t>(j);
    __m256i r[4];
    for (std::size_t b = 0; b < 4; ++b)
        r[b] = b < blocks ? byte_swap(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 128 * b + at)))
                          : _mm256_setzero_si256();
    const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]), t1 = _mm256_unpackhi_epi64(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]), t3 = _mm256_unpackhi_epi64(r[2], r[3]);
    w[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    w[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    w[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    w[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// Rows of a schedule made among the rounds, where the vector units would
// otherwise wait on the rounds' chain: Path::expand(w, wk, k) makes row t of
// W and of W + K from the rows before it, w and wk pointing at row t and k at
// K[t]. Each call makes Path::kRowsPerCall rows while `rows` last.
template <typename Path>
struct ScheduleRows {
    uint64_t* w;
    uint64_t* wk;
    const uint64_t* k;
    std::size_t rows;

    CRYVANE_SHA512_INLINE void operator()() {
        for (int i = 0; i < Path::kRowsPerCall; ++i)
            if (rows != 0) {
                Path::expand(w, wk, k);
                w += Path::kLanes;
                wk += Path::kLanes;
                ++k;
                --rows;
            }
    }
};

// The schedule of a lone block, two rows per 128-bit register: W[t] and
// W[t+1] need nothing newer than W[t-1], so a pair is one step. Rows 0 to
// 15 are loaded at once; each call among the rounds then makes four pairs,
// sixteen rows ahead of the rounds that read them. Path::sigma0_pair and
// sigma1_pair are the path's σ on two words.
template <typename Path>
struct PairRows {
    uint64_t* w;   // W[t], t even
    uint64_t* wk;  // W[t] + K[t]
    const uint64_t* k;
    int pairs;     // left to make

    CRYVANE_SHA512_INLINE static __m128i at(const uint64_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    CRYVANE_SHA512_INLINE void load(const unsigned char* in) {
        const __m128i order = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        for (int t = 0; t < 16; t += 2) {
            const __m128i words = _mm_shuffle_epi8(at(reinterpret_cast<const uint64_t*>(in + 8 * t)), order);
            _mm_store_si128(reinterpret_cast<__m128i*>(w + t), words);
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + t), _mm_add_epi64(words, at(k + t)));
        }
        w += 16;
        wk += 16;
        k += 16;
    }

    CRYVANE_SHA512_INLINE void operator()() {
        for (int i = 0; i < 4 && pairs != 0; ++i, --pairs, w += 2, wk += 2, k += 2) {
            // W[t] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16], two at once.
            const __m128i near = _mm_add_epi64(Path::sigma1_pair(at(w - 2)), at(w - 7));
            const __m128i far = _mm_add_epi64(Path::sigma0_pair(at(w - 15)), at(w - 16));
            const __m128i words = _mm_add_epi64(near, far);
            _mm_store_si128(reinterpret_cast<__m128i*>(w), words);
            _mm_store_si128(reinterpret_cast<__m128i*>(wk), _mm_add_epi64(words, at(k)));
        }
    }
};

// Compresses one block, its schedule made in pairs among its rounds.
template <typename Path>
CRYVANE_SHA512_INLINE void compress_one(ulong64 state[8], const unsigned char* in) {
    alignas(16) uint64_t w[80], wk[80];
    PairRows<Path> rows{w, wk, K, 32};
    rows.load(in);
    rounds<1>(state, wk, rows);
    explicit_bzero(w, sizeof w);
    explicit_bzero(wk, sizeof wk);
}

// Compresses `count` blocks, Path::kLanes at a time. Path::load fills rows 0
// to 15 of W and of W + K for `blocks` (1 to kLanes) blocks at `in`, reading
// nothing past them; rows 16 to 79 of the next group are made among the
// rounds of this one (each of its kLanes blocks makes 64 / kLanes of them in
// eight of its ten calls). Only the first group's schedule is made up front;
// fewer blocks than that go one at a time.
// The schedules hold message words, so they are wiped before they go out of
// scope.
template <typename Path>
CRYVANE_SHA512_INLINE void compress(ulong64 state[8], const unsigned char* in, std::size_t count) {
    constexpr std::size_t kLanes = Path::kLanes;
    static_assert(64 % kLanes == 0 && 64 / kLanes <= 10 * Path::kRowsPerCall, "too few calls for the next schedule");
    if (count == 0) return;
    if (count < kLanes) {
        // Too few blocks to fill the lanes: one at a time is faster.
        for (; count > 0; --count, in += 128) compress_one<Path>(state, in);
        return;
    }
    alignas(64) Schedule<kLanes> wk[2];
    alignas(64) Words<kLanes> w;
    std::size_t now = count < kLanes ? count : kLanes;
    Path::load(wk[0], w, in, now);
    ScheduleRows<Path> first{w[16], wk[0][16], &K[16], 64};
    while (first.rows != 0) first();
    bool used_both = false;
    for (int current = 0; count > 0; current ^= 1) {
        const unsigned char* next_in = in + 128 * now;
        // A group short of kLanes blocks is the last one.
        const std::size_t rest = count - now, next = rest < kLanes ? rest : kLanes;
        if (next != 0) {
            used_both = true;
            Path::load(wk[current ^ 1], w, next_in, next);
        }
        ScheduleRows<Path> beside{w[16], wk[current ^ 1][16], &K[16], 0};
        for (std::size_t b = 0; b < now; ++b) {
            beside.rows = next != 0 ? 64 / kLanes : 0;
            rounds<kLanes>(state, &wk[current][0][b], beside);
        }
        in = next_in;
        count = rest;
        now = next;
    }
    explicit_bzero(wk[0], sizeof wk[0]);
    if (used_both) explicit_bzero(wk[1], sizeof wk[1]);
    explicit_bzero(w, sizeof w);
}

// The descriptors' functions over one path's compression function; init is
// libtomcrypt's (it only sets the initial hash value), with the null state
// it would abort on answered here.
template <void (*Compress)(ulong64*, const unsigned char*, std::size_t), bool (*Supported)()>
struct Functions {
    static int init384(hash_state* md) { return md ? sha384_init(md) : CRYPT_INVALID_ARG; }
    static int init512(hash_state* md) { return md ? sha512_init(md) : CRYPT_INVALID_ARG; }
    static int process(hash_state* md, const unsigned char* in, unsigned long inlen) {
        return md ? sha_process(md->sha512, Compress, in, inlen) : CRYPT_INVALID_ARG;
    }
    static int done384(hash_state* md, unsigned char* out) {
        return md && out ? sha_done(md->sha512, Compress, out, 6) : CRYPT_INVALID_ARG;
    }
    static int done512(hash_state* md, unsigned char* out) {
        return md && out ? sha_done(md->sha512, Compress, out, 8) : CRYPT_INVALID_ARG;
    }
    static int test384() {
        if (!Supported()) return CRYPT_NOP;
        return sha_self_test(descriptor384(),
                             "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                             "8086072ba1e7cc2358baeca134c825a7");
    }
    static int test512() {
        if (!Supported()) return CRYPT_NOP;
        return sha_self_test(descriptor512(),
                             "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                             "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    }
    // Built at the first call rather than at static initialisation, so that
    // start-up run from another file's static initialiser finds them ready.
    static const ltc_hash_descriptor& descriptor384() {
        static const ltc_hash_descriptor d = sha_with_functions(sha384_desc, init384, process, done384, test384);
        return d;
    }
    static const ltc_hash_descriptor& descriptor512() {
        static const ltc_hash_descriptor d = sha_with_functions(sha512_desc, init512, process, done512, test512);
        return d;
    }
    static const ltc_hash_descriptor& descriptor(sha512_kind kind) {
        return kind == sha512_kind::sha384 ? descriptor384() : descriptor512();
    }
};

}  // namespace

#undef CRYVANE_SHA512_INLINE
