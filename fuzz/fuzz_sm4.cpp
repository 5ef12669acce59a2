// Every SM4 path (portable, AES-NI, GFNI: whichever this CPU runs) and
// sm4_crypt itself against the single-block transform: ECB and CBC in both
// directions, any length, a partial last block taken as zero-padded.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sm4.h"
#include "sm4_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, std::size_t size) {
    if (size < 33) return 0;
    const bool decrypt = (raw[0] & 1) != 0;
    const bool cbc = (raw[0] & 2) != 0;
    const unsigned char* key = raw + 1;
    const unsigned char* iv = raw + 17;
    const std::vector<unsigned char> key_copy(key, key + 16), iv_copy(iv, iv + 16);
    const std::vector<unsigned char> data(raw + 33, raw + size);
    const std::size_t blocks = (data.size() + 15) / 16;

    const uint32_t len = static_cast<uint32_t>(data.size());
    const unsigned char* ivp = cbc ? iv_copy.data() : nullptr;
    std::vector<unsigned char> out(blocks * 16 + 32);
    sm4_crypt(data.data(), len, key_copy.data(), ivp, decrypt, cbc, out.data());
    for (const sm4_path* path : sm4_paths) {
        if (!path->supported()) continue;
        std::vector<unsigned char> other(blocks * 16 + 32);
        sm4_crypt_with(*path, data.data(), len, key_copy.data(), ivp, decrypt, cbc, other.data());
        if (std::memcmp(other.data(), out.data(), blocks * 16) != 0) std::abort();
    }

    sm4_context ctx;
    sm4_key_expand(key, &ctx);
    unsigned char chain[16];
    std::memcpy(chain, iv, 16);
    for (std::size_t b = 0; b < blocks; ++b) {
        unsigned char in[16] = {}, expect[16];
        std::memcpy(in, data.data() + 16 * b, std::min<std::size_t>(16, data.size() - 16 * b));
        if (!decrypt) {
            if (cbc) {
                for (int i = 0; i < 16; ++i) in[i] ^= chain[i];
            }
            sm4_encrypt_block(in, expect, &ctx);
            std::memcpy(chain, expect, 16);
        } else {
            sm4_decrypt_block(in, expect, &ctx);
            if (cbc) {
                for (int i = 0; i < 16; ++i) expect[i] ^= chain[i];
                std::memcpy(chain, in, 16);
            }
        }
        if (std::memcmp(expect, out.data() + 16 * b, 16) != 0) std::abort();
    }
    if (std::memcmp(iv_copy.data(), iv, 16) != 0) std::abort();
    return 0;
}
