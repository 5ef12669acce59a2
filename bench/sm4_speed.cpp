// SM4 throughput of every path built into cryvane, next to OpenSSL's SM4
// measured in the same process, with the same buffers and the same timing.
//
// One call is one whole message with its key (and IV), as a Python caller
// makes it: cryvane expands the key in every sm4_crypt call, so OpenSSL is
// given its key in every call too (EVP_CipherInit_ex, Update, Final on a
// context allocated once). OpenSSL is loaded with dlopen, so neither its
// headers nor a link against it are needed.
//
// Prints one line per measurement: "<implementation> <mode> <bytes> <MB/s>",
// where mode is ecb-enc, ecb-dec, cbc-enc or cbc-dec, then "fastest <path>",
// the path sm4_crypt uses on this CPU; progress goes to stderr.
// Usage: sm4_speed [--quick]
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

// Seconds of CPU time this thread has used: time taken by other programs on
// a shared machine does not count against whoever is being measured.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Contender {
    std::string name;
    std::function<void()> call;
    std::size_t reps = 1;
    double best = 1e30;  // seconds per call
};

// MB/s of every contender over `bytes`: each gets as many calls as fill a
// slice of `slice` seconds, and the contenders take turns slice by slice for
// `rounds` rounds, so that a disturbance hits them alike; the best slice of
// each counts.
void measure(std::vector<Contender>& contenders, double slice, int rounds) {
    for (auto& c : contenders) {
        for (;;) {
            const double t0 = cpu_seconds();
            for (std::size_t r = 0; r < c.reps; ++r) c.call();
            const double t = cpu_seconds() - t0;
            if (t >= slice / 4) {
                c.reps = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(c.reps) * slice / t));
                break;
            }
            c.reps *= 4;
        }
    }
    for (int round = 0; round < rounds; ++round)
        for (auto& c : contenders) {
            const double t0 = cpu_seconds();
            for (std::size_t r = 0; r < c.reps; ++r) c.call();
            c.best = std::min(c.best, (cpu_seconds() - t0) / static_cast<double>(c.reps));
        }
}

// The handful of libcrypto calls needed, found at run time.
class OpenSsl {
public:
    OpenSsl() {
        for (const char* name : {"libcrypto.so.3", "libcrypto.so"}) {
            lib_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (lib_ != nullptr) break;
        }
        if (lib_ == nullptr) return;
        bool found = sym(ctx_new_, "EVP_CIPHER_CTX_new") && sym(ctx_free_, "EVP_CIPHER_CTX_free") &&
                     sym(fetch_, "EVP_CIPHER_fetch") && sym(cipher_free_, "EVP_CIPHER_free") && sym(init_, "EVP_CipherInit_ex") &&
                     sym(padding_, "EVP_CIPHER_CTX_set_padding") && sym(update_, "EVP_CipherUpdate") &&
                     sym(final_, "EVP_CipherFinal_ex") && sym(version_, "OpenSSL_version");
        if (found) {
            // Fetched once: a cipher looked up by name is fetched again on
            // every initialisation, a cost no caller who keeps one pays.
            ecb_ = fetch_(nullptr, "SM4-ECB", nullptr);
            cbc_ = fetch_(nullptr, "SM4-CBC", nullptr);
            ctx_ = ctx_new_();
        }
        ok_ = found && ecb_ != nullptr && cbc_ != nullptr && ctx_ != nullptr;
    }
    ~OpenSsl() {
        if (ctx_ != nullptr) ctx_free_(ctx_);
        if (ecb_ != nullptr) cipher_free_(ecb_);
        if (cbc_ != nullptr) cipher_free_(cbc_);
        if (lib_ != nullptr) dlclose(lib_);
    }
    OpenSsl(const OpenSsl&) = delete;
    OpenSsl& operator=(const OpenSsl&) = delete;

    bool ok() const { return ok_; }
    const char* version() const { return version_(0); }

    // One whole message, as sm4_crypt does it; false when OpenSSL refused.
    bool crypt(const unsigned char* data, std::size_t len, const unsigned char* key, const unsigned char* iv,
               const Mode& m, unsigned char* out) const {
        int n = 0, tail = 0;
        return init_(ctx_, m.cbc ? cbc_ : ecb_, nullptr, key, m.cbc ? iv : nullptr, m.decrypt ? 0 : 1) == 1 &&
               padding_(ctx_, 0) == 1 && update_(ctx_, out, &n, data, static_cast<int>(len)) == 1 &&
               final_(ctx_, out + n, &tail) == 1 && static_cast<std::size_t>(n + tail) == len;
    }

private:
    template <typename F>
    bool sym(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib_, name));
        return f != nullptr;
    }

    void* lib_ = nullptr;
    void* ctx_ = nullptr;
    void* ecb_ = nullptr;
    void* cbc_ = nullptr;
    bool ok_ = false;
    void* (*ctx_new_)() = nullptr;
    void (*ctx_free_)(void*) = nullptr;
    void* (*fetch_)(void*, const char*, const char*) = nullptr;
    void (*cipher_free_)(void*) = nullptr;
    int (*init_)(void*, const void*, void*, const unsigned char*, const unsigned char*, int) = nullptr;
    int (*padding_)(void*, int) = nullptr;
    int (*update_)(void*, unsigned char*, int*, const unsigned char*, int) = nullptr;
    int (*final_)(void*, unsigned char*, int*) = nullptr;
    const char* (*version_)(int) = nullptr;
};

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

    const OpenSsl ssl;
    if (ssl.ok())
        std::fprintf(stderr, "  ... anchor: %s\n", ssl.version());
    else
        std::fprintf(stderr, "  ... OpenSSL's SM4 not found; no anchor\n");

    for (const Mode& m : kModes) {
        for (const std::size_t size : kSizes) {
            const auto len = static_cast<uint32_t>(size);
            std::fprintf(stderr, "  ... sm4 %s %zu bytes\n", m.name, size);
            std::vector<Contender> contenders;
            if (ssl.ok()) {
                // The anchor has to compute the same thing to count.
                if (!ssl.crypt(data.data(), size, key, iv, m, check.data())) return 1;
                sm4_crypt_with(sm4_portable_path, data.data(), len, key, iv, m.decrypt, m.cbc, out.data());
                if (std::memcmp(check.data(), out.data(), size) != 0) {
                    std::fprintf(stderr, "OpenSSL and cryvane disagree on %s\n", m.name);
                    return 1;
                }
                contenders.push_back({"openssl", [&] { ssl.crypt(data.data(), size, key, iv, m, out.data()); }});
            }
            for (const sm4_path* path : sm4_paths)
                if (path->supported())
                    contenders.push_back({path->name, [&, path] {
                                              sm4_crypt_with(*path, data.data(), len, key, iv, m.decrypt, m.cbc,
                                                             out.data());
                                          }});
            measure(contenders, slice, rounds);
            for (const auto& c : contenders)
                std::printf("%s %s %zu %.1f\n", c.name.c_str(), m.name, size,
                            static_cast<double>(size) / c.best / 1e6);
            std::fflush(stdout);
        }
    }
    std::printf("fastest %s\n", sm4_fastest_path().name);
    return 0;
}
