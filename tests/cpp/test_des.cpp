// DES and triple DES through the cipher dispatch and cryvane_omac, with the
// path start-up registered (test_des_paths.cpp runs every path), against the
// NIST files: every record in both directions and in every key form the
// record allows.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "core.h"
#include "status_assert.h"
#include "vectors.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr auto kDes = cipher_alg::des, k3Des = cipher_alg::tdes;
constexpr auto kEcb = cipher_mode::ecb, kCbc = cipher_mode::cbc;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct KeyForm {
    cipher_alg alg;
    Bytes key;
    const char* name;
};

// The keys a record stands for. The KAT files give one DES key, which is
// also triple DES with K1 = K2 = K3 (three-key and two-key forms); the MMT
// files give three keys, two-key when K3 = K1 and single DES when all agree.
std::vector<KeyForm> key_forms(const vectors::Record& r) {
    if (r.has("KEYs")) {
        const Bytes k = vectors::hex(r.at("KEYs"));
        return {{kDes, k, "DES"}, {k3Des, concat({k, k, k}), "3DES K1K1K1"}, {k3Des, concat({k, k}), "3DES K1K1"}};
    }
    const Bytes k1 = vectors::hex(r.at("KEY1")), k2 = vectors::hex(r.at("KEY2")), k3 = vectors::hex(r.at("KEY3"));
    std::vector<KeyForm> forms = {{k3Des, concat({k1, k2, k3}), "3DES K1K2K3"}};
    if (k3 == k1) forms.push_back({k3Des, concat({k1, k2}), "3DES K1K2"});
    if (k1 == k2 && k2 == k3) forms.push_back({kDes, k1, "DES"});
    return forms;
}

Bytes crypt(const KeyForm& k, cipher_mode mode, bool encrypt, const Bytes& iv, const Bytes& in) {
    Bytes out(in.size() + 32);
    EXPECT_STATUS(kStatusOk, cryvane_symmetric_cipher(k.alg, in.data(), static_cast<int32_t>(in.size()),
                                                      k.key.data(), static_cast<int32_t>(k.key.size()), iv.data(),
                                                      encrypt ? cipher_direction::encrypt : cipher_direction::decrypt,
                                                      mode, out.data()));
    out.resize(in.size());
    return out;
}

struct CipherFile {
    const char* file;
    cipher_mode mode;
    std::size_t records;
};

// Every des/ and tdes/ file, with its record count.
constexpr CipherFile kCipherFiles[] = {
    {"des/TECBinvperm.rsp", kEcb, 128}, {"des/TCBCinvperm.rsp", kCbc, 128}, {"des/TECBpermop.rsp", kEcb, 64},
    {"des/TCBCpermop.rsp", kCbc, 64},   {"des/TECBsubtab.rsp", kEcb, 38},   {"des/TCBCsubtab.rsp", kCbc, 38},
    {"des/TECBvarkey.rsp", kEcb, 112},  {"des/TCBCvarkey.rsp", kCbc, 112},  {"des/TECBvartext.rsp", kEcb, 128},
    {"des/TCBCvartext.rsp", kCbc, 128}, {"tdes/TECBMMT1.rsp", kEcb, 20},    {"tdes/TCBCMMT1.rsp", kCbc, 20},
    {"tdes/TECBMMT2.rsp", kEcb, 20},    {"tdes/TCBCMMT2.rsp", kCbc, 20},    {"tdes/TECBMMT3.rsp", kEcb, 20},
    {"tdes/TCBCMMT3.rsp", kCbc, 20},
};

void PrintTo(const CipherFile& f, std::ostream* os) { *os << f.file; }

class DesFile : public ::testing::TestWithParam<CipherFile> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(cryvane_startup(), 0); }
};

TEST_P(DesFile, EveryRecordBothWaysInEveryKeyForm) {
    const CipherFile& f = GetParam();
    std::size_t records = 0;
    for (const vectors::Record& r : vectors::load(f.file)) {
        if (!r.has("CIPHERTEXT")) continue;
        ++records;
        const Bytes plain = vectors::hex(r.at("PLAINTEXT")), cipher = vectors::hex(r.at("CIPHERTEXT"));
        const Bytes iv = f.mode == kCbc ? vectors::hex(r.at("IV")) : Bytes(8);
        for (const KeyForm& k : key_forms(r)) {
            const std::string where = std::string(f.file) + " " + r.section + " COUNT " + r.at("COUNT") + " " + k.name;
            EXPECT_EQ(crypt(k, f.mode, true, iv, plain), cipher) << where;
            EXPECT_EQ(crypt(k, f.mode, false, iv, cipher), plain) << where;
        }
    }
    EXPECT_EQ(records, f.records);
}

INSTANTIATE_TEST_SUITE_P(Nist, DesFile, ::testing::ValuesIn(kCipherFiles),
                         [](const auto& p) { return vectors::test_name(p.param.file); });

struct CmacFile {
    const char* file;
    std::size_t records, full_length;  // records, and those whose tag is the whole block
};

// The SP 800-38B examples (pyca's copy: KEY1..3, MESSAGE, OUTPUT) and the
// CAVP generation files (Key1..3, Msg cut to Mlen bytes, Mac of Tlen bytes,
// the leftmost bytes of the tag).
constexpr CmacFile kCmacFiles[] = {
    {"cmac/nist-800-38b-3des.txt", 8, 8},
    {"cmac/CMACGenTDES2.rsp", 96, 0},
    {"cmac/CMACGenTDES3.rsp", 96, 48},
};

void PrintTo(const CmacFile& f, std::ostream* os) { *os << f.file; }

class TdesCmacFile : public ::testing::TestWithParam<CmacFile> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(cryvane_startup(), 0); }
};

TEST_P(TdesCmacFile, EveryRecordInEveryKeyForm) {
    const CmacFile& f = GetParam();
    const bool pyca = std::string(f.file).find("nist-800-38b") != std::string::npos;
    std::size_t records = 0, full_length = 0;
    for (const vectors::Record& r : vectors::load(f.file)) {
        if (!r.has(pyca ? "OUTPUT" : "Mac")) continue;
        ++records;
        const Bytes k1 = vectors::hex(r.at(pyca ? "KEY1" : "Key1")), k2 = vectors::hex(r.at(pyca ? "KEY2" : "Key2")),
                    k3 = vectors::hex(r.at(pyca ? "KEY3" : "Key3"));
        Bytes msg = vectors::hex(r.at(pyca ? "MESSAGE" : "Msg"));
        if (!pyca) msg.resize(std::stoul(r.at("Mlen")));  // "Msg = 00" stands for the empty message
        const Bytes mac = vectors::hex(r.at(pyca ? "OUTPUT" : "Mac"));
        full_length += mac.size() == 8;
        std::vector<Bytes> keys = {concat({k1, k2, k3})};
        if (k3 == k1) keys.push_back(concat({k1, k2}));
        for (const Bytes& key : keys) {
            unsigned char tag[16];
            uint32_t len = 0;
            const unsigned char none[1] = {};
            ASSERT_STATUS(kStatusOk, cryvane_omac(k3Des, msg.empty() ? none : msg.data(),
                                                  static_cast<uint32_t>(msg.size()), key.data(),
                                                  static_cast<uint32_t>(key.size()), tag, &len));
            ASSERT_EQ(len, 8u);
            EXPECT_EQ(Bytes(tag, tag + mac.size()), mac)
                << f.file << " COUNT " << r.at(pyca ? "COUNT" : "Count") << ", " << key.size() << "-byte key";
        }
    }
    EXPECT_EQ(records, f.records);
    EXPECT_EQ(full_length, f.full_length);
}

INSTANTIATE_TEST_SUITE_P(Nist, TdesCmacFile, ::testing::ValuesIn(kCmacFiles),
                         [](const auto& p) { return vectors::test_name(p.param.file); });

}  // namespace
