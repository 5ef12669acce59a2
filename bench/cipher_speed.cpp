// Anchor for the cipher benchmark: the same message run through libtomcrypt
// directly (start, encrypt or decrypt, done), through cryvane's core dispatch
// (cryvane_symmetric_cipher, cryvane_omac) and through OpenSSL, in one process
// with the same buffers and the same timing.
//
// One call is one whole message with its key (and IV), as a Python caller
// makes it: the key schedule is built in every call by all three. The raw
// libtomcrypt call looks its cipher up once, outside the loop; the dispatch
// does that in every call, which is part of what it costs. OpenSSL comes
// through anchor.h, its contexts and algorithm objects fetched once.
//
// For AES (and AES-CMAC) every path this CPU runs is timed as well, each as the
// raw libtomcrypt call with that path's descriptor in its own slot:
// path-portable (libtomcrypt's table code), path-aesni, path-vaes. "raw" is
// whichever of them start-up registered as "aes".
//
// Times are process CPU time (anchor.h): the implementations of one series
// take turns in slices of calibrated length, and each one's best slice counts.
//
// Prints one line per measurement: "<series> <bytes> <implementation> <ns per call>",
// implementation one of raw, core, openssl, path-<name>. Usage: cipher_speed [--quick | --serve]
// (--serve answers requests on stdin, for bench_ciphers.py).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "aes_paths.h"
#include "anchor.h"
#include "core.h"

namespace {

constexpr std::size_t kSizes[] = {16, 1024, 1 << 20};

// ------------------------------------------------------------ series

struct Series {
    const char* name;
    cipher_alg alg;
    int key_len;
    cipher_mode mode;
    cipher_direction enc_dec;
    const char* ltc;         // libtomcrypt's name, none for SM4
    const char* openssl;     // OpenSSL's name
};

constexpr auto kDes = cipher_alg::des, k3Des = cipher_alg::tdes, kAes = cipher_alg::aes, kSm4 = cipher_alg::sm4;
constexpr auto kEcb = cipher_mode::ecb, kCbc = cipher_mode::cbc;
constexpr auto kEnc = cipher_direction::encrypt, kDec = cipher_direction::decrypt;

// DES goes to OpenSSL as DES-CBC (legacy provider), triple DES with three keys.
constexpr Series kSeries[] = {
    {"aes128-ecb-enc", kAes, 16, kEcb, kEnc, "aes", "AES-128-ECB"},
    {"aes128-ecb-dec", kAes, 16, kEcb, kDec, "aes", "AES-128-ECB"},
    {"aes128-cbc-enc", kAes, 16, kCbc, kEnc, "aes", "AES-128-CBC"},
    {"aes128-cbc-dec", kAes, 16, kCbc, kDec, "aes", "AES-128-CBC"},
    {"aes256-ecb-enc", kAes, 32, kEcb, kEnc, "aes", "AES-256-ECB"},
    {"aes256-ecb-dec", kAes, 32, kEcb, kDec, "aes", "AES-256-ECB"},
    {"aes256-cbc-enc", kAes, 32, kCbc, kEnc, "aes", "AES-256-CBC"},
    {"aes256-cbc-dec", kAes, 32, kCbc, kDec, "aes", "AES-256-CBC"},
    {"des-ecb-enc", kDes, 8, kEcb, kEnc, "des", "DES-ECB"},
    {"des-ecb-dec", kDes, 8, kEcb, kDec, "des", "DES-ECB"},
    {"des-cbc-enc", kDes, 8, kCbc, kEnc, "des", "DES-CBC"},
    {"des-cbc-dec", kDes, 8, kCbc, kDec, "des", "DES-CBC"},
    {"3des-ecb-enc", k3Des, 24, kEcb, kEnc, "3des", "DES-EDE3-ECB"},
    {"3des-ecb-dec", k3Des, 24, kEcb, kDec, "3des", "DES-EDE3-ECB"},
    {"3des-cbc-enc", k3Des, 24, kCbc, kEnc, "3des", "DES-EDE3-CBC"},
    {"3des-cbc-dec", k3Des, 24, kCbc, kDec, "3des", "DES-EDE3-CBC"},
    {"sm4-ecb-enc", kSm4, 16, kEcb, kEnc, nullptr, "SM4-ECB"},
    {"sm4-ecb-dec", kSm4, 16, kEcb, kDec, nullptr, "SM4-ECB"},
    {"sm4-cbc-enc", kSm4, 16, kCbc, kEnc, nullptr, "SM4-CBC"},
    {"sm4-cbc-dec", kSm4, 16, kCbc, kDec, nullptr, "SM4-CBC"},
};

// CMAC over each cipher OMAC takes; OpenSSL's CMAC is set to the CBC cipher.
struct MacSeries {
    const char* name;
    cipher_alg alg;
    int key_len;
    const char* ltc;
    const char* openssl;
};
constexpr MacSeries kMacSeries[] = {
    {"des-cmac", kDes, 8, "des", "DES-CBC"},
    {"3des-cmac", k3Des, 24, "3des", "DES-EDE3-CBC"},
    {"aes128-cmac", kAes, 16, "aes", "AES-128-CBC"},
};

// The raw libtomcrypt sequence of one call.
int raw_call(const Series& s, int slot, const unsigned char* in, unsigned long len, const unsigned char* key,
             const unsigned char* iv, unsigned char* out) {
    int err;
    if (s.mode == kEcb) {
        symmetric_ECB ecb;
        if ((err = ecb_start(slot, key, s.key_len, 0, &ecb)) != CRYPT_OK) return err;
        err = s.enc_dec == kEnc ? ecb_encrypt(in, out, len, &ecb) : ecb_decrypt(in, out, len, &ecb);
        if (err != CRYPT_OK) return err;
        return ecb_done(&ecb);
    }
    symmetric_CBC cbc;
    if ((err = cbc_start(slot, iv, key, s.key_len, 0, &cbc)) != CRYPT_OK) return err;
    err = s.enc_dec == kEnc ? cbc_encrypt(in, out, len, &cbc) : cbc_decrypt(in, out, len, &cbc);
    if (err != CRYPT_OK) return err;
    return cbc_done(&cbc);
}

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "cipher_speed: %s failed\n", what);
        ++failures;
    }
}

using bench::Contender;

// Every implementation of one series at one size, over the shared buffers.
struct Bench {
    bench::LibCrypto ossl;
    std::vector<unsigned char> in, out, key, iv;
    unsigned char tag[16] = {};

    Bench() : in(kSizes[2]), out(kSizes[2] + 32), key(32), iv(16) {
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 131 + 7);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 29 + 1);
        for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<unsigned char>(i * 17 + 3);
        if (!ossl.ok()) std::fprintf(stderr, "cipher_speed: libcrypto.so.3 not usable, no OpenSSL figures\n");
    }

    std::vector<Contender> cipher(const Series& s, std::size_t size) {
        std::vector<Contender> impls;
        const int slot = s.ltc != nullptr ? find_cipher(s.ltc) : -1;
        const auto len = static_cast<int32_t>(size);
        if (slot >= 0)
            impls.push_back({"raw", [this, &s, slot, size] {
                check(raw_call(s, slot, in.data(), size, key.data(), iv.data(), out.data()) == 0, s.name);
            }});
        if (s.ltc != nullptr && std::strcmp(s.ltc, "aes") == 0)
            for (const aes_path* path : aes_paths) {
                if (!path->supported()) continue;
                const int path_slot = aes_path_slot(*path);
                impls.push_back({std::string("path-") + path->name, [this, &s, path_slot, size] {
                    check(raw_call(s, path_slot, in.data(), size, key.data(), iv.data(), out.data()) == 0, s.name);
                }});
            }
        impls.push_back({"core", [this, &s, len] {
            check(cryvane_symmetric_cipher(s.alg, in.data(), len, key.data(), s.key_len, iv.data(), s.enc_dec, s.mode,
                                           out.data()) == 0, s.name);
        }});
        const void* evp_cipher = ossl.cipher(s.openssl);
        if (evp_cipher != nullptr)
            impls.push_back({"openssl", [this, &s, evp_cipher, size] {
                check(ossl.crypt(evp_cipher, s.enc_dec == kEnc, key.data(), iv.data(), in.data(), size, out.data()),
                      s.openssl);
            }});
        return impls;
    }

    Contender raw_omac(const std::string& name, int slot, int key_len, std::size_t size) {
        return {name, [this, slot, key_len, size] {
            omac_state st;
            unsigned long tag_len = sizeof tag;
            check(omac_init(&st, slot, key.data(), static_cast<unsigned long>(key_len)) == 0 &&
                      omac_process(&st, in.data(), size) == 0 && omac_done(&st, tag, &tag_len) == 0,
                  "omac");
        }};
    }

    std::vector<Contender> cmac(const MacSeries& s, std::size_t size) {
        std::vector<Contender> impls;
        impls.push_back(raw_omac("raw", find_cipher(s.ltc), s.key_len, size));
        if (s.alg == kAes)
            for (const aes_path* path : aes_paths)
                if (path->supported())
                    impls.push_back(raw_omac(std::string("path-") + path->name, aes_path_slot(*path), s.key_len, size));
        impls.push_back({"core", [this, &s, size] {
            uint32_t tag_len = 0;
            check(cryvane_omac(s.alg, in.data(), static_cast<uint32_t>(size), key.data(),
                               static_cast<uint32_t>(s.key_len), tag, &tag_len) == 0,
                  "cryvane_omac");
        }});
        if (ossl.cmac_context(s.openssl) != nullptr)
            impls.push_back({"openssl", [this, &s, size] {
                check(ossl.cmac(s.openssl, key.data(), static_cast<std::size_t>(s.key_len), in.data(), size, tag,
                                sizeof tag),
                      "EVP_MAC CMAC");
            }});
        return impls;
    }

    // Implementations of a series by its printed name; empty when unknown.
    std::vector<Contender> series(const std::string& name, std::size_t size) {
        for (const MacSeries& s : kMacSeries)
            if (name == s.name) return cmac(s, size);
        for (const Series& s : kSeries)
            if (name == s.name) return cipher(s, size);
        return {};
    }
};

// A round is cut into this many slices, the implementations taking turns
// slice by slice.
constexpr int kSlices = 5;

}  // namespace

int main(int argc, char** argv) {
    const std::string option = argc > 1 ? argv[1] : "";
    if (cryvane_startup() != 0) return 1;
    Bench bench;

    if (option == "--serve") {
        // One request per line, "<series> <bytes> <seconds per round>"; the
        // answer is one round of each implementation, "<name> <ns per call> ...".
        // The benchmark script interleaves these rounds with its own.
        std::map<std::pair<std::string, std::size_t>, std::vector<Contender>> cache;
        char name[64];
        std::size_t size = 0;
        double round = 0;
        while (std::scanf("%63s %zu %lf", name, &size, &round) == 3) {
            auto& impls = cache[{name, size}];
            if (impls.empty()) impls = bench.series(name, size);
            const std::vector<double> best = bench::take_turns(impls, round / kSlices, kSlices);
            for (std::size_t i = 0; i < impls.size(); ++i) std::printf("%s %.1f ", impls[i].name.c_str(), best[i] * 1e9);
            std::printf("\n");
            std::fflush(stdout);
        }
        return failures == 0 ? 0 : 1;
    }

    const bool quick = option == "--quick";
    const double round = quick ? 0.004 : 0.012;
    const int rounds = quick ? 3 : 7;
    std::vector<std::string> names;
    for (const Series& s : kSeries) names.push_back(s.name);
    for (const MacSeries& s : kMacSeries) names.push_back(s.name);
    for (const std::string& name : names) {
        std::fprintf(stderr, "  ... %s\n", name.c_str());
        for (const std::size_t size : kSizes) {
            std::vector<Contender> impls = bench.series(name, size);
            const std::vector<double> best = bench::take_turns(impls, round / kSlices, kSlices * rounds);
            for (std::size_t i = 0; i < impls.size(); ++i)
                std::printf("%s %zu %s %.1f\n", name.c_str(), size, impls[i].name.c_str(), best[i] * 1e9);
        }
    }
    return failures == 0 ? 0 : 1;
}
