// What the AES-NI and VAES descriptors share: the key schedule's place in
// libtomcrypt's symmetric_key and the AES-NI functions both descriptors use.
// Internal to core/aes_*.cpp.
#pragma once

#include <cstdint>
#include <type_traits>

#include <tomcrypt.h>

#include "aes_paths.h"

// The key schedule, written by aes_ni_setup into the symmetric_key union of
// an ECB, CBC or OMAC state. It fills exactly the bytes of libtomcrypt's own
// rijndael_key, the amount cipher_table.h wipes for "aes" whichever
// descriptor is registered. The union is only 4- or 8-byte aligned: every
// round key is read with unaligned loads.
struct AesNiKey {
    unsigned char enc[15][16];  // round keys 0 .. rounds of the cipher
    unsigned char dec[15][16];  // the equivalent inverse cipher's, in the order used
    uint32_t rounds;            // 10, 12 or 14
};
static_assert(sizeof(AesNiKey) == sizeof(rijndael_key),
              "cipher_table.h wipes sizeof(rijndael_key) bytes of an AES key schedule");
static_assert(std::is_standard_layout_v<AesNiKey> && std::is_trivially_copyable_v<AesNiKey>);

inline AesNiKey* aes_ni_key(symmetric_key* skey) { return reinterpret_cast<AesNiKey*>(skey); }
inline const AesNiKey* aes_ni_key(const symmetric_key* skey) { return reinterpret_cast<const AesNiKey*>(skey); }

// Calls f(std::integral_constant<int, rounds>{}) for the schedule's round
// count, so that kernels can be unrolled for each key size.
template <class F>
void with_rounds(const AesNiKey* key, F&& f) {
    switch (key->rounds) {
        case 10: f(std::integral_constant<int, 10>{}); break;
        case 12: f(std::integral_constant<int, 12>{}); break;
        default: f(std::integral_constant<int, 14>{}); break;
    }
}

// libtomcrypt's ECB and CBC-decryption accelerator hooks over one path's bulk
// kernels, which Kernels names as function pointers:
//   Kernels::ecb<Rounds, Decrypt>(key, in, out, blocks)
//   Kernels::cbc_decrypt<Rounds>(key, in, out, blocks, iv)
template <class Kernels>
struct BulkHooks {
    static int ecb_encrypt(const unsigned char* pt, unsigned char* ct, unsigned long blocks, symmetric_key* skey) {
        const AesNiKey* key = aes_ni_key(skey);
        with_rounds(key, [&](auto r) { Kernels::template ecb<r, false>(key, pt, ct, blocks); });
        return CRYPT_OK;
    }
    static int ecb_decrypt(const unsigned char* ct, unsigned char* pt, unsigned long blocks, symmetric_key* skey) {
        const AesNiKey* key = aes_ni_key(skey);
        with_rounds(key, [&](auto r) { Kernels::template ecb<r, true>(key, ct, pt, blocks); });
        return CRYPT_OK;
    }
    static int cbc_decrypt(const unsigned char* ct, unsigned char* pt, unsigned long blocks, unsigned char* iv,
                           symmetric_key* skey) {
        const AesNiKey* key = aes_ni_key(skey);
        with_rounds(key, [&](auto r) { Kernels::template cbc_decrypt<r>(key, ct, pt, blocks, iv); });
        return CRYPT_OK;
    }
};

// aes_desc's ID: the registry matches descriptors by ID, so whichever of
// them start-up registers is the one "aes" libtomcrypt knows.
inline constexpr unsigned char kAesId = 6;

// The descriptor functions, with libtomcrypt's rijndael_* statuses.
int aes_ni_setup(const unsigned char* key, int keylen, int num_rounds, symmetric_key* skey);
int aes_ni_ecb_encrypt(const unsigned char* pt, unsigned char* ct, symmetric_key* skey);
int aes_ni_ecb_decrypt(const unsigned char* ct, unsigned char* pt, symmetric_key* skey);
int aes_ni_test();

// The AES-NI path's descriptor; the VAES one differs in its ECB and CBC
// decryption hooks.
extern const ltc_cipher_descriptor aes_ni_desc;

// CBC encryption: one block after the other, whatever the width of the path.
int aes_ni_cbc_encrypt(const unsigned char* pt, unsigned char* ct, unsigned long blocks, unsigned char* iv,
                       symmetric_key* skey);
