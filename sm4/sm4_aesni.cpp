// SM4 with the S-box computed by AES-NI, for CPUs that have AES-NI and AVX2
// but no GFNI: eight blocks per set of four 256-bit registers for everything
// that can run side by side, and a form of the round built for latency on
// 128-bit registers for what cannot (the key schedule, CBC encryption, a lone
// block). No table lookups in memory (the nibble tables live in registers and
// are indexed by PSHUFB), so no memory access depends on a secret.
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

// ---------------------------------------------------------------- one block at a time

// The same rounds with one block, built for latency, since each round waits
// for the one before (the GFNI path's serial form, with AESENCLAST and
// nibble tables in place of its affine instructions).
//
// The state is kept in the domain of the S-box's first affine map: every word
// w is held as P·w, P being kPreMatrix's linear part, applied bytewise. P is
// linear, so the S-box input P·(X1 ^ X2 ^ X3 ^ rk) + 0x3E is the XOR of the
// held words and P·rk + 0x3E, and the first pair of lookups leaves the chain.
//
// After AESENCLAST, L (or L′) sorted by byte (sm4_constants.h) puts each
// bytewise map D (or E) together with Q and P into one pair of nibble tables,
// all read side by side; what remains are byte moves, and one PSHUFB per byte
// offset undoes ShiftRows and rotates at once. Every register holds its word
// in all four 32-bit lanes, so that each lane's PSHUFB order (kOrders) finds
// the bytes ShiftRows brought in from the others.
struct Serial {
    NibbleTables map[4];
};

// P·M(τ) for a bytewise linear map M, from AESENCLAST's output s, where
// τ = Q·s + (Q·0x63 + 0xD3).
template <typename Map>
constexpr NibbleTables folded(Map map) {
    return nibble_tables(product(kPreMatrix, product(matrix_of(map), kQ)),
                         affine(kPreMatrix, map(affine(kQ, 0x63, kPostConstant))));
}

constexpr Serial kData = {{folded(D0), folded(D1), folded(D1), folded(D3)}};
constexpr Serial kKey = {{folded(E0), folded(E1), folded(E2), folded(E3)}};
constexpr NibbleTables kHold = nibble_tables(kPreMatrix, 0);
constexpr NibbleTables kUnhold = nibble_tables(inverse(kPreMatrix), 0);

// The folded tables give P·M(SBOX[x]) from x's held form, for every x.
template <typename Map>
constexpr bool folds_to_sbox(const NibbleTables& t, Map map) {
    const auto lookup = [](const NibbleTables& n, uint8_t x) {
        return static_cast<uint8_t>(n.low[x & 15] ^ n.high[x >> 4]);
    };
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t in = lookup(kPre, static_cast<uint8_t>(x));
        const uint8_t sub_bytes = affine(kAesAffine, aes_field_inverse(in), 0x63);
        if (lookup(t, sub_bytes) != affine(kPreMatrix, map(SBOX[x]))) return false;
        if (lookup(kUnhold, lookup(kHold, static_cast<uint8_t>(x))) != x) return false;
    }
    return true;
}
static_assert(folds_to_sbox(kData.map[0], D0) && folds_to_sbox(kData.map[1], D1) && folds_to_sbox(kData.map[3], D3));
static_assert(folds_to_sbox(kKey.map[0], E0) && folds_to_sbox(kKey.map[1], E1) && folds_to_sbox(kKey.map[2], E2) &&
              folds_to_sbox(kKey.map[3], E3));

// CK as the key schedule adds it: P·CK[i] + 0x3E, in every lane.
struct HeldConstants {
    alignas(16) uint32_t word[32][4];
};

constexpr HeldConstants held_ck() {
    HeldConstants held{};
    for (int i = 0; i < 32; ++i) {
        uint32_t word = 0;
        for (int byte = 0; byte < 4; ++byte)
            word |= static_cast<uint32_t>(affine(kPreMatrix, static_cast<uint8_t>(CK[i] >> (8 * byte)), kPreConstant))
                    << (8 * byte);
        for (int lane = 0; lane < 4; ++lane) held.word[i][lane] = word;
    }
    return held;
}

constexpr HeldConstants kHeldCK = held_ck();

SM4_AESNI_INLINE __m128i load(const unsigned char (&bytes)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

SM4_AESNI_INLINE __m128i lookup(__m128i x, const NibbleTables& t) {
    const __m128i mask = _mm_set1_epi8(0x0F);
    return _mm_xor_si128(_mm_shuffle_epi8(load(t.low), _mm_and_si128(x, mask)),
                         _mm_shuffle_epi8(load(t.high), _mm_and_si128(_mm_srli_epi32(x, 4), mask)));
}

// The tables one kind of round needs, loaded once into registers.
struct SerialTables {
    __m128i low[4], high[4], order[4], low_nibble;
};

SM4_AESNI_INLINE SerialTables serial_tables(const Serial& maps) {
    SerialTables t;
    for (int k = 0; k < 4; ++k) {
        t.low[k] = load(maps.map[k].low);
        t.high[k] = load(maps.map[k].high);
        t.order[k] = load(kOrders.unshift_rotate[k]);
    }
    t.low_nibble = _mm_set1_epi8(0x0F);
    return t;
}

// Map k of the folded tables on AESENCLAST's output, split into nibbles.
SM4_AESNI_INLINE __m128i folded_map(const SerialTables& t, int k, __m128i low, __m128i high) {
    return _mm_xor_si128(_mm_shuffle_epi8(t.low[k], low), _mm_shuffle_epi8(t.high[k], high));
}

// P·L(τ(in)) (or L′) for held input in.
template <bool KeySchedule>
SM4_AESNI_INLINE __m128i serial_linear(const SerialTables& t, __m128i in) {
    const __m128i s = _mm_aesenclast_si128(in, _mm_setzero_si128());
    const __m128i low = _mm_and_si128(s, t.low_nibble), high = _mm_and_si128(_mm_srli_epi32(s, 4), t.low_nibble);
    // L's offsets 1 and 2 share a map.
    const __m128i m0 = folded_map(t, 0, low, high), m1 = folded_map(t, 1, low, high);
    const __m128i m2 = KeySchedule ? folded_map(t, 2, low, high) : m1, m3 = folded_map(t, 3, low, high);
    return _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(m0, t.order[0]), _mm_shuffle_epi8(m1, t.order[1])),
                         _mm_xor_si128(_mm_shuffle_epi8(m2, t.order[2]), _mm_shuffle_epi8(m3, t.order[3])));
}

// 32 rounds on held words y[0..3] with held round keys keys[i] (or
// keys[31 - i]); the key schedule also writes each new held word to
// held_out[i].
template <bool KeySchedule, bool Reverse>
SM4_AESNI_INLINE void serial_rounds(const SerialTables& t, __m128i (&y)[4], const __m128i* keys, __m128i* held_out) {
    const auto key = [keys](int i) -> const __m128i& { return keys[Reverse ? 31 - i : i]; };
    __m128i in = _mm_xor_si128(_mm_xor_si128(y[1], y[2]), _mm_xor_si128(y[3], key(0)));
    for (int i = 0; i < 32; i += 4) {
        for (int r = 0; r < 4; ++r) {
            // The next round's input without the word this round makes:
            // X(i+4) = X(i) ^ L(b), so next = (older ^ X(i)) ^ L(b).
            const __m128i older = _mm_xor_si128(_mm_xor_si128(y[(r + 2) % 4], y[(r + 3) % 4]),
                                                _mm_xor_si128(key(i + r < 31 ? i + r + 1 : 31), y[r]));
            const __m128i l = serial_linear<KeySchedule>(t, in);
            y[r] = _mm_xor_si128(y[r], l);
            in = _mm_xor_si128(older, l);
            if constexpr (KeySchedule) held_out[i + r] = y[r];
        }
    }
}

// Lanes 0 to 3 of v, each held (P·w) in all four lanes of y[j].
SM4_AESNI_INLINE void hold(__m128i v, __m128i (&y)[4]) {
    const __m128i held = lookup(v, kHold);
    y[0] = _mm_shuffle_epi32(held, 0x00);
    y[1] = _mm_shuffle_epi32(held, 0x55);
    y[2] = _mm_shuffle_epi32(held, 0xAA);
    y[3] = _mm_shuffle_epi32(held, 0xFF);
}

// The 32 round keys as the rounds add them: P·rk + 0x3E in every lane.
SM4_AESNI_INLINE void hold_keys(const uint32_t* rk, __m128i (&keys)[32]) {
    for (int i = 0; i < 32; i += 4) {
        const __m128i four = lookup(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + i)), kPre);
        keys[i] = _mm_shuffle_epi32(four, 0x00);
        keys[i + 1] = _mm_shuffle_epi32(four, 0x55);
        keys[i + 2] = _mm_shuffle_epi32(four, 0xAA);
        keys[i + 3] = _mm_shuffle_epi32(four, 0xFF);
    }
}

// Lane 0 of each of a, b, c, d in lanes 0 to 3, back out of the held domain.
SM4_AESNI_INLINE __m128i unhold(__m128i a, __m128i b, __m128i c, __m128i d) {
    return lookup(_mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d)), kUnhold);
}

SM4_AESNI_INLINE __m128i block_order() { return load(kOrders.swap); }

// One block's transform on words in lane order (bytes already swapped).
template <bool Decrypt>
SM4_AESNI_INLINE __m128i transform1(const SerialTables& t, __m128i v, const __m128i* keys) {
    __m128i y[4];
    hold(v, y);
    serial_rounds<false, Decrypt>(t, y, keys, nullptr);
    return unhold(y[3], y[2], y[1], y[0]);  // R: X35, X34, X33, X32
}

SM4_AESNI_FUNCTION void aesni_key_expand(const unsigned char key[16], sm4_context* ctx) {
    const SerialTables t = serial_tables(kKey);
    const __m128i fk = _mm_setr_epi32(static_cast<int>(FK[0]), static_cast<int>(FK[1]), static_cast<int>(FK[2]),
                                      static_cast<int>(FK[3]));
    const __m128i mk = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key)), block_order());
    __m128i k[4];
    hold(_mm_xor_si128(mk, fk), k);
    __m128i held[32];
    serial_rounds<true, false>(t, k, reinterpret_cast<const __m128i*>(kHeldCK.word), held);
    for (int i = 0; i < 32; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx->rk + i),
                         unhold(held[i], held[i + 1], held[i + 2], held[i + 3]));
    explicit_bzero(held, sizeof held);
    explicit_bzero(k, sizeof k);
}

// One block, alone: ECB, or CBC decryption when `chain` is given.
template <bool Decrypt>
SM4_AESNI_FUNCTION void one_block(const uint32_t* rk, const unsigned char* in, unsigned char* out,
                                  const unsigned char* chain) {
    const SerialTables t = serial_tables(kData);
    __m128i keys[32];
    hold_keys(rk, keys);
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), block_order());
    __m128i result = _mm_shuffle_epi8(transform1<Decrypt>(t, v, keys), block_order());
    if (chain != nullptr) result = _mm_xor_si128(result, _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    explicit_bzero(keys, sizeof keys);
}

// ---------------------------------------------------------------- the path's functions

template <bool Decrypt>
void ecb_all(const uint32_t* rk, const unsigned char* in, unsigned char* out, std::size_t blocks) {
    sm4_in_steps<kLanes, kSets>(blocks, in, out, [rk](auto sets, const unsigned char* from, unsigned char* to,
                                                      std::size_t count) {
        // A lone block goes faster through the rounds built for latency.
        if (count == 1)
            one_block<Decrypt>(rk, from, to, nullptr);
        else
            ecb_step<sets, Decrypt>(rk, from, to, count);
    });
}

void aesni_ecb(const sm4_context* ctx, bool decrypt, const unsigned char* in, unsigned char* out,
               std::size_t blocks) {
    if (decrypt)
        ecb_all<true>(ctx->rk, in, out, blocks);
    else
        ecb_all<false>(ctx->rk, in, out, blocks);
}

SM4_AESNI_FUNCTION void aesni_cbc_decrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                                          unsigned char* out, std::size_t blocks) {
    if (blocks == 0) return;
    // The next chaining value is the last ciphertext block; with out == in it
    // is about to be overwritten.
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (blocks - 1)));
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    sm4_in_steps<kLanes, kSets>(blocks, in, out, [&](auto sets, const unsigned char* from, unsigned char* to,
                                                     std::size_t count) {
        if (count == 1) {
            unsigned char previous[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(previous), before);
            before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            one_block<true>(ctx->rk, from, to, previous);
        } else {
            cbc_decrypt_step<sets>(ctx->rk, before, from, to, count);
        }
    });
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), last);
}

SM4_AESNI_FUNCTION void aesni_cbc_encrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                                          unsigned char* out, std::size_t blocks) {
    const SerialTables t = serial_tables(kData);
    __m128i keys[32];
    hold_keys(ctx->rk, keys);
    // The chaining value stays in a register, in word order, from block to block.
    __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)), block_order());
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), block_order());
        c = transform1<false>(t, _mm_xor_si128(c, v), keys);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(c, block_order()));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm_shuffle_epi8(c, block_order()));
    explicit_bzero(keys, sizeof keys);
}

}  // namespace

const sm4_path sm4_aesni_path = {
    "aesni", aesni_supported, kStep, aesni_key_expand, aesni_ecb, aesni_cbc_encrypt, aesni_cbc_decrypt,
};
