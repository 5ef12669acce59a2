// DES and triple DES on AVX-512 (with VBMI, BITALG and GFNI), with no table
// in memory indexed by the key or the data:
//
// - key setup: each round key is a fixed selection of raw key bits, and one
//   VPSHUFBITQMB gathers all of them, placed as the rounds want them;
// - lone blocks (CBC encryption, OMAC, short messages): the rounds run in
//   nibble form (des_tables.h), E after P is one VPSHUFBITQMB, and the
//   S-boxes, two to a 128-byte table in a register pair, are read by VPERMI2B;
//   two independent blocks share the latency where the mode allows;
// - many blocks (ECB, CBC decryption): see des_bitslice.h.
//
// Every function that uses these instructions carries its own target
// attribute: the rest of the library is built for the baseline CPU, and this
// code only runs once des_avx512_path.supported() said yes.
#include <immintrin.h>

#include "des_glue.h"

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which it
// then reports as used uninitialized wherever they are inlined (GCC bug
// 105593); nothing here reads an undefined value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define DES_FUNCTION [[gnu::target(CRYVANE_DES_AVX512_TARGET)]]
#define DES_INLINE [[gnu::target(CRYVANE_DES_AVX512_TARGET), gnu::always_inline]] inline

namespace {

using des::kLowNibbles;

// S-boxes 2k+1 and 2k+2 as one 128-entry table: bit 6 of the index (which
// the round key sets to the byte's S-box number's lowest bit) picks one.
constexpr std::array<std::array<uint8_t, 128>, 4> make_pair_tables() {
    std::array<std::array<uint8_t, 128>, 4> t{};
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned i = 0; i < 64; ++i) {
            t[k][i] = des::kSboxByIndex[2 * k][i];
            t[k][64 + i] = des::kSboxByIndex[2 * k + 1][i];
        }
    return t;
}
alignas(64) constexpr auto kPairTables = make_pair_tables();

// The byte lanes of each 64-bit word that hold S-boxes 2k+1 and 2k+2.
constexpr __mmask64 kPairLanes[4] = {0x0303030303030303ull, 0x0C0C0C0C0C0C0C0Cull, 0x3030303030303030ull,
                                     0xC0C0C0C0C0C0C0C0ull};

// VPSHUFBITQMB takes its index bytes from one register: byte 8j+t picks the
// bit of 64-bit word j that becomes result bit 8j+t. Every word here holds
// the same broadcast value, so a 64-entry choice is the index vector itself.
alignas(64) constexpr std::array<std::array<uint8_t, 64>, 16> kKeyChoice = des::kKeyChoice;
alignas(64) constexpr std::array<uint8_t, 64> kExpandChoice = des::kExpandChoice;
alignas(64) constexpr std::array<uint8_t, 64> kInChoice = des::kInChoice;
alignas(64) constexpr std::array<uint8_t, 64> kOutChoice = des::kOutChoice;

DES_INLINE __m512i load_index(const std::array<uint8_t, 64>& choice) { return _mm512_load_si512(choice.data()); }

// Bit o of the result is bit choice[o] of x.
DES_INLINE uint64_t select(uint64_t x, __m512i choice) {
    return _cvtmask64_u64(_mm512_bitshuffle_epi64_mask(_mm512_set1_epi64(static_cast<long long>(x)), choice));
}

// The S-box tables and choices one call keeps in registers.
struct Lookup {
    DES_FUNCTION Lookup()
        : expand(load_index(kExpandChoice)), in(load_index(kInChoice)), out(load_index(kOutChoice)) {
        for (unsigned k = 0; k < 4; ++k) {
            lo[k] = _mm512_load_si512(kPairTables[k].data());
            hi[k] = _mm512_load_si512(kPairTables[k].data() + 64);
        }
    }
    __m512i lo[4], hi[4], expand, in, out;
};

// f(R, K) in nibble form, R and the result in every 64-bit word of a register.
DES_INLINE __m512i f(const Lookup& t, __m512i r, uint64_t rk) {
    const uint64_t idx = _cvtmask64_u64(_mm512_bitshuffle_epi64_mask(r, t.expand)) ^ rk;
    const __m512i i = _mm512_set1_epi64(static_cast<long long>(idx));
    __m512i s[4];
    for (unsigned k = 0; k < 4; ++k) s[k] = _mm512_maskz_permutex2var_epi8(kPairLanes[k], t.lo[k], i, t.hi[k]);
    return _mm512_ternarylogic_epi64(_mm512_xor_si512(s[0], s[1]), s[2], s[3], 0x96);
}

// N independent blocks through all rounds; the halves of each in every word.
template <unsigned N>
DES_INLINE void crypt(const Lookup& t, const DesKey* key, bool decrypt, uint64_t (&blocks)[N]) {
    __m512i l[N], r[N];
    for (unsigned b = 0; b < N; ++b) {
        const uint64_t c = select(blocks[b], t.in);
        l[b] = _mm512_set1_epi64(static_cast<long long>(c & kLowNibbles));
        r[b] = _mm512_set1_epi64(static_cast<long long>(c >> 4 & kLowNibbles));
    }
    const auto rounds = static_cast<unsigned>(key->rounds);
    const uint64_t* rk = decrypt ? key->rk + rounds - 1 : key->rk;
    const long step = decrypt ? -1 : 1;
    for (unsigned d = 0; d < rounds; d += 16) {
        // Sixteen rounds, two at a time so that the halves need no exchange.
        for (unsigned i = 0; i < 16; i += 2, rk += 2 * step) {
            for (unsigned b = 0; b < N; ++b) l[b] = _mm512_xor_si512(l[b], f(t, r[b], rk[0]));
            for (unsigned b = 0; b < N; ++b) r[b] = _mm512_xor_si512(r[b], f(t, l[b], rk[step]));
        }
        // Between the DES steps of triple DES, IP^-1 then IP leave the halves
        // exchanged: the next step starts from (R16, L16).
        if (d + 16 < rounds)
            for (unsigned b = 0; b < N; ++b) std::swap(l[b], r[b]);
    }
    for (unsigned b = 0; b < N; ++b) {
        const __m512i pre = _mm512_or_si512(r[b], _mm512_slli_epi64(l[b], 4));
        blocks[b] = _cvtmask64_u64(_mm512_bitshuffle_epi64_mask(pre, t.out));
    }
}

struct Avx512Kernels {
    DES_FUNCTION static void expand(const unsigned char* key, uint64_t* rk) {
        const __m512i k = _mm512_set1_epi64(static_cast<long long>(load64(key)));
        for (unsigned r = 0; r < 16; ++r)
            rk[r] = _cvtmask64_u64(_mm512_mask_bitshuffle_epi64_mask(0x3F3F3F3F3F3F3F3Full, k,
                                                                      load_index(kKeyChoice[r]))) |
                    des::kRoundKeyBoxBits;
    }

    DES_FUNCTION static void block(const DesKey* key, bool decrypt, const unsigned char* in, unsigned char* out) {
        const Lookup t;
        uint64_t b[1] = {load64(in)};
        crypt(t, key, decrypt, b);
        store64(out, b[0]);
    }

    DES_FUNCTION static void ecb(const DesKey* key, bool decrypt, const unsigned char* in, unsigned char* out,
                                 unsigned long blocks) {
        const Lookup t;
        for (; blocks >= 2; blocks -= 2, in += 16, out += 16) {
            uint64_t b[2] = {load64(in), load64(in + 8)};
            crypt(t, key, decrypt, b);
            store64(out, b[0]);
            store64(out + 8, b[1]);
        }
        if (blocks != 0) {
            uint64_t b[1] = {load64(in)};
            crypt(t, key, decrypt, b);
            store64(out, b[0]);
        }
    }

    DES_FUNCTION static void cbc_encrypt(const DesKey* key, const unsigned char* in, unsigned char* out,
                                         unsigned long blocks, unsigned char* iv) {
        const Lookup t;
        uint64_t chain = load64(iv);
        for (; blocks > 0; --blocks, in += 8, out += 8) {
            uint64_t b[1] = {load64(in) ^ chain};
            crypt(t, key, false, b);
            store64(out, chain = b[0]);
        }
        store64(iv, chain);
    }

    // Both ciphertext blocks of a step are read before either output is
    // written, so out may equal in.
    DES_FUNCTION static void cbc_decrypt(const DesKey* key, const unsigned char* in, unsigned char* out,
                                         unsigned long blocks, unsigned char* iv) {
        const Lookup t;
        uint64_t chain = load64(iv);
        for (; blocks >= 2; blocks -= 2, in += 16, out += 16) {
            const uint64_t c0 = load64(in), c1 = load64(in + 8);
            uint64_t b[2] = {c0, c1};
            crypt(t, key, true, b);
            store64(out, b[0] ^ chain);
            store64(out + 8, b[1] ^ c0);
            chain = c1;
        }
        if (blocks != 0) {
            const uint64_t c = load64(in);
            uint64_t b[1] = {c};
            crypt(t, key, true, b);
            store64(out, b[0] ^ chain);
            chain = c;
        }
        store64(iv, chain);
    }
};

using Avx512Glue = DesGlue<Avx512Kernels>;

bool avx512_supported() { return cpu_supports_target(CRYVANE_DES_AVX512_TARGET); }

int avx512_test();
const ltc_cipher_descriptor avx512_des = Avx512Glue::descriptor(false, avx512_test);
const ltc_cipher_descriptor avx512_des3 = Avx512Glue::descriptor(true, avx512_test);
int avx512_test() { return avx512_supported() ? des_known_answers(avx512_des, avx512_des3) : CRYPT_NOP; }

}  // namespace

const des_path des_avx512_path = {"avx512", avx512_supported, 2, &avx512_des, &avx512_des3};

#pragma GCC diagnostic pop
