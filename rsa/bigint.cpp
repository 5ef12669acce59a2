// The byte-string form of big integers, and modular exponentiation that is
// right for every positive modulus.
#include "rsa.h"

#include <cstring>

// libtommath's own conversions (mp_from_ubin, mp_to_ubin) shift the whole
// number once per byte, which makes a 64 MiB operand take hours. These place
// each byte straight into its digit, in time linear in the length.

int import_bytes(mp_int* value, const unsigned char* bytes, std::size_t length) {
    if (length > kMaxBytes) return MP_VAL;
    const std::size_t digits = (length * 8 + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT;
    mp_zero(value);
    if (digits == 0) return MP_OKAY;
    const int err = mp_grow(value, static_cast<int>(digits));
    if (err != MP_OKAY) return err;
    std::size_t bit = 0;  // position of the current byte's lowest bit
    for (std::size_t i = length; i-- > 0; bit += 8) {
        const mp_digit b = bytes[i];
        const std::size_t at = bit / MP_DIGIT_BIT, shift = bit % MP_DIGIT_BIT;
        value->dp[at] |= (b << shift) & MP_MASK;
        if (shift + 8 > MP_DIGIT_BIT) value->dp[at + 1] |= b >> (MP_DIGIT_BIT - shift);
    }
    value->used = static_cast<int>(digits);
    mp_clamp(value);
    return MP_OKAY;
}

int export_fixed_width(const mp_int* value, unsigned char* out, std::size_t width) {
    if (mp_isneg(value)) return MP_VAL;
    const std::size_t natural = mp_ubin_size(value);
    // Never start a write before the field: a value too long is refused whole.
    if (natural > width) return MP_BUF;
    if (natural < width) std::memset(out, 0, width - natural);
    const auto used = static_cast<std::size_t>(value->used);
    std::size_t bit = 0;
    for (std::size_t i = width; i-- > width - natural; bit += 8) {
        const std::size_t at = bit / MP_DIGIT_BIT, shift = bit % MP_DIGIT_BIT;
        mp_digit b = value->dp[at] >> shift;
        if (shift + 8 > MP_DIGIT_BIT && at + 1 < used) b |= value->dp[at + 1] << (MP_DIGIT_BIT - shift);
        out[i] = static_cast<unsigned char>(b & 0xff);
    }
    return MP_OKAY;
}

namespace {

// base^exponent mod 2^k for k >= 1, by square-and-multiply: truncation to k
// bits is exact and cheap, so no library reduction is involved.
int mod_exp_pow2(const mp_int* base, const mp_int* exponent, int k, mp_int* result) {
    BigInt b, e, acc;
    int err = init_status(b, e, acc);
    if (err != MP_OKAY) return err;
    if ((err = mp_mod_2d(base, k, b)) != MP_OKAY) return err;

    if (mp_iseven(b) == MP_YES) {
        // An even b carries at least one factor 2, so b^e is a multiple of 2^e
        // and vanishes mod 2^k once e >= k; below that e is a small number.
        if (mp_cmp_d(exponent, static_cast<mp_digit>(k)) != MP_LT) {
            mp_zero(result);
            return MP_OKAY;
        }
        err = mp_copy(exponent, e);
    } else {
        // The odd residues mod 2^k form a group of order 2^(k-1), so only the
        // exponent's low k - 1 bits matter; this bounds the loop below by k.
        err = mp_mod_2d(exponent, k - 1, e);
    }
    if (err != MP_OKAY) return err;

    mp_set(acc, 1u);
    while (mp_iszero(e.get()) == MP_NO) {
        if (mp_isodd(e) == MP_YES) {
            if ((err = mp_mul(acc, b, acc)) != MP_OKAY) return err;
            if ((err = mp_mod_2d(acc, k, acc)) != MP_OKAY) return err;
        }
        if ((err = mp_div_2(e, e)) != MP_OKAY) return err;
        if (mp_iszero(e.get()) == MP_YES) break;
        if ((err = mp_sqr(b, b)) != MP_OKAY) return err;
        if ((err = mp_mod_2d(b, k, b)) != MP_OKAY) return err;
    }
    // acc is 1 when the exponent is 0, which 2^k (k >= 1) leaves as it is.
    return mp_copy(acc, result);
}

// Even modulus n = 2^k * o with o odd: the odd part goes through the
// library's (correct) odd path, the power of two through mod_exp_pow2, and
// Garner's formula joins them: r = r_o + o * ((r_2 - r_o) * o^-1 mod 2^k).
int mod_exp_even(const mp_int* base, const mp_int* exponent, const mp_int* modulus, mp_int* result) {
    BigInt odd, r_odd, r_two, pow2, inv, t;
    int err = init_status(odd, r_odd, r_two, pow2, inv, t);
    if (err != MP_OKAY) return err;
    const int k = mp_cnt_lsb(modulus);
    if ((err = mp_div_2d(modulus, k, odd, nullptr)) != MP_OKAY) return err;
    if ((err = mod_exp_pow2(base, exponent, k, r_two)) != MP_OKAY) return err;
    if (mp_cmp_d(odd, 1u) == MP_EQ) return mp_copy(r_two, result);

    if ((err = mp_exptmod(base, exponent, odd, r_odd)) != MP_OKAY) return err;
    if ((err = mp_2expt(pow2, k)) != MP_OKAY) return err;
    if ((err = mp_invmod(odd, pow2, inv)) != MP_OKAY) return err;
    if ((err = mp_sub(r_two, r_odd, t)) != MP_OKAY) return err;
    if ((err = mp_mulmod(t, inv, pow2, t)) != MP_OKAY) return err;  // least residue, also for t < 0
    if ((err = mp_mul(t, odd, t)) != MP_OKAY) return err;
    return mp_add(t, r_odd, result);
}

}  // namespace

int mod_exp(const mp_int* base, const mp_int* exponent, const mp_int* modulus, mp_int* result) {
    if (mp_isneg(base) || mp_isneg(exponent) || mp_cmp_d(modulus, 0u) != MP_GT) return MP_VAL;
    if (mp_cmp_d(modulus, 1u) == MP_EQ) {
        mp_zero(result);
        return MP_OKAY;
    }
    if (mp_isodd(modulus) == MP_YES) return mp_exptmod(base, exponent, modulus, result);
    return mod_exp_even(base, exponent, modulus, result);
}
