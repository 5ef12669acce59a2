// The cipher dispatch on any selector, data, key and IV the wrapper could
// pass down. Inputs are exact-size heap copies so that any read past them is
// caught; whenever encryption succeeds on whole blocks, decryption must give
// the data back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core.h"
#include "fuzz_input.h"

namespace {

const bool started = cryvane_startup() == 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, std::size_t size) {
    if (!started) std::abort();
    FuzzInput in(raw, size);
    // One algorithm and one mode past the tables, which must be refused.
    const auto alg = static_cast<cipher_alg>(in.take() % (kCipherSelectors + 1));
    const auto mode = static_cast<cipher_mode>(in.take() % 3);
    const bool known_alg = static_cast<int>(alg) < kCipherSelectors, cbc = mode == cipher_mode::cbc;
    const uint8_t key_len = in.take() % 41;
    const uint8_t iv_len = in.take() % 40;
    const std::size_t block = cipher_block_size(alg);
    std::vector<unsigned char> key = in.bytes(key_len);
    std::vector<unsigned char> iv = in.bytes(iv_len);
    std::vector<unsigned char> data = in.rest();
    // The wrapper refuses a CBC IV shorter than one block before calling.
    if (cbc && iv.size() < (block ? block : 16)) iv.resize(block ? block : 16, 0xA5);

    const int32_t n = static_cast<int32_t>(data.size());
    std::vector<unsigned char> enc(data.size() + 32), dec(data.size() + 32);
    const unsigned char* ivp = cbc ? iv.data() : nullptr;
    const int status = cryvane_symmetric_cipher(alg, data.data(), n, key.data(),
                                                static_cast<int32_t>(key.size()), ivp,
                                                cipher_direction::encrypt, mode, enc.data());
    if (!known_alg && status != kStatusBadSelector) std::abort();
    if (alg == cipher_alg::sm4 && key.size() < 16 && status == 0) std::abort();
    if (status != 0 || data.size() % (block ? block : 1) != 0) return 0;
    if (cryvane_symmetric_cipher(alg, enc.data(), n, key.data(), static_cast<int32_t>(key.size()),
                                 ivp, cipher_direction::decrypt, mode, dec.data()) != 0)
        std::abort();
    if (std::memcmp(dec.data(), data.data(), data.size()) != 0) std::abort();
    return 0;
}
