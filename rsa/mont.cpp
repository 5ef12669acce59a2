// Portable Montgomery arithmetic on 64-bit limbs (unsigned __int128 for the
// products): CIOS multiplication with a masked final subtraction, reduction
// of wide values by word-wise Montgomery steps, and a fixed-window
// exponentiation whose table is read whole for every window.
#include "mont.h"

#include <string.h>  // explicit_bzero

#include <cstring>
#include <new>
#include <type_traits>

#include <tommath.h>

#include "core.h"

namespace {

__extension__ typedef unsigned __int128 u128;

// All ones when a == b.
inline limb eq_mask(limb a, limb b) {
    const limb d = opaque(a ^ b);
    return mask_of(((d | (limb{0} - d)) >> 63) ^ 1);
}

// r = a where mask is all ones, b where it is 0.
inline void select(limb* r, limb mask, const limb* a, const limb* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

// r = a - b over n limbs; returns the borrow (0 or 1).
inline limb sub_limbs(limb* r, const limb* a, const limb* b, std::size_t n) {
    limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        r[i] = static_cast<limb>(d);
        borrow = static_cast<limb>(d >> 64) & 1;
    }
    return borrow;
}

// x = 2 x mod m for x < m, in place; t is n limbs of scratch.
void double_mod(limb* x, const limb* m, std::size_t n, limb* t) {
    limb top = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const limb v = x[i];
        x[i] = (v << 1) | top;
        top = v >> 63;
    }
    const limb borrow = sub_limbs(t, x, m, n);
    // 2x < m exactly when nothing was shifted out and the subtraction borrowed.
    select(x, mask_of(~top & borrow), x, t, n);
}

// -m0^-1 mod 2^64 for odd m0, by Newton's iteration (each step doubles the
// correct low bits; m0 itself is right to 3 bits).
limb neg_inverse(limb m0) {
    limb inv = m0;
    for (int i = 0; i < 5; ++i) inv *= 2 - m0 * inv;
    return limb{0} - inv;
}

// Bits [pos, pos + w) of the big-endian exponent; bits beyond it read as 0.
// The positions are public, the value is only ever used as a mask source.
limb window_value(const unsigned char* exp, std::size_t exp_len, std::size_t pos, unsigned w) {
    limb v = 0;
    for (unsigned b = 0; b < w; ++b) {
        const std::size_t bit = pos + b;
        if (bit >= exp_len * 8) break;  // a public bound
        v |= static_cast<limb>((exp[exp_len - 1 - bit / 8] >> (bit % 8)) & 1) << b;
    }
    return v;
}

// Windows processed between two polls of cryvane_interrupted().
constexpr std::size_t kWindowsPerPoll = 16;

}  // namespace

// ---------------------------------------------------------------- Limbs

Limbs::Limbs(std::size_t count) : size_(count), limbs_(count ? new (std::nothrow) limb[count]() : nullptr) {
    if (!limbs_) size_ = 0;
}

Limbs& Limbs::operator=(Limbs&& other) noexcept {
    if (this != &other) {
        wipe();
        size_ = other.size_;
        limbs_ = std::move(other.limbs_);
        other.size_ = 0;
    }
    return *this;
}

Limbs::~Limbs() { wipe(); }

void Limbs::wipe() {
    if (limbs_) explicit_bzero(limbs_.get(), size_ * sizeof(limb));
}

// ---------------------------------------------------------------- limb helpers

void limbs_from_bytes(limb* x, std::size_t count, const unsigned char* bytes, std::size_t len) {
    for (std::size_t i = 0; i < count; ++i) x[i] = 0;
    for (std::size_t k = 0; k < len; ++k) x[k / 8] |= static_cast<limb>(bytes[len - 1 - k]) << (8 * (k % 8));
}

void limbs_to_bytes(unsigned char* out, std::size_t len, const limb* x, std::size_t count) {
    for (std::size_t k = 0; k < len; ++k)
        out[len - 1 - k] = k / 8 < count ? static_cast<unsigned char>(x[k / 8] >> (8 * (k % 8))) : 0;
}

limb limbs_equal_ct(const limb* a, const limb* b, std::size_t count) {
    limb diff = 0;
    for (std::size_t i = 0; i < count; ++i) diff |= a[i] ^ b[i];
    return eq_mask(diff, 0);
}

limb limbs_less_ct(const limb* a, const limb* b, std::size_t count) {
    limb borrow = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        borrow = static_cast<limb>(d >> 64) & 1;
    }
    return mask_of(borrow);
}

bool limbs_mul(limb* r, const limb* a, std::size_t na, const limb* b, std::size_t nb) {
    const std::size_t every = steps_per_poll(na);
    for (std::size_t i = 0; i < na + nb; ++i) r[i] = 0;
    for (std::size_t i = 0; i < nb; ++i) {
        if (every != 0 && i % every == 0 && cryvane_interrupted()) return false;
        limb carry = 0;
        for (std::size_t j = 0; j < na; ++j) {
            const u128 p = static_cast<u128>(a[j]) * b[i] + r[i + j] + carry;
            r[i + j] = static_cast<limb>(p);
            carry = static_cast<limb>(p >> 64);
        }
        r[i + na] = carry;
    }
    return true;
}

limb limbs_add(limb* r, const limb* a, std::size_t count) {
    limb carry = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const u128 s = static_cast<u128>(r[i]) + a[i] + carry;
        r[i] = static_cast<limb>(s);
        carry = static_cast<limb>(s >> 64);
    }
    return carry;
}

// ---------------------------------------------------------------- Mont

int Mont::prepare(const unsigned char* m_bytes, std::size_t len) {
    const std::size_t n = limbs_for_bytes(len);
    n_ = n;
    poll_every_ = steps_per_poll(n);
    stopped_ = false;
    m_ = Limbs(n);
    one_ = Limbs(n);
    rr_ = Limbs(n);
    r3_ = Limbs(n);
    r4_ = Limbs(n);
    unit_ = Limbs(n);
    scratch_ = Limbs(3 * n + 2);
    if (n == 0 || !m_.data() || !one_.data() || !rr_.data() || !r3_.data() || !r4_.data() || !unit_.data() ||
        !scratch_.data())
        return MP_MEM;
    limbs_from_bytes(m_.data(), n, m_bytes, len);
    m0inv_ = neg_inverse(m_[0]);
    unit_[0] = 1;
    return 0;
}

int Mont::init(const unsigned char* m_bytes, std::size_t len) {
    const int err = prepare(m_bytes, len);
    if (err != 0) return err;
    // R mod m by 64 n doublings of 1.
    one_[0] = 1;
    return finish_init(0);
}

int Mont::init_sized(const unsigned char* m_bytes, std::size_t len, std::size_t bits) {
    const int err = prepare(m_bytes, len);
    if (err != 0) return err;
    if (bits == 0 || bits > 64 * n_) return MP_VAL;
    // 2^bits mod m = 2^bits - m, as 2^(bits - 1) <= m < 2^bits; computed as
    // 0 - m over n limbs plus the 2^bits that the limbs carry at bit `bits`.
    for (std::size_t i = 0; i < n_; ++i) one_[i] = 0;
    if (bits < 64 * n_) one_[bits / 64] = limb{1} << (bits % 64);
    sub_limbs(one_.data(), one_.data(), m_.data(), n_);  // mod 2^(64 n): exact when bits = 64 n too
    return finish_init(bits);
}

int Mont::finish_init(std::size_t doublings_done) {
    const std::size_t n = n_;
    // one_ holds 2^doublings_done mod m: doublings up to R mod m; then R 2^a
    // with a the odd part of n, and j Montgomery squarings, each doubling
    // the power of 2 beside R, reach R 2^(a 2^j) = R 2^(64 n) = R^2. Only n
    // (and the public bit count) shape the work.
    limb* t = scratch_.data() + 2 * n + 2;  // n limbs the products do not use
    std::size_t a = n, j = 6;
    while (a % 2 == 0) {
        a /= 2;
        ++j;
    }
    for (std::size_t i = doublings_done; i < 64 * n && !stop_before(i); ++i)
        double_mod(one_.data(), m_.data(), n, t);
    std::memcpy(rr_.data(), one_.data(), n * sizeof(limb));
    for (std::size_t i = 0; i < a && !stop_before(i); ++i) double_mod(rr_.data(), m_.data(), n, t);
    for (std::size_t i = 0; i < j; ++i) mul(rr_.data(), rr_.data(), rr_.data());
    mul(r3_.data(), rr_.data(), rr_.data());
    mul(r4_.data(), r3_.data(), rr_.data());
    return status();
}

bool Mont::stop_before(std::size_t step) const {
    // Once stopped, every later poll says so without asking again.
    if (poll_every_ == 0 || step % poll_every_ != 0) return false;
    if (!stopped_) stopped_ = cryvane_interrupted();
    return stopped_;
}

int Mont::status() const { return stopped_ ? kStatusInterrupted : 0; }

int Mont::init_public(const unsigned char* m_bytes, std::size_t len) {
    int err = prepare(m_bytes, len);
    if (err != 0) return err;
    const std::size_t n = n_;

    mp_int mv, t;
    if ((err = mp_init_multi(&mv, &t, nullptr)) != MP_OKAY) return err;
    if ((err = mp_from_ubin(&mv, m_bytes, len)) == MP_OKAY && (err = mp_2expt(&t, static_cast<int>(128 * n))) == MP_OKAY &&
        (err = mp_mod(&t, &mv, &t)) == MP_OKAY) {
        // R^2 mod m, as n limbs: its big-endian bytes go through the byte form.
        const std::size_t bytes = n * 8;
        Limbs buf(n);
        if (!buf.data()) {
            err = MP_MEM;
        } else {
            auto* raw = reinterpret_cast<unsigned char*>(buf.data());
            std::size_t written = 0;
            const std::size_t size = mp_ubin_size(&t);
            std::memset(raw, 0, bytes);
            err = mp_to_ubin(&t, raw + (bytes - size), size, &written);
            if (err == MP_OKAY) limbs_from_bytes(rr_.data(), n, raw, bytes);
        }
    }
    mp_clear_multi(&mv, &t, nullptr);
    if (err != MP_OKAY) return err;
    mul(one_.data(), rr_.data(), unit_.data());
    mul(r3_.data(), rr_.data(), rr_.data());
    mul(r4_.data(), r3_.data(), rr_.data());
    return status();
}

// A column sum of products: three limbs, enough for the 2 n products of
// 128 bits that one column of a Montgomery product adds up.
struct Column {
    limb c0 = 0, c1 = 0, c2 = 0;

    void add(limb x, limb y) {
#if defined(__x86_64__) && !CRYVANE_MSAN
        // mul, then the product added into three limbs through the carry
        // flag: what the compiler does not find on its own.
        limb hi;
        __asm__("mulq %[y]\n\t"
                "addq %%rax, %[c0]\n\t"
                "adcq %%rdx, %[c1]\n\t"
                "adcq $0, %[c2]"
                : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(x), "=d"(hi)
                : [y] "rm"(y)
                : "cc");
#else
        const u128 p = static_cast<u128>(x) * y;
        const u128 s = ((static_cast<u128>(c1) << 64) | c0) + p;
        c2 += s < p;  // the carry out, taken without a branch
        c0 = static_cast<limb>(s);
        c1 = static_cast<limb>(s >> 64);
#endif
    }
    // Adds twice `other`.
    void add_twice(const Column& other) {
        const limb d0 = other.c0 << 1, d1 = (other.c1 << 1) | (other.c0 >> 63),
                   d2 = (other.c2 << 1) | (other.c1 >> 63);
        const u128 s = ((static_cast<u128>(c1) << 64) | c0) + ((static_cast<u128>(d1) << 64) | d0);
        c2 += d2 + (s < ((static_cast<u128>(d1) << 64) | d0));
        c0 = static_cast<limb>(s);
        c1 = static_cast<limb>(s >> 64);
    }
    void next() {
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
    // Adds `other` and empties it.
    void join(Column& other) {
        const u128 s = ((static_cast<u128>(c1) << 64) | c0) + ((static_cast<u128>(other.c1) << 64) | other.c0);
        c2 += other.c2 + (s < ((static_cast<u128>(other.c1) << 64) | other.c0));
        c0 = static_cast<limb>(s);
        c1 = static_cast<limb>(s >> 64);
        other.c0 = other.c1 = other.c2 = 0;
    }
};

// f(i) for i in [begin, end): unrolled completely where the bounds become
// compile-time constants (the products of a fixed size), a plain loop
// otherwise, where unrolling only costs.
template <bool Unroll, class F>
[[gnu::always_inline]] inline void repeat(std::size_t begin, std::size_t end, F&& f) {
    if constexpr (Unroll) {
        _Pragma("GCC unroll 64") for (std::size_t i = begin; i < end; ++i) f(i);
    } else {
        for (std::size_t i = begin; i < end; ++i) f(i);
    }
}

// Both products interleave the multiplication with the reduction column by
// column (product scanning): column i takes a_j b_(i-j) and u_j m_(i-j),
// u_i is chosen to clear column i's low limb, and columns n .. 2n - 1 are
// the result. Every loop bound is a limb count. On a large modulus a column
// may be where work stops (see Mont::interrupted); the columns after it are
// skipped and the result is garbage. Size is std::size_t, or a
// std::integral_constant for the sizes of RSA primes, whose loops unroll.
template <class Size>
[[gnu::flatten]] void Mont::mul_sized(Size size, limb* r, const limb* a, const limb* b) const {
    constexpr bool fixed = !std::is_same_v<Size, std::size_t>;
    const std::size_t n = size;
    const limb* m = m_.data();
    limb* u = scratch_.data();
    limb* d = u + n;
    // Two columns, one for a b and one for u m, so that the two products of
    // a step do not wait on each other's carries; joined once per column.
    const bool polls = !fixed && poll_every_ != 0;
    bool stop = false;
    Column acc, red;
    repeat<fixed>(0, n, [&](std::size_t i) {
        if (polls && (stop || (stop = stop_before(i)))) return;
        repeat<fixed>(0, i, [&](std::size_t j) {
            acc.add(a[j], b[i - j]);
            red.add(u[j], m[i - j]);
        });
        acc.add(a[i], b[0]);
        acc.join(red);
        u[i] = acc.c0 * m0inv_;
        acc.add(u[i], m[0]);
        acc.next();
    });
    // r[i - n] is written once nothing below a[i - n + 1], b[i - n + 1] is
    // read again, so r may be a or b.
    repeat<fixed>(n, 2 * n - 1, [&](std::size_t i) {
        if (polls && (stop || (stop = stop_before(i)))) return;
        repeat<fixed>(i - n + 1, n, [&](std::size_t j) {
            acc.add(a[j], b[i - j]);
            red.add(u[j], m[i - j]);
        });
        acc.join(red);
        r[i - n] = acc.c0;
        acc.next();
    });
    if (stop) return;
    r[n - 1] = acc.c0;
    finish(r, acc.c1, d);
}

template <class Size>
[[gnu::flatten]] void Mont::sqr_sized(Size size, limb* r, const limb* a) const {
    constexpr bool fixed = !std::is_same_v<Size, std::size_t>;
    const std::size_t n = size;
    const limb* m = m_.data();
    limb* u = scratch_.data();
    limb* d = u + n;
    const bool polls = !fixed && poll_every_ != 0;
    bool stop = false;
    Column acc, red;
    repeat<fixed>(0, n, [&](std::size_t i) {
        if (polls && (stop || (stop = stop_before(i)))) return;
        Column pairs;
        repeat<fixed>(0, (i + 1) / 2, [&](std::size_t j) { pairs.add(a[j], a[i - j]); });
        repeat<fixed>(0, i, [&](std::size_t j) { red.add(u[j], m[i - j]); });
        acc.add_twice(pairs);
        if (i % 2 == 0) acc.add(a[i / 2], a[i / 2]);
        acc.join(red);
        u[i] = acc.c0 * m0inv_;
        acc.add(u[i], m[0]);
        acc.next();
    });
    repeat<fixed>(n, 2 * n - 1, [&](std::size_t i) {
        if (polls && (stop || (stop = stop_before(i)))) return;
        Column pairs;
        repeat<fixed>(i - n + 1, (i + 1) / 2, [&](std::size_t j) { pairs.add(a[j], a[i - j]); });
        repeat<fixed>(i - n + 1, n, [&](std::size_t j) { red.add(u[j], m[i - j]); });
        acc.add_twice(pairs);
        if (i % 2 == 0) acc.add(a[i / 2], a[i / 2]);
        acc.join(red);
        r[i - n] = acc.c0;
        acc.next();
    });
    if (stop) return;
    r[n - 1] = acc.c0;
    finish(r, acc.c1, d);
}

// The primes of 1024-, 2048- and 3072-bit keys get products unrolled for
// their size (about a sixth faster); larger sizes gain nothing once the
// unrolled code outgrows the instruction cache.
void Mont::mul(limb* r, const limb* a, const limb* b) const {
    switch (n_) {
    case 8: return mul_sized(std::integral_constant<std::size_t, 8>{}, r, a, b);
    case 16: return mul_sized(std::integral_constant<std::size_t, 16>{}, r, a, b);
    case 24: return mul_sized(std::integral_constant<std::size_t, 24>{}, r, a, b);
    default: return mul_sized(n_, r, a, b);
    }
}

void Mont::sqr(limb* r, const limb* a) const {
    switch (n_) {
    case 8: return sqr_sized(std::integral_constant<std::size_t, 8>{}, r, a);
    case 16: return sqr_sized(std::integral_constant<std::size_t, 16>{}, r, a);
    case 24: return sqr_sized(std::integral_constant<std::size_t, 24>{}, r, a);
    default: return sqr_sized(n_, r, a);
    }
}

void Mont::finish(limb* r, limb top, limb* d) const {
    // r + top R < 2m: subtract m unless that borrows past the top limb.
    const limb borrow = sub_limbs(d, r, m_.data(), n_);
    select(r, mask_of(~top & borrow), r, d, n_);
}

void Mont::redc_words(limb* t, std::size_t words) const {
    // t holds words + n + 1 limbs; each step clears its lowest limb by adding
    // a multiple of m. The carry out of the limb above each step's row waits
    // in `top` for the next row, whatever the values, and the last one lands
    // in the top limb.
    const std::size_t n = n_;
    const limb* m = m_.data();
    limb top = 0;
    for (std::size_t i = 0; i < words && !stop_before(i); ++i) {
        const limb u = t[i] * m0inv_;
        limb carry = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const u128 p = static_cast<u128>(u) * m[j] + t[i + j] + carry;
            t[i + j] = static_cast<limb>(p);
            carry = static_cast<limb>(p >> 64);
        }
        const u128 s = static_cast<u128>(t[i + n]) + carry + top;
        t[i + n] = static_cast<limb>(s);
        top = static_cast<limb>(s >> 64);
    }
    t[words + n] += top;
}

int Mont::to_mont(limb* r, const limb* x, std::size_t count) const { return reduce_by_words(r, x, count, true); }

int Mont::reduce(limb* r, const limb* x, std::size_t count) const { return reduce_by_words(r, x, count, false); }

int Mont::reduce_by_words(limb* r, const limb* x, std::size_t count, bool montgomery) const {
    // words steps leave x B^-words mod m in t[words, words + n], below m + 1
    // (each step adds less than m B^i); one masked subtraction then a
    // multiplication by R^3 or R^4 lands on x R (by R^2 or R^3 on x).
    const std::size_t n = n_;
    const std::size_t words = count <= n ? n : 2 * n;
    // Room for t and d: on the stack for the primes of keys up to 4096 bits
    // (a double-length value of 32 limbs each), else on the heap.
    constexpr std::size_t kOnStack = 4 * 32 + 1;
    const std::size_t need = words + 2 * n + 1;
    limb stack[kOnStack];
    Limbs heap(need > kOnStack ? need : 0);
    if (need > kOnStack && !heap.data()) return MP_MEM;
    limb* const t = need > kOnStack ? heap.data() : stack;
    limb* const d = t + words + n + 1;
    for (std::size_t i = 0; i < words + n + 1; ++i) t[i] = i < count ? x[i] : 0;
    redc_words(t, words);
    limb* v = t + words;
    const limb borrow = sub_limbs(d, v, m_.data(), n);
    select(v, mask_of(~v[n] & borrow), v, d, n);
    const Limbs& by = words == n ? (montgomery ? r3_ : rr_) : (montgomery ? r4_ : r3_);
    mul(r, v, by.data());
    if (need <= kOnStack) explicit_bzero(stack, need * sizeof(limb));
    return status();
}

void Mont::from_mont(limb* r, const limb* a) const { mul(r, a, unit_.data()); }

void Mont::sub_mod(limb* r, const limb* a, const limb* b) const {
    const limb borrow = sub_limbs(r, a, b, n_);
    const limb mask = mask_of(borrow);
    limb carry = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        const u128 s = static_cast<u128>(r[i]) + (m_[i] & mask) + carry;
        r[i] = static_cast<limb>(s);
        carry = static_cast<limb>(s >> 64);
    }
}

int Mont::power_of_two(limb* r, std::size_t e) const {
    // From R^2 = 2^(128 n) mod m, the nearest known power: doublings up to
    // e, or halvings (adding m to an odd value first) down to it.
    const std::size_t n = n_;
    Limbs t(n + 1);
    if (!t.data()) return MP_MEM;
    std::memcpy(r, rr_.data(), n * sizeof(limb));
    const std::size_t known = 128 * n;
    for (std::size_t i = known; i < e && !stop_before(i); ++i) double_mod(r, m_.data(), n, t.data());
    for (std::size_t i = e; i < known && !stop_before(i); ++i) {
        const limb odd = mask_of(r[0]);
        limb carry = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const u128 sum = static_cast<u128>(r[j]) + (m_[j] & odd) + carry;
            t[j] = static_cast<limb>(sum);
            carry = static_cast<limb>(sum >> 64);
        }
        for (std::size_t j = 0; j < n; ++j) r[j] = (t[j] >> 1) | (j + 1 < n ? t[j + 1] << 63 : carry << 63);
    }
    return status();
}

int Mont::pow_ct(limb* r, const limb* a, const unsigned char* exp, std::size_t exp_len) const {
    const std::size_t n = n_;
    const std::size_t bits = exp_len * 8;
    const unsigned w = bits > 512 ? 5 : bits > 128 ? 4 : bits > 24 ? 3 : 1;
    const std::size_t entries = std::size_t{1} << w;
    Limbs table(entries * n), acc(n), pick(n);
    if (!table.data() || !acc.data() || !pick.data()) return MP_MEM;
    std::memcpy(table.data(), one_.data(), n * sizeof(limb));
    std::memcpy(table.data() + n, a, n * sizeof(limb));
    for (std::size_t i = 2; i < entries; ++i) mul(table.data() + i * n, table.data() + (i - 1) * n, a);

    // Reads every entry and keeps the one whose index is v.
    auto gather = [&](limb* dst, limb v) {
        for (std::size_t j = 0; j < n; ++j) dst[j] = 0;
        for (std::size_t i = 0; i < entries; ++i) {
            const limb mask = eq_mask(i, v);
            const limb* entry = table.data() + i * n;
            for (std::size_t j = 0; j < n; ++j) dst[j] |= entry[j] & mask;
        }
    };

    const std::size_t windows = (bits + w - 1) / w;
    if (windows == 0) {
        std::memcpy(r, one_.data(), n * sizeof(limb));
        return 0;
    }
    std::size_t pos = (windows - 1) * w;
    gather(acc.data(), window_value(exp, exp_len, pos, w));
    for (std::size_t k = 1; k < windows; ++k) {
        if (k % kWindowsPerPoll == 0 && cryvane_interrupted()) return kStatusInterrupted;
        pos -= w;
        for (unsigned s = 0; s < w; ++s) sqr(acc.data(), acc.data());
        gather(pick.data(), window_value(exp, exp_len, pos, w));
        mul(acc.data(), acc.data(), pick.data());
    }
    std::memcpy(r, acc.data(), n * sizeof(limb));
    return status();
}

int Mont::pow_u64_vartime(limb* r, const limb* a, uint64_t e) const {
    const std::size_t n = n_;
    if (e == 0) {
        std::memcpy(r, one_.data(), n * sizeof(limb));
        return 0;
    }
    Limbs base(n);
    if (!base.data()) return MP_MEM;
    std::memcpy(base.data(), a, n * sizeof(limb));
    std::memcpy(r, a, n * sizeof(limb));
    for (int bit = 62 - __builtin_clzll(e); bit >= 0; --bit) {
        sqr(r, r);
        if ((e >> bit) & 1) mul(r, r, base.data());
    }
    return status();
}

int Mont::pow_vartime(limb* r, const limb* a, const limb* e, std::size_t e_limbs) const {
    const std::size_t n = n_;
    std::size_t top = e_limbs;
    while (top > 0 && e[top - 1] == 0) --top;
    if (top == 0) {
        std::memcpy(r, one_.data(), n * sizeof(limb));
        return 0;
    }
    Limbs base(n);
    if (!base.data()) return MP_MEM;
    std::memcpy(base.data(), a, n * sizeof(limb));
    std::memcpy(r, a, n * sizeof(limb));
    const std::size_t bits = 64 * top - static_cast<std::size_t>(__builtin_clzll(e[top - 1]));
    for (std::size_t bit = bits - 1; bit-- > 0;) {
        if (bit % 1024 == 0 && cryvane_interrupted()) return kStatusInterrupted;
        sqr(r, r);
        if ((e[bit / 64] >> (bit % 64)) & 1) mul(r, r, base.data());
    }
    return status();
}
