// Anchor for the RSA benchmark: the same work as cryvane's RSA functions, done
// with libtommath directly and nothing around it, so the gap to the Python
// calls is what the module adds.
//
// - public / private: bytes in (mp_from_ubin), mp_exptmod, bytes out (mp_to_ubin),
//   as the standard operation does for an odd modulus;
// - crt: bytes in, c mod p and c mod q, two mp_exptmod, Garner's recombination
//   with mp_mulmod, bytes out;
// - prime: mp_prime_random_ex with MP_PRIME_2MSB_ON and the module's trial
//   count, random bytes from module_prng;
// - keypair: two such primes with gcd(p - 1, e) = 1, n, d = e^-1 mod (p-1)(q-1),
//   dP, dQ, qInv.
//
// It also measures what blinding costs cryvane_rsa_crt_cipher, with
// blinding on and switched off through the test switch, and whether its time
// depends on the input: a dudect-style test (Reparaz, Balasch, Verbauwhede,
// "Dude, is my code constant time?") takes interleaved measurements of a fixed
// input and of fresh random inputs below n, the class of each measurement
// drawn at random, crops the slowest measurements at several percentiles and
// compares the two classes with Welch's t; |t| above 4.5 counts as a leak.
//
// Serves requests on stdin, one per line, so that its rounds alternate with
// the Python side's (bench_rsa.py):
//   key <bits> <n> <e> <d> <p> <q> <dp> <dq> <qinv> <m>   (hex)  -> "ok"
//   ops <bits> <public|private|crt> <calls>                      -> CPU seconds per call
//   crt <bits> <on|off> <calls>     (cryvane_rsa_crt_cipher)     -> CPU seconds per call
//   dudect <bits> <on|off> <measurements> [portable]             -> "<max |t|> <|t| uncropped>"
//   pool <bits> <count>   (that many fresh keys from cryvane_rsa_keypair)  -> "ok"
//   turns <bits> <calls>  (the pool's keys in turn, then its first alone)  -> "<s per call> <s per call>"
//   dudect-key <bits> <measurements> [portable]  (the pool's first key
//                         against the others, same input, blinded) -> "<max |t|> <|t| uncropped>"
//   (the two dudect requests run on the process's chosen path, or forced
//   onto the portable one)
//   mulcycles <bits>      (one Montgomery product on the portable path, and
//                         one lock-step pair on IFMA, product and squaring,
//                         0 without it)  -> "<TSC cycles> <ns> <pair TSC cycles> <pair ns> <squaring pair TSC cycles> <ns>"
//   ctcrt <bits> <calls>  (the constant-time CRT exponentiations and
//                         recombination alone, on the path the process
//                         chose: no blinding, no check)          -> CPU seconds per call
//   crtpath <bits> <portable|ifma> <calls>  (cryvane_rsa_crt_cipher forced
//                         onto one path; "none" when the CPU lacks it) -> CPU seconds per call
//   prime <bits> | keypair <bits>                                -> CPU seconds for one
//
// The dudect test with varying keys is what can see an exponentiation whose
// time follows the private exponent: blinding hides C, not DP and DQ.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <x86intrin.h>

#include "anchor.h"
#include "core.h"
#include "mont.h"
#include "mont_ifma.h"
#include "rsa.h"
#include "rsa_testing.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes from_hex(const std::string& hex) {
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

struct Key {
    Bytes n, e, d, p, q, dp, dq, qinv, m;
};

void check(int err) {
    if (err != MP_OKAY) {
        std::fprintf(stderr, "rsa_speed: libtommath error %d\n", err);
        std::exit(1);
    }
}

// m^e mod n, bytes to bytes, as cryvane_rsa_std_cipher does for an odd n.
void std_op(const Bytes& m, const Bytes& e, const Bytes& n, Bytes& out) {
    mp_int mv, ev, nv, r;
    check(mp_init_multi(&mv, &ev, &nv, &r, nullptr));
    check(mp_from_ubin(&mv, m.data(), m.size()));
    check(mp_from_ubin(&ev, e.data(), e.size()));
    check(mp_from_ubin(&nv, n.data(), n.size()));
    check(mp_exptmod(&mv, &ev, &nv, &r));
    const std::size_t len = mp_ubin_size(&r);
    std::fill(out.begin(), out.end() - static_cast<std::ptrdiff_t>(len), 0);
    check(mp_to_ubin(&r, out.data() + (out.size() - len), len, nullptr));
    mp_clear_multi(&mv, &ev, &nv, &r, nullptr);
}

void crt_op(const Key& k, const Bytes& c, Bytes& out) {
    mp_int cv, p, q, dp, dq, qinv, cp, cq, m1, m2, t;
    check(mp_init_multi(&cv, &p, &q, &dp, &dq, &qinv, &cp, &cq, &m1, &m2, &t, nullptr));
    check(mp_from_ubin(&cv, c.data(), c.size()));
    check(mp_from_ubin(&p, k.p.data(), k.p.size()));
    check(mp_from_ubin(&q, k.q.data(), k.q.size()));
    check(mp_from_ubin(&dp, k.dp.data(), k.dp.size()));
    check(mp_from_ubin(&dq, k.dq.data(), k.dq.size()));
    check(mp_from_ubin(&qinv, k.qinv.data(), k.qinv.size()));
    check(mp_mod(&cv, &p, &cp));
    check(mp_mod(&cv, &q, &cq));
    check(mp_exptmod(&cp, &dp, &p, &m1));
    check(mp_exptmod(&cq, &dq, &q, &m2));
    check(mp_sub(&m1, &m2, &t));
    check(mp_mulmod(&t, &qinv, &p, &t));
    check(mp_mul(&t, &q, &t));
    check(mp_add(&t, &m2, &t));
    const std::size_t len = mp_ubin_size(&t);
    std::fill(out.begin(), out.end() - static_cast<std::ptrdiff_t>(len), 0);
    check(mp_to_ubin(&t, out.data() + (out.size() - len), len, nullptr));
    mp_clear_multi(&cv, &p, &q, &dp, &dq, &qinv, &cp, &cq, &m1, &m2, &t, nullptr);
}

void prime(mp_int* p, int bits) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // the module's trial count: 4 for the 1024-bit primes benchmarked
    check(mp_prime_random_ex(p, rabin_miller_trials(bits), bits, MP_PRIME_2MSB_ON, prng_read_callback, nullptr));
#pragma GCC diagnostic pop
}

void keypair(int bits) {
    mp_int e, p, q, n, d, dp, dq, qinv, p1, q1, phi, g;
    check(mp_init_multi(&e, &p, &q, &n, &d, &dp, &dq, &qinv, &p1, &q1, &phi, &g, nullptr));
    mp_set(&e, 65537u);
    for (mp_int* x : {&p, &q}) {
        mp_int* x1 = x == &p ? &p1 : &q1;
        do {
            prime(x, bits / 2);
            check(mp_sub_d(x, 1u, x1));
            check(mp_gcd(x1, &e, &g));
        } while (mp_cmp_d(&g, 1u) != MP_EQ);
    }
    check(mp_mul(&p, &q, &n));
    check(mp_mul(&p1, &q1, &phi));
    check(mp_invmod(&e, &phi, &d));
    check(mp_mod(&d, &p1, &dp));
    check(mp_mod(&d, &q1, &dq));
    check(mp_invmod(&q, &p, &qinv));
    mp_clear_multi(&e, &p, &q, &n, &d, &dp, &dq, &qinv, &p1, &q1, &phi, &g, nullptr);
}

void cryvane_crt(const Key& k, const Bytes& c, Bytes& out) {
    if (cryvane_rsa_crt_cipher(c.size(), c.data(), k.p.data(), k.q.data(), k.dp.data(), k.dq.data(),
                               k.qinv.data(), out.data()) != 0) {
        std::fprintf(stderr, "rsa_speed: cryvane_rsa_crt_cipher failed\n");
        std::exit(1);
    }
}

// A uniformly random value below n, in n's width.
Bytes random_below(const Bytes& n) {
    mp_int r, nv;
    check(mp_init_multi(&r, &nv, nullptr));
    Bytes raw(n.size() + 8), out(n.size());
    if (cryvane_random(static_cast<int32_t>(raw.size()), raw.data()) != 0) std::exit(1);
    check(mp_from_ubin(&r, raw.data(), raw.size()));
    check(mp_from_ubin(&nv, n.data(), n.size()));
    check(mp_mod(&r, &nv, &r));
    check(export_fixed_width(&r, out.data(), out.size()));
    mp_clear_multi(&r, &nv, nullptr);
    return out;
}

double raw_nanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Welch's t statistic of two classes, accumulated one value at a time.
class Welch {
public:
    void add(int cls, double x) {
        const double delta = x - mean_[cls];
        n_[cls] += 1;
        mean_[cls] += delta / n_[cls];
        m2_[cls] += delta * (x - mean_[cls]);
    }
    double abs_t() const {
        if (n_[0] < 2 || n_[1] < 2) return 0;
        const double v0 = m2_[0] / (n_[0] - 1), v1 = m2_[1] / (n_[1] - 1);
        return std::fabs(mean_[0] - mean_[1]) / std::sqrt(v0 / n_[0] + v1 / n_[1]);
    }

private:
    double n_[2] = {}, mean_[2] = {}, m2_[2] = {};
};

// Measures `measurements` calls, each of class 0 or 1 drawn at random, where
// call(cls, i) makes the i-th call of its class; returns the largest |t| over
// dudect's crops and the uncropped |t|.
template <class Call>
std::pair<double, double> dudect_classes(long measurements, Call call) {
    std::vector<int> cls(static_cast<std::size_t>(measurements));
    Bytes coin(cls.size());
    if (cryvane_random(static_cast<int32_t>(coin.size()), coin.data()) != 0) std::exit(1);
    for (std::size_t i = 0; i < cls.size(); ++i) cls[i] = coin[i] & 1;
    for (int i = 0; i < 20; ++i) call(i & 1, static_cast<std::size_t>(i));  // warm caches and the prime check
    std::vector<double> times(cls.size());
    for (std::size_t i = 0; i < cls.size(); ++i) {
        const double start = raw_nanoseconds();
        call(cls[i], i);
        times[i] = raw_nanoseconds() - start;
    }
    // dudect's crops: keep measurements below the 1 - 0.5^(10 (j + 1) / 100)
    // percentile for several j, as the slowest ones are mostly interruptions.
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    Welch all;
    for (std::size_t i = 0; i < times.size(); ++i) all.add(cls[i], times[i]);
    double best = all.abs_t();
    for (int j = 0; j < 100; j += 10) {
        const double fraction = 1 - std::pow(0.5, 10.0 * (j + 1) / 100);
        const double limit = sorted[static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1))];
        Welch cropped;
        for (std::size_t i = 0; i < times.size(); ++i)
            if (times[i] < limit) cropped.add(cls[i], times[i]);
        best = std::max(best, cropped.abs_t());
    }
    return {best, all.abs_t()};
}

// The exponentiation a request names ("portable" or "ifma") forced for its
// lifetime; with no name, the process's choice.
struct ForcedPath {
    explicit ForcedPath(const std::string& path) {
        if (path == "portable") rsa_testing_set_exponentiation(CrtExponentiation::kPortable);
        if (path == "ifma") rsa_testing_set_exponentiation(CrtExponentiation::kIfma);
    }
    ~ForcedPath() { rsa_testing_set_exponentiation(CrtExponentiation::kChosen); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

// Fixed input (class 0) against fresh random inputs below n (class 1).
std::pair<double, double> dudect(const Key& k, const Bytes& fixed_c, long measurements) {
    std::vector<Bytes> inputs(static_cast<std::size_t>(measurements));
    for (auto& c : inputs) c = random_below(k.n);
    Bytes out(k.n.size());
    return dudect_classes(measurements, [&](int cls, std::size_t i) { cryvane_crt(k, cls ? inputs[i] : fixed_c, out); });
}

// The pool's first key (class 0) against its other keys taken at random
// (class 1), on one input below every n of the pool.
std::pair<double, double> dudect_keys(const std::vector<Key>& pool, long measurements) {
    Bytes c(pool[0].n.size(), 0x5C), out(c.size());
    c[0] = 0x3F;  // below n: every n has its top two bits set
    Bytes pick(static_cast<std::size_t>(measurements));
    if (cryvane_random(static_cast<int32_t>(pick.size()), pick.data()) != 0) std::exit(1);
    for (const Key& k : pool) cryvane_crt(k, c, out);  // each key recognised once, as in service
    return dudect_classes(measurements, [&](int cls, std::size_t i) {
        cryvane_crt(cls ? pool[1 + pick[i] % (pool.size() - 1)] : pool[0], c, out);
    });
}

// A key from the module itself, with the fields the requests use.
Key module_key(int bits) {
    const std::size_t full = static_cast<std::size_t>(bits) / 8, half = full / 2;
    Key k{Bytes(full), {0x01, 0x00, 0x01}, Bytes(full), Bytes(half), Bytes(half), Bytes(half), Bytes(half), Bytes(half), Bytes(full, 0x11)};
    int err = 0;
    while ((err = cryvane_rsa_keypair(static_cast<uint32_t>(bits), k.e.data(), k.e.size(), k.d.data(), k.n.data(), k.p.data(),
                                      k.q.data(), k.dp.data(), k.dq.data(), k.qinv.data())) != 0) {
        std::fprintf(stderr, "rsa_speed: cryvane_rsa_keypair failed (%d)\n", err);
        std::exit(1);
    }
    k.m[0] = 0;
    return k;
}

// The constant-time CRT operation without blinding or check: what
// rsa_crt_cipher's blinding and check are measured against.
class PlainConstantTimeCrt {
public:
    explicit PlainConstantTimeCrt(const Key& k) : k_(k), n_(limbs_for_bytes(k.p.size())) {
        if (p_.init(k.p.data(), k.p.size()) != 0 || q_.init(k.q.data(), k.q.size()) != 0) std::exit(1);
        std::vector<limb> raw(n_);
        qinv_.resize(n_);
        limbs_from_bytes(raw.data(), n_, k.qinv.data(), k.qinv.size());
        if (p_.to_mont(qinv_.data(), raw.data(), n_) != 0) std::exit(1);
        q_plain_.resize(n_);
        limbs_from_bytes(q_plain_.data(), n_, k.q.data(), k.q.size());
        ifma_ = ifma_supported() && k.p.size() <= kIfmaMaxBytes;
        if (ifma_ && (ifma_prepare(ip_, p_, k.p.size()) != 0 || ifma_prepare(iq_, q_, k.q.size()) != 0)) std::exit(1);
    }
    void run(const Bytes& c, Bytes& out) {
        std::vector<limb> cl(2 * n_), x(n_), y(n_), m1(n_), m2(n_), t(n_), m(2 * n_), ext(2 * n_);
        limbs_from_bytes(cl.data(), cl.size(), c.data(), c.size());
        if (ifma_) {
            // c mod p and c mod q in plain form, then both halves in lock-step.
            if (p_.reduce(x.data(), cl.data(), cl.size()) != 0 || q_.reduce(y.data(), cl.data(), cl.size()) != 0)
                std::exit(1);
            if (ifma_pow2_ct(ip_, iq_, x.data(), y.data(), n_, k_.dp.data(), k_.dq.data(), k_.dp.size(), m1.data(),
                             m2.data()) != 0)
                std::exit(1);
        } else {
            for (auto [mont, d, r] : {std::tuple<Mont*, const Bytes*, limb*>{&p_, &k_.dp, m1.data()}, {&q_, &k_.dq, m2.data()}}) {
                if (mont->to_mont(x.data(), cl.data(), cl.size()) != 0 || mont->pow_ct(y.data(), x.data(), d->data(), d->size()) != 0)
                    std::exit(1);
                mont->from_mont(r, y.data());
            }
        }
        if (p_.reduce(t.data(), m2.data(), n_) != 0) std::exit(1);
        p_.sub_mod(x.data(), m1.data(), t.data());
        p_.mul(t.data(), x.data(), qinv_.data());
        if (!limbs_mul(m.data(), t.data(), n_, q_plain_.data(), n_)) std::exit(1);
        std::copy(m2.begin(), m2.end(), ext.begin());
        limbs_add(m.data(), ext.data(), 2 * n_);
        limbs_to_bytes(out.data(), out.size(), m.data(), m.size());
    }

private:
    const Key& k_;
    std::size_t n_;
    Mont p_, q_;
    IfmaModulus ip_, iq_;
    bool ifma_ = false;
    std::vector<limb> qinv_, q_plain_;
};

// The best TSC cycles and nanoseconds per call of `call` over many short runs.
template <class Call>
std::pair<double, double> best_per_call(Call call) {
    constexpr int kRuns = 2000, kCalls = 20;
    double best_cycles = 1e18, best_ns = 1e18;
    for (int r = 0; r < kRuns; ++r) {
        const double ns = raw_nanoseconds();
        const unsigned long long start = __rdtsc();
        for (int i = 0; i < kCalls; ++i) call();
        best_cycles = std::min(best_cycles, static_cast<double>(__rdtsc() - start) / kCalls);
        best_ns = std::min(best_ns, (raw_nanoseconds() - ns) / kCalls);
    }
    return {best_cycles, best_ns};
}

// One Montgomery product of `bits` bits on the portable path, and one
// lock-step pair of products on the IFMA path (zeros without it).
std::tuple<std::pair<double, double>, std::pair<double, double>, std::pair<double, double>> mul_cycles(int bits) {
    const std::size_t len = static_cast<std::size_t>(bits) / 8;
    Bytes m(len);
    if (cryvane_random(static_cast<int32_t>(len), m.data()) != 0) std::exit(1);
    m[0] |= 0x80;
    m[len - 1] |= 1;
    Mont mont;
    if (mont.init(m.data(), len) != 0) std::exit(1);
    std::vector<limb> a(mont.limbs()), b(mont.limbs());
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = 0x9E3779B97F4A7C15ull * (i + 1);
    a.back() = b.back() = 0;  // below m
    const auto portable = best_per_call([&] { mont.mul(a.data(), a.data(), b.data()); });
    std::pair<double, double> pair{0, 0}, square{0, 0};
    if (ifma_supported()) {
        IfmaModulus im;
        if (ifma_prepare(im, mont, len) != 0) std::exit(1);
        std::vector<uint64_t> x(8 * im.vectors), y(8 * im.vectors);
        for (std::size_t i = 0; i + 1 < im.digits; ++i) x[i] = y[i] = (0x9E3779B97F4A7C15ull * (i + 1)) >> 12;
        pair = best_per_call([&] { ifma_mul2(im, im, x.data(), x.data(), y.data(), y.data(), y.data(), x.data()); });
        square = best_per_call([&] { ifma_sqr2(im, im, x.data(), x.data(), y.data(), y.data()); });
    }
    return {portable, pair, square};
}

// CPU time of this process, as `openssl speed` and the Python side measure.
using bench::cpu_seconds;

}  // namespace

int main() {
    if (cryvane_startup() != 0) return 1;
    std::map<int, Key> keys;
    std::map<int, std::vector<Key>> pools;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        int bits = 0;
        in >> cmd >> bits;
        if (cmd == "key") {
            std::string h[9];
            for (auto& s : h) in >> s;
            keys[bits] = Key{from_hex(h[0]), from_hex(h[1]), from_hex(h[2]), from_hex(h[3]), from_hex(h[4]),
                             from_hex(h[5]), from_hex(h[6]), from_hex(h[7]), from_hex(h[8])};
            std::printf("ok\n");
        } else if (cmd == "ops") {
            std::string op;
            long calls = 0;
            in >> op >> calls;
            const Key& k = keys.at(bits);
            Bytes c(k.n.size()), out(k.n.size());
            std_op(k.m, k.e, k.n, c);  // the ciphertext the private operations work on
            const double start = cpu_seconds();
            for (long i = 0; i < calls; ++i) {
                if (op == "public") std_op(k.m, k.e, k.n, out);
                else if (op == "private") std_op(c, k.d, k.n, out);
                else crt_op(k, c, out);
            }
            std::printf("%.9f\n", (cpu_seconds() - start) / static_cast<double>(calls));
        } else if (cmd == "crt" || cmd == "dudect") {
            std::string mode, path;
            long count = 0;
            in >> mode >> count >> path;
            const ForcedPath forced(path);
            const Key& k = keys.at(bits);
            Bytes c(k.n.size()), out(k.n.size());
            std_op(k.m, k.e, k.n, c);
            rsa_testing_set_blinding(mode == "on");
            if (cmd == "crt") {
                cryvane_crt(k, c, out);  // the prime check runs once per key
                const double start = cpu_seconds();
                for (long i = 0; i < count; ++i) cryvane_crt(k, c, out);
                std::printf("%.9f\n", (cpu_seconds() - start) / static_cast<double>(count));
            } else {
                const auto [best, uncropped] = dudect(k, c, count);
                std::printf("%.2f %.2f\n", best, uncropped);
            }
            rsa_testing_set_blinding(true);
        } else if (cmd == "pool") {
            long count = 0;
            in >> count;
            auto& pool = pools[bits];
            pool.clear();
            for (long i = 0; i < count; ++i) pool.push_back(module_key(bits));
            std::printf("ok\n");
        } else if (cmd == "turns") {
            long count = 0;
            in >> count;
            const auto& pool = pools.at(bits);
            Bytes c(pool[0].n.size(), 0x5C), out(c.size());
            c[0] = 0x3F;
            for (const Key& k : pool) cryvane_crt(k, c, out);  // each key recognised once
            double start = cpu_seconds();
            for (long i = 0; i < count; ++i) cryvane_crt(pool[static_cast<std::size_t>(i) % pool.size()], c, out);
            const double many = (cpu_seconds() - start) / static_cast<double>(count);
            start = cpu_seconds();
            for (long i = 0; i < count; ++i) cryvane_crt(pool[0], c, out);
            std::printf("%.9f %.9f\n", many, (cpu_seconds() - start) / static_cast<double>(count));
        } else if (cmd == "dudect-key") {
            std::string path;
            long count = 0;
            in >> count >> path;
            const ForcedPath forced(path);
            const auto [best, uncropped] = dudect_keys(pools.at(bits), count);
            std::printf("%.2f %.2f\n", best, uncropped);
        } else if (cmd == "ctcrt") {
            long count = 0;
            in >> count;
            const Key& k = keys.at(bits);
            Bytes c(k.n.size()), out(k.n.size()), check_out(k.n.size());
            std_op(k.m, k.e, k.n, c);
            PlainConstantTimeCrt plain(k);
            plain.run(c, out);
            cryvane_crt(k, c, check_out);
            if (out != check_out) {
                std::fprintf(stderr, "rsa_speed: the plain constant-time CRT disagrees\n");
                return 1;
            }
            const double start = cpu_seconds();
            for (long i = 0; i < count; ++i) plain.run(c, out);
            std::printf("%.9f\n", (cpu_seconds() - start) / static_cast<double>(count));
        } else if (cmd == "crtpath") {
            std::string path;
            long count = 0;
            in >> path >> count;
            if (path == "ifma" && !ifma_supported()) {
                std::printf("none\n");
            } else {
                const Key& k = keys.at(bits);
                Bytes c(k.n.size()), out(k.n.size());
                std_op(k.m, k.e, k.n, c);
                const ForcedPath forced(path == "ifma" ? path : "portable");
                cryvane_crt(k, c, out);
                const double start = cpu_seconds();
                for (long i = 0; i < count; ++i) cryvane_crt(k, c, out);
                std::printf("%.9f\n", (cpu_seconds() - start) / static_cast<double>(count));
            }
        } else if (cmd == "mulcycles") {
            const auto [portable, pair, square] = mul_cycles(bits);
            std::printf("%.0f %.1f %.0f %.1f %.0f %.1f\n", portable.first, portable.second, pair.first, pair.second,
                        square.first, square.second);
        } else if (cmd == "prime") {
            mp_int p;
            check(mp_init(&p));
            const double start = cpu_seconds();
            prime(&p, bits);
            std::printf("%.9f\n", cpu_seconds() - start);
            mp_clear(&p);
        } else if (cmd == "keypair") {
            const double start = cpu_seconds();
            keypair(bits);
            std::printf("%.9f\n", cpu_seconds() - start);
        } else {
            std::fprintf(stderr, "rsa_speed: unknown request %s\n", cmd.c_str());
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}
