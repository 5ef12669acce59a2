// GB/T 32907's constants, the S-box's algebraic form that the GFNI and AES-NI
// paths compute instead of looking it up, and the linear maps L and L′ sorted
// by byte, as those paths fold them into it. For sm4/*.cpp only.
#pragma once

#include <cstdint>

namespace sm4_detail {

// The S-box.
inline constexpr uint8_t SBOX[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48,
};

// The system parameter FK.
inline constexpr uint32_t FK[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

// The fixed parameter CK: byte j of CK[i] is (4i + j) * 7 mod 256.
inline constexpr uint32_t CK[32] = {
    0x00070E15, 0x1C232A31, 0x383F464D, 0x545B6269, 0x70777E85, 0x8C939AA1, 0xA8AFB6BD, 0xC4CBD2D9,
    0xE0E7EEF5, 0xFC030A11, 0x181F262D, 0x343B4249, 0x50575E65, 0x6C737A81, 0x888F969D, 0xA4ABB2B9,
    0xC0C7CED5, 0xDCE3EAF1, 0xF8FF060D, 0x141B2229, 0x30373E45, 0x4C535A61, 0x686F767D, 0x848B9299,
    0xA0A7AEB5, 0xBCC3CAD1, 0xD8DFE6ED, 0xF4FB0209, 0x10171E25, 0x2C333A41, 0x484F565D, 0x646B7279,
};

// ---------------------------------------------------------------- bit matrices

// An 8x8 matrix over GF(2) in the layout of GF2P8AFFINEQB's matrix operand:
// byte 7 - i is the row that yields result bit i.
using BitMatrix = uint64_t;

// matrix · x + constant, as GF2P8AFFINEQB computes it for one byte.
constexpr uint8_t affine(BitMatrix matrix, uint8_t x, uint8_t constant = 0) {
    unsigned result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        unsigned parity = static_cast<unsigned>(matrix >> (8 * (7 - bit))) & x & 0xFF;
        parity ^= parity >> 4;
        parity ^= parity >> 2;
        parity ^= parity >> 1;
        result |= ((parity ^ (constant >> bit)) & 1) << bit;
    }
    return static_cast<uint8_t>(result);
}

// The matrix of a linear map on bytes, from the images of the unit bytes.
template <typename Map>
constexpr BitMatrix matrix_of(Map map) {
    BitMatrix matrix = 0;
    for (int bit = 0; bit < 8; ++bit) {
        unsigned row = 0;
        for (int j = 0; j < 8; ++j)
            row |= ((static_cast<unsigned>(map(static_cast<uint8_t>(1u << j))) >> bit) & 1) << j;
        matrix |= static_cast<BitMatrix>(row) << (8 * (7 - bit));
    }
    return matrix;
}

// a · b: apply b, then a.
constexpr BitMatrix product(BitMatrix a, BitMatrix b) {
    return matrix_of([a, b](uint8_t x) { return affine(a, affine(b, x)); });
}

constexpr BitMatrix inverse(BitMatrix a) {
    return matrix_of([a](uint8_t y) {
        for (unsigned x = 0; x < 256; ++x)
            if (affine(a, static_cast<uint8_t>(x)) == y) return static_cast<uint8_t>(x);
        return uint8_t{0};
    });
}

// Inversion in AES's GF(2^8) (modulo x^8+x^4+x^3+x+1), 0 to 0: x^254.
constexpr uint8_t aes_field_inverse(uint8_t x) {
    const auto times = [](unsigned a, unsigned b) {
        unsigned r = 0;
        for (; b != 0; b >>= 1, a = (a << 1) ^ ((a & 0x80) != 0 ? 0x11B : 0))
            if ((b & 1) != 0) r ^= a;
        return r & 0xFF;
    };
    unsigned result = 1, power = x;
    for (unsigned e = 254; e != 0; e >>= 1, power = times(power, power))
        if ((e & 1) != 0) result = times(result, power);
    return static_cast<uint8_t>(result);
}

// ---------------------------------------------------------------- the S-box as algebra

// The SM4 S-box is A·I(A·x + C) + C, with I the inversion in GF(2^8) modulo
// x^8+x^7+x^6+x^5+x^4+x^2+1, A a circulant bit matrix and C = 0xD3. Moved
// into AES's representation of GF(2^8), where GF2P8AFFINEINVQB and AESENCLAST
// invert, the field isomorphism folds into both affine maps:
//   SBOX[x] = post · I_AES(pre · x + 0x3E) + 0xD3.
inline constexpr BitMatrix kPreMatrix = 0x4C287DB91A22505D;
inline constexpr uint8_t kPreConstant = 0x3E;
inline constexpr BitMatrix kPostMatrix = 0xF3AB34A974A6B589;
inline constexpr uint8_t kPostConstant = 0xD3;

constexpr bool sbox_factorisation_holds() {
    for (unsigned x = 0; x < 256; ++x)
        if (affine(kPostMatrix, aes_field_inverse(affine(kPreMatrix, static_cast<uint8_t>(x), kPreConstant)),
                   kPostConstant) != SBOX[x])
            return false;
    return true;
}
static_assert(sbox_factorisation_holds(), "the S-box's affine maps do not reproduce SBOX");

// ---------------------------------------------------------------- L and L′ sorted by byte

// Each output bit of L and L′ comes from one input byte, so both are XORs of
// bytewise bit maps, each rotated by whole bytes:
//   L(b)  = D0(b) ^ rotl(D1(b), 8) ^ rotl(D1(b), 16) ^ rotl(D3(b), 24),
//   L′(b) = E0(b) ^ rotl(E1(b), 8) ^ rotl(E2(b), 16) ^ rotl(E3(b), 24).
// The vector paths fold these maps into the S-box's last affine map, which
// leaves only byte moves and XORs after the S-box.
constexpr uint8_t D0(uint8_t x) { return static_cast<uint8_t>(x ^ x << 2); }
constexpr uint8_t D1(uint8_t x) { return static_cast<uint8_t>(x << 2 ^ x >> 6); }
constexpr uint8_t D3(uint8_t x) { return static_cast<uint8_t>(x ^ x >> 6); }
constexpr uint8_t E0(uint8_t x) { return x; }
constexpr uint8_t E1(uint8_t x) { return static_cast<uint8_t>(x << 5); }
constexpr uint8_t E2(uint8_t x) { return static_cast<uint8_t>(x >> 3 ^ x << 7); }
constexpr uint8_t E3(uint8_t x) { return static_cast<uint8_t>(x >> 1); }

// Both sides are linear, so agreeing on the 32 one-bit words proves them equal.
template <typename Linear, typename M0, typename M1, typename M2, typename M3>
constexpr bool sorted_by_byte(Linear linear, M0 m0, M1 m1, M2 m2, M3 m3) {
    const auto bytewise = [](auto map, uint32_t w) {
        uint32_t r = 0;
        for (int i = 0; i < 32; i += 8) r |= static_cast<uint32_t>(map(static_cast<uint8_t>(w >> i))) << i;
        return r;
    };
    const auto rotl = [](uint32_t w, int n) { return n == 0 ? w : w << n | w >> (32 - n); };
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t b = uint32_t{1} << bit;
        if (linear(b) != (bytewise(m0, b) ^ rotl(bytewise(m1, b), 8) ^ rotl(bytewise(m2, b), 16) ^
                          rotl(bytewise(m3, b), 24)))
            return false;
    }
    return true;
}
static_assert(sorted_by_byte([](uint32_t b) { return b ^ (b << 2 | b >> 30) ^ (b << 10 | b >> 22) ^
                                                     (b << 18 | b >> 14) ^ (b << 24 | b >> 8); },
                             D0, D1, D1, D3),
              "D0, D1, D3 do not sort L by byte");
static_assert(sorted_by_byte([](uint32_t b) { return b ^ (b << 13 | b >> 19) ^ (b << 23 | b >> 9); }, E0, E1, E2,
                             E3),
              "E0 to E3 do not sort L' by byte");

}  // namespace sm4_detail
