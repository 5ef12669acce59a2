// AES on VAES: the AES-NI descriptor's key setup, lone-block functions and
// CBC encryption, with ECB (both directions) and CBC decryption running
// sixteen blocks at a time in four 512-bit registers.
//
// Every function that uses these instructions carries its own target
// attribute: the rest of the library is built for the baseline CPU, and this
// code only runs once aes_vaes_path.supported() said yes.
#include <immintrin.h>

#include <cstring>

#include "aes_ni.h"

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which it
// then reports as used uninitialized wherever they are inlined (GCC bug
// 105593); nothing here reads an undefined value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define VAES_FUNCTION [[gnu::target(CRYVANE_VAES_TARGET)]]
#define VAES_INLINE [[gnu::target(CRYVANE_VAES_TARGET), gnu::always_inline]] inline

namespace {

// Registers per step, four blocks in each. With a latency of several cycles
// per round and one or two rounds issued per cycle, four independent
// registers keep the AES units busy; the round keys and the step's data
// still fit in the 32 vector registers.
constexpr unsigned long kRegisters = 4;
constexpr unsigned long kStep = 4 * kRegisters;

// One direction's round keys, each in all four lanes, wiped when the call ends.
template <int Rounds>
struct WideKeys {
    VAES_FUNCTION explicit WideKeys(const unsigned char (*rk)[16]) {
        for (int r = 0; r <= Rounds; ++r)
            k[r] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk[r])));
    }
    WideKeys(const WideKeys&) = delete;
    WideKeys& operator=(const WideKeys&) = delete;
    ~WideKeys() { explicit_bzero(k, sizeof k); }
    __m512i k[Rounds + 1];
};

template <int Rounds, bool Decrypt>
VAES_INLINE void crypt(__m512i (&b)[kRegisters], const __m512i* k) {
    for (unsigned i = 0; i < kRegisters; ++i) b[i] = _mm512_xor_si512(b[i], k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r)
        for (unsigned i = 0; i < kRegisters; ++i)
            b[i] = Decrypt ? _mm512_aesdec_epi128(b[i], k[r]) : _mm512_aesenc_epi128(b[i], k[r]);
    for (unsigned i = 0; i < kRegisters; ++i)
        b[i] = Decrypt ? _mm512_aesdeclast_epi128(b[i], k[Rounds]) : _mm512_aesenclast_epi128(b[i], k[Rounds]);
}

// Which 64-bit lanes of register r hold real blocks when `blocks` (< kStep)
// are left: masked loads and stores touch nothing outside them, and a
// register without any is not addressed at all.
VAES_INLINE __mmask8 lanes(unsigned long blocks, unsigned r) {
    const unsigned long first = 4 * static_cast<unsigned long>(r);
    if (blocks <= first) return 0;
    const unsigned long here = blocks - first >= 4 ? 4 : blocks - first;
    return static_cast<__mmask8>((1u << (2 * here)) - 1);
}

VAES_INLINE void load_step(__m512i (&b)[kRegisters], const unsigned char* in, unsigned long blocks) {
    for (unsigned r = 0; r < kRegisters; ++r) {
        if (blocks >= kStep)
            b[r] = _mm512_loadu_si512(in + 64 * r);
        else {
            const __mmask8 m = lanes(blocks, r);
            b[r] = m != 0 ? _mm512_maskz_loadu_epi64(m, in + 64 * r) : _mm512_setzero_si512();
        }
    }
}

VAES_INLINE void store_step(unsigned char* out, const __m512i (&b)[kRegisters], unsigned long blocks) {
    for (unsigned r = 0; r < kRegisters; ++r) {
        if (blocks >= kStep)
            _mm512_storeu_si512(out + 64 * r, b[r]);
        else if (const __mmask8 m = lanes(blocks, r); m != 0)
            _mm512_mask_storeu_epi64(out + 64 * r, m, b[r]);
    }
}

// Whole steps, then what is left as one step with masked loads and stores.
template <int Rounds, bool Decrypt>
VAES_FUNCTION void ecb_blocks(const AesNiKey* key, const unsigned char* in, unsigned char* out,
                              unsigned long blocks) {
    const WideKeys<Rounds> keys(Decrypt ? key->dec : key->enc);
    while (blocks > 0) {
        __m512i b[kRegisters];
        load_step(b, in, blocks);
        crypt<Rounds, Decrypt>(b, keys.k);
        store_step(out, b, blocks);
        const unsigned long done = blocks < kStep ? blocks : kStep;
        blocks -= done, in += 16 * done, out += 16 * done;
    }
}

// Each register's blocks are XORed with the ciphertext blocks one place
// before them: lane 3 of the previous register (or of the chaining value)
// followed by lanes 0-2 of its own. The whole step is read before any of it
// is written, so out may equal in.
template <int Rounds>
VAES_FUNCTION void cbc_decrypt_blocks(const AesNiKey* key, const unsigned char* in, unsigned char* out,
                                      unsigned long blocks, unsigned char* iv) {
    if (blocks == 0) return;
    const WideKeys<Rounds> keys(key->dec);
    // The next chaining value, saved before an in-place call overwrites it.
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (blocks - 1)));
    __m512i chain = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(iv)));
    while (blocks > 0) {
        __m512i c[kRegisters], b[kRegisters];
        load_step(c, in, blocks);
        for (unsigned r = 0; r < kRegisters; ++r) b[r] = c[r];
        crypt<Rounds, true>(b, keys.k);
        b[0] = _mm512_xor_si512(b[0], _mm512_alignr_epi64(c[0], chain, 6));
        for (unsigned r = 1; r < kRegisters; ++r) b[r] = _mm512_xor_si512(b[r], _mm512_alignr_epi64(c[r], c[r - 1], 6));
        chain = c[kRegisters - 1];
        store_step(out, b, blocks);
        const unsigned long done = blocks < kStep ? blocks : kStep;
        blocks -= done, in += 16 * done, out += 16 * done;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), last);
}

struct VaesKernels {
    template <int Rounds, bool Decrypt>
    static constexpr auto ecb = &ecb_blocks<Rounds, Decrypt>;
    template <int Rounds>
    static constexpr auto cbc_decrypt = &cbc_decrypt_blocks<Rounds>;
};
using VaesHooks = BulkHooks<VaesKernels>;

bool vaes_supported() { return cpu_supports_target(CRYVANE_VAES_TARGET); }

}  // namespace

const ltc_cipher_descriptor aes_vaes_desc = {
    "aes", kAesId, 16, 32, 16, 10,
    aes_ni_setup, aes_ni_ecb_encrypt, aes_ni_ecb_decrypt, aes_ni_test, rijndael_done, rijndael_keysize,
    VaesHooks::ecb_encrypt, VaesHooks::ecb_decrypt, aes_ni_cbc_encrypt, VaesHooks::cbc_decrypt,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const aes_path aes_vaes_path = {"vaes", vaes_supported, kStep, &aes_vaes_desc};

#pragma GCC diagnostic pop
