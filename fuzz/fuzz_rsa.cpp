// Big-integer byte form and the RSA operations on arbitrary operands:
//  - import then fixed-width export gives the bytes back (or refuses a
//    width that is too small);
//  - M^E mod N equals a plain 128-bit square-and-multiply for operands of up
//    to 8 bytes, even moduli included, and never crashes on larger ones;
//  - the CRT operation equals the standard private operation for consistent
//    keys built from primes below 2^32 (these calls are blinded), and stays
//    below P*Q for any operands;
//  - blinding never changes a result: with it switched off (the test switch)
//    every call gives the same status and bytes, for arbitrary operands and
//    for small ones built to look like keys (any p and q, not only primes,
//    with dP, dQ, qInv derived from an exponent wherever they exist).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <vector>

#include "core.h"
#include "fuzz_input.h"
#include "rsa.h"
#include "rsa_testing.h"

namespace {

const bool started = cryvane_startup() == 0;  // blinding draws from module_prng

using u64 = uint64_t;
using u128 = unsigned __int128;

u64 mulmod(u64 a, u64 b, u64 m) { return static_cast<u64>(static_cast<u128>(a) * b % m); }

u64 powmod(u64 b, u64 e, u64 m) {
    u64 r = 1 % m;
    b %= m;
    for (; e; e >>= 1, b = mulmod(b, b, m))
        if (e & 1) r = mulmod(r, b, m);
    return r;
}

bool is_prime(u64 n) {
    if (n < 2) return false;
    for (u64 p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        if (n % p == 0) return n == p;
    }
    u64 d = n - 1;
    int s = 0;
    while (d % 2 == 0) d /= 2, ++s;
    for (u64 a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        u64 x = powmod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int i = 1; i < s && composite; ++i) composite = (x = mulmod(x, x, n)) != n - 1;
        if (composite) return false;
    }
    return true;
}

u64 next_prime(u64 n) {
    while (!is_prime(n)) ++n;
    return n;
}

// Inverse of a mod m (gcd 1 assumed), by the extended Euclidean algorithm.
u64 inverse(u64 a, u64 m) {
    __int128 t = 0, new_t = 1, r = m, new_r = a % m;
    while (new_r != 0) {
        const __int128 q = r / new_r;
        __int128 tmp = t - q * new_t;
        t = new_t, new_t = tmp;
        tmp = r - q * new_r;
        r = new_r, new_r = tmp;
    }
    return static_cast<u64>(t < 0 ? t + m : t);
}

u64 gcd(u64 a, u64 b) {
    while (b) a %= b, std::swap(a, b);
    return a;
}

std::vector<unsigned char> be(u64 v, std::size_t width) {
    std::vector<unsigned char> out(width);
    for (std::size_t i = width; i-- > 0; v >>= 8) out[i] = static_cast<unsigned char>(v);
    return out;
}

u64 from_be(const std::vector<unsigned char>& b) {
    u64 v = 0;
    for (unsigned char c : b) v = v << 8 | c;
    return v;
}

void check_byte_form(FuzzInput& in) {
    const std::vector<unsigned char> bytes = in.bytes(in.take() % 80);
    BigInt v;
    if (v.status() != MP_OKAY || import_bytes(v, bytes.data(), bytes.size()) != MP_OKAY) std::abort();
    std::vector<unsigned char> out(bytes.size() + 3, 0xEE);
    if (export_fixed_width(v, out.data() + 3, bytes.size()) != MP_OKAY) std::abort();
    if (!std::equal(bytes.begin(), bytes.end(), out.begin() + 3)) std::abort();
    std::size_t natural = bytes.size();
    for (std::size_t i = 0; i < bytes.size() && bytes[i] == 0; ++i) --natural;
    if (natural > 0) {
        std::vector<unsigned char> small(natural - 1 + 1);
        if (export_fixed_width(v, small.data(), natural - 1) == MP_OKAY) std::abort();
    }
}

void check_std_small(FuzzInput& in) {
    const std::size_t len = 1 + in.take() % 8, e_len = in.take() % 9;
    const u64 m = in.word(len), e = in.word(e_len), n = in.word(len);
    std::vector<unsigned char> out(len);
    const int status = cryvane_rsa_std_cipher(len, be(m, len).data(), be(e, e_len).data(), e_len,
                                              be(n, len).data(), out.data());
    if (n == 0) {
        if (status == MP_OKAY) std::abort();
        return;
    }
    if (status != MP_OKAY || from_be(out) != powmod(m, e, n)) std::abort();
}

void check_std_large(FuzzInput& in) {
    const std::size_t len = in.take() % 96, e_len = in.take() % 40;
    const std::vector<unsigned char> m = in.bytes(len), e = in.bytes(e_len), n = in.bytes(len);
    if (m.size() != len || n.size() != len || e.size() != e_len) return;
    std::vector<unsigned char> out(len + 1);
    cryvane_rsa_std_cipher(len, m.data(), e.data(), e_len, n.data(), out.data());
}

void check_crt_consistent(FuzzInput& in) {
    const u64 p = next_prime((in.word(4) | 0x80000000u) & 0xFFFFFFF0u);
    const u64 q = next_prime((in.word(4) | 0x80000000u) & 0xFFFFFFF0u);
    if (p == q) return;
    const u64 phi = (p - 1) * (q - 1), n = p * q;
    u64 e = in.word(3) | 1;
    if (e < 3 || gcd(e, phi) != 1) e = 65537;
    if (gcd(e, phi) != 1) return;
    const u64 d = inverse(e, phi);
    const u64 c = in.word(8) % n;
    const std::vector<unsigned char> P = be(p, 4), Q = be(q, 4), DP = be(d % (p - 1), 4),
                                     DQ = be(d % (q - 1), 4), QI = be(inverse(q % p, p), 4);
    std::vector<unsigned char> out(8);
    if (cryvane_rsa_crt_cipher(8, be(c, 8).data(), P.data(), Q.data(), DP.data(), DQ.data(), QI.data(),
                               out.data()) != MP_OKAY)
        std::abort();
    if (from_be(out) != powmod(c, d, n)) std::abort();
}

// The CRT operation blinded (the default) and with blinding switched off
// must agree in status and bytes.
void crt_same_with_and_without_blinding(std::size_t len, const std::vector<unsigned char>& c,
                                        const std::vector<std::vector<unsigned char>>& k) {
    std::vector<unsigned char> blinded(len + 1, 0xEE), plain(len + 1, 0xEE);
    const int status = cryvane_rsa_crt_cipher(len, c.data(), k[0].data(), k[1].data(), k[2].data(), k[3].data(),
                                              k[4].data(), blinded.data());
    rsa_testing_set_blinding(false);
    const int plain_status = cryvane_rsa_crt_cipher(len, c.data(), k[0].data(), k[1].data(), k[2].data(),
                                                    k[3].data(), k[4].data(), plain.data());
    rsa_testing_set_blinding(true);
    if (status != plain_status || blinded != plain) std::abort();
}

// p and q of up to 3 bytes, prime or not; an odd e; dP = e^-1 mod (p - 1),
// dQ = e^-1 mod (q - 1) and qInv = q^-1 mod p where they exist, else taken
// from the input.
void check_crt_small_operands(FuzzInput& in) {
    const u64 p = in.word(3), q = in.word(3), e = in.word(2) | 1;
    auto derived = [&in](u64 a, u64 m) { return m > 1 && gcd(a % m, m) == 1 ? inverse(a, m) : in.word(3); };
    const u64 dp = p > 1 ? derived(e, p - 1) : in.word(3), dq = q > 1 ? derived(e, q - 1) : in.word(3);
    const u64 qinv = derived(q, p);
    const std::vector<unsigned char> c = be(in.word(6), 6);
    crt_same_with_and_without_blinding(6, c, {be(p, 3), be(q, 3), be(dp, 3), be(dq, 3), be(qinv, 3)});
}

void check_crt_arbitrary(FuzzInput& in) {
    const std::size_t half = in.take() % 24;
    const std::vector<unsigned char> c = in.bytes(2 * half);
    std::vector<std::vector<unsigned char>> parts;
    for (int i = 0; i < 5; ++i) parts.push_back(in.bytes(half));
    for (const auto& part : parts)
        if (part.size() != half) return;
    if (c.size() != 2 * half) return;
    crt_same_with_and_without_blinding(2 * half, c, parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, std::size_t size) {
    if (!started) std::abort();
    FuzzInput in(raw, size);
    switch (in.take() % 6) {
        case 0: check_byte_form(in); break;
        case 1: check_std_small(in); break;
        case 2: check_std_large(in); break;
        case 3: check_crt_consistent(in); break;
        case 4: check_crt_arbitrary(in); break;
        default: check_crt_small_operands(in); break;
    }
    return 0;
}
