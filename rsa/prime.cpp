// Random primes: the Miller-Rabin trial counts and cryvane_gen_prime.
#include "rsa.h"

#include <iterator>

#include "core.h"
#include "prime_test.h"
#include "wiped.h"

int rabin_miller_trials(int bits) {
    // libtommath's table before 1.2.0 changed it; the module's primes and
    // their cost follow from these counts, so they are kept here.
    static constexpr struct {
        int bits, trials;
    } table[] = {{128, 28}, {256, 16}, {384, 10}, {512, 7}, {640, 6}, {768, 5}, {896, 4}, {1024, 4}};
    for (std::size_t i = 0; i < std::size(table); ++i) {
        if (table[i].bits == bits) return table[i].trials;
        if (table[i].bits > bits) return i == 0 ? table[0].trials : table[i - 1].trials;
    }
    return table[std::size(table) - 1].trials + 1;
}

int random_prime(mp_int* prime, int bits, int trials, random_source source, void* dat) {
    // libtommath's candidate rule (mp_prime_random_ex with MP_PRIME_2MSB_ON),
    // each candidate one read of the source, decided before the next read.
    if (bits < 2 || trials < 1) return MP_VAL;
    const std::size_t len = (static_cast<std::size_t>(bits) + 7) / 8;
    const unsigned char keep = (bits & 7) == 0 ? 0xFF : static_cast<unsigned char>(0xFF >> (8 - (bits & 7)));
    const unsigned char second = static_cast<unsigned char>(0x80 >> ((9 - bits) & 7));
    const std::size_t second_at = (bits & 7) == 1 ? 1 : 0;
    WipedBuffer candidate(len);
    if (candidate.data() == nullptr) return MP_MEM;
    unsigned char* c = candidate.data();
    for (;;) {
        if (cryvane_interrupted()) return kStatusInterrupted;
        if (source(c, static_cast<int>(len), dat) != static_cast<int>(len)) return MP_VAL;
        c[0] &= keep;
        c[0] |= static_cast<unsigned char>(1u << ((bits - 1) & 7));
        c[second_at] |= second;
        c[len - 1] |= 1;
        bool is_prime = false;
        const int err = probable_prime(c, len, bits, trials, &is_prime);
        if (err != MP_OKAY) return err;
        if (is_prime) return import_bytes(prime, c, len);
    }
}

int cryvane_gen_prime(int32_t bits, unsigned char* out) {
    if (bits > kMaxBits || out == nullptr) return kStatusPrimeFailed;
    BigInt prime;
    if (prime.status() != MP_OKAY) return kStatusPrimeFailed;
    if (random_prime(prime, bits, rabin_miller_trials(bits), prng_read_callback, nullptr) != MP_OKAY)
        return kStatusPrimeFailed;
    // The top bit is set, so the natural form fills the field exactly.
    const std::size_t width = (static_cast<std::size_t>(bits) + 7) / 8;
    return export_fixed_width(prime, out, width) == MP_OKAY ? kStatusOk : kStatusPrimeFailed;
}
