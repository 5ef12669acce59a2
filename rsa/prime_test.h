// The primality test behind random_prime: trial division by the small odd
// primes (residues of grouped products), then Miller-Rabin with bases 2 and
// 3, the strong Lucas-Selfridge test, and `trials` Miller-Rabin rounds with
// random bases from the operating system (never from module_prng, whose
// bytes belong to the candidates alone). That is libtommath's
// mp_prime_is_prime with the same number of trials, with the Miller-Rabin
// rounds on Mont in constant time: a candidate that passes trial division
// may become the secret prime.
#pragma once

#include <cstddef>

#include <tommath.h>

#include "mont.h"

// *prime = whether the odd number in bytes[0, len) (its top byte nonzero,
// bits its bit count) passes. Numbers below 2^kSmallPrimeBits go to the
// library's test whole. Returns 0, a libtommath status, kStatusNoEntropy
// or kStatusInterrupted.
int probable_prime(const unsigned char* bytes, std::size_t len, int bits, int trials, bool* prime);

inline constexpr int kSmallPrimeBits = 128;

// Whether mont's modulus n has n - 1 with at most 64 trailing zero bits,
// the candidates miller_rabin_ct takes (all but one in 2^64), and n + 1
// likewise (within n's limbs), the ones strong_lucas_ct takes; the others
// go to the library's test. They branch on n: callers ask before the
// constant-time work, and the branch shows only that.
bool few_twos(const Mont& mont);
bool few_twos_above(const Mont& mont);

// One Miller-Rabin round on the odd modulus of `mont` (above 3, few_twos)
// with the base given in Montgomery form: *pass is all ones when the base
// says "probably prime", else 0. Constant time.
int miller_rabin_ct(const Mont& mont, const limb* base, limb* pass);

// The strong Lucas-Selfridge test (Selfridge's D, P = 1, Q = (1 - D) / 4)
// on mont's odd modulus x (also given as x, for the choice of D;
// few_twos_above holds for it): *pass is
// all ones when x is a strong Lucas probable prime, else 0; the library's
// mp_prime_strong_lucas_selfridge decides alike. The choice of D reads x's
// residues mod small numbers; the Lucas sequences themselves run in
// constant time, on Mont, over every bit of the field. Returns 0, a
// libtommath status or kStatusInterrupted.
int strong_lucas_ct(const Mont& mont, const mp_int* x, limb* pass);

// Two rounds on the IFMA path in lock-step, for two plain bases (below the
// modulus, above 1) of the same candidate: *pass1 and *pass2 as above.
struct IfmaModulus;
int miller_rabin_pair_ifma(const Mont& mont, const IfmaModulus& ifma, const limb* base1, const limb* base2,
                           limb* pass1, limb* pass2);
