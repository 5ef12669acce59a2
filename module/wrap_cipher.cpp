// Wrappers of the symmetric cipher dispatch and OMAC.
#include "module.h"

#include "core.h"

#include <cstring>
#include <string>

namespace cryvane {

namespace {

bool known_alg(int alg_type) { return alg_type >= 0 && alg_type < kCipherSelectors; }

// ---- reasons: worked out only on the way to an error, never to decide one

const char* cipher_name(cipher_alg alg) {
    switch (alg) {
    case cipher_alg::des: return "DES";
    case cipher_alg::tdes: return "triple DES";
    case cipher_alg::aes: return "AES";
    case cipher_alg::sm4: return "SM4";
    }
    return "this cipher";
}

// The key lengths each cipher's key setup takes (SM4 uses the first 16 bytes
// of a longer key), and the sentence that says so.
bool key_fits(cipher_alg alg, std::size_t size) {
    switch (alg) {
    case cipher_alg::des: return size == 8;
    case cipher_alg::tdes: return size == 16 || size == 24;
    case cipher_alg::aes: return size == 16 || size == 24 || size == 32;
    case cipher_alg::sm4: return size >= 16;
    }
    return false;
}

const char* key_rule(cipher_alg alg) {
    switch (alg) {
    case cipher_alg::des: return "DES keys are 8 bytes";
    case cipher_alg::tdes: return "triple DES keys are 16 or 24 bytes";
    case cipher_alg::aes: return "AES keys are 16, 24 or 32 bytes";
    case cipher_alg::sm4: return "SM4 keys are at least 16 bytes";
    }
    return "";
}

std::string bad_key(cipher_alg alg, std::size_t size) {
    return std::string(key_rule(alg)) + "; this one is " + std::to_string(size);
}

// Why the dispatch refused a request that passed the wrapper's checks, in the
// order the dispatch itself looks: the key (its setup comes first), then the
// data's length.
std::string cipher_failure(cipher_alg alg, std::size_t key_size, std::size_t data_size, int status) {
    if (!key_fits(alg, key_size)) return bad_key(alg, key_size);
    const std::size_t block = cipher_block_size(alg);
    if (alg != cipher_alg::sm4 && data_size % block != 0)
        return "the data is not a whole number of " + std::to_string(block) + "-byte blocks (" +
               std::to_string(data_size) + " bytes)";
    return describe_status(status);
}

std::string bad_alg(int alg_type, bool with_sm4) {
    return "alg_type is " + std::to_string(alg_type) +
           (with_sm4 ? "; it takes BLOCK_CIPHER_DES (0), BLOCK_CIPHER_3DES (1), BLOCK_CIPHER_AES (2) or "
                       "BLOCK_CIPHER_SM4 (3)"
                     : "; it takes BLOCK_CIPHER_DES (0), BLOCK_CIPHER_3DES (1) or BLOCK_CIPHER_AES (2)");
}

std::string bad_mode(int mode) {
    static const char* const kPublishedOnly[] = {"MODE_CTR", "MODE_CFB", "MODE_OFB"};
    const std::string offered = "; it takes MODE_ECB (0) or MODE_CBC (1)";
    if (mode >= MODE_CTR && mode <= MODE_OFB)
        return std::string("mode is ") + kPublishedOnly[mode - MODE_CTR] + " (" + std::to_string(mode) +
               "), which is published but not offered" + offered;
    return "mode is " + std::to_string(mode) + offered;
}

// Names only the IV's type: its repr could run arbitrary code.
std::string false_iv(const py::object& iv, cipher_alg alg) {
    const std::string what =
        iv.is_none() ? std::string("None") : std::string("a false ") + Py_TYPE(iv.ptr())->tp_name + " value";
    return "iv is " + what + "; CBC mode takes one block of IV, " + std::to_string(cipher_block_size(alg)) +
           " bytes for " + cipher_name(alg);
}

// The dispatch always reads one whole block of IV; a shorter string would
// have it read past the end of the caller's object.
void require_full_block_iv(std::size_t iv_size, cipher_alg alg) {
    const std::size_t block = cipher_block_size(alg);
    if (iv_size >= block) return;
    fail_value(block == 8 ? "CBC mode needs an IV of at least 8 bytes"
                          : "CBC mode needs an IV of at least 16 bytes",
               "this IV is " + std::to_string(iv_size) + " bytes; " + cipher_name(alg) +
                   " in CBC mode uses the first " + std::to_string(block));
}

// The result string itself, written by the dispatch: no second buffer and no
// copy. A buffer of the data's size beside the string would double the
// allocation and the memory traffic of a large call, and the allocator may
// hand such pages back to the system and fault them in again on the next
// call. Released unfinished, the string goes away with the reference.
class OutputString {
public:
    explicit OutputString(std::size_t room)
        : string_(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room))) {
        if (string_ == nullptr) py::throw_error_already_set();
    }
    OutputString(const OutputString&) = delete;
    OutputString& operator=(const OutputString&) = delete;
    ~OutputString() { Py_XDECREF(string_); }

    unsigned char* data() { return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(string_)); }

    // Cuts the string to `size` bytes and hands it over. The spare tail (an
    // SM4 partial block's fill) is wiped first, as it will not be returned.
    ByteString finish(std::size_t size) {
        const auto room = static_cast<std::size_t>(PyBytes_GET_SIZE(string_));
        if (size != room) {
            explicit_bzero(data() + size, room - size);
            if (_PyBytes_Resize(&string_, static_cast<Py_ssize_t>(size)) < 0) py::throw_error_already_set();
        }
        PyObject* done = string_;
        string_ = nullptr;
        return ByteString(py::detail::new_reference(done));
    }

private:
    PyObject* string_;
};

}  // namespace

ByteString symmetric_cipher(int alg_type, const ByteString& data, const ByteString& key,
                            const py::object& iv, int enc_dec, int mode) {
    if (!known_alg(alg_type)) fail_value("The alg_type value is wrong.", bad_alg(alg_type, true));
    if (enc_dec != CIPHER_ENC && enc_dec != CIPHER_DEC)
        fail_value("The enc_dec value is wrong.",
                   "enc_dec is " + std::to_string(enc_dec) + "; it takes CIPHER_ENC (0) or CIPHER_DEC (1)");
    const auto alg = static_cast<cipher_alg>(alg_type);
    if (mode == MODE_CBC) {
        if (!truth(iv)) fail_value("CBC mode needs an IV", false_iv(iv, alg));
    } else if (mode != MODE_ECB) {
        fail_value("The mode value is wrong.", bad_mode(mode));
    }

    const Bytes in = read_bytes(data);
    const Bytes k = read_bytes(key);
    const int32_t data_len = checked_length(in.size, "data");
    const int32_t key_len = checked_length(k.size, "key");

    // Asked again: the truth test may give another answer the second time, and
    // ECB takes no IV but still reads a true one.
    const unsigned char* iv_bytes = nullptr;
    if (truth(iv)) {
        const Bytes v = read_object_bytes(iv);
        if (mode == MODE_CBC) require_full_block_iv(v.size, alg);
        iv_bytes = v.data;
    } else if (mode == MODE_CBC) {
        fail_value("CBC mode needs an IV", false_iv(iv, alg));
    }

    // Room for SM4 to write a partial last block in full.
    OutputString out((in.size + 15) / 16 * 16);
    const int status = unlocked(in.size >= kReleaseLockFrom, [&] {
        return cryvane_symmetric_cipher(alg, in.data, data_len, k.data, key_len, iv_bytes,
                                        static_cast<cipher_direction>(enc_dec),
                                        static_cast<cipher_mode>(mode), out.data());
    });
    if (status != kStatusOk)
        fail_status("cryvane_symmetric_cipher", cipher_failure(alg, k.size, in.size, status));
    return out.finish(in.size);
}

ByteString omac(int alg_type, const ByteString& data, const ByteString& key) {
    if (!known_alg(alg_type)) fail_value("The alg_type value is wrong.", bad_alg(alg_type, false));
    const Bytes in = read_bytes(data);
    const Bytes k = read_bytes(key);
    const auto data_len = static_cast<uint32_t>(checked_length(in.size, "data"));
    const auto key_len = static_cast<uint32_t>(checked_length(k.size, "key"));

    // The tag is one block at most; nothing of the data's size is needed.
    unsigned char tag[16];
    uint32_t tag_len = 0;
    const int status = unlocked(in.size >= kReleaseLockFrom, [&] {
        return cryvane_omac(static_cast<cipher_alg>(alg_type), in.data, data_len, k.data, key_len,
                            tag, &tag_len);
    });
    if (status != kStatusOk) {
        // The status cannot tell SM4 (a selector OMAC has no cipher for) from
        // a key of the wrong size: both are 3. What was asked can.
        const auto alg = static_cast<cipher_alg>(alg_type);
        fail_status("cryvane_omac", alg == cipher_alg::sm4
                                        ? std::string("OMAC takes DES, triple DES or AES; SM4 is not one")
                                    : !key_fits(alg, k.size) ? bad_key(alg, k.size)
                                                             : describe_status(status));
    }
    return make_bytes(tag, tag_len);
}

}  // namespace cryvane
