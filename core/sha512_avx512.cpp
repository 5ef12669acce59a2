// SHA-384/512 as sha512_avx2.cpp, with AVX-512's 64-bit rotations (VPRORQ)
// and three-input logic (VPTERNLOGQ) on the same 256-bit registers: each σ of
// the message schedule is four instructions instead of seven or nine.
// 256-bit registers keep the four blocks per schedule of the AVX2 path.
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

#define SHA512_AVX512_FUNCTION [[gnu::target(CRYVANE_SHA512_AVX512_TARGET)]]
#define SHA512_AVX512_INLINE [[gnu::target(CRYVANE_SHA512_AVX512_TARGET), gnu::always_inline]] inline

namespace {

// XOR of three operands as one VPTERNLOGQ truth table.
constexpr int kXor3 = 0x96;

struct Avx512Sigmas {
    // σ0(x) = ROTR1(x) ^ ROTR8(x) ^ SHR7(x)
    SHA512_AVX512_INLINE static __m256i sigma0(__m256i x) {
        return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8), _mm256_srli_epi64(x, 7),
                                         kXor3);
    }
    // σ1(x) = ROTR19(x) ^ ROTR61(x) ^ SHR6(x)
    SHA512_AVX512_INLINE static __m256i sigma1(__m256i x) {
        return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61), _mm256_srli_epi64(x, 6),
                                         kXor3);
    }
};

SHA512_AVX512_FUNCTION void avx512_compress(ulong64* state, const unsigned char* blocks, std::size_t count) {
    compress<VectorSchedule<Avx512Sigmas>>(state, blocks, count);
}

bool avx512_supported() {
    // Decided once: the CPU does not change under a running process.
    static const bool supported = cpu_supports_target(CRYVANE_SHA512_AVX512_TARGET);
    return supported;
}

using Avx512Functions = Functions<avx512_compress, avx512_supported>;

}  // namespace

const sha512_path sha512_avx512_path = {"avx512", avx512_supported, Avx512Functions::descriptor};
