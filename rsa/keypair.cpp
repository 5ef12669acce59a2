// RSA key-pair generation.
#include "rsa.h"

#include <algorithm>

#include "core.h"

namespace {

// The search for one prime draws candidates until one is prime and coprime
// to e. A candidate of s bits (two top bits set, odd) is prime with
// probability about 2 / (s ln 2), and a prime p has gcd(p - 1, e) = 1 with
// probability 1 - 1/(e - 1) for a prime e, at worst 1/2 (e = 3). So a
// candidate succeeds with probability at least 1 / (0.7 s), and 64 s
// candidates all fail with probability below exp(-64 / 0.7) < 2^-130: the
// bound never trips for a search that can succeed. The floor covers small
// primes, where the density estimate is rough, at a cost of milliseconds.
// The bound only ends searches that cannot succeed, such as one where every
// prime of the size has e dividing p - 1.
constexpr unsigned long kCandidatesPerBit = 64;
constexpr unsigned long kMinCandidates = 10000;

struct CandidateBudget {
    unsigned long left;
    bool refused;
};

// prng_read_callback with a budget: once it is spent, delivering no bytes
// makes mp_prime_random_ex give up.
int budgeted_read(unsigned char* dst, int len, void* dat) {
    auto* budget = static_cast<CandidateBudget*>(dat);
    if (budget->left == 0) {
        budget->refused = true;
        return 0;
    }
    --budget->left;
    return prng_read_callback(dst, len, nullptr);
}

}  // namespace

unsigned long rsa_candidate_limit(int bits) {
    return std::max(kMinCandidates, kCandidatesPerBit * static_cast<unsigned long>(std::max(bits, 0)));
}

int rsa_prime(mp_int* p, int bits, int trials, const mp_int* e, unsigned long candidates) {
    BigInt p1, g;
    int err = init_status(p1, g);
    if (err != MP_OKAY) return err;
    CandidateBudget budget{candidates, false};
    for (;;) {
        if ((err = random_prime(p, bits, trials, budgeted_read, &budget)) != MP_OKAY)
            return budget.refused ? kStatusSearchExhausted : err;
        if ((err = mp_sub_d(p, 1u, p1)) != MP_OKAY) return err;
        if ((err = mp_gcd(p1, e, g)) != MP_OKAY) return err;
        if (mp_cmp_d(g, 1u) == MP_EQ) return MP_OKAY;
    }
}

int rsa_generate_key(uint32_t bits, mp_int* e, mp_int* p, mp_int* q, mp_int* n, mp_int* d,
                     mp_int* dP, mp_int* dQ, mp_int* qInv) {
    // Multiples of 16 give primes of whole bytes and a modulus of exactly
    // `bits` bits, which the fixed-width fields rely on.
    if (bits == 0 || bits % 16 != 0 || bits > static_cast<uint32_t>(kMaxBits)) return MP_VAL;
    BigInt p1, q1, phi;
    int err = init_status(p1, q1, phi);
    if (err != MP_OKAY) return err;

    if (mp_iszero(e) == MP_YES) mp_set(e, 65537u);
    const int s = static_cast<int>(bits / 2);
    const int t = rabin_miller_trials(s);
    // 2 is prime, but every odd p - 1 shares it: no prime would ever qualify.
    if (mp_isneg(e) || mp_iseven(e) == MP_YES) return kStatusNotPrime;
    mp_bool prime = MP_NO;
    if ((err = mp_prime_is_prime(e, t, &prime)) != MP_OKAY) return err;
    if (prime != MP_YES) return kStatusNotPrime;

    const unsigned long limit = rsa_candidate_limit(s);
    if ((err = rsa_prime(p, s, t, e, limit)) != MP_OKAY) return err;
    if ((err = rsa_prime(q, s, t, e, limit)) != MP_OKAY) return err;
    // Equal primes leave q without an inverse mod p; refuse them outright
    // rather than rely on how mp_invmod treats a multiple of its modulus.
    if (mp_cmp(p, q) == MP_EQ) return MP_VAL;

    if ((err = mp_mul(p, q, n)) != MP_OKAY) return err;
    if ((err = mp_sub_d(p, 1u, p1)) != MP_OKAY) return err;
    if ((err = mp_sub_d(q, 1u, q1)) != MP_OKAY) return err;
    if ((err = mp_mul(p1, q1, phi)) != MP_OKAY) return err;
    if ((err = mp_invmod(e, phi, d)) != MP_OKAY) return err;
    if ((err = mp_mod(d, p1, dP)) != MP_OKAY) return err;
    if ((err = mp_mod(d, q1, dQ)) != MP_OKAY) return err;
    return mp_invmod(q, p, qInv);
}

int cryvane_rsa_keypair(uint32_t bits, const unsigned char* e_bytes, std::size_t e_len,
                        unsigned char* d_out, unsigned char* n_out, unsigned char* p_out,
                        unsigned char* q_out, unsigned char* dp_out, unsigned char* dq_out,
                        unsigned char* qinv_out) {
    BigInt e, p, q, n, d, dP, dQ, qInv;
    int err = init_status(e, p, q, n, d, dP, dQ, qInv);
    if (err != MP_OKAY) return err;
    if ((err = import_bytes(e, e_bytes, e_len)) != MP_OKAY) return err;
    if ((err = rsa_generate_key(bits, e, p, q, n, d, dP, dQ, qInv)) != MP_OKAY) return err;

    const std::size_t full = bits / 8, half = bits / 16;
    const struct {
        const BigInt& value;
        unsigned char* out;
        std::size_t width;
    } fields[] = {{d, d_out, full},    {n, n_out, full},    {p, p_out, half},      {q, q_out, half},
                  {dP, dp_out, half}, {dQ, dq_out, half}, {qInv, qinv_out, half}};
    for (const auto& f : fields) {
        if (f.out == nullptr) continue;
        if ((err = export_fixed_width(f.value, f.out, f.width)) != MP_OKAY) return err;
    }
    return MP_OKAY;
}
