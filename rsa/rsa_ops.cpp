// The RSA operations on raw big integers: M^E mod N and the CRT private
// operation.
#include "rsa.h"

int cryvane_rsa_std_cipher(std::size_t len, const unsigned char* m, const unsigned char* e,
                           std::size_t e_len, const unsigned char* n, unsigned char* out) {
    BigInt mv, ev, nv, r;
    int err = init_status(mv, ev, nv, r);
    if (err != MP_OKAY) return err;
    if ((err = import_bytes(mv, m, len)) != MP_OKAY) return err;
    if ((err = import_bytes(ev, e, e_len)) != MP_OKAY) return err;
    if ((err = import_bytes(nv, n, len)) != MP_OKAY) return err;
    if ((err = mod_exp(mv, ev, nv, r)) != MP_OKAY) return err;
    return export_fixed_width(r, out, len);
}

int rsa_crt_combine(const mp_int* c, mp_int* m, const mp_int* p, const mp_int* q, const mp_int* dP,
                    const mp_int* dQ, const mp_int* qInv) {
    if (mp_cmp_d(p, 0u) != MP_GT || mp_cmp_d(q, 0u) != MP_GT) return MP_VAL;
    BigInt cp, cq, m1, m2, t;
    int err = init_status(cp, cq, m1, m2, t);
    if (err != MP_OKAY) return err;
    if ((err = mp_mod(c, p, cp)) != MP_OKAY) return err;
    if ((err = mp_mod(c, q, cq)) != MP_OKAY) return err;
    if ((err = mod_exp(cp, dP, p, m1)) != MP_OKAY) return err;
    if ((err = mod_exp(cq, dQ, q, m2)) != MP_OKAY) return err;

    // t = (m1 - m2) mod p, up to a multiple of p that the reduction below
    // removes; p - (m2 - m1) is negative when m2 - m1 > p, possible for q > p.
    if (mp_cmp(m1, m2) == MP_GT) {
        err = mp_sub(m1, m2, t);
    } else {
        if ((err = mp_sub(m2, m1, t)) != MP_OKAY) return err;
        err = mp_sub(p, t, t);
    }
    if (err != MP_OKAY) return err;
    if ((err = mp_mulmod(t, qInv, p, t)) != MP_OKAY) return err;  // least residue, also for t < 0
    // m = m2 + t q <= (q - 1) + (p - 1) q < p q.
    if ((err = mp_mul(t, q, t)) != MP_OKAY) return err;
    return mp_add(t, m2, m);
}

int cryvane_rsa_crt_cipher(std::size_t len, const unsigned char* c, const unsigned char* p,
                           const unsigned char* q, const unsigned char* dp, const unsigned char* dq,
                           const unsigned char* qinv, unsigned char* out) {
    if (len > kMaxBytes) return MP_VAL;
    const std::size_t half = len / 2;
    BigInt cv, m, pv, qv, dP, dQ, qInv;
    int err = init_status(cv, m, pv, qv, dP, dQ, qInv);
    if (err != MP_OKAY) return err;
    if ((err = import_bytes(cv, c, len)) != MP_OKAY) return err;
    if ((err = import_bytes(pv, p, half)) != MP_OKAY) return err;
    if ((err = import_bytes(qv, q, half)) != MP_OKAY) return err;
    if ((err = import_bytes(dP, dp, half)) != MP_OKAY) return err;
    if ((err = import_bytes(dQ, dq, half)) != MP_OKAY) return err;
    if ((err = import_bytes(qInv, qinv, half)) != MP_OKAY) return err;
    if ((err = rsa_crt_combine(cv, m, pv, qv, dP, dQ, qInv)) != MP_OKAY) return err;
    return export_fixed_width(m, out, len);
}
