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
// Serves requests on stdin, one per line, so that its rounds alternate with
// the Python side's (bench_rsa.py):
//   key <bits> <n> <e> <d> <p> <q> <dp> <dq> <qinv> <m>   (hex)  -> "ok"
//   ops <bits> <public|private|crt> <calls>                      -> CPU seconds per call
//   prime <bits> | keypair <bits>                                -> CPU seconds for one
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"
#include "rsa.h"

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

// CPU time of this process, as `openssl speed` and the Python side measure:
// the machine is shared, and time spent descheduled belongs to nobody's code.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
    if (cryvane_startup() != 0) return 1;
    std::map<int, Key> keys;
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
