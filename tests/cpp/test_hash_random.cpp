// The core hash and random operations, below the Python layer.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "status_assert.h"
#include "vectors.h"

namespace {

class Core : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_STATUS(kStatusOk, cryvane_startup()); }
};

std::string digest_hex(hash_alg type, const std::vector<unsigned char>& msg,
                       std::size_t chunk = kHashChunk) {
    unsigned char out[kMaxDigest];
    EXPECT_STATUS(kStatusOk, cryvane_hash(type, msg.data(), msg.size(), out, chunk));
    return vectors::to_hex(out, hash_digest_length(type));
}

struct VectorFile {
    hash_alg type;
    const char* file;
};

TEST_F(Core, HashMatchesPublishedVectors) {
    const VectorFile files[] = {
        {hash_alg::md5, "md5/rfc-1321.txt"},          {hash_alg::sha1, "sha/SHA1ShortMsg.rsp"},
        {hash_alg::sha1, "sha/SHA1LongMsg.rsp"},      {hash_alg::sha224, "sha/SHA224ShortMsg.rsp"},
        {hash_alg::sha224, "sha/SHA224LongMsg.rsp"},  {hash_alg::sha256, "sha/SHA256ShortMsg.rsp"},
        {hash_alg::sha256, "sha/SHA256LongMsg.rsp"},  {hash_alg::sha384, "sha/SHA384ShortMsg.rsp"},
        {hash_alg::sha512, "sha/SHA512ShortMsg.rsp"},
    };
    for (const auto& f : files) {
        int checked = 0;
        for (const auto& r : vectors::load(f.file)) {
            if (!r.has("Msg") || !r.has("MD")) continue;
            auto msg = vectors::hex(r.at("Msg"));
            msg.resize(std::stoul(r.at("Len")) / 8);  // "Msg = 00" stands for the empty message
            EXPECT_EQ(digest_hex(f.type, msg), r.at("MD")) << f.file << " Len=" << r.at("Len");
            ++checked;
        }
        EXPECT_GT(checked, 0) << f.file;
    }
}

// Data longer than one library update is fed in pieces; any piece size must
// give the digest of the whole.
TEST_F(Core, HashIsIndependentOfChunkSize) {
    std::vector<unsigned char> msg(1000);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<unsigned char>(i * 7 + 3);
    for (int index = 0; index < kHashSelectors; ++index) {
        const auto type = static_cast<hash_alg>(index);
        const std::string whole = digest_hex(type, msg);
        for (std::size_t chunk : {1u, 3u, 63u, 64u, 65u, 127u, 128u, 999u})
            EXPECT_EQ(digest_hex(type, msg, chunk), whole) << index << " chunk " << chunk;
    }
}

TEST_F(Core, HashRejectsUnknownSelector) {
    unsigned char out[kMaxDigest];
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_STATUS(kStatusBadSelector, cryvane_hash(static_cast<hash_alg>(6), abc, 3, out));
    EXPECT_STATUS(kStatusBadSelector, cryvane_hash(static_cast<hash_alg>(255), abc, 3, out));
    EXPECT_EQ(hash_digest_length(static_cast<hash_alg>(6)), 0u);
}

TEST_F(Core, RandomFillsAndDiffers) {
    std::vector<unsigned char> a(64, 0), b(64, 0);
    ASSERT_EQ(cryvane_random(64, a.data()), 0);
    ASSERT_EQ(cryvane_random(64, b.data()), 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<unsigned char>(64, 0));
    EXPECT_NE(cryvane_random(0, a.data()), 0);
    EXPECT_NE(cryvane_random(-1, a.data()), 0);
}

TEST_F(Core, PrimeCallbackDeliversWhatIsAsked) {
    unsigned char buf[100];
    EXPECT_EQ(prng_read_callback(buf, 100, nullptr), 100);
    EXPECT_EQ(prng_read_callback(buf, 0, nullptr), 0);
}

// A forked child must not replay the bytes its parent reads next.
TEST_F(Core, ForkedChildDiverges) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    unsigned char mine[32];
    if (pid == 0) {
        const bool ok = cryvane_random(32, mine) == 0 && write(fds[1], mine, 32) == 32;
        _exit(ok ? 0 : 1);
    }
    ASSERT_EQ(cryvane_random(32, mine), 0);
    unsigned char child[32];
    ASSERT_EQ(read(fds[0], child, 32), 32);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(std::memcmp(mine, child, 32), 0);
    close(fds[0]);
    close(fds[1]);
}

// Threads reading module_prng at once, through both entry points: every
// read is served, and no two reads hand out the same bytes.
TEST_F(Core, ConcurrentReadsAreAllDistinct) {
    constexpr int kThreads = 6, kReads = 4000;
    std::vector<std::array<unsigned char, 16>> reads(kThreads * kReads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReads; ++i) {
                unsigned char* out = reads[static_cast<std::size_t>(t * kReads + i)].data();
                const bool ok = i % 2 ? cryvane_random(16, out) == 0 : prng_read_callback(out, 16, nullptr) == 16;
                if (!ok) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(std::adjacent_find(reads.begin(), reads.end()), reads.end()) << "two reads returned the same bytes";
}

// Threads that read random bytes in a loop until stopped; the destructor
// stops and joins them on every exit path of a test.
class BusyReaders {
public:
    explicit BusyReaders(int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                unsigned char buf[64];
                while (!stop_.load()) {
                    if (cryvane_random(sizeof buf, buf) != 0) ++failures_;
                    ++reads_;
                }
            });
    }
    ~BusyReaders() {
        stop_.store(true);
        for (auto& t : threads_) t.join();
    }
    BusyReaders(const BusyReaders&) = delete;
    BusyReaders& operator=(const BusyReaders&) = delete;
    long reads() const { return reads_.load(); }
    int failures() const { return failures_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> reads_{0};
    std::atomic<int> failures_{0};
    std::vector<std::thread> threads_;
};

// Reads exactly `count` bytes from fd, waiting at most `ms` milliseconds in
// all; false on a timeout, an error or end of file.
bool read_within(int fd, unsigned char* out, std::size_t count, int ms) {
    std::size_t got = 0;
    while (got < count) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, ms);
        if (ready <= 0) return false;
        const ssize_t n = read(fd, out + got, count - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// fork() while other threads are inside the generator. Without the fork
// handlers the child often inherits a taken lock whose owner does not exist
// in it, and its first read waits forever. Each forked process arms an alarm,
// so such a hang ends as a killed child, and the parent gives up waiting
// after a bound of its own. The child and a grandchild it forks (both read
// after that fork) must not share bytes with each other or with the parent.
TEST_F(Core, ForkWhileOtherThreadsReadLeavesTheChildAWorkingGenerator) {
    constexpr unsigned kChildSeconds = 10;
    constexpr int kParentWaitMs = 30000;
    BusyReaders readers(3);
    while (readers.reads() < 100) std::this_thread::yield();

    for (int round = 0; round < 25; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(kChildSeconds);
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                alarm(kChildSeconds);
                unsigned char bytes[32];
                _exit(cryvane_random(32, bytes) == 0 && write(fds[1], bytes, 32) == 32 ? 0 : 1);
            }
            unsigned char bytes[32];
            bool ok = grandchild > 0 && cryvane_random(32, bytes) == 0;
            int status = 0;
            ok = ok && waitpid(grandchild, &status, 0) == grandchild && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0 && write(fds[1], bytes, 32) == 32;
            _exit(ok ? 0 : 1);
        }
        close(fds[1]);
        unsigned char parent[32], family[64];  // family: the grandchild's bytes, then the child's
        ASSERT_EQ(cryvane_random(32, parent), 0);
        const bool delivered = read_within(fds[0], family, sizeof family, kParentWaitMs);
        close(fds[0]);
        if (!delivered) kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(delivered) << "round " << round << ": no bytes from the child or grandchild";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << round << ": child ended with status " << status;
        EXPECT_NE(std::memcmp(family, family + 32, 32), 0) << "grandchild repeats the child";
        EXPECT_NE(std::memcmp(parent, family + 32, 32), 0) << "child repeats the parent";
        EXPECT_NE(std::memcmp(parent, family, 32), 0) << "grandchild repeats the parent";
    }
    EXPECT_EQ(readers.failures(), 0);
}

bool short_source(unsigned char* buf, std::size_t count) {
    std::memset(buf, 0, count);
    return false;  // as if the OS delivered fewer bytes than asked
}

bool fixed_source(unsigned char* buf, std::size_t count) {
    std::memset(buf, 0x5a, count);
    return true;
}

std::vector<std::array<unsigned char, 16>> draws_after_fixed_seed(int count) {
    std::vector<std::array<unsigned char, 16>> draws(static_cast<std::size_t>(count));
    EXPECT_STATUS(kStatusOk, cryvane_startup_with(fixed_source));
    for (auto& d : draws) EXPECT_STATUS(kStatusOk, cryvane_random(16, d.data()));
    return draws;
}

// The same seed gives the same first reads; OS entropy fed in along the way
// then parts the streams, so no process lives on its start-up seed forever.
TEST_F(Core, GeneratorKeepsTakingInOsEntropy) {
    const auto a = draws_after_fixed_seed(200), b = draws_after_fixed_seed(200);
    ASSERT_STATUS(kStatusOk, cryvane_startup());
    EXPECT_EQ(a[0], b[0]);
    std::size_t same = 0;
    while (same < a.size() && a[same] == b[same]) ++same;
    EXPECT_GT(same, 1u);
    EXPECT_LT(same, a.size()) << "the streams never took in fresh entropy";
}

// A prime search stops at its next candidate once the caller asks it to.
TEST_F(Core, InterruptedCallerGetsNoMoreCandidates) {
    static std::atomic<bool> stop{false};
    set_interrupt_check([] { return stop.load(); });
    unsigned char buf[16];
    EXPECT_EQ(prng_read_callback(buf, 16, nullptr), 16);
    stop = true;
    EXPECT_TRUE(cryvane_interrupted());
    EXPECT_EQ(prng_read_callback(buf, 16, nullptr), 0);
    EXPECT_STATUS(kStatusOk, cryvane_random(16, buf));  // plain reads are not long work
    set_interrupt_check(nullptr);
    EXPECT_FALSE(cryvane_interrupted());
    EXPECT_EQ(prng_read_callback(buf, 16, nullptr), 16);
}

// Runs last in this suite's order: it leaves the generator unseeded, then
// seeds it again from the OS.
TEST_F(Core, StartupRefusesToRunUnseeded) {
    EXPECT_STATUS(kStatusNoEntropy, cryvane_startup_with(short_source));
    unsigned char buf[16];
    EXPECT_NE(cryvane_random(16, buf), 0);
    EXPECT_EQ(prng_read_callback(buf, 16, nullptr), 0);
    ASSERT_EQ(cryvane_startup(), 0);
    EXPECT_EQ(cryvane_random(16, buf), 0);
}

}  // namespace
