// AVX-512 IFMA almost-Montgomery arithmetic in radix 2^52, two moduli in
// lock-step. Only the functions marked with kTarget use AVX-512; the choice
// to call them is made once, from CPU features (ifma_supported).
#include "mont_ifma.h"

// gcc 12's AVX-512 headers start some intrinsics from an undefined
// register (their own __Y), which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <type_traits>

#include <tommath.h>

#include "core.h"

#define IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;
constexpr unsigned kMaxWindow = 5;
constexpr std::size_t kMaxEntries = std::size_t{1} << kMaxWindow;
constexpr std::size_t kWindowsPerPoll = 16;

// The window for an exponent of `bits` bits (public): the table's
// 2^w - 1 products pay off only for long exponents.
unsigned window_for(std::size_t bits) { return bits > 256 ? 5 : bits > 64 ? 4 : bits > 16 ? 3 : 1; }

// digits[0, count) of x (n limbs, radix 2^64) in radix 2^52; every position
// is public.
void to_digits(uint64_t* d, std::size_t count, const limb* x, std::size_t n) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t bit = 52 * j, at = bit / 64, shift = bit % 64;
        uint64_t v = at < n ? x[at] >> shift : 0;
        if (shift > 12 && at + 1 < n) v |= x[at + 1] << (64 - shift);
        d[j] = v & kMask52;
    }
}

// x (n limbs) from digits[0, count); digits beyond the limbs must be zero.
void from_digits(limb* x, std::size_t n, const uint64_t* d, std::size_t count) {
    for (std::size_t i = 0; i < n; ++i) x[i] = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t bit = 52 * j, at = bit / 64, shift = bit % 64;
        if (at < n) x[at] |= d[j] << shift;
        if (shift > 12 && at + 1 < n) x[at + 1] |= d[j] >> (64 - shift);
    }
}

// Bits [pos, pos + w) of a big-endian exponent (positions public).
unsigned window_value(const unsigned char* e, std::size_t len, std::size_t pos, unsigned w) {
    unsigned v = 0;
    for (unsigned b = 0; b < w; ++b) {
        const std::size_t bit = pos + b;
        if (bit >= len * 8) break;
        v |= static_cast<unsigned>((e[len - 1 - bit / 8] >> (bit % 8)) & 1) << b;
    }
    return v;
}

inline uint64_t lo52(u128 p) { return static_cast<uint64_t>(p) & kMask52; }
inline uint64_t hi52(u128 p) { return static_cast<uint64_t>(p >> 52); }

// The reduction's part of step i, on a scalar copy of the running sum's
// digit i (`low`, carries included), so that choosing u waits on no vector
// instruction of the step: returns u for the digit x (low plus what the
// step's own products add to digit i), and moves `low` to digit i + 1 from
// `next` (the vector's digit i + 1 as the step starts, from work a step
// old, plus the halves of the step's own products that reach it), the
// halves of m_0 u and m_1 u, and the carry.
inline uint64_t choose_u(uint64_t& low, uint64_t x, uint64_t next, const IfmaModulus& m) {
    const uint64_t u = (x * m.k0) & kMask52;
    const u128 q0 = static_cast<u128>(m.m[0]) * u;
    // x + the low half of m_0 u is a multiple of 2^52.
    const uint64_t c = (x + lo52(q0)) >> 52;
    low = next + ((m.m[1] * u) & kMask52) + hi52(q0) + c;
    return u;
}

// Step i of a product by b = b_i: a_0 b reaches digit i, a_1 b and the
// high half of a_0 b digit i + 1.
inline uint64_t step(uint64_t& low, uint64_t next, const uint64_t* a, uint64_t b, const IfmaModulus& m) {
    const u128 p0 = static_cast<u128>(a[0]) * b;
    return choose_u(low, low + lo52(p0), next + ((a[1] * b) & kMask52) + hi52(p0), m);
}

IFMA_TARGET inline uint64_t lane0(__m512i x) { return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(x))); }
// u in every lane, through memory: a broadcast load takes no vector ALU port.
IFMA_TARGET inline __m512i spread(uint64_t u) {
    uint64_t slot = u;
    __asm__("" : "+m"(slot));
    return _mm512_set1_epi64(static_cast<long long>(slot));
}

IFMA_TARGET inline uint64_t lane1(__m512i x) {
    return static_cast<uint64_t>(_mm_extract_epi64(_mm512_castsi512_si128(x), 1));
}

// Two moduli's state in registers for V vectors of digits each. With Two
// false the second chain's results are never stored, and the compiler drops
// its work: one modulus alone, at half the products.
template <int V, bool Two = true>
struct Pair {
    const IfmaModulus& m1;
    const IfmaModulus& m2;
    __m512i M1[V], M2[V];

    IFMA_TARGET Pair(const IfmaModulus& a, const IfmaModulus& b) : m1(a), m2(b) {
        for (int v = 0; v < V; ++v) {
            M1[v] = _mm512_loadu_si512(a.m.data() + 8 * v);
            M2[v] = _mm512_loadu_si512(b.m.data() + 8 * v);
        }
    }

    // r1 = a1 b1 R^-1 mod m1 and r2 = a2 b2 R^-1 mod m2, each below twice
    // its modulus for inputs below twice it, digits normalised. r may be a or b.
    IFMA_TARGET void amm(uint64_t* r1, const uint64_t* a1, const uint64_t* b1, uint64_t* r2, const uint64_t* a2,
                         const uint64_t* b2) const {
        __m512i A1[V], A2[V], X1[V], X2[V];
        const __m512i zero = _mm512_setzero_si512();
        for (int v = 0; v < V; ++v) {
            A1[v] = _mm512_loadu_si512(a1 + 8 * v);
            A2[v] = _mm512_loadu_si512(a2 + 8 * v);
            X1[v] = zero;
            X2[v] = zero;
        }
        const std::size_t k = m1.digits;
        // X's digit i in a scalar register, carries included (see choose_u).
        uint64_t low1 = 0, low2 = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const uint64_t u1 = step(low1, lane1(X1[0]), a1, b1[i], m1);
            const uint64_t u2 = step(low2, lane1(X2[0]), a2, b2[i], m2);
            const __m512i B1 = _mm512_set1_epi64(static_cast<long long>(b1[i]));
            const __m512i B2 = _mm512_set1_epi64(static_cast<long long>(b2[i]));
            const __m512i U1 = _mm512_set1_epi64(static_cast<long long>(u1));
            const __m512i U2 = _mm512_set1_epi64(static_cast<long long>(u2));
            for (int v = 0; v < V; ++v) {
                X1[v] = _mm512_madd52lo_epu64(X1[v], A1[v], B1);
                X2[v] = _mm512_madd52lo_epu64(X2[v], A2[v], B2);
                X1[v] = _mm512_madd52lo_epu64(X1[v], M1[v], U1);
                X2[v] = _mm512_madd52lo_epu64(X2[v], M2[v], U2);
            }
            // Divide by 2^52: every digit moves down one lane; digit 0, whose
            // carry the scalar copy took, drops out.
            shift_down(X1);
            shift_down(X2);
            // The high halves of both products, already one digit up.
            for (int v = 0; v < V; ++v) {
                X1[v] = _mm512_madd52hi_epu64(X1[v], A1[v], B1);
                X2[v] = _mm512_madd52hi_epu64(X2[v], A2[v], B2);
                X1[v] = _mm512_madd52hi_epu64(X1[v], M1[v], U1);
                X2[v] = _mm512_madd52hi_epu64(X2[v], M2[v], U2);
            }
        }
        X1[0] = _mm512_mask_set1_epi64(X1[0], 1, static_cast<long long>(low1));
        X2[0] = _mm512_mask_set1_epi64(X2[0], 1, static_cast<long long>(low2));
        normalize(X1);
        if constexpr (Two) normalize(X2);
        for (int v = 0; v < V; ++v) {
            _mm512_storeu_si512(r1 + 8 * v, X1[v]);
            if constexpr (Two) _mm512_storeu_si512(r2 + 8 * v, X2[v]);
        }
    }

    // r1 = a1^2 2^(-52 k) mod m1 and r2 likewise: what amm(r, a, a) gives,
    // digit for digit, with fewer products. The square is 2 C + D, with C
    // the cross products a_i a_j (i < j), each formed once, and D the
    // squares a_i^2. D starts in the reduction's window X; C has a window W
    // of its own that slides with it, and step i reads digit i of the sum
    // as X_0 + 2 W_0 to choose u. r may be a.
    IFMA_TARGET void asqr(uint64_t* r1, const uint64_t* a1, uint64_t* r2, const uint64_t* a2) const {
        constexpr int kLanes = 8 * V;
        const std::size_t k = m1.digits;
        const __m512i zero = _mm512_setzero_si512();
        __m512i A1[V], A2[V], W1[V], W2[V], X1[V], X2[V];
        for (int v = 0; v < V; ++v) {
            A1[v] = _mm512_loadu_si512(a1 + 8 * v);
            A2[v] = _mm512_loadu_si512(a2 + 8 * v);
            W1[v] = W2[v] = zero;
        }
        // D: a_j^2 at digits 2j (low half) and 2j + 1 (high half); its
        // register d takes a_j for j in [4d, 4d + 4), from register d / 2.
        alignas(64) uint64_t d1[2 * kLanes], d2[2 * kLanes];
        const __m512i spread[2] = {_mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0),
                                   _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4)};
        for (int v = 0; v < V; ++v) {
            const __m512i lo1 = _mm512_madd52lo_epu64(zero, A1[v], A1[v]);
            const __m512i hi1 = _mm512_madd52hi_epu64(zero, A1[v], A1[v]);
            const __m512i lo2 = _mm512_madd52lo_epu64(zero, A2[v], A2[v]);
            const __m512i hi2 = _mm512_madd52hi_epu64(zero, A2[v], A2[v]);
            for (int h = 0; h < 2; ++h) {
                _mm512_store_si512(d1 + 8 * (2 * v + h), _mm512_permutex2var_epi64(lo1, spread[h], hi1));
                _mm512_store_si512(d2 + 8 * (2 * v + h), _mm512_permutex2var_epi64(lo2, spread[h], hi2));
            }
        }
        for (int v = 0; v < V; ++v) {
            const std::size_t first = 8 * static_cast<std::size_t>(v);
            const std::size_t have = k <= first ? 0 : k - first >= 8 ? 8 : k - first;
            const auto low = static_cast<__mmask8>((1u << have) - 1);
            X1[v] = _mm512_maskz_load_epi64(low, d1 + 8 * v);
            X2[v] = _mm512_maskz_load_epi64(low, d2 + 8 * v);
        }
        Square s{A1, A2, W1, W2, X1, X2, a1, a2, lane0(X1[0]), lane0(X2[0])};
        sqr_phases<0>(k, s);
        // The vectors' digit 0 was never read: the scalar copy holds it.
        X1[0] = _mm512_mask_set1_epi64(X1[0], 1, static_cast<long long>(s.low1));
        X2[0] = _mm512_mask_set1_epi64(X2[0], 1, static_cast<long long>(s.low2));
        // The windows now start at digit k: plus twice C and D's high digits.
        for (int v = 0; v < V; ++v) {
            X1[v] = _mm512_add_epi64(_mm512_add_epi64(X1[v], _mm512_loadu_si512(d1 + k + 8 * v)),
                                     _mm512_add_epi64(W1[v], W1[v]));
            X2[v] = _mm512_add_epi64(_mm512_add_epi64(X2[v], _mm512_loadu_si512(d2 + k + 8 * v)),
                                     _mm512_add_epi64(W2[v], W2[v]));
        }
        normalize(X1);
        if constexpr (Two) normalize(X2);
        for (int v = 0; v < V; ++v) {
            _mm512_storeu_si512(r1 + 8 * v, X1[v]);
            if constexpr (Two) _mm512_storeu_si512(r2 + 8 * v, X2[v]);
        }
        explicit_bzero(d1, sizeof d1);
        if constexpr (Two) explicit_bzero(d2, sizeof d2);
    }

    // The squaring's registers and scalars, for the steps below.
    struct Square {
        __m512i *A1, *A2, *W1, *W2, *X1, *X2;
        const uint64_t *a1, *a2;
        // X's digit i in a scalar register, carries included (see choose_u).
        uint64_t low1, low2;
    };

    // The steps in which register F is the lowest with cross products left
    // (a_j for j > i, a public mask): F takes them under a mask, the
    // registers above it whole, those below it none. Register F covers
    // digits [8F, 8F + 8), so its steps are i in [8F - 1, 8F + 7).
    template <int F>
    IFMA_TARGET __attribute__((always_inline)) inline void sqr_phases(std::size_t k, Square& s) const {
        const std::size_t from = F == 0 ? 0 : 8 * F - 1, to = std::min<std::size_t>(k, 8 * F + 7);
        for (std::size_t i = from; i < to; ++i) sqr_step<F>(i, s);
        if constexpr (F < V) sqr_phases<F + 1>(k, s);
    }

    template <int F>
    IFMA_TARGET __attribute__((always_inline)) inline void sqr_step(std::size_t i, Square& s) const {
        __m512i *A1 = s.A1, *A2 = s.A2, *W1 = s.W1, *W2 = s.W2, *X1 = s.X1, *X2 = s.X2;
        // Digit i of the sum is X's plus twice W's, which no product of this
        // step changes; of this step's products only m u reaches X's digit
        // i + 1 (W's is read afresh at the next step). The cross products'
        // window runs ahead.
        const uint64_t u1 = choose_u(s.low1, s.low1 + 2 * lane0(W1[0]), lane1(X1[0]), m1);
        const uint64_t u2 = choose_u(s.low2, s.low2 + 2 * lane0(W2[0]), lane1(X2[0]), m2);
        const __m512i B1 = _mm512_set1_epi64(static_cast<long long>(s.a1[i]));
        const __m512i B2 = _mm512_set1_epi64(static_cast<long long>(s.a2[i]));
        const auto keep = static_cast<__mmask8>(F < V ? 0xFFu << (i + 1 - 8 * F) : 0);
        if constexpr (F < V) {
            W1[F] = _mm512_mask_madd52lo_epu64(W1[F], keep, A1[F], B1);
            W2[F] = _mm512_mask_madd52lo_epu64(W2[F], keep, A2[F], B2);
            for (int v = F + 1; v < V; ++v) {
                W1[v] = _mm512_madd52lo_epu64(W1[v], A1[v], B1);
                W2[v] = _mm512_madd52lo_epu64(W2[v], A2[v], B2);
            }
        }
        const __m512i U1 = spread(u1);
        const __m512i U2 = spread(u2);
        for (int v = 0; v < V; ++v) {
            X1[v] = _mm512_madd52lo_epu64(X1[v], M1[v], U1);
            X2[v] = _mm512_madd52lo_epu64(X2[v], M2[v], U2);
        }
        // Both windows move down one digit; digit 0 (whose carry the scalar
        // copy took) drops out.
        shift_down(X1);
        shift_down(X2);
        shift_down(W1);
        shift_down(W2);
        for (int v = 0; v < V; ++v) {
            X1[v] = _mm512_madd52hi_epu64(X1[v], M1[v], U1);
            X2[v] = _mm512_madd52hi_epu64(X2[v], M2[v], U2);
        }
        if constexpr (F < V) {
            W1[F] = _mm512_mask_madd52hi_epu64(W1[F], keep, A1[F], B1);
            W2[F] = _mm512_mask_madd52hi_epu64(W2[F], keep, A2[F], B2);
            for (int v = F + 1; v < V; ++v) {
                W1[v] = _mm512_madd52hi_epu64(W1[v], A1[v], B1);
                W2[v] = _mm512_madd52hi_epu64(W2[v], A2[v], B2);
            }
        }
    }

    // The window one digit down: lane l takes lane l + 1, the top lane 0.
    IFMA_TARGET static void shift_down(__m512i* X) {
        for (int v = 0; v < V - 1; ++v) X[v] = _mm512_alignr_epi64(X[v + 1], X[v], 1);
        X[V - 1] = _mm512_alignr_epi64(_mm512_setzero_si512(), X[V - 1], 1);
    }

    // Carries every lane (each below 2^64) into 52-bit digits, in the
    // registers: one shifted add of each lane's excess, then the rare
    // carries that ripple through digits of 2^52 - 1 in one integer addition
    // on lane masks (a lane above 2^52 - 1 generates a carry, a lane equal to
    // it passes one on). No branch: the masks only select lanes.
    IFMA_TARGET static void normalize(__m512i* X) {
        const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
        const __m512i zero = _mm512_setzero_si512();
        __m512i C[V];
        for (int v = 0; v < V; ++v) {
            C[v] = _mm512_srli_epi64(X[v], 52);
            X[v] = _mm512_and_si512(X[v], mask);
        }
        for (int v = 0; v < V; ++v) X[v] = _mm512_add_epi64(X[v], _mm512_alignr_epi64(C[v], v ? C[v - 1] : zero, 7));
        uint64_t generate = 0, pass = 0;
        for (int v = 0; v < V; ++v) {
            generate |= static_cast<uint64_t>(_mm512_cmpgt_epu64_mask(X[v], mask)) << (8 * v);
            pass |= static_cast<uint64_t>(_mm512_cmpeq_epu64_mask(X[v], mask)) << (8 * v);
        }
        const uint64_t carried = ((generate << 1) + pass) ^ pass;
        const __m512i one = _mm512_set1_epi64(1);
        for (int v = 0; v < V; ++v) {
            const __mmask8 in = static_cast<__mmask8>(carried >> (8 * v));
            X[v] = _mm512_and_si512(_mm512_mask_add_epi64(X[v], in, X[v], one), mask);
        }
    }

    // dst = table[index], reading every one of its `entries` entries with
    // masked moves.
    IFMA_TARGET static void gather(uint64_t* dst, const uint64_t* table, std::size_t entries, unsigned index) {
        __m512i acc[V];
        for (int v = 0; v < V; ++v) acc[v] = _mm512_setzero_si512();
        const __m512i want = _mm512_set1_epi64(index);
        for (std::size_t e = 0; e < entries; ++e) {
            const __mmask8 hit = _mm512_cmpeq_epi64_mask(_mm512_set1_epi64(static_cast<long long>(e)), want);
            for (int v = 0; v < V; ++v)
                acc[v] = _mm512_mask_mov_epi64(acc[v], hit, _mm512_loadu_si512(table + (e * V + v) * 8));
        }
        for (int v = 0; v < V; ++v) _mm512_storeu_si512(dst + 8 * v, acc[v]);
    }
};

// r = d (digits, below 2m) reduced to [0, m): d < 2m after a multiplication
// by 1 is at most m, so one masked subtraction is enough.
void subtract_if_at_least(uint64_t* d, const uint64_t* m, std::size_t count) {
    uint64_t borrow = 0;
    uint64_t t[64];
    for (std::size_t j = 0; j < count; ++j) {
        const uint64_t s = d[j] - m[j] - borrow;
        t[j] = s & kMask52;
        borrow = s >> 63;
    }
    const uint64_t keep = uint64_t{0} - borrow;  // d < m: keep d
    for (std::size_t j = 0; j < count; ++j) d[j] = (d[j] & keep) | (t[j] & ~keep);
}

template <int V>
IFMA_TARGET int pow2(const IfmaModulus& m1, const IfmaModulus& m2, const limb* x1, const limb* x2, std::size_t n,
                     const unsigned char* e1, const unsigned char* e2, std::size_t exp_len, limb* y1, limb* y2) {
    constexpr std::size_t kLanes = 8 * V;
    const Pair<V> pair(m1, m2);
    const std::size_t bits = exp_len * 8;
    const unsigned w = window_for(bits);
    const std::size_t entries = std::size_t{1} << w;
    // Two tables of `entries` entries, then the working values.
    Limbs store(2 * kMaxEntries * kLanes + 8 * kLanes + 8);
    if (!store.data()) return MP_MEM;
    // 64-byte alignment is not needed (unaligned loads), only room.
    uint64_t* t1 = store.data();
    uint64_t* t2 = t1 + kMaxEntries * kLanes;
    uint64_t* a1 = t2 + kMaxEntries * kLanes;
    uint64_t* a2 = a1 + kLanes;
    uint64_t* p1 = a2 + kLanes;
    uint64_t* p2 = p1 + kLanes;
    uint64_t* u1 = p2 + kLanes;  // plain 1
    uint64_t* u2 = u1 + kLanes;
    uint64_t* b1 = u2 + kLanes;  // the plain inputs
    uint64_t* b2 = b1 + kLanes;

    // Entry 0: R mod m (1 in Montgomery form); entry 1: x R; entry i: x^i R.
    for (std::size_t j = 0; j < kLanes; ++j) u1[j] = u2[j] = 0;
    u1[0] = u2[0] = 1;
    pair.amm(t1, m1.rr.data(), u1, t2, m2.rr.data(), u2);
    to_digits(b1, kLanes, x1, n);
    to_digits(b2, kLanes, x2, n);
    pair.amm(t1 + kLanes, b1, m1.rr.data(), t2 + kLanes, b2, m2.rr.data());
    for (std::size_t e = 2; e < entries; ++e)
        pair.amm(t1 + e * kLanes, t1 + (e - 1) * kLanes, t1 + kLanes, t2 + e * kLanes, t2 + (e - 1) * kLanes,
                 t2 + kLanes);

    const std::size_t windows = (bits + w - 1) / w;
    if (windows == 0) {
        std::memcpy(a1, t1, kLanes * sizeof(uint64_t));
        std::memcpy(a2, t2, kLanes * sizeof(uint64_t));
    } else {
        std::size_t pos = (windows - 1) * w;
        Pair<V>::gather(a1, t1, entries, window_value(e1, exp_len, pos, w));
        Pair<V>::gather(a2, t2, entries, window_value(e2, exp_len, pos, w));
        for (std::size_t k = 1; k < windows; ++k) {
            if (k % kWindowsPerPoll == 0 && cryvane_interrupted()) return kStatusInterrupted;
            pos -= w;
            for (unsigned s = 0; s < w; ++s) pair.asqr(a1, a1, a2, a2);
            Pair<V>::gather(p1, t1, entries, window_value(e1, exp_len, pos, w));
            Pair<V>::gather(p2, t2, entries, window_value(e2, exp_len, pos, w));
            pair.amm(a1, a1, p1, a2, a2, p2);
        }
    }
    // Leave Montgomery form and reduce fully.
    pair.amm(a1, a1, u1, a2, a2, u2);
    subtract_if_at_least(a1, m1.m.data(), kLanes);
    subtract_if_at_least(a2, m2.m.data(), kLanes);
    from_digits(y1, n, a1, kLanes);
    from_digits(y2, n, a2, kLanes);
    return 0;
}

// Calls f with std::integral_constant<int, V> for V = vectors (1 to 8), the
// register count every kernel is compiled for; MP_VAL for any other.
template <class F>
int by_vectors(std::size_t vectors, F&& f) {
    switch (vectors) {
        case 1: return f(std::integral_constant<int, 1>{});
        case 2: return f(std::integral_constant<int, 2>{});
        case 3: return f(std::integral_constant<int, 3>{});
        case 4: return f(std::integral_constant<int, 4>{});
        case 5: return f(std::integral_constant<int, 5>{});
        case 6: return f(std::integral_constant<int, 6>{});
        case 7: return f(std::integral_constant<int, 7>{});
        case 8: return f(std::integral_constant<int, 8>{});
        default: return MP_VAL;
    }
}

// Lock-step kernels take two moduli of one digit count.
bool same_shape(const IfmaModulus& m1, const IfmaModulus& m2) {
    return m1.vectors == m2.vectors && m1.digits == m2.digits;
}

}  // namespace

bool ifma_supported() {
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return supported;
}

int ifma_prepare(IfmaModulus& ifma, const Mont& mont, std::size_t bytes) {
    const std::size_t k = (8 * bytes + 2 + 51) / 52;
    const std::size_t vectors = (k + 7) / 8;
    if (bytes == 0 || vectors > 8) return MP_VAL;
    ifma.digits = k;
    ifma.vectors = vectors;
    ifma.k0 = mont.m0inv() & kMask52;
    ifma.m = Limbs(8 * vectors);
    ifma.rr = Limbs(8 * vectors);
    Limbs rr(mont.limbs());
    if (!ifma.m.data() || !ifma.rr.data() || !rr.data()) return MP_MEM;
    to_digits(ifma.m.data(), 8 * vectors, mont.modulus(), mont.limbs());
    const int err = mont.power_of_two(rr.data(), 104 * k);
    if (err != 0) return err;
    to_digits(ifma.rr.data(), 8 * vectors, rr.data(), mont.limbs());
    return 0;
}

namespace {

template <int V>
IFMA_TARGET void mul2(const IfmaModulus& m1, const IfmaModulus& m2, uint64_t* r1, const uint64_t* a1,
                      const uint64_t* b1, uint64_t* r2, const uint64_t* a2, const uint64_t* b2) {
    const Pair<V> pair(m1, m2);
    pair.amm(r1, a1, b1, r2, a2, b2);
}

template <int V>
IFMA_TARGET void finish_rounds(const IfmaModulus& m, const limb* z1, const limb* z2, std::size_t n, uint64_t s,
                               unsigned twos, uint64_t* pass1, uint64_t* pass2) {
    constexpr std::size_t kLanes = 8 * V;
    const Pair<V> pair(m, m);
    alignas(64) uint64_t x1[kLanes], x2[kLanes], c[kLanes], one[kLanes], minus_one[kLanes], unit[kLanes] = {1};
    // 1 and -1 in Montgomery form, fully reduced: R mod m and m - R mod m.
    pair.amm(one, m.rr.data(), unit, x2, m.rr.data(), unit);
    subtract_if_at_least(one, m.m.data(), kLanes);
    uint64_t borrow = 0;
    for (std::size_t j = 0; j < kLanes; ++j) {
        const uint64_t d = m.m[j] - one[j] - borrow;
        minus_one[j] = d & kMask52;
        borrow = d >> 63;
    }
    to_digits(x1, kLanes, z1, n);
    to_digits(x2, kLanes, z2, n);
    pair.amm(x1, x1, m.rr.data(), x2, x2, m.rr.data());  // z R
    uint64_t good1 = 0, good2 = 0;
    for (unsigned r = 0; r < twos; ++r) {
        // Fully reduced copies to compare: 1 at the start, -1 before the end.
        const uint64_t first = uint64_t{0} - static_cast<uint64_t>(r == 0);  // public
        const uint64_t before_end = uint64_t{0} - ((static_cast<uint64_t>(r) - s) >> 63);  // r < s
        std::memcpy(c, x1, sizeof c);
        subtract_if_at_least(c, m.m.data(), kLanes);
        good1 |= (limbs_equal_ct(c, one, kLanes) & first) | (limbs_equal_ct(c, minus_one, kLanes) & before_end);
        std::memcpy(c, x2, sizeof c);
        subtract_if_at_least(c, m.m.data(), kLanes);
        good2 |= (limbs_equal_ct(c, one, kLanes) & first) | (limbs_equal_ct(c, minus_one, kLanes) & before_end);
        pair.asqr(x1, x1, x2, x2);
    }
    *pass1 = good1;
    *pass2 = good2;
    explicit_bzero(x1, sizeof x1);
    explicit_bzero(x2, sizeof x2);
    explicit_bzero(c, sizeof c);
}

template <int V>
IFMA_TARGET void sqr2(const IfmaModulus& m1, const IfmaModulus& m2, uint64_t* r1, const uint64_t* a1, uint64_t* r2,
                      const uint64_t* a2) {
    const Pair<V> pair(m1, m2);
    pair.asqr(r1, a1, r2, a2);
}

template <int V, bool Two>
IFMA_TARGET int pow_u64(const IfmaModulus& m1, const IfmaModulus& m2, const limb* x1, const limb* x2, std::size_t n,
                        uint64_t e, limb* y1, limb* y2) {
    constexpr std::size_t kLanes = 8 * V;
    const Pair<V, Two> pair(m1, m2);
    alignas(64) uint64_t base1[kLanes], base2[kLanes], acc1[kLanes], acc2[kLanes], unit[kLanes] = {1};
    to_digits(acc1, kLanes, x1, n);
    to_digits(acc2, kLanes, x2, n);
    pair.amm(base1, acc1, m1.rr.data(), base2, acc2, m2.rr.data());  // x R
    std::memcpy(acc1, base1, sizeof acc1);
    std::memcpy(acc2, base2, sizeof acc2);
    if (e == 0) pair.amm(acc1, m1.rr.data(), unit, acc2, m2.rr.data(), unit);  // R: 1 in Montgomery form
    for (int bit = e ? 62 - __builtin_clzll(e) : -1; bit >= 0; --bit) {
        pair.asqr(acc1, acc1, acc2, acc2);
        if ((e >> bit) & 1) pair.amm(acc1, acc1, base1, acc2, acc2, base2);
    }
    pair.amm(acc1, acc1, unit, acc2, acc2, unit);
    subtract_if_at_least(acc1, m1.m.data(), kLanes);
    from_digits(y1, n, acc1, kLanes);
    if constexpr (Two) {
        subtract_if_at_least(acc2, m2.m.data(), kLanes);
        from_digits(y2, n, acc2, kLanes);
    }
    return 0;
}

// rr = R^2 mod m, below 2m, from r = R 2^a mod m (digits): j squarings,
// each doubling the power of 2 beside R, reach R 2^(a 2^j) = R^2 for
// 52 k = a 2^j.
template <int V>
IFMA_TARGET void square_up(const IfmaModulus& m, uint64_t* r, std::size_t j) {
    const Pair<V, false> pair(m, m);
    for (std::size_t i = 0; i < j; ++i) pair.asqr(r, r, r, r);
}

}  // namespace

int ifma_prepare_public(IfmaModulus& ifma, const limb* m, std::size_t n, std::size_t bytes) {
    const std::size_t k = (8 * bytes + 2 + 51) / 52;
    const std::size_t vectors = (k + 7) / 8;
    if (bytes == 0 || vectors > 8 || n == 0) return MP_VAL;
    std::size_t bits = 64 * n;
    while (bits > 0 && ((m[(bits - 1) / 64] >> ((bits - 1) % 64)) & 1) == 0) --bits;  // public
    if (bits < 2) return MP_VAL;
    ifma.digits = k;
    ifma.vectors = vectors;
    limb inv = m[0];
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    ifma.k0 = (limb{0} - inv) & kMask52;
    ifma.m = Limbs(8 * vectors);
    ifma.rr = Limbs(8 * vectors);
    Limbs x(n + 1);
    if (!ifma.m.data() || !ifma.rr.data() || !x.data()) return MP_MEM;
    to_digits(ifma.m.data(), 8 * vectors, m, n);

    // 2^bits - m, then doublings (with one subtraction each) to R 2^a.
    std::size_t a = 52 * k, j = 0;
    while (a % 2 == 0) {
        a /= 2;
        ++j;
    }
    for (std::size_t i = 0; i <= n; ++i) x[i] = 0;
    x[bits / 64] = limb{1} << (bits % 64);
    limb borrow = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        const u128 d = static_cast<u128>(x[i]) - (i < n ? m[i] : 0) - borrow;
        x[i] = static_cast<limb>(d);
        borrow = static_cast<limb>(d >> 64) & 1;
    }
    for (std::size_t i = bits; i < 52 * k + a; ++i) {
        limb top = 0;
        for (std::size_t w = 0; w <= n; ++w) {
            const limb v = x[w];
            x[w] = (v << 1) | top;
            top = v >> 63;
        }
        // x < 2m after doubling: subtract m when x >= m (public values).
        bool at_least = x[n] != 0;
        for (std::size_t w = n; !at_least && w-- > 0;) {
            if (x[w] != m[w]) {
                at_least = x[w] > m[w];
                break;
            }
            if (w == 0) at_least = true;
        }
        if (at_least) {
            borrow = 0;
            for (std::size_t w = 0; w <= n; ++w) {
                const u128 d = static_cast<u128>(x[w]) - (w < n ? m[w] : 0) - borrow;
                x[w] = static_cast<limb>(d);
                borrow = static_cast<limb>(d >> 64) & 1;
            }
        }
    }
    to_digits(ifma.rr.data(), 8 * vectors, x.data(), n);
    return by_vectors(vectors, [&](auto v) {
        square_up<v.value>(ifma, ifma.rr.data(), j);
        return 0;
    });
}

int ifma_pow2_u64_vartime(const IfmaModulus& m1, const IfmaModulus& m2, const limb* x1, const limb* x2, std::size_t n,
                          uint64_t e, limb* y1, limb* y2) {
    if (!same_shape(m1, m2)) return MP_VAL;
    return by_vectors(m1.vectors, [&](auto v) { return pow_u64<v.value, true>(m1, m2, x1, x2, n, e, y1, y2); });
}

int ifma_pow_u64_vartime(const IfmaModulus& m, const limb* x, std::size_t n, uint64_t e, limb* y) {
    return by_vectors(m.vectors, [&](auto v) { return pow_u64<v.value, false>(m, m, x, x, n, e, y, y); });
}

int ifma_mul2(const IfmaModulus& m1, const IfmaModulus& m2, uint64_t* r1, const uint64_t* a1, const uint64_t* b1,
              uint64_t* r2, const uint64_t* a2, const uint64_t* b2) {
    if (!same_shape(m1, m2)) return MP_VAL;
    return by_vectors(m1.vectors, [&](auto v) {
        mul2<v.value>(m1, m2, r1, a1, b1, r2, a2, b2);
        return 0;
    });
}

int ifma_pow2_ct(const IfmaModulus& m1, const IfmaModulus& m2, const limb* x1, const limb* x2, std::size_t n,
                 const unsigned char* e1, const unsigned char* e2, std::size_t exp_len, limb* y1, limb* y2) {
    if (!same_shape(m1, m2)) return MP_VAL;
    return by_vectors(m1.vectors,
                      [&](auto v) { return pow2<v.value>(m1, m2, x1, x2, n, e1, e2, exp_len, y1, y2); });
}

int ifma_sqr2(const IfmaModulus& m1, const IfmaModulus& m2, uint64_t* r1, const uint64_t* a1, uint64_t* r2,
              const uint64_t* a2) {
    if (!same_shape(m1, m2)) return MP_VAL;
    return by_vectors(m1.vectors, [&](auto v) {
        sqr2<v.value>(m1, m2, r1, a1, r2, a2);
        return 0;
    });
}

int ifma_finish_rounds2(const IfmaModulus& m, const limb* z1, const limb* z2, std::size_t n, limb s, unsigned twos,
                        limb* pass1, limb* pass2) {
    return by_vectors(m.vectors, [&](auto v) {
        finish_rounds<v.value>(m, z1, z2, n, s, twos, pass1, pass2);
        return 0;
    });
}
