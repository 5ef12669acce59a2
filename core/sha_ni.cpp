// SHA-1 and SHA-224/256 with the compression function on the SHA instructions
// (SHA1RNDS4, SHA1NEXTE, SHA1MSG1/2, SHA256RNDS2, SHA256MSG1/2), behind
// descriptors that keep libtomcrypt's state layout: the hash_state members
// sha1 and sha256, so that whatever wipes libtomcrypt's state wipes ours.
//
// Every function that uses these instructions carries its own target
// attribute: the rest of the library is built for the baseline CPU, and this
// code only runs once sha_ni_path.supported() said yes.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cpu_features.h"
#include "sha_frame.h"
#include "sha_paths.h"

namespace {

// ---------------------------------------------------------------- SHA-1

// Reverses all 16 bytes: big-endian words, and word 0 in the top lane, where
// SHA1RNDS4 expects the first word of the group.
[[gnu::target(CRYVANE_SHA_NI_TARGET), gnu::always_inline]] inline __m128i sha1_byte_order() {
    return _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
}

// Rounds 4i .. 4i+3, with the message schedule for later groups interleaved:
// w[j % 4] holds the words of group j while it is being built. Group i's E
// term is accumulated in one of e0, e1 while the other keeps A for the next
// group's SHA1NEXTE.
template <int I>
[[gnu::target(CRYVANE_SHA_NI_TARGET), gnu::always_inline]] inline void sha1_group(
    __m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&w)[4], const unsigned char* block) {
    __m128i& e_in = I % 2 == 0 ? e0 : e1;
    __m128i& a_keep = I % 2 == 0 ? e1 : e0;
    constexpr int cur = I % 4, next = (I + 1) % 4, back2 = (I + 2) % 4, back1 = (I + 3) % 4;
    if constexpr (I < 4)
        w[cur] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * I)),
                                  sha1_byte_order());
    if constexpr (I == 0)
        e_in = _mm_add_epi32(e_in, w[cur]);
    else
        e_in = _mm_sha1nexte_epu32(e_in, w[cur]);
    a_keep = abcd;
    if constexpr (I >= 3 && I <= 18) w[next] = _mm_sha1msg2_epu32(w[next], w[cur]);
    abcd = _mm_sha1rnds4_epu32(abcd, e_in, I / 5);
    if constexpr (I >= 1 && I <= 16) w[back1] = _mm_sha1msg1_epu32(w[back1], w[cur]);
    if constexpr (I >= 2 && I <= 17) w[back2] = _mm_xor_si128(w[back2], w[cur]);
}

template <int... I>
[[gnu::target(CRYVANE_SHA_NI_TARGET), gnu::always_inline]] inline void sha1_groups(
    __m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&w)[4], const unsigned char* block,
    std::integer_sequence<int, I...>) {
    (sha1_group<I>(abcd, e0, e1, w, block), ...);
}

[[gnu::target(CRYVANE_SHA_NI_TARGET)]] void sha1_compress(ulong32 state[5], const unsigned char* blocks,
                                                          std::size_t count) {
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abcd_before = abcd, e_before = e0;
        __m128i e1, w[4];
        sha1_groups(abcd, e0, e1, w, blocks, std::make_integer_sequence<int, 20>{});
        e0 = _mm_sha1nexte_epu32(e0, e_before);
        abcd = _mm_add_epi32(abcd, abcd_before);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<ulong32>(_mm_extract_epi32(e0, 3));
}

// ---------------------------------------------------------------- SHA-256

alignas(16) constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Swaps the bytes of each 32-bit word (the message words are big-endian).
[[gnu::target(CRYVANE_SHA_NI_TARGET), gnu::always_inline]] inline __m128i sha256_byte_order() {
    return _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
}

// Rounds 4i .. 4i+3 (two SHA256RNDS2), with the schedule of later groups
// interleaved as for SHA-1. The working variables live as ABEF and CDGH.
template <int I>
[[gnu::target(CRYVANE_SHA_NI_TARGET), gnu::always_inline]] inline void sha256_group(
    __m128i& abef, __m128i& cdgh, __m128i (&w)[4], const unsigned char* block) {
    constexpr int cur = I % 4, next = (I + 1) % 4, back1 = (I + 3) % 4;
    if constexpr (I < 4)
        w[cur] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * I)),
                                  sha256_byte_order());
    const __m128i wk = _mm_add_epi32(w[cur], _mm_load_si128(reinterpret_cast<const __m128i*>(kK256 + 4 * I)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    if constexpr (I >= 3 && I <= 14)
        w[next] = _mm_sha256msg2_epu32(_mm_add_epi32(w[next], _mm_alignr_epi8(w[cur], w[back1], 4)), w[cur]);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
    if constexpr (I >= 1 && I <= 12) w[back1] = _mm_sha256msg1_epu32(w[back1], w[cur]);
}

template <int... I>
[[gnu::target(CRYVANE_SHA_NI_TARGET), gnu::always_inline]] inline void sha256_groups(
    __m128i& abef, __m128i& cdgh, __m128i (&w)[4], const unsigned char* block, std::integer_sequence<int, I...>) {
    (sha256_group<I>(abef, cdgh, w, block), ...);
}

[[gnu::target(CRYVANE_SHA_NI_TARGET)]] void sha256_compress(ulong32 state[8], const unsigned char* blocks,
                                                            std::size_t count) {
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];
        sha256_groups(abef, cdgh, w, blocks, std::make_integer_sequence<int, 16>{});
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// ---------------------------------------------------------------- the descriptors

// libtomcrypt's init functions only set the initial hash value; they abort
// on a null state, so that is answered here.
int sha1_ni_init(hash_state* md) { return md ? sha1_init(md) : CRYPT_INVALID_ARG; }
int sha224_ni_init(hash_state* md) { return md ? sha224_init(md) : CRYPT_INVALID_ARG; }
int sha256_ni_init(hash_state* md) { return md ? sha256_init(md) : CRYPT_INVALID_ARG; }

int sha1_ni_process(hash_state* md, const unsigned char* in, unsigned long inlen) {
    return md ? sha_process(md->sha1, sha1_compress, in, inlen) : CRYPT_INVALID_ARG;
}
int sha256_ni_process(hash_state* md, const unsigned char* in, unsigned long inlen) {
    return md ? sha_process(md->sha256, sha256_compress, in, inlen) : CRYPT_INVALID_ARG;
}

int sha1_ni_done(hash_state* md, unsigned char* out) {
    return md && out ? sha_done(md->sha1, sha1_compress, out, 5) : CRYPT_INVALID_ARG;
}
int sha224_ni_done(hash_state* md, unsigned char* out) {
    return md && out ? sha_done(md->sha256, sha256_compress, out, 7) : CRYPT_INVALID_ARG;
}
int sha256_ni_done(hash_state* md, unsigned char* out) {
    return md && out ? sha_done(md->sha256, sha256_compress, out, 8) : CRYPT_INVALID_ARG;
}

// The descriptors' self-test: FIPS 180-4's "abc" example.
template <sha_kind Kind>
int self_test() {
    static const char* const kAbc[] = {
        "a9993e364706816aba3e25717850c26c9cd0d89d",
        "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    };
    if (!sha_ni_path.supported()) return CRYPT_NOP;
    return sha_self_test(sha_ni_path.descriptor(Kind), kAbc[static_cast<int>(Kind)]);
}

const ltc_hash_descriptor& ni_descriptor(sha_kind kind) {
    // Built at the first call rather than at static initialisation, so that
    // start-up run from another file's static initialiser finds them ready.
    static const ltc_hash_descriptor sha1 =
        sha_with_functions(sha1_desc, sha1_ni_init, sha1_ni_process, sha1_ni_done, self_test<sha_kind::sha1>);
    static const ltc_hash_descriptor sha224 = sha_with_functions(sha224_desc, sha224_ni_init, sha256_ni_process,
                                                                 sha224_ni_done, self_test<sha_kind::sha224>);
    static const ltc_hash_descriptor sha256 = sha_with_functions(sha256_desc, sha256_ni_init, sha256_ni_process,
                                                                 sha256_ni_done, self_test<sha_kind::sha256>);
    switch (kind) {
    case sha_kind::sha1: return sha1;
    case sha_kind::sha224: return sha224;
    case sha_kind::sha256: break;
    }
    return sha256;
}

const ltc_hash_descriptor& libtomcrypt_descriptor(sha_kind kind) {
    switch (kind) {
    case sha_kind::sha1: return sha1_desc;
    case sha_kind::sha224: return sha224_desc;
    case sha_kind::sha256: break;
    }
    return sha256_desc;
}

bool always_supported() { return true; }

bool sha_ni_supported() {
    // Decided once: the CPU does not change under a running process.
    static const bool supported = cpu_supports_target(CRYVANE_SHA_NI_TARGET);
    return supported;
}

}  // namespace

const sha_path sha_libtomcrypt_path = {"libtomcrypt", always_supported, libtomcrypt_descriptor};
const sha_path sha_ni_path = {"sha-ni", sha_ni_supported, ni_descriptor};

const sha_path& sha_fastest_path() {
    static const sha_path& chosen = sha_ni_path.supported() ? sha_ni_path : sha_libtomcrypt_path;
    return chosen;
}
