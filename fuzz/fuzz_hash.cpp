// Hashing on arbitrary data, selector and piece size: never crashes, the
// digest does not depend on how the data is cut into library updates, and
// every SHA path this CPU runs (SHA-1/224/256 and SHA-384/512) gives
// libtomcrypt's own digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "sha_paths.h"

namespace {
const bool started = cryvane_startup() == 0;

// The digest through one descriptor, fed in pieces of `chunk` bytes.
void digest(const ltc_hash_descriptor& d, const uint8_t* data, std::size_t length, std::size_t chunk,
            unsigned char* out) {
    hash_state md;
    if (d.init(&md) != CRYPT_OK) std::abort();
    for (std::size_t done = 0; done < length; done += chunk) {
        const std::size_t piece = length - done < chunk ? length - done : chunk;
        if (d.process(&md, data + done, static_cast<unsigned long>(piece)) != CRYPT_OK) std::abort();
    }
    if (d.done(&md, out) != CRYPT_OK) std::abort();
}

// Every supported path of one family against its reference, the first path.
template <typename Path, std::size_t N, typename Kind>
void compare_family(const Path* const (&paths)[N], Kind kind, const uint8_t* data, std::size_t length,
                    std::size_t chunk) {
    unsigned char expect[kMaxDigest], got[kMaxDigest];
    const ltc_hash_descriptor& ref = paths[0]->descriptor(kind);
    digest(ref, data, length, length ? length : 1, expect);
    for (const Path* path : paths) {
        if (!path->supported()) continue;
        digest(path->descriptor(kind), data, length, chunk, got);
        if (std::memcmp(got, expect, ref.hashsize) != 0) std::abort();
    }
}

void compare_paths(hash_alg selector, const uint8_t* data, std::size_t length, std::size_t chunk) {
    switch (selector) {
    case hash_alg::sha1: return compare_family(sha_paths, sha_kind::sha1, data, length, chunk);
    case hash_alg::sha224: return compare_family(sha_paths, sha_kind::sha224, data, length, chunk);
    case hash_alg::sha256: return compare_family(sha_paths, sha_kind::sha256, data, length, chunk);
    case hash_alg::sha384: return compare_family(sha512_paths, sha512_kind::sha384, data, length, chunk);
    case hash_alg::sha512: return compare_family(sha512_paths, sha512_kind::sha512, data, length, chunk);
    default: return;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
    if (!started) std::abort();
    if (size < 2) return 0;
    const auto selector = static_cast<hash_alg>(input[0] % (kHashSelectors + 2));  // the two past the table must be refused
    const std::size_t chunk = 1 + input[1] % 97;
    const uint8_t* data = input + 2;
    const std::size_t length = size - 2;

    unsigned char whole[kMaxDigest], pieces[kMaxDigest];
    const int a = cryvane_hash(selector, data, length, whole);
    const int b = cryvane_hash(selector, data, length, pieces, chunk);
    if (a != b) std::abort();
    if (static_cast<int>(selector) >= kHashSelectors) {
        if (a != kStatusBadSelector) std::abort();
        return 0;
    }
    if (a != 0 || std::memcmp(whole, pieces, hash_digest_length(selector)) != 0) std::abort();
    compare_paths(selector, data, length, chunk);
    return 0;
}
