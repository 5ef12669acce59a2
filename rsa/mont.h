// Montgomery arithmetic on 64-bit limbs for odd moduli: the exponentiation
// behind the private RSA operations, the standard operation with an odd
// modulus and the primality test.
//
// Everything named _ct here runs the same instructions and touches the same
// addresses whatever the values of its operands (the modulus included): no
// branch, no memory index and no early exit depends on them; only the limb
// counts and the exponent's byte length, which callers take from public
// lengths, shape the work. Choices are made with masks (0 or all ones).
// Functions named _vartime may branch on their exponent: they are only for
// public exponents.
//
// A number is `n` little-endian limbs, R = 2^(64 n); "Montgomery form" of x
// is x R mod m. A Mont is used by one thread at a time (it owns scratch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

using limb = uint64_t;

// Built for MemorySanitizer (the IFMA path's constant-time check).
#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define CRYVANE_MSAN 1
#endif
#endif
#ifndef CRYVANE_MSAN
#define CRYVANE_MSAN 0
#endif

// Hides x from the optimiser, so that mask arithmetic is not turned back
// into a branch or a conditional move on the value.
inline limb opaque(limb x) {
#if CRYVANE_MSAN
    // MemorySanitizer treats the empty asm as a use of its operand; its
    // check judges the arithmetic as compiled instead.
    return x;
#else
    __asm__("" : "+r"(x));
    return x;
#endif
}

// All ones for bit 1, 0 for bit 0 (of `bit`'s lowest bit).
inline limb mask_of(limb bit) { return limb{0} - opaque(bit & 1); }

// A heap array of limbs, zeroed at birth and wiped before it is freed. data()
// is null when the allocation failed (or the size is 0).
class Limbs {
public:
    Limbs() = default;
    explicit Limbs(std::size_t count);
    Limbs(Limbs&& other) noexcept = default;
    Limbs& operator=(Limbs&& other) noexcept;
    Limbs(const Limbs&) = delete;
    Limbs& operator=(const Limbs&) = delete;
    ~Limbs();

    limb* data() const { return limbs_.get(); }
    std::size_t size() const { return size_; }
    limb& operator[](std::size_t i) const { return limbs_[i]; }

private:
    void wipe();
    std::size_t size_ = 0;
    std::unique_ptr<limb[]> limbs_;
};

// Limbs needed for a number of `bytes` bytes.
inline std::size_t limbs_for_bytes(std::size_t bytes) { return (bytes + 7) / 8; }

// x[0, count) = the big-endian number in bytes[0, len) (count * 8 >= len).
void limbs_from_bytes(limb* x, std::size_t count, const unsigned char* bytes, std::size_t len);
// out[0, len) = the low len bytes of x[0, count), big-endian.
void limbs_to_bytes(unsigned char* out, std::size_t len, const limb* x, std::size_t count);

// All ones when a == b (count limbs each), else 0.
limb limbs_equal_ct(const limb* a, const limb* b, std::size_t count);
// All ones when a < b (count limbs each), else 0.
limb limbs_less_ct(const limb* a, const limb* b, std::size_t count);

// Work on numbers of at least this many limbs polls cryvane_interrupted()
// every kProductsPerPoll limb products or so; smaller work never polls.
inline constexpr std::size_t kPollLimbs = 1024;
inline constexpr std::size_t kProductsPerPoll = std::size_t{1} << 20;

// Steps of `step_limbs` limb products each between two polls: 0 (never) for
// work below kPollLimbs limbs.
inline std::size_t steps_per_poll(std::size_t step_limbs) {
    if (step_limbs < kPollLimbs) return 0;
    return step_limbs >= kProductsPerPoll ? 1 : kProductsPerPoll / step_limbs;
}

// r[0, na + nb) = a * b (schoolbook; r must not overlap a or b). False, with
// r unfinished, when cryvane_interrupted() stopped it (only for na of
// kPollLimbs limbs or more).
[[nodiscard]] bool limbs_mul(limb* r, const limb* a, std::size_t na, const limb* b, std::size_t nb);
// r[0, count) += a[0, count); returns the carry out.
limb limbs_add(limb* r, const limb* a, std::size_t count);

// One odd modulus m prepared for Montgomery arithmetic.
class Mont {
public:
    // Prepares m, given as `len` big-endian bytes; its limb count follows
    // from len alone, so m may have leading zero limbs. m must be odd (the
    // caller checks; an even m gives meaningless results, never a fault).
    // MP_MEM when memory runs out, else 0.
    int init(const unsigned char* m_bytes, std::size_t len);
    // The same for an m known to have exactly `bits` bits (its top bit set,
    // as every prime candidate has): R mod m then starts from 2^bits - m
    // instead of a doubling per bit of R.
    int init_sized(const unsigned char* m_bytes, std::size_t len, std::size_t bits);
    // The same with R^2 mod m computed by the library instead of by
    // constant-time doublings: only for public moduli.
    int init_public(const unsigned char* m_bytes, std::size_t len);
    // Allocates and reads m; both inits start here.
    int prepare(const unsigned char* m_bytes, std::size_t len);

    std::size_t limbs() const { return n_; }
    const limb* modulus() const { return m_.data(); }
    const limb* one() const { return one_.data(); }  // R mod m: 1 in Montgomery form
    limb m0inv() const { return m0inv_; }             // -m^-1 mod 2^64

    // Work on a modulus of kPollLimbs limbs or more polls
    // cryvane_interrupted(); once it has said stop, every product (and
    // doubling, and reduction) of this Mont ends early and leaves garbage,
    // and every function here that returns a status returns
    // kStatusInterrupted. Callers of the void ones ask interrupted() before
    // they trust a result.
    bool interrupted() const { return stopped_; }

    // r = a b R^-1 mod m, fully reduced, for a, b < m. r may alias a or b.
    void mul(limb* r, const limb* a, const limb* b) const;
    void sqr(limb* r, const limb* a) const;
    // r = x R mod m for x of `count` limbs, count <= 2 n. r has n limbs.
    // Returns 0 or MP_MEM.
    int to_mont(limb* r, const limb* x, std::size_t count) const;
    // r = x mod m (plain) for x of `count` limbs, count <= 2 n, at the cost
    // of to_mont. Returns 0 or MP_MEM.
    int reduce(limb* r, const limb* x, std::size_t count) const;
    // r = a R^-1 mod m (leaves Montgomery form), fully reduced.
    void from_mont(limb* r, const limb* a) const;
    // r = a - b mod m, for a, b < m.
    void sub_mod(limb* r, const limb* a, const limb* b) const;
    // r = 2^e mod m (plain), by doublings or halvings of R^2 mod m; constant
    // time for public e. Returns 0 or MP_MEM.
    int power_of_two(limb* r, std::size_t e) const;

    // r = a^e (a and r in Montgomery form) for the exponent in
    // exp[0, exp_len) big-endian, every one of its 8 exp_len bits processed
    // with a fixed window and a masked table gather. Returns 0, MP_MEM, or
    // kStatusInterrupted when cryvane_interrupted() asked it to stop.
    int pow_ct(limb* r, const limb* a, const unsigned char* exp, std::size_t exp_len) const;
    // The same for a public exponent of at most 64 bits, square-and-multiply.
    int pow_u64_vartime(limb* r, const limb* a, uint64_t e) const;
    // The same for a public exponent of any length (little-endian limbs).
    int pow_vartime(limb* r, const limb* a, const limb* e, std::size_t e_limbs) const;

private:
    void redc_words(limb* t, std::size_t words) const;
    // x B^-words mod m, then one product that lands on x R (or x).
    int reduce_by_words(limb* r, const limb* x, std::size_t count, bool montgomery) const;
    // Whether work should stop before step `step` of a loop that polls every
    // poll_every_ steps (a public count).
    bool stop_before(std::size_t step) const;
    int status() const;
    int finish_init(std::size_t doublings_done);
    void finish(limb* r, limb top, limb* d) const;
    template <class Size>
    void mul_sized(Size n, limb* r, const limb* a, const limb* b) const;
    template <class Size>
    void sqr_sized(Size n, limb* r, const limb* a) const;

    std::size_t n_ = 0;
    limb m0inv_ = 0;  // -m^-1 mod 2^64
    std::size_t poll_every_ = 0;  // steps of n limb products between polls; 0: never
    mutable bool stopped_ = false;
    Limbs m_, one_, rr_, r3_, r4_;
    Limbs unit_;      // plain 1, to leave Montgomery form
    mutable Limbs scratch_;  // 3 n + 2 limbs: mul and to_mont work in it
};
