// Constant-time check of the cipher paths, in the manner of ctgrind: the key
// and the data are marked undefined for valgrind memcheck, so every branch
// and every memory index that depends on them is reported ("Conditional jump
// or move depends on uninitialised value(s)", "Use of uninitialised value of
// size N"). Run under `valgrind --error-exitcode=1 --track-origins=yes` by
// tests/ct/run_ct.sh; without valgrind the marks do nothing.
//
// Each case encrypts a published block repeated kBlocks times (so the wide
// kernels run, not only the single-block code; DES blocks are 8 bytes, the
// others 16) and decrypts the result, with
// key, plaintext and everything derived from them secret. Only the outputs
// are made defined again, before they are compared with the published
// answer, so that the comparison itself is not judged.
//
// The GFNI/AVX-512 SM4 path cannot run here: valgrind does not implement
// AVX-512, and the path is never chosen under it. It has no table in memory
// (the S-box is GF2P8AFFINE arithmetic in registers); its output is checked
// against the portable code by tests/cpp/test_sm4.cpp and fuzz/fuzz_sm4.cpp.
//
// Usage: ct_check --list constant-time|leaks   names of the cases expected so
//        ct_check --supported NAME             exit 0 if this CPU runs it, 77 if not
//        ct_check NAME                         run one case (exit 0, or 3 on a wrong answer)
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tomcrypt.h>

#include "aes_paths.h"
#include "des_paths.h"
#include "sm4.h"
#include "sm4_paths.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kBlocks = 64;

enum class Expect { constant_time, leaks };

// A published single-block answer (hex).
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};
// FIPS 197 appendix C.1, C.3; GB/T 32907 example 1.
constexpr Vector kAes128 = {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
                            "69c4e0d86a7b0430d8cdb78070b4c55a"};
constexpr Vector kAes256 = {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                            "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"};
// FIPS 46-3 worksheet example; the first record of the CAVP TECBMMT3 file.
constexpr Vector kDes = {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"};
constexpr Vector k3Des = {"a2b5bc67da13dc92cd9d344aa238544a0e1fa79ef76810cd", "329d86bdf1bc5af4", "d946c2756d78633f"};
constexpr Vector kSm4 = {"0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
                         "681edf34d206965e86b3e94f536e4246"};

// Encrypts `plain` into `cipher`, then decrypts `cipher` into `back`; every
// buffer holds kBlocks 16-byte blocks. Returns false when the path refused.
using Runner = bool (*)(const Bytes& key, const Bytes& plain, Bytes& cipher, Bytes& back);

// Bytes [from, to) of v, made defined: outputs are public once computed.
Bytes opened(const Bytes& v, std::size_t from, std::size_t to) {
    Bytes out(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
    VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
    return out;
}

// sm4_crypt through one path, every way a call can go: the key schedule
// (once per call), ECB over the whole message and back, a lone block and
// back, and CBC both ways (the serial encryption, and decryption through
// the wide kernel and the lone-block code) over a message that ends in a
// partial block. The IV is secret too. `cipher` and `back` are the ECB
// results; the other results must agree with them (CBC with the message
// decrypted in full, the zero fill of its last block included), or `back`
// is spoiled.
template <const sm4_path& Path>
bool run_sm4(const Bytes& key, const Bytes& plain, Bytes& cipher, Bytes& back) {
    const std::size_t len = plain.size(), partial = len - 11;
    sm4_crypt_with(Path, plain.data(), static_cast<uint32_t>(len), key.data(), nullptr, /*decrypt=*/false,
                   /*cbc=*/false, cipher.data());
    sm4_crypt_with(Path, cipher.data(), static_cast<uint32_t>(len), key.data(), nullptr, /*decrypt=*/true,
                   /*cbc=*/false, back.data());

    Bytes one(16), one_back(16);
    sm4_crypt_with(Path, plain.data(), 16, key.data(), nullptr, false, false, one.data());
    sm4_crypt_with(Path, one.data(), 16, key.data(), nullptr, true, false, one_back.data());

    const Bytes iv(plain.begin() + 16, plain.begin() + 32);
    Bytes cbc(len), cbc_back(len), lone_back(16);
    sm4_crypt_with(Path, plain.data(), static_cast<uint32_t>(partial), key.data(), iv.data(), false, true,
                   cbc.data());
    sm4_crypt_with(Path, cbc.data(), static_cast<uint32_t>(len), key.data(), iv.data(), true, true,
                   cbc_back.data());
    sm4_crypt_with(Path, cbc.data(), 16, key.data(), iv.data(), true, true, lone_back.data());

    Bytes zero_filled = opened(plain, 0, partial);
    zero_filled.resize(len, 0);
    const bool agree = opened(one, 0, 16) == opened(cipher, 0, 16) && opened(one_back, 0, 16) == opened(plain, 0, 16) &&
                       opened(cbc_back, 0, len) == zero_filled && opened(lone_back, 0, 16) == opened(plain, 0, 16);
    if (!agree) back[0] ^= 1;
    return true;
}

// Any libtomcrypt-style block cipher descriptor: its key setup, then ECB.
template <const ltc_cipher_descriptor& Desc>
bool run_ltc(const Bytes& key, const Bytes& plain, Bytes& cipher, Bytes& back) {
    symmetric_key skey;
    if (Desc.setup(key.data(), static_cast<int>(key.size()), 0, &skey) != CRYPT_OK) return false;
    bool ok = true;
    const auto block = static_cast<std::size_t>(Desc.block_length);
    for (std::size_t at = 0; ok && at < plain.size(); at += block) ok = Desc.ecb_encrypt(&plain[at], &cipher[at], &skey) == CRYPT_OK;
    for (std::size_t at = 0; ok && at < plain.size(); at += block) ok = Desc.ecb_decrypt(&cipher[at], &back[at], &skey) == CRYPT_OK;
    Desc.done(&skey);
    return ok;
}

// One of the module's AES descriptors: key setup, the multi-block ECB hooks
// over all but the last block, and the single-block functions for that one.
template <const aes_path& Path>
bool run_aes(const Bytes& key, const Bytes& plain, Bytes& cipher, Bytes& back) {
    const ltc_cipher_descriptor& d = *Path.descriptor;
    symmetric_key skey;
    if (d.setup(key.data(), static_cast<int>(key.size()), 0, &skey) != CRYPT_OK) return false;
    const std::size_t last = plain.size() - 16;
    const bool ok = d.accel_ecb_encrypt(plain.data(), cipher.data(), last / 16, &skey) == CRYPT_OK &&
                    d.ecb_encrypt(&plain[last], &cipher[last], &skey) == CRYPT_OK &&
                    d.accel_ecb_decrypt(cipher.data(), back.data(), last / 16, &skey) == CRYPT_OK &&
                    d.ecb_decrypt(&cipher[last], &back[last], &skey) == CRYPT_OK;
    d.done(&skey);
    explicit_bzero(&skey, sizeof skey);
    return ok;
}

// One of the module's DES paths, single (Triple = false) or triple DES: key
// setup; the multi-block ECB hooks over all but the last block (bitsliced)
// and the lone-block functions for that one; then CBC both ways over the
// whole (serial encryption, bitsliced decryption), checked to give the data
// back, since the published answer is for ECB.
template <const des_path& Path, bool Triple>
bool run_des(const Bytes& key, const Bytes& plain, Bytes& cipher, Bytes& back) {
    const ltc_cipher_descriptor& d = Triple ? *Path.des3 : *Path.des;
    symmetric_key skey;
    if (d.setup(key.data(), static_cast<int>(key.size()), 0, &skey) != CRYPT_OK) return false;
    const std::size_t last = plain.size() - 8;
    bool ok = d.accel_ecb_encrypt(plain.data(), cipher.data(), last / 8, &skey) == CRYPT_OK &&
              d.ecb_encrypt(&plain[last], &cipher[last], &skey) == CRYPT_OK &&
              d.accel_ecb_decrypt(cipher.data(), back.data(), last / 8, &skey) == CRYPT_OK &&
              d.ecb_decrypt(&cipher[last], &back[last], &skey) == CRYPT_OK;
    Bytes chained(plain.size()), unchained(plain.size());
    unsigned char iv[8] = {}, iv2[8] = {};
    ok = ok && d.accel_cbc_encrypt(plain.data(), chained.data(), plain.size() / 8, iv, &skey) == CRYPT_OK &&
         d.accel_cbc_decrypt(chained.data(), unchained.data(), plain.size() / 8, iv2, &skey) == CRYPT_OK;
    VALGRIND_MAKE_MEM_DEFINED(unchained.data(), unchained.size());
    Bytes open_plain(plain);
    VALGRIND_MAKE_MEM_DEFINED(open_plain.data(), open_plain.size());
    ok = ok && unchained == open_plain;
    d.done(&skey);
    explicit_bzero(&skey, sizeof skey);
    return ok;
}

bool always() { return true; }
bool aes_ni_supported() { return aes_ni_path.supported(); }
bool sm4_aesni_supported() { return sm4_aesni_path.supported(); }

struct Case {
    const char* name;
    Expect expect;
    bool (*supported)();
    Runner run;
    const Vector* vector;
};

// One line per path. The "leaks" cases are table-driven code that the check
// must catch: libtomcrypt's AES and the portable SM4 are the negative
// controls showing that it can fail.
const Case kCases[] = {
    {"sm4-aesni", Expect::constant_time, sm4_aesni_supported, run_sm4<sm4_aesni_path>, &kSm4},
    // The VAES path needs AVX-512, which valgrind cannot run; it shares the
    // AES-NI key setup and single-block code, and its wide kernels use the
    // same instructions on wider registers (tests/cpp/test_aes.cpp and
    // fuzz_aes check its results against aes_desc).
    {"aes-ni-128", Expect::constant_time, aes_ni_supported, run_aes<aes_ni_path>, &kAes128},
    {"aes-ni-256", Expect::constant_time, aes_ni_supported, run_aes<aes_ni_path>, &kAes256},
    {"aes-libtomcrypt-128", Expect::leaks, always, run_ltc<aes_desc>, &kAes128},
    {"aes-libtomcrypt-256", Expect::leaks, always, run_ltc<aes_desc>, &kAes256},
    {"sm4-portable", Expect::leaks, always, run_sm4<sm4_portable_path>, &kSm4},
    // The AVX-512 DES path needs AVX-512, which valgrind cannot run. Its
    // bitsliced ECB and CBC decryption are the same template code as the
    // scalar path's (des_bitslice.h, des_sbox_circuits.h) on wider words;
    // its key setup takes the same bit choices (des_tables.h) by
    // VPSHUFBITQMB, and its lone blocks read the S-boxes as truth tables in
    // registers by rotating them, with no memory access at a computed
    // address and no branch. tests/cpp/test_des_paths.cpp
    // and fuzz_des check its results against libtomcrypt's.
    {"des-scalar", Expect::constant_time, always, run_des<des_scalar_path, false>, &kDes},
    {"3des-scalar", Expect::constant_time, always, run_des<des_scalar_path, true>, &k3Des},
    {"des-libtomcrypt", Expect::leaks, always, run_ltc<des_desc>, &kDes},
    {"3des-libtomcrypt", Expect::leaks, always, run_ltc<des3_desc>, &k3Des},
};

Bytes hex(const char* text) {
    Bytes out;
    for (std::size_t i = 0; text[i] && text[i + 1]; i += 2) out.push_back(static_cast<unsigned char>(std::stoul(std::string(text + i, 2), nullptr, 16)));
    return out;
}

Bytes repeated(const Bytes& block) {
    Bytes out;
    for (std::size_t i = 0; i < kBlocks; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

const Case* find(const char* name) {
    for (const Case& c : kCases)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

int run(const Case& c) {
    Bytes key = hex(c.vector->key), plain = repeated(hex(c.vector->plain));
    Bytes cipher(plain.size()), back(plain.size());
    VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
    VALGRIND_MAKE_MEM_UNDEFINED(plain.data(), plain.size());
    const bool ran = c.run(key, plain, cipher, back);
    VALGRIND_MAKE_MEM_DEFINED(cipher.data(), cipher.size());
    VALGRIND_MAKE_MEM_DEFINED(back.data(), back.size());
    VALGRIND_MAKE_MEM_DEFINED(plain.data(), plain.size());
    if (!ran || cipher != repeated(hex(c.vector->cipher)) || back != plain) {
        std::printf("%s: MISMATCH with the published answer\n", c.name);
        return 3;
    }
    std::printf("%s: published answer reproduced\n", c.name);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) {
        const std::string want = argv[2];
        for (const Case& c : kCases)
            if ((c.expect == Expect::leaks ? "leaks" : "constant-time") == want) std::printf("%s\n", c.name);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--supported") == 0) {
        const Case* c = find(argv[2]);
        return c && c->supported() ? 0 : 77;
    }
    const Case* c = argc == 2 ? find(argv[1]) : nullptr;
    if (c == nullptr) {
        std::fprintf(stderr, "usage: %s --list constant-time|leaks | --supported NAME | NAME\n", argv[0]);
        return 2;
    }
    return run(*c);
}
