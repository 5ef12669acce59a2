// The RSA operations on raw big integers: M^E mod N and the CRT private
// operation, blinded and checked when its operands form a key.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core.h"
#include "crt_key.h"
#include "mont.h"
#include "rsa.h"
#include "rsa_testing.h"
#include "wiped.h"

namespace {

// ---------------------------------------------------------------- test switches

std::atomic<bool> blinding_on{true};
std::atomic<int> faults_pending{0};
thread_local CrtPath last_path = CrtPath::kNone;
thread_local unsigned long fresh_blindings = 0;
thread_local CrtExponentiation last_exponentiation = CrtExponentiation::kChosen;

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

// *usable = whether the values form an RSA key, with ep and eq then the
// exponents that undo dP mod p - 1 and dQ mod q - 1: p and q odd primes,
// q qInv = 1 mod p (so p != q), and both inverses exist. For such values
// x^(ep dP) = x mod p and x^(eq dQ) = x mod q for every x, which is what
// makes blinding each half with its own exponent leave the result unchanged
// (also for keys whose public e is p - 1 or more, where ep and eq differ).
// Nothing here depends on c.
int blinding_exponents(const CrtValues& k, mp_int* ep, mp_int* eq, bool* usable) {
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
    err = mp_invmod(k.dP.get(), p1, ep);
    if (err == MP_VAL) return MP_OKAY;  // dP shares a factor with p - 1
    if (err != MP_OKAY) return err;
    err = mp_invmod(k.dQ.get(), q1, eq);
    if (err == MP_VAL) return MP_OKAY;
    if (err != MP_OKAY) return err;
    bool prime = false;
    if ((err = both_prime(k.p.get(), k.q.get(), &prime)) != MP_OKAY) return err;
    *usable = prime;
    return MP_OKAY;
}

// ---------------------------------------------------------------- known keys

// Recognising a key (primality above all) costs more than the operation it
// protects, so each thread keeps its last kKeySlots keys, found by a
// SHA-256 digest of the five values, prepared for the constant-time path
// with their blinding values. A service that rotates through a few dozen
// keys pays the recognition once per key. Per thread, so no lock is taken;
// the keys are wiped when the thread ends.
constexpr int kKeySlots = 128;
constexpr std::size_t kDigestBytes = 32;

// A blinding value serves one call and is then raised to a random power
// (crt_advance_blinding); after kBlindingUses calls, in a forked child, and
// to recompute after a failed check, a new one is drawn and inverted.
constexpr unsigned kBlindingUses = 32;

struct KnownKey {
    Wiped<unsigned char[kDigestBytes]> digest;  // wiped on exit, as the key is
    bool filled = false;
    CrtKey key;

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

// *key = this thread's prepared key for the values, added when they form a
// key; null when they do not.
// Imports the five values of `half` bytes each.
int import_values(CrtValues& k, const unsigned char* const* values, std::size_t half) {
    int err = k.status();
    BigInt* fields[] = {&k.p, &k.q, &k.dP, &k.dQ, &k.qInv};
    for (int i = 0; i < 5 && err == MP_OKAY; ++i) err = import_bytes(*fields[i], values[i], half);
    return err;
}

// Reads the values into big integers only for a key not seen before: a
// known key's call converts nothing.
int known_key(const unsigned char* const* values, std::size_t half, CrtKey** key) {
    *key = nullptr;
    Wiped<unsigned char[kDigestBytes]> digest;  // of the secret values: wiped as the slots' are
    if (key_digest(values, half, digest.value) != CRYPT_OK) return MP_VAL;
    for (KnownKey& slot : known_keys.slots)
        if (slot.filled && std::memcmp(slot.digest.value, digest.value, kDigestBytes) == 0) {
            *key = &slot.key;
            return MP_OKAY;
        }
    CrtValues k;
    BigInt ep, eq;
    bool usable = false;
    int err = init_status(ep, eq);
    if (err == MP_OKAY) err = import_values(k, values, half);
    if (err == MP_OKAY) err = blinding_exponents(k, ep, eq, &usable);
    if (err != MP_OKAY || !usable) return err;

    KnownKey& slot = known_keys.slots[known_keys.next];
    known_keys.next = (known_keys.next + 1) % kKeySlots;
    slot.filled = false;
    if ((err = crt_key_prepare(slot.key, half, values[0], values[1], values[2], values[3], values[4], ep, eq)) !=
        MP_OKAY)
        return err;
    std::memcpy(slot.digest.value, digest.value, kDigestBytes);
    slot.filled = true;
    *key = &slot.key;
    return MP_OKAY;
}

// ---------------------------------------------------------------- blinding

// Readies key's blinding values for one call: a fresh value per prime after
// kBlindingUses uses, in a process other than the one that drew the last,
// or when `fresh` asks for it; otherwise the last ones raised to a random
// power. Every call draws from module_prng.
int next_blinding(CrtKey& key, bool fresh) {
    const unsigned uses = key.uses;
    key.uses = kBlindingUses;  // spent until the update below completes
    const pid_t pid = getpid();
    if (fresh || uses >= kBlindingUses || key.pid != pid) {
        WipedBuffer bytes(2 * (key.half + 8));
        if (bytes.data() == nullptr) return MP_MEM;
        int err = cryvane_random(static_cast<int32_t>(bytes.size()), bytes.data());
        if (err != kStatusOk) return err;
        if ((err = crt_set_blinding(key, bytes.data(), bytes.data() + key.half + 8)) != MP_OKAY) return err;
        key.pid = pid;
        key.uses = 1;
        ++fresh_blindings;
        return MP_OKAY;
    }
    Wiped<unsigned char[2]> k;
    int err = cryvane_random(2, k.value);
    if (err != kStatusOk) return err;
    if ((err = crt_advance_blinding(key, k.value[0], k.value[1])) != MP_OKAY) return err;
    key.uses = uses + 1;
    return MP_OKAY;
}

// The blinded constant-time operation on c, checked; *ok tells whether the
// check passed. m has 2 limbs per limb of the key's primes.
int blinded_crt(CrtKey& key, const unsigned char* c, std::size_t len, limb* m, bool fresh, bool* ok) {
    *ok = false;
    int err = next_blinding(key, fresh);
    if (err != MP_OKAY) return err;
    limb good = 0;
    last_exponentiation =
        crt_engine_for(key) == CrtEngine::kIfma ? CrtExponentiation::kIfma : CrtExponentiation::kPortable;
    if ((err = crt_private(key, c, len, m, &good, take_injected_fault())) != MP_OKAY) return err;
    *ok = good != 0;  // the check's outcome is what the caller acts on
    return MP_OKAY;
}

}  // namespace

void rsa_testing_set_blinding(bool on) { blinding_on.store(on); }
void rsa_testing_inject_crt_faults(int count) { faults_pending.store(count > 0 ? count : 0); }
CrtPath rsa_testing_last_crt_path() { return last_path; }
unsigned long rsa_testing_fresh_blindings() { return fresh_blindings; }
void rsa_testing_set_exponentiation(CrtExponentiation path) {
    crt_force_engine(path == CrtExponentiation::kPortable ? CrtEngine::kPortable
                     : path == CrtExponentiation::kIfma  ? CrtEngine::kIfma
                                                         : CrtEngine::kChosen);
}
bool rsa_testing_ifma_supported() { return ifma_supported(); }
CrtExponentiation rsa_testing_last_exponentiation() { return last_exponentiation; }

namespace {

// True for an odd modulus above 1, the ones Mont takes.
bool odd_above_one(const unsigned char* n, std::size_t len) {
    if (len == 0 || (n[len - 1] & 1) == 0) return false;
    unsigned char above = n[len - 1] & 0xFE;  // N is public: the scan may branch
    for (std::size_t i = 0; i + 1 < len; ++i) above |= n[i];
    return above != 0;
}

// out = m^e mod n on Mont for an odd n above 1 (all of len bytes but e). An
// exponent of at most 64 significant bits is public (a private one is as
// long as n) and takes square-and-multiply; any other is processed bit by
// bit over its whole field in constant time, as is the reduction of m.
int odd_modulus_power(std::size_t len, const unsigned char* m, const unsigned char* e, std::size_t e_len,
                      const unsigned char* n, unsigned char* out) {
    // Whether E has more than 64 significant bits, read without a branch on
    // its bytes: the one bit that decides the path is all that shows.
    const std::size_t low = e_len < 8 ? e_len : 8;
    unsigned char high = 0;
    for (std::size_t i = 0; i < e_len - low; ++i) high |= e[i];
    const bool short_e = high == 0;

    const std::size_t count = limbs_for_bytes(len);
    Limbs x(count), r(count);
    if (x.data() == nullptr || r.data() == nullptr) return MP_MEM;
    uint64_t ev = 0;
    for (std::size_t i = e_len - low; i < e_len; ++i) ev = ev << 8 | e[i];
    if (short_e && ifma_allowed() && len <= kIfmaMaxBytes) {
        // The public operation on IFMA: everything here is public, so m is
        // reduced by the library when it is not below n already.
        Limbs nl(count);
        if (nl.data() == nullptr) return MP_MEM;
        limbs_from_bytes(nl.data(), count, n, len);
        limbs_from_bytes(x.data(), count, m, len);
        if (limbs_less_ct(x.data(), nl.data(), count) == 0) {
            BigInt mv, nv;
            int err = init_status(mv, nv);
            WipedBuffer reduced(len);
            if (err == MP_OKAY && reduced.data() == nullptr) err = MP_MEM;
            if (err == MP_OKAY) err = import_bytes(mv, m, len);
            if (err == MP_OKAY) err = import_bytes(nv, n, len);
            if (err == MP_OKAY) err = mp_mod(mv, nv, mv);
            if (err == MP_OKAY) err = export_fixed_width(mv, reduced.data(), len);
            if (err != MP_OKAY) return err;
            limbs_from_bytes(x.data(), count, reduced.data(), len);
        }
        IfmaModulus ifma;
        int err = ifma_prepare_public(ifma, nl.data(), count, len);
        if (err == MP_OKAY) err = ifma_pow_u64_vartime(ifma, x.data(), count, ev, r.data());
        if (err != MP_OKAY) return err;
        limbs_to_bytes(out, len, r.data(), count);
        return MP_OKAY;
    }

    Mont mont;
    int err = short_e ? mont.init_public(n, len) : mont.init(n, len);
    if (err != MP_OKAY) return err;
    limbs_from_bytes(x.data(), count, m, len);
    if ((err = mont.to_mont(x.data(), x.data(), count)) != MP_OKAY) return err;
    if (short_e) {
        err = mont.pow_u64_vartime(r.data(), x.data(), ev);
    } else {
        err = mont.pow_ct(r.data(), x.data(), e, e_len);
    }
    if (err != MP_OKAY) return err;
    mont.from_mont(r.data(), r.data());
    if (mont.interrupted()) return kStatusInterrupted;
    limbs_to_bytes(out, len, r.data(), count);
    return MP_OKAY;
}

}  // namespace

int cryvane_rsa_std_cipher(std::size_t len, const unsigned char* m, const unsigned char* e,
                           std::size_t e_len, const unsigned char* n, unsigned char* out) {
    if (len > kMaxBytes || e_len > kMaxBytes) return MP_VAL;
    if (odd_above_one(n, len)) return odd_modulus_power(len, m, e, e_len, n, out);
    // Even moduli, 1 and 0: the library's arithmetic (mod_exp splits even ones).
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
    const unsigned char* const values[] = {p, q, dp, dq, qinv};
    CrtKey* key = nullptr;
    int err = MP_OKAY;
    if (blinding_on.load() && (err = known_key(values, half, &key)) != MP_OKAY) return err;
    CrtValues k;
    BigInt cv, m;
    if (key == nullptr || len % 2 != 0) {
        // Not a key (or no blinding, or an odd length): the values as numbers.
        if ((err = init_status(cv, m)) != MP_OKAY) return err;
        if ((err = import_bytes(cv, c, len)) != MP_OKAY) return err;
        if ((err = import_values(k, values, half)) != MP_OKAY) return err;
    }
    if (key == nullptr) {
        // The plain computation, whose result is the reference every other
        // path must reproduce.
        if ((err = rsa_crt_combine(cv, m, k.p, k.q, k.dP, k.dQ, k.qInv)) != MP_OKAY) return err;
        last_path = CrtPath::kPlain;
        return export_fixed_width(m, out, len);
    }

    // An odd len leaves c a byte longer than two primes' fields; P Q is
    // public, so c is reduced by it first (the result is that of c mod n).
    const unsigned char* input = c;
    std::size_t input_len = len;
    WipedBuffer reduced(2 * half);
    if (len % 2 != 0) {
        BigInt n;
        if ((err = n.status()) != MP_OKAY) return err;
        if (reduced.data() == nullptr) return MP_MEM;
        if ((err = mp_mul(k.p, k.q, n)) != MP_OKAY || (err = mp_mod(cv, n, cv)) != MP_OKAY ||
            (err = export_fixed_width(cv, reduced.data(), 2 * half)) != MP_OKAY)
            return err;
        input = reduced.data();
        input_len = 2 * half;
    }

    Limbs result(2 * key->limbs);
    if (result.data() == nullptr) return MP_MEM;
    bool ok = false;
    if ((err = blinded_crt(*key, input, input_len, result.data(), false, &ok)) != MP_OKAY) return err;
    last_path = CrtPath::kBlinded;
    if (!ok) {
        // A key's result always passes, so a failure is a fault in the
        // computation; a faulty CRT result reveals a factor of n, so it is
        // never handed out. The second try is blinded afresh.
        if ((err = blinded_crt(*key, input, input_len, result.data(), true, &ok)) != MP_OKAY) return err;
        last_path = ok ? CrtPath::kRecomputed : CrtPath::kFaulted;
        if (!ok) return kStatusFaultDetected;
    }
    limbs_to_bytes(out, len, result.data(), result.size());
    return MP_OKAY;
}
