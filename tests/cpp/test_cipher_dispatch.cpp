// The symmetric cipher dispatch and OMAC below the Python layer: the statuses
// and guards that the wrappers never let a Python caller reach.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core.h"
#include "status_assert.h"
#include "vectors.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The four algorithms every loop below runs over; the tests cast other integers to cipher_alg to
// reach the dispatch's refusals.
constexpr auto kDes = cipher_alg::des, k3Des = cipher_alg::tdes, kAes = cipher_alg::aes, kSm4 = cipher_alg::sm4;
constexpr auto kEcb = cipher_mode::ecb, kCbc = cipher_mode::cbc;
constexpr auto kEncrypt = cipher_direction::encrypt, kDecrypt = cipher_direction::decrypt;
// Output buffers start filled with this byte, so untouched() can show which bytes a call left
// alone.
constexpr unsigned char kSentinel = 0xA5;

class Dispatch : public ::testing::Test {
protected:
    // Runs once before any test in the suite, so the dispatch can find its ciphers by name; a bad
    // status fails setup.
    static void SetUpTestSuite() { ASSERT_STATUS(kStatusOk, cryvane_startup()); }
};

// Deterministic, non-constant bytes: byte i is start + 13 * i modulo 256, so filled(3, 1) gives 01
// 0e 1b.
Bytes filled(std::size_t n, unsigned char start) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + 13 * i);
    return b;
}

// True when every byte still holds kSentinel; an empty vector counts as untouched.
bool untouched(const Bytes& out) {
    for (unsigned char c : out)
        if (c != kSentinel) return false;
    return true;
}

// SP 800-38A F.2.1: the core operation on its own, the anchor of the rest.
TEST_F(Dispatch, AesCbcExample) {
    const Bytes key = vectors::hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = vectors::hex("000102030405060708090a0b0c0d0e0f");
    const Bytes pt = vectors::hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    // The 32 spare sentinel bytes after the 32 data bytes reveal any write past the data length.
    Bytes out(pt.size() + 32, kSentinel);
    ASSERT_STATUS(kStatusOk, cryvane_symmetric_cipher(kAes, pt.data(), 32, key.data(), 16, iv.data(), kEncrypt, kCbc, out.data()));
    EXPECT_EQ(vectors::to_hex(out.data(), 32),
              "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    // a library cipher writes exactly the data length
    EXPECT_TRUE(untouched(Bytes(out.begin() + 32, out.end())));
}

// The wrappers only ever pass 0 and 1; the core's contract is "anything else decrypts".
TEST_F(Dispatch, AnyNonzeroDirectionDecrypts) {
    const Bytes key = filled(16, 1), iv = filled(16, 2), data = filled(48, 3);
    // 200 is neither encrypt nor decrypt, so it exercises the dispatch's fallback branch.
    const auto other_value = static_cast<cipher_direction>(200);
    for (cipher_alg alg : {kDes, k3Des, kAes, kSm4}) {
        for (cipher_mode mode : {kEcb, kCbc}) {
            // Both buffers start zeroed and are compared whole, spare bytes included, so the two
            // calls must write exactly the same bytes.
            Bytes one(48 + 32), other(48 + 32);
            // DES takes an 8-byte key; 16 bytes suits two-key triple DES, AES-128 and SM4.
            const int32_t key_len = alg == kDes ? 8 : 16;
            ASSERT_STATUS(kStatusOk, cryvane_symmetric_cipher(alg, data.data(), 48, key.data(), key_len, iv.data(), kDecrypt, mode, one.data()));
            ASSERT_STATUS(kStatusOk, cryvane_symmetric_cipher(alg, data.data(), 48, key.data(), key_len, iv.data(), other_value, mode, other.data()));
            EXPECT_EQ(one, other) << int(alg) << " mode " << int(mode);
        }
    }
}

TEST_F(Dispatch, UnknownSelectorsAreStatusThree) {
    const Bytes key = filled(16, 1), iv = filled(16, 2), data = filled(16, 3);
    Bytes out(16 + 32, kSentinel);
    // 4 is the first value past the four known algorithms, and 255 is the largest byte value.
    for (int alg : {4, 255})
        EXPECT_STATUS(kStatusBadSelector, cryvane_symmetric_cipher(static_cast<cipher_alg>(alg), data.data(), 16, key.data(), 16,
                                                                   iv.data(), kEncrypt, kEcb, out.data()));
    // SM4 included: an unknown mode is never run as ECB
    for (cipher_alg alg : {kDes, k3Des, kAes, kSm4})
        for (int mode : {2, 4, 255})
            EXPECT_STATUS(kStatusBadSelector, cryvane_symmetric_cipher(alg, data.data(), 16, key.data(), 16, iv.data(), kEncrypt,
                                                                       static_cast<cipher_mode>(mode), out.data()))
                << int(alg) << " mode " << mode;
    // One buffer is shared by all 14 refused calls, so this single check covers every one of them.
    EXPECT_TRUE(untouched(out));
    EXPECT_EQ(cipher_block_size(kDes), 8u);
    EXPECT_EQ(cipher_block_size(k3Des), 8u);
    EXPECT_EQ(cipher_block_size(kAes), 16u);
    EXPECT_EQ(cipher_block_size(kSm4), 16u);
    // An unknown algorithm yields block size 0 rather than an error.
    EXPECT_EQ(cipher_block_size(static_cast<cipher_alg>(4)), 0u);
}

// libtomcrypt would end the process on any of these; the dispatch refuses them.
TEST_F(Dispatch, NullPointersAndNegativeLengthsAreRefused) {
    const Bytes key = filled(32, 1), iv = filled(16, 2), data = filled(32, 3);
    Bytes out(32 + 32, kSentinel);
    for (cipher_alg alg : {kDes, k3Des, kAes, kSm4}) {
        const int32_t key_len = alg == kDes ? 8 : 16;
        for (cipher_mode mode : {kEcb, kCbc}) {
            // The lambda fixes algorithm, mode and direction, so each check below changes only the
            // pointer or length under test.
            auto call = [&](const unsigned char* d, int32_t dl, const unsigned char* k, int32_t kl,
                            const unsigned char* v, unsigned char* o) {
                return cryvane_symmetric_cipher(alg, d, dl, k, kl, v, kEncrypt, mode, o);
            };
            EXPECT_STATUS(CRYPT_INVALID_ARG, call(nullptr, 16, key.data(), key_len, iv.data(), out.data()));
            // A null data pointer is refused even when the length is 0.
            EXPECT_STATUS(CRYPT_INVALID_ARG, call(nullptr, 0, key.data(), key_len, iv.data(), out.data()));
            EXPECT_STATUS(CRYPT_INVALID_ARG, call(data.data(), 16, nullptr, key_len, iv.data(), out.data()));
            EXPECT_STATUS(CRYPT_INVALID_ARG, call(data.data(), 16, key.data(), key_len, iv.data(), nullptr));
            EXPECT_STATUS(CRYPT_INVALID_ARG, call(data.data(), -16, key.data(), key_len, iv.data(), out.data()));
            EXPECT_STATUS(CRYPT_INVALID_ARG, call(data.data(), 16, key.data(), -1, iv.data(), out.data()));
            // A missing IV is an error only in CBC mode; ECB never uses one.
            const int no_iv = call(data.data(), 16, key.data(), key_len, nullptr, out.data());
            if (mode == kCbc)
                EXPECT_STATUS(CRYPT_INVALID_ARG, no_iv) << int(alg);
            else
                EXPECT_STATUS(kStatusOk, no_iv) << int(alg);  // ECB needs none
        }
    }
}

TEST_F(Dispatch, LibraryRefusalsWriteNothing) {
    const Bytes key = filled(32, 1), iv = filled(16, 2), data = filled(40, 3);
    struct Case {
        cipher_alg alg;
        int32_t data_len, key_len;
        int status;
    };
    // Data lengths 12, 20 and 9 are not multiples of the block size (8, 16, 8 bytes), so they give
    // CRYPT_INVALID_ARG. Key lengths 7, 20, 17, 15 and 0 are not sizes the cipher takes, so they
    // give CRYPT_INVALID_KEYSIZE.
    const Case cases[] = {
        {kDes, 12, 8, CRYPT_INVALID_ARG},       {kAes, 20, 16, CRYPT_INVALID_ARG},
        {k3Des, 9, 24, CRYPT_INVALID_ARG},      {kDes, 8, 7, CRYPT_INVALID_KEYSIZE},
        {k3Des, 8, 20, CRYPT_INVALID_KEYSIZE},  {kAes, 16, 17, CRYPT_INVALID_KEYSIZE},
        // the SM4 driver always reads 16 key bytes
        {kSm4, 16, 15, CRYPT_INVALID_KEYSIZE},  {kSm4, 16, 0, CRYPT_INVALID_KEYSIZE},
    };
    for (const Case& c : cases) {
        for (cipher_mode mode : {kEcb, kCbc}) {
            // Each case gets a fresh buffer, so a write by one case cannot hide or be blamed on
            // another.
            Bytes out(40 + 32, kSentinel);
            EXPECT_STATUS(c.status, cryvane_symmetric_cipher(c.alg, data.data(), c.data_len, key.data(), c.key_len,
                                                             iv.data(), kEncrypt, mode, out.data()))
                << int(c.alg) << " " << c.data_len << " " << c.key_len;
            EXPECT_TRUE(untouched(out));
        }
    }
}

// An SM4 partial block is written whole into the room the caller provides.
TEST_F(Dispatch, Sm4PartialBlockUsesTheRoundedUpRoom) {
    const Bytes key = filled(16, 1), data = filled(17, 3);
    Bytes out(17 + 32, kSentinel);
    // SM4 accepts 17 bytes, unlike AES with 20 above. The 17 bytes round up to two 16-byte blocks,
    // so the call may fill the first 32 bytes of output, and only the bytes beyond that are
    // checked.
    ASSERT_STATUS(kStatusOk, cryvane_symmetric_cipher(kSm4, data.data(), 17, key.data(), 16, nullptr, kEncrypt, kEcb, out.data()));
    EXPECT_TRUE(untouched(Bytes(out.begin() + 32, out.end())));
}

TEST_F(Dispatch, UnregisteredCipherIsReported) {
    const Bytes key = filled(8, 1), data = filled(8, 3);
    unsigned char out[8 + 32];
    unsigned char tag[16];
    // 99 is a sentinel: a refused OMAC call must leave the tag length unchanged.
    uint32_t tag_len = 99;
    // Whichever implementation start-up registered as "des" goes, and comes back.
    const int slot = find_cipher("des");
    ASSERT_GE(slot, 0);
    // A copy is kept before unregistering, because the registry slot is what gets removed and the
    // copy is needed to put the cipher back.
    const ltc_cipher_descriptor des = cipher_descriptor[slot];
    ASSERT_EQ(unregister_cipher(&des), CRYPT_OK);
    // The two entry points report the missing cipher differently: the dispatch passes on
    // CRYPT_INVALID_CIPHER, while OMAC returns its own kStatusNotRegistered.
    EXPECT_STATUS(CRYPT_INVALID_CIPHER, cryvane_symmetric_cipher(kDes, data.data(), 8, key.data(), 8, nullptr, kEncrypt, kEcb, out));
    EXPECT_STATUS(kStatusNotRegistered, cryvane_omac(kDes, data.data(), 8, key.data(), 8, tag, &tag_len));
    EXPECT_EQ(tag_len, 99u);
    // Re-registration must land in the same slot, so the last call here and later tests find "des"
    // where start-up put it.
    ASSERT_EQ(register_cipher(&des), slot);
    EXPECT_STATUS(kStatusOk, cryvane_symmetric_cipher(kDes, data.data(), 8, key.data(), 8, nullptr, kEncrypt, kEcb, out));
}

TEST_F(Dispatch, OmacStatusesAndTagLength) {
    const Bytes key = vectors::hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes msg = vectors::hex("6bc1bee22e409f96e93d7e117393172a");
    unsigned char tag[16];
    uint32_t tag_len = 0;
    ASSERT_STATUS(kStatusOk, cryvane_omac(kAes, msg.data(), 16, key.data(), 16, tag, &tag_len));
    // The reported tag length equals the block size: 16 bytes for AES, and 8 for DES below.
    EXPECT_EQ(tag_len, 16u);
    EXPECT_EQ(vectors::to_hex(tag, 16), "070a16b46b4d4144f79bdd9dd04a287c");  // RFC 4493 example 2
    // DES OMAC uses only the first 8 bytes of the AES key buffer, since the key length passed is
    // 8.
    ASSERT_STATUS(kStatusOk, cryvane_omac(kDes, msg.data(), 16, key.data(), 8, tag, &tag_len));
    EXPECT_EQ(tag_len, 8u);

    // Every refusal leaves the tag length as it was.
    tag_len = 77;
    // OMAC refuses SM4 as a bad selector, even though the cipher dispatch runs SM4.
    EXPECT_STATUS(kStatusBadSelector, cryvane_omac(kSm4, msg.data(), 16, key.data(), 16, tag, &tag_len));
    EXPECT_STATUS(kStatusBadSelector, cryvane_omac(static_cast<cipher_alg>(200), msg.data(), 16, key.data(), 16, tag, &tag_len));
    EXPECT_STATUS(CRYPT_INVALID_KEYSIZE, cryvane_omac(kAes, msg.data(), 16, key.data(), 15, tag, &tag_len));
    // As with the cipher, a null message is refused even with length 0.
    EXPECT_STATUS(CRYPT_INVALID_ARG, cryvane_omac(kAes, nullptr, 0, key.data(), 16, tag, &tag_len));
    EXPECT_STATUS(CRYPT_INVALID_ARG, cryvane_omac(kAes, msg.data(), 16, nullptr, 16, tag, &tag_len));
    EXPECT_STATUS(CRYPT_INVALID_ARG, cryvane_omac(kAes, msg.data(), 16, key.data(), 16, nullptr, &tag_len));
    EXPECT_EQ(tag_len, 77u);
    // A null tag-length pointer is checked last and on its own, since there is no length left to
    // observe after it.
    EXPECT_STATUS(CRYPT_INVALID_ARG, cryvane_omac(kAes, msg.data(), 16, key.data(), 16, tag, nullptr));
}

}  // namespace
