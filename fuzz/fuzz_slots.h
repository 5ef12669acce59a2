// The fuzz targets' ECB, CBC and OMAC calls on a cipher slot: tests/cpp's
// slot_calls.h, with any failure a crash for the fuzzer to report.
#pragma once

#include <cstdlib>

#include "slot_calls.h"

// One ECB or CBC call, the IV left as it is; in and out point into caller
// buffers of `len` bytes.
inline void crypt(int slot, bool cbc, bool encrypt, const Bytes& key, const Bytes& iv, const unsigned char* in,
                  unsigned char* out, std::size_t len) {
    Bytes chain(iv);
    const Direction d{cbc ? cipher_mode::cbc : cipher_mode::ecb, encrypt, ""};
    if (mode_call(slot, d, key, chain.data(), in, out, len) != CRYPT_OK) std::abort();
}

inline Bytes tag(int slot, const Bytes& key, const Bytes& msg) {
    Bytes t;
    if (omac_call(slot, key, msg, &t) != CRYPT_OK) std::abort();
    return t;
}
