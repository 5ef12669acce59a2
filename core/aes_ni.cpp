// AES (FIPS 197) on AES-NI as a libtomcrypt cipher descriptor: key setup by
// AESKEYGENASSIST, decryption keys by AESIMC, no table lookups anywhere, so no
// memory access depends on a secret. Eight blocks are interleaved in ECB and
// CBC decryption to hide the instructions' latency; CBC encryption chains
// each block on the one before and runs one at a time.
//
// Also here: the choice of the path start-up registers, and the reference
// path (libtomcrypt's aes_desc).
//
// Every function that uses these instructions carries its own target
// attribute: the rest of the library is built for the baseline CPU, and this
// code only runs once aes_ni_path.supported() said yes.
#include "aes_ni.h"

#include <immintrin.h>

#include <cstring>
#include <iterator>

#define AESNI_FUNCTION [[gnu::target(CRYVANE_AESNI_TARGET)]]
#define AESNI_INLINE [[gnu::target(CRYVANE_AESNI_TARGET), gnu::always_inline]] inline

namespace {

// ---------------------------------------------------------------- key schedule

AESNI_INLINE __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
AESNI_INLINE void store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// w ^ (w << 32) ^ (w << 64) ^ (w << 96): every key word XORed with the words
// before it in the same round key, as the schedule's recurrence chains them.
AESNI_INLINE __m128i prefix_xor(__m128i w) {
    w = _mm_xor_si128(w, _mm_slli_si128(w, 4));
    return _mm_xor_si128(w, _mm_slli_si128(w, 8));
}

// SubWord(RotWord(word 3 of prev)) ^ Rcon, in every word.
template <int Rcon>
AESNI_INLINE __m128i rot_sub(__m128i prev) {
    return _mm_shuffle_epi32(_mm_aeskeygenassist_si128(prev, Rcon), 0xFF);
}

template <int Rcon>
AESNI_INLINE __m128i next_128(__m128i prev) {
    return _mm_xor_si128(prefix_xor(prev), rot_sub<Rcon>(prev));
}

AESNI_FUNCTION void expand_128(const unsigned char* key, unsigned char (*rk)[16]) {
    __m128i k = load(key);
    store(rk[0], k);
    store(rk[1], k = next_128<0x01>(k));
    store(rk[2], k = next_128<0x02>(k));
    store(rk[3], k = next_128<0x04>(k));
    store(rk[4], k = next_128<0x08>(k));
    store(rk[5], k = next_128<0x10>(k));
    store(rk[6], k = next_128<0x20>(k));
    store(rk[7], k = next_128<0x40>(k));
    store(rk[8], k = next_128<0x80>(k));
    store(rk[9], k = next_128<0x1B>(k));
    store(rk[10], next_128<0x36>(k));
}

// One step of the 192-bit schedule: six key words, w0..w3 in `a` and w4, w5
// in the low half of `b`, become the next six. Word 1 of `b` is w5, the one
// AESKEYGENASSIST's second result rotates and substitutes.
template <int Rcon>
AESNI_INLINE void next_192(__m128i& a, __m128i& b) {
    const __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, Rcon), 0x55);
    a = _mm_xor_si128(prefix_xor(a), t);
    b = _mm_xor_si128(_mm_xor_si128(b, _mm_slli_si128(b, 4)), _mm_shuffle_epi32(a, 0xFF));
}

// The 52 words of the 13 round keys come six at a time: group g starts at
// byte 24 g of the schedule. The last group needs only its first four.
template <int Rcon, int Group>
AESNI_INLINE void step_192(__m128i& a, __m128i& b, unsigned char* words) {
    next_192<Rcon>(a, b);
    store(words + 24 * Group, a);
    if constexpr (Group < 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(words + 24 * Group + 16), b);
}

AESNI_FUNCTION void expand_192(const unsigned char* key, unsigned char (*rk)[16]) {
    unsigned char* words = reinterpret_cast<unsigned char*>(rk);
    __m128i a = load(key), b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
    store(words, a);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(words + 16), b);
    step_192<0x01, 1>(a, b, words);
    step_192<0x02, 2>(a, b, words);
    step_192<0x04, 3>(a, b, words);
    step_192<0x08, 4>(a, b, words);
    step_192<0x10, 5>(a, b, words);
    step_192<0x20, 6>(a, b, words);
    step_192<0x40, 7>(a, b, words);
    step_192<0x80, 8>(a, b, words);
}

// The 256-bit schedule alternates: an even round key takes
// SubWord(RotWord(.)) ^ Rcon of the last word before it, an odd one only
// SubWord(.) (AESKEYGENASSIST's third result, word 3 not rotated).
template <int Rcon>
AESNI_INLINE __m128i next_256_even(__m128i older, __m128i prev) {
    return _mm_xor_si128(prefix_xor(older), rot_sub<Rcon>(prev));
}
AESNI_INLINE __m128i next_256_odd(__m128i older, __m128i prev) {
    return _mm_xor_si128(prefix_xor(older), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(prev, 0), 0xAA));
}

AESNI_FUNCTION void expand_256(const unsigned char* key, unsigned char (*rk)[16]) {
    __m128i a = load(key), b = load(key + 16);
    store(rk[0], a);
    store(rk[1], b);
    store(rk[2], a = next_256_even<0x01>(a, b));
    store(rk[3], b = next_256_odd(b, a));
    store(rk[4], a = next_256_even<0x02>(a, b));
    store(rk[5], b = next_256_odd(b, a));
    store(rk[6], a = next_256_even<0x04>(a, b));
    store(rk[7], b = next_256_odd(b, a));
    store(rk[8], a = next_256_even<0x08>(a, b));
    store(rk[9], b = next_256_odd(b, a));
    store(rk[10], a = next_256_even<0x10>(a, b));
    store(rk[11], b = next_256_odd(b, a));
    store(rk[12], a = next_256_even<0x20>(a, b));
    store(rk[13], b = next_256_odd(b, a));
    store(rk[14], next_256_even<0x40>(a, b));
}

// The equivalent inverse cipher's round keys: the cipher's in reverse order,
// InvMixColumns applied to all but the first and the last.
template <int Rounds>
AESNI_FUNCTION void expand(const unsigned char* key, AesNiKey* k) {
    if constexpr (Rounds == 10) expand_128(key, k->enc);
    if constexpr (Rounds == 12) expand_192(key, k->enc);
    if constexpr (Rounds == 14) expand_256(key, k->enc);
    store(k->dec[0], load(k->enc[Rounds]));
    for (int i = 1; i < Rounds; ++i) store(k->dec[i], _mm_aesimc_si128(load(k->enc[Rounds - i])));
    store(k->dec[Rounds], load(k->enc[0]));
}

// ---------------------------------------------------------------- the rounds

// One direction's round keys held for a bulk call, wiped when it ends.
template <int Rounds>
struct RoundKeys {
    explicit RoundKeys(const unsigned char (*rk)[16]) {
        for (int r = 0; r <= Rounds; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk[r]));
    }
    RoundKeys(const RoundKeys&) = delete;
    RoundKeys& operator=(const RoundKeys&) = delete;
    ~RoundKeys() { explicit_bzero(k, sizeof k); }
    __m128i k[Rounds + 1];
};

// N independent blocks round by round, so that each round's instructions
// overlap instead of waiting on each other.
template <int Rounds, bool Decrypt, int N>
AESNI_INLINE void crypt(__m128i (&b)[N], const __m128i* k) {
    for (int i = 0; i < N; ++i) b[i] = _mm_xor_si128(b[i], k[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r)
        for (int i = 0; i < N; ++i) b[i] = Decrypt ? _mm_aesdec_si128(b[i], k[r]) : _mm_aesenc_si128(b[i], k[r]);
    for (int i = 0; i < N; ++i)
        b[i] = Decrypt ? _mm_aesdeclast_si128(b[i], k[Rounds]) : _mm_aesenclast_si128(b[i], k[Rounds]);
}

// Blocks in flight in the bulk loops: enough to cover the instructions'
// latency on current cores, few enough to stay in the sixteen registers
// with most of the round keys.
constexpr unsigned long kInterleave = 8;

template <int Rounds, bool Decrypt>
AESNI_FUNCTION void ecb_blocks(const AesNiKey* key, const unsigned char* in, unsigned char* out,
                               unsigned long blocks) {
    const RoundKeys<Rounds> keys(Decrypt ? key->dec : key->enc);
    for (; blocks >= kInterleave; blocks -= kInterleave, in += 16 * kInterleave, out += 16 * kInterleave) {
        __m128i b[kInterleave];
        for (unsigned i = 0; i < kInterleave; ++i) b[i] = load(in + 16 * i);
        crypt<Rounds, Decrypt>(b, keys.k);
        for (unsigned i = 0; i < kInterleave; ++i) store(out + 16 * i, b[i]);
    }
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        __m128i b[1] = {load(in)};
        crypt<Rounds, Decrypt>(b, keys.k);
        store(out, b[0]);
    }
}

// Every ciphertext block a step needs is read before the step writes any
// output, so out may equal in.
template <int Rounds>
AESNI_FUNCTION void cbc_decrypt_blocks(const AesNiKey* key, const unsigned char* in, unsigned char* out,
                                       unsigned long blocks, unsigned char* iv) {
    const RoundKeys<Rounds> keys(key->dec);
    __m128i chain = load(iv);
    for (; blocks >= kInterleave; blocks -= kInterleave, in += 16 * kInterleave, out += 16 * kInterleave) {
        __m128i b[kInterleave];
        for (unsigned i = 0; i < kInterleave; ++i) b[i] = load(in + 16 * i);
        crypt<Rounds, true>(b, keys.k);
        b[0] = _mm_xor_si128(b[0], chain);
        for (unsigned i = 1; i < kInterleave; ++i) b[i] = _mm_xor_si128(b[i], load(in + 16 * (i - 1)));
        chain = load(in + 16 * (kInterleave - 1));
        for (unsigned i = 0; i < kInterleave; ++i) store(out + 16 * i, b[i]);
    }
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        const __m128i c = load(in);
        __m128i b[1] = {c};
        crypt<Rounds, true>(b, keys.k);
        store(out, _mm_xor_si128(b[0], chain));
        chain = c;
    }
    store(iv, chain);
}

// Only the rounds lie on the chain from block to block: the next block's
// plaintext, its first round key and this block's last round key are XORed
// beforehand, and AESENCLAST, which ends by XORing its key in, hands the next
// block its state after the first round key directly. A second AESENCLAST
// with the plain last round key gives this block's ciphertext off the chain.
template <int Rounds>
AESNI_FUNCTION void cbc_encrypt_blocks(const AesNiKey* key, const unsigned char* in, unsigned char* out,
                                       unsigned long blocks, unsigned char* iv) {
    if (blocks == 0) return;
    const RoundKeys<Rounds> keys(key->enc);
    const __m128i first_and_last = _mm_xor_si128(keys.k[0], keys.k[Rounds]);
    __m128i x = _mm_xor_si128(load(iv), _mm_xor_si128(load(in), keys.k[0]));
    for (;; in += 16, out += 16) {
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, keys.k[r]);
        const __m128i c = _mm_aesenclast_si128(x, keys.k[Rounds]);
        if (--blocks == 0) {
            store(out, c);
            store(iv, c);
            return;
        }
        // Read before this block's output is stored: out may equal in.
        x = _mm_aesenclast_si128(x, _mm_xor_si128(first_and_last, load(in + 16)));
        store(out, c);
    }
}

// A lone block, read as two 8-byte halves: libtomcrypt's OMAC writes the
// block it hands over as two 8-byte words just before the call, and one
// 16-byte load of them would wait for both stores to complete instead of
// taking the values from the store buffer.
AESNI_INLINE __m128i load_fresh(const unsigned char* p) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)));
}

template <int Rounds, bool Decrypt>
AESNI_FUNCTION void one_block(const AesNiKey* key, const unsigned char* in, unsigned char* out) {
    const unsigned char(*rk)[16] = Decrypt ? key->dec : key->enc;
    __m128i b = _mm_xor_si128(load_fresh(in), load(rk[0]));
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) b = Decrypt ? _mm_aesdec_si128(b, load(rk[r])) : _mm_aesenc_si128(b, load(rk[r]));
    store(out, Decrypt ? _mm_aesdeclast_si128(b, load(rk[Rounds])) : _mm_aesenclast_si128(b, load(rk[Rounds])));
}

// ---------------------------------------------------------------- the hooks of libtomcrypt's modes

struct NiKernels {
    template <int Rounds, bool Decrypt>
    static constexpr auto ecb = &ecb_blocks<Rounds, Decrypt>;
    template <int Rounds>
    static constexpr auto cbc_decrypt = &cbc_decrypt_blocks<Rounds>;
};
using NiHooks = BulkHooks<NiKernels>;

bool ni_supported() { return cpu_supports_target(CRYVANE_AESNI_TARGET); }
bool always_supported() { return true; }

}  // namespace

// ---------------------------------------------------------------- descriptor functions

int aes_ni_setup(const unsigned char* key, int keylen, int num_rounds, symmetric_key* skey) {
    if (key == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
    if (keylen != 16 && keylen != 24 && keylen != 32) return CRYPT_INVALID_KEYSIZE;
    const int rounds = 10 + (keylen / 8 - 2) * 2;
    if (num_rounds != 0 && num_rounds != rounds) return CRYPT_INVALID_ROUNDS;
    AesNiKey* k = aes_ni_key(skey);
    k->rounds = static_cast<uint32_t>(rounds);
    with_rounds(k, [&](auto r) { expand<r>(key, k); });
    return CRYPT_OK;
}

int aes_ni_ecb_encrypt(const unsigned char* pt, unsigned char* ct, symmetric_key* skey) {
    if (pt == nullptr || ct == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
    const AesNiKey* key = aes_ni_key(skey);
    with_rounds(key, [&](auto r) { one_block<r, false>(key, pt, ct); });
    return CRYPT_OK;
}

int aes_ni_ecb_decrypt(const unsigned char* ct, unsigned char* pt, symmetric_key* skey) {
    if (pt == nullptr || ct == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
    const AesNiKey* key = aes_ni_key(skey);
    with_rounds(key, [&](auto r) { one_block<r, true>(key, ct, pt); });
    return CRYPT_OK;
}

int aes_ni_cbc_encrypt(const unsigned char* pt, unsigned char* ct, unsigned long blocks, unsigned char* iv,
                       symmetric_key* skey) {
    const AesNiKey* key = aes_ni_key(skey);
    with_rounds(key, [&](auto r) { cbc_encrypt_blocks<r>(key, pt, ct, blocks, iv); });
    return CRYPT_OK;
}

// FIPS 197 Appendix C, one example per key size, there and back.
int aes_ni_test() {
    if (!ni_supported()) return CRYPT_NOP;
    static const unsigned char plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    static const unsigned char cipher[3][16] = {
        {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a},
        {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91},
        {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89},
    };
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
    for (int n = 0; n < 3; ++n) {
        symmetric_key skey;
        unsigned char out[16], back[16];
        int err = aes_ni_setup(key, 16 + 8 * n, 0, &skey);
        if (err == CRYPT_OK) err = aes_ni_ecb_encrypt(plain, out, &skey);
        if (err == CRYPT_OK) err = aes_ni_ecb_decrypt(out, back, &skey);
        explicit_bzero(&skey, sizeof(AesNiKey));
        if (err != CRYPT_OK) return err;
        if (std::memcmp(out, cipher[n], 16) != 0 || std::memcmp(back, plain, 16) != 0) return CRYPT_FAIL_TESTVECTOR;
    }
    return CRYPT_OK;
}

// ---------------------------------------------------------------- the paths

const ltc_cipher_descriptor aes_ni_desc = {
    "aes", kAesId, 16, 32, 16, 10,
    aes_ni_setup, aes_ni_ecb_encrypt, aes_ni_ecb_decrypt, aes_ni_test, rijndael_done, rijndael_keysize,
    NiHooks::ecb_encrypt, NiHooks::ecb_decrypt, aes_ni_cbc_encrypt, NiHooks::cbc_decrypt,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const aes_path aes_portable_path = {"portable", always_supported, 1, &aes_desc};
const aes_path aes_ni_path = {"aesni", ni_supported, kInterleave, &aes_ni_desc};

const aes_path& aes_fastest_path() {
    // Decided once: the CPU does not change under a running process.
    static const aes_path& chosen = []() -> const aes_path& {
        for (const aes_path* path : {&aes_vaes_path, &aes_ni_path})
            if (path->supported()) return *path;
        return aes_portable_path;
    }();
    return chosen;
}

int aes_path_slot(const aes_path& path) {
    static const char* const names[] = {"aes-portable", "aes-aesni", "aes-vaes"};
    constexpr unsigned char kFirstId = 0xC0;  // far above the IDs libtomcrypt's own ciphers use
    static_assert(std::size(names) == std::size(aes_paths));
    for (std::size_t i = 0; i < std::size(aes_paths); ++i) {
        if (aes_paths[i] != &path) continue;
        ltc_cipher_descriptor copy = *path.descriptor;
        copy.name = names[i];
        copy.ID = static_cast<unsigned char>(kFirstId + i);
        return register_cipher(&copy);
    }
    return -1;
}

int aes_use_path(const aes_path& path) {
    // The registry matches on the ID, which all these descriptors share:
    // the one registered now has to go first.
    for (const aes_path* registered : aes_paths) unregister_cipher(registered->descriptor);
    return register_cipher(path.descriptor);
}
