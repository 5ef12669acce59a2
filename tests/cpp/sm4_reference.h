// SM4's ECB and CBC modes written out block by block over sm4_encrypt_block
// and sm4_decrypt_block (checked against GB/T 32907's examples), with a final
// partial block zero-filled: the bytes every path's sm4_crypt must produce.
// Shared by the C++ tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "sm4.h"

// data[0, len) through SM4 with `key` (16 bytes) and, in CBC mode, `iv` (16
// bytes; ignored in ECB mode). The result is len rounded up to whole blocks.
inline std::vector<unsigned char> sm4_reference(const unsigned char* data, std::size_t len, const unsigned char* key,
                                                const unsigned char* iv, bool decrypt, bool cbc) {
    sm4_context ctx;
    sm4_key_expand(key, &ctx);
    std::vector<unsigned char> out((len + 15) / 16 * 16);
    unsigned char chain[16] = {};
    if (cbc) std::memcpy(chain, iv, 16);
    for (std::size_t at = 0; at < out.size(); at += 16) {
        unsigned char block[16] = {};
        std::memcpy(block, data + at, len - at < 16 ? len - at : 16);
        if (!cbc) {
            if (decrypt)
                sm4_decrypt_block(block, &out[at], &ctx);
            else
                sm4_encrypt_block(block, &out[at], &ctx);
        } else if (!decrypt) {
            for (int i = 0; i < 16; ++i) block[i] ^= chain[i];
            sm4_encrypt_block(block, &out[at], &ctx);
            std::memcpy(chain, &out[at], 16);
        } else {
            sm4_decrypt_block(block, &out[at], &ctx);
            for (int i = 0; i < 16; ++i) out[at + i] ^= chain[i];
            std::memcpy(chain, block, 16);
        }
    }
    return out;
}
