// Constant-time check of the IFMA path, which valgrind cannot run: built
// with clang's MemorySanitizer by tests/ct/run_msan.sh, with the moduli, the
// bases and the exponents poisoned. MemorySanitizer then reports every
// branch and every memory address that depends on them ("use-of-
// uninitialized-value"), running the AVX-512 code natively; the result must
// come out poisoned (the secrets did flow through) and, once unpoisoned,
// equal the portable path's.
//
// It covers what the module runs for the IFMA path alone: preparing both
// moduli (Mont::init, ifma_prepare), the lock-step exponentiation, and the
// squarings that end two Miller-Rabin rounds (with a secret count). The
// blinding and the check around it are the portable code that ct_rsa
// judges under valgrind.
//
// Usage: ct_ifma_msan --supported | constant-time | leaks
//   leaks runs the negative control: a table read at a secret index, which
//   MemorySanitizer must report.
#include <sanitizer/msan_interface.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "mont.h"
#include "mont_ifma.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes pattern(std::size_t len, unsigned mul, unsigned add) {
    Bytes b(len);
    for (std::size_t i = 0; i < len; ++i) b[i] = static_cast<unsigned char>(i * mul + add);
    return b;
}

// The portable path's answer on unpoisoned copies: x^e mod m.
std::vector<limb> portable(const Bytes& m, const std::vector<limb>& x, const Bytes& e) {
    Mont mont;
    std::vector<limb> v(x.size()), r(x.size());
    if (mont.init(m.data(), m.size()) != 0 || mont.to_mont(v.data(), x.data(), x.size()) != 0 ||
        mont.pow_ct(r.data(), v.data(), e.data(), e.size()) != 0)
        return {};
    mont.from_mont(r.data(), r.data());
    return r;
}

// The portable answer of the rest of a Miller-Rabin round: from z (plain),
// all ones when z is 1, or -1 after r < s squarings.
limb portable_finish(const Bytes& m, const std::vector<limb>& z, limb s) {
    Mont mont;
    const std::size_t n = z.size();
    std::vector<limb> v(n), minus_one(n), zero(n);
    if (mont.init(m.data(), m.size()) != 0 || mont.to_mont(v.data(), z.data(), n) != 0) return 1;
    mont.sub_mod(minus_one.data(), zero.data(), mont.one());
    limb good = limbs_equal_ct(v.data(), mont.one(), n);
    for (limb r = 0; r < 64; ++r) {
        if (r < s) good |= limbs_equal_ct(v.data(), minus_one.data(), n);
        mont.sqr(v.data(), v.data());
    }
    return good;
}

int constant_time(std::size_t len) {
    Bytes m1 = pattern(len, 37, 11), m2 = pattern(len, 91, 5), e1 = pattern(len, 13, 1), e2 = pattern(len, 7, 3);
    m1[0] |= 0xC0;
    m2[0] |= 0xC0;
    m1[len - 1] |= 1;
    m2[len - 1] |= 1;
    const std::size_t n = limbs_for_bytes(len);
    std::vector<limb> x1(n), x2(n), y1(n), y2(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        x1[i] = 0x9E3779B97F4A7C15ull * (i + 1);
        x2[i] = 0xC2B2AE3D27D4EB4Full * (i + 3);
    }
    const std::vector<limb> want1 = portable(m1, x1, e1), want2 = portable(m2, x2, e2);
    const Bytes m1_plain = m1;

    for (Bytes* b : {&m1, &m2, &e1, &e2}) __msan_poison(b->data(), b->size());
    __msan_poison(x1.data(), n * sizeof(limb));
    __msan_poison(x2.data(), n * sizeof(limb));
    Mont a, b;
    IfmaModulus i1, i2;
    const bool ran = a.init(m1.data(), len) == 0 && b.init(m2.data(), len) == 0 && ifma_prepare(i1, a, len) == 0 &&
                     ifma_prepare(i2, b, len) == 0 &&
                     ifma_pow2_ct(i1, i2, x1.data(), x2.data(), n, e1.data(), e2.data(), len, y1.data(), y2.data()) == 0;
    const bool flowed = __msan_test_shadow(y1.data(), n * sizeof(limb)) != -1 &&
                        __msan_test_shadow(y2.data(), n * sizeof(limb)) != -1;
    __msan_unpoison(y1.data(), n * sizeof(limb));
    __msan_unpoison(y2.data(), n * sizeof(limb));
    if (!ran || !flowed || y1 != want1 || y2 != want2) {
        std::printf("ifma-%zu: MISMATCH (ran %d, secrets reached the result %d)\n", 8 * len, ran, flowed);
        return 3;
    }
    // The rest of two Miller-Rabin rounds on m1, from those results (and
    // from m1 - 1, which is -1 at once), with a secret count of squarings.
    std::vector<limb> z2 = y2, minus_one(n);
    limbs_from_bytes(minus_one.data(), n, m1_plain.data(), len);
    minus_one[0] -= 1;  // m1 is odd
    for (limb s : {limb{1}, limb{5}, limb{64}}) {
        for (const std::vector<limb>* z : {&y1, &minus_one}) {
            const limb want_a = portable_finish(m1_plain, *z, s), want_b = portable_finish(m1_plain, z2, s);
            std::vector<limb> za = *z, zb = z2;
            limb secret_s = s, pass_a = 0, pass_b = 0;
            __msan_poison(za.data(), n * sizeof(limb));
            __msan_poison(zb.data(), n * sizeof(limb));
            __msan_poison(&secret_s, sizeof secret_s);
            const bool done = ifma_finish_rounds2(i1, za.data(), zb.data(), n, secret_s, 64, &pass_a, &pass_b) == 0;
            const bool reached = __msan_test_shadow(&pass_a, sizeof pass_a) != -1;
            __msan_unpoison(&pass_a, sizeof pass_a);
            __msan_unpoison(&pass_b, sizeof pass_b);
            if (!done || !reached || pass_a != want_a || pass_b != want_b) {
                std::printf("ifma-%zu: Miller-Rabin rounds MISMATCH (s %llu)\n", 8 * len,
                            static_cast<unsigned long long>(s));
                return 3;
            }
        }
    }
    std::printf("ifma-%zu: portable answer reproduced\n", 8 * len);
    return 0;
}

// The negative control: a table indexed by a secret.
int leaks() {
    static const limb table[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char secret = 5;
    __msan_poison(&secret, 1);
    const volatile limb v = table[secret & 15];
    std::printf("control read %llu\n", static_cast<unsigned long long>(v));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--supported") == 0) return ifma_supported() ? 0 : 77;
    if (argc == 2 && std::strcmp(argv[1], "leaks") == 0) return leaks();
    if (argc == 2 && std::strcmp(argv[1], "constant-time") == 0) {
        int status = 0;
        for (std::size_t len : {8u, 65u, 128u, 192u, 256u}) status |= constant_time(len);
        return status;
    }
    std::fprintf(stderr, "usage: %s --supported | constant-time | leaks\n", argv[0]);
    return 2;
}
