// Every SHA path built in (libtomcrypt's own; SHA-NI for SHA-1/224/256, AVX2
// for SHA-384/512: whichever this CPU runs) against the published CAVP
// vectors and against libtomcrypt's descriptors, through the descriptors' own
// init/process/done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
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

// The CAVP files of each hash (SHA-384/512 have no LongMsg file in the
// repository, for its size) and FIPS 180-2's digest of one million 'a'.
struct Kind {
    const char* name;
    const char* short_file;
    const char* long_file;
    const char* million_a;
};
constexpr Kind kSha1 = {"sha1", "sha/SHA1ShortMsg.rsp", "sha/SHA1LongMsg.rsp",
                        "34aa973cd4c4daa4f61eeb2bdbad27316534016f"};
constexpr Kind kSha224 = {"sha224", "sha/SHA224ShortMsg.rsp", "sha/SHA224LongMsg.rsp",
                          "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"};
constexpr Kind kSha256 = {"sha256", "sha/SHA256ShortMsg.rsp", "sha/SHA256LongMsg.rsp",
                          "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"};
constexpr Kind kSha384 = {"sha384", "sha/SHA384ShortMsg.rsp", nullptr,
                          "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b"
                          "07b8b3dc38ecc4ebae97ddd87f3d8985"};
constexpr Kind kSha512 = {"sha512", "sha/SHA512ShortMsg.rsp", nullptr,
                          "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                          "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"};

// One hash on one path, beside libtomcrypt's own descriptor for it.
struct Subject {
    std::string name;  // path and hash
    bool (*supported)();
    const ltc_hash_descriptor* desc;
    const ltc_hash_descriptor* reference;
    Kind kind;
    bool is_reference;
};

// gtest prints a parameter with its failures: the name says it all.
void PrintTo(const Subject& subject, std::ostream* os) { *os << subject.name; }

// Every hash of every path built in, both families.
std::vector<Subject> subjects() {
    std::vector<Subject> all;
    for (const sha_path* path : sha_paths)
        for (const auto& [kind, k] : {std::pair{sha_kind::sha1, kSha1}, std::pair{sha_kind::sha224, kSha224},
                                      std::pair{sha_kind::sha256, kSha256}})
            all.push_back({std::string(path->name) + "_" + k.name, path->supported, &path->descriptor(kind),
                           &sha_libtomcrypt_path.descriptor(kind), k, path == &sha_libtomcrypt_path});
    for (const sha512_path* path : sha512_paths)
        for (const auto& [kind, k] : {std::pair{sha512_kind::sha384, kSha384}, std::pair{sha512_kind::sha512, kSha512}})
            all.push_back({std::string(path->name) + "_" + k.name, path->supported, &path->descriptor(kind),
                           &sha512_libtomcrypt_path.descriptor(kind), k, path == &sha512_libtomcrypt_path});
    return all;
}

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

class ShaPath : public ::testing::TestWithParam<Subject> {
protected:
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " does not run on this CPU";
    }
    const ltc_hash_descriptor& desc() const { return *GetParam().desc; }
    const ltc_hash_descriptor& reference() const { return *GetParam().reference; }
    const Kind& kind() const { return GetParam().kind; }
    // The block size, and the padding boundary before the length field
    // (64 bits for SHA-1/256, 128 for SHA-384/512).
    std::size_t block() const { return desc().blocksize; }
    std::size_t length_field_at() const { return block() - block() / 8; }
};

// The registry finds a path's descriptor by libtomcrypt's name, and DER
// signatures take its OID: both must be libtomcrypt's.
TEST_P(ShaPath, DescriptorFieldsAreLibtomcrypts) {
    const ltc_hash_descriptor &d = desc(), &ref = reference();
    EXPECT_STREQ(d.name, ref.name);
    EXPECT_STREQ(d.name, kind().name);
    EXPECT_EQ(d.ID, ref.ID);
    EXPECT_EQ(d.hashsize, ref.hashsize);
    EXPECT_EQ(d.blocksize, ref.blocksize);
    EXPECT_EQ(d.OIDlen, ref.OIDlen);
    EXPECT_EQ(0, std::memcmp(d.OID, ref.OID, sizeof d.OID));
    EXPECT_EQ(d.test(), CRYPT_OK);
}

TEST_P(ShaPath, MatchesPublishedVectors) {
    for (const char* file : {kind().short_file, kind().long_file}) {
        if (file == nullptr) continue;
        int checked = 0;
        for (const auto& r : vectors::load(file)) {
            if (!r.has("Msg") || !r.has("MD")) continue;
            auto msg = vectors::hex(r.at("Msg"));
            msg.resize(std::stoul(r.at("Len")) / 8);  // "Msg = 00" stands for the empty message
            EXPECT_EQ(vectors::to_hex(digest(desc(), msg.data(), msg.size())), r.at("MD"))
                << file << " Len=" << r.at("Len");
            ++checked;
        }
        EXPECT_GT(checked, 0) << file;
    }
}

// A long message, whole and in pieces of a size that leaves every buffer
// position in turn.
TEST_P(ShaPath, MillionAMatchesPublishedDigest) {
    const Bytes msg(1000000, 'a');
    EXPECT_EQ(vectors::to_hex(digest(desc(), msg.data(), msg.size())), kind().million_a);
    EXPECT_EQ(vectors::to_hex(digest(desc(), msg.data(), msg.size(), {4999})), kind().million_a);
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
        ASSERT_EQ(digest(desc(), msg.data(), msg.size(), pieces), digest(reference(), msg.data(), msg.size()))
            << "trial " << trial << " length " << msg.size();
    }
}

// The message at every alignment: the block loads must not assume any. The
// lengths sit on either side of the padding boundary and of whole blocks,
// plus random ones.
TEST_P(ShaPath, EveryInputOffset) {
    std::mt19937 rng(11);
    const std::size_t b = block(), pad = length_field_at();
    const Bytes pool = random_bytes(rng, 64 + 2000);
    for (std::size_t offset = 0; offset < 64; ++offset) {
        const std::size_t random_length = rng() % 2000;
        for (std::size_t len : {pad - 1, pad, b, b + pad - 1, b + pad, 2 * b, std::size_t{700}, random_length})
            ASSERT_EQ(digest(desc(), pool.data() + offset, len), digest(reference(), pool.data() + offset, len))
                << "offset " << offset << " length " << len;
    }
}

// Input that ends just before an unreadable page: nothing past it is read,
// whether it arrives in one piece or in pieces, for every block count up to
// a few past the most one call of the compression function takes in at once.
TEST_P(ShaPath, InputEndingAtUnreadablePage) {
    std::mt19937 rng(13);
    for (std::size_t len = 0; len <= std::max<std::size_t>(260, 6 * block() + 4); ++len) {
        const Bytes msg = random_bytes(rng, len);
        const GuardedBytes guarded(msg);
        const Bytes expect = digest(reference(), msg.data(), len);
        ASSERT_EQ(digest(desc(), guarded.data(), len), expect) << "length " << len;
        ASSERT_EQ(digest(desc(), guarded.data(), len, {17}), expect) << "length " << len;
    }
}

// A null pointer is refused with a status (libtomcrypt's own functions abort
// the process on one, so only our paths are asked).
using OwnShaPath = ShaPath;

TEST_P(OwnShaPath, NullPointersAreRefused) {
    const ltc_hash_descriptor& d = desc();
    hash_state md;
    unsigned char out[64];
    EXPECT_EQ(d.init(nullptr), CRYPT_INVALID_ARG);
    ASSERT_EQ(d.init(&md), CRYPT_OK);
    EXPECT_EQ(d.process(nullptr, out, 1), CRYPT_INVALID_ARG);
    EXPECT_EQ(d.process(&md, nullptr, 1), CRYPT_INVALID_ARG);
    EXPECT_EQ(d.process(&md, nullptr, 0), CRYPT_OK);
    EXPECT_EQ(d.done(&md, nullptr), CRYPT_INVALID_ARG);
    ASSERT_EQ(d.done(&md, out), CRYPT_OK);
    EXPECT_EQ(Bytes(out, out + d.hashsize), digest(reference(), nullptr, 0));
}

std::string subject_name(const ::testing::TestParamInfo<Subject>& param) {
    return vectors::test_name(param.param.name);
}

std::vector<Subject> own_subjects() {
    std::vector<Subject> own;
    for (const Subject& s : subjects())
        if (!s.is_reference) own.push_back(s);
    return own;
}

INSTANTIATE_TEST_SUITE_P(, ShaPath, ::testing::ValuesIn(subjects()), subject_name);
INSTANTIATE_TEST_SUITE_P(, OwnShaPath, ::testing::ValuesIn(own_subjects()), subject_name);

// Start-up puts the fastest path of each family this CPU runs behind
// libtomcrypt's names, so cryvane_hash uses it, and the hash registry holds
// what it always held in the same slots: MD5 (libtomcrypt's), then SHA-1,
// SHA-224, SHA-256, SHA-384 and SHA-512.
TEST(ShaRegistry, StartupRegistersTheFastestPathsInTheirSlots) {
    ASSERT_EQ(cryvane_startup(), 0);
    if (sha_ni_path.supported()) {
        EXPECT_EQ(&sha_fastest_path(), &sha_ni_path);
    }
    // SHA-384/512: one of the paths built in, one this CPU runs, and not
    // libtomcrypt's where the CPU runs one of ours.
    const sha512_path& chosen = sha512_fastest_path();
    EXPECT_NE(std::find(std::begin(sha512_paths), std::end(sha512_paths), &chosen), std::end(sha512_paths));
    EXPECT_TRUE(chosen.supported()) << chosen.name;
    const bool ours_run = std::any_of(std::begin(sha512_paths) + 1, std::end(sha512_paths),
                                      [](const sha512_path* p) { return p->supported(); });
    EXPECT_EQ(&chosen != &sha512_libtomcrypt_path, ours_run) << chosen.name;
    const struct {
        const char* name;
        const ltc_hash_descriptor& registered;
    } expected[] = {
        {"md5", md5_desc},
        {"sha1", sha_fastest_path().descriptor(sha_kind::sha1)},
        {"sha224", sha_fastest_path().descriptor(sha_kind::sha224)},
        {"sha256", sha_fastest_path().descriptor(sha_kind::sha256)},
        {"sha384", sha512_fastest_path().descriptor(sha512_kind::sha384)},
        {"sha512", sha512_fastest_path().descriptor(sha512_kind::sha512)},
    };
    for (int slot = 0; slot < 6; ++slot) {
        EXPECT_EQ(find_hash(expected[slot].name), slot) << expected[slot].name;
        EXPECT_STREQ(hash_descriptor[slot].name, expected[slot].name);
        EXPECT_EQ(hash_descriptor[slot].process, expected[slot].registered.process) << expected[slot].name;
        EXPECT_EQ(hash_descriptor[slot].done, expected[slot].registered.done) << expected[slot].name;
    }
    EXPECT_EQ(hash_descriptor[6].name, nullptr);
}

}  // namespace
