// SM4: the block transform against GB/T 32907, and sm4_crypt on every path
// built in against the published vectors and against the block transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sm4.h"
#include "sm4_paths.h"
#include "sm4_reference.h"
#include "guarded_bytes.h"
#include "test_bytes.h"
#include "vectors.h"

namespace {

// Values of sm4_crypt's cbc and decrypt flags.
constexpr bool kEcb = false, kCbc = true;
constexpr bool kEncrypt = false, kDecrypt = true;

struct Direction {
    bool mode, enc_dec;
    const char* name;
};
constexpr Direction kDirections[] = {
    {kEcb, kEncrypt, "ECB encrypt"}, {kEcb, kDecrypt, "ECB decrypt"},
    {kCbc, kEncrypt, "CBC encrypt"}, {kCbc, kDecrypt, "CBC decrypt"},
};

std::size_t padded(std::size_t len) { return (len + 15) / 16 * 16; }

// What every path's sm4_crypt must produce.
Bytes reference(const Bytes& data, const unsigned char* key, const unsigned char* iv, const Direction& d) {
    return sm4_reference(data.data(), data.size(), key, iv, d.enc_dec != kEncrypt, d.mode == kCbc);
}

const Bytes kStandardKey = vectors::hex("0123456789abcdeffedcba9876543210");

// ---------------------------------------------------------------- the block transform

TEST(Sm4Block, StandardExample1WithItsRoundKeys) {
    // GB/T 32907 Example 1: key = plaintext, and the round keys it lists.
    const char* const round_keys[32] = {
        "f12186f9", "41662b61", "5a6ab19a", "7ba92077", "367360f4", "776a0c61", "b6bb89b3", "24763151",
        "a520307c", "b7584dbd", "c30753ed", "7ee55b57", "6988608c", "30d895b7", "44ba14af", "104495a1",
        "d120b428", "73b55fa3", "cc874966", "92244439", "e89e641f", "98ca015a", "c7159060", "99e1fd2e",
        "b79bd80c", "1d2115b0", "0e228aeb", "f1780c81", "428d3654", "62293496", "01cf72e5", "9124a012",
    };
    sm4_context ctx;
    sm4_key_expand(kStandardKey.data(), &ctx);
    for (int i = 0; i < 32; ++i) {
        const unsigned char word[4] = {static_cast<unsigned char>(ctx.rk[i] >> 24),
                                       static_cast<unsigned char>(ctx.rk[i] >> 16),
                                       static_cast<unsigned char>(ctx.rk[i] >> 8),
                                       static_cast<unsigned char>(ctx.rk[i])};
        EXPECT_EQ(vectors::to_hex(word, 4), round_keys[i]) << "rk[" << i << "]";
    }
    unsigned char out[16], back[16];
    sm4_encrypt_block(kStandardKey.data(), out, &ctx);
    EXPECT_EQ(vectors::to_hex(out, 16), "681edf34d206965e86b3e94f536e4246");
    sm4_decrypt_block(out, back, &ctx);
    EXPECT_EQ(Bytes(back, back + 16), kStandardKey);
}

TEST(Sm4Block, InPlaceEqualsSeparateAndDecryptionInverts) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 200; ++trial) {
        const Bytes key = random_bytes(rng, 16), plain = random_bytes(rng, 16);
        sm4_context ctx;
        sm4_key_expand(key.data(), &ctx);
        unsigned char separate[16], in_place[16], back[16];
        std::memcpy(in_place, plain.data(), 16);
        sm4_encrypt_block(plain.data(), separate, &ctx);
        sm4_encrypt_block(in_place, in_place, &ctx);
        ASSERT_EQ(0, std::memcmp(separate, in_place, 16));
        sm4_decrypt_block(separate, back, &ctx);
        sm4_decrypt_block(in_place, in_place, &ctx);
        ASSERT_EQ(Bytes(back, back + 16), plain);
        ASSERT_EQ(Bytes(in_place, in_place + 16), plain);
    }
}

// ---------------------------------------------------------------- sm4_crypt on every path

class Sm4Path : public ::testing::TestWithParam<const sm4_path*> {
protected:
    void SetUp() override {
        if (!path().supported()) GTEST_SKIP() << path().name << " needs instructions this CPU lacks";
    }
    const sm4_path& path() const { return *GetParam(); }

    Bytes crypt(const Bytes& data, const unsigned char* key, const unsigned char* iv, const Direction& d) const {
        Bytes out(padded(data.size()));
        sm4_crypt_with(path(), data.data(), static_cast<uint32_t>(data.size()), key, iv, d.enc_dec, d.mode,
                       out.data());
        return out;
    }
};

TEST_P(Sm4Path, KeyScheduleMatchesReference) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 100; ++trial) {
        const Bytes key = trial == 0 ? kStandardKey : random_bytes(rng, 16);
        sm4_context expected, got;
        sm4_key_expand(key.data(), &expected);
        path().key_expand(key.data(), &got);
        ASSERT_EQ(0, std::memcmp(expected.rk, got.rk, sizeof got.rk)) << vectors::to_hex(key);
    }
}

struct Published {
    std::string where;
    bool mode;
    Bytes key, iv, plain, cipher;
};

// The ECB and CBC records of the SM4 vector files.
std::vector<Published> published_ecb_cbc() {
    std::vector<Published> all;
    const auto add = [&](const std::string& file, const vectors::Record& r, bool mode, const char* key,
                         const char* iv, const char* plain, const char* cipher) {
        all.push_back({file + " " + r.at(key).substr(0, 8) + "/" + r.at(plain).substr(0, 8), mode,
                       vectors::hex(r.at(key)), mode == kCbc ? vectors::hex(r.at(iv)) : Bytes(16),
                       vectors::hex(r.at(plain)), vectors::hex(r.at(cipher))});
    };
    for (const auto& [file, mode] : {std::pair{"sm4/draft-ribose-cfrg-sm4-10-ecb.txt", kEcb},
                                     std::pair{"sm4/draft-ribose-cfrg-sm4-10-cbc.txt", kCbc}})
        for (const auto& r : vectors::load(file))
            if (r.has("CIPHERTEXT")) add(file, r, mode, "KEY", "IV", "PLAINTEXT", "CIPHERTEXT");
    for (const auto& r : vectors::load("sm4/evpciph_sm4.txt")) {
        if (!r.has("Cipher")) continue;
        if (r.at("Cipher") == "SM4-ECB") add("evpciph_sm4.txt", r, kEcb, "Key", "IV", "Plaintext", "Ciphertext");
        if (r.at("Cipher") == "SM4-CBC") add("evpciph_sm4.txt", r, kCbc, "Key", "IV", "Plaintext", "Ciphertext");
    }
    return all;
}

TEST_P(Sm4Path, PublishedEcbAndCbcVectors) {
    const auto all = published_ecb_cbc();
    ASSERT_EQ(all.size(), 4u + 2u + 5u);
    for (const auto& v : all) {
        const Direction enc{v.mode, kEncrypt, ""}, dec{v.mode, kDecrypt, ""};
        EXPECT_EQ(crypt(v.plain, v.key.data(), v.iv.data(), enc), v.cipher) << v.where;
        EXPECT_EQ(crypt(v.cipher, v.key.data(), v.iv.data(), dec), v.plain) << v.where;
    }
}

// Counter-mode records (CTR, and GCM's encryption part) are ECB encryptions
// of successive counter blocks XORed onto the data: more published outputs
// of the transform on unrelated inputs.
TEST_P(Sm4Path, PublishedCounterModeKeystreams) {
    struct Stream {
        std::string where;
        Bytes key, first_counter, plain, cipher;
        bool gcm;  // only the last 32 bits count, starting from IV || 2
    };
    std::vector<Stream> streams;
    for (const auto& r : vectors::load("sm4/draft-ribose-cfrg-sm4-10-ctr.txt"))
        if (r.has("CIPHERTEXT"))
            streams.push_back({"ribose CTR", vectors::hex(r.at("KEY")), vectors::hex(r.at("IV")),
                               vectors::hex(r.at("PLAINTEXT")), vectors::hex(r.at("CIPHERTEXT")), false});
    for (const auto& r : vectors::load("sm4/rfc8998.txt"))
        if (r.has("CIPHERTEXT")) {
            Bytes j = vectors::hex(r.at("IV"));
            j.insert(j.end(), {0, 0, 0, 2});
            streams.push_back({"RFC 8998 GCM", vectors::hex(r.at("KEY")), j, vectors::hex(r.at("PLAINTEXT")),
                               vectors::hex(r.at("CIPHERTEXT")), true});
        }
    ASSERT_EQ(streams.size(), 3u);
    for (const auto& s : streams) {
        Bytes counters;
        Bytes counter = s.first_counter;
        for (std::size_t at = 0; at < s.plain.size(); at += 16) {
            counters.insert(counters.end(), counter.begin(), counter.end());
            for (int i = 15; i >= (s.gcm ? 12 : 0); --i)
                if (++counter[i] != 0) break;
        }
        Bytes stream = crypt(counters, s.key.data(), nullptr, kDirections[0]);
        for (std::size_t i = 0; i < s.plain.size(); ++i) stream[i] ^= s.plain[i];
        stream.resize(s.plain.size());
        EXPECT_EQ(stream, s.cipher) << s.where;
    }
}

// Every length up to a few hundred bytes (every block count around the
// widest step and every partial-block size), the input at every offset
// within its buffer, both modes and both directions, and the same again in
// place; plus a few large messages.
TEST_P(Sm4Path, MatchesReferenceForEveryLengthAndOffset) {
    std::mt19937 rng(2);
    std::vector<std::size_t> lengths;
    for (std::size_t len = 0; len <= 300; ++len) lengths.push_back(len);
    for (std::size_t blocks = 300 / 16; blocks <= 2 * path().width + 1; ++blocks)
        for (std::size_t tail : {0u, 5u}) lengths.push_back(16 * blocks + tail);
    for (std::size_t len : {4096u, 65536u + 16u * 7u + 5u}) lengths.push_back(len);
    for (const std::size_t len : lengths) {
        const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), data = random_bytes(rng, len);
        const std::size_t offsets = len <= 300 ? 16 : 3;
        for (const Direction& d : kDirections) {
            const Bytes expected = reference(data, key.data(), iv.data(), d);
            for (std::size_t off = 0; off < offsets; ++off) {
                // Exactly sized buffers, so that a sanitizer sees any stray access.
                Bytes in(off + len), out(off + padded(len));
                std::copy(data.begin(), data.end(), in.begin() + static_cast<std::ptrdiff_t>(off));
                sm4_crypt_with(path(), in.data() + off, static_cast<uint32_t>(len), key.data(), iv.data(),
                               d.enc_dec, d.mode, out.data() + off);
                ASSERT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(off), out.end()), expected)
                    << d.name << " length " << len << " offset " << off;

                Bytes both(off + padded(len));
                std::copy(data.begin(), data.end(), both.begin() + static_cast<std::ptrdiff_t>(off));
                sm4_crypt_with(path(), both.data() + off, static_cast<uint32_t>(len), key.data(), iv.data(),
                               d.enc_dec, d.mode, both.data() + off);
                ASSERT_EQ(Bytes(both.begin() + static_cast<std::ptrdiff_t>(off), both.end()), expected)
                    << d.name << " in place, length " << len << " offset " << off;
            }
        }
    }
}

// The data, the key and the IV each end right before an unreadable page, so
// a read past any of them crashes the test; the result is still the
// zero-padded reference and the IV is left as it was.
TEST_P(Sm4Path, ReadsNothingPastDataKeyOrIv) {
    std::mt19937 rng(3);
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
    const GuardedBytes guarded_key(key), guarded_iv(iv);
    for (std::size_t len = 1; len <= 16 * path().width * 2 + 17; ++len) {
        const Bytes data = random_bytes(rng, len);
        const GuardedBytes guarded_data(data);
        for (const Direction& d : kDirections) {
            Bytes out(padded(len));
            sm4_crypt_with(path(), guarded_data.data(), static_cast<uint32_t>(len), guarded_key.data(),
                           guarded_iv.data(), d.enc_dec, d.mode, out.data());
            ASSERT_EQ(out, reference(data, key.data(), iv.data(), d)) << d.name << " length " << len;
            ASSERT_EQ(0, std::memcmp(guarded_iv.data(), iv.data(), 16));
        }
    }
}

// 17 bytes: the first output block is that of the first 16 bytes alone, and
// the whole output is that of the data followed by 15 zero bytes.
TEST_P(Sm4Path, PartialLastBlockIsZeroFilled) {
    std::mt19937 rng(4);
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), data = random_bytes(rng, 17);
    Bytes zero_filled(data);
    zero_filled.resize(32, 0);
    for (const Direction& d : kDirections) {
        const Bytes out = crypt(data, key.data(), iv.data(), d);
        ASSERT_EQ(out.size(), 32u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), crypt(Bytes(data.begin(), data.begin() + 16), key.data(),
                                                              iv.data(), d))
            << d.name;
        EXPECT_EQ(out, crypt(zero_filled, key.data(), iv.data(), d)) << d.name;
    }
}

TEST_P(Sm4Path, RoundTripsAndModeIdentities) {
    std::mt19937 rng(5);
    for (std::size_t blocks : {1u, 2u, 3u, 17u, 64u, 100u}) {
        const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), data = random_bytes(rng, 16 * blocks);
        for (bool mode : {kEcb, kCbc}) {
            const Bytes cipher = crypt(data, key.data(), iv.data(), {mode, kEncrypt, ""});
            EXPECT_NE(cipher, data);
            EXPECT_EQ(crypt(cipher, key.data(), iv.data(), {mode, kDecrypt, ""}), data) << int(mode) << " " << blocks;
        }
        // CBC with a zero IV on one block is ECB.
        const Bytes first(data.begin(), data.begin() + 16), zero_iv(16, 0);
        EXPECT_EQ(crypt(first, key.data(), zero_iv.data(), {kCbc, kEncrypt, ""}),
                  crypt(first, key.data(), nullptr, {kEcb, kEncrypt, ""}));
    }
    // ECB gives equal ciphertext blocks for equal plaintext blocks.
    const Bytes repeated = [] {
        Bytes b;
        for (int i = 0; i < 40; ++i) b.insert(b.end(), kStandardKey.begin(), kStandardKey.end());
        return b;
    }();
    const Bytes ecb = crypt(repeated, kStandardKey.data(), nullptr, kDirections[0]);
    for (std::size_t at = 0; at < ecb.size(); at += 16)
        EXPECT_EQ(vectors::to_hex(&ecb[at], 16), "681edf34d206965e86b3e94f536e4246") << at;
}

// The path's own functions as sm4_path promises them: any block count, zero
// included, and `chain` left holding the last ciphertext block, so that a
// message fed in two calls, split at any block, gives what one call gives.
// Splits next to either end make lone-block calls with a chaining value.
TEST_P(Sm4Path, ChainCarriesAcrossCalls) {
    std::mt19937 rng(8);
    const std::size_t blocks = path().width + 3;
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), data = random_bytes(rng, 16 * blocks);
    sm4_context ctx;
    path().key_expand(key.data(), &ctx);
    for (const Direction& d : kDirections) {
        const Bytes expected = reference(data, key.data(), iv.data(), d);
        const Bytes& ciphertext = d.enc_dec == kEncrypt ? expected : data;
        for (std::size_t split = 0; split <= blocks; ++split) {
            Bytes out(data.size());
            unsigned char chain[16];
            std::memcpy(chain, iv.data(), 16);
            const auto call = [&](std::size_t from, std::size_t count) {
                const unsigned char* in = data.data() + 16 * from;
                unsigned char* to = out.data() + 16 * from;
                if (d.mode == kEcb)
                    path().ecb(&ctx, d.enc_dec, in, to, count);
                else if (d.enc_dec == kDecrypt)
                    path().cbc_decrypt(&ctx, chain, in, to, count);
                else
                    path().cbc_encrypt(&ctx, chain, in, to, count);
            };
            call(0, split);
            call(split, blocks - split);
            ASSERT_EQ(out, expected) << d.name << " split after block " << split;
            if (d.mode == kCbc) {
                ASSERT_EQ(Bytes(chain, chain + 16), Bytes(ciphertext.end() - 16, ciphertext.end()))
                    << d.name << " split after block " << split;
            }
        }
    }
}

TEST_P(Sm4Path, EmptyDataWritesNothing) {
    unsigned char out[16];
    for (const Direction& d : kDirections) {
        std::memset(out, 0xA5, sizeof out);
        sm4_crypt_with(path(), kStandardKey.data(), 0, kStandardKey.data(), kStandardKey.data(), d.enc_dec, d.mode,
                       out);
        EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0xA5)) << d.name;
    }
}

// GB/T 32907 Example 2 on the path's lone-block code, there and back, and on
// as many copies of the block as the path transforms in one step.
TEST_P(Sm4Path, StandardExample2MillionTimes) {
    const std::string expected = "595298c7c6fd271f0402f804c33d3f66";
    sm4_context ctx;
    path().key_expand(kStandardKey.data(), &ctx);
    Bytes one(kStandardKey);
    for (int i = 0; i < 1000000; ++i) path().ecb(&ctx, false, one.data(), one.data(), 1);
    EXPECT_EQ(vectors::to_hex(one), expected);
    for (int i = 0; i < 1000000; ++i) path().ecb(&ctx, true, one.data(), one.data(), 1);
    EXPECT_EQ(one, kStandardKey);

    Bytes many;
    for (std::size_t i = 0; i < path().width; ++i) many.insert(many.end(), kStandardKey.begin(), kStandardKey.end());
    for (int i = 0; i < 1000000; ++i) path().ecb(&ctx, false, many.data(), many.data(), path().width);
    for (std::size_t at = 0; at < many.size(); at += 16)
        ASSERT_EQ(vectors::to_hex(&many[at], 16), expected) << at;
}

INSTANTIATE_TEST_SUITE_P(Every, Sm4Path, ::testing::ValuesIn(sm4_paths),
                         [](const ::testing::TestParamInfo<const sm4_path*>& param_info) {
                             return std::string(param_info.param->name);
                         });

// The public entry point runs one of the built-in paths, one this CPU has,
// and agrees with the reference.
TEST(Sm4Crypt, RunsABuiltInSupportedPathAndAgrees) {
    const sm4_path& chosen = sm4_fastest_path();
    EXPECT_NE(std::find(std::begin(sm4_paths), std::end(sm4_paths), &chosen), std::end(sm4_paths)) << chosen.name;
    EXPECT_TRUE(chosen.supported()) << chosen.name;
    std::mt19937 rng(6);
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), data = random_bytes(rng, 1000);
    for (const Direction& d : kDirections) {
        Bytes out(padded(data.size()));
        sm4_crypt(data.data(), static_cast<uint32_t>(data.size()), key.data(), iv.data(), d.enc_dec, d.mode,
                  out.data());
        EXPECT_EQ(out, reference(data, key.data(), iv.data(), d)) << d.name;
    }
}

}  // namespace
