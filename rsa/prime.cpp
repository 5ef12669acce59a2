// Random primes: the Miller-Rabin trial counts and cryvane_gen_prime.
#include "rsa.h"

#include <iterator>

#include "core.h"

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
    // 1.2.0 deprecates mp_prime_random_ex for mp_prime_rand, which takes no
    // random source; ours must be module_prng.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return mp_prime_random_ex(prime, trials, bits, MP_PRIME_2MSB_ON, source, dat);
#pragma GCC diagnostic pop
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
