// Hashing on arbitrary data, selector and piece size: never crashes, and the
// digest does not depend on how the data is cut into library updates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core.h"

namespace {
const bool started = cryvane_startup() == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
    if (!started) std::abort();
    if (size < 2) return 0;
    const uint8_t selector = input[0] % 8;  // 6 and 7 must be refused
    const std::size_t chunk = 1 + input[1] % 97;
    const uint8_t* data = input + 2;
    const std::size_t length = size - 2;

    unsigned char whole[kMaxDigest], pieces[kMaxDigest];
    const int a = cryvane_hash(selector, data, length, whole);
    const int b = cryvane_hash(selector, data, length, pieces, chunk);
    if (a != b) std::abort();
    if (selector >= kHashSelectors) {
        if (a != kStatusBadSelector) std::abort();
        return 0;
    }
    if (a != 0 || std::memcmp(whole, pieces, hash_digest_length(selector)) != 0) std::abort();
    return 0;
}
