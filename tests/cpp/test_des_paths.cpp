// DES and triple DES on every path built in (libtomcrypt's des/des3, the
// scalar table-free code, AVX-512), each registered in libtomcrypt and run
// through its ECB, CBC and OMAC functions, against the NIST files and
// against libtomcrypt's own descriptors; and through the cipher dispatch and
// cryvane_omac with the path registered as "des" and "3des".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core.h"
#include "des_paths.h"
#include "guarded_bytes.h"
#include "slot_results.h"
#include "status_assert.h"
#include "test_bytes.h"
#include "vectors.h"

namespace {

constexpr auto kEcb = cipher_mode::ecb, kCbc = cipher_mode::cbc;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A key of one of the forms the ciphers take: single DES, two-key and
// three-key triple DES, and the triple-DES forms that collapse to single DES.
struct KeyForm {
    bool triple;
    const char* name;
    Bytes (*make)(std::mt19937&);
};
const KeyForm kKeyForms[] = {
    {false, "DES", [](std::mt19937& rng) { return random_bytes(rng, 8); }},
    {true, "3DES K1K2K3", [](std::mt19937& rng) { return random_bytes(rng, 24); }},
    {true, "3DES K1K2", [](std::mt19937& rng) { return random_bytes(rng, 16); }},
    {true, "3DES K1K1K2", [](std::mt19937& rng) {
         const Bytes a = random_bytes(rng, 8);
         return concat({a, a, random_bytes(rng, 8)});
     }},
    {true, "3DES K1K1", [](std::mt19937& rng) {
         const Bytes a = random_bytes(rng, 8);
         return concat({a, a});
     }},
};

class DesPath : public ::testing::TestWithParam<const des_path*> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(cryvane_startup(), 0); }
    void SetUp() override {
        if (!path().supported()) GTEST_SKIP() << path().name << " needs instructions this CPU lacks";
        for (bool triple : {false, true}) {
            slot_[triple] = des_path_slot(path(), triple);
            reference_[triple] = des_path_slot(des_libtomcrypt_path, triple);
            ASSERT_GE(slot_[triple], 0);
            ASSERT_GE(reference_[triple], 0);
        }
    }
    // Whatever a test switched "des" and "3des" to, start-up's choice is back for the next.
    void TearDown() override { des_use_path(des_fastest_path()); }

    const des_path& path() const { return *GetParam(); }
    const ltc_cipher_descriptor& descriptor(bool triple) const { return triple ? *path().des3 : *path().des; }
    int slot_[2] = {-1, -1}, reference_[2] = {-1, -1};
};

// What libtomcrypt and the dispatch see of the descriptors is des_desc's and
// des3_desc's, statuses of key setup included: the round count is checked
// before the key length, 0 rounds is the default, and every key length but
// the cipher's own is refused with CRYPT_INVALID_KEYSIZE.
TEST_P(DesPath, DescriptorsBehaveAsLibtomcrypts) {
    for (bool triple : {false, true}) {
        const ltc_cipher_descriptor& d = descriptor(triple);
        const ltc_cipher_descriptor& ref = triple ? des3_desc : des_desc;
        EXPECT_STREQ(d.name, ref.name);
        EXPECT_EQ(d.ID, ref.ID);
        EXPECT_EQ(d.min_key_length, ref.min_key_length);
        EXPECT_EQ(d.max_key_length, ref.max_key_length);
        EXPECT_EQ(d.block_length, ref.block_length);
        EXPECT_EQ(d.default_rounds, ref.default_rounds);
        EXPECT_EQ(d.test(), CRYPT_OK);
        const Bytes key(40, 0x5C);
        for (int key_len = 0; key_len <= 40; ++key_len) {
            for (int rounds : {0, 1, 15, 16, 17, 48}) {
                symmetric_key ours, theirs;
                EXPECT_EQ(d.setup(key.data(), key_len, rounds, &ours), ref.setup(key.data(), key_len, rounds, &theirs))
                    << d.name << " " << key_len << " bytes, " << rounds << " rounds";
            }
            int asked = key_len, suggested = key_len;
            EXPECT_EQ(d.keysize(&asked), ref.keysize(&suggested));
            EXPECT_EQ(asked, suggested);
        }
    }
}

// The schedule lies within the bytes the dispatch and OMAC wipe
// (sizeof(des_key), sizeof(des3_key)): key setup leaves everything after
// them alone.
TEST_P(DesPath, KeySetupWritesOnlyWhatIsWiped) {
    for (const auto& [triple, key_len, wiped] :
         {std::tuple{false, 8, sizeof(des_key)}, {true, 16, sizeof(des3_key)}, {true, 24, sizeof(des3_key)}}) {
        symmetric_key skey;
        std::memset(&skey, 0xA5, sizeof skey);
        ASSERT_EQ(descriptor(triple).setup(Bytes(24, 1).data(), key_len, 0, &skey), CRYPT_OK);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&skey);
        for (std::size_t i = wiped; i < sizeof skey; ++i)
            ASSERT_EQ(bytes[i], 0xA5) << key_len << "-byte key wrote byte " << i;
    }
}

// The KAT and MMT files, every record both ways in every key form it allows,
// through libtomcrypt's modes in the path's own slots and through the
// dispatch with the path registered as "des" and "3des"; the TDES CMAC files
// through cryvane_omac.
TEST_P(DesPath, NistFilesThroughModesDispatchAndOmac) {
    ASSERT_GE(des_use_path(path()), 0);
    std::size_t records = 0;
    for (const char* file :
         {"des/TECBinvperm.rsp", "des/TCBCinvperm.rsp", "des/TECBpermop.rsp", "des/TCBCpermop.rsp",
          "des/TECBsubtab.rsp", "des/TCBCsubtab.rsp", "des/TECBvarkey.rsp", "des/TCBCvarkey.rsp",
          "des/TECBvartext.rsp", "des/TCBCvartext.rsp", "tdes/TECBMMT1.rsp", "tdes/TCBCMMT1.rsp",
          "tdes/TECBMMT2.rsp", "tdes/TCBCMMT2.rsp", "tdes/TECBMMT3.rsp", "tdes/TCBCMMT3.rsp"}) {
        const cipher_mode mode = std::strstr(file, "CBC") ? kCbc : kEcb;
        for (const vectors::Record& r : vectors::load(file)) {
            if (!r.has("CIPHERTEXT")) continue;
            ++records;
            const Bytes plain = vectors::hex(r.at("PLAINTEXT")), cipher = vectors::hex(r.at("CIPHERTEXT"));
            const Bytes iv = mode == kCbc ? vectors::hex(r.at("IV")) : Bytes(8);
            std::vector<std::pair<bool, Bytes>> keys;
            if (r.has("KEYs")) {
                const Bytes k = vectors::hex(r.at("KEYs"));
                keys = {{false, k}, {true, concat({k, k, k})}, {true, concat({k, k})}};
            } else {
                const Bytes k1 = vectors::hex(r.at("KEY1")), k2 = vectors::hex(r.at("KEY2")),
                            k3 = vectors::hex(r.at("KEY3"));
                keys = {{true, concat({k1, k2, k3})}};
                if (k3 == k1) keys.emplace_back(true, concat({k1, k2}));
            }
            for (const auto& [triple, key] : keys) {
                const std::string where = std::string(file) + " " + r.section + " COUNT " + r.at("COUNT") + ", " +
                                          std::to_string(key.size()) + "-byte key";
                EXPECT_EQ(mode_result(slot_[triple], {mode, true, ""}, key, iv, plain), cipher) << where;
                EXPECT_EQ(mode_result(slot_[triple], {mode, false, ""}, key, iv, cipher), plain) << where;
                const bool enc = r.section == "ENCRYPT";
                const Bytes& in = enc ? plain : cipher;
                Bytes out(in.size() + 32);
                ASSERT_STATUS(kStatusOk,
                              cryvane_symmetric_cipher(triple ? cipher_alg::tdes : cipher_alg::des, in.data(),
                                                       static_cast<int32_t>(in.size()), key.data(),
                                                       static_cast<int32_t>(key.size()), iv.data(),
                                                       enc ? cipher_direction::encrypt : cipher_direction::decrypt,
                                                       mode, out.data()))
                    << where;
                out.resize(in.size());
                EXPECT_EQ(out, enc ? cipher : plain) << where << " (dispatch)";
            }
        }
    }
    EXPECT_EQ(records, 2u * (128 + 64 + 38 + 112 + 128) + 6u * 20);

    std::size_t tags = 0;
    for (const char* file : {"cmac/CMACGenTDES2.rsp", "cmac/CMACGenTDES3.rsp"})
        for (const vectors::Record& r : vectors::load(file)) {
            if (!r.has("Mac")) continue;
            const Bytes key = concat({vectors::hex(r.at("Key1")), vectors::hex(r.at("Key2")), vectors::hex(r.at("Key3"))});
            Bytes msg = vectors::hex(r.at("Msg"));
            msg.resize(std::stoul(r.at("Mlen")));
            const Bytes mac = vectors::hex(r.at("Mac"));
            unsigned char tag[16];
            uint32_t len = 0;
            const unsigned char none[1] = {};
            ASSERT_STATUS(kStatusOk, cryvane_omac(cipher_alg::tdes, msg.empty() ? none : msg.data(),
                                                  static_cast<uint32_t>(msg.size()), key.data(),
                                                  static_cast<uint32_t>(key.size()), tag, &len));
            ASSERT_EQ(len, 8u);
            EXPECT_EQ(Bytes(tag, tag + mac.size()), mac) << file << " Count " << r.at("Count");
            ++tags;
        }
    EXPECT_EQ(tags, 2u * 96);
}

// Random keys of every form and messages of 0 to 40 blocks and of the sizes
// around the wide kernels' steps, input and output each at every offset
// within an 8-byte word, exactly sized, and the same in place:
// libtomcrypt's descriptors give the expected bytes, and OMAC's tags agree.
TEST_P(DesPath, MatchesLibtomcryptForEveryLengthOffsetAndKeyForm) {
    std::mt19937 rng(21);
    std::vector<std::size_t> lengths;
    for (std::size_t blocks = 0; blocks <= 40; ++blocks) lengths.push_back(blocks);
    for (std::size_t blocks : {63, 64, 65, 511, 512, 513, 1023, 1024, 1100}) lengths.push_back(blocks);
    for (const KeyForm& form : kKeyForms) {
        for (std::size_t blocks : lengths) {
            const std::size_t len = 8 * blocks;
            const Bytes key = form.make(rng), iv = random_bytes(rng, 8), data = random_bytes(rng, len);
            const int slot = slot_[form.triple], reference = reference_[form.triple];
            // Every offset for short messages, a few for long ones: the
            // kernels read and write whole words the same way at any of them.
            const std::size_t offsets = blocks <= 40 ? 8 : 2;
            for (const Direction& d : kDirections) {
                const Bytes expected = mode_result(reference, d, key, iv, data);
                for (std::size_t off = 0; off < offsets; ++off) {
                    const std::size_t out_off = (off * 5 + 3) % 8;
                    Bytes in(off + len), out(out_off + len);
                    std::copy(data.begin(), data.end(), in.begin() + static_cast<std::ptrdiff_t>(off));
                    Bytes chain(iv);
                    ASSERT_EQ(mode_call(slot, d, key, chain.data(), in.data() + off, out.data() + out_off, len), 0);
                    ASSERT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(out_off), out.end()), expected)
                        << form.name << ", " << d.name << ", " << blocks << " blocks, offsets " << off << "/" << out_off;
                    chain = iv;
                    ASSERT_EQ(mode_call(slot, d, key, chain.data(), in.data() + off, in.data() + off, len), 0);
                    ASSERT_EQ(Bytes(in.begin() + static_cast<std::ptrdiff_t>(off), in.end()), expected)
                        << form.name << ", " << d.name << " in place, " << blocks << " blocks, offset " << off;
                }
            }
            if (blocks <= 40 || blocks == 1100) {
                const Bytes msg(data.begin(), data.end() - (blocks % 3 == 0 && blocks != 0 ? 3 : 0));
                ASSERT_EQ(omac_tag(slot, key, msg), omac_tag(reference, key, msg)) << form.name << " " << msg.size();
            }
        }
    }
}

// The descriptors' lone-block functions, which OMAC and libtomcrypt's
// per-block loops call, in place too.
TEST_P(DesPath, SingleBlocksMatchLibtomcrypt) {
    std::mt19937 rng(22);
    for (int trial = 0; trial < 500; ++trial) {
        const KeyForm& form = kKeyForms[trial % std::size(kKeyForms)];
        const Bytes key = form.make(rng), block = random_bytes(rng, 8);
        const ltc_cipher_descriptor& d = descriptor(form.triple);
        const ltc_cipher_descriptor& ref = form.triple ? des3_desc : des_desc;
        symmetric_key ours, theirs;
        ASSERT_EQ(d.setup(key.data(), static_cast<int>(key.size()), 0, &ours), CRYPT_OK);
        ASSERT_EQ(ref.setup(key.data(), static_cast<int>(key.size()), 0, &theirs), CRYPT_OK);
        unsigned char a[8], b[8], in_place[8];
        ASSERT_EQ(d.ecb_encrypt(block.data(), a, &ours), CRYPT_OK);
        ASSERT_EQ(ref.ecb_encrypt(block.data(), b, &theirs), CRYPT_OK);
        ASSERT_EQ(0, std::memcmp(a, b, 8)) << form.name << " " << trial;
        ASSERT_EQ(d.ecb_decrypt(block.data(), a, &ours), CRYPT_OK);
        ASSERT_EQ(ref.ecb_decrypt(block.data(), b, &theirs), CRYPT_OK);
        ASSERT_EQ(0, std::memcmp(a, b, 8)) << form.name << " " << trial;
        std::memcpy(in_place, block.data(), 8);
        ASSERT_EQ(d.ecb_encrypt(in_place, in_place, &ours), CRYPT_OK);
        ASSERT_EQ(d.ecb_decrypt(in_place, in_place, &ours), CRYPT_OK);
        ASSERT_EQ(Bytes(in_place, in_place + 8), block) << form.name << " " << trial;
    }
}

// The four weak and twelve semi-weak DES keys (SP 800-67 3.3.2) are
// accepted and behave as the standard says: a weak key's encryption is its
// own inverse, and a semi-weak key's is undone by its partner's. Triple DES
// built from them takes them too.
TEST_P(DesPath, WeakAndSemiWeakKeys) {
    const char* const pairs[][2] = {
        {"0101010101010101", "0101010101010101"}, {"fefefefefefefefe", "fefefefefefefefe"},
        {"e0e0e0e0f1f1f1f1", "e0e0e0e0f1f1f1f1"}, {"1f1f1f1f0e0e0e0e", "1f1f1f1f0e0e0e0e"},
        {"011f011f010e010e", "1f011f010e010e01"}, {"01e001e001f101f1", "e001e001f101f101"},
        {"01fe01fe01fe01fe", "fe01fe01fe01fe01"}, {"1fe01fe00ef10ef1", "e01fe01ff10ef10e"},
        {"1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e"}, {"e0fee0fef1fef1fe", "fee0fee0fef1fef1"},
    };
    std::mt19937 rng(23);
    const Bytes data = random_bytes(rng, 8 * 70), iv = random_bytes(rng, 8);
    for (const auto& pair : pairs) {
        const Bytes k = vectors::hex(pair[0]), partner = vectors::hex(pair[1]);
        const Bytes once = mode_result(slot_[0], kDirections[0], k, iv, data);
        EXPECT_EQ(once, mode_result(reference_[0], kDirections[0], k, iv, data)) << pair[0];
        EXPECT_EQ(mode_result(slot_[0], kDirections[0], partner, iv, once), data) << pair[0] << " then " << pair[1];
        for (const Bytes& key : {concat({k, partner}), concat({k, partner, k}), concat({k, k, partner})})
            for (const Direction& d : kDirections)
                EXPECT_EQ(mode_result(slot_[1], d, key, iv, data), mode_result(reference_[1], d, key, iv, data))
                    << pair[0] << " " << key.size() << "-byte key, " << d.name;
    }
}

// Input and output each end right before an unreadable page, separately and
// in place, for every block count up to two widest steps and more; the
// multi-block hooks take 0 blocks without touching anything.
TEST_P(DesPath, TouchesNothingPastInputOrOutput) {
    std::mt19937 rng(24);
    std::vector<std::size_t> counts;
    for (std::size_t blocks = 1; blocks <= 2 * path().width + 17 && blocks <= 80; ++blocks) counts.push_back(blocks);
    for (std::size_t blocks : {2 * path().width - 1, 2 * path().width, 2 * path().width + 1}) counts.push_back(blocks);
    for (const KeyForm& form : {kKeyForms[0], kKeyForms[1]}) {
        const Bytes key = form.make(rng), iv = random_bytes(rng, 8);
        for (std::size_t blocks : counts) {
            const Bytes data = random_bytes(rng, 8 * blocks);
            for (const Direction& d : kDirections) {
                const Bytes expected = mode_result(reference_[form.triple], d, key, iv, data);
                const GuardedBytes in(data), out(Bytes(data.size())), both(data);
                Bytes chain(iv);
                ASSERT_EQ(mode_call(slot_[form.triple], d, key, chain.data(), in.data(), out.data(), data.size()), 0);
                ASSERT_EQ(Bytes(out.data(), out.data() + data.size()), expected) << d.name << " " << blocks;
                chain = iv;
                ASSERT_EQ(mode_call(slot_[form.triple], d, key, chain.data(), both.data(), both.data(), data.size()), 0);
                ASSERT_EQ(Bytes(both.data(), both.data() + data.size()), expected) << d.name << " in place " << blocks;
            }
        }
        const ltc_cipher_descriptor& desc = descriptor(form.triple);
        symmetric_key skey;
        ASSERT_EQ(desc.setup(key.data(), static_cast<int>(key.size()), 0, &skey), CRYPT_OK);
        const GuardedBytes nothing(Bytes{});
        Bytes chain(iv);
        if (desc.accel_ecb_encrypt) {
            EXPECT_EQ(desc.accel_ecb_encrypt(nothing.data(), nothing.data(), 0, &skey), CRYPT_OK);
        }
        if (desc.accel_ecb_decrypt) {
            EXPECT_EQ(desc.accel_ecb_decrypt(nothing.data(), nothing.data(), 0, &skey), CRYPT_OK);
        }
        if (desc.accel_cbc_encrypt) {
            EXPECT_EQ(desc.accel_cbc_encrypt(nothing.data(), nothing.data(), 0, chain.data(), &skey), CRYPT_OK);
        }
        if (desc.accel_cbc_decrypt) {
            EXPECT_EQ(desc.accel_cbc_decrypt(nothing.data(), nothing.data(), 0, chain.data(), &skey), CRYPT_OK);
        }
        EXPECT_EQ(chain, iv);
    }
}

// A CBC message fed in two calls at any block boundary gives the bytes of one
// call: the hooks hand the chaining value back through the IV.
TEST_P(DesPath, CbcChainsAcrossCalls) {
    std::mt19937 rng(25);
    const Bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 8), data = random_bytes(rng, 8 * 600);
    for (const Direction& d : {kDirections[2], kDirections[3]}) {
        const Bytes whole = mode_result(reference_[1], d, key, iv, data);
        for (std::size_t split : {0, 1, 2, 3, 17, 64, 299, 511, 512, 513, 599, 600}) {
            symmetric_CBC cbc;
            ASSERT_EQ(cbc_start(slot_[1], iv.data(), key.data(), 24, 0, &cbc), CRYPT_OK);
            Bytes out(data.size());
            for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 8 * split}, {8 * split, data.size()}}) {
                if (to == from) continue;
                ASSERT_EQ(d.encrypt ? cbc_encrypt(&data[from], &out[from], to - from, &cbc)
                                    : cbc_decrypt(&data[from], &out[from], to - from, &cbc),
                          CRYPT_OK);
            }
            cbc_done(&cbc);
            ASSERT_EQ(out, whole) << d.name << " split after " << split << " blocks";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Every, DesPath, ::testing::ValuesIn(des_paths),
                         [](const ::testing::TestParamInfo<const des_path*>& param_info) {
                             return std::string(param_info.param->name);
                         });

// Start-up registers the widest path this CPU runs as "des" and "3des", in
// the slots libtomcrypt's descriptors always had, before "aes".
TEST(DesStartup, RegistersTheChosenPathInTheUsualSlots) {
    ASSERT_EQ(cryvane_startup(), 0);
    const des_path& chosen = des_fastest_path();
    EXPECT_NE(std::find(std::begin(des_paths), std::end(des_paths), &chosen), std::end(des_paths)) << chosen.name;
    EXPECT_TRUE(chosen.supported()) << chosen.name;
    EXPECT_EQ(&chosen == &des_avx512_path, cpu_supports_target(CRYVANE_DES_AVX512_TARGET));
    EXPECT_EQ(find_cipher("des"), 0);
    EXPECT_EQ(find_cipher("3des"), 1);
    EXPECT_EQ(find_cipher("aes"), 2);
    EXPECT_EQ(0, std::memcmp(&cipher_descriptor[0], chosen.des, sizeof(ltc_cipher_descriptor)));
    EXPECT_EQ(0, std::memcmp(&cipher_descriptor[1], chosen.des3, sizeof(ltc_cipher_descriptor)));
}

}  // namespace
