// DES and triple DES in plain 64-bit integer code, with no table lookup and
// no branch that depends on the key or the data: the reference for constant
// time that valgrind can run (tests/ct), on every CPU.
//
// Round keys are gathered from the raw key bit by bit at fixed positions.
// Lone blocks run in nibble form (des_tables.h); each S-box is held in four
// 64-bit words of sixteen 4-bit entries, of which all four are read and one
// kept by a mask, and the entry is shifted out of it. A shift by a secret
// amount takes the same time for every amount. Four blocks or more in ECB
// and CBC decryption go bitsliced, 64 at a time (des_bitslice.h).
//
// Also here: libtomcrypt's descriptors as the reference path, the choice of
// the path start-up registers, and the registration helpers.
#include <cstring>
#include <iterator>

#include "des_bitslice.h"
#include "des_glue.h"
#include "wiped.h"

namespace {

using des::kHalfNibbles;
using des::swap_nibbles;

// Bit o of the result is bit choice[o] of x, for the bits set in `keep`.
inline uint64_t gather(uint64_t x, const std::array<uint8_t, 64>& choice, uint64_t keep = ~0ull) {
    uint64_t r = 0;
    for (unsigned o = 0; o < 64; ++o)
        if (keep >> o & 1) r |= (x >> choice[o] & 1) << o;
    return r;
}

// S-box j as four words: entry 16 h + l is nibble l of word h.
constexpr std::array<std::array<uint64_t, 4>, 8> make_sbox_words() {
    std::array<std::array<uint64_t, 4>, 8> w{};
    for (unsigned j = 0; j < 8; ++j)
        for (unsigned idx = 0; idx < 64; ++idx)
            w[j][idx / 16] |= static_cast<uint64_t>(des::kSboxByIndex[j][idx]) << (4 * (idx % 16));
    return w;
}
constexpr auto kSboxWords = make_sbox_words();

// All ones when a == b, else zero, without a comparison the compiler could
// turn into a branch.
inline uint64_t equal_mask(uint64_t a, uint64_t b) {
    const uint64_t d = a ^ b;
    return ((d | (0 - d)) >> 63) - 1;
}

inline uint64_t sbox(unsigned j, uint64_t idx) {
    const uint64_t high = idx >> 4;
    uint64_t word = 0;
    for (uint64_t h = 0; h < 4; ++h) word |= kSboxWords[j][h] & equal_mask(high, h);
    return word >> (4 * (idx & 15)) & 15;
}

// f(R, K) in nibble form.
inline uint64_t f(uint64_t r, uint64_t rk) {
    const uint64_t idx = gather(r, des::kExpandChoice) ^ rk;
    uint64_t out = 0;
    for (unsigned j = 0; j < 8; ++j) out |= sbox(j, idx >> (8 * j) & 63) << (8 * j + 4 * (j & 1));
    return out;
}

struct ScalarKernels {
    static void expand(const unsigned char* key, uint64_t* rk) {
        const uint64_t k = load64(key);
        for (unsigned r = 0; r < 16; ++r)
            rk[r] = gather(k, des::kKeyChoice[r], 0x3F3F3F3F3F3F3F3Full);
    }

    static uint64_t crypt(const DesKey* key, bool decrypt, uint64_t block) {
        const uint64_t c = gather(block, des::kInChoice);
        uint64_t l = c & kHalfNibbles, r = swap_nibbles(c & ~kHalfNibbles);
        const auto rounds = static_cast<unsigned>(key->rounds);
        for (unsigned i = 0; i < rounds; ++i) {
            l ^= f(r, key->rk[decrypt ? rounds - 1 - i : i]);
            std::swap(l, r);
            // Between the DES steps of triple DES, IP^-1 then IP leave the
            // halves exchanged.
            if (i % 16 == 15 && i + 1 < rounds) std::swap(l, r);
        }
        return gather(r | swap_nibbles(l), des::kOutChoice);
    }

    static void block(const DesKey* key, bool decrypt, const unsigned char* in, unsigned char* out) {
        store64(out, crypt(key, decrypt, load64(in)));
    }

    // Many blocks: 64 at a time bitsliced, a partial step from a zeroed copy.
    static constexpr unsigned long kStep = 64;
    static constexpr unsigned long kBitsliceFrom = 4;  // fewer go one by one

    // Decrypts or encrypts `blocks` (1..kStep) from in into the step's words.
    static void bitsliced_step(const uint64_t* masks, unsigned rounds, const unsigned char* in, unsigned long blocks,
                               uint64_t (&w)[kStep]) {
        for (unsigned long i = 0; i < kStep; ++i) w[i] = i < blocks ? load64(in + 8 * i) : 0;
        des::Scalar64::transpose(w);
        des::Bitslice<des::Scalar64>::crypt(w, masks, rounds);
        des::Scalar64::transpose(w);
    }

    static void ecb(const DesKey* key, bool decrypt, const unsigned char* in, unsigned char* out,
                    unsigned long blocks) {
        if (blocks < kBitsliceFrom) {
            for (; blocks > 0; --blocks, in += 8, out += 8) block(key, decrypt, in, out);
            return;
        }
        const des::KeyMasks masks(key->rk, static_cast<unsigned>(key->rounds), decrypt);
        Wiped<uint64_t[kStep]> w;
        while (blocks > 0) {
            const unsigned long n = blocks < kStep ? blocks : kStep;
            bitsliced_step(masks.k.value, masks.rounds, in, n, w.value);
            for (unsigned long i = 0; i < n; ++i) store64(out + 8 * i, w.value[i]);
            blocks -= n, in += 8 * n, out += 8 * n;
        }
    }

    static void cbc_encrypt(const DesKey* key, const unsigned char* in, unsigned char* out, unsigned long blocks,
                            unsigned char* iv) {
        uint64_t chain = load64(iv);
        for (; blocks > 0; --blocks, in += 8, out += 8) store64(out, chain = crypt(key, false, load64(in) ^ chain));
        store64(iv, chain);
    }

    // A step reads all its ciphertext before it writes any output, so out may
    // equal in.
    static void cbc_decrypt(const DesKey* key, const unsigned char* in, unsigned char* out, unsigned long blocks,
                            unsigned char* iv) {
        uint64_t chain = load64(iv);
        if (blocks < kBitsliceFrom) {
            for (; blocks > 0; --blocks, in += 8, out += 8) {
                const uint64_t c = load64(in);
                store64(out, crypt(key, true, c) ^ chain);
                chain = c;
            }
            store64(iv, chain);
            return;
        }
        const des::KeyMasks masks(key->rk, static_cast<unsigned>(key->rounds), true);
        Wiped<uint64_t[kStep]> w;
        uint64_t c[kStep];
        while (blocks > 0) {
            const unsigned long n = blocks < kStep ? blocks : kStep;
            for (unsigned long i = 0; i < n; ++i) c[i] = load64(in + 8 * i);
            bitsliced_step(masks.k.value, masks.rounds, in, n, w.value);
            for (unsigned long i = 0; i < n; ++i) {
                store64(out + 8 * i, w.value[i] ^ chain);
                chain = c[i];
            }
            blocks -= n, in += 8 * n, out += 8 * n;
        }
        store64(iv, chain);
    }
};

using ScalarGlue = DesGlue<ScalarKernels>;

int scalar_test();
const ltc_cipher_descriptor scalar_des = ScalarGlue::descriptor(false, scalar_test);
const ltc_cipher_descriptor scalar_des3 = ScalarGlue::descriptor(true, scalar_test);
int scalar_test() { return des_known_answers(scalar_des, scalar_des3); }

bool always_supported() { return true; }

}  // namespace

int des_known_answers(const ltc_cipher_descriptor& des, const ltc_cipher_descriptor& des3) {
    struct Answer {
        const ltc_cipher_descriptor* cipher;
        int key_len;
        unsigned char key[24], plain[8], cipher_text[8];
    };
    // The DES example of FIPS 46-3's companion worksheets, and the first
    // records of the CAVP TDES ECB MMT files for three and two keys.
    static const Answer answers[] = {
        {&des, 8, {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1},
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, {0x85, 0xe8, 0x13, 0x54, 0x0f, 0x0a, 0xb4, 0x05}},
        {&des3, 24, {0xa2, 0xb5, 0xbc, 0x67, 0xda, 0x13, 0xdc, 0x92, 0xcd, 0x9d, 0x34, 0x4a,
                     0xa2, 0x38, 0x54, 0x4a, 0x0e, 0x1f, 0xa7, 0x9e, 0xf7, 0x68, 0x10, 0xcd},
         {0x32, 0x9d, 0x86, 0xbd, 0xf1, 0xbc, 0x5a, 0xf4}, {0xd9, 0x46, 0xc2, 0x75, 0x6d, 0x78, 0x63, 0x3f}},
    };
    for (const Answer& a : answers) {
        symmetric_key skey;
        unsigned char out[8], back[8];
        int err = a.cipher->setup(a.key, a.key_len, 0, &skey);
        if (err == CRYPT_OK) err = a.cipher->ecb_encrypt(a.plain, out, &skey);
        if (err == CRYPT_OK) err = a.cipher->ecb_decrypt(out, back, &skey);
        explicit_bzero(&skey, sizeof(DesKey));
        if (err != CRYPT_OK) return err;
        if (std::memcmp(out, a.cipher_text, 8) != 0 || std::memcmp(back, a.plain, 8) != 0) return CRYPT_FAIL_TESTVECTOR;
    }
    return CRYPT_OK;
}

const des_path des_libtomcrypt_path = {"libtomcrypt", always_supported, 1, &des_desc, &des3_desc};
const des_path des_scalar_path = {"scalar", always_supported, 1, &scalar_des, &scalar_des3};

const des_path& des_fastest_path() {
    // Decided once: the CPU does not change under a running process.
    static const des_path& chosen = des_avx512_path.supported() ? des_avx512_path : des_libtomcrypt_path;
    return chosen;
}

int des_path_slot(const des_path& path, bool triple) {
    static const char* const names[][2] = {
        {"des-libtomcrypt", "3des-libtomcrypt"}, {"des-scalar", "3des-scalar"}, {"des-avx512", "3des-avx512"}};
    constexpr unsigned char kFirstId = 0xD0;  // far above libtomcrypt's own IDs, apart from the AES paths'
    static_assert(std::size(names) == std::size(des_paths));
    for (std::size_t i = 0; i < std::size(des_paths); ++i) {
        if (des_paths[i] != &path) continue;
        ltc_cipher_descriptor copy = triple ? *path.des3 : *path.des;
        copy.name = names[i][triple];
        copy.ID = static_cast<unsigned char>(kFirstId + 2 * i + triple);
        return register_cipher(&copy);
    }
    return -1;
}

int des_use_path(const des_path& path) {
    // The registry matches on the ID, which all these descriptors share:
    // the ones registered now have to go first. "des" keeps its slot before
    // "3des", as start-up registers them.
    for (const des_path* registered : des_paths) {
        unregister_cipher(registered->des);
        unregister_cipher(registered->des3);
    }
    if (register_cipher(path.des) < 0) return -1;
    return register_cipher(path.des3);
}
