// SM4 throughput of every path built into cryvane, next to OpenSSL's SM4
// measured in the same process, with the same buffers and the same timing.
//
// One call is one whole message with its key (and IV), as a Python caller
// makes it: cryvane expands the key in every sm4_crypt call, so OpenSSL is
// given its key in every call too (EVP_CipherInit_ex, Update, Final on a
// context allocated once, its ciphers fetched once: anchor.h). Process CPU
// time; the paths and OpenSSL take turns in slices of calibrated length and
// each one's best slice counts.
//
// Prints one line per measurement: "<implementation> <mode> <bytes> <MB/s>",
// where mode is ecb-enc, ecb-dec, cbc-enc or cbc-dec, then "fastest <path>",
// the path sm4_crypt uses on this CPU; progress goes to stderr.
// Usage: sm4_speed [--quick]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "anchor.h"
#include "sm4_paths.h"

namespace {

struct Mode {
    const char* name;
    bool decrypt;
    bool cbc;
};
constexpr Mode kModes[] = {
    {"ecb-enc", false, false}, {"ecb-dec", true, false}, {"cbc-enc", false, true}, {"cbc-dec", true, true}};
constexpr std::size_t kSizes[] = {16, 1024, 65536, 1 << 20};

// OpenSSL's name of each mode's cipher.
const char* openssl_name(const Mode& m) { return m.cbc ? "SM4-CBC" : "SM4-ECB"; }

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const double slice = quick ? 0.002 : 0.005;
    const int rounds = quick ? 3 : 15;

    std::vector<unsigned char> data(kSizes[3]), out(kSizes[3] + 32), check(kSizes[3] + 32);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
    const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                   0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    const unsigned char iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

    bench::LibCrypto ssl;
    const bool have_anchor = ssl.cipher("SM4-ECB") != nullptr && ssl.cipher("SM4-CBC") != nullptr;
    if (have_anchor)
        std::fprintf(stderr, "  ... anchor: %s\n", ssl.version());
    else
        std::fprintf(stderr, "  ... OpenSSL's SM4 not found; no anchor\n");

    for (const Mode& m : kModes) {
        for (const std::size_t size : kSizes) {
            const auto len = static_cast<uint32_t>(size);
            std::fprintf(stderr, "  ... sm4 %s %zu bytes\n", m.name, size);
            std::vector<bench::Contender> contenders;
            if (have_anchor) {
                const void* cipher = ssl.cipher(openssl_name(m));
                const unsigned char* chain = m.cbc ? iv : nullptr;
                const bool encrypt = !m.decrypt;
                // The anchor has to compute the same thing to count.
                if (!ssl.crypt(cipher, encrypt, key, chain, data.data(), size, check.data())) return 1;
                sm4_crypt_with(sm4_portable_path, data.data(), len, key, iv, m.decrypt, m.cbc, out.data());
                if (std::memcmp(check.data(), out.data(), size) != 0) {
                    std::fprintf(stderr, "OpenSSL and cryvane disagree on %s\n", m.name);
                    return 1;
                }
                contenders.push_back({"openssl", [&, cipher, chain, encrypt] {
                                          ssl.crypt(cipher, encrypt, key, chain, data.data(), size, out.data());
                                      }});
            }
            for (const sm4_path* path : sm4_paths)
                if (path->supported())
                    contenders.push_back({path->name, [&, path] {
                                              sm4_crypt_with(*path, data.data(), len, key, iv, m.decrypt, m.cbc,
                                                             out.data());
                                          }});
            const std::vector<double> best = bench::take_turns(contenders, slice, rounds);
            for (std::size_t i = 0; i < contenders.size(); ++i)
                std::printf("%s %s %zu %.1f\n", contenders[i].name.c_str(), m.name, size,
                            static_cast<double>(size) / best[i] / 1e6);
            std::fflush(stdout);
        }
    }
    std::printf("fastest %s\n", sm4_fastest_path().name);
    return 0;
}
