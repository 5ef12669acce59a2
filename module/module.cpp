// The entry point `initcryvane` and the registration table.
#include "module.h"

#include <stdexcept>
#include <string>

#include <boost/python/args.hpp>
#include <boost/python/def.hpp>
#include <boost/python/enum.hpp>
#include <boost/python/module.hpp>
#include <boost/python/scope.hpp>
#include <boost/python/str.hpp>

#include "core.h"
#include "shortcuts.h"

namespace {

namespace py = boost::python;

// The published selector constants are the core's selector values; the
// wrappers check a selector against the constants, then hand it down as is.
template <class Selector>
constexpr bool same(cryvane_const published, Selector core) {
    return static_cast<int>(published) == static_cast<int>(core);
}
static_assert(same(BLOCK_CIPHER_DES, cipher_alg::des) && same(BLOCK_CIPHER_3DES, cipher_alg::tdes) &&
              same(BLOCK_CIPHER_AES, cipher_alg::aes) && same(BLOCK_CIPHER_SM4, cipher_alg::sm4) &&
              BLOCK_CIPHER_SM4 + 1 == kCipherSelectors);
static_assert(same(MODE_ECB, cipher_mode::ecb) && same(MODE_CBC, cipher_mode::cbc));
static_assert(same(CIPHER_ENC, cipher_direction::encrypt) && same(CIPHER_DEC, cipher_direction::decrypt));
static_assert(same(HASH_MD5, hash_alg::md5) && same(HASH_SHA1, hash_alg::sha1) &&
              same(HASH_SHA224, hash_alg::sha224) && same(HASH_SHA256, hash_alg::sha256) &&
              same(HASH_SHA384, hash_alg::sha384) && same(HASH_SHA512, hash_alg::sha512) &&
              HASH_SHA512 + 1 == kHashSelectors);

// General functions are published twice: first as cryvane_<name>, then under
// the short name, as two function objects over the same wrapper.
template <class F, class Keywords>
void def_twice(const char* name, F f, const Keywords& keywords, const char* doc) {
    const std::string long_name = std::string("cryvane_") + name;
    py::def(long_name.c_str(), f, keywords, doc);
    py::def(name, f, keywords, doc);
}

void register_functions() {
    using namespace cryvane;
    using py::args;
    // Rows 1-16: name (also published as cryvane_<name>), wrapper, keywords, docstring.
    def_twice("hash",             &cryvane::hash,             args("hash_type", "data"),                                "Get hash value of a data. Use cryvane.HASH_xxx for hash_type.");
    def_twice("symmetric_cipher", &cryvane::symmetric_cipher, args("alg_type", "data", "key", "iv", "enc_dec", "mode"), "Do symmetirc cipher");
    def_twice("random",           &cryvane::random,           args("length"),                                           "Generate a random string");
    def_twice("omac",             &cryvane::omac,             args("alg_type", "data", "key"),                          "Do OMAC");
    def_twice("gen_prime",        &cryvane::gen_prime,        args("bitsLen"),                                          "Generate a prime, the argument is length in bits.");
    def_twice("rsa_keypair",      &cryvane::rsa_keypair,      args("bitsLen", "E"),                                     "Generage a RSA keypair. If E is given as empty string, 0x010001 will be used.");
    def_twice("rsa_std_cipher",   &cryvane::rsa_std_cipher,   args("M", "E", "N"),                                      "Do RSA Standard cipher. E cannot be empty string.");
    def_twice("rsa_crt_cipher",   &cryvane::rsa_crt_cipher,   args("C", "P", "Q", "DP", "DQ", "QINV"),                  "Do RSA CRT cipher.");
    // Rows 17-38: the fixed-algorithm shortcuts, published under their short names only.
    py::def("md5",          &digest<HASH_MD5>,    args("data"), "Generate MD5 of data.");
    py::def("sha1",         &digest<HASH_SHA1>,   args("data"), "Generate SHA1 of data.");
    py::def("sha224",       &digest<HASH_SHA224>, args("data"), "Generate SHA224 of data.");
    py::def("sha256",       &digest<HASH_SHA256>, args("data"), "Generate SHA256 of data.");
    py::def("sha384",       &digest<HASH_SHA384>, args("data"), "Generate SHA384 of data.");
    py::def("sha512",       &digest<HASH_SHA512>, args("data"), "Generate SHA512 of data.");
    py::def("des_ecb_enc",  &ecb<BLOCK_CIPHER_DES, CIPHER_ENC>,  args("data", "key"),       "Do DES ECB encryption.");
    py::def("des_ecb_dec",  &ecb<BLOCK_CIPHER_DES, CIPHER_DEC>,  args("data", "key"),       "Do DES ECB decryption.");
    py::def("des_cbc_enc",  &cbc<BLOCK_CIPHER_DES, CIPHER_ENC>,  args("data", "key", "iv"), "Do DES CBC encryption.");
    py::def("des_cbc_dec",  &cbc<BLOCK_CIPHER_DES, CIPHER_DEC>,  args("data", "key", "iv"), "Do DES CBC decryption.");
    py::def("des3_ecb_enc", &ecb<BLOCK_CIPHER_3DES, CIPHER_ENC>, args("data", "key"),       "Do 3DES ECB encryption.");
    py::def("des3_ecb_dec", &ecb<BLOCK_CIPHER_3DES, CIPHER_DEC>, args("data", "key"),       "Do 3DES ECB decryption.");
    py::def("des3_cbc_enc", &cbc<BLOCK_CIPHER_3DES, CIPHER_ENC>, args("data", "key", "iv"), "Do 3DES CBC encryption.");
    py::def("des3_cbc_dec", &cbc<BLOCK_CIPHER_3DES, CIPHER_DEC>, args("data", "key", "iv"), "Do 3DES CBC decryption.");
    py::def("aes_ecb_enc",  &ecb<BLOCK_CIPHER_AES, CIPHER_ENC>,  args("data", "key"),       "Do AES ECB encryption.");
    py::def("aes_ecb_dec",  &ecb<BLOCK_CIPHER_AES, CIPHER_DEC>,  args("data", "key"),       "Do AES ECB decryption.");
    py::def("aes_cbc_enc",  &cbc<BLOCK_CIPHER_AES, CIPHER_ENC>,  args("data", "key", "iv"), "Do AES CBC encryption.");
    py::def("aes_cbc_dec",  &cbc<BLOCK_CIPHER_AES, CIPHER_DEC>,  args("data", "key", "iv"), "Do AES CBC decryption.");
    py::def("sm4_ecb_enc",  &ecb<BLOCK_CIPHER_SM4, CIPHER_ENC>,  args("data", "key"),       "Do SM4 ECB encryption.");
    py::def("sm4_ecb_dec",  &ecb<BLOCK_CIPHER_SM4, CIPHER_DEC>,  args("data", "key"),       "Do SM4 ECB decryption.");
    py::def("sm4_cbc_enc",  &cbc<BLOCK_CIPHER_SM4, CIPHER_ENC>,  args("data", "key", "iv"), "Do SM4 CBC encryption.");
    py::def("sm4_cbc_dec",  &cbc<BLOCK_CIPHER_SM4, CIPHER_DEC>,  args("data", "key", "iv"), "Do SM4 CBC decryption.");
}

void register_constants() {
    // Several names share a value; each still becomes its own instance.
    py::enum_<cryvane_const>("const")
        .value("CRYVANE_VERSION", CRYVANE_VERSION)
        .value("BLOCK_CIPHER_DES", BLOCK_CIPHER_DES)
        .value("BLOCK_CIPHER_3DES", BLOCK_CIPHER_3DES)
        .value("BLOCK_CIPHER_AES", BLOCK_CIPHER_AES)
        .value("BLOCK_CIPHER_SM4", BLOCK_CIPHER_SM4)
        .value("CIPHER_ENC", CIPHER_ENC)
        .value("CIPHER_DEC", CIPHER_DEC)
        .value("MODE_ECB", MODE_ECB)
        .value("MODE_CBC", MODE_CBC)
        .value("MODE_CTR", MODE_CTR)
        .value("MODE_CFB", MODE_CFB)
        .value("MODE_OFB", MODE_OFB)
        .value("HASH_MD5", HASH_MD5)
        .value("HASH_SHA1", HASH_SHA1)
        .value("HASH_SHA224", HASH_SHA224)
        .value("HASH_SHA256", HASH_SHA256)
        .value("HASH_SHA384", HASH_SHA384)
        .value("HASH_SHA512", HASH_SHA512)
        .value("EC_VERIFY_YES", EC_VERIFY_YES)
        .value("EC_VERIFY_NO", EC_VERIFY_NO)
        .value("NIST_192", NIST_192)
        .value("NIST_224", NIST_224)
        .value("NIST_256", NIST_256)
        .value("NIST_384", NIST_384)
        .value("NIST_521", NIST_521)
        .value("GUOM_256", GUOM_256)
        .export_values();
}

// __version__ spells CRYVANE_VERSION's three hex digits as a release number:
// 0x107 is "1.0.7". It is the one name the module adds beside the published
// ones, for tools that look a module's version up there.
void register_version() {
    constexpr int version = CRYVANE_VERSION;
    static_assert(version > 0 && version <= 0xFFF, "three hex digits: major, minor, patch");
    const std::string text = std::to_string(version >> 8) + "." + std::to_string((version >> 4) & 0xF) + "." +
                             std::to_string(version & 0xF);
    py::scope().attr("__version__") = py::str(text.c_str());
}

}  // namespace

// Boost.Python turns this body into init_module_cryvane and runs it inside its
// exception guard from the exported entry point initcryvane.
BOOST_PYTHON_MODULE(cryvane) {
    cryvane::register_byte_string_type();
    register_functions();
    register_constants();
    register_version();
    cryvane::install_interrupt_check();
    // A generator we could not seed would hand out predictable keys: refuse
    // the import instead.
    if (cryvane_startup() != kStatusOk)
        throw std::runtime_error(
            "cryvane_startup() failed: the operating system did not supply the 32 random bytes "
            "needed to seed the generator.");
}
