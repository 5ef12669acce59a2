// The exponentiation paths against each other and against libtommath:
//  - on two arbitrary odd moduli of one length (not only primes), arbitrary
//    bases below them and arbitrary exponents of one length: the portable
//    constant-time exponentiation (Mont::pow_ct), the IFMA lock-step one
//    (ifma_pow2_ct, where the CPU has it) and mp_exptmod give the same
//    values;
//  - on keys made from the input (primes found from it with libtommath,
//    exponents 3, 17, 65537 or an odd one from the input, fields wider
//    than the primes at times): the CRT operation forced onto each path
//    gives the library formula's bytes (rsa_crt_combine), C >= N included;
//  - on arbitrary odd numbers (not perfect squares, for which the library
//    searches on): the constant-time strong Lucas step decides as
//    mp_prime_strong_lucas_selfridge does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core.h"
#include "fuzz_input.h"
#include "mont.h"
#include "mont_ifma.h"
#include "prime_test.h"
#include "rsa.h"
#include "rsa_testing.h"

namespace {

const bool started = cryvane_startup() == 0;  // blinding draws from module_prng

using Bytes = std::vector<unsigned char>;

Bytes to_bytes(const mp_int* v, std::size_t width) {
    Bytes out(width);
    if (export_fixed_width(v, out.data(), width) != MP_OKAY) std::abort();
    return out;
}

void powers(FuzzInput& in) {
    const std::size_t len = 1 + in.take() % 96;
    Bytes m1 = in.bytes(len), m2 = in.bytes(len);
    m1.resize(len);
    m2.resize(len);
    m1[len - 1] |= 1;
    m2[len - 1] |= 1;
    if (len == 1 && (m1[0] < 3 || m2[0] < 3)) return;  // Mont takes odd moduli above 1
    const std::size_t elen = in.take() % 80;
    Bytes e1 = in.bytes(elen), e2 = in.bytes(elen), x1 = in.bytes(len), x2 = in.bytes(len);
    e1.resize(elen);
    e2.resize(elen);
    x1.resize(len);
    x2.resize(len);

    Mont a, b;
    if (a.init(m1.data(), len) != 0 || b.init(m2.data(), len) != 0) std::abort();
    const std::size_t n = a.limbs();
    std::vector<limb> v1(n), v2(n), r1(n), r2(n), plain1(n), plain2(n);
    limbs_from_bytes(v1.data(), n, x1.data(), len);
    limbs_from_bytes(v2.data(), n, x2.data(), len);
    if (a.to_mont(v1.data(), v1.data(), n) != 0 || b.to_mont(v2.data(), v2.data(), n) != 0) std::abort();
    a.from_mont(plain1.data(), v1.data());  // the bases reduced below their moduli
    b.from_mont(plain2.data(), v2.data());
    if (a.pow_ct(r1.data(), v1.data(), e1.data(), elen) != 0 || b.pow_ct(r2.data(), v2.data(), e2.data(), elen) != 0)
        std::abort();
    a.from_mont(r1.data(), r1.data());
    b.from_mont(r2.data(), r2.data());

    // libtommath on the same values.
    for (int k = 0; k < 2; ++k) {
        const Bytes& m = k ? m2 : m1;
        const Bytes& x = k ? x2 : x1;
        const Bytes& e = k ? e2 : e1;
        BigInt mv, xv, ev, want;
        if (init_status(mv, xv, ev, want) != MP_OKAY || import_bytes(mv, m.data(), len) != MP_OKAY ||
            import_bytes(xv, x.data(), len) != MP_OKAY || import_bytes(ev, e.data(), elen) != MP_OKAY ||
            mod_exp(xv, ev, mv, want) != MP_OKAY)
            std::abort();
        Bytes got(len);
        limbs_to_bytes(got.data(), len, (k ? r2 : r1).data(), n);
        if (got != to_bytes(want, len)) std::abort();
    }

    if (!ifma_supported() || len > kIfmaMaxBytes) return;
    IfmaModulus i1, i2;
    if (ifma_prepare(i1, a, len) != 0 || ifma_prepare(i2, b, len) != 0) std::abort();
    std::vector<limb> y1(n), y2(n);
    if (ifma_pow2_ct(i1, i2, plain1.data(), plain2.data(), n, e1.data(), e2.data(), elen, y1.data(), y2.data()) != 0)
        std::abort();
    if (y1 != r1 || y2 != r2) std::abort();
}

void keys(FuzzInput& in) {
    const int p_bits = 8 + in.take() % 250, q_bits = 8 + in.take() % 250;
    const std::size_t extra = in.take() % 3;
    const uint8_t pick = in.take();
    BigInt p, q, e, p1, q1, phi, d, dp, dq, qinv, g, n, cv, m;
    if (init_status(p, q, e, p1, q1, phi, d, dp, dq, qinv, g, n, cv, m) != MP_OKAY) std::abort();
    const uint64_t exponents[] = {3, 17, 65537, in.word(4) | 1};
    mp_set_u64(e, exponents[pick % 4]);
    if (mp_cmp_d(e, 1u) != MP_GT) return;
    for (auto [x, x1, bits] : {std::tuple<mp_int*, mp_int*, int>{p, p1, p_bits}, {q, q1, q_bits}}) {
        Bytes seed = in.bytes(static_cast<std::size_t>(bits + 7) / 8);
        seed.resize(static_cast<std::size_t>(bits + 7) / 8);
        seed[0] |= 0x80;
        if (import_bytes(x, seed.data(), seed.size()) != MP_OKAY) std::abort();
        for (int tries = 0;; ++tries) {
            if (tries > 50) return;
            if (mp_prime_next_prime(x, 8, 0) != MP_OKAY || mp_sub_d(x, 1u, x1) != MP_OKAY || mp_gcd(x1, e, g) != MP_OKAY)
                std::abort();
            if (mp_cmp_d(g, 1u) == MP_EQ) break;
        }
    }
    if (mp_cmp(p, q) == MP_EQ) return;
    if (mp_mul(p1, q1, phi) != MP_OKAY || mp_invmod(e, phi, d) != MP_OKAY || mp_mod(d, p1, dp) != MP_OKAY ||
        mp_mod(d, q1, dq) != MP_OKAY || mp_invmod(q, p, qinv) != MP_OKAY || mp_mul(p, q, n) != MP_OKAY)
        std::abort();
    const std::size_t half = std::max(mp_ubin_size(p), mp_ubin_size(q)) + extra, len = 2 * half;
    const Bytes P = to_bytes(p, half), Q = to_bytes(q, half), DP = to_bytes(dp, half), DQ = to_bytes(dq, half),
                QI = to_bytes(qinv, half);
    Bytes c = in.bytes(len);
    c.resize(len);
    if (import_bytes(cv, c.data(), len) != MP_OKAY || rsa_crt_combine(cv, m, p, q, dp, dq, qinv) != MP_OKAY) std::abort();
    const Bytes want = to_bytes(m, len);
    for (CrtExponentiation path : {CrtExponentiation::kPortable, CrtExponentiation::kIfma}) {
        rsa_testing_set_exponentiation(path);
        Bytes out(len);
        if (cryvane_rsa_crt_cipher(len, c.data(), P.data(), Q.data(), DP.data(), DQ.data(), QI.data(), out.data()) != 0)
            std::abort();
        if (out != want || rsa_testing_last_crt_path() != CrtPath::kBlinded) std::abort();
    }
    rsa_testing_set_exponentiation(CrtExponentiation::kChosen);
}

}  // namespace

void lucas(FuzzInput& in) {
    const std::size_t len = 1 + in.take() % 64;
    Bytes x = in.bytes(len);
    x.resize(len);
    x[len - 1] |= 1;
    BigInt xv;
    mp_bool square = MP_NO, want = MP_NO;
    if (xv.status() != MP_OKAY || import_bytes(xv, x.data(), len) != MP_OKAY || mp_is_square(xv, &square) != MP_OKAY)
        std::abort();
    if (square == MP_YES) return;
    Mont mont;
    if (mont.init(x.data(), len) != 0) std::abort();
    if (!few_twos_above(mont)) return;
    limb ours = 0;
    if (strong_lucas_ct(mont, xv, &ours) != MP_OKAY || mp_prime_strong_lucas_selfridge(xv, &want) != MP_OKAY)
        std::abort();
    if ((ours != 0) != (want == MP_YES)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (!started) std::abort();
    FuzzInput in(data, size);
    switch (in.take() % 3) {
        case 0: powers(in); break;
        case 1: keys(in); break;
        default: lucas(in); break;
    }
    return 0;
}
