// DES and triple DES on AVX-512 (with VBMI, BITALG and GFNI), with no table
// in memory indexed by the key or the data:
//
// - key setup: each round key is a fixed selection of raw key bits, and one
//   VPSHUFBITQMB gathers all of them, placed as the rounds want them;
// - lone blocks (CBC encryption, OMAC, short messages): the rounds run in
//   row form (below), with the S-boxes as truth tables in registers, read by
//   rotating them; two independent blocks share the latency where the mode
//   allows;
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

using des::E;
using des::IP;
using des::P;
using des::word_bit;

// ---------------------------------------------------------------- lone blocks, in row form
//
// The rounds keep each half in "row form": 64 bytes, word j for S-box j+1,
// whose byte 7-t holds in bit 0 the bit of the half that E puts at bit t of
// that S-box's index (bit 5 the first of the six). Bytes 0 and 1 of each
// word, and bits 1 to 7 of every byte, carry anything. A round is then:
//   1. GF2P8AFFINEQB with 0x01 as every data byte: bit i of each byte of word
//      j is bit 0 of its byte 7-i, so every byte of word j becomes S-box
//      j+1's index, the round key already XORed in;
//   2. the S-boxes as 64-bit truth tables, one per S-box and output bit (four
//      registers): VPRORVQ rotates each by its word's index (the count is
//      taken mod 64, so the index's top two bits do not matter) and brings
//      the answer to a fixed bit of the word;
//   3. three selects gather the four answers into one register, and VPERMB
//      moves each one to the rows that P then E send it to.
// Everything stays in vector registers, the key is XORed in while the
// previous round still runs, and nothing indexes memory.

// The byte of each word where S-box output bit b (0 the first of the four)
// lands, and which bytes each select of f_rows keeps from the rotations
// before it.
constexpr unsigned kAnswerByte[4] = {0, 4, 1, 5};
constexpr uint64_t kKeep0 = 0x00000000000000FFull;    // rotation 0's answer, over rotation 1
constexpr uint64_t kKeep01 = 0x000000FF000000FFull;   // theirs, over rotation 2
constexpr uint64_t kKeep012 = 0x000000FF0000FFFFull;  // theirs, over rotation 3

// Truth table b of S-box j+1, stored rotated so that rotating it right by
// the index x leaves output bit b at bit 8 * kAnswerByte[b].
constexpr std::array<std::array<uint64_t, 8>, 4> make_truth_tables() {
    std::array<std::array<uint64_t, 8>, 4> t{};
    for (unsigned b = 0; b < 4; ++b)
        for (unsigned j = 0; j < 8; ++j)
            for (unsigned y = 0; y < 64; ++y) {
                const unsigned x = (y - 8 * kAnswerByte[b]) & 63;
                t[b][j] |= static_cast<uint64_t>(des::kSboxByIndex[j][x] >> (3 - b) & 1) << y;
            }
    return t;
}
alignas(64) constexpr auto kTruthTables = make_truth_tables();

// The row byte that holds bit i (1..32) of a half: the first place E sends it.
constexpr unsigned row_of(unsigned i) {
    for (unsigned j = 0; j < 8; ++j)
        for (unsigned t = 0; t < 6; ++t)
            if (E[6 * j + 5 - t] == i) return 8 * j + 7 - t;
    return 0;
}

// VPERMB's index: each row byte of f(R, K) from the answer P sends there.
constexpr std::array<uint8_t, 64> make_route() {
    std::array<uint8_t, 64> route{};
    for (unsigned j = 0; j < 8; ++j)
        for (unsigned t = 0; t < 6; ++t) {
            const unsigned q = P[E[6 * j + 5 - t] - 1] - 1u;  // the S-box output bit, 0-based
            route[8 * j + 7 - t] = static_cast<uint8_t>(8 * (q / 4) + kAnswerByte[q % 4]);
        }
    return route;
}
alignas(64) constexpr auto kRoute = make_route();

// VPSHUFBITQMB choices (byte 8j+t picks the bit of word j that becomes mask
// bit 8j+t; every word holds the same broadcast value):
// - a round key in row form: byte j of the round key holds index bit t in
//   its bit t, and row byte 7-t wants it;
// - L0 and R0 in row form, from the block through IP.
constexpr std::array<uint8_t, 64> make_key_rows() {
    std::array<uint8_t, 64> choice{};
    for (unsigned j = 0; j < 8; ++j)
        for (unsigned b = 0; b < 8; ++b) choice[8 * j + b] = static_cast<uint8_t>(8 * j + 7 - b);
    return choice;
}
alignas(64) constexpr auto kKeyRows = make_key_rows();

constexpr std::array<uint8_t, 64> make_rows_in(unsigned half) {
    std::array<uint8_t, 64> choice{};
    for (unsigned j = 0; j < 8; ++j)
        for (unsigned t = 0; t < 6; ++t)
            choice[8 * j + 7 - t] = static_cast<uint8_t>(word_bit(IP[32 * half + E[6 * j + 5 - t] - 1]));
    return choice;
}
alignas(64) constexpr auto kRowsInLeft = make_rows_in(0);
alignas(64) constexpr auto kRowsInRight = make_rows_in(1);

// VPERMI2B's index for the block out: byte m of the result holds in bit 0
// word bit m of R16 L16 through IP^-1, from R16's rows (0..63) or L16's
// (64..127).
constexpr std::array<uint8_t, 64> make_rows_out() {
    std::array<uint8_t, 64> index{};
    for (unsigned n = 1; n <= 64; ++n)  // IP^-1 undoes IP: pre-output bit n becomes output bit IP[n]
        index[word_bit(IP[n - 1])] = static_cast<uint8_t>(n <= 32 ? row_of(n) : 64 + row_of(n - 32));
    return index;
}
alignas(64) constexpr auto kRowsOut = make_rows_out();

// Key setup's choices: round r's key from the raw key (des_tables.h).
alignas(64) constexpr std::array<std::array<uint8_t, 64>, 16> kKeyChoice = des::kKeyChoice;

DES_INLINE __m512i load_index(const std::array<uint8_t, 64>& choice) { return _mm512_load_si512(choice.data()); }
DES_INLINE __m512i splat(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }

// The tables and choices one call keeps in registers.
struct Lone {
    DES_FUNCTION Lone()
        : route(load_index(kRoute)), key_rows(load_index(kKeyRows)), unit(_mm512_set1_epi8(1)),
          keep{splat(kKeep0), splat(kKeep01), splat(kKeep012)} {
        for (unsigned b = 0; b < 4; ++b) truth[b] = _mm512_load_si512(kTruthTables[b].data());
    }
    __m512i truth[4], route, key_rows, unit, keep[3];
};

// A round key in row form (in bit 0 of each row byte; the other bits zero).
DES_INLINE __m512i key_in_rows(const Lone& t, uint64_t rk) {
    return _mm512_maskz_mov_epi8(_mm512_bitshuffle_epi64_mask(splat(rk), t.key_rows), t.unit);
}

// Every byte of word j: S-box j+1's index, from R ^ K in row form.
DES_INLINE __m512i index_of(const Lone& t, __m512i keyed) { return _mm512_gf2p8affine_epi64_epi8(t.unit, keyed, 0); }

// f(R, K) in row form, from the indices.
DES_INLINE __m512i f_rows(const Lone& t, __m512i index) {
    // The rotations issue one a cycle; each select takes the next one as it
    // comes (0xCA: keep ? a : b).
    __m512i s = _mm512_rorv_epi64(t.truth[0], index);
    for (unsigned b = 1; b < 4; ++b)
        s = _mm512_ternarylogic_epi64(t.keep[b - 1], s, _mm512_rorv_epi64(t.truth[b], index), 0xCA);
    return _mm512_permutexvar_epi8(t.route, s);
}

// L0 and R0 of a block in row form.
DES_INLINE void rows_in(uint64_t block, __m512i& l, __m512i& r) {
    const __m512i b = splat(block);
    l = _mm512_movm_epi8(_mm512_bitshuffle_epi64_mask(b, load_index(kRowsInLeft)));
    r = _mm512_movm_epi8(_mm512_bitshuffle_epi64_mask(b, load_index(kRowsInRight)));
}

// The block R16 L16 through IP^-1.
DES_INLINE uint64_t rows_out(const Lone& t, __m512i r, __m512i l) {
    const __m512i bits = _mm512_permutex2var_epi8(r, load_index(kRowsOut), l);
    return _cvtmask64_u64(_mm512_test_epi8_mask(bits, t.unit));
}

// N independent blocks, in row form, through all rounds; they leave as
// (L16, R16) of the last DES step.
template <unsigned N>
DES_INLINE void crypt_rows(const Lone& t, const DesKey* key, bool decrypt, __m512i (&l)[N], __m512i (&r)[N]) {
    const auto rounds = static_cast<unsigned>(key->rounds);
    const uint64_t* rk = decrypt ? key->rk + rounds - 1 : key->rk;
    const long step = decrypt ? -1 : 1;
    for (unsigned d = 0; d < rounds; d += 16) {
        // Between the DES steps of triple DES, IP^-1 then IP leave the halves
        // exchanged: the next step starts from (R16, L16).
        if (d != 0)
            for (unsigned b = 0; b < N; ++b) std::swap(l[b], r[b]);
        __m512i k = key_in_rows(t, *rk);
        __m512i index[N];
        for (unsigned b = 0; b < N; ++b) index[b] = index_of(t, _mm512_xor_si512(r[b], k));
        for (unsigned i = 0; i < 16; ++i, rk += step) {
            const bool last = i == 15;
            if (!last) k = key_in_rows(t, rk[step]);
            for (unsigned b = 0; b < N; ++b) {
                const __m512i f = f_rows(t, index[b]);
                // The next round's index straight from f: (l ^ f) ^ K.
                if (!last) index[b] = index_of(t, _mm512_ternarylogic_epi64(l[b], f, k, 0x96));
                const __m512i n = _mm512_xor_si512(l[b], f);
                l[b] = r[b];
                r[b] = n;
            }
        }
    }
}

// N independent blocks through all rounds, as 64-bit words.
template <unsigned N>
DES_INLINE void crypt(const Lone& t, const DesKey* key, bool decrypt, uint64_t (&blocks)[N]) {
    __m512i l[N], r[N];
    for (unsigned b = 0; b < N; ++b) rows_in(blocks[b], l[b], r[b]);
    crypt_rows(t, key, decrypt, l, r);
    for (unsigned b = 0; b < N; ++b) blocks[b] = rows_out(t, r[b], l[b]);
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
            rk[r] = _cvtmask64_u64(
                _mm512_mask_bitshuffle_epi64_mask(0x3F3F3F3F3F3F3F3Full, k, load_index(kKeyChoice[r])));
    }

    DES_FUNCTION static void block(const DesKey* key, bool decrypt, const unsigned char* in, unsigned char* out) {
        const Lone t;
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
        const Lone t;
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

    // The chain stays in row form: IP(C ^ P) is (R16, L16) ^ IP(P), so the
    // next block starts without a trip through C, which is made beside it.
    DES_FUNCTION static void cbc_encrypt(const DesKey* key, const unsigned char* in, unsigned char* out,
                                         unsigned long blocks, unsigned char* iv) {
        const Lone t;
        __m512i l[1], r[1];
        rows_in(load64(in) ^ load64(iv), l[0], r[0]);
        for (;;) {
            crypt_rows(t, key, false, l, r);
            const uint64_t c = rows_out(t, r[0], l[0]);
            if (--blocks == 0) {
                store64(out, c);
                store64(iv, c);
                return;
            }
            in += 8;
            __m512i pl, pr;
            rows_in(load64(in), pl, pr);  // read before out is written: out may equal in
            const __m512i nl = _mm512_xor_si512(r[0], pl), nr = _mm512_xor_si512(l[0], pr);
            store64(out, c);
            out += 8;
            l[0] = nl;
            r[0] = nr;
        }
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
        const Lone t;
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
