// Library start-up and the module's Fortuna generator.
//
// libtomcrypt's cipher, hash and PRNG registries are written only by
// cryvane_startup, before any caller can run, and are only read afterwards
// (find_cipher, find_hash, find_prng and the descriptor tables), so sharing
// them between threads needs no lock of ours. The one state every call
// changes is module_prng: each read, seeding and reseeding of it holds
// prng_mutex below.
#include "core.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <string.h>  // explicit_bzero

#include <cerrno>

#include "aes_paths.h"
#include "sha_paths.h"
#include "wiped.h"

namespace {

// The module's one Fortuna state. Started by cryvane_startup, read by
// cryvane_random and prng_read_callback under prng_mutex, never released.
prng_state module_prng;

constexpr std::size_t kSeedBytes = 32;  // what Fortuna keeps from one add-entropy call

// Guards module_prng and the seeding state below. Fork handlers hold it
// across fork(), so a child never starts with it taken by a thread that
// does not exist there.
pthread_mutex_t prng_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;

// Process that last seeded module_prng; a different getpid() means we are a
// forked child that must not replay its parent's stream. The fork handler
// sets reseed_pending as well; the pid comparison also covers children made
// without running fork handlers (a raw clone).
pid_t seeded_pid = 0;
bool seeded = false;
bool reseed_pending = false;

// A page the kernel hands a child process zeroed (MADV_WIPEONFORK), which
// start_afresh marks: an unmarked page tells a forked child, clone or not,
// with one load instead of a getpid() system call per read. Null where the
// kernel lacks the flag; the pid comparison then decides.
volatile unsigned char* fork_mark = nullptr;

void map_fork_mark() {
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    if (madvise(p, static_cast<std::size_t>(page), MADV_WIPEONFORK) != 0) {
        munmap(p, static_cast<std::size_t>(page));
        return;
    }
    fork_mark = static_cast<volatile unsigned char*>(p);
}

// True when this process's generator state was copied from another process.
bool inherited_state() {
    if (reseed_pending) return true;
    if (fork_mark != nullptr) return *fork_mark == 0;
    return getpid() != seeded_pid;
}

// Reads since OS entropy last went into the accumulator. Every kReadsPerFeed
// reads, 32 more bytes go into Fortuna's next pool and the generator
// reseeds, taking in the pools the reseed count selects, so that a
// long-lived process (or a restored snapshot of one) does not live on one
// seed forever. The reseed is ours to ask for: libtomcrypt's read reseeds
// only when its tenth read since the last reseed finds pool 0 already full,
// which in practice never happens again after the first ten reads.
unsigned reads_since_feed = 0;
constexpr unsigned kReadsPerFeed = 64;

class PrngLock {
public:
    PrngLock() { pthread_mutex_lock(&prng_mutex); }
    ~PrngLock() { pthread_mutex_unlock(&prng_mutex); }
    PrngLock(const PrngLock&) = delete;
    PrngLock& operator=(const PrngLock&) = delete;
};

// No thread is inside module_prng while fork() copies the process.
void lock_before_fork() { pthread_mutex_lock(&prng_mutex); }
void unlock_in_parent() { pthread_mutex_unlock(&prng_mutex); }
// The child's only thread is the copy of the one that took the lock in
// lock_before_fork, so it may release it.
void unlock_in_child() {
    reseed_pending = true;
    pthread_mutex_unlock(&prng_mutex);
}

void register_fork_handlers() {
    map_fork_mark();
    pthread_atfork(lock_before_fork, unlock_in_parent, unlock_in_child);
}

// Fortuna's slot in libtomcrypt's PRNG registry, which start-up fills and
// nothing changes afterwards; kept so that a read does not search the
// registry by name. Written under prng_mutex.
int registered_slot = -1;

int fortuna_slot() { return registered_slot; }

// Adds kSeedBytes of `source` to module_prng's accumulator.
int add_entropy_from(entropy_source source, int slot) {
    Wiped<unsigned char[kSeedBytes]> seed;
    if (!source(seed.value, kSeedBytes)) return kStatusNoEntropy;
    return prng_descriptor[slot].add_entropy(seed.value, kSeedBytes, &module_prng);
}

// Starts module_prng afresh, seeds it from `source` alone and makes it
// ready. Nothing of an earlier state survives: Fortuna's reseed reads only
// some of its pools, so entropy merely added to an inherited state could go
// unused, and a forked child would then replay its parent's next bytes.
int start_afresh(entropy_source source) {
    const int slot = fortuna_slot();
    if (slot < 0) return CRYPT_INVALID_PRNG;
    seeded = false;
    // No lock inside it can be held: prng_mutex serialises every use.
    explicit_bzero(&module_prng, sizeof module_prng);
    int err = prng_descriptor[slot].start(&module_prng);
    if (err != CRYPT_OK) return err;
    if ((err = add_entropy_from(source, slot)) != CRYPT_OK) return err;
    if ((err = prng_descriptor[slot].ready(&module_prng)) != CRYPT_OK) return err;
    seeded_pid = getpid();
    if (fork_mark != nullptr) *fork_mark = 1;
    seeded = true;
    reseed_pending = false;
    reads_since_feed = 0;
    return kStatusOk;
}

// Called with prng_mutex held before every read: refuses an unseeded
// generator, starts a forked child's generator afresh from OS entropy, so
// that no two processes share a stream whatever the order of forks and
// reads, and feeds the accumulator now and then.
int ensure_seeded_for_this_process() {
    if (!seeded) return kStatusNoEntropy;
    if (inherited_state()) return start_afresh(os_entropy);
    if (++reads_since_feed < kReadsPerFeed) return kStatusOk;
    reads_since_feed = 0;
    const int slot = fortuna_slot();
    if (slot < 0) return CRYPT_INVALID_PRNG;
    const int err = add_entropy_from(os_entropy, slot);
    if (err != CRYPT_OK) return err;
    return prng_descriptor[slot].ready(&module_prng);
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
    pthread_once(&fork_handlers_once, register_fork_handlers);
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
    register_hash(&sha512_fastest_path().descriptor(sha512_kind::sha384));
    register_hash(&sha512_fastest_path().descriptor(sha512_kind::sha512));
    const int slot = register_prng(&fortuna_desc);
    if (slot < 0) return CRYPT_INVALID_PRNG;

    const PrngLock lock;
    registered_slot = slot;
    return start_afresh(source);
}

int cryvane_startup() { return cryvane_startup_with(os_entropy); }

int cryvane_random(int32_t length, unsigned char* out) {
    if (length <= 0 || out == nullptr) return CRYPT_INVALID_ARG;
    const PrngLock lock;
    const int err = ensure_seeded_for_this_process();
    if (err != kStatusOk) return err;
    const int slot = fortuna_slot();
    if (slot < 0) return CRYPT_INVALID_PRNG;
    const auto want = static_cast<unsigned long>(length);
    return prng_descriptor[slot].read(out, want, &module_prng) == want ? kStatusOk : CRYPT_ERROR_READPRNG;
}

int prng_read_callback(unsigned char* dst, int len, void* /*dat*/) {
    if (len <= 0 || dst == nullptr) return 0;
    // Prime searches read once per candidate: a caller that wants the search
    // to stop gets no more candidates, which ends it.
    if (cryvane_interrupted()) return 0;
    const PrngLock lock;
    if (ensure_seeded_for_this_process() != kStatusOk) return 0;
    const int slot = fortuna_slot();
    if (slot < 0) return 0;
    return static_cast<int>(prng_descriptor[slot].read(dst, static_cast<unsigned long>(len), &module_prng));
}
