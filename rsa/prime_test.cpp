// The primality test on Mont: trial division, Miller-Rabin in constant time,
// and the library's strong Lucas-Selfridge step.
#include "prime_test.h"

#include <cstring>
#include <iterator>

#include <tommath.h>

#include "core.h"
#include "crt_key.h"
#include "mont_ifma.h"
#include "rsa.h"
#include "wiped.h"

namespace {

__extension__ typedef unsigned __int128 u128;

// The odd primes below 1024, grouped so that each group's product stays
// below 2^32: one remainder per group and 32-bit piece of the candidate,
// then one per prime of the group on a 32-bit value.
struct PrimeGroups {
    uint32_t product[200];
    uint16_t first[200], count[200];
    uint16_t primes[200];
    int groups = 0;

    PrimeGroups() {
        int found = 0;
        for (unsigned v = 3; v < 1024 && found < 200; v += 2) {
            bool is = true;
            for (unsigned d = 3; d * d <= v; d += 2) is = is && v % d != 0;
            if (is) primes[found++] = static_cast<uint16_t>(v);
        }
        uint64_t prod = 1;
        for (int i = 0; i < found; ++i) {
            if (groups == 0 || prod * primes[i] >= (uint64_t{1} << 32)) {
                first[groups] = static_cast<uint16_t>(i);
                count[groups] = 0;
                product[groups] = 1;
                ++groups;
                prod = 1;
            }
            prod *= primes[i];
            product[groups - 1] = static_cast<uint32_t>(prod);
            ++count[groups - 1];
        }
    }
};
const PrimeGroups kGroups;

// Whether a small odd prime divides x (count limbs): 1 or 0, or
// kStatusInterrupted. x is above every one of them (callers send only
// numbers of kSmallPrimeBits bits or more), so a divisor is never x itself.
int has_small_factor(const limb* x, std::size_t count) {
    const bool polls = steps_per_poll(count) != 0;  // a group is count steps
    for (int g = 0; g < kGroups.groups; ++g) {
        if (polls && cryvane_interrupted()) return kStatusInterrupted;
        const uint64_t m = kGroups.product[g];
        uint64_t r = 0;
        for (std::size_t i = count; i-- > 0;) {
            r = ((r << 32) | (x[i] >> 32)) % m;
            r = ((r << 32) | (x[i] & 0xFFFFFFFFu)) % m;
        }
        for (int k = 0; k < kGroups.count[g]; ++k)
            if (r % kGroups.primes[kGroups.first[g] + k] == 0) return 1;
    }
    return 0;
}

// Largest count of trailing zero bits of n - 1 the constant-time round
// handles; its loops run this many times whatever the candidate.
constexpr unsigned kMaxTwos = 64;

}  // namespace

bool few_twos(const Mont& mont) {
    const limb* m = mont.modulus();
    unsigned zeros = 0;
    for (std::size_t bit = 1; bit < 64 * mont.limbs() && ((m[bit / 64] >> (bit % 64)) & 1) == 0; ++bit) ++zeros;
    return zeros <= kMaxTwos;
}

bool few_twos_above(const Mont& mont) {
    // n + 1 ends in as many zeros as n has ones from bit 0 on.
    const limb* m = mont.modulus();
    const std::size_t bits = 64 * mont.limbs();
    unsigned ones = 0;
    for (std::size_t bit = 0; bit < bits && ((m[bit / 64] >> (bit % 64)) & 1) == 1; ++bit) ++ones;
    return ones <= kMaxTwos && ones < bits;
}

namespace {

// v = d 2^s for an even v of n limbs: s counted over the low 2 kMaxTwos
// bits and d shifted by it without a branch; d as big-endian bytes of 8
// limbs each, the width pow_ct and ifma_pow2_ct read. v is overwritten.
int split_twos(limb* d, std::size_t n, WipedBuffer& d_bytes, limb* s_out) {
    Limbs t(n);
    if (!t.data() || d_bytes.data() == nullptr || d_bytes.size() != 8 * n) return MP_MEM;
    limb s = 0, seen = 0;
    for (unsigned bit = 0; bit < 2 * kMaxTwos; ++bit) {
        const limb v = bit / 64 < n ? (d[bit / 64] >> (bit % 64)) & 1 : 1;
        seen |= v;
        s += 1 - seen;
    }
    // d >>= s, as seven masked shifts by 1, 2, 4, ..., 64 bits.
    for (unsigned k = 0; k < 7; ++k) {
        const unsigned sh = 1u << k;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t from = i + sh / 64;
            const unsigned bits = sh % 64;
            limb v = from < n ? d[from] >> bits : 0;
            if (bits != 0 && from + 1 < n) v |= d[from + 1] << (64 - bits);
            t[i] = v;
        }
        const limb mask = mask_of(s >> k);
        for (std::size_t i = 0; i < n; ++i) d[i] = (t[i] & mask) | (d[i] & ~mask);
    }
    limbs_to_bytes(d_bytes.data(), d_bytes.size(), d, n);
    *s_out = s;
    return MP_OKAY;
}

// n - 1 = d 2^s for mont's modulus n.
int split_minus_one(const Mont& mont, WipedBuffer& d_bytes, limb* s_out) {
    const std::size_t n = mont.limbs();
    Limbs d(n);
    if (!d.data()) return MP_MEM;
    std::memcpy(d.data(), mont.modulus(), n * sizeof(limb));
    d[0] ^= 1;  // n is odd
    return split_twos(d.data(), n, d_bytes, s_out);
}

// The rest of a round from z = base^d (Montgomery form, overwritten): s
// squarings looking for 1 at the start or -1 before the end. The loop runs
// kMaxTwos times, its tests masked by s.
int finish_round(const Mont& mont, limb* z, limb s, limb* pass) {
    const std::size_t n = mont.limbs();
    Limbs minus_one(n), zero(n);
    if (!minus_one.data() || !zero.data()) return MP_MEM;
    mont.sub_mod(minus_one.data(), zero.data(), mont.one());
    limb good = limbs_equal_ct(z, mont.one(), n);
    for (limb r = 0; r < kMaxTwos; ++r) {
        const limb before_end = mask_of((opaque(r) - s) >> 63);  // r < s (opaque keeps s out of the loop count)
        good |= limbs_equal_ct(z, minus_one.data(), n) & before_end;
        mont.sqr(z, z);
    }
    *pass = good;
    return MP_OKAY;
}

}  // namespace

int miller_rabin_ct(const Mont& mont, const limb* base, limb* pass) {
    *pass = 0;
    const std::size_t n = mont.limbs();
    Limbs z(n);
    WipedBuffer d_bytes(8 * n);
    limb s = 0;
    if (!z.data()) return MP_MEM;
    int err = split_minus_one(mont, d_bytes, &s);
    if (err == MP_OKAY) err = mont.pow_ct(z.data(), base, d_bytes.data(), d_bytes.size());
    if (err == MP_OKAY) err = finish_round(mont, z.data(), s, pass);
    return err;
}

int miller_rabin_pair_ifma(const Mont& mont, const IfmaModulus& ifma, const limb* base1, const limb* base2,
                           limb* pass1, limb* pass2) {
    *pass1 = *pass2 = 0;
    const std::size_t n = mont.limbs();
    Limbs z1(n), z2(n);
    WipedBuffer d_bytes(8 * n);
    limb s = 0;
    if (!z1.data() || !z2.data()) return MP_MEM;
    int err = split_minus_one(mont, d_bytes, &s);
    if (err == MP_OKAY)
        err = ifma_pow2_ct(ifma, ifma, base1, base2, n, d_bytes.data(), d_bytes.data(), d_bytes.size(), z1.data(),
                           z2.data());
    if (err == MP_OKAY) err = ifma_finish_rounds2(ifma, z1.data(), z2.data(), n, s, kMaxTwos, pass1, pass2);
    return err;
}

namespace {

// r = x in Montgomery form for a small signed x.
int small_to_mont(const Mont& mont, int64_t x, limb* r) {
    const std::size_t n = mont.limbs();
    Limbs raw(n), zero(n);
    if (!raw.data() || !zero.data()) return MP_MEM;
    raw[0] = static_cast<limb>(x < 0 ? -x : x);
    const int err = mont.to_mont(r, raw.data(), n);
    if (err == 0 && x < 0) mont.sub_mod(r, zero.data(), r);
    return err;
}

// Selfridge's choice: the first D of 5, -7, 9, -11, ... with Jacobi(D, x)
// = -1, by the library (it sees only x's residues mod small numbers). *d is
// 0 when some D shares a factor with x, which is then composite, or when x
// is a perfect square, for which no D exists.
int selfridge_d(const mp_int* x, int32_t* d) {
    *d = 0;
    BigInt dz, gcd;
    int err = init_status(dz, gcd);
    if (err != MP_OKAY) return err;
    int32_t sign = 1;
    for (int32_t value = 5;; value += 2, sign = -sign) {
        if (value == 1001) {
            // Past a thousand candidates D a square becomes the likely reason.
            mp_bool square = MP_NO;
            if ((err = mp_is_square(x, &square)) != MP_OKAY) return err;
            if (square == MP_YES) return MP_OKAY;
        }
        if (value > INT32_MAX - 2) return MP_VAL;
        mp_set_u32(dz, static_cast<uint32_t>(value));
        if ((err = mp_gcd(x, dz, gcd)) != MP_OKAY) return err;
        if (mp_cmp_d(gcd, 1u) == MP_GT && mp_cmp(gcd, x) == MP_LT) return MP_OKAY;
        if (sign < 0 && (err = mp_neg(dz, dz)) != MP_OKAY) return err;
        int j = 0;
        if ((err = mp_kronecker(dz, x, &j)) != MP_OKAY) return err;
        if (j == -1) {
            *d = sign * value;
            return MP_OKAY;
        }
    }
}

}  // namespace

int strong_lucas_ct(const Mont& mont, const mp_int* x, limb* pass) {
    *pass = 0;
    const std::size_t n = mont.limbs();
    int32_t dd = 0;
    int err = selfridge_d(x, &dd);
    if (err != MP_OKAY || dd == 0) return err;
    const int64_t q = (1 - static_cast<int64_t>(dd)) / 4;  // P = 1, D = P^2 - 4 Q

    // x + 1 = d 2^s, with s <= kMaxTwos (few_twos_above).
    Limbs v(n), zero(n), two(n), qm(n), a(n), b(n), w(n), c(n), t(n), u(n), y(n);
    WipedBuffer d_bytes(8 * n);
    for (const Limbs* l : {&v, &zero, &two, &qm, &a, &b, &w, &c, &t, &u, &y})
        if (!l->data()) return MP_MEM;
    std::memcpy(v.data(), mont.modulus(), n * sizeof(limb));
    limb carry = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const u128 sum = static_cast<u128>(v[i]) + carry;
        v[i] = static_cast<limb>(sum);
        carry = static_cast<limb>(sum >> 64);
    }
    limb s = 0;
    if ((err = split_twos(v.data(), n, d_bytes, &s)) != MP_OKAY) return err;
    if ((err = small_to_mont(mont, 2, two.data())) != MP_OKAY || (err = small_to_mont(mont, q, qm.data())) != MP_OKAY)
        return err;

    // A Montgomery ladder over every bit of the field of d, from the top:
    // (a, b, w) = (V_k, V_(k+1), Q^k), from k = 0, with
    //   V_2k = V_k^2 - 2 Q^k,  V_(2k+1) = V_k V_(k+1) - P Q^k,
    //   V_(2k+2) = V_(k+1)^2 - 2 Q^(k+1);
    // each bit computes both cases and keeps one with masks.
    std::memcpy(a.data(), two.data(), n * sizeof(limb));
    std::memcpy(b.data(), mont.one(), n * sizeof(limb));
    std::memcpy(w.data(), mont.one(), n * sizeof(limb));
    const unsigned char* e = d_bytes.data();
    for (std::size_t bit = 8 * d_bytes.size(); bit-- > 0;) {
        const limb take = mask_of(e[d_bytes.size() - 1 - bit / 8] >> (bit % 8));
        mont.mul(c.data(), a.data(), b.data());
        mont.sub_mod(c.data(), c.data(), w.data());                        // V_(2k+1)
        mont.mul(t.data(), w.data(), qm.data());                           // Q^(k+1)
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = (b[i] & take) | (a[i] & ~take);                         // V_k or V_(k+1)
            u[i] = (t[i] & take) | (w[i] & ~take);                         // Q^k or Q^(k+1)
        }
        mont.sqr(y.data(), y.data());
        mont.sub_mod(y.data(), y.data(), u.data());
        mont.sub_mod(y.data(), y.data(), u.data());                        // V_2k or V_(2k+2)
        mont.sqr(w.data(), w.data());
        mont.mul(t.data(), w.data(), qm.data());
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = (c[i] & take) | (y[i] & ~take);
            b[i] = (y[i] & take) | (c[i] & ~take);
            w[i] = (t[i] & take) | (w[i] & ~take);
        }
    }
    // a = V_d, b = V_(d+1), w = Q^d. D U_d = 2 V_(d+1) - P V_d, and D is prime
    // to x, so U_d = 0 exactly when V_(d+1) - V_d = -V_(d+1).
    mont.sub_mod(t.data(), b.data(), a.data());
    mont.sub_mod(u.data(), zero.data(), b.data());
    limb good = limbs_equal_ct(t.data(), u.data(), n) | limbs_equal_ct(a.data(), zero.data(), n);
    // V_(2^r d) for 0 < r < s: the loop runs kMaxTwos times, its tests masked by s.
    for (limb r = 1; r < kMaxTwos; ++r) {
        mont.sqr(a.data(), a.data());
        mont.sub_mod(a.data(), a.data(), w.data());
        mont.sub_mod(a.data(), a.data(), w.data());
        mont.sqr(w.data(), w.data());
        const limb before_end = mask_of((opaque(r) - s) >> 63);  // r < s
        good |= limbs_equal_ct(a.data(), zero.data(), n) & before_end;
    }
    if (mont.interrupted()) return kStatusInterrupted;
    *pass = good;
    return MP_OKAY;
}

int probable_prime(const unsigned char* bytes, std::size_t len, int bits, int trials, bool* prime) {
    *prime = false;
    if (bits < kSmallPrimeBits) {
        BigInt x;
        mp_bool res = MP_NO;
        int err = x.status();
        if (err == MP_OKAY) err = import_bytes(x, bytes, len);
        if (err == MP_OKAY) err = mp_prime_is_prime(x, trials, &res);
        *prime = res == MP_YES;
        return err;
    }
    const std::size_t n = limbs_for_bytes(len);
    Limbs x(n), base(n), raw(n + 2);
    if (!x.data() || !base.data() || !raw.data()) return MP_MEM;
    limbs_from_bytes(x.data(), n, bytes, len);
    const int small = has_small_factor(x.data(), n);
    if (small != 0) return small == 1 ? MP_OKAY : small;

    Mont mont;
    int err = mont.init_sized(bytes, len, static_cast<std::size_t>(bits));  // the candidate has exactly `bits` bits
    if (err != MP_OKAY) return err;
    if (!few_twos(mont) || !few_twos_above(mont)) {
        // Two candidates in 2^64 (1 mod 2^65 and -1 mod 2^65): the library
        // decides, and the branch shows only that.
        BigInt xv;
        mp_bool res = MP_NO;
        if ((err = xv.status()) != MP_OKAY || (err = import_bytes(xv, bytes, len)) != MP_OKAY ||
            (err = mp_prime_is_prime(xv, trials, &res)) != MP_OKAY)
            return err;
        *prime = res == MP_YES;
        return MP_OKAY;
    }
    // Bases 2 and 3 first, as the library's test has them, then the Lucas
    // step, then the random bases: in pairs on the IFMA path (two bases of
    // this one candidate in lock-step; an odd count gets one more base), one
    // at a time on the portable one.
    IfmaModulus ifma;
    const bool paired = ifma_allowed() && len <= kIfmaMaxBytes;
    if (paired && (err = ifma_prepare(ifma, mont, len)) != MP_OKAY) return err;
    Limbs base2(n);
    if (!base2.data()) return MP_MEM;
    // The plain base of the given round in `out` (below the candidate).
    auto base_for = [&](int round, limb* out) {
        for (std::size_t i = 0; i < n + 2; ++i) raw[i] = 0;
        if (round < 2) {
            raw[0] = static_cast<limb>(round + 2);
        } else {
            // A random base: 8 bytes beyond the candidate's length make its
            // reduction close to uniform.
            WipedBuffer r(len + 8);
            if (r.data() == nullptr) return MP_MEM;
            if (!os_entropy(r.data(), r.size())) return kStatusNoEntropy;
            limbs_from_bytes(raw.data(), n + 2, r.data(), r.size());
        }
        return mont.to_mont(out, raw.data(), n + 2);  // n >= 2 here
    };
    const int rounds = 2 + trials + (paired ? trials % 2 : 0);
    for (int round = 0; round < rounds;) {
        if (round == 2) {
            BigInt xv;
            limb lucas = 0;
            if ((err = xv.status()) != MP_OKAY || (err = import_bytes(xv, bytes, len)) != MP_OKAY ||
                (err = strong_lucas_ct(mont, xv, &lucas)) != MP_OKAY)
                return err;
            if (lucas == 0) return MP_OKAY;
        }
        limb pass = 0, pass2 = 0;
        if ((err = base_for(round, base.data())) != MP_OKAY) return err;
        if (paired) {
            if ((err = base_for(round + 1, base2.data())) != MP_OKAY) return err;
            mont.from_mont(base.data(), base.data());
            mont.from_mont(base2.data(), base2.data());
            if ((err = miller_rabin_pair_ifma(mont, ifma, base.data(), base2.data(), &pass, &pass2)) != MP_OKAY)
                return err;
            round += 2;
        } else {
            if ((err = miller_rabin_ct(mont, base.data(), &pass)) != MP_OKAY) return err;
            pass2 = pass;
            round += 1;
        }
        if (mont.interrupted()) return kStatusInterrupted;  // the round's squarings stopped early
        if ((pass & pass2) == 0) return MP_OKAY;  // the candidate's fate is public: the search goes on
    }
    *prime = true;
    return MP_OKAY;
}
