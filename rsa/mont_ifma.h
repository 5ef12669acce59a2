// The AVX-512 IFMA path of the private CRT operation: numbers in radix 2^52
// (one digit per 64-bit lane, 8 per 512-bit register), Gueron's
// almost-Montgomery multiplication (results below 2m, no subtraction inside
// the exponentiation), and both halves of a CRT key exponentiated together
// so that each one's dependency chain hides the other's latency.
//
// Like Mont's _ct functions, nothing here branches on or indexes memory by
// a modulus, base, exponent or intermediate value: the table is read whole
// with masked moves for every window. Valgrind cannot run AVX-512; this path
// is compared with the portable one and with libtommath by the tests and by
// fuzz/fuzz_rsa_paths.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mont.h"

// Whether this CPU (and its operating system) runs the path: AVX-512F and
// IFMA. Asked once per process.
bool ifma_supported();

// A modulus in radix 2^52 for a field of `bytes` bytes: k digits with
// 2^(52 k) > 4 m, held in whole registers (8 digits each; digits past k are
// zero).
struct IfmaModulus {
    std::size_t digits = 0;
    std::size_t vectors = 0;
    uint64_t k0 = 0;  // -m^-1 mod 2^52
    Limbs m;          // 8 vectors digits
    Limbs rr;         // 2^(104 k) mod m, in digits
};

// Largest field (bytes) the path takes: 8 registers of digits.
inline constexpr std::size_t kIfmaMaxBytes = (8 * 8 * 52 - 2) / 8;

// Prepares `ifma` from a prepared portable modulus of a field of `bytes`
// bytes (bytes <= kIfmaMaxBytes). Constant time. Returns 0 or MP_MEM.
int ifma_prepare(IfmaModulus& ifma, const Mont& mont, std::size_t bytes);

// Prepares a public modulus of `bytes` bytes (n limbs, odd, above 1, at most
// kIfmaMaxBytes) with no portable Montgomery context and no division: R mod
// m from 2^bits - m by doublings, R^2 by almost-Montgomery squarings. It
// branches on the modulus (its bit count): only for public moduli.
int ifma_prepare_public(IfmaModulus& ifma, const limb* m, std::size_t n, std::size_t bytes);

// One almost-Montgomery product of each modulus in lock-step, on digits
// (8 vectors digits each, normalised, below twice their modulus): r1 = a1 b1
// 2^(-52 k) mod m1 and r2 likewise, each below twice its modulus. r may be a
// or b. For the benchmark's cycle count and the tests.
int ifma_mul2(const IfmaModulus& m1, const IfmaModulus& m2, uint64_t* r1, const uint64_t* a1, const uint64_t* b1,
              uint64_t* r2, const uint64_t* a2, const uint64_t* b2);

// The squaring the exponentiations use: r1 = a1^2 2^(-52 k) mod m1 and r2
// likewise, digit for digit what ifma_mul2 gives for b = a, with each cross
// product formed once. r may be a.
int ifma_sqr2(const IfmaModulus& m1, const IfmaModulus& m2, uint64_t* r1, const uint64_t* a1, uint64_t* r2,
              const uint64_t* a2);

// y = x^e mod m for a plain x < m (n limbs) and a public exponent of at
// most 64 bits, by square-and-multiply (it branches on e only), on the
// products of one modulus alone. Returns 0 or MP_VAL.
int ifma_pow_u64_vartime(const IfmaModulus& m, const limb* x, std::size_t n, uint64_t e, limb* y);
// The same for two moduli (of one digit count) and one exponent, in
// lock-step: y1 = x1^e mod m1, y2 = x2^e mod m2.
int ifma_pow2_u64_vartime(const IfmaModulus& m1, const IfmaModulus& m2, const limb* x1, const limb* x2, std::size_t n,
                          uint64_t e, limb* y1, limb* y2);

// The rest of two Miller-Rabin rounds on one modulus m = d 2^s + 1 in
// lock-step, from z1 = b1^d and z2 = b2^d mod m (plain, below m, n limbs):
// `twos` squarings each, looking for 1 at the start or -1 at step r < s;
// *pass is all ones when the base says "probably prime", else 0. The loop
// runs `twos` times whatever s (at most twos) is. Returns 0 or MP_VAL.
int ifma_finish_rounds2(const IfmaModulus& m, const limb* z1, const limb* z2, std::size_t n, limb s, unsigned twos,
                        limb* pass1, limb* pass2);

// y1 = x1^e1 mod m1 and y2 = x2^e2 mod m2 for plain values x1 < m1 and
// x2 < m2 (n limbs each, radix 2^64, as the portable moduli have them) and
// exponents of exp_len big-endian bytes each, computed together with a fixed
// window (5 bits for long exponents, fewer for short ones; exp_len decides). m1 and m2 have the same digit count. Returns 0, MP_MEM or
// kStatusInterrupted.
int ifma_pow2_ct(const IfmaModulus& m1, const IfmaModulus& m2, const limb* x1, const limb* x2, std::size_t n,
                 const unsigned char* e1, const unsigned char* e2, std::size_t exp_len, limb* y1, limb* y2);
