// The core hash and random operations, below the Python layer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "vectors.h"

namespace {

class Core : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(cryvane_startup(), 0); }
};

std::string digest_hex(uint8_t type, const std::vector<unsigned char>& msg,
                       std::size_t chunk = kHashChunk) {
    unsigned char out[kMaxDigest];
    EXPECT_EQ(cryvane_hash(type, msg.data(), msg.size(), out, chunk), 0);
    return vectors::to_hex(out, hash_digest_length(type));
}

struct VectorFile {
    uint8_t type;
    const char* file;
};

TEST_F(Core, HashMatchesPublishedVectors) {
    const VectorFile files[] = {
        {0, "md5/rfc-1321.txt"},           {1, "sha/SHA1ShortMsg.rsp"},   {1, "sha/SHA1LongMsg.rsp"},
        {2, "sha/SHA224ShortMsg.rsp"},     {2, "sha/SHA224LongMsg.rsp"},  {3, "sha/SHA256ShortMsg.rsp"},
        {3, "sha/SHA256LongMsg.rsp"},      {4, "sha/SHA384ShortMsg.rsp"}, {5, "sha/SHA512ShortMsg.rsp"},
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
    for (uint8_t type = 0; type < kHashSelectors; ++type) {
        const std::string whole = digest_hex(type, msg);
        for (std::size_t chunk : {1u, 3u, 63u, 64u, 65u, 127u, 128u, 999u})
            EXPECT_EQ(digest_hex(type, msg, chunk), whole) << int(type) << " chunk " << chunk;
    }
}

TEST_F(Core, HashRejectsUnknownSelector) {
    unsigned char out[kMaxDigest];
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(cryvane_hash(6, abc, 3, out), kStatusBadSelector);
    EXPECT_EQ(cryvane_hash(255, abc, 3, out), kStatusBadSelector);
    EXPECT_EQ(hash_digest_length(6), 0u);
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

bool short_source(unsigned char* buf, std::size_t count) {
    std::memset(buf, 0, count);
    return false;  // as if the OS delivered fewer bytes than asked
}

// Runs last in this suite's order: it leaves the generator unseeded, then
// seeds it again from the OS.
TEST_F(Core, StartupRefusesToRunUnseeded) {
    EXPECT_EQ(cryvane_startup_with(short_source), kStatusNoEntropy);
    unsigned char buf[16];
    EXPECT_NE(cryvane_random(16, buf), 0);
    EXPECT_EQ(prng_read_callback(buf, 16, nullptr), 0);
    ASSERT_EQ(cryvane_startup(), 0);
    EXPECT_EQ(cryvane_random(16, buf), 0);
}

}  // namespace
