// Every SHA-1/224/256 path built in (libtomcrypt's own, SHA-NI: whichever this
// CPU runs) against the published CAVP vectors and against libtomcrypt's
// descriptors, through the descriptors' own init/process/done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core.h"
#include "guarded_bytes.h"
#include "sha_paths.h"
#include "test_bytes.h"
#include "vectors.h"

namespace {

struct Kind {
    sha_kind kind;
    const char* name;
    const char* short_file;
    const char* long_file;
};
constexpr Kind kKinds[] = {
    {sha_kind::sha1, "sha1", "sha/SHA1ShortMsg.rsp", "sha/SHA1LongMsg.rsp"},
    {sha_kind::sha224, "sha224", "sha/SHA224ShortMsg.rsp", "sha/SHA224LongMsg.rsp"},
    {sha_kind::sha256, "sha256", "sha/SHA256ShortMsg.rsp", "sha/SHA256LongMsg.rsp"},
};

// The digest of data through `d`, handed over in the given piece sizes
// (cycled; one piece of everything when empty).
Bytes digest(const ltc_hash_descriptor& d, const unsigned char* data, std::size_t len,
             const std::vector<std::size_t>& pieces = {}) {
    hash_state md;
    EXPECT_EQ(d.init(&md), CRYPT_OK);
    std::size_t done = 0;
    for (std::size_t i = 0; done < len; ++i) {
        const std::size_t want = pieces.empty() ? len : pieces[i % pieces.size()];
        const std::size_t piece = std::min(want, len - done);
        EXPECT_EQ(d.process(&md, data + done, static_cast<unsigned long>(piece)), CRYPT_OK);
        done += piece;
    }
    Bytes out(d.hashsize);
    EXPECT_EQ(d.done(&md, out.data()), CRYPT_OK);
    return out;
}

const ltc_hash_descriptor& reference(sha_kind kind) { return sha_libtomcrypt_path.descriptor(kind); }

class ShaPath : public ::testing::TestWithParam<const sha_path*> {
protected:
    void SetUp() override {
        if (!GetParam()->supported()) GTEST_SKIP() << GetParam()->name << " does not run on this CPU";
    }
    const ltc_hash_descriptor& desc(sha_kind kind) const { return GetParam()->descriptor(kind); }
};

// The registry finds a path's descriptor by libtomcrypt's name, and DER
// signatures take its OID: both must be libtomcrypt's.
TEST_P(ShaPath, DescriptorFieldsAreLibtomcrypts) {
    for (const Kind& k : kKinds) {
        const ltc_hash_descriptor &d = desc(k.kind), &ref = reference(k.kind);
        EXPECT_STREQ(d.name, ref.name);
        EXPECT_STREQ(d.name, k.name);
        EXPECT_EQ(d.ID, ref.ID);
        EXPECT_EQ(d.hashsize, ref.hashsize);
        EXPECT_EQ(d.blocksize, ref.blocksize);
        EXPECT_EQ(d.OIDlen, ref.OIDlen);
        EXPECT_EQ(0, std::memcmp(d.OID, ref.OID, sizeof d.OID)) << k.name;
        EXPECT_EQ(d.test(), CRYPT_OK) << k.name;
    }
}

TEST_P(ShaPath, MatchesPublishedVectors) {
    for (const Kind& k : kKinds)
        for (const char* file : {k.short_file, k.long_file}) {
            int checked = 0;
            for (const auto& r : vectors::load(file)) {
                if (!r.has("Msg") || !r.has("MD")) continue;
                auto msg = vectors::hex(r.at("Msg"));
                msg.resize(std::stoul(r.at("Len")) / 8);  // "Msg = 00" stands for the empty message
                EXPECT_EQ(vectors::to_hex(digest(desc(k.kind), msg.data(), msg.size())), r.at("MD"))
                    << file << " Len=" << r.at("Len");
                ++checked;
            }
            EXPECT_GT(checked, 0) << file;
        }
}

// Random messages fed in random pieces of 1..200 bytes, so that the buffered
// tail, the direct multi-block path and the switch between them meet at every
// position relative to the block boundary.
TEST_P(ShaPath, RandomPiecesMatchLibtomcrypt) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const Bytes msg = random_bytes(rng, rng() % 2000);
        std::vector<std::size_t> pieces(1 + rng() % 12);
        for (auto& p : pieces) p = 1 + rng() % 200;
        for (const Kind& k : kKinds)
            ASSERT_EQ(digest(desc(k.kind), msg.data(), msg.size(), pieces),
                      digest(reference(k.kind), msg.data(), msg.size()))
                << k.name << " trial " << trial << " length " << msg.size();
    }
}

// The message at every alignment: the block loads must not assume any.
TEST_P(ShaPath, EveryInputOffset) {
    std::mt19937 rng(11);
    const Bytes pool = random_bytes(rng, 64 + 700);
    for (std::size_t offset = 0; offset < 64; ++offset)
        for (std::size_t len : {55u, 56u, 64u, 119u, 120u, 128u, 700u})
            for (const Kind& k : kKinds)
                ASSERT_EQ(digest(desc(k.kind), pool.data() + offset, len),
                          digest(reference(k.kind), pool.data() + offset, len))
                    << k.name << " offset " << offset << " length " << len;
}

// Input that ends just before an unreadable page: nothing past it is read,
// whether it arrives in one piece or in pieces.
TEST_P(ShaPath, InputEndingAtUnreadablePage) {
    std::mt19937 rng(13);
    for (std::size_t len = 0; len <= 260; ++len) {
        const Bytes msg = random_bytes(rng, len);
        const GuardedBytes guarded(msg);
        for (const Kind& k : kKinds) {
            const Bytes expect = digest(reference(k.kind), msg.data(), len);
            ASSERT_EQ(digest(desc(k.kind), guarded.data(), len), expect) << k.name << " length " << len;
            ASSERT_EQ(digest(desc(k.kind), guarded.data(), len, {17}), expect) << k.name << " length " << len;
        }
    }
}

std::string path_name(const ::testing::TestParamInfo<const sha_path*>& param) {
    return vectors::test_name(param.param->name);
}

INSTANTIATE_TEST_SUITE_P(, ShaPath, ::testing::ValuesIn(sha_paths), path_name);

// A null pointer is refused with a status (libtomcrypt's own functions abort
// the process on one).
TEST(ShaNi, NullPointersAreRefused) {
    if (!sha_ni_path.supported()) GTEST_SKIP() << "no SHA instructions on this CPU";
    for (const Kind& k : kKinds) {
        const ltc_hash_descriptor& d = sha_ni_path.descriptor(k.kind);
        hash_state md;
        unsigned char out[32];
        EXPECT_EQ(d.init(nullptr), CRYPT_INVALID_ARG);
        ASSERT_EQ(d.init(&md), CRYPT_OK);
        EXPECT_EQ(d.process(nullptr, out, 1), CRYPT_INVALID_ARG);
        EXPECT_EQ(d.process(&md, nullptr, 1), CRYPT_INVALID_ARG);
        EXPECT_EQ(d.process(&md, nullptr, 0), CRYPT_OK);
        EXPECT_EQ(d.done(&md, nullptr), CRYPT_INVALID_ARG);
        ASSERT_EQ(d.done(&md, out), CRYPT_OK);
        EXPECT_EQ(Bytes(out, out + d.hashsize), digest(reference(k.kind), nullptr, 0)) << k.name;
    }
}


// Start-up puts the fastest path this CPU runs behind libtomcrypt's names,
// so cryvane_hash uses it.
TEST(ShaRegistry, StartupRegistersTheFastestPath) {
    ASSERT_EQ(cryvane_startup(), 0);
    if (sha_ni_path.supported()) {
        EXPECT_EQ(&sha_fastest_path(), &sha_ni_path);
    }
    for (const Kind& k : kKinds) {
        const int slot = find_hash(k.name);
        ASSERT_GE(slot, 0) << k.name;
        EXPECT_EQ(hash_descriptor[slot].process, sha_fastest_path().descriptor(k.kind).process) << k.name;
    }
}

}  // namespace
