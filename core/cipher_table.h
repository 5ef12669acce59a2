// The block ciphers of the dispatch and of OMAC, and the wipe of a libtomcrypt
// state that holds one of their key schedules. Internal to core/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <tomcrypt.h>

#include "core.h"

struct CipherEntry {
    const char* name;       // libtomcrypt's name; none for SM4, the module's own
    std::size_t block;      // bytes
    std::size_t schedule;   // bytes of symmetric_key the key setup writes
};

// Indexed by cipher_alg.
inline constexpr CipherEntry kCiphers[] = {
    {"des", 8, sizeof(des_key)},
    {"3des", 8, sizeof(des3_key)},
    {"aes", 16, sizeof(rijndael_key)},
    {nullptr, 16, 0},
};
static_assert(std::size(kCiphers) == kCipherSelectors, "one row per cipher_alg");

// The table's row for alg, or null for a value outside cipher_alg.
inline const CipherEntry* cipher_entry(cipher_alg alg) {
    const auto index = static_cast<std::size_t>(alg);
    return index < std::size(kCiphers) ? &kCiphers[index] : nullptr;
}

// Wipes a libtomcrypt ECB, CBC or OMAC state: everything before its key
// schedule, and of the schedule only the `schedule` bytes the cipher wrote.
// The schedule is a union sized for the largest cipher libtomcrypt knows
// (several KiB), far more than a small message's work; the bytes past what
// the key setup wrote hold nothing secret.
template <class State>
void wipe_keyed_state(State* state, std::size_t schedule) {
    explicit_bzero(state, offsetof(State, key));
    explicit_bzero(&state->key, schedule);
}
