// Anchor for the random-bytes benchmark, below the Python layer: a 16-byte
// read from the module's generator (its lock, the fork check and, every 64th
// read, 32 bytes of OS entropy and a reseed), the same read from a Fortuna
// state of libtomcrypt's own that nothing else touches, and one feed of the
// module's generator on its own (getrandom, add_entropy, reseed).
//
// Prints "<name> <nanoseconds per call>" for each; the contenders take turns
// (anchor.h), ROUNDS rounds (first argument, default 7), best slice counting.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "anchor.h"
#include "core.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    if (cryvane_startup() != kStatusOk) return 1;
    unsigned char out[16];
    unsigned char seed[32];

    prng_state raw;
    fortuna_start(&raw);
    if (!os_entropy(seed, sizeof seed)) return 1;
    fortuna_add_entropy(seed, sizeof seed, &raw);
    fortuna_ready(&raw);

    prng_state fed;
    fortuna_start(&fed);
    fortuna_add_entropy(seed, sizeof seed, &fed);
    fortuna_ready(&fed);

    std::vector<bench::Contender> contenders{
        {"module", [&] { cryvane_random(16, out); }},
        {"libtomcrypt", [&] { fortuna_read(out, 16, &raw); }},
        {"feed", [&] {
             os_entropy(seed, sizeof seed);
             fortuna_add_entropy(seed, sizeof seed, &fed);
             fortuna_ready(&fed);
         }},
    };
    const std::vector<double> best = bench::take_turns(contenders, 0.005, rounds);
    for (std::size_t i = 0; i < contenders.size(); ++i)
        std::printf("%s %.1f\n", contenders[i].name.c_str(), best[i] * 1e9);
    return 0;
}
