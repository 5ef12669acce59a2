// The private CRT operation on a recognised key, in constant time: both
// halves blinded with their own exponent, Garner's recombination and the
// check of the result, all on Mont. Which inputs are keys, and the blinding
// values' randomness, are rsa_ops.cpp's; this file only computes.
//
// Nothing here branches on or indexes memory by C, P, Q, DP, DQ, QINV, the
// blinding values or anything derived from them: the check's outcome comes
// back as a mask for the caller to act on. The per-half public exponents
// are public (they are e for a key with e < P - 1); a longer one, which can
// tell something of P, is used only through pow_ct.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <tommath.h>

#include "mont.h"
#include "mont_ifma.h"
#include "wiped.h"

// A wiped byte field that a key can be given after it is made (null until
// then, or when memory ran out).
using Bytes = std::unique_ptr<WipedBuffer>;

// One prime of a key with its private exponent, the exponent that undoes it
// and the current blinding pair.
struct CrtHalf {
    Mont mont;
    IfmaModulus ifma;        // prepared only where the IFMA path can run
    Bytes d;                 // the private exponent's field, big-endian
    Bytes e_long;            // the undoing exponent's field when it is longer than 64 bits
    uint64_t e_short = 0;    // ... else its value
    bool e_is_short = true;
    Bytes p_minus_2;         // the exponent of Fermat's inverse
    Limbs vf, vi;            // s^e R and s^-1 R mod the prime, for a blinding value s
};

struct CrtKey {
    std::size_t half = 0;    // bytes of each of P, Q, DP, DQ, QINV
    std::size_t limbs = 0;   // limbs of each of them
    CrtHalf p, q;
    Limbs qinv;              // QINV R mod P
    Limbs q_plain;           // Q
    Limbs n_plain;           // P Q, 2 limbs per limb of P
    bool ifma_ready = false; // both halves prepared for the IFMA path
    unsigned uses = 0;       // uses of the blinding value drawn last
    pid_t pid = 0;           // the process that drew it

    CrtKey() = default;
    CrtKey(const CrtKey&) = delete;
    CrtKey& operator=(const CrtKey&) = delete;
};

// Prepares key from the five values of `half` bytes each, which must form a
// key (odd primes, QINV Q = 1 mod P, ep DP = 1 mod P - 1, eq DQ = 1 mod
// Q - 1; ep < P and eq < Q). Returns 0 or a libtommath status. Draws
// nothing: blinding values come from crt_set_blinding.
int crt_key_prepare(CrtKey& key, std::size_t half, const unsigned char* p, const unsigned char* q,
                    const unsigned char* dp, const unsigned char* dq, const unsigned char* qinv,
                    const mp_int* ep, const mp_int* eq);

// A fresh blinding value per prime from the random bytes given (half + 8
// bytes each, reduced mod the prime): vf = s^e, vi = s^-1 by Fermat.
int crt_set_blinding(CrtKey& key, const unsigned char* random_p, const unsigned char* random_q);

// Moves each prime's blinding value s to s^k, k = 2 or 3 as bit 0 of its
// random byte says: a fresh value for every call, unpredictable without s
// (itself drawn afresh every few dozen calls), at the cost of two products
// per value instead of an inversion.
int crt_advance_blinding(CrtKey& key, unsigned char random_p, unsigned char random_q);

// Which exponentiation crt_private and the prime search run: the process's
// choice (IFMA where the CPU has it and the size fits, else portable), or
// one forced by the test switch (an unavailable IFMA path falls back to the
// portable one).
enum class CrtEngine { kChosen, kPortable, kIfma };
void crt_force_engine(CrtEngine engine);
// Whether the IFMA path may run (supported, and not forced off): the prime
// search asks this too.
bool ifma_allowed();
// The engine the next crt_private call on `key` uses.
CrtEngine crt_engine_for(const CrtKey& key);

// m (2 limbs per limb of P, little-endian) = c^d mod P Q for c of `len`
// bytes (len <= 2 half), blinded; *ok = all ones when m^e = c holds mod P
// and mod Q and m < P Q, else 0. fault_p adds one to the mod-P half before
// the recombination (the fault-injection test switch). Returns 0, MP_MEM or
// kStatusInterrupted.
int crt_private(const CrtKey& key, const unsigned char* c, std::size_t len, limb* m, limb* ok, bool fault_p);
