// SM4 (GB/T 32907): key schedule, block transform and the portable ECB/CBC
// driver, written to be read side by side with the standard.
#include "sm4.h"

#include <cstring>

#include "sm4_constants.h"
#include "sm4_paths.h"
#include "wiped.h"

namespace {

using sm4_detail::CK;
using sm4_detail::FK;
using sm4_detail::SBOX;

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

// dst[i] ^= src[i] for i in [0, count).
inline void xor_bytes(unsigned char* dst, const unsigned char* src, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) dst[i] ^= src[i];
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

const sm4_path sm4_portable_path = {
    "portable", always_supported, kInterleave, sm4_key_expand, portable_ecb, portable_cbc_encrypt,
    portable_cbc_decrypt,
};

const sm4_path& sm4_fastest_path() {
    // Decided once: the CPU does not change under a running process.
    static const sm4_path& chosen = []() -> const sm4_path& {
        const sm4_path* const preferred[] = {&sm4_gfni_path, &sm4_aesni_path};
        for (const sm4_path* path : preferred)
            if (path->supported()) return *path;
        return sm4_portable_path;
    }();
    return chosen;
}

void sm4_crypt_with(const sm4_path& path, const unsigned char* data, uint32_t len,
                    const unsigned char* key, const unsigned char* iv, bool decrypt, bool cbc,
                    unsigned char* out) {
    if (len == 0) return;
    // Round keys and chaining values are key material; they do not outlive
    // the call that made them.
    Wiped<sm4_context> ctx;
    path.key_expand(key, &ctx.value);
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
               bool decrypt, bool cbc, unsigned char* out) {
    sm4_crypt_with(sm4_fastest_path(), data, len, key, iv, decrypt, cbc, out);
}
