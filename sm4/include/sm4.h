// SM4 block cipher (GB/T 32907): key schedule, block transform, ECB and CBC.
// The bottom layer: it depends on nothing of cryvane's but common/, and this
// header is all core/ sees of it. The portable, AES-NI and GFNI paths and
// their choice live in sm4_paths.h beside the sources.
#pragma once

#include <cstddef>
#include <cstdint>

// The 32 round keys expanded from one 16-byte key, in the order the key
// schedule produces them; decryption reads them backwards.
struct sm4_context {
    uint32_t rk[32];
};

// Expands exactly 16 key bytes into ctx.
void sm4_key_expand(const unsigned char key[16], sm4_context* ctx);

// One 16-byte block; in and out may be the same area.
void sm4_encrypt_block(const unsigned char in[16], unsigned char out[16], const sm4_context* ctx);
void sm4_decrypt_block(const unsigned char in[16], unsigned char out[16], const sm4_context* ctx);

// ECB, or CBC when cbc is set, over a whole message; decrypts when decrypt is
// set. Reads 16 key bytes and, in CBC mode, 16 IV bytes (iv may be null in
// ECB mode). A final partial block is processed as if padded with zero bytes
// (nothing past data + len is read); `out` needs room for len rounded up to a
// multiple of 16 and may be `data` itself, but must not overlap it otherwise.
void sm4_crypt(const unsigned char* data, uint32_t len, const unsigned char* key,
               const unsigned char* iv, bool decrypt, bool cbc, unsigned char* out);
