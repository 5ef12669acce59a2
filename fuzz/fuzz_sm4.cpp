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
#include "sm4_reference.h"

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

    const std::vector<unsigned char> expect =
        sm4_reference(data.data(), data.size(), key, iv, decrypt, cbc);
    if (!std::equal(expect.begin(), expect.end(), out.begin())) std::abort();
    if (std::memcmp(iv_copy.data(), iv, 16) != 0) std::abort();
    return 0;
}
