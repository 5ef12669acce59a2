// Message digests over libtomcrypt's hash descriptors.
#include "core.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

struct HashEntry {
    const char* name;
    std::size_t digest_length;
    std::size_t state_size;  // the part of hash_state this algorithm uses
};

// Indexed by hash_alg.
constexpr HashEntry kHashes[kHashSelectors] = {
    {"md5", 16, sizeof(md5_state)},       {"sha1", 20, sizeof(sha1_state)},
    {"sha224", 28, sizeof(sha256_state)}, {"sha256", 32, sizeof(sha256_state)},
    {"sha384", 48, sizeof(sha512_state)}, {"sha512", 64, sizeof(sha512_state)},
};

// The table index of a hash selector, or kHashSelectors for one outside hash_alg.
std::size_t hash_index(hash_alg hash_type) {
    const auto index = static_cast<std::size_t>(hash_type);
    return index < kHashSelectors ? index : kHashSelectors;
}

}  // namespace

std::size_t hash_digest_length(hash_alg hash_type) {
    const std::size_t index = hash_index(hash_type);
    return index < kHashSelectors ? kHashes[index].digest_length : 0;
}

int cryvane_hash(hash_alg hash_type, const unsigned char* data, std::size_t length,
                 unsigned char* out, std::size_t chunk) {
    const std::size_t index = hash_index(hash_type);
    if (index == kHashSelectors) return kStatusBadSelector;
    if (out == nullptr || (data == nullptr && length != 0) || chunk == 0) return CRYPT_INVALID_ARG;
    // The registry is written only at start-up and read-only after it: a slot
    // once found stays valid, so the name lookup is done once per algorithm,
    // not per call. Threads may race to fill it in; they all find the same.
    static std::atomic<int> slots[kHashSelectors] = {-1, -1, -1, -1, -1, -1};
    int slot = slots[index].load(std::memory_order_relaxed);
    if (slot < 0) {
        if ((slot = find_hash(kHashes[index].name)) < 0) return CRYPT_INVALID_HASH;
        slots[index].store(slot, std::memory_order_relaxed);
    }
    const ltc_hash_descriptor& hash = hash_descriptor[slot];

    hash_state state;
    int err = hash.init(&state);
    // Feed the library bounded pieces: its length parameters must never see
    // more than they can hold, whatever the caller passes.
    for (std::size_t done = 0; err == CRYPT_OK && done < length;) {
        const std::size_t piece = std::min(chunk, length - done);
        err = hash.process(&state, data + done, static_cast<unsigned long>(piece));
        done += piece;
    }
    if (err == CRYPT_OK) err = hash.done(&state, out);
    // The state holds message bytes; explicit_bzero is not optimised away
    // and, unlike a byte-wise volatile loop, costs little on small messages.
    explicit_bzero(&state, kHashes[index].state_size);
    return err;
}
