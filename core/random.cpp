// Library start-up and the module's Fortuna generator.
#include "core.h"

#include "aes_paths.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "sha_paths.h"

prng_state module_prng;

namespace {

constexpr std::size_t kSeedBytes = 32;  // what Fortuna keeps from one add-entropy call

// Process that last seeded module_prng; a different getpid() means we are a
// forked child that must not replay its parent's stream.
pid_t seeded_pid = 0;
bool seeded = false;

// Wipes a local secret on every exit path.
class SeedBuffer {
public:
    SeedBuffer() = default;
    SeedBuffer(const SeedBuffer&) = delete;
    SeedBuffer& operator=(const SeedBuffer&) = delete;
    ~SeedBuffer() { zeromem(bytes_, sizeof bytes_); }
    unsigned char* data() { return bytes_; }
    static constexpr std::size_t size() { return kSeedBytes; }

private:
    unsigned char bytes_[kSeedBytes] = {};
};

int fortuna_slot() { return find_prng("fortuna"); }

// Adds `source`'s bytes to module_prng and makes it ready.
int stir(entropy_source source) {
    SeedBuffer seed;
    if (!source(seed.data(), seed.size())) return kStatusNoEntropy;
    const int slot = fortuna_slot();
    if (slot < 0) return CRYPT_INVALID_PRNG;
    int err = prng_descriptor[slot].add_entropy(seed.data(), seed.size(), &module_prng);
    if (err != CRYPT_OK) return err;
    if ((err = prng_descriptor[slot].ready(&module_prng)) != CRYPT_OK) return err;
    seeded_pid = getpid();
    seeded = true;
    return kStatusOk;
}

// Called before every read: refuses an unseeded generator and gives a forked
// child fresh entropy so that parent and child streams diverge.
int ensure_seeded_for_this_process() {
    if (!seeded) return kStatusNoEntropy;
    if (getpid() == seeded_pid) return kStatusOk;
    return stir(os_entropy);
}

}  // namespace

bool os_entropy(unsigned char* buf, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = getrandom(buf + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

int cryvane_startup_with(entropy_source source) {
    // Registering an already registered descriptor returns its slot again,
    // so running this twice (tests do) is harmless.
    register_cipher(&des_desc);
    register_cipher(&des3_desc);
    register_cipher(aes_fastest_path().descriptor);
    register_hash(&md5_desc);
    // SHA-1/224/256 come from the fastest implementation this CPU runs, under
    // libtomcrypt's names; the registry is not changed after start-up.
    const sha_path& sha = sha_fastest_path();
    register_hash(&sha.descriptor(sha_kind::sha1));
    register_hash(&sha.descriptor(sha_kind::sha224));
    register_hash(&sha.descriptor(sha_kind::sha256));
    register_hash(&sha384_desc);
    register_hash(&sha512_desc);
    const int slot = register_prng(&fortuna_desc);
    if (slot < 0) return CRYPT_INVALID_PRNG;

    seeded = false;
    const int err = prng_descriptor[slot].start(&module_prng);
    if (err != CRYPT_OK) return err;
    return stir(source);
}

int cryvane_startup() { return cryvane_startup_with(os_entropy); }

int cryvane_random(int32_t length, unsigned char* out) {
    if (length <= 0 || out == nullptr) return CRYPT_INVALID_ARG;
    const int err = ensure_seeded_for_this_process();
    if (err != kStatusOk) return err;
    const int slot = fortuna_slot();
    if (slot < 0) return CRYPT_INVALID_PRNG;
    const auto want = static_cast<unsigned long>(length);
    return prng_descriptor[slot].read(out, want, &module_prng) == want ? kStatusOk : CRYPT_ERROR_READPRNG;
}

int prng_read_callback(unsigned char* dst, int len, void* /*dat*/) {
    if (len <= 0 || dst == nullptr) return 0;
    if (ensure_seeded_for_this_process() != kStatusOk) return 0;
    const int slot = fortuna_slot();
    if (slot < 0) return 0;
    return static_cast<int>(prng_descriptor[slot].read(dst, static_cast<unsigned long>(len), &module_prng));
}
