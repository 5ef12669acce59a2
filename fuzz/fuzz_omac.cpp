// OMAC on any selector, key and data: never crashes, refuses what it must,
// and a tag is always one whole block.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core.h"

namespace {
const bool started = cryvane_startup() == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, std::size_t size) {
    if (!started) std::abort();
    if (size < 2) return 0;
    // SM4 and one value past the table must be refused.
    const auto alg = static_cast<cipher_alg>(raw[0] % (kCipherSelectors + 1));
    const std::size_t key_len = std::min<std::size_t>(raw[1] % 41, size - 2);
    const std::vector<unsigned char> key(raw + 2, raw + 2 + key_len);
    const std::vector<unsigned char> data(raw + 2 + key_len, raw + size);

    std::vector<unsigned char> tag(data.size() + 32), again(data.size() + 32);
    uint32_t tag_len = 0xDEAD, again_len = 0;
    const int status = cryvane_omac(alg, data.data(), static_cast<uint32_t>(data.size()), key.data(),
                                    static_cast<uint32_t>(key.size()), tag.data(), &tag_len);
    if (alg == cipher_alg::sm4 || static_cast<int>(alg) >= kCipherSelectors) {
        if (status != kStatusBadSelector || tag_len != 0xDEAD) std::abort();
        return 0;
    }
    if (status != 0) {
        if (tag_len != 0xDEAD) std::abort();  // written only on success
        return 0;
    }
    if (tag_len != cipher_block_size(alg)) std::abort();
    if (cryvane_omac(alg, data.data(), static_cast<uint32_t>(data.size()), key.data(),
                     static_cast<uint32_t>(key.size()), again.data(), &again_len) != 0 ||
        again_len != tag_len || std::memcmp(tag.data(), again.data(), tag_len) != 0)
        std::abort();
    return 0;
}
