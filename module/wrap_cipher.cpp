// Wrappers of the symmetric cipher dispatch and OMAC.
#include "module.h"

#include "core.h"

#include <cstring>

namespace cryvane {

namespace {

bool known_alg(int alg_type) { return alg_type >= 0 && alg_type < kCipherSelectors; }

// The dispatch always reads one whole block of IV; a shorter string would
// have it read past the end of the caller's object.
void require_full_block_iv(std::size_t iv_size, std::size_t block) {
    if (iv_size >= block) return;
    fail_value(block == 8 ? "CBC mode needs an IV of at least 8 bytes"
                          : "CBC mode needs an IV of at least 16 bytes");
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
    if (!known_alg(alg_type)) fail_value("The alg_type value is wrong.");
    if (enc_dec != CIPHER_ENC && enc_dec != CIPHER_DEC) fail_value("The enc_dec value is wrong.");
    if (mode == MODE_CBC) {
        if (!truth(iv)) fail_value("CBC mode needs an IV");
    } else if (mode != MODE_ECB) {
        fail_value("The mode value is wrong.");
    }

    const Bytes in = read_bytes(data);
    const Bytes k = read_bytes(key);
    const int32_t data_len = checked_length(in.size, "data");
    const int32_t key_len = checked_length(k.size, "key");

    const auto alg = static_cast<cipher_alg>(alg_type);
    // Asked again: the truth test may give another answer the second time, and
    // ECB takes no IV but still reads a true one.
    const unsigned char* iv_bytes = nullptr;
    if (truth(iv)) {
        const Bytes v = read_object_bytes(iv);
        if (mode == MODE_CBC) require_full_block_iv(v.size, cipher_block_size(alg));
        iv_bytes = v.data;
    } else if (mode == MODE_CBC) {
        fail_value("CBC mode needs an IV");
    }

    // Room for SM4 to write a partial last block in full.
    OutputString out((in.size + 15) / 16 * 16);
    const int status = unlocked(in.size >= kReleaseLockFrom, [&] {
        return cryvane_symmetric_cipher(alg, in.data, data_len, k.data, key_len, iv_bytes,
                                        static_cast<cipher_direction>(enc_dec),
                                        static_cast<cipher_mode>(mode), out.data());
    });
    if (status != kStatusOk) fail_status("cryvane_symmetric_cipher");
    return out.finish(in.size);
}

ByteString omac(int alg_type, const ByteString& data, const ByteString& key) {
    if (!known_alg(alg_type)) fail_value("The alg_type value is wrong.");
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
    if (status != kStatusOk) fail_status("cryvane_omac");
    return make_bytes(tag, tag_len);
}

}  // namespace cryvane
