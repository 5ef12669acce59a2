// SHA-384/512 as sha512_avx2.cpp, with the message schedule of eight blocks
// at a time in 512-bit registers, and AVX-512's 64-bit rotations (VPRORQ)
// and three-input logic (VPTERNLOGQ): each σ is four instructions for eight
// blocks, where AVX2 takes seven or nine for four.
//
// Every function that uses these instructions carries its own target
// attribute: the rest of the library is built for the baseline CPU, and this
// code only runs once sha512_avx512_path.supported() said yes.
#include <immintrin.h>

#include <cstdint>

#include "cpu_features.h"
#include "sha_paths.h"

#define CRYVANE_SHA512_PATH_TARGET CRYVANE_SHA512_AVX512_TARGET
#include "sha512_rounds.h"

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which it
// then reports as used uninitialized wherever they are inlined (GCC bug
// 105593); nothing here reads an undefined value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define SHA512_AVX512_FUNCTION [[gnu::target(CRYVANE_SHA512_AVX512_TARGET)]]
#define SHA512_AVX512_INLINE [[gnu::target(CRYVANE_SHA512_AVX512_TARGET), gnu::always_inline]] inline

namespace {

// XOR of three operands as one VPTERNLOGQ truth table.
constexpr int kXor3 = 0x96;

// σ0(x) = ROTR1(x) ^ ROTR8(x) ^ SHR7(x)
SHA512_AVX512_INLINE __m512i sigma0(__m512i x) {
    return _mm512_ternarylogic_epi64(_mm512_ror_epi64(x, 1), _mm512_ror_epi64(x, 8), _mm512_srli_epi64(x, 7), kXor3);
}

// σ1(x) = ROTR19(x) ^ ROTR61(x) ^ SHR6(x)
SHA512_AVX512_INLINE __m512i sigma1(__m512i x) {
    return _mm512_ternarylogic_epi64(_mm512_ror_epi64(x, 19), _mm512_ror_epi64(x, 61), _mm512_srli_epi64(x, 6),
                                     kXor3);
}

// Eight blocks per schedule, one per 64-bit lane of a 512-bit register.
struct Avx512Schedule {
    static constexpr std::size_t kLanes = 8;
    static constexpr int kRowsPerCall = 1;

    SHA512_AVX512_INLINE static __m512i at(const uint64_t* row) { return _mm512_load_si512(row); }

    // W[t] at w, and W[t] + K[t] at wk.
    SHA512_AVX512_INLINE static void keep(uint64_t* w, uint64_t* wk, const uint64_t* k, __m512i word) {
        _mm512_store_si512(w, word);
        _mm512_store_si512(wk, _mm512_add_epi64(word, _mm512_set1_epi64(static_cast<long long>(*k))));
    }

    SHA512_AVX512_INLINE static void load(Schedule<kLanes>& wk, Words<kLanes>& w, const unsigned char* in,
                                          std::size_t blocks) {
        for (int j = 0; j < 4; ++j) {
            // Blocks 0 to 3 into the low halves, 4 to 7 into the high ones.
            __m256i low[4], high[4];
            load_transposed(low, in, blocks, j);
            if (blocks > 4)
                load_transposed(high, in + 4 * 128, blocks - 4, j);
            else
                high[0] = high[1] = high[2] = high[3] = _mm256_setzero_si256();
            for (int i = 0; i < 4; ++i)
                keep(w[4 * j + i], wk[4 * j + i], &K[4 * j + i],
                     _mm512_inserti64x4(_mm512_castsi256_si512(low[i]), high[i], 1));
        }
    }

    // σ on the two words of a lone block's pair.
    SHA512_AVX512_INLINE static __m128i sigma0_pair(__m128i x) {
        return _mm_ternarylogic_epi64(_mm_ror_epi64(x, 1), _mm_ror_epi64(x, 8), _mm_srli_epi64(x, 7), kXor3);
    }
    SHA512_AVX512_INLINE static __m128i sigma1_pair(__m128i x) {
        return _mm_ternarylogic_epi64(_mm_ror_epi64(x, 19), _mm_ror_epi64(x, 61), _mm_srli_epi64(x, 6), kXor3);
    }

    // W[t] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16], the rows before
    // row t at fixed distances from it.
    SHA512_AVX512_INLINE static void expand(uint64_t* w, uint64_t* wk, const uint64_t* k) {
        const __m512i near = _mm512_add_epi64(sigma1(at(w - 2 * kLanes)), at(w - 7 * kLanes));
        const __m512i far = _mm512_add_epi64(sigma0(at(w - 15 * kLanes)), at(w - 16 * kLanes));
        keep(w, wk, k, _mm512_add_epi64(near, far));
    }
};

SHA512_AVX512_FUNCTION void avx512_compress(ulong64* state, const unsigned char* blocks, std::size_t count) {
    compress<Avx512Schedule>(state, blocks, count);
}

bool avx512_supported() {
    // Decided once: the CPU does not change under a running process.
    static const bool supported = cpu_supports_target(CRYVANE_SHA512_AVX512_TARGET);
    return supported;
}

using Avx512Functions = Functions<avx512_compress, avx512_supported>;

}  // namespace

const sha512_path sha512_avx512_path = {"avx512", avx512_supported, Avx512Functions::descriptor};

#pragma GCC diagnostic pop
