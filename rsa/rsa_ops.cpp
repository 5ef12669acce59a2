// The RSA operations on raw big integers: M^E mod N and the CRT private
// operation, blinded and checked when its operands form a key.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core.h"
#include "rsa.h"
#include "rsa_testing.h"
#include "wiped.h"

namespace {

// ---------------------------------------------------------------- test switches

std::atomic<bool> blinding_on{true};
std::atomic<int> faults_pending{0};
thread_local CrtPath last_path = CrtPath::kNone;

// True when a fault was asked for and this call takes it.
bool take_injected_fault() {
    int left = faults_pending.load(std::memory_order_relaxed);
    while (left > 0)
        if (faults_pending.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

// ---------------------------------------------------------------- is this a key?

// The values of one CRT call.
struct CrtValues {
    BigInt p, q, dP, dQ, qInv;
    int status() const { return init_status(p, q, dP, dQ, qInv); }
};

// *prime = whether p and q are both (probable) primes: Baillie-PSW plus one
// random Miller-Rabin base, which no known composite passes.
int both_prime(const mp_int* p, const mp_int* q, bool* prime) {
    *prime = false;
    mp_bool res = MP_NO;
    int err = mp_prime_is_prime(p, 1, &res);
    if (err != MP_OKAY || res != MP_YES) return err;
    if ((err = mp_prime_is_prime(q, 1, &res)) != MP_OKAY || res != MP_YES) return err;
    *prime = true;
    return MP_OKAY;
}

// *usable = whether the values form an RSA key, and e then its public
// exponent: p and q odd primes, q qInv = 1 mod p (so p != q), e = dP^-1 mod
// (p - 1) exists and e dQ = 1 mod (q - 1). For such values x^(e dP) = x mod
// p and x^(e dQ) = x mod q for every x, which is what makes blinding leave
// the result unchanged. Nothing here depends on c.
int blinding_exponent(const CrtValues& k, mp_int* e, bool* usable) {
    *usable = false;
    if (mp_iseven(k.p.get()) == MP_YES || mp_iseven(k.q.get()) == MP_YES || mp_cmp_d(k.p.get(), 3u) == MP_LT ||
        mp_cmp_d(k.q.get(), 3u) == MP_LT)
        return MP_OKAY;
    BigInt t, p1, q1;
    int err = init_status(t, p1, q1);
    if (err != MP_OKAY) return err;
    if ((err = mp_mulmod(k.q.get(), k.qInv.get(), k.p.get(), t)) != MP_OKAY) return err;
    if (mp_cmp_d(t, 1u) != MP_EQ) return MP_OKAY;
    if ((err = mp_sub_d(k.p.get(), 1u, p1)) != MP_OKAY) return err;
    if ((err = mp_sub_d(k.q.get(), 1u, q1)) != MP_OKAY) return err;
    err = mp_invmod(k.dP.get(), p1, e);
    if (err == MP_VAL) return MP_OKAY;  // dP shares a factor with p - 1
    if (err != MP_OKAY) return err;
    if ((err = mp_mulmod(e, k.dQ.get(), q1, t)) != MP_OKAY) return err;
    if (mp_cmp_d(t, 1u) != MP_EQ) return MP_OKAY;
    bool prime = false;
    if ((err = both_prime(k.p.get(), k.q.get(), &prime)) != MP_OKAY) return err;
    *usable = prime;
    return MP_OKAY;
}

// ---------------------------------------------------------------- known keys

// Recognising a key (primality above all) and a fresh blinding pair (an
// inverse mod n) cost more than the operation they protect, so each thread
// keeps its last few keys, found by a SHA-256 digest of the five values, with
// e, n and the current blinding pair. As OpenSSL does, a pair serves once and
// is then squared (r -> r^2 keeps r^e and r^-1 matched), and after
// kBlindingUses uses, or in a forked child, a fresh r is drawn. Per thread,
// so no lock is taken; the pairs are wiped when the thread ends.
constexpr int kKeySlots = 8;
constexpr unsigned kBlindingUses = 32;
constexpr std::size_t kDigestBytes = 32;

struct KnownKey {
    Wiped<unsigned char[kDigestBytes]> digest;  // wiped on exit, as the BigInts are
    bool filled = false;
    BigInt e, n;
    BigInt vf, vi;          // r^e and r^-1 mod n, for the next use
    unsigned uses = kBlindingUses;  // uses of r so far; kBlindingUses: draw a fresh one
    pid_t pid = 0;          // process that drew r

    KnownKey() = default;
    KnownKey(const KnownKey&) = delete;
    KnownKey& operator=(const KnownKey&) = delete;
};

struct KnownKeys {
    KnownKey slots[kKeySlots];
    int next = 0;
};
thread_local KnownKeys known_keys;

int key_digest(const unsigned char* const* values, std::size_t half, unsigned char* digest) {
    Wiped<hash_state> md;
    int err = sha256_init(&md.value);
    for (int i = 0; i < 5 && err == CRYPT_OK && half > 0; ++i)
        err = sha256_process(&md.value, values[i], static_cast<unsigned long>(half));
    if (err == CRYPT_OK) err = sha256_done(&md.value, digest);
    return err;
}

// *key = this thread's entry for the values, added when they form a key;
// null when they do not.
int known_key(const CrtValues& k, const unsigned char* const* values, std::size_t half, KnownKey** key) {
    *key = nullptr;
    Wiped<unsigned char[kDigestBytes]> digest;  // of the secret values: wiped as the slots' are
    if (key_digest(values, half, digest.value) != CRYPT_OK) return MP_VAL;
    for (KnownKey& slot : known_keys.slots)
        if (slot.filled && std::memcmp(slot.digest.value, digest.value, kDigestBytes) == 0) {
            *key = &slot;
            return MP_OKAY;
        }
    BigInt e;
    bool usable = false;
    int err = e.status();
    if (err == MP_OKAY) err = blinding_exponent(k, e, &usable);
    if (err != MP_OKAY || !usable) return err;

    KnownKey& slot = known_keys.slots[known_keys.next];
    known_keys.next = (known_keys.next + 1) % kKeySlots;
    slot.filled = false;
    if ((err = init_status(slot.e, slot.n, slot.vf, slot.vi)) != MP_OKAY) return err;
    if ((err = mp_copy(e, slot.e)) != MP_OKAY) return err;
    if ((err = mp_mul(k.p.get(), k.q.get(), slot.n)) != MP_OKAY) return err;
    std::memcpy(slot.digest.value, digest.value, kDigestBytes);
    slot.uses = kBlindingUses;
    slot.filled = true;
    *key = &slot;
    return MP_OKAY;
}

// ---------------------------------------------------------------- blinding

// Tries for an invertible r; for a key of a practical size the first one
// serves with overwhelming probability.
constexpr int kBlindingDraws = 64;

// r: a random value in (1, n) with an inverse mod n, r_inv that inverse.
// *found is false when none turned up in kBlindingDraws draws (only tiny n).
int blinding_factor(const mp_int* n, mp_int* r, mp_int* r_inv, bool* found) {
    *found = false;
    // 8 bytes beyond n's length make the reduction mod n close to uniform.
    WipedBuffer bytes(mp_ubin_size(n) + 8);
    if (bytes.data() == nullptr) return MP_MEM;
    for (int draw = 0; draw < kBlindingDraws; ++draw) {
        const int status = cryvane_random(static_cast<int32_t>(bytes.size()), bytes.data());
        if (status != kStatusOk) return status;
        int err = import_bytes(r, bytes.data(), bytes.size());
        if (err == MP_OKAY) err = mp_mod(r, n, r);
        if (err != MP_OKAY) return err;
        if (mp_cmp_d(r, 1u) != MP_GT) continue;
        err = mp_invmod(r, n, r_inv);
        if (err == MP_VAL) continue;
        if (err != MP_OKAY) return err;
        *found = true;
        return MP_OKAY;
    }
    return MP_OKAY;
}

// Readies key's blinding pair for one use: squares the last one, or draws a
// fresh r after kBlindingUses uses or in a process other than the one that
// drew it. *found is false when no invertible r turned up (only tiny n).
int next_blinding_pair(KnownKey& key, bool* found) {
    *found = false;
    const unsigned uses = key.uses;
    key.uses = kBlindingUses;  // spent until the update below completes
    int err;
    const pid_t pid = getpid();
    if (uses >= kBlindingUses || key.pid != pid) {
        BigInt r;
        if ((err = r.status()) != MP_OKAY) return err;
        if ((err = blinding_factor(key.n, r, key.vi, found)) != MP_OKAY || !*found) return err;
        if ((err = mod_exp(r, key.e, key.n, key.vf)) != MP_OKAY) return err;
        key.pid = pid;
        key.uses = 1;
        return MP_OKAY;
    }
    if ((err = mp_sqrmod(key.vf, key.n, key.vf)) != MP_OKAY) return err;
    if ((err = mp_sqrmod(key.vi, key.n, key.vi)) != MP_OKAY) return err;
    key.uses = uses + 1;
    *found = true;
    return MP_OKAY;
}

// *ok = whether m^e = c mod n (c already reduced mod n).
int check_result(const mp_int* m, const mp_int* e, const mp_int* n, const mp_int* c, bool* ok) {
    BigInt v;
    int err = v.status();
    if (err != MP_OKAY) return err;
    if ((err = mod_exp(m, e, n, v)) != MP_OKAY) return err;
    *ok = mp_cmp(v, c) == MP_EQ;
    return MP_OKAY;
}

// m = the CRT operation on c_red (c mod n), blinded by key's pair, and
// checked: *ok tells whether m^e = c mod n.
int blinded_crt(const mp_int* c_red, const CrtValues& k, const KnownKey& key, mp_int* m, bool* ok) {
    BigInt blinded;
    int err = blinded.status();
    if (err != MP_OKAY) return err;
    if ((err = mp_mulmod(c_red, key.vf, key.n, blinded)) != MP_OKAY) return err;  // c r^e
    if ((err = rsa_crt_combine(blinded, m, k.p.get(), k.q.get(), k.dP.get(), k.dQ.get(), k.qInv.get())) != MP_OKAY)
        return err;                                                                // m r
    if ((err = mp_mulmod(m, key.vi, key.n, m)) != MP_OKAY) return err;
    return check_result(m, key.e, key.n, c_red, ok);
}

// m = the unblinded CRT operation on c, checked like the blinded one.
int checked_crt(const mp_int* c, const mp_int* c_red, const CrtValues& k, const KnownKey& key, mp_int* m,
                bool* ok) {
    const int err = rsa_crt_combine(c, m, k.p.get(), k.q.get(), k.dP.get(), k.dQ.get(), k.qInv.get());
    if (err != MP_OKAY) return err;
    return check_result(m, key.e, key.n, c_red, ok);
}

}  // namespace

void rsa_testing_set_blinding(bool on) { blinding_on.store(on); }
void rsa_testing_inject_crt_faults(int count) { faults_pending.store(count > 0 ? count : 0); }
CrtPath rsa_testing_last_crt_path() { return last_path; }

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
    if (take_injected_fault() && (err = mp_add_d(m1, 1u, m1)) != MP_OKAY) return err;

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
    last_path = CrtPath::kNone;
    if (len > kMaxBytes) return MP_VAL;
    const std::size_t half = len / 2;
    CrtValues k;
    BigInt cv, m;
    int err = init_status(cv, m);
    if (err == MP_OKAY) err = k.status();
    if (err != MP_OKAY) return err;
    if ((err = import_bytes(cv, c, len)) != MP_OKAY) return err;
    if ((err = import_bytes(k.p, p, half)) != MP_OKAY) return err;
    if ((err = import_bytes(k.q, q, half)) != MP_OKAY) return err;
    if ((err = import_bytes(k.dP, dp, half)) != MP_OKAY) return err;
    if ((err = import_bytes(k.dQ, dq, half)) != MP_OKAY) return err;
    if ((err = import_bytes(k.qInv, qinv, half)) != MP_OKAY) return err;

    KnownKey* key = nullptr;
    bool found = false;
    if (blinding_on.load()) {
        const unsigned char* const values[] = {p, q, dp, dq, qinv};
        if ((err = known_key(k, values, half, &key)) != MP_OKAY) return err;
        if (key != nullptr && (err = next_blinding_pair(*key, &found)) != MP_OKAY) return err;
    }
    if (!found) {
        // Not a key (or no blinding): the plain computation, whose result is
        // the reference every other path must reproduce.
        if ((err = rsa_crt_combine(cv, m, k.p, k.q, k.dP, k.dQ, k.qInv)) != MP_OKAY) return err;
        last_path = CrtPath::kPlain;
        return export_fixed_width(m, out, len);
    }

    BigInt c_red;
    if ((err = c_red.status()) != MP_OKAY) return err;
    if ((err = mp_mod(cv, key->n, c_red)) != MP_OKAY) return err;
    bool ok = false;
    if ((err = blinded_crt(c_red, k, *key, m, &ok)) != MP_OKAY) return err;
    last_path = CrtPath::kBlinded;
    if (!ok) {
        // A key's result always passes, so a failure is a fault in the
        // computation; a faulty CRT result reveals a factor of n, so it is
        // never handed out.
        if ((err = checked_crt(cv, c_red, k, *key, m, &ok)) != MP_OKAY) return err;
        last_path = ok ? CrtPath::kRecomputed : CrtPath::kFaulted;
        if (!ok) return kStatusFaultDetected;
    }
    return export_fixed_width(m, out, len);
}
