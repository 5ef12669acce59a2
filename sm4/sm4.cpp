// SM4 (GB/T 32907): key schedule, block transform and the portable ECB/CBC
// driver, written to be read side by side with the standard.
#include "sm4.h"

#include <cstring>

#include "sm4_paths.h"

namespace {

// GB/T 32907 S-box.
constexpr uint8_t SBOX[256] = {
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

// System parameter FK.
constexpr uint32_t FK[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

// Fixed parameter CK: byte j of CK[i] is (4i + j) * 7 mod 256.
constexpr uint32_t CK[32] = {
    0x00070E15, 0x1C232A31, 0x383F464D, 0x545B6269, 0x70777E85, 0x8C939AA1, 0xA8AFB6BD, 0xC4CBD2D9,
    0xE0E7EEF5, 0xFC030A11, 0x181F262D, 0x343B4249, 0x50575E65, 0x6C737A81, 0x888F969D, 0xA4ABB2B9,
    0xC0C7CED5, 0xDCE3EAF1, 0xF8FF060D, 0x141B2229, 0x30373E45, 0x4C535A61, 0x686F767D, 0x848B9299,
    0xA0A7AEB5, 0xBCC3CAD1, 0xD8DFE6ED, 0xF4FB0209, 0x10171E25, 0x2C333A41, 0x484F565D, 0x646B7279,
};

constexpr uint32_t load_be(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void store_be(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

template <unsigned N>
constexpr uint32_t rotl(uint32_t x) {
    static_assert(N > 0 && N < 32, "rotation must be a proper one");
    return x << N | x >> (32 - N);
}

inline uint32_t sbox(uint32_t byte) { return SBOX[byte & 0xFF]; }

// τ: the S-box on each byte of the word. The two halves are joined last (their
// bits are disjoint, so XOR is OR) to keep the chain after the lookups short:
// in CBC encryption every round waits for it.
inline uint32_t tau(uint32_t a) {
    const uint32_t hi = sbox(a >> 24) << 24 | sbox(a >> 16) << 16;
    const uint32_t lo = sbox(a >> 8) << 8 | sbox(a);
    return hi ^ lo;
}

// L, the data path's linear transform, and T = L ∘ τ.
inline uint32_t T(uint32_t x) {
    const uint32_t b = tau(x);
    return b ^ rotl<2>(b) ^ rotl<10>(b) ^ rotl<18>(b) ^ rotl<24>(b);
}

// L′, the key schedule's linear transform, and T′ = L′ ∘ τ.
inline uint32_t T_key(uint32_t x) {
    const uint32_t b = tau(x);
    return b ^ rotl<13>(b) ^ rotl<23>(b);
}

// The 32 rounds on Blocks independent blocks, x[j][b] being word j of block b.
// Round i overwrites the oldest word, X(i) at index i mod 4, with X(i+4). The
// standard's round is inherently serial (each one waits for the S-box lookups
// of the one before); running several blocks round by round side by side lets
// the CPU overlap their lookups.
template <std::size_t Blocks, bool Decrypt>
inline void rounds(uint32_t (&x)[4][Blocks], const uint32_t* rk) {
    for (int i = 0; i < 32; i += 4) {
        const uint32_t k0 = rk[Decrypt ? 31 - i : i], k1 = rk[Decrypt ? 30 - i : i + 1];
        const uint32_t k2 = rk[Decrypt ? 29 - i : i + 2], k3 = rk[Decrypt ? 28 - i : i + 3];
        for (std::size_t b = 0; b < Blocks; ++b) x[0][b] ^= T(x[1][b] ^ x[2][b] ^ x[3][b] ^ k0);
        for (std::size_t b = 0; b < Blocks; ++b) x[1][b] ^= T(x[2][b] ^ x[3][b] ^ x[0][b] ^ k1);
        for (std::size_t b = 0; b < Blocks; ++b) x[2][b] ^= T(x[3][b] ^ x[0][b] ^ x[1][b] ^ k2);
        for (std::size_t b = 0; b < Blocks; ++b) x[3][b] ^= T(x[0][b] ^ x[1][b] ^ x[2][b] ^ k3);
    }
}

// Every input block is read before any output is written, so out may equal in.
template <std::size_t Blocks, bool Decrypt>
inline void transform(const unsigned char* in, unsigned char* out, const uint32_t* rk) {
    uint32_t x[4][Blocks];
    for (std::size_t b = 0; b < Blocks; ++b)
        for (int j = 0; j < 4; ++j) x[j][b] = load_be(in + 16 * b + 4 * j);
    rounds<Blocks, Decrypt>(x, rk);
    // The reverse transform R: X35, X34, X33, X32.
    for (std::size_t b = 0; b < Blocks; ++b)
        for (int j = 0; j < 4; ++j) store_be(x[3 - j][b], out + 16 * b + 4 * j);
}

// Blocks per step of the portable bulk loops: four hide the lookup latency;
// more only add register spills.
constexpr std::size_t kInterleave = 4;

template <bool Decrypt>
void ecb_blocks(const sm4_context* ctx, const unsigned char* in, unsigned char* out, std::size_t blocks) {
    for (; blocks >= kInterleave; blocks -= kInterleave, in += 16 * kInterleave, out += 16 * kInterleave)
        transform<kInterleave, Decrypt>(in, out, ctx->rk);
    for (; blocks > 0; --blocks, in += 16, out += 16) transform<1, Decrypt>(in, out, ctx->rk);
}

void portable_ecb(const sm4_context* ctx, bool decrypt, const unsigned char* in, unsigned char* out,
                  std::size_t blocks) {
    if (decrypt)
        ecb_blocks<true>(ctx, in, out, blocks);
    else
        ecb_blocks<false>(ctx, in, out, blocks);
}

// The chaining value stays in registers from block to block: going through
// memory would put a store-to-load round trip on the serial path.
void portable_cbc_encrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                          unsigned char* out, std::size_t blocks) {
    uint32_t c[4] = {load_be(chain), load_be(chain + 4), load_be(chain + 8), load_be(chain + 12)};
    for (; blocks > 0; --blocks, in += 16, out += 16) {
        uint32_t x[4][1];
        for (int j = 0; j < 4; ++j) x[j][0] = c[j] ^ load_be(in + 4 * j);
        rounds<1, false>(x, ctx->rk);
        for (int j = 0; j < 4; ++j) store_be(c[j] = x[3 - j][0], out + 4 * j);
    }
    for (int j = 0; j < 4; ++j) store_be(c[j], chain + 4 * j);
}

// Decrypts Blocks blocks side by side and undoes the chaining. The ciphertext
// is saved first: with out == in it would be gone by the time it is needed
// as the next chaining value.
template <std::size_t Blocks>
inline void cbc_decrypt_step(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                             unsigned char* out) {
    unsigned char saved[16 * Blocks];
    std::memcpy(saved, in, sizeof saved);
    transform<Blocks, true>(saved, out, ctx->rk);
    xor_bytes(out, chain, 16);
    xor_bytes(out + 16, saved, 16 * (Blocks - 1));
    std::memcpy(chain, saved + 16 * (Blocks - 1), 16);
}

void portable_cbc_decrypt(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                          unsigned char* out, std::size_t blocks) {
    for (; blocks >= kInterleave; blocks -= kInterleave, in += 16 * kInterleave, out += 16 * kInterleave)
        cbc_decrypt_step<kInterleave>(ctx, chain, in, out);
    for (; blocks > 0; --blocks, in += 16, out += 16) cbc_decrypt_step<1>(ctx, chain, in, out);
}

bool always_supported() { return true; }

// Round keys and chaining values are key material; they do not outlive the
// call that made them.
template <typename Value>
class Wiped {
public:
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { explicit_bzero(&value, sizeof value); }
    Value value{};
};

}  // namespace

void sm4_key_expand(const unsigned char key[16], sm4_context* ctx) {
    uint32_t k0 = load_be(key) ^ FK[0], k1 = load_be(key + 4) ^ FK[1];
    uint32_t k2 = load_be(key + 8) ^ FK[2], k3 = load_be(key + 12) ^ FK[3];
    // K(i+4) replaces K(i), the oldest of the four words kept.
    for (int i = 0; i < 32; i += 4) {
        ctx->rk[i] = k0 ^= T_key(k1 ^ k2 ^ k3 ^ CK[i]);
        ctx->rk[i + 1] = k1 ^= T_key(k2 ^ k3 ^ k0 ^ CK[i + 1]);
        ctx->rk[i + 2] = k2 ^= T_key(k3 ^ k0 ^ k1 ^ CK[i + 2]);
        ctx->rk[i + 3] = k3 ^= T_key(k0 ^ k1 ^ k2 ^ CK[i + 3]);
    }
}

void sm4_encrypt_block(const unsigned char in[16], unsigned char out[16], const sm4_context* ctx) {
    transform<1, false>(in, out, ctx->rk);
}

void sm4_decrypt_block(const unsigned char in[16], unsigned char out[16], const sm4_context* ctx) {
    transform<1, true>(in, out, ctx->rk);
}

void xor_bytes(unsigned char* dst, const unsigned char* src, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) dst[i] ^= src[i];
}

const sm4_path sm4_portable_path = {
    "portable", always_supported, kInterleave, portable_ecb, portable_cbc_encrypt, portable_cbc_decrypt,
};

const sm4_path& sm4_fastest_path() { return sm4_portable_path; }

void sm4_crypt_with(const sm4_path& path, const unsigned char* data, uint32_t len,
                    const unsigned char* key, const unsigned char* iv, uint8_t enc_dec, uint8_t mode,
                    unsigned char* out) {
    if (len == 0) return;
    const bool cbc = mode == 1, decrypt = enc_dec != 0;
    Wiped<sm4_context> ctx;
    sm4_key_expand(key, &ctx.value);
    Wiped<unsigned char[16]> chain;
    if (cbc) std::memcpy(chain.value, iv, 16);

    // Only whole blocks are read from the data. A final partial block is
    // copied into a zero-filled block first, so nothing past the data is
    // touched; its output block is still written whole.
    const std::size_t whole = len / 16, rest = len % 16;
    Wiped<unsigned char[16]> last;
    if (rest != 0) std::memcpy(last.value, data + 16 * whole, rest);

    const auto run = [&](const unsigned char* in, unsigned char* to, std::size_t blocks) {
        if (!cbc)
            path.ecb(&ctx.value, decrypt, in, to, blocks);
        else if (decrypt)
            path.cbc_decrypt(&ctx.value, chain.value, in, to, blocks);
        else
            path.cbc_encrypt(&ctx.value, chain.value, in, to, blocks);
    };
    run(data, out, whole);
    if (rest != 0) run(last.value, out + 16 * whole, 1);
}

void sm4_crypt(const unsigned char* data, uint32_t len, const unsigned char* key, const unsigned char* iv,
               uint8_t enc_dec, uint8_t mode, unsigned char* out) {
    sm4_crypt_with(sm4_fastest_path(), data, len, key, iv, enc_dec, mode, out);
}
