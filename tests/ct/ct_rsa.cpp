// Constant-time check of the RSA paths, in the manner of ct_check.cpp: the
// secret values are marked undefined for valgrind memcheck, which then
// reports every branch and every memory index that depends on them. Run by
// tests/ct/run_ct.sh with the same options and verdicts.
//
// The key is made from fixed starting points with libtommath's own prime
// search, and everything that only decides whether values form a key (the
// primality test, the inverses giving the per-prime exponents) runs before
// the marking: the module does it once per key and keeps the result. From
// there on P, Q, DP, DQ, QINV, C and the random bytes of the blinding
// values are secret through the whole operation: preparing the primes for
// Montgomery arithmetic, drawing and advancing the blinding values, both
// exponentiations, Garner's recombination and the check, whose outcome
// comes back as a mask and is made defined here, with the result, only to
// compare them with libtommath's answer computed beforehand.
//
// The Miller-Rabin round of the prime search is judged the same way, with
// the candidate and the base secret.
//
// libtommath's mp_exptmod is the negative control: a sliding window whose
// squarings, multiplications and table reads follow the exponent's bits.
//
// The IFMA path cannot run here (valgrind does not implement AVX-512); it is
// compared with this one and with libtommath by tests/cpp/test_rsa.cpp and
// fuzz/fuzz_rsa_paths.cpp.
//
// Usage: ct_rsa --list constant-time|leaks | --supported NAME | NAME
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tommath.h>

#include "crt_key.h"
#include "mont.h"
#include "prime_test.h"

namespace {

using Bytes = std::vector<unsigned char>;

enum class Expect { constant_time, leaks };

void secret(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void open(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

Bytes to_bytes(const mp_int* v, std::size_t width) {
    Bytes out(width, 0);
    const std::size_t size = mp_ubin_size(v);
    if (size <= width && mp_to_ubin(v, out.data() + (width - size), size, nullptr) != MP_OKAY) out.clear();
    return out;
}

// An RSA key of two primes of `bits` bits each, from fixed starting points,
// for the public exponent e; everything as the module's key pairs have it.
struct Key {
    mp_int p, q, e, d, n, dp, dq, qinv, ep, eq;
    std::size_t half;
    bool ok = false;

    Key(int bits, const char* e_hex) : half(static_cast<std::size_t>(bits) / 8) {
        mp_int p1, q1, phi, g;
        if (mp_init_multi(&p, &q, &e, &d, &n, &dp, &dq, &qinv, &ep, &eq, &p1, &q1, &phi, &g, nullptr) != MP_OKAY)
            return;
        bool good = mp_read_radix(&e, e_hex, 16) == MP_OKAY;
        int seed = 0;
        for (mp_int* x : {&p, &q}) {
            for (mp_int* x1 = x == &p ? &p1 : &q1; good;) {
                // 0b11 followed by a fixed pattern: the top two bits set.
                good = mp_2expt(x, bits - 1) == MP_OKAY && mp_add_d(x, 0x9E3779B9u + 977u * ++seed, x) == MP_OKAY;
                mp_int top;
                good = good && mp_init(&top) == MP_OKAY;
                if (good) {
                    good = mp_2expt(&top, bits - 2) == MP_OKAY && mp_add(x, &top, x) == MP_OKAY &&
                           mp_prime_next_prime(x, 8, 0) == MP_OKAY && mp_sub_d(x, 1u, x1) == MP_OKAY &&
                           mp_gcd(x1, &e, &g) == MP_OKAY;
                    mp_clear(&top);
                }
                if (good && mp_cmp_d(&g, 1u) == MP_EQ) break;
            }
        }
        ok = good && mp_mul(&p, &q, &n) == MP_OKAY && mp_mul(&p1, &q1, &phi) == MP_OKAY &&
             mp_invmod(&e, &phi, &d) == MP_OKAY && mp_mod(&d, &p1, &dp) == MP_OKAY &&
             mp_mod(&d, &q1, &dq) == MP_OKAY && mp_invmod(&q, &p, &qinv) == MP_OKAY &&
             mp_invmod(&dp, &p1, &ep) == MP_OKAY && mp_invmod(&dq, &q1, &eq) == MP_OKAY;
        mp_clear_multi(&p1, &q1, &phi, &g, nullptr);
    }
    ~Key() { mp_clear_multi(&p, &q, &e, &d, &n, &dp, &dq, &qinv, &ep, &eq, nullptr); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// C, a fixed value below n (and one above it, reduced by the operation).
Bytes input(std::size_t len, unsigned char top) {
    Bytes c(len);
    for (std::size_t i = 0; i < len; ++i) c[i] = static_cast<unsigned char>(i * 131 + 7);
    c[0] = top;
    return c;
}

// The whole CRT operation on a key prepared from secret values: fresh
// blinding values, one advance, the blinded operation and its check.
bool run_crt(int bits, const char* e_hex) {
    Key key(bits, e_hex);
    if (!key.ok) return false;
    const std::size_t h = key.half;
    Bytes p = to_bytes(&key.p, h), q = to_bytes(&key.q, h), dp = to_bytes(&key.dp, h), dq = to_bytes(&key.dq, h),
          qinv = to_bytes(&key.qinv, h), random(2 * (h + 8));
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<unsigned char>(i * 77 + 1);
    bool right = true;
    for (unsigned char top : {0x21, 0xFF}) {
        Bytes c = input(2 * h, top);
        mp_int cv, want;
        if (mp_init_multi(&cv, &want, nullptr) != MP_OKAY) return false;
        const bool ref = mp_from_ubin(&cv, c.data(), c.size()) == MP_OKAY &&
                         mp_exptmod(&cv, &key.d, &key.n, &want) == MP_OKAY;
        const Bytes expected = to_bytes(&want, 2 * h);
        mp_clear_multi(&cv, &want, nullptr);
        if (!ref) return false;

        for (const Bytes* b : {&p, &q, &dp, &dq, &qinv, &c, &random}) secret(b->data(), b->size());
        CrtKey prepared;
        std::vector<limb> m(2 * limbs_for_bytes(h));
        limb good = 0;
        const bool ran = crt_key_prepare(prepared, h, p.data(), q.data(), dp.data(), dq.data(), qinv.data(), &key.ep,
                                         &key.eq) == MP_OKAY &&
                         crt_set_blinding(prepared, random.data(), random.data() + h + 8) == MP_OKAY &&
                         crt_advance_blinding(prepared, random[3], random[5]) == MP_OKAY &&
                         crt_private(prepared, c.data(), c.size(), m.data(), &good, false) == MP_OKAY;
        open(m.data(), m.size() * sizeof(limb));
        open(&good, sizeof good);
        Bytes got(2 * h);
        limbs_to_bytes(got.data(), got.size(), m.data(), m.size());
        right = right && ran && good == ~limb{0} && got == expected;
        for (const Bytes* b : {&p, &q, &dp, &dq, &qinv, &c, &random}) open(b->data(), b->size());
    }
    return right;
}

// The exponentiation alone, as the standard operation runs a long exponent:
// a secret modulus prepared in constant time, a secret base reduced by it,
// a secret exponent. `library` runs mp_exptmod on the same secrets instead.
bool run_pow(bool library) {
    Key key(512, "10001");
    if (!key.ok) return false;
    const std::size_t h = key.half, len = 2 * h;
    Bytes n = to_bytes(&key.n, len), d = to_bytes(&key.d, len), c = input(len, 0x7A);
    mp_int cv, want, got;
    if (mp_init_multi(&cv, &want, &got, nullptr) != MP_OKAY) return false;
    bool right = mp_from_ubin(&cv, c.data(), len) == MP_OKAY && mp_exptmod(&cv, &key.d, &key.n, &want) == MP_OKAY;
    const Bytes expected = to_bytes(&want, len);
    Bytes result(len);

    for (const Bytes* b : {&n, &d, &c}) secret(b->data(), b->size());
    if (library) {
        mp_int nv, dv;
        right = right && mp_init_multi(&nv, &dv, nullptr) == MP_OKAY;
        if (right) {
            // The digits are marked, not the bytes: the conversion itself is not judged.
            open(n.data(), len);
            open(d.data(), len);
            open(c.data(), len);
            right = mp_from_ubin(&nv, n.data(), len) == MP_OKAY && mp_from_ubin(&dv, d.data(), len) == MP_OKAY &&
                    mp_from_ubin(&cv, c.data(), len) == MP_OKAY;
            secret(dv.dp, sizeof(mp_digit) * static_cast<std::size_t>(dv.used));
            secret(cv.dp, sizeof(mp_digit) * static_cast<std::size_t>(cv.used));
            right = right && mp_exptmod(&cv, &dv, &nv, &got) == MP_OKAY;
            open(got.dp, sizeof(mp_digit) * static_cast<std::size_t>(got.alloc));
            open(&got.used, sizeof got.used);
            result = to_bytes(&got, len);
            mp_clear_multi(&nv, &dv, nullptr);
        }
    } else {
        Mont mont;
        const std::size_t count = limbs_for_bytes(len);
        std::vector<limb> x(count), r(count);
        right = right && mont.init(n.data(), len) == 0;
        limbs_from_bytes(x.data(), count, c.data(), len);
        right = right && mont.to_mont(x.data(), x.data(), count) == 0 && mont.pow_ct(r.data(), x.data(), d.data(), len) == 0;
        mont.from_mont(r.data(), r.data());
        open(r.data(), r.size() * sizeof(limb));
        limbs_to_bytes(result.data(), len, r.data(), count);
    }
    for (const Bytes* b : {&n, &d, &c}) open(b->data(), b->size());
    mp_clear_multi(&cv, &want, &got, nullptr);
    return right && result == expected;
}

// The candidates the prime-test cases judge: a key's prime, as the search
// accepts it, and the odd number after it. fn(x, bytes of x) for each; all
// must come out right.
template <class F>
bool each_candidate(F&& fn) {
    Key key(512, "10001");
    if (!key.ok) return false;
    bool right = true;
    for (int composite = 0; composite < 2; ++composite) {
        mp_int x;
        if (mp_init_copy(&x, &key.p) != MP_OKAY) return false;
        const bool made = !composite || mp_add_d(&x, 2u, &x) == MP_OKAY;
        right = made && fn(&x, to_bytes(&x, key.half)) && right;
        mp_clear(&x);
    }
    return right;
}

// One Miller-Rabin round with a secret candidate and a secret random base.
bool run_miller_rabin() {
    return each_candidate([](const mp_int* x, Bytes xb) {
        mp_bool want = MP_NO;
        mp_int b;
        if (mp_init(&b) != MP_OKAY) return false;
        mp_set_u64(&b, 0x1F2E3D4C5B6A7988ull);
        const bool asked = mp_prime_miller_rabin(x, &b, &want) == MP_OKAY;
        mp_clear(&b);
        if (!asked) return false;
        Bytes base(8);
        for (int i = 0; i < 8; ++i) base[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0x1F2E3D4C5B6A7988ull >> (56 - 8 * i));

        secret(xb.data(), xb.size());
        secret(base.data(), base.size());
        Mont mont;
        const std::size_t count = limbs_for_bytes(xb.size());
        std::vector<limb> raw(count), mb(count);
        limb pass = 0;
        limbs_from_bytes(raw.data(), count, base.data(), base.size());
        const bool ran = mont.init(xb.data(), xb.size()) == 0 && mont.to_mont(mb.data(), raw.data(), count) == 0 &&
                         miller_rabin_ct(mont, mb.data(), &pass) == 0;
        open(&pass, sizeof pass);
        open(xb.data(), xb.size());
        open(base.data(), base.size());
        return ran && (pass != 0) == (want == MP_YES);
    });
}

// The strong Lucas step of the prime test with a secret candidate. The
// choice of D reads the candidate's residues mod small numbers through the
// library: its copy stays public here, and the sequences run on the secret
// modulus.
bool run_lucas() {
    return each_candidate([](const mp_int* x, Bytes xb) {
        mp_bool want = MP_NO;
        if (mp_prime_strong_lucas_selfridge(x, &want) != MP_OKAY) return false;
        Mont mont;
        bool ran = mont.init(xb.data(), xb.size()) == 0 && few_twos_above(mont);
        Mont secret_mont;
        secret(xb.data(), xb.size());
        limb pass = 0;
        ran = ran && secret_mont.init(xb.data(), xb.size()) == 0 && strong_lucas_ct(secret_mont, x, &pass) == 0;
        open(&pass, sizeof pass);
        open(xb.data(), xb.size());
        return ran && (pass != 0) == (want == MP_YES);
    });
}

bool crt_1024() { return run_crt(512, "10001"); }
bool crt_large_e() { return run_crt(256, "E5A5F0C3B2D1E0F1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F7081B3"); }
bool crt_tiny() { return run_crt(64, "3"); }
bool pow_portable() { return run_pow(false); }
bool pow_library() { return run_pow(true); }

struct Case {
    const char* name;
    Expect expect;
    bool (*run)();
};

const Case kCases[] = {
    {"rsa-crt-portable-1024", Expect::constant_time, crt_1024},
    {"rsa-crt-portable-e-above-p", Expect::constant_time, crt_large_e},
    {"rsa-crt-portable-128", Expect::constant_time, crt_tiny},
    {"rsa-pow-portable", Expect::constant_time, pow_portable},
    {"prime-miller-rabin-portable", Expect::constant_time, run_miller_rabin},
    {"prime-strong-lucas-portable", Expect::constant_time, run_lucas},
    {"rsa-exptmod-libtommath", Expect::leaks, pow_library},
};

const Case* find(const char* name) {
    for (const Case& c : kCases)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) {
        const std::string want = argv[2];
        for (const Case& c : kCases)
            if ((c.expect == Expect::leaks ? "leaks" : "constant-time") == want) std::printf("%s\n", c.name);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--supported") == 0) return find(argv[2]) ? 0 : 77;
    const Case* c = argc == 2 ? find(argv[1]) : nullptr;
    if (c == nullptr) {
        std::fprintf(stderr, "usage: %s --list constant-time|leaks | --supported NAME | NAME\n", argv[0]);
        return 2;
    }
    if (!c->run()) {
        std::printf("%s: MISMATCH with libtommath's answer\n", c->name);
        return 3;
    }
    // The wording run_ct.sh looks for.
    std::printf("%s: published answer reproduced\n", c->name);
    return 0;
}
