// SM4 with the S-box computed by AES-NI, for CPUs that have AES-NI and AVX2
// but no GFNI: eight blocks per set of four 256-bit registers. No table
// lookups in memory (the nibble tables live in registers and are indexed by
// PSHUFB), so no memory access depends on a secret.
//
// Every function that uses these instructions carries its own target
// attribute: the rest of the library is built for the baseline CPU, and this
// code only runs once sm4_aesni_path.supported() said yes.
#include <immintrin.h>

#include <cstring>

#include "sm4_constants.h"
#include "sm4_paths.h"

// The instruction sets this file is compiled for: the target attribute of
// every function below, and, as __builtin_cpu_supports names them, what
// aesni_supported() asks the CPU for.
#define SM4_AESNI_TARGET "aes,avx2"
#define SM4_AESNI_FUNCTION [[gnu::target(SM4_AESNI_TARGET)]]
#define SM4_AESNI_INLINE [[gnu::target(SM4_AESNI_TARGET), gnu::always_inline]] inline

namespace {

bool aesni_supported() {
    __builtin_cpu_init();
    // __builtin_cpu_supports reports AVX2 only when the OS saves its state.
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("avx2");
}

using namespace sm4_detail;

// SBOX[x] = post · I(pre · x + 0x3E) + 0xD3 (sm4_constants.h), and AES's
// SubBytes(y) = A · I(y) + 0x63 with the same inversion I. So
//   SBOX[x] = Q · SubBytes(pre · x + 0x3E) + (Q · 0x63 + 0xD3),  Q = post · A⁻¹,
// and AESENCLAST with a zero round key gives SubBytes (after ShiftRows has
// moved the bytes). Each affine map on bytes is two PSHUFB lookups, one per
// nibble: f(x) = low[x & 15] ^ high[x >> 4], with f's constant in `low`.
constexpr BitMatrix kAesAffine = matrix_of([](uint8_t x) {
    const auto rotl = [](unsigned v, int n) { return (v << n | v >> (8 - n)) & 0xFF; };
    return static_cast<uint8_t>(x ^ rotl(x, 1) ^ rotl(x, 2) ^ rotl(x, 3) ^ rotl(x, 4));
});
constexpr BitMatrix kQ = product(kPostMatrix, inverse(kAesAffine));

struct NibbleTables {
    alignas(16) unsigned char low[16];
    alignas(16) unsigned char high[16];
};

constexpr NibbleTables nibble_tables(BitMatrix matrix, uint8_t constant) {
    NibbleTables t{};
    for (unsigned i = 0; i < 16; ++i) {
        t.low[i] = affine(matrix, static_cast<uint8_t>(i), constant);
        t.high[i] = affine(matrix, static_cast<uint8_t>(i << 4));
    }
    return t;
}

constexpr NibbleTables kPre = nibble_tables(kPreMatrix, kPreConstant);
constexpr NibbleTables kPost = nibble_tables(kQ, affine(kQ, 0x63, kPostConstant));

constexpr bool tables_give_sbox() {
    const auto lookup = [](const NibbleTables& t, uint8_t x) {
        return static_cast<uint8_t>(t.low[x & 15] ^ t.high[x >> 4]);
    };
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t sub_bytes = affine(kAesAffine, aes_field_inverse(lookup(kPre, static_cast<uint8_t>(x))), 0x63);
        if (lookup(kPost, sub_bytes) != SBOX[x]) return false;
    }
    return true;
}
static_assert(tables_give_sbox());

// PSHUFB orders that undo ShiftRows (which moved byte r + 4c to
// r + 4((c - r) mod 4)) and rotate each 32-bit word left by 8k bits, in one
// step; and the one that swaps each word's bytes (the standard's words are
// big-endian).
struct ByteOrders {
    alignas(16) unsigned char unshift_rotate[4][16];
    alignas(16) unsigned char swap[16];
};

constexpr ByteOrders byte_orders() {
    ByteOrders o{};
    for (int k = 0; k < 4; ++k)
        for (int p = 0; p < 16; ++p) {
            const int source = 4 * (p / 4) + (p % 4 - k + 4) % 4;  // byte p of rotl(word, 8k)
            const int row = source % 4, column = source / 4;
            o.unshift_rotate[k][p] = static_cast<unsigned char>(row + 4 * ((column - row + 4) % 4));
        }
    for (int p = 0; p < 16; ++p) o.swap[p] = static_cast<unsigned char>(4 * (p / 4) + 3 - p % 4);
    return o;
}

constexpr ByteOrders kOrders = byte_orders();

SM4_AESNI_INLINE __m256i both_lanes(const unsigned char (&bytes)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// The tables and orders, loaded once per step into registers.
struct Tables {
    __m256i pre_low, pre_high, post_low, post_high, low_nibble;
    __m256i unshift_rot0, unshift_rot8, unshift_rot16, unshift_rot24, byte_order;
};

SM4_AESNI_INLINE Tables tables() {
    return {both_lanes(kPre.low),
            both_lanes(kPre.high),
            both_lanes(kPost.low),
            both_lanes(kPost.high),
            _mm256_set1_epi8(0x0F),
            both_lanes(kOrders.unshift_rotate[0]),
            both_lanes(kOrders.unshift_rotate[1]),
            both_lanes(kOrders.unshift_rotate[2]),
            both_lanes(kOrders.unshift_rotate[3]),
            both_lanes(kOrders.swap)};
}

SM4_AESNI_INLINE __m256i lookup(__m256i x, __m256i low, __m256i high, __m256i mask) {
    return _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(x, mask)),
                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi32(x, 4), mask)));
}

// One round: x0 ^ L(τ(x1 ^ x2 ^ x3 ^ rk)), with
// L(b) = b ^ rotl(b,24) ^ rotl(b ^ rotl(b,8) ^ rotl(b,16), 2).
SM4_AESNI_INLINE __m256i round(const Tables& t, __m256i x0, __m256i x1, __m256i x2, __m256i x3, __m256i rk) {
    const __m256i in = _mm256_xor_si256(_mm256_xor_si256(x1, x2), _mm256_xor_si256(x3, rk));
    const __m256i a = lookup(in, t.pre_low, t.pre_high, t.low_nibble);
    // AESENCLAST works on 128 bits; without VAES each half goes on its own.
    const __m128i zero = _mm_setzero_si128();
    const __m256i s = _mm256_setr_m128i(_mm_aesenclast_si128(_mm256_castsi256_si128(a), zero),
                                        _mm_aesenclast_si128(_mm256_extracti128_si256(a, 1), zero));
    const __m256i z = lookup(s, t.post_low, t.post_high, t.low_nibble);  // τ(in), bytes still shifted
    const __m256i b = _mm256_shuffle_epi8(z, t.unshift_rot0);
    const __m256i c = _mm256_xor_si256(_mm256_xor_si256(b, _mm256_shuffle_epi8(z, t.unshift_rot8)),
                                       _mm256_shuffle_epi8(z, t.unshift_rot16));
    const __m256i rot2 = _mm256_or_si256(_mm256_slli_epi32(c, 2), _mm256_srli_epi32(c, 30));
    return _mm256_xor_si256(_mm256_xor_si256(x0, b), _mm256_xor_si256(_mm256_shuffle_epi8(z, t.unshift_rot24), rot2));
}

// Blocks per set of registers, and sets per step (independent chains for the
// out-of-order core to interleave).
constexpr std::size_t kLanes = 8;
constexpr std::size_t kSets = 4;
constexpr std::size_t kStep = kLanes * kSets;

using Set = __m256i[4];  // word j of eight blocks in register j

template <std::size_t Sets, bool Decrypt>
SM4_AESNI_INLINE void rounds(const Tables& t, Set (&x)[Sets], const uint32_t* rk) {
    for (int i = 0; i < 32; i += 4) {
        for (int r = 0; r < 4; ++r) {
            const __m256i k = _mm256_set1_epi32(static_cast<int>(rk[Decrypt ? 31 - i - r : i + r]));
            for (std::size_t s = 0; s < Sets; ++s)
                x[s][r] = round(t, x[s][r], x[s][(r + 1) % 4], x[s][(r + 2) % 4], x[s][(r + 3) % 4], k);
        }
    }
}

// 4x4 transpose of 32-bit words within each 128-bit lane.
SM4_AESNI_INLINE void transpose(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    const __m256i ab_lo = _mm256_unpacklo_epi32(a, b), ab_hi = _mm256_unpackhi_epi32(a, b);
    const __m256i cd_lo = _mm256_unpacklo_epi32(c, d), cd_hi = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(ab_lo, cd_lo);
    b = _mm256_unpackhi_epi64(ab_lo, cd_lo);
    c = _mm256_unpacklo_epi64(ab_hi, cd_hi);
    d = _mm256_unpackhi_epi64(ab_hi, cd_hi);
}

// Register r of a set holds blocks 2r and 2r+1; `blocks` (0 to 8) of the
// set's blocks are real. VPMASKMOVD touches no memory outside the real
// blocks, and a register without any is not addressed at all.
SM4_AESNI_INLINE __m256i block_mask(std::size_t blocks, int r) {
    const std::size_t first = 2 * static_cast<std::size_t>(r);
    return blocks > first + 1 ? _mm256_set1_epi32(-1) : _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0);
}

SM4_AESNI_INLINE void load(Set& raw, const unsigned char* in, std::size_t blocks) {
    for (int r = 0; r < 4; ++r) {
        const std::size_t first = 2 * static_cast<std::size_t>(r);
        raw[r] = blocks <= first ? _mm256_setzero_si256()
                                 : _mm256_maskload_epi32(reinterpret_cast<const int*>(in + 32 * r),
                                                         block_mask(blocks, r));
    }
}

SM4_AESNI_INLINE void store(unsigned char* out, const Set& v, std::size_t blocks) {
    for (int r = 0; r < 4; ++r)
        if (blocks > 2 * static_cast<std::size_t>(r))
            _mm256_maskstore_epi32(reinterpret_cast<int*>(out + 32 * r), block_mask(blocks, r), v[r]);
}

SM4_AESNI_INLINE void to_words(const Tables& t, Set& x, const Set& raw) {
    for (int r = 0; r < 4; ++r) x[r] = _mm256_shuffle_epi8(raw[r], t.byte_order);
    transpose(x[0], x[1], x[2], x[3]);
}

// The reverse transform R (X35, X34, X33, X32), back in block order.
SM4_AESNI_INLINE void to_blocks(const Tables& t, Set& out, const Set& x) {
    out[0] = x[3];
    out[1] = x[2];
    out[2] = x[1];
    out[3] = x[0];
    transpose(out[0], out[1], out[2], out[3]);
    for (int r = 0; r < 4; ++r) out[r] = _mm256_shuffle_epi8(out[r], t.byte_order);
}

// Loads a step's blocks (the first `blocks` of Sets * 8) as words.
template <std::size_t Sets>
SM4_AESNI_INLINE void load_words(const Tables& t, Set (&x)[Sets], const unsigned char* in, std::size_t blocks) {
    for (std::size_t s = 0; s < Sets; ++s) {
        Set raw;
        load(raw, in + 128 * s, in_set<kLanes>(blocks, s));
        to_words(t, x[s], raw);
    }
}

// ECB over 1 to Sets * 8 blocks.
template <std::size_t Sets, bool Decrypt>
SM4_AESNI_FUNCTION void ecb_step(const uint32_t* rk, const unsigned char* in, unsigned char* out, std::size_t blocks) {
    const Tables t = tables();
    Set x[Sets];
    load_words(t, x, in, blocks);
    rounds<Sets, Decrypt>(t, x, rk);
    for (std::size_t s = 0; s < Sets; ++s) {
        Set y;
        to_blocks(t, y, x[s]);
        store(out + 128 * s, y, in_set<kLanes>(blocks, s));
    }
}

// CBC decryption over 1 to Sets * 8 blocks; `before` is the ciphertext block
// preceding the step and becomes the step's last one. The ciphertext is
// loaded again after the rounds, before anything is stored, so out == in works.
template <std::size_t Sets>
SM4_AESNI_FUNCTION void cbc_decrypt_step(const uint32_t* rk, __m128i& before, const unsigned char* in,
                                         unsigned char* out, std::size_t blocks) {
    const Tables t = tables();
    Set x[Sets];
    load_words(t, x, in, blocks);
    rounds<Sets, true>(t, x, rk);
    for (std::size_t s = 0; s < Sets; ++s) {
        Set raw, y;
        load(raw, in + 128 * s, in_set<kLanes>(blocks, s));
        to_blocks(t, y, x[s]);
        for (int r = 0; r < 4; ++r) {
            // The blocks before this register's two: `before` and its own low block.
            const __m256i previous = _mm256_setr_m128i(before, _mm256_castsi256_si128(raw[r]));
            y[r] = _mm256_xor_si256(y[r], previous);
            before = _mm256_extracti128_si256(raw[r], 1);
        }
        store(out + 128 * s, y, in_set<kLanes>(blocks, s));
    }
}

template <bool Decrypt>
void ecb_all(const uint32_t* rk, const unsigned char* in, unsigned char* out, std::size_t blocks) {
    sm4_in_steps<kLanes, kSets>(blocks, in, out, [rk](auto sets, const unsigned char* from, unsigned char* to,
                                                      std::size_t count) {
        ecb_step<sets, Decrypt>(rk, from, to, count);
    });
}

void aesni_ecb(const sm4_context* ctx, bool decrypt, const unsigned char* in, unsigned char* out,
               std::size_t blocks) {
    // A lone block goes faster through the portable transform than through
    // a set of eight.
    if (blocks == 1)
        sm4_portable_path.ecb(ctx, decrypt, in, out, blocks);
    else if (decrypt)
        ecb_all<true>(ctx->rk, in, out, blocks);
    else
        ecb_all<false>(ctx->rk, in, out, blocks);
}

SM4_AESNI_FUNCTION void wide_cbc_decrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                                         unsigned char* out, std::size_t blocks) {
    // The next chaining value is the last ciphertext block; with out == in it
    // is about to be overwritten.
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (blocks - 1)));
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    sm4_in_steps<kLanes, kSets>(blocks, in, out, [&](auto sets, const unsigned char* from, unsigned char* to,
                                                     std::size_t count) {
        cbc_decrypt_step<sets>(ctx->rk, before, from, to, count);
    });
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), last);
}

void aesni_cbc_decrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                       unsigned char* out, std::size_t blocks) {
    if (blocks == 1)
        sm4_portable_path.cbc_decrypt(ctx, chain, in, out, blocks);
    else if (blocks > 1)
        wide_cbc_decrypt(ctx, chain, in, out, blocks);
}

// CBC encryption is serial, and one block through AES-NI waits longer per
// round than the portable code's lookups, so it stays portable.
void aesni_cbc_encrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                       unsigned char* out, std::size_t blocks) {
    sm4_portable_path.cbc_encrypt(ctx, chain, in, out, blocks);
}

}  // namespace

const sm4_path sm4_aesni_path = {
    "aesni", aesni_supported, kStep, sm4_key_expand, aesni_ecb, aesni_cbc_encrypt, aesni_cbc_decrypt,
};
