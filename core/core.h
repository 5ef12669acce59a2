// cryvane crypto service core: library start-up, the module's random generator,
// hashing, the symmetric cipher dispatch and OMAC.
//
// Every operation here takes pointers with explicit lengths, writes only into
// buffers its caller owns, returns an int status (0 on success) and never
// throws. Nothing in this layer knows about Python.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tomcrypt.h>

// Status values shared by the core operations (besides libtomcrypt's and
// libtommath's own codes, which are passed on unchanged).
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBadSelector = 3;  // also libtomcrypt's CRYPT_INVALID_KEYSIZE
inline constexpr int kStatusNoEntropy = -4;   // the OS gave fewer random bytes than asked

// ---------------------------------------------------------------- start-up

// Fills buf with count bytes from the operating system's entropy source.
// Returns true only when all count bytes were delivered.
using entropy_source = bool (*)(unsigned char* buf, std::size_t count);
bool os_entropy(unsigned char* buf, std::size_t count);

// Registers the cipher descriptors ("des", "3des", "aes"), the six hash
// descriptors and Fortuna, then starts module_prng and seeds it with 32 bytes
// of OS entropy. DES and triple DES are libtomcrypt's own. "aes" is the
// module's VAES descriptor on a CPU with VAES and AVX-512, else its AES-NI
// one on a CPU with AES-NI, else libtomcrypt's aes_desc (aes_paths.h).
// SHA-1/224/256 are the SHA-instruction descriptors where the CPU has them,
// else libtomcrypt's (sha_paths.h). Every path gives the same bytes.
// The registries are read-only from then on; call this before any other
// thread uses the module. The first call also installs the fork handlers
// that keep module_prng usable in a child. Returns 0, or kStatusNoEntropy
// when the OS could not supply the seed (the generator is then left
// unseeded and every read fails).
int cryvane_startup();

// The same, with the seed taken from `source`; for tests.
int cryvane_startup_with(entropy_source source);

// ---------------------------------------------------------------- random

// The module's one Fortuna state, module_prng, is private to random.cpp and
// read only through the two functions below: they hold its lock, which makes
// them safe to call from several threads at once and across fork().

// Writes `length` (> 0) random bytes from module_prng into out.
// Returns 0 when all of them were produced, nonzero otherwise. After a fork
// the child's generator is first stirred with fresh OS entropy.
int cryvane_random(int32_t length, unsigned char* out);

// libtommath's random source for prime generation: fills dst with len bytes
// from module_prng and returns the number of bytes delivered (dat is unused).
// Takes the generator's lock for each call, as cryvane_random does.
int prng_read_callback(unsigned char* dst, int len, void* dat);

// ---------------------------------------------------------------- hashing

inline constexpr int kHashSelectors = 6;   // HASH_MD5 .. HASH_SHA512
inline constexpr std::size_t kMaxDigest = 64;

// Digest length in bytes for a hash selector, 0 for an unknown one.
std::size_t hash_digest_length(uint8_t hash_type);

// The library is fed at most this many bytes per update call.
inline constexpr std::size_t kHashChunk = std::size_t{1} << 30;

// Writes the digest of data[0, length) into out (room for kMaxDigest bytes).
// Returns 0, 3 for a selector above 5, or libtomcrypt's status. `chunk` is the
// largest update handed to the library at once (tests make it small).
int cryvane_hash(uint8_t hash_type, const unsigned char* data, std::size_t length,
                 unsigned char* out, std::size_t chunk = kHashChunk);

// ---------------------------------------------------------------- ciphers

// Block size in bytes of a cipher selector (DES, 3DES: 8; AES, SM4: 16), 0 for
// an unknown one.
std::size_t cipher_block_size(uint8_t alg_type);

// ECB or CBC over DES (0), triple DES (1), AES (2) or SM4 (3); enc_dec 0
// encrypts, anything else decrypts; mode 0 is ECB, 1 is CBC. In CBC mode iv
// must hold one block. `out` must have room for data_len rounded up to a
// multiple of 16. Returns 0, 3 for an unknown algorithm or mode (SM4
// included), CRYPT_INVALID_ARG for a null pointer (iv only in CBC mode) or a
// negative length, CRYPT_INVALID_KEYSIZE for an SM4 key under 16 bytes, or the
// first libtomcrypt error.
int cryvane_symmetric_cipher(uint8_t alg_type, const unsigned char* data, int32_t data_len,
                             const unsigned char* key, int32_t key_len, const unsigned char* iv,
                             uint8_t enc_dec, uint8_t mode, unsigned char* out);

// ---------------------------------------------------------------- OMAC

// OMAC1 (CMAC) tag over DES (0), triple DES (1) or AES (2), written into out
// (room for 16 bytes); *tag_len receives its length, only on success.
// Returns 0, 3 for any other selector, -1 when the cipher is not registered,
// CRYPT_INVALID_ARG for a null pointer, or the first libtomcrypt error.
int cryvane_omac(uint8_t alg_type, const unsigned char* data, uint32_t data_len,
                 const unsigned char* key, uint32_t key_len, unsigned char* out,
                 uint32_t* tag_len);
