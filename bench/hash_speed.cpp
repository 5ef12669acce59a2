// Anchor for the digest benchmark: the hashes called directly, below the
// Python layer. MD5 and SHA-384/512 are libtomcrypt's; SHA-1/224/256 are
// measured on every path this CPU runs (libtomcrypt's own and the module's).
//
// Prints one line per measurement, "<path> <name> <MB/s>" for a 1 MiB message,
// the best of ROUNDS (first argument, default 7) timed rounds, in process CPU
// time like the Python side, so that other work on the machine does not
// count; then "fastest <path>", the SHA path start-up registers here.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sha_paths.h"

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double mbps(const ltc_hash_descriptor& d, const std::vector<unsigned char>& msg, int rounds) {
    unsigned char digest[64];
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        constexpr int kReps = 8;
        const double t0 = now();
        for (int r = 0; r < kReps; ++r) {
            hash_state st;
            d.init(&st);
            d.process(&st, msg.data(), static_cast<unsigned long>(msg.size()));
            d.done(&st, digest);
        }
        const double per = (now() - t0) / kReps;
        if (per < best) best = per;
    }
    return static_cast<double>(msg.size()) / best / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::vector<unsigned char> msg(std::size_t{1} << 20);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<unsigned char>(i * 131 + 7);

    for (const ltc_hash_descriptor* d : {&md5_desc, &sha384_desc, &sha512_desc})
        std::printf("libtomcrypt %s %.1f\n", d->name, mbps(*d, msg, rounds));
    for (const sha_path* path : sha_paths) {
        if (!path->supported()) continue;
        for (sha_kind kind : {sha_kind::sha1, sha_kind::sha224, sha_kind::sha256}) {
            const ltc_hash_descriptor& d = path->descriptor(kind);
            std::printf("%s %s %.1f\n", path->name, d.name, mbps(d, msg, rounds));
        }
    }
    std::printf("fastest %s\n", sha_fastest_path().name);
    return 0;
}
