// cryvane crypto service core: library start-up, the module's random generator,
// hashing, the symmetric cipher dispatch and OMAC. This header is the whole
// public face of core/: the layers above (rsa/, module/) see only it; the
// hardware paths (aes_paths.h, sha_paths.h) and tables beside the sources
// stay inside. Below it sits sm4/, to which the dispatch hands SM4 requests.
//
// Every operation here takes pointers with explicit lengths, writes only into
// buffers its caller owns, returns an int status (0 on success) and never
// throws. Nothing in this layer knows about Python.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tomcrypt.h>

// ---------------------------------------------------------------- selectors

// The values callers pick an algorithm, mode, direction or hash with: those
// of the Python API's constants (the module checks its constants against
// these). A selector is an index into its operation's table; a value outside
// the table (a caller can cast anything) is refused with kStatusBadSelector.
enum class cipher_alg : uint8_t { des = 0, tdes = 1, aes = 2, sm4 = 3 };
inline constexpr int kCipherSelectors = static_cast<int>(cipher_alg::sm4) + 1;

enum class cipher_mode : uint8_t { ecb = 0, cbc = 1 };

// Only encrypt is tested for: any other value decrypts.
enum class cipher_direction : uint8_t { encrypt = 0, decrypt = 1 };

enum class hash_alg : uint8_t { md5 = 0, sha1 = 1, sha224 = 2, sha256 = 3, sha384 = 4, sha512 = 5 };
inline constexpr int kHashSelectors = static_cast<int>(hash_alg::sha512) + 1;

// ---------------------------------------------------------------- statuses

// Every operation of core/ and rsa/ returns one int from a single space:
//   0                  success (CRYPT_OK and MP_OKAY alike);
//   1 .. 25            libtomcrypt 1.18.2's codes (CRYPT_ERROR ..
//                      CRYPT_HASH_OVERFLOW), passed on unchanged;
//   -1 .. -5           libtommath 1.2.0's codes (MP_ERR .. MP_BUF), passed on
//                      unchanged;
//   -100 and below     the module's own, which neither library uses.
// Three module statuses keep documented values inside the libraries' ranges;
// status_name reads each of them as both:
//   3   kStatusBadSelector, kStatusPrimeFailed: libtomcrypt's
//       CRYPT_INVALID_KEYSIZE too. A selector outside its operation's table,
//       and any failure of cryvane_gen_prime.
//  -1   kStatusNotRegistered: libtommath's MP_ERR too. OMAC over a cipher
//       missing from libtomcrypt's registry. Start-up registers every one,
//       so after it only a caller that unregisters a cipher can see this.
//       The cipher dispatch reports the same case as libtomcrypt's
//       CRYPT_INVALID_CIPHER, the code its ECB and CBC calls would give.
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBadSelector = 3;
inline constexpr int kStatusPrimeFailed = 3;
inline constexpr int kStatusNotRegistered = -1;
inline constexpr int kStatusNoEntropy = -100;        // the OS gave fewer random bytes than asked
inline constexpr int kStatusNotPrime = -101;         // e is not a usable prime exponent
inline constexpr int kStatusSearchExhausted = -102;  // the prime search hit its candidate bound
inline constexpr int kStatusFaultDetected = -103;    // a CRT result failed its check twice
inline constexpr int kStatusInterrupted = -104;      // the caller asked long work to stop

// A fixed text naming `status`: the module's constant, libtomcrypt's or
// libtommath's message, both for a shared value, "unknown status" for a value
// outside the space. For readable failures, never for deciding anything.
const char* status_name(int status);

// ---------------------------------------------------------------- interruption

// Long work (prime searches, key pairs, exponentiations of large operands)
// calls cryvane_interrupted() between steps, at most a few milliseconds
// apart; when it returns true the work stops, releases everything it holds
// and returns kStatusInterrupted. The check itself belongs to the layer that
// knows why work should stop (the module asks the interpreter for pending
// signals); it must be cheap to call often and safe from any thread. With no
// check installed nothing is ever interrupted.
using interrupt_check = bool (*)();

// Installs `check` for every thread (nullptr removes it). Set once, at
// start-up, before any long work runs.
void set_interrupt_check(interrupt_check check);

// True when the installed check asks the work in progress to stop.
bool cryvane_interrupted();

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

inline constexpr std::size_t kMaxDigest = 64;

// Digest length in bytes for a hash selector, 0 for an unknown one.
std::size_t hash_digest_length(hash_alg hash_type);

// The library is fed at most this many bytes per update call.
inline constexpr std::size_t kHashChunk = std::size_t{1} << 30;

// Writes the digest of data[0, length) into out (room for kMaxDigest bytes).
// Returns 0, kStatusBadSelector for a selector outside hash_alg, or
// libtomcrypt's status. `chunk` is the largest update handed to the library
// at once (tests make it small).
int cryvane_hash(hash_alg hash_type, const unsigned char* data, std::size_t length,
                 unsigned char* out, std::size_t chunk = kHashChunk);

// ---------------------------------------------------------------- ciphers

// Block size in bytes of a cipher selector (DES, 3DES: 8; AES, SM4: 16), 0 for
// an unknown one.
std::size_t cipher_block_size(cipher_alg alg_type);

// ECB or CBC over DES, triple DES, AES or SM4; enc_dec encrypt encrypts, any
// other value decrypts. In CBC mode iv must hold one block. `out` must have
// room for data_len rounded up to a multiple of 16. Returns 0,
// kStatusBadSelector for an algorithm or mode outside its enum (SM4
// included), CRYPT_INVALID_ARG for a null pointer (iv only in CBC mode) or a
// negative length, CRYPT_INVALID_KEYSIZE for an SM4 key under 16 bytes, or
// the first libtomcrypt error.
int cryvane_symmetric_cipher(cipher_alg alg_type, const unsigned char* data, int32_t data_len,
                             const unsigned char* key, int32_t key_len, const unsigned char* iv,
                             cipher_direction enc_dec, cipher_mode mode, unsigned char* out);

// ---------------------------------------------------------------- OMAC

// OMAC1 (CMAC) tag over DES, triple DES or AES, written into out (room for
// 16 bytes); *tag_len receives its length, only on success. Returns 0,
// kStatusBadSelector for any other selector, kStatusNotRegistered when the
// cipher is not registered, CRYPT_INVALID_ARG for a null pointer, or the
// first libtomcrypt error.
int cryvane_omac(cipher_alg alg_type, const unsigned char* data, uint32_t data_len,
                 const unsigned char* key, uint32_t key_len, unsigned char* out,
                 uint32_t* tag_len);
