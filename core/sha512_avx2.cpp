// SHA-384/512 with the message schedule of four blocks at a time in AVX2
// registers (one block per 64-bit lane) and the rounds in general registers
// with RORX (sha512_rounds.h). AVX2 has no 64-bit rotation: each one is two
// shifts and an OR, or a byte shuffle for a rotation by whole bytes.
//
// Every function that uses these instructions carries its own target
// attribute: the rest of the library is built for the baseline CPU, and this
// code only runs once sha512_avx2_path.supported() said yes.
#include <immintrin.h>

#include <cstdint>

#include "cpu_features.h"
#include "sha_paths.h"

#define CRYVANE_SHA512_PATH_TARGET CRYVANE_SHA512_AVX2_TARGET
#include "sha512_rounds.h"

#define SHA512_AVX2_FUNCTION [[gnu::target(CRYVANE_SHA512_AVX2_TARGET)]]
#define SHA512_AVX2_INLINE [[gnu::target(CRYVANE_SHA512_AVX2_TARGET), gnu::always_inline]] inline

namespace {

template <int N>
SHA512_AVX2_INLINE __m256i rotate(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}

SHA512_AVX2_INLINE __m256i rotate8(__m256i x) {
    const __m256i order = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,  //
                                           1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_shuffle_epi8(x, order);
}

// σ0(x) = ROTR1(x) ^ ROTR8(x) ^ SHR7(x)
SHA512_AVX2_INLINE __m256i sigma0(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotate<1>(x), rotate8(x)), _mm256_srli_epi64(x, 7));
}

// σ1(x) = ROTR19(x) ^ ROTR61(x) ^ SHR6(x)
SHA512_AVX2_INLINE __m256i sigma1(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotate<19>(x), rotate<61>(x)), _mm256_srli_epi64(x, 6));
}

template <int N>
SHA512_AVX2_INLINE __m128i rotate(__m128i x) {
    return _mm_or_si128(_mm_srli_epi64(x, N), _mm_slli_epi64(x, 64 - N));
}

SHA512_AVX2_INLINE __m128i rotate8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
}

// Four blocks per schedule, one per 64-bit lane of a 256-bit register.
struct Avx2Schedule {
    static constexpr std::size_t kLanes = 4;
    static constexpr int kRowsPerCall = 2;

    SHA512_AVX2_INLINE static __m256i at(const uint64_t* row) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
    }

    // W[t] at w, and W[t] + K[t] at wk.
    SHA512_AVX2_INLINE static void keep(uint64_t* w, uint64_t* wk, const uint64_t* k, __m256i word) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(w), word);
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk),
                           _mm256_add_epi64(word, _mm256_set1_epi64x(static_cast<long long>(*k))));
    }

    SHA512_AVX2_INLINE static void load(Schedule<kLanes>& wk, Words<kLanes>& w, const unsigned char* in,
                                        std::size_t blocks) {
        for (int j = 0; j < 4; ++j) {
            __m256i words[4];
            load_transposed(words, in, blocks, j);
            for (int i = 0; i < 4; ++i) keep(w[4 * j + i], wk[4 * j + i], &K[4 * j + i], words[i]);
        }
    }

    // σ on the two words of a lone block's pair.
    SHA512_AVX2_INLINE static __m128i sigma0_pair(__m128i x) {
        return _mm_xor_si128(_mm_xor_si128(rotate<1>(x), rotate8(x)), _mm_srli_epi64(x, 7));
    }
    SHA512_AVX2_INLINE static __m128i sigma1_pair(__m128i x) {
        return _mm_xor_si128(_mm_xor_si128(rotate<19>(x), rotate<61>(x)), _mm_srli_epi64(x, 6));
    }

    // W[t] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16], the rows before
    // row t at fixed distances from it.
    SHA512_AVX2_INLINE static void expand(uint64_t* w, uint64_t* wk, const uint64_t* k) {
        const __m256i near = _mm256_add_epi64(sigma1(at(w - 2 * kLanes)), at(w - 7 * kLanes));
        const __m256i far = _mm256_add_epi64(sigma0(at(w - 15 * kLanes)), at(w - 16 * kLanes));
        keep(w, wk, k, _mm256_add_epi64(near, far));
    }
};

SHA512_AVX2_FUNCTION void avx2_compress(ulong64* state, const unsigned char* blocks, std::size_t count) {
    compress<Avx2Schedule>(state, blocks, count);
}

bool avx2_supported() {
    // Decided once: the CPU does not change under a running process.
    static const bool supported = cpu_supports_target(CRYVANE_SHA512_AVX2_TARGET);
    return supported;
}

using Avx2Functions = Functions<avx2_compress, avx2_supported>;

}  // namespace

const sha512_path sha512_avx2_path = {"avx2", avx2_supported, Avx2Functions::descriptor};
