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

#include <array>
#include <utility>

#include "des_glue.h"
#include "wiped.h"

// The bitsliced rounds and the S-box circuits are templates over the word
// type; included here they are compiled for the instruction set of this
// file, and their Zmm instantiation inlines into the functions below.
#define DES_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define DES_TARGET_PUSH(isa) DES_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
DES_TARGET_PUSH(CRYVANE_DES_AVX512_TARGET)
#else
#define DES_TARGET_PUSH(isa) DES_PRAGMA(GCC target(isa))
#pragma GCC push_options
DES_TARGET_PUSH(CRYVANE_DES_AVX512_TARGET)
#endif
#include "des_bitslice.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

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

using des::kHalfNibbles;
using des::swap_nibbles;

// S-boxes 4k+1 .. 4k+4 as one 128-entry table: bit 6 of the index (which
// the round key sets to bit 1 of the byte's S-box number) picks the half,
// and each entry holds the two S-boxes of a pair of bytes, each in the
// nibble its byte uses.
constexpr std::array<std::array<uint8_t, 128>, 2> make_quad_tables() {
    std::array<std::array<uint8_t, 128>, 2> t{};
    for (unsigned k = 0; k < 2; ++k)
        for (unsigned half = 0; half < 2; ++half)
            for (unsigned i = 0; i < 64; ++i) {
                const unsigned j = 4 * k + 2 * half;
                t[k][64 * half + i] =
                    static_cast<uint8_t>(des::kSboxByIndex[j][i] | des::kSboxByIndex[j + 1][i] << 4);
            }
    return t;
}
alignas(64) constexpr auto kQuadTables = make_quad_tables();

// The byte lanes of each 64-bit word that the first table serves (S-boxes 1-4).
constexpr uint64_t kFirstQuadLanes = 0x00000000FFFFFFFFull;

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
        : expand(load_index(kExpandChoice)), in(load_index(kInChoice)), out(load_index(kOutChoice)),
          first_lanes(_mm512_set1_epi64(static_cast<long long>(kFirstQuadLanes))),
          half_nibbles(_mm512_set1_epi64(static_cast<long long>(kHalfNibbles))) {
        for (unsigned k = 0; k < 2; ++k) {
            lo[k] = _mm512_load_si512(kQuadTables[k].data());
            hi[k] = _mm512_load_si512(kQuadTables[k].data() + 64);
        }
    }
    __m512i lo[2], hi[2], expand, in, out, first_lanes, half_nibbles;
};

// l ^ f(R, K) in nibble form, R, l and the result in every 64-bit word of a
// register. Two VPERMI2B look up all eight S-boxes; each byte keeps its own
// table's answer and, of that, its own nibble.
DES_INLINE __m512i l_xor_f(const Lookup& t, __m512i l, __m512i r, uint64_t rk) {
    const uint64_t idx = _cvtmask64_u64(_mm512_bitshuffle_epi64_mask(r, t.expand)) ^ rk;
    const __m512i i = _mm512_set1_epi64(static_cast<long long>(idx));
    const __m512i a = _mm512_permutex2var_epi8(t.lo[0], i, t.hi[0]);
    const __m512i b = _mm512_permutex2var_epi8(t.lo[1], i, t.hi[1]);
    const __m512i s = _mm512_ternarylogic_epi64(t.first_lanes, a, b, 0xCA);  // first_lanes ? a : b
    return _mm512_ternarylogic_epi64(l, s, t.half_nibbles, 0x78);            // l ^ (s & half_nibbles)
}

// N independent blocks through all rounds; the halves of each in every word.
template <unsigned N>
DES_INLINE void crypt(const Lookup& t, const DesKey* key, bool decrypt, uint64_t (&blocks)[N]) {
    __m512i l[N], r[N];
    for (unsigned b = 0; b < N; ++b) {
        const uint64_t c = select(blocks[b], t.in);
        l[b] = _mm512_set1_epi64(static_cast<long long>(c & kHalfNibbles));
        r[b] = _mm512_set1_epi64(static_cast<long long>(swap_nibbles(c & ~kHalfNibbles)));
    }
    const auto rounds = static_cast<unsigned>(key->rounds);
    const uint64_t* rk = decrypt ? key->rk + rounds - 1 : key->rk;
    const long step = decrypt ? -1 : 1;
    for (unsigned d = 0; d < rounds; d += 16) {
        // Sixteen rounds, two at a time so that the halves need no exchange.
        for (unsigned i = 0; i < 16; i += 2, rk += 2 * step) {
            for (unsigned b = 0; b < N; ++b) l[b] = l_xor_f(t, l[b], r[b], rk[0]);
            for (unsigned b = 0; b < N; ++b) r[b] = l_xor_f(t, r[b], l[b], rk[step]);
        }
        // Between the DES steps of triple DES, IP^-1 then IP leave the halves
        // exchanged: the next step starts from (R16, L16).
        if (d + 16 < rounds)
            for (unsigned b = 0; b < N; ++b) std::swap(l[b], r[b]);
    }
    for (unsigned b = 0; b < N; ++b) {
        // R16 in its nibbles, L16 moved into the other ones.
        const __m512i swapped = _mm512_ternarylogic_epi64(_mm512_set1_epi8(0x0F), _mm512_srli_epi64(l[b], 4),
                                                          _mm512_slli_epi64(l[b], 4), 0xCA);
        const __m512i pre = _mm512_or_si512(r[b], swapped);
        blocks[b] = _cvtmask64_u64(_mm512_bitshuffle_epi64_mask(pre, t.out));
    }
}

// ---------------------------------------------------------------- bitsliced, 512 blocks at a time

struct Zmm {
    using W = __m512i;
    template <unsigned Imm>
    DES_INLINE static W gate(W a, W b, W c) {
        return _mm512_ternarylogic_epi64(a, b, c, Imm);
    }
    DES_INLINE static W xor2(W a, W b) { return _mm512_xor_si512(a, b); }
    DES_INLINE static W xor3(W a, W b, W c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
    DES_INLINE static W xnor3(W a, W b, W c) { return _mm512_ternarylogic_epi64(a, b, c, 0x69); }
    DES_INLINE static W splat(uint64_t mask) { return _mm512_set1_epi64(static_cast<long long>(mask)); }
};

constexpr unsigned long kStep = 512;

// Byte permutations for VPERMB. kByteTranspose reads each register as an
// 8x8 matrix of bytes (row = 64-bit word) and transposes it; it is its own
// inverse. kByteTransposeReversed also reverses the bytes of each word, as
// the way back through the bit transpose needs.
constexpr std::array<uint8_t, 64> make_byte_transpose(bool reversed) {
    std::array<uint8_t, 64> t{};
    for (unsigned q = 0; q < 8; ++q)
        for (unsigned c = 0; c < 8; ++c) t[8 * q + c] = static_cast<uint8_t>(8 * (reversed ? 7 - c : c) + q);
    return t;
}
alignas(64) constexpr auto kByteTranspose = make_byte_transpose(false);
alignas(64) constexpr auto kByteTransposeReversed = make_byte_transpose(true);

// GF2P8AFFINEQB's data bytes for the 8x8 bit transposes: byte b of each
// word is 1 << b on the way in, 1 << (7 - b) on the way out.
constexpr std::array<uint8_t, 64> make_unit_bytes(bool reversed) {
    std::array<uint8_t, 64> t{};
    for (unsigned i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>(1u << (reversed ? 7 - i % 8 : i % 8));
    return t;
}
alignas(64) constexpr auto kUnitBytes = make_unit_bytes(false);
alignas(64) constexpr auto kUnitBytesReversed = make_unit_bytes(true);

// The 64-bit words of eight registers as an 8x8 matrix, transposed: word j
// of r[i] and word i of r[j] trade places. Its own inverse.
DES_INLINE void transpose_words(__m512i* r0, __m512i* r1, __m512i* r2, __m512i* r3, __m512i* r4, __m512i* r5,
                                __m512i* r6, __m512i* r7) {
    const __m512i a0 = _mm512_unpacklo_epi64(*r0, *r1), a1 = _mm512_unpackhi_epi64(*r0, *r1);
    const __m512i a2 = _mm512_unpacklo_epi64(*r2, *r3), a3 = _mm512_unpackhi_epi64(*r2, *r3);
    const __m512i a4 = _mm512_unpacklo_epi64(*r4, *r5), a5 = _mm512_unpackhi_epi64(*r4, *r5);
    const __m512i a6 = _mm512_unpacklo_epi64(*r6, *r7), a7 = _mm512_unpackhi_epi64(*r6, *r7);
    const __m512i b0 = _mm512_shuffle_i64x2(a0, a2, 0x88), b1 = _mm512_shuffle_i64x2(a0, a2, 0xDD);
    const __m512i b2 = _mm512_shuffle_i64x2(a1, a3, 0x88), b3 = _mm512_shuffle_i64x2(a1, a3, 0xDD);
    const __m512i b4 = _mm512_shuffle_i64x2(a4, a6, 0x88), b5 = _mm512_shuffle_i64x2(a4, a6, 0xDD);
    const __m512i b6 = _mm512_shuffle_i64x2(a5, a7, 0x88), b7 = _mm512_shuffle_i64x2(a5, a7, 0xDD);
    *r0 = _mm512_shuffle_i64x2(b0, b4, 0x88);
    *r4 = _mm512_shuffle_i64x2(b0, b4, 0xDD);
    *r2 = _mm512_shuffle_i64x2(b1, b5, 0x88);
    *r6 = _mm512_shuffle_i64x2(b1, b5, 0xDD);
    *r1 = _mm512_shuffle_i64x2(b2, b6, 0x88);
    *r5 = _mm512_shuffle_i64x2(b2, b6, 0xDD);
    *r3 = _mm512_shuffle_i64x2(b3, b7, 0x88);
    *r7 = _mm512_shuffle_i64x2(b3, b7, 0xDD);
}

// Register z = 8 s + t of a group of eight taken with stride `stride`.
DES_INLINE void transpose_group(__m512i* w, unsigned first, unsigned stride) {
    transpose_words(w + first, w + first + stride, w + first + 2 * stride, w + first + 3 * stride,
                    w + first + 4 * stride, w + first + 5 * stride, w + first + 6 * stride, w + first + 7 * stride);
}

// 512 blocks (register z holds blocks 8z .. 8z+7) into 64 slices (register s
// holds bit s of every block), in place. Register z is viewed as (h, t) =
// (z / 8, z % 8) and each word p of it as eight bytes b:
//   1. VPERMB: word p of (h, t) = byte p of its eight blocks;
//   2. GF2P8AFFINEQB: byte b of that word = bit b of those eight bytes;
//   3. words: word t of register (h, p), for each h;
//   4. VPERMB: byte t of word b, within each register;
//   5. words: word h of register s = 8p + b, for each p.
// Bit 64h + 8t + k of slice s is then bit s of block 64h + 8t + (7 - k).
DES_FUNCTION void to_slices(__m512i* w) {
    const __m512i bytes = _mm512_load_si512(kByteTranspose.data()), unit = _mm512_load_si512(kUnitBytes.data());
    for (unsigned z = 0; z < 64; ++z)
        w[z] = _mm512_gf2p8affine_epi64_epi8(unit, _mm512_permutexvar_epi8(bytes, w[z]), 0);
    for (unsigned h = 0; h < 8; ++h) transpose_group(w, 8 * h, 1);
    for (unsigned z = 0; z < 64; ++z) w[z] = _mm512_permutexvar_epi8(bytes, w[z]);
    // Register (h, p) to register 8p + b: exchange h and p first, then the words.
    for (unsigned h = 0; h < 8; ++h)
        for (unsigned p = h + 1; p < 8; ++p) std::swap(w[8 * h + p], w[8 * p + h]);
    for (unsigned p = 0; p < 8; ++p) transpose_group(w, 8 * p, 1);
}

// The inverse of to_slices, step by step backwards. The bit transpose of
// step 2 undoes itself only with the bytes of each word reversed first and
// the unit bytes reversed, which steps 4 and 2 take in.
DES_FUNCTION void from_slices(__m512i* w) {
    const __m512i bytes = _mm512_load_si512(kByteTranspose.data());
    const __m512i bytes_reversed = _mm512_load_si512(kByteTransposeReversed.data());
    const __m512i unit = _mm512_load_si512(kUnitBytesReversed.data());
    for (unsigned p = 0; p < 8; ++p) transpose_group(w, 8 * p, 1);
    for (unsigned h = 0; h < 8; ++h)
        for (unsigned p = h + 1; p < 8; ++p) std::swap(w[8 * h + p], w[8 * p + h]);
    for (unsigned z = 0; z < 64; ++z) w[z] = _mm512_permutexvar_epi8(bytes_reversed, w[z]);
    for (unsigned h = 0; h < 8; ++h) transpose_group(w, 8 * h, 1);
    for (unsigned z = 0; z < 64; ++z)
        w[z] = _mm512_permutexvar_epi8(bytes, _mm512_gf2p8affine_epi64_epi8(unit, w[z], 0));
}

// The 64 registers of one step, wiped when the call ends.
struct Slices {
    Slices() = default;
    Slices(const Slices&) = delete;
    Slices& operator=(const Slices&) = delete;
    ~Slices() { explicit_bzero(value, sizeof value); }
    __m512i value[64];
};

// One step of up to kStep blocks: read from in (a partial step from a zeroed
// copy, so nothing past the blocks is read), through all rounds, back into
// w as blocks. Every input byte is read before the caller writes any output.
DES_FUNCTION void bitsliced_step(const des::KeyMasks& masks, const unsigned char* in, unsigned long blocks, __m512i* w) {
    if (blocks == kStep) {
        for (unsigned z = 0; z < 64; ++z) w[z] = _mm512_loadu_si512(in + 64 * z);
    } else {
        for (unsigned z = 0; z < 64; ++z) {
            const unsigned long first = 8 * static_cast<unsigned long>(z);
            const unsigned long here = blocks <= first ? 0 : blocks - first >= 8 ? 8 : blocks - first;
            w[z] = _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << here) - 1), in + 64 * z);
        }
    }
    to_slices(w);
    des::Bitslice<Zmm>::crypt(w, masks.k.value, masks.rounds);
    from_slices(w);
}

DES_INLINE __mmask8 step_lanes(unsigned long blocks, unsigned z) {
    const unsigned long first = 8 * static_cast<unsigned long>(z);
    const unsigned long here = blocks <= first ? 0 : blocks - first >= 8 ? 8 : blocks - first;
    return static_cast<__mmask8>((1u << here) - 1);
}

// Fewer blocks than this go two at a time through the lone-block code: below
// it that is faster than one bitsliced step, whose cost hardly depends on
// how many of its 512 blocks are real (measured by bench/cipher_speed).
DES_INLINE unsigned long bitslice_from(const DesKey* key) { return key->rounds == 48 ? 24 : 40; }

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
        if (blocks >= bitslice_from(key)) {
            const des::KeyMasks masks(key->rk, static_cast<unsigned>(key->rounds), decrypt);
            Slices w;
            while (blocks >= bitslice_from(key)) {
                const unsigned long n = blocks < kStep ? blocks : kStep;
                bitsliced_step(masks, in, n, w.value);
                for (unsigned z = 0; z < 64; ++z)
                    _mm512_mask_storeu_epi64(out + 64 * z, step_lanes(n, z), w.value[z]);
                blocks -= n, in += 8 * n, out += 8 * n;
            }
        }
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
    // Each step reads all its ciphertext before it writes any output, and
    // writes its registers last to first, so that the ciphertext block each
    // one chains with is still there when out equals in.
    DES_FUNCTION static void cbc_decrypt(const DesKey* key, const unsigned char* in, unsigned char* out,
                                         unsigned long blocks, unsigned char* iv) {
        uint64_t chain = load64(iv);
        if (blocks >= bitslice_from(key)) {
            const des::KeyMasks masks(key->rk, static_cast<unsigned>(key->rounds), true);
            Slices w;
            while (blocks >= bitslice_from(key)) {
                const unsigned long n = blocks < kStep ? blocks : kStep;
                bitsliced_step(masks, in, n, w.value);
                const uint64_t next = load64(in + 8 * (n - 1));
                for (unsigned z = 64; z-- > 0;) {
                    const __mmask8 lanes = step_lanes(n, z);
                    if (lanes == 0) continue;
                    // Ciphertext blocks 8z - 1 .. 8z + 6; the first one of the
                    // step is the chaining value.
                    __m512i prev = _mm512_maskz_loadu_epi64(static_cast<__mmask8>(lanes & 0x7F), in + 64 * z);
                    prev = _mm512_alignr_epi64(prev, prev, 7);
                    prev = z != 0 ? _mm512_mask_loadu_epi64(prev, 1, in + 64 * z - 8)
                                  : _mm512_mask_set1_epi64(prev, 1, static_cast<long long>(chain));
                    _mm512_mask_storeu_epi64(out + 64 * z, lanes, _mm512_xor_si512(w.value[z], prev));
                }
                chain = next;
                blocks -= n, in += 8 * n, out += 8 * n;
            }
        }
        const Lookup t;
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

const des_path des_avx512_path = {"avx512", avx512_supported, kStep, &avx512_des, &avx512_des3};

#pragma GCC diagnostic pop
