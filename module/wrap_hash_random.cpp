// Wrappers of the hash and random core operations.
#include "module.h"

#include "core.h"

#include <string>

namespace cryvane {

ByteString hash(int hash_type, const ByteString& data) {
    const Bytes in = read_bytes(data);
    // The cast to unsigned turns a negative hash_type into a huge value, so this one comparison
    // refuses negatives as well as anything at or past kHashSelectors.
    if (static_cast<unsigned>(hash_type) >= static_cast<unsigned>(kHashSelectors))
        fail_value("The hash_type value is wrong.",
                   "hash_type is " + std::to_string(hash_type) + "; it takes HASH_MD5 (0) to HASH_SHA512 (5)");
    const auto selector = static_cast<hash_alg>(hash_type);
    // kMaxDigest is the stack room for any digest; only hash_digest_length(selector) bytes of it
    // are returned below.
    unsigned char digest[kMaxDigest];
    const int status = unlocked(in.size >= kReleaseLockFrom, [&] {
        return cryvane_hash(selector, in.data, in.size, digest);
    });
    if (status != kStatusOk) fail_status("cryvane_hash", describe_status(status));
    return make_bytes(digest, hash_digest_length(selector));
}

ByteString random(int length) {
    // Zero and negatives are refused before the size_t cast below, which would turn a negative
    // length into an enormous buffer.
    if (length <= 0)
        fail_value("The length value is wrong.", "length is " + std::to_string(length) + "; it must be at least 1");
    const Buffer out(static_cast<std::size_t>(length));
    const int status = unlocked(out.size() >= kReleaseLockFrom, [&] {
        return cryvane_random(length, out.data());
    });
    if (status != kStatusOk) fail_status("cryvane_random", describe_status(status));
    return make_bytes(out.data(), out.size());
}

}  // namespace cryvane
