// libtomcrypt's ECB, CBC and OMAC calls on the cipher registered in a slot,
// as the path tests and the fuzz targets make them for each of a cipher's
// paths. They return libtomcrypt's status; callers judge it their own way.
#pragma once

#include <cstddef>

#include "core.h"
#include "test_bytes.h"

struct Direction {
    cipher_mode mode;
    bool encrypt;
    const char* name;
};
constexpr Direction kDirections[] = {
    {cipher_mode::ecb, true, "ECB encrypt"}, {cipher_mode::ecb, false, "ECB decrypt"},
    {cipher_mode::cbc, true, "CBC encrypt"}, {cipher_mode::cbc, false, "CBC decrypt"},
};

// One ECB or CBC call over whole blocks with the cipher in `slot`; `iv` (CBC,
// one block) is updated to the library's chaining value.
inline int mode_call(int slot, const Direction& d, const Bytes& key, unsigned char* iv, const unsigned char* in,
                     unsigned char* out, std::size_t length) {
    unsigned char none[1];  // an empty vector's data() may be null, which libtomcrypt does not survive
    if (length == 0) in = out = none;
    int err;
    if (d.mode == cipher_mode::ecb) {
        symmetric_ECB ecb;
        if ((err = ecb_start(slot, key.data(), static_cast<int>(key.size()), 0, &ecb)) != CRYPT_OK) return err;
        err = d.encrypt ? ecb_encrypt(in, out, length, &ecb) : ecb_decrypt(in, out, length, &ecb);
        ecb_done(&ecb);
        return err;
    }
    symmetric_CBC cbc;
    if ((err = cbc_start(slot, iv, key.data(), static_cast<int>(key.size()), 0, &cbc)) != CRYPT_OK) return err;
    err = d.encrypt ? cbc_encrypt(in, out, length, &cbc) : cbc_decrypt(in, out, length, &cbc);
    unsigned long iv_len = static_cast<unsigned long>(cipher_descriptor[slot].block_length);
    if (err == CRYPT_OK) err = cbc_getiv(iv, &iv_len, &cbc);
    cbc_done(&cbc);
    return err;
}

// The OMAC tag of msg (one block long) into *tag.
inline int omac_call(int slot, const Bytes& key, const Bytes& msg, Bytes* tag) {
    unsigned char out[MAXBLOCKSIZE];
    unsigned long len = static_cast<unsigned long>(cipher_descriptor[slot].block_length);
    const unsigned char none[1] = {};
    const int err = omac_memory(slot, key.data(), key.size(), msg.empty() ? none : msg.data(), msg.size(), out, &len);
    tag->assign(out, out + (err == CRYPT_OK ? len : 0));
    return err;
}
