// cryvane big integers, primes and RSA, on top of libtommath and core/ (its
// random generator and status space). This header is all module/ sees of
// rsa/; test hooks are in rsa_testing.h beside the sources.
//
// Big integers cross this layer as unsigned big-endian byte strings (leading
// zero bytes allowed, empty for zero) and leave it in fixed width, right
// aligned. Every operation takes pointers with explicit lengths, writes only
// into buffers its caller owns, returns an int status from core.h's status
// space (0 on success, otherwise libtommath's code or a kStatus value) and
// never throws. Random bytes come only from module_prng, through
// prng_read_callback and cryvane_random; the Miller-Rabin bases alone come
// from the operating system. The arithmetic beside libtommath's is ours:
// Montgomery products on 64-bit limbs (mont.h) and on AVX-512 IFMA
// (mont_ifma.h), chosen once per process from CPU features.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tommath.h>

#include "core.h"

// ---------------------------------------------------------------- limits

// libtommath 1.2.0 counts bits and digits in int. Exponentiation and the
// primality test hold the product of two operands, so an operand of b bits
// makes values of 2b bits plus a few digits of reduction slack. Capping every
// operand at 2^29 bits keeps all such counts below 2^30, half of INT_MAX.
// Nothing of a practical size comes near it: it only refuses requests whose
// arithmetic the library could not represent.
inline constexpr int32_t kMaxBits = int32_t{1} << 29;
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 26;  // kMaxBits / 8

// ---------------------------------------------------------------- big integers

// Owns one mp_int for the scope it lives in; mp_clear (which also wipes the
// digits) runs on every path. Check status() before use: mp_init can fail
// for lack of memory.
class BigInt {
public:
    BigInt() noexcept : status_(mp_init(&value_)) {}
    ~BigInt() { mp_clear(&value_); }  // also safe after a failed mp_init: dp is null then
    BigInt(const BigInt&) = delete;
    BigInt& operator=(const BigInt&) = delete;

    int status() const noexcept { return status_; }
    mp_int* get() noexcept { return &value_; }
    const mp_int* get() const noexcept { return &value_; }
    operator mp_int*() noexcept { return &value_; }
    operator const mp_int*() const noexcept { return &value_; }

private:
    mp_int value_{};
    int status_;
};

// The first failed initialisation among `values`, or MP_OKAY.
template <class... B>
int init_status(const B&... values) noexcept {
    int status = MP_OKAY;
    ((status = status != MP_OKAY ? status : values.status()), ...);
    return status;
}

// value = the unsigned big-endian number in bytes[0, length); length 0 gives
// zero. MP_VAL beyond kMaxBytes.
int import_bytes(mp_int* value, const unsigned char* bytes, std::size_t length);

// Writes value into exactly `width` bytes: zero bytes, then its natural form
// ending at the last byte. MP_BUF, with nothing written, when the natural
// form is longer than width; value must not be negative.
int export_fixed_width(const mp_int* value, unsigned char* out, std::size_t width);

// result = base^exponent mod modulus for every modulus > 0 (MP_VAL for 0),
// always in [0, modulus). libtommath 1.2.0's mp_exptmod returns wrong values
// for some even moduli (3 * 2^60 is one) and 1 for modulus 1 and exponent 0,
// so this takes it only for odd moduli above 1 and splits even ones itself.
// result may be the same mp_int as base or exponent.
int mod_exp(const mp_int* base, const mp_int* exponent, const mp_int* modulus, mp_int* result);

// ---------------------------------------------------------------- primes

// Miller-Rabin trials asked for a prime of `bits` bits, from the table of
// older libtommath releases (1.2.0's mp_prime_rabin_miller_trials differs).
int rabin_miller_trials(int bits);

// libtommath's random source: fills dst with len bytes, returns the count.
using random_source = int (*)(unsigned char* dst, int len, void* dat);

// A random prime of exactly `bits` bits (>= 2) with its two top bits set:
// libtommath's candidate rule (mp_prime_random_ex, MP_PRIME_2MSB_ON), one
// read of ceil(bits / 8) bytes from `source` per candidate, each candidate
// decided before the next is read, with as much testing as
// mp_prime_is_prime with `trials` rounds: trial division, Miller-Rabin with
// bases 2 and 3 (in constant time on our Montgomery code from 128 bits on),
// the library's strong Lucas-Selfridge test, and `trials` more rounds whose
// random bases come from the operating system, never from `source`. Fails
// with MP_VAL when the source delivers fewer bytes than asked, and returns
// kStatusInterrupted when cryvane_interrupted() asks it to stop.
int random_prime(mp_int* prime, int bits, int trials, random_source source, void* dat);

// Writes a random prime of `bits` bits (2 <= bits <= kMaxBits) in natural
// form into out, which holds (bits + 7) / 8 bytes; that is exactly what the
// prime takes. Returns 0, or kStatusPrimeFailed for any failure.
int cryvane_gen_prime(int32_t bits, unsigned char* out);

// ---------------------------------------------------------------- RSA key pairs

// Most candidates the search for one RSA prime of `bits` bits may draw.
unsigned long rsa_candidate_limit(int bits);

// A random prime p of `bits` bits, as random_prime, with gcd(p - 1, e) = 1,
// drawing at most `candidates` candidates from module_prng; after that
// kStatusSearchExhausted.
int rsa_prime(mp_int* p, int bits, int trials, const mp_int* e, unsigned long candidates);

// Generates the key of a `bits`-bit modulus (a positive multiple of 16, at
// most kMaxBits): e (zero becomes 65537) must be an odd prime, else
// kStatusNotPrime; p and q have bits / 2 bits each and differ (MP_VAL when
// they come out equal), n = p q, d = e^-1 mod (p - 1)(q - 1), dP = d mod
// (p - 1), dQ = d mod (q - 1), qInv = q^-1 mod p.
int rsa_generate_key(uint32_t bits, mp_int* e, mp_int* p, mp_int* q, mp_int* n, mp_int* d,
                     mp_int* dP, mp_int* dQ, mp_int* qInv);

// A key pair for a `bits`-bit modulus with the public exponent in
// e_bytes[0, e_len) (empty or zero for 65537). Each non-null output receives
// its component in fixed width: d and n bits / 8 bytes, the others bits / 16.
int cryvane_rsa_keypair(uint32_t bits, const unsigned char* e_bytes, std::size_t e_len,
                        unsigned char* d_out, unsigned char* n_out, unsigned char* p_out,
                        unsigned char* q_out, unsigned char* dp_out, unsigned char* dq_out,
                        unsigned char* qinv_out);

// ---------------------------------------------------------------- RSA operations

// out = m^e mod n in len bytes; m and n are len bytes each, e is e_len bytes.
// MP_VAL for a zero modulus or a length beyond kMaxBytes. An odd n above 1
// runs on our Montgomery code: an exponent of at most 64 significant bits
// (a public one) by square-and-multiply, on AVX-512 IFMA where the CPU has
// it; any longer one (it may be a private d) in constant time over all of
// its e_len bytes. Even moduli, 1 and 0 take libtommath's arithmetic.
int cryvane_rsa_std_cipher(std::size_t len, const unsigned char* m, const unsigned char* e,
                           std::size_t e_len, const unsigned char* n, unsigned char* out);

// m = c^d mod p q by Garner's recombination of c^dP mod p and c^dQ mod q.
// Defined for any p, q > 0 (MP_VAL otherwise); equals c^d mod p q when the
// values form an RSA key. m is always below p q.
int rsa_crt_combine(const mp_int* c, mp_int* m, const mp_int* p, const mp_int* q, const mp_int* dP,
                    const mp_int* dQ, const mp_int* qInv);

// out = the CRT private operation on c (len bytes) in len bytes; p, q, dp, dq
// and qinv are len / 2 bytes each. len beyond kMaxBytes gives MP_VAL.
//
// When the values form an RSA key (p and q distinct odd primes, q qinv = 1
// mod p, dp invertible mod p - 1 and dq mod q - 1; a key whose public e is
// p - 1 or more is one too), the operation runs in constant time on our
// Montgomery code (AVX-512 IFMA with both halves in lock-step where the CPU
// has it, else the portable 64-bit code), each half blinded with the
// exponent that undoes its own: (c s^ep)^dp s^-1 mod p for a blinding value
// s per prime. Every call draws from module_prng: a fresh s after 32 uses,
// in a forked child and for a recomputation, else the last s raised to a
// random power. The result m is checked (m^ep = c mod p, m^eq = c mod q, m
// < p q); a failure (a computation fault) is recomputed with a fresh s, and
// a second failure returns kStatusFaultDetected with nothing written. Any
// other values are computed as rsa_crt_combine does (libtommath, unblinded,
// unchecked). The bytes written are always those of rsa_crt_combine: only
// how they are computed differs. Each thread keeps its last 128 keys (by a
// SHA-256 digest of the five values), prepared and with their blinding
// values, so recognising a key (primality above all) is paid once per key.
int cryvane_rsa_crt_cipher(std::size_t len, const unsigned char* c, const unsigned char* p,
                           const unsigned char* q, const unsigned char* dp, const unsigned char* dq,
                           const unsigned char* qinv, unsigned char* out);
