// Anchor for the digest benchmark: the hashes called directly, below the
// Python layer, next to OpenSSL's EVP digests in the same process. MD5 is
// libtomcrypt's; SHA-1/224/256 and SHA-384/512 are measured on every path
// this CPU runs (libtomcrypt's own and the module's).
//
// Prints one line per measurement, "<path> <name> <MB/s>" for a 1 MiB message,
// path "openssl" for OpenSSL's digest of the same name; then "fastest <path>"
// and "fastest512 <path>", the SHA-1/224/256 and SHA-384/512 paths start-up
// registers here. Every implementation takes turns with
// the others in slices of calibrated length, ROUNDS rounds (first argument,
// default 7), its best slice counting, in process CPU time like the Python
// side (anchor.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "anchor.h"
#include "sha_paths.h"

namespace {

// OpenSSL's names for libtomcrypt's.
const char* openssl_name(const std::string& ltc) {
    if (ltc == "md5") return "MD5";
    if (ltc == "sha1") return "SHA1";
    if (ltc == "sha224") return "SHA224";
    if (ltc == "sha256") return "SHA256";
    if (ltc == "sha384") return "SHA384";
    return "SHA512";
}

constexpr double kSlice = 0.005;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    std::vector<unsigned char> msg(std::size_t{1} << 20);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<unsigned char>(i * 131 + 7);
    unsigned char digest[64];

    struct Entry {
        std::string path, name;
    };
    std::vector<Entry> entries;
    std::vector<bench::Contender> contenders;
    auto add = [&](const std::string& path, const ltc_hash_descriptor& d) {
        entries.push_back({path, d.name});
        contenders.push_back({path + " " + d.name, [&msg, &digest, &d] {
                                  hash_state st;
                                  d.init(&st);
                                  d.process(&st, msg.data(), static_cast<unsigned long>(msg.size()));
                                  d.done(&st, digest);
                              }});
    };
    add("libtomcrypt", md5_desc);
    for (const sha_path* path : sha_paths) {
        if (!path->supported()) continue;
        for (sha_kind kind : {sha_kind::sha1, sha_kind::sha224, sha_kind::sha256}) add(path->name, path->descriptor(kind));
    }
    for (const sha512_path* path : sha512_paths) {
        if (!path->supported()) continue;
        for (sha512_kind kind : {sha512_kind::sha384, sha512_kind::sha512}) add(path->name, path->descriptor(kind));
    }
    bench::LibCrypto ssl;
    for (const char* name : {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"}) {
        const void* md = ssl.digest(openssl_name(name));
        if (md == nullptr) continue;
        entries.push_back({"openssl", name});
        contenders.push_back({std::string("openssl ") + name, [&ssl, &msg, &digest, md] {
                                  if (!ssl.hash(md, msg.data(), msg.size(), digest)) std::abort();
                              }});
    }

    const std::vector<double> best = bench::take_turns(contenders, kSlice, rounds);
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::printf("%s %s %.1f\n", entries[i].path.c_str(), entries[i].name.c_str(),
                    static_cast<double>(msg.size()) / best[i] / 1e6);
    std::printf("fastest %s\n", sha_fastest_path().name);
    std::printf("fastest512 %s\n", sha512_fastest_path().name);
    return 0;
}
