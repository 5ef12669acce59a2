// Anchor for the cipher benchmark: the same message run through libtomcrypt
// directly (start, encrypt or decrypt, done), through cryvane's core dispatch
// (cryvane_symmetric_cipher, cryvane_omac) and through OpenSSL, in one process
// with the same buffers and the same timing.
//
// One call is one whole message with its key (and IV), as a Python caller
// makes it: the key schedule is built in every call by all three. The raw
// libtomcrypt call looks its cipher up once, outside the loop; the dispatch
// does that in every call, which is part of what it costs. OpenSSL is loaded
// with dlopen, so neither its headers nor a link against it are needed; its
// contexts and algorithm objects are fetched once.
//
// For AES (and CMAC) every path this CPU runs is timed as well, each as the
// raw libtomcrypt call with that path's descriptor in its own slot:
// path-portable (libtomcrypt's table code), path-aesni, path-vaes. "raw" is
// whichever of them start-up registered as "aes".
//
// Times are process CPU time, so that time the shared machine gives to
// other programs does not count against any contender.
//
// Prints one line per measurement: "<series> <bytes> <implementation> <ns per call>",
// implementation one of raw, core, openssl, path-<name>. Usage: cipher_speed [--quick | --serve]
// (--serve answers requests on stdin, for bench_ciphers.py).
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "aes_paths.h"
#include "core.h"

namespace {

constexpr std::size_t kSizes[] = {16, 1024, 1 << 20};

// ------------------------------------------------------------ OpenSSL 3

// The few entry points used, with their C signatures spelled out.
struct OpenSsl {
    void* (*provider_load)(void*, const char*) = nullptr;
    void* (*cipher_fetch)(void*, const char*, const char*) = nullptr;
    void* (*ctx_new)() = nullptr;
    int (*cipher_init)(void*, const void*, void*, const unsigned char*, const unsigned char*, int) = nullptr;
    int (*set_padding)(void*, int) = nullptr;
    int (*update)(void*, unsigned char*, int*, const unsigned char*, int) = nullptr;
    int (*final)(void*, unsigned char*, int*) = nullptr;
    void* (*mac_fetch)(void*, const char*, const char*) = nullptr;
    void* (*mac_ctx_new)(void*) = nullptr;
    int (*mac_set_params)(void*, const void*) = nullptr;
    int (*mac_init)(void*, const unsigned char*, std::size_t, const void*) = nullptr;
    int (*mac_update)(void*, const unsigned char*, std::size_t) = nullptr;
    int (*mac_final)(void*, unsigned char*, std::size_t*, std::size_t) = nullptr;
    bool ok = false;
};

// OSSL_PARAM as <openssl/core.h> lays it out.
struct OsslParam {
    const char* key;
    unsigned int data_type;
    void* data;
    std::size_t data_size;
    std::size_t return_size;
};
constexpr unsigned int kParamUtf8String = 4;

template <class F>
void bind(void* lib, const char* name, F& f, bool& ok) {
    void* sym = dlsym(lib, name);
    if (sym == nullptr) ok = false;
    f = reinterpret_cast<F>(sym);
}

OpenSsl load_openssl() {
    OpenSsl o;
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return o;
    o.ok = true;
    bind(lib, "OSSL_PROVIDER_load", o.provider_load, o.ok);
    bind(lib, "EVP_CIPHER_fetch", o.cipher_fetch, o.ok);
    bind(lib, "EVP_CIPHER_CTX_new", o.ctx_new, o.ok);
    bind(lib, "EVP_CipherInit_ex", o.cipher_init, o.ok);
    bind(lib, "EVP_CIPHER_CTX_set_padding", o.set_padding, o.ok);
    bind(lib, "EVP_CipherUpdate", o.update, o.ok);
    bind(lib, "EVP_CipherFinal_ex", o.final, o.ok);
    bind(lib, "EVP_MAC_fetch", o.mac_fetch, o.ok);
    bind(lib, "EVP_MAC_CTX_new", o.mac_ctx_new, o.ok);
    bind(lib, "EVP_MAC_CTX_set_params", o.mac_set_params, o.ok);
    bind(lib, "EVP_MAC_init", o.mac_init, o.ok);
    bind(lib, "EVP_MAC_update", o.mac_update, o.ok);
    bind(lib, "EVP_MAC_final", o.mac_final, o.ok);
    if (o.ok) {
        // Single DES lives in the legacy provider; loading it explicitly
        // means the default one must be loaded explicitly too.
        o.provider_load(nullptr, "default");
        o.provider_load(nullptr, "legacy");
    }
    return o;
}

// ------------------------------------------------------------ timing

struct Impl {
    std::string name;
    std::function<void()> call;
    std::size_t reps = 0;  // calls per round, calibrated on first use
};

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_of(const Impl& impl, std::size_t reps) {
    const double t0 = cpu_seconds();
    for (std::size_t r = 0; r < reps; ++r) impl.call();
    return cpu_seconds() - t0;
}

// Finds how many calls make a round of about `round` seconds.
void calibrate(Impl& impl, double round) {
    if (impl.reps != 0) return;
    std::size_t reps = 1;
    for (;;) {
        const double t = seconds_of(impl, reps);
        if (t >= round / 8) {
            impl.reps = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(reps) * round / t));
            return;
        }
        reps *= 4;
    }
}

// One round of each implementation: the round is cut into slices, and the
// implementations take turns slice by slice, so that they share whatever else
// the machine is doing; each one's fastest slice counts. Nanoseconds per call.
std::vector<double> one_round(std::vector<Impl>& impls, double round) {
    constexpr std::size_t kSlices = 5;
    std::vector<double> best(impls.size(), 1e30);
    for (Impl& impl : impls) calibrate(impl, round);
    for (std::size_t k = 0; k < kSlices; ++k) {
        for (std::size_t i = 0; i < impls.size(); ++i) {
            const std::size_t reps = std::max<std::size_t>(1, impls[i].reps / kSlices);
            best[i] = std::min(best[i], seconds_of(impls[i], reps) * 1e9 / static_cast<double>(reps));
        }
    }
    return best;
}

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
    {"des-cbc-enc", kDes, 8, kCbc, kEnc, "des", "DES-CBC"},
    {"des-cbc-dec", kDes, 8, kCbc, kDec, "des", "DES-CBC"},
    {"3des-cbc-enc", k3Des, 24, kCbc, kEnc, "3des", "DES-EDE3-CBC"},
    {"3des-cbc-dec", k3Des, 24, kCbc, kDec, "3des", "DES-EDE3-CBC"},
    {"sm4-ecb-enc", kSm4, 16, kEcb, kEnc, nullptr, "SM4-ECB"},
    {"sm4-ecb-dec", kSm4, 16, kEcb, kDec, nullptr, "SM4-ECB"},
    {"sm4-cbc-enc", kSm4, 16, kCbc, kEnc, nullptr, "SM4-CBC"},
    {"sm4-cbc-dec", kSm4, 16, kCbc, kDec, nullptr, "SM4-CBC"},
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

// Every implementation of one series at one size, over the shared buffers.
struct Bench {
    OpenSsl ossl = load_openssl();
    std::vector<unsigned char> in, out, key, iv;
    unsigned char tag[16] = {};
    void* evp = nullptr;
    void* mac_ctx = nullptr;

    Bench() : in(kSizes[2]), out(kSizes[2] + 32), key(32), iv(16) {
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 131 + 7);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 29 + 1);
        for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<unsigned char>(i * 17 + 3);
        if (!ossl.ok) {
            std::fprintf(stderr, "cipher_speed: libcrypto.so.3 not usable, no OpenSSL figures\n");
            return;
        }
        evp = ossl.ctx_new();
        void* mac = ossl.mac_fetch(nullptr, "CMAC", nullptr);
        mac_ctx = mac != nullptr ? ossl.mac_ctx_new(mac) : nullptr;
        char name[] = "AES-128-CBC";
        const OsslParam params[] = {{"cipher", kParamUtf8String, name, std::strlen(name), 0}, {nullptr, 0, nullptr, 0, 0}};
        if (mac_ctx != nullptr && ossl.mac_set_params(mac_ctx, params) != 1) mac_ctx = nullptr;
    }

    std::vector<Impl> cipher(const Series& s, std::size_t size) {
        std::vector<Impl> impls;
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
        const void* evp_cipher = ossl.ok ? ossl.cipher_fetch(nullptr, s.openssl, nullptr) : nullptr;
        if (evp_cipher != nullptr)
            impls.push_back({"openssl", [this, &s, evp_cipher, len] {
                int n = 0, m = 0;
                bool ok = ossl.cipher_init(evp, evp_cipher, nullptr, key.data(), iv.data(), s.enc_dec == kEnc) == 1;
                ok = ok && ossl.set_padding(evp, 0) == 1;
                ok = ok && ossl.update(evp, out.data(), &n, in.data(), len) == 1;
                ok = ok && ossl.final(evp, out.data() + n, &m) == 1;
                check(ok, s.openssl);
            }});
        return impls;
    }

    Impl raw_omac(const std::string& name, int slot, std::size_t size) {
        return {name, [this, slot, size] {
            omac_state st;
            unsigned long tag_len = sizeof tag;
            check(omac_init(&st, slot, key.data(), 16) == 0 && omac_process(&st, in.data(), size) == 0 &&
                      omac_done(&st, tag, &tag_len) == 0, "omac");
        }};
    }

    std::vector<Impl> cmac(std::size_t size) {
        std::vector<Impl> impls;
        impls.push_back(raw_omac("raw", find_cipher("aes"), size));
        for (const aes_path* path : aes_paths)
            if (path->supported()) impls.push_back(raw_omac(std::string("path-") + path->name, aes_path_slot(*path), size));
        impls.push_back({"core", [this, size] {
            uint32_t tag_len = 0;
            check(cryvane_omac(kAes, in.data(), static_cast<uint32_t>(size), key.data(), 16, tag, &tag_len) == 0,
                  "cryvane_omac");
        }});
        if (mac_ctx != nullptr)
            impls.push_back({"openssl", [this, size] {
                std::size_t tag_len = 0;
                check(ossl.mac_init(mac_ctx, key.data(), 16, nullptr) == 1 && ossl.mac_update(mac_ctx, in.data(), size) == 1 &&
                          ossl.mac_final(mac_ctx, tag, &tag_len, sizeof tag) == 1, "EVP_MAC CMAC");
            }});
        return impls;
    }

    // Implementations of a series by its printed name; empty when unknown.
    std::vector<Impl> series(const std::string& name, std::size_t size) {
        if (name == "aes128-cmac") return cmac(size);
        for (const Series& s : kSeries)
            if (name == s.name) return cipher(s, size);
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string option = argc > 1 ? argv[1] : "";
    if (cryvane_startup() != 0) return 1;
    Bench bench;

    if (option == "--serve") {
        // One request per line, "<series> <bytes> <seconds per round>"; the
        // answer is one round of each implementation, "<name> <ns per call> ...".
        // The benchmark script interleaves these rounds with its own.
        std::map<std::pair<std::string, std::size_t>, std::vector<Impl>> cache;
        char name[64];
        std::size_t size = 0;
        double round = 0;
        while (std::scanf("%63s %zu %lf", name, &size, &round) == 3) {
            auto& impls = cache[{name, size}];
            if (impls.empty()) impls = bench.series(name, size);
            const std::vector<double> ns = one_round(impls, round);
            for (std::size_t i = 0; i < impls.size(); ++i) std::printf("%s %.1f ", impls[i].name.c_str(), ns[i]);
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
    names.push_back("aes128-cmac");
    for (const std::string& name : names) {
        std::fprintf(stderr, "  ... %s\n", name.c_str());
        for (const std::size_t size : kSizes) {
            std::vector<Impl> impls = bench.series(name, size);
            std::vector<double> best(impls.size(), 1e30);
            for (int k = 0; k < rounds; ++k) {
                const std::vector<double> ns = one_round(impls, round);
                for (std::size_t i = 0; i < ns.size(); ++i) best[i] = std::min(best[i], ns[i]);
            }
            for (std::size_t i = 0; i < impls.size(); ++i)
                std::printf("%s %zu %s %.1f\n", name.c_str(), size, impls[i].name.c_str(), best[i]);
        }
    }
    return failures == 0 ? 0 : 1;
}
