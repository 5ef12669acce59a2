// Big integers, primes and RSA below the Python layer. The C++ suite runs
// with leak detection under the sanitizer build, so failure paths are
// exercised here as well as results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core.h"
#include "mont.h"
#include "mont_ifma.h"
#include "prime_test.h"
#include "rsa.h"
#include "rsa_testing.h"
#include "status_assert.h"
#include "vectors.h"

namespace {

using ByteString = std::vector<unsigned char>;

class Rsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(cryvane_startup(), 0); }
};

void set_bytes(mp_int* value, const ByteString& bytes) {
    ASSERT_EQ(import_bytes(value, bytes.data(), bytes.size()), MP_OKAY);
}

// Big-endian bytes of a hex number (the RSADP file writes some exponents with
// an odd number of digits).
ByteString number(const std::string& hex) { return vectors::hex(hex); }

void set_hex(mp_int* value, const std::string& hex) { set_bytes(value, number(hex)); }

void set_u64(mp_int* value, uint64_t v) { mp_set_u64(value, v); }

std::string natural_hex(const mp_int* value) {
    ByteString out(mp_ubin_size(value));
    EXPECT_EQ(export_fixed_width(value, out.data(), out.size()), MP_OKAY);
    return vectors::to_hex(out);
}

ByteString padded(const std::string& hex, std::size_t width) {
    ByteString v = number(hex);
    while (v.size() > width && v.front() == 0) v.erase(v.begin());
    v.insert(v.begin(), width - v.size(), 0);
    return v;
}

ByteString random_bytes(std::size_t len) {
    ByteString out(len);
    EXPECT_EQ(cryvane_random(static_cast<int>(len), out.data()), kStatusOk);
    return out;
}

// Puts the CRT switches back to their defaults however a test ends.
struct DefaultCrtSwitches {
    DefaultCrtSwitches() = default;
    DefaultCrtSwitches(const DefaultCrtSwitches&) = delete;
    DefaultCrtSwitches& operator=(const DefaultCrtSwitches&) = delete;
    ~DefaultCrtSwitches() {
        rsa_testing_set_blinding(true);
        rsa_testing_inject_crt_faults(0);
        rsa_testing_set_exponentiation(CrtExponentiation::kChosen);
    }
};

// Every exponentiation path this CPU runs, each forced in turn.
std::vector<CrtExponentiation> exponentiation_paths() {
    std::vector<CrtExponentiation> paths = {CrtExponentiation::kPortable};
    if (rsa_testing_ifma_supported()) paths.push_back(CrtExponentiation::kIfma);
    return paths;
}

const char* path_name(CrtExponentiation path) {
    return path == CrtExponentiation::kIfma ? "ifma" : path == CrtExponentiation::kPortable ? "portable" : "chosen";
}

// ---------------------------------------------------------------- byte form

TEST(RsaBytes, ImportReadsUnsignedBigEndian) {
    BigInt a, b;
    ASSERT_EQ(init_status(a, b), MP_OKAY);
    const unsigned char none[1] = {0xAA};
    ASSERT_EQ(import_bytes(a, none, 0), MP_OKAY);
    EXPECT_EQ(mp_iszero(a.get()), MP_YES);

    set_bytes(a, {0x00, 0x00, 0x05});
    set_bytes(b, {0x05});
    EXPECT_EQ(mp_cmp(a, b), MP_EQ);
    EXPECT_EQ(mp_cmp_d(a, 5u), MP_EQ);

    set_hex(a, "0102030405060708090a0b0c0d0e0f10");  // more than one 60-bit digit
    EXPECT_EQ(natural_hex(a), "0102030405060708090a0b0c0d0e0f10");

    // Refused before a byte is read.
    EXPECT_EQ(import_bytes(a, none, kMaxBytes + 1), MP_VAL);
}

TEST(RsaBytes, ExportFixedWidth) {
    const struct {
        const char* value;
        std::size_t width;
        const char* expected;
    } cases[] = {
        {"", 4, "00000000"},  {"", 0, ""},         {"05", 3, "000005"},      {"000005", 1, "05"},
        {"0102", 2, "0102"},  {"ff", 1, "ff"},     {"c0ffee", 8, "0000000000c0ffee"},
    };
    for (const auto& c : cases) {
        BigInt v;
        ASSERT_EQ(v.status(), MP_OKAY);
        set_hex(v, c.value);
        ByteString out(c.width + 1, 0xAA);  // one guard byte after the field
        ASSERT_EQ(export_fixed_width(v, out.data(), c.width), MP_OKAY) << c.value;
        EXPECT_EQ(vectors::to_hex(out.data(), c.width), c.expected) << c.value;
        EXPECT_EQ(out[c.width], 0xAA) << c.value;
    }

    // A value longer than its field is refused without writing anything.
    BigInt v;
    ASSERT_EQ(v.status(), MP_OKAY);
    set_hex(v, "010203");
    ByteString out(2, 0xAA);
    EXPECT_EQ(export_fixed_width(v, out.data(), 2), MP_BUF);
    EXPECT_EQ(out, ByteString(2, 0xAA));
}

// ---------------------------------------------------------------- modular exponentiation

// base^e mod n by square-and-multiply with mp_mulmod, which reduces by
// division and shares nothing with mp_exptmod's reduction paths.
void ladder(const mp_int* base, const mp_int* e, const mp_int* n, mp_int* out) {
    BigInt r;
    ASSERT_EQ(r.status(), MP_OKAY);
    mp_set(r, 1u);
    ASSERT_EQ(mp_mod(r, n, r), MP_OKAY);
    for (int i = mp_count_bits(e) - 1; i >= 0; --i) {
        ASSERT_EQ(mp_mulmod(r, r, n, r), MP_OKAY);
        const auto digit = e->dp[i / MP_DIGIT_BIT];
        if ((digit >> (i % MP_DIGIT_BIT)) & 1u) {
            ASSERT_EQ(mp_mulmod(r, base, n, r), MP_OKAY);
        }
    }
    ASSERT_EQ(mp_copy(r, out), MP_OKAY);
}

TEST(RsaModExp, EvenAndOddModuliAgreeWithDivisionLadder) {
    // Moduli of every shape: the library's own exptmod goes wrong on several
    // multiples of 2^60 (3 * 2^60 among them), which no longer matters.
    std::vector<std::string> moduli = {"02", "04", "06", "0c", "0100", "3000000000000000",
                                       "7000000000000000", "0ffff000000000000000", "1000000000000000",
                                       "2000000000000000", "010000000000000000", "03", "0f",
                                       "0fffffffffffffff", "1fffffffffffffffffffffffffffffff"};
    for (int k : {1, 59, 60, 61, 64, 120, 200}) {
        std::string m = "0b";  // 11 * 2^k
        BigInt v;
        ASSERT_EQ(v.status(), MP_OKAY);
        set_hex(v, m);
        ASSERT_EQ(mp_mul_2d(v, k, v), MP_OKAY);
        moduli.push_back(natural_hex(v));
    }
    BigInt base, e, n, got, want;
    ASSERT_EQ(init_status(base, e, n, got, want), MP_OKAY);
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (const auto& m : moduli) {
        set_hex(n, m);
        for (int round = 0; round < 8; ++round) {
            ByteString b(static_cast<std::size_t>(mp_ubin_size(n)) + 2), x(1 + round * 5);
            for (auto& byte : b) byte = static_cast<unsigned char>(next() >> 16);
            for (auto& byte : x) byte = static_cast<unsigned char>(next() >> 16);
            set_bytes(base, b);
            set_bytes(e, round == 0 ? ByteString{} : x);
            ASSERT_EQ(mod_exp(base, e, n, got), MP_OKAY) << m;
            ladder(base, e, n, want);
            EXPECT_EQ(natural_hex(got), natural_hex(want)) << "n=" << m << " round " << round;
        }
    }
}

TEST(RsaModExp, EdgeModuli) {
    BigInt base, e, n, r;
    ASSERT_EQ(init_status(base, e, n, r), MP_OKAY);
    // Python's pow(0xe032c0a28c31fe5b, 2, 3 << 60): 1.2.0's mp_exptmod gives 0x15212322e38eb459.
    set_hex(base, "e032c0a28c31fe5b");
    set_u64(e, 2);
    set_hex(n, "3000000000000000");
    ASSERT_EQ(mod_exp(base, e, n, r), MP_OKAY);
    EXPECT_EQ(natural_hex(r), "05212322e38eb459");

    // x^0 mod 1 is 0 (the library says 1), and 0^0 mod n is 1 for n > 1.
    mp_zero(e);
    set_u64(n, 1);
    set_u64(base, 9);
    ASSERT_EQ(mod_exp(base, e, n, r), MP_OKAY);
    EXPECT_EQ(mp_iszero(r.get()), MP_YES);
    mp_zero(base);
    set_u64(n, 4);
    ASSERT_EQ(mod_exp(base, e, n, r), MP_OKAY);
    EXPECT_EQ(mp_cmp_d(r, 1u), MP_EQ);

    // The result may overwrite the base.
    set_u64(base, 7);
    set_u64(e, 3);
    set_u64(n, 1ull << 62);
    ASSERT_EQ(mod_exp(base, e, n, base), MP_OKAY);
    EXPECT_EQ(mp_cmp_d(base, 343u), MP_EQ);

    mp_zero(n);
    EXPECT_EQ(mod_exp(base, e, n, r), MP_VAL);
}

// ---------------------------------------------------------------- primes

TEST(RsaPrimes, TrialCountsFollowTheTable) {
    const int cases[][2] = {{1, 28},    {127, 28},  {128, 28},  {255, 28},  {256, 16}, {383, 16},
                            {384, 10},  {511, 10},  {512, 7},   {639, 7},   {640, 6},  {767, 6},
                            {768, 5},   {895, 5},   {896, 4},   {1023, 4},  {1024, 4}, {1025, 5},
                            {2048, 5},  {1 << 20, 5}};
    for (const auto& c : cases) EXPECT_EQ(rabin_miller_trials(c[0]), c[1]) << c[0];
}

ByteString gen_prime(int32_t bits) {
    ByteString out((static_cast<std::size_t>(bits) + 7) / 8);
    EXPECT_EQ(cryvane_gen_prime(bits, out.data()), 0) << bits;
    return out;
}

TEST_F(Rsa, GenPrimeSmallSizesHaveKnownAnswers) {
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(gen_prime(2), ByteString{0x03});
        EXPECT_EQ(gen_prime(3), ByteString{0x07});
        EXPECT_EQ(gen_prime(4), ByteString{0x0D});  // 11x1: 13 or 15, and 15 is composite
        const ByteString nine = gen_prime(9);
        ASSERT_EQ(nine.size(), 2u);
        EXPECT_EQ(nine[0], 0x01);
        EXPECT_GE(nine[1], 0x80);  // the second bit falls into the next byte
        EXPECT_EQ(nine[1] & 1, 1);
    }
}

// Small sizes give every prime of their shape (top two bits set), and
// nothing else.
TEST_F(Rsa, GenPrimeSmallSizesGiveEveryPrimeOfTheirSet) {
    for (int bits = 5; bits <= 8; ++bits) {
        std::set<unsigned> want, got;
        for (unsigned v = 3u << (bits - 2); v < (1u << bits); ++v) {
            bool prime = v % 2 == 1;
            for (unsigned d = 3; d * d <= v; d += 2) prime = prime && v % d != 0;
            if (prime) want.insert(v);
        }
        for (int round = 0; round < 40 * static_cast<int>(want.size()); ++round) got.insert(gen_prime(bits)[0]);
        EXPECT_EQ(got, want) << bits;
    }
}

// A source of bytes that repeats for the same seed: random_prime must take
// the same candidates (one read each) and decide them as the library's
// mp_prime_random_ex does, so it returns the same prime after the same
// number of reads.
struct SeededSource {
    uint64_t state;
    unsigned long reads = 0;
    static int read(unsigned char* dst, int len, void* dat) {
        auto* self = static_cast<SeededSource*>(dat);
        ++self->reads;
        for (int i = 0; i < len; ++i) {
            self->state = self->state * 6364136223846793005ull + 1442695040888963407ull;
            dst[i] = static_cast<unsigned char>(self->state >> 56);
        }
        return len;
    }
};

TEST_F(Rsa, PrimeSearchTakesTheLibrarysCandidatesAndPrimes) {
    DefaultCrtSwitches restore;
    BigInt ours, theirs;
    ASSERT_EQ(init_status(ours, theirs), MP_OKAY);
    for (CrtExponentiation path : exponentiation_paths())
    for (int bits : {2, 3, 4, 9, 16, 64, 127, 128, 129, 200, 256, 512, 1024}) {
        rsa_testing_set_exponentiation(path);
        for (uint64_t seed = 1; seed <= (bits >= 512 ? 2u : 5u); ++seed) {
            SeededSource a{seed * 0x9E3779B97F4A7C15ull}, b{seed * 0x9E3779B97F4A7C15ull};
            ASSERT_EQ(random_prime(ours, bits, rabin_miller_trials(bits), SeededSource::read, &a), MP_OKAY) << bits;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            ASSERT_EQ(mp_prime_random_ex(theirs, rabin_miller_trials(bits), bits, MP_PRIME_2MSB_ON, SeededSource::read, &b),
                      MP_OKAY);
#pragma GCC diagnostic pop
            EXPECT_EQ(natural_hex(ours), natural_hex(theirs)) << bits << " seed " << seed << " " << path_name(path);
            EXPECT_EQ(a.reads, b.reads) << bits << " seed " << seed << " " << path_name(path);
        }
    }
}

// The constant-time Miller-Rabin round agrees with the library's on primes,
// on composites of every kind (strong pseudoprimes to base 2 and Carmichael
// numbers among them) and on random bases.
TEST_F(Rsa, MillerRabinAgreesWithTheLibrary) {
    std::vector<std::string> moduli = {
        "07ff",                // 2047 = 23 * 89, a strong pseudoprime to base 2
        "0ccd",                // 3277 = 29 * 113, another
        "0229",                // 553 = 7 * 79
        "0231",                // 561, a Carmichael number
        "bfa17dc7",            // 3215031751, a strong pseudoprime to bases 2, 3, 5 and 7
        "351591274f9af9fb",    // 3825123056546413051, a strong pseudoprime to bases 2 to 23
        "ffffffffffffffc5",    // 2^64 - 59, prime
        "7fffffffffffffffffffffffffffffff",  // 2^127 - 1, prime
        "030000000000000001",  // 3 2^64 + 1: n - 1 with the most trailing zero bits the round takes
    };
    for (int bits : {200, 521, 1024})
        for (int i = 0; i < 2; ++i) {
            BigInt v;
            ASSERT_EQ(v.status(), MP_OKAY);
            set_bytes(v, gen_prime(bits));
            moduli.push_back(natural_hex(v));
            ASSERT_EQ(mp_add_d(v, 2u, v), MP_OKAY);  // odd, mostly composite
            moduli.push_back(natural_hex(v));
        }
    BigInt n, base;
    ASSERT_EQ(init_status(n, base), MP_OKAY);
    for (const std::string& hex : moduli) {
        const ByteString bytes = number(hex);
        set_bytes(n, bytes);
        Mont mont, sized;
        ASSERT_EQ(mont.init(bytes.data(), bytes.size()), 0);
        ASSERT_TRUE(few_twos(mont)) << hex;
        const std::size_t count = mont.limbs();
        // The prime search's shortcut to R mod m for a known bit count.
        ASSERT_EQ(sized.init_sized(bytes.data(), bytes.size(), static_cast<std::size_t>(mp_count_bits(n))), 0);
        EXPECT_TRUE(std::equal(mont.one(), mont.one() + count, sized.one())) << hex;
        for (uint64_t b : {2ull, 3ull, 5ull, 7ull, 0x1234567ull, 0xFEDCBA9876543ull}) {
            set_u64(base, b);
            ASSERT_EQ(mp_mod(base, n, base), MP_OKAY);
            if (mp_cmp_d(base, 1u) != MP_GT) continue;  // the library wants a base above 1
            mp_bool lib = MP_NO;
            ASSERT_EQ(mp_prime_miller_rabin(n, base, &lib), MP_OKAY);
            std::vector<limb> raw(count), mb(count);
            ByteString base_bytes(8 * count);
            ASSERT_EQ(export_fixed_width(base, base_bytes.data(), base_bytes.size()), MP_OKAY);
            limbs_from_bytes(raw.data(), count, base_bytes.data(), base_bytes.size());
            ASSERT_EQ(mont.to_mont(mb.data(), raw.data(), count), 0);
            limb pass = 0;
            ASSERT_EQ(miller_rabin_ct(mont, mb.data(), &pass), 0);
            EXPECT_EQ(pass != 0, lib == MP_YES) << hex << " base " << b;
            if (rsa_testing_ifma_supported() && bytes.size() <= kIfmaMaxBytes) {
                // The same base beside base 2, in lock-step on IFMA.
                IfmaModulus ifma;
                ASSERT_EQ(ifma_prepare(ifma, mont, bytes.size()), 0);
                std::vector<limb> two(count);
                two[0] = 2;
                limb pass_b = 0, pass_2 = 0;
                mp_bool lib2 = MP_NO;
                BigInt b2;
                ASSERT_EQ(b2.status(), MP_OKAY);
                set_u64(b2, 2);
                ASSERT_EQ(mp_prime_miller_rabin(n, b2, &lib2), MP_OKAY);
                limbs_from_bytes(raw.data(), count, base_bytes.data(), base_bytes.size());
                ASSERT_EQ(miller_rabin_pair_ifma(mont, ifma, raw.data(), two.data(), &pass_b, &pass_2), 0);
                EXPECT_EQ(pass_b != 0, lib == MP_YES) << hex << " base " << b << " ifma";
                EXPECT_EQ(pass_2 != 0, lib2 == MP_YES) << hex << " base 2 ifma";
            }
        }
    }
}

// The IFMA squaring gives, digit for digit, the IFMA product of a value
// with itself, for inputs anywhere below twice the modulus, at every
// register count (digit counts that fill their registers exactly included).
TEST_F(Rsa, IfmaSquaringEqualsTheProductOfAValueWithItself) {
    if (!rsa_testing_ifma_supported()) GTEST_SKIP() << "no AVX-512 IFMA";
    // Radix 2^52 digits of the little-endian limbs x, count of them.
    auto digits = [](const std::vector<limb>& x, std::size_t count) {
        std::vector<uint64_t> d(count);
        for (std::size_t j = 0; j < count; ++j)
            for (unsigned b = 0; b < 52; ++b) {
                const std::size_t bit = 52 * j + b;
                if (bit / 64 < x.size()) d[j] |= ((x[bit / 64] >> (bit % 64)) & 1) << b;
            }
        return d;
    };
    for (std::size_t len : {8u, 51u, 64u, 100u, 103u, 128u, 155u, 192u, 256u, 300u, 384u, 415u}) {
        ByteString m = random_bytes(len);
        m.front() |= 0x80;
        m.back() |= 1;
        Mont mont;
        ASSERT_EQ(mont.init(m.data(), len), 0);
        IfmaModulus ifma;
        ASSERT_EQ(ifma_prepare(ifma, mont, len), 0);
        const std::size_t n = mont.limbs(), lanes = 8 * ifma.vectors;
        for (int round = 0; round < 24; ++round) {
            // x below m; on odd rounds m + x (below 2 m), with the top
            // rounds at the very edge: m - 1 and 2 m - 1.
            std::vector<limb> x(n + 1);
            const ByteString r = random_bytes(len - 1);
            limbs_from_bytes(x.data(), n, r.data(), r.size());
            if (round >= 22) {
                std::copy(mont.modulus(), mont.modulus() + n, x.begin());
                x[0] -= 1;
            }
            if (round % 2 == 1) x[n] = limbs_add(x.data(), mont.modulus(), n);
            const std::vector<uint64_t> a = digits(x, lanes), b = a;
            std::vector<uint64_t> sq1(lanes), sq2(lanes), pr1(lanes), pr2(lanes);
            ASSERT_EQ(ifma_sqr2(ifma, ifma, sq1.data(), a.data(), sq2.data(), b.data()), 0);
            ASSERT_EQ(ifma_mul2(ifma, ifma, pr1.data(), a.data(), a.data(), pr2.data(), b.data(), b.data()), 0);
            EXPECT_EQ(sq1, pr1) << len << " round " << round;
            EXPECT_EQ(sq2, pr2) << len << " round " << round;
            // In place, as the exponentiations call it.
            std::vector<uint64_t> in_place = a, other = a;
            ASSERT_EQ(ifma_sqr2(ifma, ifma, in_place.data(), in_place.data(), other.data(), other.data()), 0);
            EXPECT_EQ(in_place, pr1) << len << " round " << round;
        }
    }
}

// The constant-time strong Lucas-Selfridge test decides as the library's
// does: on every odd number of a range that holds strong Lucas
// pseudoprimes (5459, 5777, 10877, ...), and on large primes and composites.
TEST_F(Rsa, StrongLucasAgreesWithTheLibrary) {
    BigInt x, root;
    ASSERT_EQ(init_status(x, root), MP_OKAY);
    auto both = [&](const ByteString& bytes, limb* ours, mp_bool* theirs) {
        set_bytes(x, bytes);
        Mont mont;
        ASSERT_EQ(mont.init(bytes.data(), bytes.size()), 0);
        ASSERT_EQ(strong_lucas_ct(mont, x, ours), MP_OKAY);
        ASSERT_EQ(mp_prime_strong_lucas_selfridge(x, theirs), MP_OKAY);
    };
    int pseudoprimes = 0;
    for (uint32_t v = 101; v < 60000; v += 2) {
        mp_set_u32(x, v);
        mp_bool square = MP_NO;
        ASSERT_EQ(mp_is_square(x, &square), MP_OKAY);
        if (square == MP_YES) continue;  // the library searches D for ever
        const ByteString bytes = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        limb ours = 0;
        mp_bool theirs = MP_NO;
        both(bytes, &ours, &theirs);
        ASSERT_EQ(ours != 0, theirs == MP_YES) << v;
        mp_bool prime = MP_NO;
        ASSERT_EQ(mp_prime_is_prime(x, 8, &prime), MP_OKAY);
        pseudoprimes += ours != 0 && prime != MP_YES;
    }
    EXPECT_GE(pseudoprimes, 10);  // 5459, 5777, 10877, 16109, 18971, ... are in the range
    // Perfect squares have no D: composite, where the library would search on.
    for (uint32_t root_value : {1009u, 40009u}) {
        mp_set_u32(root, root_value);
        ASSERT_EQ(mp_sqr(root, x), MP_OKAY);
        ByteString bytes(mp_ubin_size(x));
        ASSERT_EQ(export_fixed_width(x, bytes.data(), bytes.size()), MP_OKAY);
        Mont mont;
        ASSERT_EQ(mont.init(bytes.data(), bytes.size()), 0);
        limb ours = 1;
        ASSERT_EQ(strong_lucas_ct(mont, x, &ours), MP_OKAY);
        EXPECT_EQ(ours, 0u) << root_value;
    }
    // x + 1 with more than 64 trailing zeros leaves the constant-time tests
    // to the library: the Mersenne prime 2^521 - 1 (521 of them), and
    // 2^521 - 1 - 2^200 (200 of them).
    for (bool mersenne : {true, false}) {
        ByteString bytes(66, 0xFF);
        bytes.front() = 0x01;
        if (!mersenne) bytes[bytes.size() - 26] = 0xFE;
        Mont mont;
        ASSERT_EQ(mont.init(bytes.data(), bytes.size()), 0);
        EXPECT_FALSE(few_twos_above(mont));
        bool prime = !mersenne;
        ASSERT_EQ(probable_prime(bytes.data(), bytes.size(), 521, 2, &prime), MP_OKAY);
        set_bytes(x, bytes);
        mp_bool want = MP_NO;
        ASSERT_EQ(mp_prime_is_prime(x, 2, &want), MP_OKAY);
        EXPECT_EQ(prime, want == MP_YES);
        EXPECT_EQ(prime, mersenne);
    }
    for (int bits : {128, 200, 512, 1024, 1536}) {
        for (int round = 0; round < 6; ++round) {
            ByteString bytes((static_cast<std::size_t>(bits) + 7) / 8);
            if (round < 3) {
                ASSERT_EQ(cryvane_gen_prime(bits, bytes.data()), kStatusOk);
            } else {
                bytes = random_bytes(bytes.size());
                bytes.front() |= 0x80;
                bytes.back() |= 1;
            }
            limb ours = 0;
            mp_bool theirs = MP_NO;
            both(bytes, &ours, &theirs);
            EXPECT_EQ(ours != 0, theirs == MP_YES) << bits << " round " << round;
            if (round < 3) {
                EXPECT_NE(ours, 0u) << bits;
            }
        }
    }
}

TEST_F(Rsa, GenPrimeShapes) {
    const ByteString p512 = gen_prime(512);
    ASSERT_EQ(p512.size(), 64u);
    EXPECT_GE(p512[0], 0xC0);
    EXPECT_EQ(p512[63] & 1, 1);
    const ByteString p513 = gen_prime(513);
    ASSERT_EQ(p513.size(), 65u);
    EXPECT_EQ(p513[0], 0x01);
    EXPECT_GE(p513[1], 0x80);
    EXPECT_NE(gen_prime(512), p512);
}

TEST_F(Rsa, GenPrimeRefusesSizesItCannotServe) {
    for (int32_t bits : {1, 0, -8, kMaxBits + 1, std::numeric_limits<int32_t>::max()}) {
        unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_STATUS(kStatusPrimeFailed, cryvane_gen_prime(bits, out)) << bits;
        EXPECT_EQ(out[0], 0xAA) << bits;
    }
}

// ---------------------------------------------------------------- key pairs

struct Key {
    ByteString d, n, p, q, dp, dq, qinv;
    explicit Key(uint32_t bits)
        : d(bits / 8, 0xAA), n(bits / 8, 0xAA), p(bits / 16, 0xAA), q(bits / 16, 0xAA),
          dp(bits / 16, 0xAA), dq(bits / 16, 0xAA), qinv(bits / 16, 0xAA) {}
    int generate(uint32_t bits, const ByteString& e) {
        return cryvane_rsa_keypair(bits, e.data(), e.size(), d.data(), n.data(), p.data(), q.data(),
                                   dp.data(), dq.data(), qinv.data());
    }
};

TEST_F(Rsa, KeyComponentsSatisfyTheRsaRelations) {
    BigInt e, d, n, p, q, dp, dq, qinv, p1, q1, phi, t;
    ASSERT_EQ(init_status(e, d, n, p, q, dp, dq, qinv, p1, q1, phi, t), MP_OKAY);
    const struct {
        uint32_t bits;
        ByteString e;
        uint64_t e_value;
    } cases[] = {{16, {0x03}, 3},   {32, {}, 65537},          {64, {0x00}, 65537},
                 {128, {0x03}, 3},  {256, {0x00, 0x01, 0x00, 0x01}, 65537}, {512, {0x11}, 17}};
    for (const auto& c : cases) {
        Key key(c.bits);
        // Small sizes draw the same prime twice now and then (about 1 in 6
        // for 8-bit primes with e = 3), which is refused: draw again.
        int status = key.generate(c.bits, c.e);
        for (int retry = 0; c.bits <= 32 && status == MP_VAL && retry < 30; ++retry)
            status = key.generate(c.bits, c.e);
        ASSERT_EQ(status, MP_OKAY) << c.bits;
        set_u64(e, c.e_value);
        set_bytes(d, key.d);
        set_bytes(n, key.n);
        set_bytes(p, key.p);
        set_bytes(q, key.q);
        set_bytes(dp, key.dp);
        set_bytes(dq, key.dq);
        set_bytes(qinv, key.qinv);

        EXPECT_EQ(mp_count_bits(n), static_cast<int>(c.bits));
        EXPECT_GE(key.p[0], 0xC0);
        EXPECT_GE(key.q[0], 0xC0);
        EXPECT_NE(mp_cmp(p, q), MP_EQ);
        ASSERT_EQ(mp_mul(p, q, t), MP_OKAY);
        EXPECT_EQ(mp_cmp(t, n), MP_EQ) << c.bits;
        ASSERT_EQ(mp_sub_d(p, 1u, p1), MP_OKAY);
        ASSERT_EQ(mp_sub_d(q, 1u, q1), MP_OKAY);
        ASSERT_EQ(mp_mul(p1, q1, phi), MP_OKAY);
        EXPECT_EQ(mp_cmp(d, phi), MP_LT);
        ASSERT_EQ(mp_mulmod(d, e, phi, t), MP_OKAY);
        EXPECT_EQ(mp_cmp_d(t, 1u), MP_EQ) << c.bits;
        ASSERT_EQ(mp_mod(d, p1, t), MP_OKAY);
        EXPECT_EQ(mp_cmp(t, dp), MP_EQ);
        ASSERT_EQ(mp_mod(d, q1, t), MP_OKAY);
        EXPECT_EQ(mp_cmp(t, dq), MP_EQ);
        ASSERT_EQ(mp_mulmod(qinv, q, p, t), MP_OKAY);
        EXPECT_EQ(mp_cmp_d(t, 1u), MP_EQ);
        EXPECT_EQ(mp_cmp(qinv, p), MP_LT);
        if (c.e_value == 3) {  // p - 1 and q - 1 must be coprime to 3
            mp_digit rem = 0;
            ASSERT_EQ(mp_mod_d(p, 3u, &rem), MP_OKAY);
            EXPECT_EQ(rem, 2u);
            ASSERT_EQ(mp_mod_d(q, 3u, &rem), MP_OKAY);
            EXPECT_EQ(rem, 2u);
        }
    }
}

TEST_F(Rsa, KeypairSkipsNullOutputs) {
    ByteString n(8);
    ASSERT_EQ(cryvane_rsa_keypair(64, nullptr, 0, nullptr, n.data(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
              MP_OKAY);
    EXPECT_GE(n[0], 0x80);
}

TEST_F(Rsa, KeypairRefusals) {
    const struct {
        uint32_t bits;
        ByteString e;
        int status;
    } cases[] = {
        {0, {}, MP_VAL},
        {8, {}, MP_VAL},    // primes of 4 bits would fit, but not every size below 16 does
        {24, {}, MP_VAL},   // primes of 12 bits need two bytes, their fields hold one
        {17, {}, MP_VAL},
        {static_cast<uint32_t>(kMaxBits) + 16, {}, MP_VAL},
        {64, {0x04}, kStatusNotPrime},
        {64, {0x01, 0x00, 0x00}, kStatusNotPrime},  // 65536
        {64, {0x09}, kStatusNotPrime},
        {64, {0x01}, kStatusNotPrime},  // libtommath does not call 1 prime
        {64, {0x02}, kStatusNotPrime},  // prime, but every p - 1 is even
    };
    for (const auto& c : cases) {
        Key key(64);
        EXPECT_STATUS(c.status, key.generate(c.bits, c.e)) << c.bits;
        EXPECT_EQ(key.n, ByteString(8, 0xAA)) << "nothing written on failure";
    }
}

TEST_F(Rsa, PrimeSearchEndsWhenNoPrimeCanQualify) {
    BigInt p, e;
    ASSERT_EQ(init_status(p, e), MP_OKAY);
    set_u64(e, 3);
    // The only 3-bit prime of the shape is 7 and the only 4-bit one is 13;
    // 3 divides both 6 and 12, so without the bound these searches never end.
    for (int bits : {3, 4})
        EXPECT_STATUS(kStatusSearchExhausted,
                      rsa_prime(p, bits, rabin_miller_trials(bits), e, rsa_candidate_limit(bits)))
            << bits;
    EXPECT_STATUS(kStatusSearchExhausted, rsa_prime(p, 64, rabin_miller_trials(64), e, 0));

    // A search that can succeed does, with the same bound.
    ASSERT_EQ(rsa_prime(p, 8, rabin_miller_trials(8), e, rsa_candidate_limit(8)), MP_OKAY);
    mp_digit rem = 0;
    ASSERT_EQ(mp_mod_d(p, 3u, &rem), MP_OKAY);
    EXPECT_EQ(rem, 2u);
}

// ---------------------------------------------------------------- operations

ByteString std_cipher(const ByteString& m, const ByteString& e, const ByteString& n) {
    ByteString out(n.size(), 0xAA);
    EXPECT_EQ(cryvane_rsa_std_cipher(n.size(), m.data(), e.data(), e.size(), n.data(), out.data()), MP_OKAY);
    return out;
}

ByteString crt_cipher(const ByteString& c, const ByteString& p, const ByteString& q, const ByteString& dp,
                      const ByteString& dq, const ByteString& qinv) {
    ByteString out(c.size(), 0xAA);
    EXPECT_EQ(cryvane_rsa_crt_cipher(c.size(), c.data(), p.data(), q.data(), dp.data(), dq.data(),
                                     qinv.data(), out.data()),
              MP_OKAY);
    return out;
}

// RSADP (k = c^d mod n) and RSASP1 (S = EM^d mod n), the latter also through
// the CRT form built from its p and q. Records where the input is not below
// n are out of the primitives' range and are left to the Python tests.
TEST_F(Rsa, NistVectors) {
    int checked = 0;
    for (const auto& r : vectors::load("rsa/RSADPComponent800_56B.txt")) {
        if (!r.has("Result") || r.at("Result") != "Pass") continue;
        const ByteString n = number(r.at("n"));
        EXPECT_EQ(std_cipher(padded(r.at("c"), n.size()), number(r.at("d")), n),
                  padded(r.at("k"), n.size()))
            << r.section << " COUNT " << r.at("COUNT");
        EXPECT_EQ(std_cipher(padded(r.at("k"), n.size()), number(r.at("e")), n),
                  padded(r.at("c"), n.size()));
        ++checked;
    }
    EXPECT_EQ(checked, 40);

    checked = 0;
    BigInt p, q, d, p1, q1, t;
    ASSERT_EQ(init_status(p, q, d, p1, q1, t), MP_OKAY);
    for (const auto& r : vectors::load("rsa/RSASP1.fax")) {
        if (!r.has("S") || r.at("S").rfind("FAIL", 0) == 0) continue;
        const ByteString n = number(r.at("n"));
        const ByteString em = padded(r.at("EM"), n.size()), s = padded(r.at("S"), n.size());
        EXPECT_EQ(std_cipher(em, number(r.at("d")), n), s) << "COUNT " << r.at("COUNT");

        const std::size_t h = n.size() / 2;
        set_hex(p, r.at("p"));
        set_hex(q, r.at("q"));
        set_hex(d, r.at("d"));
        ASSERT_EQ(mp_sub_d(p, 1u, p1), MP_OKAY);
        ASSERT_EQ(mp_sub_d(q, 1u, q1), MP_OKAY);
        ByteString dp(h), dq(h), qinv(h);
        ASSERT_EQ(mp_mod(d, p1, t), MP_OKAY);
        ASSERT_EQ(export_fixed_width(t, dp.data(), h), MP_OKAY);
        ASSERT_EQ(mp_mod(d, q1, t), MP_OKAY);
        ASSERT_EQ(export_fixed_width(t, dq.data(), h), MP_OKAY);
        ASSERT_EQ(mp_invmod(q, p, t), MP_OKAY);
        ASSERT_EQ(export_fixed_width(t, qinv.data(), h), MP_OKAY);
        EXPECT_EQ(crt_cipher(em, padded(r.at("p"), h), padded(r.at("q"), h), dp, dq, qinv), s)
            << "COUNT " << r.at("COUNT");
        ++checked;
    }
    EXPECT_EQ(checked, 15);
}

// Every input of small keys through both forms; with q > 2p all three
// branches of the recombination occur, including m2 - m1 > p.
TEST_F(Rsa, CrtEqualsStandardOnEveryInputOfASmallKey) {
    BigInt e, d, p1, q1, phi, qinv, pv, qv;
    ASSERT_EQ(init_status(e, d, p1, q1, phi, qinv, pv, qv), MP_OKAY);
    for (const auto& [p, q] : {std::pair<unsigned, unsigned>{11, 29}, {29, 11}, {13, 251}}) {
        set_u64(pv, p);
        set_u64(qv, q);
        set_u64(e, 65537);
        set_u64(p1, p - 1);
        set_u64(q1, q - 1);
        ASSERT_EQ(mp_mul(p1, q1, phi), MP_OKAY);
        ASSERT_EQ(mp_invmod(e, phi, d), MP_OKAY);
        ASSERT_EQ(mp_invmod(qv, pv, qinv), MP_OKAY);
        const unsigned dv = static_cast<unsigned>(mp_get_mag_u32(d));
        const ByteString P{static_cast<unsigned char>(p)}, Q{static_cast<unsigned char>(q)},
            DP{static_cast<unsigned char>(dv % (p - 1))}, DQ{static_cast<unsigned char>(dv % (q - 1))},
            QI{static_cast<unsigned char>(mp_get_mag_u32(qinv))}, D{static_cast<unsigned char>(dv >> 8),
                                                               static_cast<unsigned char>(dv)};
        const unsigned n = p * q;
        const ByteString N{static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        int above = 0, equal = 0, far_below = 0;
        for (unsigned c = 0; c < n; ++c) {
            const ByteString C{static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
            const ByteString m = crt_cipher(C, P, Q, DP, DQ, QI);
            ASSERT_EQ(m, std_cipher(C, D, N)) << "p=" << p << " c=" << c;
            const unsigned mv = m[0] * 256u + m[1], m1 = mv % p, m2 = mv % q;
            above += m1 > m2;
            equal += m1 == m2;
            far_below += m2 > m1 + p;
        }
        EXPECT_GT(above, 0);
        EXPECT_GT(equal, 0);
        if (q > 2 * p) {
            EXPECT_GT(far_below, 0);
        }
    }
}

TEST_F(Rsa, ZeroModuliAndOversizeLengthsFail) {
    const ByteString zero2{0, 0}, one{0x01}, two{0x00, 0x02};
    ByteString out(4, 0xAA);
    EXPECT_EQ(cryvane_rsa_std_cipher(2, two.data(), one.data(), 1, zero2.data(), out.data()), MP_VAL);
    EXPECT_EQ(cryvane_rsa_std_cipher(0, two.data(), one.data(), 1, zero2.data(), out.data()), MP_VAL);
    const ByteString c{0x00, 0x05}, p{0x00}, q{0x0B};
    EXPECT_EQ(cryvane_rsa_crt_cipher(2, c.data(), p.data(), q.data(), one.data(), one.data(), one.data(),
                                     out.data()),
              MP_VAL);
    EXPECT_EQ(cryvane_rsa_crt_cipher(2, c.data(), q.data(), p.data(), one.data(), one.data(), one.data(),
                                     out.data()),
              MP_VAL);
    EXPECT_EQ(cryvane_rsa_crt_cipher(0, c.data(), p.data(), p.data(), p.data(), p.data(), p.data(), out.data()),
              MP_VAL);
    EXPECT_EQ(out, ByteString(4, 0xAA));

    // Lengths past the limit are refused before any byte is read.
    EXPECT_EQ(cryvane_rsa_std_cipher(kMaxBytes + 1, two.data(), one.data(), 1, two.data(), out.data()), MP_VAL);
    EXPECT_EQ(cryvane_rsa_std_cipher(1, one.data(), one.data(), kMaxBytes + 1, one.data(), out.data()), MP_VAL);
    EXPECT_EQ(cryvane_rsa_crt_cipher(kMaxBytes + 2, c.data(), q.data(), q.data(), one.data(), one.data(),
                                     one.data(), out.data()),
              MP_VAL);
    const ByteString e_one{0x01};
    ByteString n_out(8, 0xAA);
    EXPECT_EQ(cryvane_rsa_keypair(64, e_one.data(), kMaxBytes + 1, nullptr, n_out.data(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
              MP_VAL);
}

// ---------------------------------------------------------------- blinding and the check

struct CrtOperands {
    ByteString p, q, dp, dq, qinv;
};

struct CrtCall {
    int status;
    ByteString out;
    CrtPath path;
};

CrtCall crt_call(const ByteString& c, const CrtOperands& k, bool blinding) {
    rsa_testing_set_blinding(blinding);
    ByteString out(c.size(), 0xAA);
    const int status = cryvane_rsa_crt_cipher(c.size(), c.data(), k.p.data(), k.q.data(), k.dp.data(),
                                              k.dq.data(), k.qinv.data(), out.data());
    const CrtPath path = rsa_testing_last_crt_path();
    rsa_testing_set_blinding(true);
    return {status, out, path};
}

ByteString fixed(const mp_int* v, std::size_t width) {
    ByteString out(width);
    EXPECT_EQ(export_fixed_width(v, out.data(), width), MP_OKAY);
    return out;
}

// CRT operands from p, q and a d (or from explicit dP, dQ, qInv), in fields of `half` bytes.
CrtOperands operands(const mp_int* p, const mp_int* q, const mp_int* dp, const mp_int* dq, const mp_int* qinv,
                     std::size_t half) {
    return {fixed(p, half), fixed(q, half), fixed(dp, half), fixed(dq, half), fixed(qinv, half)};
}

// Inputs of every kind for a modulus of `len` bytes: 0, 1, 2, random ones,
// and all ones (at or above n, reduced by the operation).
std::vector<ByteString> test_inputs(std::size_t len) {
    std::vector<ByteString> inputs = {ByteString(len, 0), ByteString(len, 0), ByteString(len, 0),
                                      ByteString(len, 0xFF)};
    inputs[1].back() = 1;
    inputs[2].back() = 2;
    for (int i = 0; i < 3; ++i) {
        ByteString c(len);
        EXPECT_EQ(cryvane_random(static_cast<int32_t>(len), c.data()), 0);
        c[0] &= 0x7F;  // below n: its top two bits are set
        inputs.push_back(c);
    }
    return inputs;
}

// For generated keys the blinded and checked operation gives exactly the
// plain CRT result, which is the standard private operation's c^d mod n and
// whose e-th power is c mod n again.
TEST_F(Rsa, BlindedResultsEqualThePlainOperationForRealKeys) {
    DefaultCrtSwitches restore;
    for (uint32_t bits : {512u, 1024u, 2048u}) {
        for (const ByteString& e : {ByteString{0x03}, ByteString{0x01, 0x00, 0x01}}) {
            Key key(bits);
            ASSERT_EQ(key.generate(bits, e), MP_OKAY) << bits;
            const CrtOperands k{key.p, key.q, key.dp, key.dq, key.qinv};
            for (const ByteString& c : test_inputs(bits / 8)) {
                const CrtCall blinded = crt_call(c, k, true), plain = crt_call(c, k, false);
                ASSERT_EQ(blinded.status, MP_OKAY) << bits;
                ASSERT_EQ(plain.status, MP_OKAY) << bits;
                EXPECT_EQ(blinded.path, CrtPath::kBlinded) << bits;
                EXPECT_EQ(plain.path, CrtPath::kPlain) << bits;
                EXPECT_EQ(blinded.out, plain.out) << bits << " e " << vectors::to_hex(e);
                EXPECT_EQ(blinded.out, std_cipher(c, key.d, key.n)) << bits;
                if (c[0] != 0xFF) {
                    EXPECT_EQ(std_cipher(blinded.out, e, key.n), c) << bits;
                }
            }
        }
    }
}

// A key of primes with p_bits and q_bits bits for the exponent e, in fields
// of `half` bytes (at least the larger prime's); dP, dQ = d mod p - 1, q - 1
// and qInv = q^-1 mod p, unless the test changes them afterwards.
struct TestKey {
    BigInt p, q, e, d, n, dp, dq, qinv;
    std::size_t half = 0;

    void make(int p_bits, int q_bits, const mp_int* exponent, std::size_t field) {
        half = field;
        BigInt p1, q1, phi, g;
        ASSERT_EQ(init_status(p, q, e, d, n, dp, dq, qinv, p1, q1, phi, g), MP_OKAY);
        ASSERT_EQ(mp_copy(exponent, e), MP_OKAY);
        for (auto [x, x1, bits] : {std::tuple<mp_int*, mp_int*, int>{p, p1, p_bits}, {q, q1, q_bits}}) {
            do {
                set_bytes(x, gen_prime(bits));
                ASSERT_EQ(mp_sub_d(x, 1u, x1), MP_OKAY);
                ASSERT_EQ(mp_gcd(x1, e, g), MP_OKAY);
            } while (mp_cmp_d(g, 1u) != MP_EQ || mp_cmp(p, q) == MP_EQ);
        }
        ASSERT_EQ(mp_mul(p, q, n), MP_OKAY);
        ASSERT_EQ(mp_mul(p1, q1, phi), MP_OKAY);
        ASSERT_EQ(mp_invmod(e, phi, d), MP_OKAY);
        ASSERT_EQ(mp_mod(d, p1, dp), MP_OKAY);
        ASSERT_EQ(mp_mod(d, q1, dq), MP_OKAY);
        ASSERT_EQ(mp_invmod(q, p, qinv), MP_OKAY);
    }
    CrtOperands operands() const { return {fixed(p, half), fixed(q, half), fixed(dp, half), fixed(dq, half), fixed(qinv, half)}; }
};

// The CRT operation by the library's formula (rsa_crt_combine), the
// reference for every key: the bytes the module gave before it had a
// constant-time path.
ByteString library_crt(const ByteString& c, const CrtOperands& k) {
    BigInt cv, m, p, q, dp, dq, qinv;
    EXPECT_EQ(init_status(cv, m, p, q, dp, dq, qinv), MP_OKAY);
    set_bytes(cv, c);
    set_bytes(p, k.p);
    set_bytes(q, k.q);
    set_bytes(dp, k.dp);
    set_bytes(dq, k.dq);
    set_bytes(qinv, k.qinv);
    EXPECT_EQ(rsa_crt_combine(cv, m, p, q, dp, dq, qinv), MP_OKAY);
    return fixed(m, c.size());
}

// The inputs that matter for a modulus n in `len` bytes: 0, 1, n - 1, n,
// n + 1 where it fits, all ones (at or above n), and random values.
std::vector<ByteString> edge_inputs(const mp_int* n, std::size_t len) {
    std::vector<ByteString> inputs = test_inputs(len);
    BigInt t;
    EXPECT_EQ(t.status(), MP_OKAY);
    for (int delta : {-1, 0, 1}) {
        EXPECT_EQ(delta < 0 ? mp_sub_d(n, 1u, t) : mp_add_d(n, static_cast<mp_digit>(delta), t), MP_OKAY);
        if (mp_ubin_size(t) <= len) inputs.push_back(fixed(t, len));
    }
    return inputs;
}

// Random keys of many sizes (odd ones, and factors of unequal size among
// them) and exponents: the constant-time CRT path gives the library
// formula's bytes, which are c^d mod n; the standard operation with d (the
// constant-time exponentiation) and with e (the short public path) give the
// library's mod_exp bytes.
TEST_F(Rsa, EveryPathAgreesWithTheLibraryOnRandomKeys) {
    DefaultCrtSwitches restore;
    BigInt e3, e17, e65537, e_large, want, cv;
    ASSERT_EQ(init_status(e3, e17, e65537, e_large, want, cv), MP_OKAY);
    set_u64(e3, 3);
    set_u64(e17, 17);
    set_u64(e65537, 65537);
    set_bytes(e_large, gen_prime(200));
    const struct {
        int p_bits, q_bits;
        const mp_int* e;
    } cases[] = {{256, 256, e3},       {256, 256, e65537},  {520, 520, e65537},  {512, 512, e17},
                 {1028, 1028, e65537}, {1024, 1024, e3},    {1024, 1024, e_large}, {1536, 1536, e65537},
                 {2048, 2048, e65537}, {200, 256, e65537},  {512, 300, e3},      {1024, 700, e65537}};
    for (const auto& k : cases) {
        const std::string name = std::to_string(k.p_bits) + "/" + std::to_string(k.q_bits);
        TestKey key;
        key.make(k.p_bits, k.q_bits, k.e, (std::max(k.p_bits, k.q_bits) + 7) / 8);
        const CrtOperands ops = key.operands();
        const std::size_t len = 2 * key.half;
        const ByteString n = fixed(key.n, len), d = fixed(key.d, len), e = fixed(key.e, mp_ubin_size(key.e));
        std::vector<ByteString> inputs = edge_inputs(key.n, len);
        if (k.p_bits >= 2048) inputs = {inputs[0], inputs[1], inputs[3], inputs[7]};  // 0, 1, all ones, n - 1
        for (const ByteString& c : inputs) {
            set_bytes(cv, c);
            ASSERT_EQ(mod_exp(cv, key.d, key.n, want), MP_OKAY);
            const ByteString expected = fixed(want, len);
            EXPECT_EQ(library_crt(c, ops), expected) << name;
            for (CrtExponentiation path : exponentiation_paths()) {
                rsa_testing_set_exponentiation(path);
                const CrtCall got = crt_call(c, ops, true);
                ASSERT_EQ(got.status, MP_OKAY) << name;
                EXPECT_EQ(got.path, CrtPath::kBlinded) << name;
                EXPECT_EQ(rsa_testing_last_exponentiation(), path) << name;
                EXPECT_EQ(got.out, expected) << name << " " << path_name(path) << " c=" << vectors::to_hex(c);
            }
            EXPECT_EQ(std_cipher(c, d, n), expected) << name << " standard with d";
            ASSERT_EQ(mod_exp(cv, key.e, key.n, want), MP_OKAY);
            EXPECT_EQ(std_cipher(c, e, n), fixed(want, len)) << name << " standard with e";
        }
    }
}

// Keys that only per-prime exponents describe are keys too, blinded and
// exact: a public e above p - 1 (so dP and dQ undo different exponents mod
// p - 1 and q - 1), dP and dQ made for different exponents, dP beyond
// p - 1 and qInv beyond p in wider fields, and the smallest sample.
TEST_F(Rsa, KeysDescribedPerPrimeAreBlindedAndExact) {
    DefaultCrtSwitches restore;
    BigInt e, t, p1;
    ASSERT_EQ(init_status(e, t, p1), MP_OKAY);
    std::vector<std::pair<std::string, CrtOperands>> cases;

    set_bytes(e, gen_prime(300));
    TestKey large_e;
    large_e.make(256, 256, e, 32);
    cases.push_back({"e above p - 1", large_e.operands()});

    set_u64(e, 3 * 65537);
    TestKey mixed;
    mixed.make(256, 256, e, 32);
    set_u64(e, 3);
    ASSERT_EQ(mp_sub_d(mixed.q, 1u, t), MP_OKAY);
    ASSERT_EQ(mp_invmod(e, t, mixed.dq), MP_OKAY);
    set_u64(e, 65537);
    ASSERT_EQ(mp_sub_d(mixed.p, 1u, p1), MP_OKAY);
    ASSERT_EQ(mp_invmod(e, p1, mixed.dp), MP_OKAY);
    cases.push_back({"dP and dQ of different exponents", mixed.operands()});

    TestKey wide;
    wide.make(256, 256, e, 33);
    ASSERT_EQ(mp_sub_d(wide.p, 1u, p1), MP_OKAY);
    ASSERT_EQ(mp_add(wide.dp, p1, wide.dp), MP_OKAY);
    ASSERT_EQ(mp_add(wide.qinv, wide.p, wide.qinv), MP_OKAY);
    cases.push_back({"dP > p - 1 and qInv > p", wide.operands()});

    // P = 11, Q = 13: dP = 3 and dQ = 5 undo 7 mod 10 and 5 mod 12 (the
    // common e is 17).
    cases.push_back({"11 and 13", {{11}, {13}, {3}, {5}, {6}}});

    for (const auto& [name, k] : cases) {
        std::vector<ByteString> inputs = test_inputs(2 * k.p.size());
        if (k.p.size() == 1)
            for (unsigned c = 0; c < 256; ++c) inputs.push_back({static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)});
        for (const ByteString& c : inputs) {
            const ByteString expected = library_crt(c, k);
            for (CrtExponentiation path : exponentiation_paths()) {
                rsa_testing_set_exponentiation(path);
                const CrtCall got = crt_call(c, k, true);
                ASSERT_EQ(got.status, MP_OKAY) << name;
                EXPECT_EQ(got.path, CrtPath::kBlinded) << name;
                ASSERT_EQ(got.out, expected) << name << " " << path_name(path) << " c=" << vectors::to_hex(c);
            }
        }
    }
    // The documented sample: 5^d mod 143 = 70 (Python: pow(5, 113, 143)).
    EXPECT_EQ(crt_call({0x00, 0x05}, {{11}, {13}, {3}, {5}, {6}}, true).out, (ByteString{0x00, 0x46}));
}

// Values that are not a key are computed as before, unblinded: a dP
// without inverse, a wrong qInv, p = q, and composite "primes" with an
// exponent that fits both dP and dQ. The last would pass the m^e = c check
// for some inputs with a result other than the plain one, if primality were
// not tested.
TEST_F(Rsa, ValuesThatAreNotAKeyFallBackToThePlainResult) {
    DefaultCrtSwitches restore;
    BigInt p, q, e, d, p1, q1, phi, dp, dq, qinv, t, g;
    ASSERT_EQ(init_status(p, q, e, d, p1, q1, phi, dp, dq, qinv, t, g), MP_OKAY);
    constexpr std::size_t kHalf = 32;
    auto derive = [&](const mp_int* exponent) {  // dP, dQ, qInv for p, q and `exponent`
        ASSERT_EQ(mp_sub_d(p, 1u, p1), MP_OKAY);
        ASSERT_EQ(mp_sub_d(q, 1u, q1), MP_OKAY);
        ASSERT_EQ(mp_mul(p1, q1, phi), MP_OKAY);
        ASSERT_EQ(mp_invmod(exponent, phi, d), MP_OKAY);
        ASSERT_EQ(mp_mod(d, p1, dp), MP_OKAY);
        ASSERT_EQ(mp_mod(d, q1, dq), MP_OKAY);
        ASSERT_EQ(mp_invmod(q, p, qinv), MP_OKAY);
    };
    auto draw_primes = [&](const mp_int* exponent) {  // 256-bit p and q coprime to exponent in p - 1, q - 1
        for (mp_int* x : {p.get(), q.get()}) {
            do {
                set_bytes(x, gen_prime(256));
                ASSERT_EQ(mp_sub_d(x, 1u, t), MP_OKAY);
                ASSERT_EQ(mp_gcd(t, exponent, g), MP_OKAY);
            } while (mp_cmp_d(g, 1u) != MP_EQ);
        }
    };
    std::vector<std::pair<std::string, CrtOperands>> cases;

    // A real key with one value spoiled at a time.
    set_u64(e, 65537);
    draw_primes(e);
    derive(e);
    const CrtOperands key = operands(p, q, dp, dq, qinv, kHalf);
    CrtOperands spoiled = key;
    set_u64(g, 2);
    spoiled.dp = fixed(g, kHalf);
    cases.push_back({"dP without inverse mod p - 1", spoiled});
    spoiled = key;
    ASSERT_EQ(mp_add_d(qinv, 1u, t), MP_OKAY);
    spoiled.qinv = fixed(t, kHalf);
    cases.push_back({"wrong qInv", spoiled});
    spoiled = key;
    spoiled.q = key.p;
    spoiled.dq = key.dp;
    cases.push_back({"p = q", spoiled});

    // 35 = 5 * 7 with e = 3: 3 * 23 = 1 mod 34, 3 * 7 = 1 mod 10, 11 * 16 = 1
    // mod 35. Cubing is not one-to-one mod 35, so a blinded result could be
    // another cube root of c.
    cases.push_back({"p = 35", {{35}, {11}, {23}, {7}, {16}}});
    // A 256-bit q that is the product of two 128-bit primes, e = 3 fitting both.
    set_u64(e, 3);
    for (;;) {
        draw_primes(e);  // 256-bit p, and a q replaced below
        BigInt a, b;
        ASSERT_EQ(init_status(a, b), MP_OKAY);
        set_bytes(a, gen_prime(128));
        set_bytes(b, gen_prime(128));
        ASSERT_EQ(mp_mul(a, b, q), MP_OKAY);
        ASSERT_EQ(mp_sub_d(q, 1u, q1), MP_OKAY);
        ASSERT_EQ(mp_gcd(q1, e, g), MP_OKAY);
        if (mp_cmp_d(g, 1u) != MP_EQ || mp_count_bits(q) != 256) continue;
        ASSERT_EQ(mp_sub_d(p, 1u, p1), MP_OKAY);
        ASSERT_EQ(mp_invmod(e, p1, dp), MP_OKAY);
        ASSERT_EQ(mp_invmod(e, q1, dq), MP_OKAY);
        if (mp_invmod(q, p, qinv) != MP_OKAY) continue;
        break;
    }
    cases.push_back({"q a product of two primes", operands(p, q, dp, dq, qinv, kHalf)});

    for (const auto& [name, k] : cases) {
        std::vector<ByteString> inputs = test_inputs(2 * k.p.size());
        if (k.p.size() == 1)  // every input below 5 n of the small case
            for (unsigned c = 0; c < 5 * 35 * 11; ++c)
                inputs.push_back({static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)});
        for (const ByteString& c : inputs) {
            const CrtCall got = crt_call(c, k, true), plain = crt_call(c, k, false);
            ASSERT_EQ(got.status, MP_OKAY) << name;
            ASSERT_EQ(plain.status, MP_OKAY) << name;
            ASSERT_EQ(got.out, plain.out) << name << " c=" << vectors::to_hex(c);
            ASSERT_EQ(got.path, CrtPath::kPlain) << name;
        }
    }
    // The real key itself is blinded.
    EXPECT_EQ(crt_call(test_inputs(2 * kHalf)[4], key, true).path, CrtPath::kBlinded);
}

// The standard operation's corners on each path against the library's
// mod_exp: N = 1 and tiny odd moduli, N with leading zero bytes, E empty,
// zero or longer than N, E of 8 bytes (the short public path) and of 9 (the
// constant-time one), M at or above N in N's length, M with leading zeros.
TEST_F(Rsa, StandardOperationCornersOnEveryPath) {
    DefaultCrtSwitches restore;
    const std::vector<std::string> moduli = {"01", "03", "0b", "00000b", "c5", "00c5", "ffffffffffffffc5",
                                             "00ffffffffffffffffffffffffffffff61", "f123456789abcdef0123456789abcdef01"};
    const std::vector<std::string> exponents = {"", "00", "01", "02", "0003", "010001", "00000000000000000000010001",
                                                "ffffffffffffffff", "01ffffffffffffffff", "8000000000000000000000000000000001",
                                                "fedcba9876543210fedcba9876543210fedcba98765432"};
    BigInt mv, ev, nv, want;
    ASSERT_EQ(init_status(mv, ev, nv, want), MP_OKAY);
    for (CrtExponentiation path : exponentiation_paths()) {
        rsa_testing_set_exponentiation(path);
        for (const std::string& nh : moduli) {
            const ByteString n = number(nh);
            std::vector<ByteString> messages = {ByteString(n.size(), 0), ByteString(n.size(), 0xFF), n};
            messages[0].back() = 2;
            ByteString below = n;
            below.back() = static_cast<unsigned char>(below.back() - 1);
            messages.push_back(below);
            for (const std::string& eh : exponents) {
                const ByteString e = number(eh);
                for (const ByteString& m : messages) {
                    set_bytes(mv, m);
                    set_bytes(ev, e);
                    set_bytes(nv, n);
                    ASSERT_EQ(mod_exp(mv, ev, nv, want), MP_OKAY);
                    EXPECT_EQ(std_cipher(m, e, n), fixed(want, n.size()))
                        << "n=" << nh << " e=" << eh << " m=" << vectors::to_hex(m) << " " << path_name(path);
                }
            }
        }
    }
}

// A fault in the CRT computation (the mod-p half off by one, as a glitch
// would leave it) is caught by the check: the caller gets the correct
// result, computed again with a fresh blinding value, or an error when the
// recomputation is faulty too, never the faulty result, which would reveal
// a factor of n.
TEST_F(Rsa, FaultsInTheCrtComputationAreCaught) {
    DefaultCrtSwitches restore;
    Key key(1024);
    ASSERT_EQ(key.generate(1024, {}), MP_OKAY);
    const CrtOperands k{key.p, key.q, key.dp, key.dq, key.qinv};
    const ByteString c = test_inputs(128)[4];
    const ByteString correct = std_cipher(c, key.d, key.n);

    // Unblinded, nothing checks: the fault shows, so the hook does inject one.
    rsa_testing_inject_crt_faults(1);
    const CrtCall unchecked = crt_call(c, k, false);
    EXPECT_EQ(unchecked.status, MP_OKAY);
    EXPECT_NE(unchecked.out, correct);

    EXPECT_EQ(crt_call(c, k, true).path, CrtPath::kBlinded);  // the key's first value is drawn here
    const struct {
        int faults;
        int status;
        CrtPath path;
        bool written;
    } cases[] = {
        {0, MP_OKAY, CrtPath::kBlinded, true},
        {1, MP_OKAY, CrtPath::kRecomputed, true},
        {2, kStatusFaultDetected, CrtPath::kFaulted, false},
        {0, MP_OKAY, CrtPath::kBlinded, true},  // and the key serves on
    };
    for (CrtExponentiation path : exponentiation_paths())
    for (const auto& f : cases) {
        rsa_testing_set_exponentiation(path);
        rsa_testing_inject_crt_faults(f.faults);
        const unsigned long fresh = rsa_testing_fresh_blindings();
        const CrtCall got = crt_call(c, k, true);
        EXPECT_STATUS(f.status, got.status) << f.faults;
        EXPECT_EQ(got.path, f.path) << f.faults;
        EXPECT_EQ(got.out, f.written ? correct : ByteString(128, 0xAA)) << f.faults;
        // Every recomputation is blinded afresh.
        EXPECT_EQ(rsa_testing_fresh_blindings() - fresh, f.faults > 0 ? 1u : 0u) << f.faults;
        EXPECT_EQ(rsa_testing_last_exponentiation(), path) << path_name(path);
    }
    // Unforced, the process's choice: IFMA wherever the CPU has it.
    rsa_testing_set_exponentiation(CrtExponentiation::kChosen);
    EXPECT_EQ(crt_call(c, k, true).out, correct);
    EXPECT_EQ(rsa_testing_last_exponentiation(),
              rsa_testing_ifma_supported() ? CrtExponentiation::kIfma : CrtExponentiation::kPortable);
}

// Blinded calls from several threads at once, each drawing its factor from
// the shared generator.
TEST_F(Rsa, ConcurrentBlindedCallsAreCorrect) {
    Key key(512);
    ASSERT_EQ(key.generate(512, {}), MP_OKAY);
    const std::vector<ByteString> inputs = test_inputs(64);
    std::vector<ByteString> expected;
    for (const auto& c : inputs) expected.push_back(std_cipher(c, key.d, key.n));
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round)
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    ByteString out(64);
                    const int status = cryvane_rsa_crt_cipher(64, inputs[i].data(), key.p.data(), key.q.data(),
                                                              key.dp.data(), key.dq.data(), key.qinv.data(),
                                                              out.data());
                    if (status != MP_OKAY || out != expected[i] ||
                        rsa_testing_last_crt_path() != CrtPath::kBlinded)
                        ++wrong[t];
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

// Tells long work to stop from the poll after the `budget`-th on (and from
// then on, as the module's check does once a handler has raised), counting
// the polls; removed again when the test ends.
struct StopAfterPolls {
    static inline std::atomic<long> polls{0};
    static inline std::atomic<long> budget{0};
    explicit StopAfterPolls(long b) {
        polls = 0;
        budget = b;
        set_interrupt_check([] { return ++polls > budget; });
    }
    ~StopAfterPolls() { set_interrupt_check(nullptr); }
    StopAfterPolls(const StopAfterPolls&) = delete;
    StopAfterPolls& operator=(const StopAfterPolls&) = delete;
};

// Operands of kPollLimbs limbs, the smallest that poll inside a product.
constexpr std::size_t kPollingBytes = 8 * kPollLimbs;

// Stopped wherever it polls, an operation on large operands reports the
// interruption; only one that was never stopped reports a result, and that
// result is exact.
TEST_F(Rsa, InterruptedLargeOperationsNeverReportAResult) {
    ByteString n = random_bytes(kPollingBytes), m = random_bytes(kPollingBytes), e = random_bytes(9);
    n.front() |= 0x80;
    n.back() |= 1;
    m.front() = 0;
    e.front() |= 1;  // longer than 64 bits: the private (constant-time) path
    BigInt mv, ev, nv, want;
    ASSERT_EQ(init_status(mv, ev, nv, want), MP_OKAY);
    set_bytes(mv, m);
    set_bytes(ev, e);
    set_bytes(nv, n);
    ASSERT_EQ(mod_exp(mv, ev, nv, want), MP_OKAY);

    auto run = [&](long budget, ByteString* out) {
        StopAfterPolls stop(budget);
        *out = ByteString(n.size(), 0xAA);
        const int status = cryvane_rsa_std_cipher(n.size(), m.data(), e.data(), e.size(), n.data(), out->data());
        return std::make_pair(status, StopAfterPolls::polls.load());
    };
    ByteString out;
    const auto [status, total] = run(std::numeric_limits<long>::max(), &out);
    ASSERT_EQ(status, MP_OKAY);
    EXPECT_EQ(out, fixed(want, n.size()));
    // The set-up's doublings, then every product: many polls, a few
    // thousand products of work apart at most.
    ASSERT_GT(total, 100);
    for (long budget : {0L, 1L, 63L, 64L, total / 3, total / 2, total - 1}) {
        EXPECT_EQ(run(budget, &out).first, kStatusInterrupted) << budget << " of " << total;
    }
    EXPECT_EQ(run(total, &out).first, MP_OKAY);
    EXPECT_EQ(out, fixed(want, n.size()));
}

TEST_F(Rsa, InterruptedPrimeTestOfALargeCandidateSaysSo) {
    // A candidate with no factor below 1024, so that the test goes past
    // trial division into the Montgomery work.
    BigInt x;
    ASSERT_EQ(x.status(), MP_OKAY);
    ByteString c;
    for (bool clean = false; !clean;) {
        c = random_bytes(kPollingBytes);
        c.front() |= 0x80;
        c.back() |= 1;
        set_bytes(x, c);
        clean = true;
        for (mp_digit d = 3; d < 1024 && clean; d += 2) {
            mp_digit r = 0;
            ASSERT_EQ(mp_mod_d(x, d, &r), MP_OKAY);
            clean = r != 0;
        }
    }
    for (long budget : {0L, 1L, 100L, 150L, 400L}) {
        StopAfterPolls stop(budget);
        bool prime = true;
        EXPECT_EQ(probable_prime(c.data(), c.size(), static_cast<int>(8 * c.size()), 2, &prime), kStatusInterrupted)
            << budget;
        EXPECT_FALSE(prime);
    }
}

TEST(RsaProducts, LargeSchoolbookProductStopsWhenAsked) {
    const std::size_t count = kPollLimbs;
    Limbs a(count), b(count), r(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        a[i] = 0x9E3779B97F4A7C15ull * (i + 1);
        b[i] = ~a[i];
    }
    {
        StopAfterPolls stop(0);
        EXPECT_FALSE(limbs_mul(r.data(), a.data(), count, b.data(), count));
    }
    ASSERT_TRUE(limbs_mul(r.data(), a.data(), count, b.data(), count));
    BigInt av, bv, want;
    ASSERT_EQ(init_status(av, bv, want), MP_OKAY);
    ByteString ab(8 * count), bb(8 * count), rb(16 * count);
    limbs_to_bytes(ab.data(), ab.size(), a.data(), count);
    limbs_to_bytes(bb.data(), bb.size(), b.data(), count);
    limbs_to_bytes(rb.data(), rb.size(), r.data(), 2 * count);
    set_bytes(av, ab);
    set_bytes(bv, bb);
    ASSERT_EQ(mp_mul(av, bv, want), MP_OKAY);
    EXPECT_EQ(rb, fixed(want, rb.size()));
}

}  // namespace
