// The constant-time private CRT operation on a prepared key.
#include "crt_key.h"

#include <atomic>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>

#include "core.h"

namespace {

// A zeroed wiped field of `size` bytes, or null when memory ran out.
Bytes allocate(std::size_t size) {
    Bytes field(new (std::nothrow) WipedBuffer(size));
    if (field && field->data() == nullptr) field.reset();
    return field;
}

// Reads the undoing exponent of one half: a value of at most 64 bits is
// kept as a number (it is then the key's public e), a longer one as a field
// of `half` bytes for pow_ct.
int set_undo_exponent(CrtHalf& h, const mp_int* e, std::size_t half) {
    if (mp_count_bits(e) <= 64) {
        h.e_is_short = true;
        h.e_short = mp_get_u64(e);
        return MP_OKAY;
    }
    h.e_is_short = false;
    h.e_long = allocate(half);
    if (half == 0 || !h.e_long) return MP_MEM;
    const std::size_t size = mp_ubin_size(e);
    if (size > half) return MP_VAL;
    std::memset(h.e_long->data(), 0, half - size);
    return mp_to_ubin(e, h.e_long->data() + (half - size), size, nullptr);
}

// out = the big-endian bytes of v - 2, the same width, without a branch.
void minus_two(unsigned char* out, const unsigned char* v, std::size_t len) {
    unsigned borrow = 2;
    for (std::size_t i = len; i-- > 0;) {
        const unsigned d = static_cast<unsigned>(v[i]) - borrow;
        out[i] = static_cast<unsigned char>(d);
        borrow = (d >> 8) & 1;
    }
}

int prepare_half(CrtHalf& h, std::size_t half, std::size_t limbs, const unsigned char* prime,
                 const unsigned char* d, const mp_int* e) {
    int err = h.mont.init(prime, half);
    if (err != MP_OKAY) return err;
    h.d = allocate(half);
    h.p_minus_2 = allocate(half);
    h.vf = Limbs(limbs);
    h.vi = Limbs(limbs);
    if (!h.d || !h.p_minus_2 || !h.vf.data() || !h.vi.data()) return MP_MEM;
    std::memcpy(h.d->data(), d, half);
    minus_two(h.p_minus_2->data(), prime, half);
    return set_undo_exponent(h, e, half);
}

// r = a^e for the half's undoing exponent (Montgomery form).
int pow_undo(const CrtHalf& h, limb* r, const limb* a) {
    if (h.e_is_short) return h.mont.pow_u64_vartime(r, a, h.e_short);
    return h.mont.pow_ct(r, a, h.e_long->data(), h.e_long->size());
}

int set_half_blinding(CrtHalf& h, std::size_t half, const unsigned char* random) {
    const std::size_t n = h.mont.limbs(), count = limbs_for_bytes(half + 8);
    Limbs raw(count), s(n);
    if (!raw.data() || !s.data()) return MP_MEM;
    limbs_from_bytes(raw.data(), count, random, half + 8);
    int err = h.mont.to_mont(s.data(), raw.data(), count);  // s R, s close to uniform mod the prime
    if (err != MP_OKAY) return err;
    // s = 0 (likely only for toy primes) would blind every result to 0 and
    // fail every check: 1 takes its place.
    Limbs zero(n);
    if (!zero.data()) return MP_MEM;
    const limb is_zero = limbs_equal_ct(s.data(), zero.data(), n);
    for (std::size_t i = 0; i < n; ++i) s[i] = (h.mont.one()[i] & is_zero) | (s[i] & ~is_zero);
    if (err == MP_OKAY) err = h.mont.pow_ct(h.vi.data(), s.data(), h.p_minus_2->data(), h.p_minus_2->size());
    if (err == MP_OKAY) err = pow_undo(h, h.vf.data(), s.data());
    return err;
}

std::atomic<CrtEngine> forced_engine{CrtEngine::kChosen};

// Both halves on the IFMA path, in lock-step, in plain form: m = c^d mod
// each prime from c (below it), blinded as half_power does. vf = s^e R and
// vi = s^-1 R turn plain values into plain values in one product each.
int both_halves_ifma(const CrtKey& key, const limb* cp, const limb* cq, limb* mp, limb* mq) {
    const std::size_t n = key.limbs;
    key.p.mont.mul(mp, cp, key.p.vf.data());  // c s^e
    key.q.mont.mul(mq, cq, key.q.vf.data());
    const int err = ifma_pow2_ct(key.p.ifma, key.q.ifma, mp, mq, n, key.p.d->data(), key.q.d->data(), key.half, mp,
                                 mq);
    if (err != MP_OKAY) return err;
    key.p.mont.mul(mp, mp, key.p.vi.data());  // c^d s s^-1
    key.q.mont.mul(mq, mq, key.q.vi.data());
    return MP_OKAY;
}

// One half of the blinded operation: y = c^d R mod the prime, from cx = c R.
int half_power(const CrtHalf& h, const limb* cx, limb* y) {
    const Mont& mont = h.mont;
    mont.mul(y, cx, h.vf.data());  // c s^e
    const int err = mont.pow_ct(y, y, h.d->data(), h.d->size());
    if (err != MP_OKAY) return err;
    mont.mul(y, y, h.vi.data());   // c^d s s^-1
    return MP_OKAY;
}

}  // namespace

int crt_key_prepare(CrtKey& key, std::size_t half, const unsigned char* p, const unsigned char* q,
                    const unsigned char* dp, const unsigned char* dq, const unsigned char* qinv,
                    const mp_int* ep, const mp_int* eq) {
    const std::size_t n = limbs_for_bytes(half);
    key.half = half;
    key.limbs = n;
    int err = prepare_half(key.p, half, n, p, dp, ep);
    if (err == MP_OKAY) err = prepare_half(key.q, half, n, q, dq, eq);
    if (err != MP_OKAY) return err;
    key.qinv = Limbs(n);
    key.q_plain = Limbs(n);
    key.n_plain = Limbs(2 * n);
    Limbs p_plain(n), raw(n);
    if (!key.qinv.data() || !key.q_plain.data() || !key.n_plain.data() || !p_plain.data() || !raw.data())
        return MP_MEM;
    limbs_from_bytes(raw.data(), n, qinv, half);
    if ((err = key.p.mont.to_mont(key.qinv.data(), raw.data(), n)) != MP_OKAY) return err;
    limbs_from_bytes(key.q_plain.data(), n, q, half);
    limbs_from_bytes(p_plain.data(), n, p, half);
    if (!limbs_mul(key.n_plain.data(), p_plain.data(), n, key.q_plain.data(), n)) return kStatusInterrupted;
    key.ifma_ready = false;
    if (ifma_supported() && half <= kIfmaMaxBytes) {
        if ((err = ifma_prepare(key.p.ifma, key.p.mont, half)) != MP_OKAY) return err;
        if ((err = ifma_prepare(key.q.ifma, key.q.mont, half)) != MP_OKAY) return err;
        key.ifma_ready = true;
    }
    key.uses = 0;
    key.pid = 0;
    return MP_OKAY;
}

void crt_force_engine(CrtEngine engine) { forced_engine.store(engine); }

bool ifma_allowed() { return ifma_supported() && forced_engine.load() != CrtEngine::kPortable; }

CrtEngine crt_engine_for(const CrtKey& key) {
    return key.ifma_ready && ifma_allowed() ? CrtEngine::kIfma : CrtEngine::kPortable;
}

int crt_set_blinding(CrtKey& key, const unsigned char* random_p, const unsigned char* random_q) {
    if (crt_engine_for(key) != CrtEngine::kIfma) {
        const int err = set_half_blinding(key.p, key.half, random_p);
        return err != MP_OKAY ? err : set_half_blinding(key.q, key.half, random_q);
    }
    // On IFMA both inverses (Fermat's, s^(p - 2)) in lock-step.
    const std::size_t n = key.limbs, count = limbs_for_bytes(key.half + 8);
    Limbs raw(count), sp(n), sq(n), zero(n);
    if (!raw.data() || !sp.data() || !sq.data() || !zero.data()) return MP_MEM;
    int err = MP_OKAY;
    for (auto [h, s, random] : {std::tuple<CrtHalf*, limb*, const unsigned char*>{&key.p, sp.data(), random_p},
                                {&key.q, sq.data(), random_q}}) {
        limbs_from_bytes(raw.data(), count, random, key.half + 8);
        if ((err = h->mont.to_mont(s, raw.data(), count)) != MP_OKAY) return err;
        const limb is_zero = limbs_equal_ct(s, zero.data(), n);  // as set_half_blinding does
        for (std::size_t i = 0; i < n; ++i) s[i] = (h->mont.one()[i] & is_zero) | (s[i] & ~is_zero);
        if ((err = pow_undo(*h, h->vf.data(), s)) != MP_OKAY) return err;
        h->mont.from_mont(s, s);
    }
    if ((err = ifma_pow2_ct(key.p.ifma, key.q.ifma, sp.data(), sq.data(), n, key.p.p_minus_2->data(),
                            key.q.p_minus_2->data(), key.half, sp.data(), sq.data())) != MP_OKAY)
        return err;
    if ((err = key.p.mont.to_mont(key.p.vi.data(), sp.data(), n)) != MP_OKAY) return err;
    return key.q.mont.to_mont(key.q.vi.data(), sq.data(), n);
}

int crt_advance_blinding(CrtKey& key, unsigned char random_p, unsigned char random_q) {
    // s^k with k = 2 or 3: both results are computed and one kept by mask.
    const std::size_t n = key.limbs;
    Limbs sq(n), cube(n);
    if (!sq.data() || !cube.data()) return MP_MEM;
    for (auto [h, bit] : {std::pair<CrtHalf*, unsigned char>{&key.p, random_p}, {&key.q, random_q}}) {
        const limb keep_cube = mask_of(bit);
        for (limb* v : {h->vf.data(), h->vi.data()}) {
            h->mont.sqr(sq.data(), v);
            h->mont.mul(cube.data(), sq.data(), v);
            for (std::size_t i = 0; i < n; ++i) v[i] = (cube[i] & keep_cube) | (sq[i] & ~keep_cube);
        }
    }
    return MP_OKAY;
}

int crt_private(const CrtKey& key, const unsigned char* c, std::size_t len, limb* m, limb* ok, bool fault_p) {
    *ok = 0;
    const std::size_t n = key.limbs;
    const Mont& mp_ = key.p.mont;
    const Mont& mq_ = key.q.mont;
    // One allocation, carved into the values below (wiped as a whole).
    Limbs work(14 * n);
    if (!work.data()) return MP_MEM;
    struct Part {
        limb* p;
        limb* data() const { return p; }
        limb& operator[](std::size_t i) const { return p[i]; }
    };
    std::size_t used = 0;
    auto carve = [&](std::size_t count) {
        const Part part{work.data() + used};
        used += count;
        return part;
    };
    const Part cl = carve(2 * n), cp = carve(n), cq = carve(n), yp = carve(n), yq = carve(n), m1 = carve(n),
               m2 = carve(n), t = carve(n), u = carve(n), zero_ext = carve(2 * n);
    limbs_from_bytes(cl.data(), 2 * n, c, len);
    const bool ifma = crt_engine_for(key) == CrtEngine::kIfma;

    // Each half, then (c s^e)^d s^-1: on IFMA in plain form (cp = c mod P),
    // on Mont in Montgomery form (cp = c R mod P).
    int err = MP_OKAY;
    if (ifma) {
        err = mp_.reduce(cp.data(), cl.data(), 2 * n);
        if (err == MP_OKAY) err = mq_.reduce(cq.data(), cl.data(), 2 * n);
        if (err == MP_OKAY) err = both_halves_ifma(key, cp.data(), cq.data(), m1.data(), m2.data());
        if (err != MP_OKAY) return err;
    } else {
        err = mp_.to_mont(cp.data(), cl.data(), 2 * n);
        if (err == MP_OKAY) err = mq_.to_mont(cq.data(), cl.data(), 2 * n);
        if (err == MP_OKAY) err = half_power(key.p, cp.data(), yp.data());
        if (err == MP_OKAY) err = half_power(key.q, cq.data(), yq.data());
        if (err != MP_OKAY) return err;
        mp_.from_mont(m1.data(), yp.data());
        mq_.from_mont(m2.data(), yq.data());
    }
    if (fault_p) {
        // The injected fault, reduced again: m1 + 1 may be P itself.
        u[0] = 1;
        limbs_add(m1.data(), u.data(), n);
        if ((err = mp_.reduce(m1.data(), m1.data(), n)) != MP_OKAY) return err;
    }

    // Garner: h = (m1 - m2) QINV mod P, m = m2 + h Q < P Q. m1 is below P;
    // m2, below Q, is reduced. With QINV R, plain values stay plain.
    if ((err = mp_.reduce(t.data(), m2.data(), n)) != MP_OKAY) return err;  // m2 mod P
    mp_.sub_mod(u.data(), m1.data(), t.data());
    mp_.mul(t.data(), u.data(), key.qinv.data());
    if (mp_.interrupted() || mq_.interrupted() || !limbs_mul(m, t.data(), n, key.q_plain.data(), n))
        return kStatusInterrupted;  // products on these primes may have stopped early
    std::memcpy(zero_ext.data(), m2.data(), n * sizeof(limb));
    limbs_add(m, zero_ext.data(), 2 * n);

    // The check: m^e = c mod each prime, and m below P Q.
    limb good = limbs_less_ct(m, key.n_plain.data(), 2 * n);
    if (ifma && key.p.e_is_short && key.q.e_is_short && key.p.e_short == key.q.e_short) {
        // One public e for both primes (every key with e < p - 1): both
        // powers in lock-step, compared in plain form.
        if ((err = mp_.reduce(t.data(), m, 2 * n)) != MP_OKAY || (err = mq_.reduce(u.data(), m, 2 * n)) != MP_OKAY)
            return err;
        if ((err = ifma_pow2_u64_vartime(key.p.ifma, key.q.ifma, t.data(), u.data(), n, key.p.e_short, t.data(),
                                         u.data())) != MP_OKAY)
            return err;
        good &= limbs_equal_ct(t.data(), cp.data(), n) & limbs_equal_ct(u.data(), cq.data(), n);
        *ok = good;
        return MP_OKAY;  // the IFMA path serves only primes too small to poll
    }
    if (ifma) {
        // The others compare in Montgomery form: c R mod each prime.
        if ((err = mp_.to_mont(cp.data(), cl.data(), 2 * n)) != MP_OKAY) return err;
        if ((err = mq_.to_mont(cq.data(), cl.data(), 2 * n)) != MP_OKAY) return err;
    }
    for (auto [h, cx] : {std::pair<const CrtHalf*, const limb*>{&key.p, cp.data()}, {&key.q, cq.data()}}) {
        if ((err = h->mont.to_mont(t.data(), m, 2 * n)) != MP_OKAY) return err;
        if ((err = pow_undo(*h, u.data(), t.data())) != MP_OKAY) return err;
        good &= limbs_equal_ct(u.data(), cx, n);
    }
    if (mp_.interrupted() || mq_.interrupted()) return kStatusInterrupted;
    *ok = good;
    return MP_OKAY;
}
