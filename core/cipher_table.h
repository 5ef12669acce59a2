// The block ciphers of the dispatch and of OMAC, and the wipe of a libtomcrypt
// state that holds one of their key schedules. Internal to core/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <tomcrypt.h>

struct CipherEntry {
    const char* name;       // libtomcrypt's name; none for SM4, the module's own
    std::size_t block;      // bytes
    std::size_t schedule;   // bytes of symmetric_key the key setup writes
};

// Indexed by the BLOCK_CIPHER_* selector.
inline constexpr CipherEntry kCiphers[] = {
    {"des", 8, sizeof(des_key)},
    {"3des", 8, sizeof(des3_key)},
    {"aes", 16, sizeof(rijndael_key)},
    {nullptr, 16, 0},
};
inline constexpr uint8_t kAlgCount = sizeof kCiphers / sizeof kCiphers[0];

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
