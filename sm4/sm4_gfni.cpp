// SM4 with the S-box computed by GFNI: sixteen blocks per set of four
// 512-bit registers for everything that can run side by side, and a form of
// the round built for latency on 128-bit registers for what cannot (CBC
// encryption, a lone block, the key schedule). No table lookups, so no memory
// access depends on a secret.
//
// Every function that uses these instructions carries its own target
// attribute: the rest of the library is built for the baseline CPU, and this
// code only runs once sm4_gfni_path.supported() said yes.
#include <immintrin.h>

#include <cstring>

#include "sm4_constants.h"
#include "sm4_paths.h"

// GCC 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which it
// then reports as used uninitialized wherever they are inlined (GCC bug
// 105593); nothing here reads an undefined value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The instruction sets this file is compiled for: the target attribute of
// every function below, and, as __builtin_cpu_supports names them, what
// gfni_supported() asks the CPU for.
#define SM4_GFNI_TARGET "gfni,avx512f,avx512vl,avx512bw"
#define SM4_GFNI_FUNCTION [[gnu::target(SM4_GFNI_TARGET)]]
#define SM4_GFNI_INLINE [[gnu::target(SM4_GFNI_TARGET), gnu::always_inline]] inline

namespace {

bool gfni_supported() {
    __builtin_cpu_init();
    // __builtin_cpu_supports reports AVX-512 only when the OS saves its state.
    return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

using namespace sm4_detail;

// XOR of three operands as one VPTERNLOGD truth table.
constexpr int kXor3 = 0x96;

// A bit matrix in every 64-bit lane, as GF2P8AFFINE(INV)QB take it.
SM4_GFNI_INLINE __m512i wide(BitMatrix m) {
    return _mm512_set1_epi64(static_cast<long long>(m));
}
SM4_GFNI_INLINE __m128i narrow(BitMatrix m) {
    return _mm_set1_epi64x(static_cast<long long>(m));
}

// ---------------------------------------------------------------- many blocks side by side

// Blocks per set of registers, and sets per step. One set's rounds form a
// single dependency chain that leaves most of the vector units idle; four
// independent sets keep them busy (bench/sm4_speed shows what each path
// reaches).
constexpr std::size_t kLanes = 16;
constexpr std::size_t kSets = 4;
constexpr std::size_t kStep = kLanes * kSets;

using Set = __m512i[4];  // word j of sixteen blocks in register j

SM4_GFNI_INLINE __m512i sbox(__m512i x) {
    return _mm512_gf2p8affineinv_epi64_epi8(_mm512_gf2p8affine_epi64_epi8(x, wide(kPreMatrix), kPreConstant),
                                            wide(kPostMatrix), kPostConstant);
}

// Round key i of the direction, in every lane.
template <bool Decrypt>
SM4_GFNI_INLINE __m512i round_key(const uint32_t* rk, int i) {
    return _mm512_set1_epi32(static_cast<int>(rk[Decrypt ? 31 - i : i]));
}

// The 32 rounds X(i+4) = X(i) ^ L(τ(X(i+1) ^ X(i+2) ^ X(i+3) ^ rk[i])) on
// Sets sets, four rounds per pass. L(b) is split in two halves whose XOR is
// the round's result; the next round's input takes both halves directly,
// which saves one instruction on the chain from round to round.
template <std::size_t Sets, bool Decrypt>
SM4_GFNI_INLINE void rounds(Set (&x)[Sets], const uint32_t* rk) {
    __m512i in[Sets];
    const __m512i k0 = round_key<Decrypt>(rk, 0);
    for (std::size_t s = 0; s < Sets; ++s)
        in[s] = _mm512_xor_si512(_mm512_ternarylogic_epi32(x[s][1], x[s][2], k0, kXor3), x[s][3]);
    for (int i = 0; i < 32; i += 4) {
        for (int r = 0; r < 4; ++r) {
            const __m512i next_key = round_key<Decrypt>(rk, i + r < 31 ? i + r + 1 : 31);
            for (std::size_t s = 0; s < Sets; ++s) {
                const __m512i b = sbox(in[s]);
                const __m512i left = _mm512_ternarylogic_epi32(x[s][r], b, _mm512_rol_epi32(b, 2), kXor3);
                const __m512i right = _mm512_ternarylogic_epi32(_mm512_rol_epi32(b, 10), _mm512_rol_epi32(b, 18),
                                                                _mm512_rol_epi32(b, 24), kXor3);
                x[s][r] = _mm512_xor_si512(left, right);
                const __m512i older =
                    _mm512_ternarylogic_epi32(x[s][(r + 2) % 4], x[s][(r + 3) % 4], next_key, kXor3);
                in[s] = _mm512_ternarylogic_epi32(older, left, right, kXor3);
            }
        }
    }
}

// Swaps bytes within each 32-bit word: the standard's words are big-endian.
SM4_GFNI_INLINE __m512i byte_swap(__m512i v) {
    const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    return _mm512_shuffle_epi8(v, order);
}

// 4x4 transpose of 32-bit words within each 128-bit lane: four registers of
// four blocks each become four registers of one word each, and back.
SM4_GFNI_INLINE void transpose(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    const __m512i ab_lo = _mm512_unpacklo_epi32(a, b), ab_hi = _mm512_unpackhi_epi32(a, b);
    const __m512i cd_lo = _mm512_unpacklo_epi32(c, d), cd_hi = _mm512_unpackhi_epi32(c, d);
    a = _mm512_unpacklo_epi64(ab_lo, cd_lo);
    b = _mm512_unpackhi_epi64(ab_lo, cd_lo);
    c = _mm512_unpacklo_epi64(ab_hi, cd_hi);
    d = _mm512_unpackhi_epi64(ab_hi, cd_hi);
}

// Register r of a set holds blocks 4r to 4r+3; `blocks` (0 to 16) of the
// set's blocks are real. Masked loads and stores touch no memory outside the
// real blocks, and a register without any is not addressed at all.
SM4_GFNI_INLINE __mmask16 block_mask(std::size_t blocks, int r) {
    const std::size_t first = 4 * static_cast<std::size_t>(r);
    if (blocks <= first) return 0;
    const std::size_t here = blocks - first >= 4 ? 4 : blocks - first;
    return static_cast<__mmask16>((1u << (4 * here)) - 1);
}

SM4_GFNI_INLINE void load(Set& raw, const unsigned char* in, std::size_t blocks) {
    for (int r = 0; r < 4; ++r) {
        const __mmask16 m = block_mask(blocks, r);
        raw[r] = m == 0 ? _mm512_setzero_si512() : _mm512_maskz_loadu_epi32(m, in + 64 * r);
    }
}

SM4_GFNI_INLINE void store(unsigned char* out, const Set& v, std::size_t blocks) {
    for (int r = 0; r < 4; ++r) {
        const __mmask16 m = block_mask(blocks, r);
        if (m != 0) _mm512_mask_storeu_epi32(out + 64 * r, m, v[r]);
    }
}

SM4_GFNI_INLINE void to_words(Set& x, const Set& raw) {
    for (int r = 0; r < 4; ++r) x[r] = byte_swap(raw[r]);
    transpose(x[0], x[1], x[2], x[3]);
}

// The reverse transform R (X35, X34, X33, X32), back in block order.
SM4_GFNI_INLINE void to_blocks(Set& out, const Set& x) {
    out[0] = x[3];
    out[1] = x[2];
    out[2] = x[1];
    out[3] = x[0];
    transpose(out[0], out[1], out[2], out[3]);
    for (int r = 0; r < 4; ++r) out[r] = byte_swap(out[r]);
}

// Loads a step's blocks (the first `blocks` of Sets * 16) as words.
template <std::size_t Sets>
SM4_GFNI_INLINE void load_words(Set (&x)[Sets], const unsigned char* in, std::size_t blocks) {
    for (std::size_t s = 0; s < Sets; ++s) {
        Set raw;
        load(raw, in + 256 * s, in_set<kLanes>(blocks, s));
        to_words(x[s], raw);
    }
}

// ECB over 1 to Sets * 16 blocks.
template <std::size_t Sets, bool Decrypt>
SM4_GFNI_FUNCTION void ecb_step(const uint32_t* rk, const unsigned char* in, unsigned char* out, std::size_t blocks) {
    Set x[Sets];
    load_words(x, in, blocks);
    rounds<Sets, Decrypt>(x, rk);
    for (std::size_t s = 0; s < Sets; ++s) {
        Set y;
        to_blocks(y, x[s]);
        store(out + 256 * s, y, in_set<kLanes>(blocks, s));
    }
}

// CBC decryption over 1 to Sets * 16 blocks. `chain` holds in its top 128
// bits the ciphertext block before the step, and receives the step's last
// one. The ciphertext is loaded again after the rounds, before this step
// stores anything, so out == in works; VALIGNQ shifts each register's
// blocks up by one, bringing in the block before them.
template <std::size_t Sets>
SM4_GFNI_FUNCTION void cbc_decrypt_step(const uint32_t* rk, __m512i& chain, const unsigned char* in, unsigned char* out,
                                        std::size_t blocks) {
    Set x[Sets];
    load_words(x, in, blocks);
    rounds<Sets, true>(x, rk);
    __m512i before = chain;
    for (std::size_t s = 0; s < Sets; ++s) {
        Set raw, y;
        load(raw, in + 256 * s, in_set<kLanes>(blocks, s));
        to_blocks(y, x[s]);
        for (int r = 0; r < 4; ++r) {
            y[r] = _mm512_xor_si512(y[r], _mm512_alignr_epi64(raw[r], before, 6));
            before = raw[r];
        }
        store(out + 256 * s, y, in_set<kLanes>(blocks, s));
    }
    chain = before;
}

// ---------------------------------------------------------------- one block at a time

// The same rounds with one block, built for latency, since each round waits
// for the one before. Three changes shorten that wait.
//
// The state is kept in the domain of the S-box's first affine map: every word
// w is held as P·w, P being kPreMatrix's linear part, applied bytewise. P is
// linear, so the S-box input P·(X1 ^ X2 ^ X3 ^ rk) + 0x3E is the XOR of the
// held words and P·rk + 0x3E, and the first GFNI step drops out of the chain.
//
// L and L′ sorted by the byte each output bit comes from (sm4_constants.h)
// fold into the S-box's last affine map together with P, so
// GF2P8AFFINEINVQB gives each P·D(b) or P·E(b) straight from the S-box
// input, side by side. Matrices in the instruction's layout.
//
// What remains are rotations by whole bytes, which take two cycles. Each
// held word therefore fills a 128-bit register as its four byte rotations,
// rotl(w, 8k) in 32-bit lane k. XOR and the bytewise maps keep that layout,
// and rotl(v, 8j) in lane k is lane k + j of v: a one-cycle PSHUFD.

// GF2P8AFFINEINVQB's operands for P·M(τ): matrix P·M·post, constant P·M(0xD3).
struct Folded {
    BitMatrix matrix;
    uint8_t constant;
};

template <typename Map>
constexpr Folded folded(Map map) {
    return {product(kPreMatrix, product(matrix_of(map), kPostMatrix)), affine(kPreMatrix, map(kPostConstant))};
}

constexpr Folded kData[4] = {folded(D0), folded(D1), folded(D1), folded(D3)};
constexpr Folded kKey[4] = {folded(E0), folded(E1), folded(E2), folded(E3)};
constexpr BitMatrix kDomainInverse = inverse(kPreMatrix);

// PSHUFD orders: lane k takes lane k + 1, k + 2 or k + 3.
constexpr int kLaneUp1 = 0x39, kLaneUp2 = 0x4E, kLaneUp3 = 0x93;

// Lanes 0 to 3 of v, each as a held word: P·w in its four byte rotations.
SM4_GFNI_INLINE void hold(__m128i v, __m128i (&y)[4]) {
    const __m128i held = _mm_gf2p8affine_epi64_epi8(v, narrow(kPreMatrix), 0);
    const __m128i rotations = _mm_setr_epi32(0, 8, 16, 24);
    y[0] = _mm_rolv_epi32(_mm_shuffle_epi32(held, 0x00), rotations);
    y[1] = _mm_rolv_epi32(_mm_shuffle_epi32(held, 0x55), rotations);
    y[2] = _mm_rolv_epi32(_mm_shuffle_epi32(held, 0xAA), rotations);
    y[3] = _mm_rolv_epi32(_mm_shuffle_epi32(held, 0xFF), rotations);
}

// 32 words (round keys or CK) as the rounds add them: P·k + 0x3E, in the
// held layout, four at a time.
SM4_GFNI_INLINE void hold_keys(const uint32_t* keys, __m128i* out) {
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i rotations = _mm512_setr_epi32(0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24);
    for (int i = 0; i < 32; i += 4) {
        const __m512i four = _mm512_permutexvar_epi32(spread, _mm512_castsi128_si512(_mm_loadu_si128(
                                                                  reinterpret_cast<const __m128i*>(keys + i))));
        _mm512_storeu_si512(out + i, _mm512_gf2p8affine_epi64_epi8(_mm512_rolv_epi32(four, rotations),
                                                                   wide(kPreMatrix), kPreConstant));
    }
}

// One of the folded maps P·D(τ(in)) or P·E(τ(in)).
template <int Index, bool KeySchedule>
SM4_GFNI_INLINE __m128i folded_sbox(__m128i in) {
    constexpr Folded f = KeySchedule ? kKey[Index] : kData[Index];
    return _mm_gf2p8affineinv_epi64_epi8(in, narrow(f.matrix), f.constant);
}

// P·L(τ(in)) (or L′), XORed onto x and onto y at once: the round's result
// and the next round's input.
template <bool KeySchedule>
SM4_GFNI_INLINE void linear(__m128i in, __m128i x, __m128i y, __m128i& x_out, __m128i& y_out) {
    // Byte offsets 0 to 3 of the sorted form; L's offsets 1 and 2 share a map.
    const __m128i m0 = folded_sbox<0, KeySchedule>(in), m1 = folded_sbox<1, KeySchedule>(in);
    __m128i m2 = m1;
    if constexpr (KeySchedule) m2 = folded_sbox<2, true>(in);
    const __m128i m3 = folded_sbox<3, KeySchedule>(in);
    const __m128i near =
        _mm_ternarylogic_epi32(m0, _mm_shuffle_epi32(m1, kLaneUp1), _mm_shuffle_epi32(m2, kLaneUp2), kXor3);
    const __m128i far = _mm_shuffle_epi32(m3, kLaneUp3);
    x_out = _mm_ternarylogic_epi32(near, far, x, kXor3);
    y_out = _mm_ternarylogic_epi32(near, far, y, kXor3);
}

// 32 rounds on held words y[0..3] with round keys keys[i] (or keys[31 - i])
// from hold_keys; the key schedule also writes each new held word (lane 0)
// to held_out[i].
template <bool KeySchedule, bool Reverse>
SM4_GFNI_INLINE void serial_rounds(__m128i (&y)[4], const __m128i* keys, uint32_t* held_out) {
    const auto key = [keys](int i) { return keys[Reverse ? 31 - i : i]; };
    __m128i in = _mm_xor_si128(_mm_ternarylogic_epi32(y[1], y[2], key(0), kXor3), y[3]);
    for (int i = 0; i < 32; i += 4) {
        for (int r = 0; r < 4; ++r) {
            // The next round's input without the word this round makes:
            // X(i+4) = X(i) ^ L(b), so next = (older ^ X(i)) ^ L(b).
            const __m128i older =
                _mm_ternarylogic_epi32(y[(r + 2) % 4], y[(r + 3) % 4], key(i + r < 31 ? i + r + 1 : 31), kXor3);
            linear<KeySchedule>(in, y[r], _mm_xor_si128(older, y[r]), y[r], in);
            if constexpr (KeySchedule) held_out[i + r] = static_cast<uint32_t>(_mm_cvtsi128_si32(y[r]));
        }
    }
}

SM4_GFNI_INLINE __m128i block_order() {
    return _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
}

// One block's transform on words in lane order (bytes already swapped).
template <bool Decrypt>
SM4_GFNI_INLINE __m128i transform1(__m128i v, const __m128i* keys) {
    __m128i y[4];
    hold(v, y);
    serial_rounds<false, Decrypt>(y, keys, nullptr);
    // R: X35, X34, X33, X32 (lane 0 of each) into lanes 0 to 3.
    const __m128i held = _mm_unpacklo_epi64(_mm_unpacklo_epi32(y[3], y[2]), _mm_unpacklo_epi32(y[1], y[0]));
    return _mm_gf2p8affine_epi64_epi8(held, narrow(kDomainInverse), 0);
}

// CK as hold_keys would make it, fixed once.
struct HeldConstants {
    uint32_t word[32][4];
};

constexpr HeldConstants held_ck() {
    HeldConstants held{};
    for (int i = 0; i < 32; ++i)
        for (int lane = 0; lane < 4; ++lane) {
            const uint32_t rotated = lane == 0 ? CK[i] : CK[i] << (8 * lane) | CK[i] >> (32 - 8 * lane);
            uint32_t word = 0;
            for (int byte = 0; byte < 4; ++byte)
                word |= static_cast<uint32_t>(affine(kPreMatrix, static_cast<uint8_t>(rotated >> (8 * byte)),
                                                     kPreConstant))
                        << (8 * byte);
            held.word[i][lane] = word;
        }
    return held;
}

alignas(16) constexpr HeldConstants kHeldCK = held_ck();

SM4_GFNI_FUNCTION void gfni_key_expand(const unsigned char key[16], sm4_context* ctx) {
    const __m128i fk = _mm_setr_epi32(static_cast<int>(FK[0]), static_cast<int>(FK[1]), static_cast<int>(FK[2]),
                                      static_cast<int>(FK[3]));
    const __m128i mk = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key)), block_order());
    __m128i k[4];
    hold(_mm_xor_si128(mk, fk), k);
    alignas(64) uint32_t held[32];
    serial_rounds<true, false>(k, reinterpret_cast<const __m128i*>(kHeldCK.word), held);
    for (int i = 0; i < 32; i += 16)
        _mm512_storeu_si512(ctx->rk + i,
                            _mm512_gf2p8affine_epi64_epi8(_mm512_load_si512(held + i), wide(kDomainInverse), 0));
    explicit_bzero(held, sizeof held);
}

// One block, alone: ECB, or CBC decryption when `chain` is given.
template <bool Decrypt>
SM4_GFNI_FUNCTION void one_block(const uint32_t* rk, const unsigned char* in, unsigned char* out,
                                 const unsigned char* chain) {
    __m128i keys[32];
    hold_keys(rk, keys);
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), block_order());
    __m128i result = _mm_shuffle_epi8(transform1<Decrypt>(v, keys), block_order());
    if (chain != nullptr) result = _mm_xor_si128(result, _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    explicit_bzero(keys, sizeof keys);
}

// CBC decryption of a lone block by the rounds built for latency; `chain` as
// for cbc_decrypt_step, left as it was.
SM4_GFNI_FUNCTION void cbc_decrypt_one(const uint32_t* rk, const __m512i& chain, const unsigned char* in,
                                       unsigned char* out) {
    unsigned char before[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(before), _mm512_extracti32x4_epi32(chain, 3));
    one_block<true>(rk, in, out, before);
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

void gfni_ecb(const sm4_context* ctx, bool decrypt, const unsigned char* in, unsigned char* out,
              std::size_t blocks) {
    if (decrypt)
        ecb_all<true>(ctx->rk, in, out, blocks);
    else
        ecb_all<false>(ctx->rk, in, out, blocks);
}

SM4_GFNI_FUNCTION void gfni_cbc_decrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                                        unsigned char* out, std::size_t blocks) {
    if (blocks == 0) return;
    // The next chaining value is the last ciphertext block; with out == in it
    // is about to be overwritten, and a short last step leaves it in the
    // middle of a register.
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (blocks - 1)));
    __m512i c = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)));
    sm4_in_steps<kLanes, kSets>(blocks, in, out, [&](auto sets, const unsigned char* from, unsigned char* to,
                                                     std::size_t count) {
        if (count == 1)
            cbc_decrypt_one(ctx->rk, c, from, to);
        else
            cbc_decrypt_step<sets>(ctx->rk, c, from, to, count);
    });
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), last);
}

SM4_GFNI_FUNCTION void gfni_cbc_encrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                                        unsigned char* out, std::size_t blocks) {
    __m128i keys[32];
    hold_keys(ctx->rk, keys);
    // The chaining value stays in a register, in word order, from block to block.
    __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chain)), block_order());
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), block_order());
        c = transform1<false>(_mm_xor_si128(c, v), keys);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(c, block_order()));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm_shuffle_epi8(c, block_order()));
    explicit_bzero(keys, sizeof keys);
}

}  // namespace

const sm4_path sm4_gfni_path = {
    "gfni", gfni_supported, kStep, gfni_key_expand, gfni_ecb, gfni_cbc_encrypt, gfni_cbc_decrypt,
};

#pragma GCC diagnostic pop
