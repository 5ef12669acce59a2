// What every C++ bench program shares: one clock, calibration, turn-taking
// rounds, and OpenSSL's libcrypto as the anchor.
//
// - cpu_seconds(): CPU time of this process. The machine is shared; time the
//   process spends descheduled belongs to nobody's code, so it does not count.
// - Contender / take_turns(): each contender's calls per slice are calibrated
//   once so a slice lasts about the asked time, then the contenders take turns
//   slice by slice for several rounds, so a slow spell of the machine hits
//   them all alike; each keeps its best and its median slice.
// - LibCrypto: libcrypto.so.3 opened with dlopen (no headers, no link against
//   it); every EVP cipher, digest and CMAC context is fetched once and
//   reused, a cost no caller who keeps its objects pays per call.
#pragma once

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds of `calls` calls of fn.
inline double seconds_of(const std::function<void()>& fn, std::size_t calls) {
    const double t0 = cpu_seconds();
    for (std::size_t i = 0; i < calls; ++i) fn();
    return cpu_seconds() - t0;
}

// Calls of fn that take about `slice` CPU seconds: the count grows until a
// run is long enough to read the clock against (an eighth of the slice),
// then scales to the slice. Never fewer than one. A first call, which may
// fault pages in or fill caches the later ones find ready, is not counted.
inline std::size_t calibrate(const std::function<void()>& fn, double slice) {
    fn();
    std::size_t calls = 1;
    for (;;) {
        const double t = seconds_of(fn, calls);
        if (t >= slice / 8)
            return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(calls) * slice / t));
        calls *= 4;
    }
}

struct Contender {
    Contender(std::string name_, std::function<void()> call_) : name(std::move(name_)), call(std::move(call_)) {}

    std::string name;
    std::function<void()> call;
    std::size_t calls = 0;         // per slice, calibrated on first use
    std::vector<double> per_call;  // seconds per call of every slice so far

    double best() const { return per_call.empty() ? 0 : *std::min_element(per_call.begin(), per_call.end()); }
    double median() const {
        if (per_call.empty()) return 0;
        std::vector<double> v = per_call;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
};

// `rounds` rounds in which every contender runs one slice of about `slice`
// CPU seconds in turn. Returns each contender's best seconds per call over
// these rounds; every slice is also kept in Contender::per_call.
inline std::vector<double> take_turns(std::vector<Contender>& contenders, double slice, int rounds) {
    for (Contender& c : contenders)
        if (c.calls == 0) c.calls = calibrate(c.call, slice);
    std::vector<double> best(contenders.size(), 1e30);
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            Contender& c = contenders[i];
            const double t = seconds_of(c.call, c.calls) / static_cast<double>(c.calls);
            c.per_call.push_back(t);
            best[i] = std::min(best[i], t);
        }
    return best;
}

// ------------------------------------------------------------ OpenSSL 3

// The libcrypto entry points the benchmarks use, with their C signatures
// spelled out; every object they hand out is fetched once and freed at the end.
class LibCrypto {
public:
    LibCrypto() {
        lib_ = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (lib_ == nullptr) return;
        ok_ = bind(version_, "OpenSSL_version") && bind(provider_load_, "OSSL_PROVIDER_load") &&
              bind(provider_unload_, "OSSL_PROVIDER_unload") && bind(cipher_fetch_, "EVP_CIPHER_fetch") &&
              bind(cipher_free_, "EVP_CIPHER_free") && bind(cipher_ctx_new_, "EVP_CIPHER_CTX_new") &&
              bind(cipher_ctx_free_, "EVP_CIPHER_CTX_free") && bind(cipher_init_, "EVP_CipherInit_ex") &&
              bind(set_padding_, "EVP_CIPHER_CTX_set_padding") && bind(cipher_update_, "EVP_CipherUpdate") &&
              bind(cipher_final_, "EVP_CipherFinal_ex") && bind(md_fetch_, "EVP_MD_fetch") &&
              bind(md_free_, "EVP_MD_free") && bind(md_ctx_new_, "EVP_MD_CTX_new") &&
              bind(md_ctx_free_, "EVP_MD_CTX_free") && bind(digest_init_, "EVP_DigestInit_ex") &&
              bind(digest_update_, "EVP_DigestUpdate") && bind(digest_final_, "EVP_DigestFinal_ex") &&
              bind(mac_fetch_, "EVP_MAC_fetch") && bind(mac_free_, "EVP_MAC_free") &&
              bind(mac_ctx_new_, "EVP_MAC_CTX_new") && bind(mac_ctx_free_, "EVP_MAC_CTX_free") &&
              bind(mac_set_params_, "EVP_MAC_CTX_set_params") && bind(mac_init_, "EVP_MAC_init") &&
              bind(mac_update_, "EVP_MAC_update") && bind(mac_final_, "EVP_MAC_final");
        if (!ok_) return;
        // Single DES lives in the legacy provider; loading that one
        // explicitly means the default one must be loaded explicitly too.
        default_ = provider_load_(nullptr, "default");
        legacy_ = provider_load_(nullptr, "legacy");
        cipher_ctx_ = cipher_ctx_new_();
        md_ctx_ = md_ctx_new_();
        ok_ = default_ != nullptr && cipher_ctx_ != nullptr && md_ctx_ != nullptr;
    }

    ~LibCrypto() {
        if (lib_ == nullptr) return;
        for (auto& [name, ctx] : cmac_ctxs_)
            if (ctx != nullptr) mac_ctx_free_(ctx);
        if (cmac_ != nullptr) mac_free_(cmac_);
        for (auto& [name, cipher] : ciphers_)
            if (cipher != nullptr) cipher_free_(cipher);
        for (auto& [name, md] : digests_)
            if (md != nullptr) md_free_(md);
        if (cipher_ctx_ != nullptr) cipher_ctx_free_(cipher_ctx_);
        if (md_ctx_ != nullptr) md_ctx_free_(md_ctx_);
        if (legacy_ != nullptr) provider_unload_(legacy_);
        if (default_ != nullptr) provider_unload_(default_);
        dlclose(lib_);
    }
    LibCrypto(const LibCrypto&) = delete;
    LibCrypto& operator=(const LibCrypto&) = delete;

    bool ok() const { return ok_; }
    const char* version() const { return ok_ ? version_(0) : "no libcrypto.so.3"; }

    // An EVP_CIPHER by OpenSSL's name ("AES-128-CBC"), fetched on first use;
    // nullptr when OpenSSL lacks it.
    const void* cipher(const std::string& name) {
        if (!ok_) return nullptr;
        auto it = ciphers_.find(name);
        if (it == ciphers_.end()) it = ciphers_.emplace(name, cipher_fetch_(nullptr, name.c_str(), nullptr)).first;
        return it->second;
    }

    // An EVP_MD by OpenSSL's name ("SHA256"), fetched on first use.
    const void* digest(const std::string& name) {
        if (!ok_) return nullptr;
        auto it = digests_.find(name);
        if (it == digests_.end()) it = digests_.emplace(name, md_fetch_(nullptr, name.c_str(), nullptr)).first;
        return it->second;
    }

    // One whole message with its key (and IV), no padding, on the one
    // context: EVP_CipherInit_ex, Update, Final. False when OpenSSL refused.
    bool crypt(const void* cipher, bool encrypt, const unsigned char* key, const unsigned char* iv,
               const unsigned char* in, std::size_t len, unsigned char* out) {
        int n = 0, tail = 0;
        return cipher != nullptr && cipher_init_(cipher_ctx_, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
               set_padding_(cipher_ctx_, 0) == 1 &&
               cipher_update_(cipher_ctx_, out, &n, in, static_cast<int>(len)) == 1 &&
               cipher_final_(cipher_ctx_, out + n, &tail) == 1 && static_cast<std::size_t>(n + tail) == len;
    }

    // One whole message's digest: EVP_DigestInit_ex, Update, Final.
    bool hash(const void* md, const unsigned char* in, std::size_t len, unsigned char* out) {
        unsigned int n = 0;
        return md != nullptr && digest_init_(md_ctx_, md, nullptr) == 1 && digest_update_(md_ctx_, in, len) == 1 &&
               digest_final_(md_ctx_, out, &n) == 1;
    }

    // CMAC of one whole message with its key: EVP_MAC_init with the key,
    // update, final, on a context set up once for its CBC cipher
    // ("AES-128-CBC", "DES-EDE3-CBC", ...).
    bool cmac(const std::string& cipher_name, const unsigned char* key, std::size_t key_len,
              const unsigned char* in, std::size_t len, unsigned char* tag, std::size_t tag_size) {
        void* const ctx = cmac_context(cipher_name);
        std::size_t n = 0;
        return ctx != nullptr && mac_init_(ctx, key, key_len, nullptr) == 1 && mac_update_(ctx, in, len) == 1 &&
               mac_final_(ctx, tag, &n, tag_size) == 1;
    }

    // The CMAC context for a CBC cipher, set up on first use; nullptr when
    // OpenSSL lacks CMAC or that cipher.
    void* cmac_context(const std::string& cipher_name) {
        if (!ok_) return nullptr;
        if (cmac_ == nullptr && !cmac_tried_) {
            cmac_tried_ = true;
            cmac_ = mac_fetch_(nullptr, "CMAC", nullptr);
        }
        if (cmac_ == nullptr) return nullptr;
        auto it = cmac_ctxs_.find(cipher_name);
        if (it != cmac_ctxs_.end()) return it->second;
        void* ctx = mac_ctx_new_(cmac_);
        std::string name = cipher_name;
        const Param params[] = {{"cipher", kUtf8String, name.data(), name.size(), 0}, {nullptr, 0, nullptr, 0, 0}};
        if (ctx != nullptr && mac_set_params_(ctx, params) != 1) {
            mac_ctx_free_(ctx);
            ctx = nullptr;
        }
        return cmac_ctxs_.emplace(cipher_name, ctx).first->second;
    }

private:
    // OSSL_PARAM as <openssl/core.h> lays it out.
    struct Param {
        const char* key;
        unsigned int data_type;
        void* data;
        std::size_t data_size;
        std::size_t return_size;
    };
    static constexpr unsigned int kUtf8String = 4;

    template <class F>
    bool bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib_, name));
        return f != nullptr;
    }

    void* lib_ = nullptr;
    bool ok_ = false;
    void* default_ = nullptr;
    void* legacy_ = nullptr;
    void* cipher_ctx_ = nullptr;
    void* md_ctx_ = nullptr;
    void* cmac_ = nullptr;
    bool cmac_tried_ = false;
    std::map<std::string, void*> ciphers_;
    std::map<std::string, void*> digests_;
    std::map<std::string, void*> cmac_ctxs_;

    const char* (*version_)(int) = nullptr;
    void* (*provider_load_)(void*, const char*) = nullptr;
    int (*provider_unload_)(void*) = nullptr;
    void* (*cipher_fetch_)(void*, const char*, const char*) = nullptr;
    void (*cipher_free_)(void*) = nullptr;
    void* (*cipher_ctx_new_)() = nullptr;
    void (*cipher_ctx_free_)(void*) = nullptr;
    int (*cipher_init_)(void*, const void*, void*, const unsigned char*, const unsigned char*, int) = nullptr;
    int (*set_padding_)(void*, int) = nullptr;
    int (*cipher_update_)(void*, unsigned char*, int*, const unsigned char*, int) = nullptr;
    int (*cipher_final_)(void*, unsigned char*, int*) = nullptr;
    void* (*md_fetch_)(void*, const char*, const char*) = nullptr;
    void (*md_free_)(void*) = nullptr;
    void* (*md_ctx_new_)() = nullptr;
    void (*md_ctx_free_)(void*) = nullptr;
    int (*digest_init_)(void*, const void*, void*) = nullptr;
    int (*digest_update_)(void*, const void*, std::size_t) = nullptr;
    int (*digest_final_)(void*, unsigned char*, unsigned int*) = nullptr;
    void* (*mac_fetch_)(void*, const char*, const char*) = nullptr;
    void (*mac_free_)(void*) = nullptr;
    void* (*mac_ctx_new_)(void*) = nullptr;
    void (*mac_ctx_free_)(void*) = nullptr;
    int (*mac_set_params_)(void*, const void*) = nullptr;
    int (*mac_init_)(void*, const unsigned char*, std::size_t, const void*) = nullptr;
    int (*mac_update_)(void*, const unsigned char*, std::size_t) = nullptr;
    int (*mac_final_)(void*, unsigned char*, std::size_t*, std::size_t) = nullptr;
};

}  // namespace bench
