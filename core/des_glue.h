// What the module's DES paths share: the key schedule's place in
// libtomcrypt's symmetric_key, and the descriptor functions built over one
// path's kernels. Internal to core/des_*.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <tomcrypt.h>

#include "des_paths.h"
#include "des_tables.h"

// The key schedule, written by key setup into the symmetric_key union of an
// ECB, CBC or OMAC state. Round keys are in the order encryption uses them
// (des_tables.h gives their layout); decryption walks them backwards. For
// triple DES that order is K1's sixteen, K2's sixteen reversed (the middle
// step decrypts) and K3's sixteen, so decryption of the whole is the same
// walk backwards too.
//
// Single DES writes only `rounds` and the first sixteen round keys: 136
// bytes, within sizeof(des_key), which cipher_table.h wipes for "des"
// whichever descriptor is registered; triple DES writes 392 of the 768 bytes
// of des3_key it wipes.
struct DesKey {
    uint64_t rounds;  // 16 or 48
    uint64_t rk[48];
};
static_assert(sizeof(DesKey) <= sizeof(des3_key), "a triple-DES schedule fits what is wiped for \"3des\"");
static_assert(offsetof(DesKey, rk) + 16 * sizeof(uint64_t) <= sizeof(des_key),
              "a DES schedule fits what is wiped for \"des\"");
static_assert(alignof(DesKey) <= alignof(symmetric_key));
static_assert(std::is_standard_layout_v<DesKey> && std::is_trivially_copyable_v<DesKey>);

inline DesKey* des_key_of(symmetric_key* skey) { return reinterpret_cast<DesKey*>(skey); }
inline const DesKey* des_key_of(const symmetric_key* skey) { return reinterpret_cast<const DesKey*>(skey); }

inline uint64_t load64(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline void store64(unsigned char* p, uint64_t w) { std::memcpy(p, &w, 8); }

// des_desc's and des3_desc's IDs: the registry matches descriptors by ID, so
// whichever of them start-up registers is the one libtomcrypt knows.
inline constexpr unsigned char kDesId = 13, kDes3Id = 14;

// FIPS 46-3 / SP 800-67 answers both descriptors' self-tests check.
int des_known_answers(const ltc_cipher_descriptor& des, const ltc_cipher_descriptor& des3);

// libtomcrypt's descriptor functions over one path's kernels, which K names:
//   K::expand(key8, rk16)                          sixteen round keys of one DES key
//   K::block(key, decrypt, in, out)                one block, in may equal out
//   K::ecb(key, decrypt, in, out, blocks)          whole blocks; out may equal in
//   K::cbc_decrypt(key, in, out, blocks, iv)       the same, chained; iv updated
//   K::cbc_encrypt(key, in, out, blocks, iv)       one block after the other
template <class K>
struct DesGlue {
    // Statuses and their order as des_setup's and des3_setup's: the round
    // count first, then the key length. No weak-key or parity check, as there.
    static int des_setup(const unsigned char* key, int keylen, int num_rounds, symmetric_key* skey) {
        if (key == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
        if (num_rounds != 0 && num_rounds != 16) return CRYPT_INVALID_ROUNDS;
        if (keylen != 8) return CRYPT_INVALID_KEYSIZE;
        DesKey* k = des_key_of(skey);
        k->rounds = 16;
        K::expand(key, k->rk);
        return CRYPT_OK;
    }

    // A 16-byte key is two-key triple DES: K3 = K1.
    static int des3_setup(const unsigned char* key, int keylen, int num_rounds, symmetric_key* skey) {
        if (key == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
        if (num_rounds != 0 && num_rounds != 16) return CRYPT_INVALID_ROUNDS;
        if (keylen != 24 && keylen != 16) return CRYPT_INVALID_KEYSIZE;
        DesKey* k = des_key_of(skey);
        k->rounds = 48;
        K::expand(key, k->rk);
        K::expand(key + 8, k->rk + 16);
        for (int i = 0; i < 8; ++i) {
            const uint64_t t = k->rk[16 + i];
            k->rk[16 + i] = k->rk[31 - i];
            k->rk[31 - i] = t;
        }
        if (keylen == 24)
            K::expand(key + 16, k->rk + 32);
        else
            std::memcpy(k->rk + 32, k->rk, 16 * sizeof(uint64_t));
        return CRYPT_OK;
    }

    static int ecb_encrypt(const unsigned char* pt, unsigned char* ct, symmetric_key* skey) {
        if (pt == nullptr || ct == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
        K::block(des_key_of(skey), false, pt, ct);
        return CRYPT_OK;
    }
    static int ecb_decrypt(const unsigned char* ct, unsigned char* pt, symmetric_key* skey) {
        if (pt == nullptr || ct == nullptr || skey == nullptr) return CRYPT_INVALID_ARG;
        K::block(des_key_of(skey), true, ct, pt);
        return CRYPT_OK;
    }
    static int accel_ecb_encrypt(const unsigned char* pt, unsigned char* ct, unsigned long blocks,
                                 symmetric_key* skey) {
        if (blocks != 0) K::ecb(des_key_of(skey), false, pt, ct, blocks);
        return CRYPT_OK;
    }
    static int accel_ecb_decrypt(const unsigned char* ct, unsigned char* pt, unsigned long blocks,
                                 symmetric_key* skey) {
        if (blocks != 0) K::ecb(des_key_of(skey), true, ct, pt, blocks);
        return CRYPT_OK;
    }
    static int accel_cbc_encrypt(const unsigned char* pt, unsigned char* ct, unsigned long blocks, unsigned char* iv,
                                 symmetric_key* skey) {
        if (blocks != 0) K::cbc_encrypt(des_key_of(skey), pt, ct, blocks, iv);
        return CRYPT_OK;
    }
    static int accel_cbc_decrypt(const unsigned char* ct, unsigned char* pt, unsigned long blocks, unsigned char* iv,
                                 symmetric_key* skey) {
        if (blocks != 0) K::cbc_decrypt(des_key_of(skey), ct, pt, blocks, iv);
        return CRYPT_OK;
    }

    static constexpr ltc_cipher_descriptor descriptor(bool triple, int (*test)()) {
        return {
            triple ? "3des" : "des", triple ? kDes3Id : kDesId, triple ? 16 : 8, triple ? 24 : 8, 8, 16,
            triple ? des3_setup : des_setup, ecb_encrypt, ecb_decrypt, test, triple ? des3_done : des_done,
            triple ? des3_keysize : des_keysize,
            accel_ecb_encrypt, accel_ecb_decrypt, accel_cbc_encrypt, accel_cbc_decrypt,
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        };
    }
};
