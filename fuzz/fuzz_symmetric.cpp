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
    const uint8_t alg = in.take() % 5;  // 4 must be refused
    const uint8_t mode = in.take() % 3;  // 2 must be refused for the library ciphers
    const uint8_t key_len = in.take() % 41;
    const uint8_t iv_len = in.take() % 40;
    const std::size_t block = cipher_block_size(alg);
    std::vector<unsigned char> key = in.bytes(key_len);
    std::vector<unsigned char> iv = in.bytes(iv_len);
    std::vector<unsigned char> data = in.rest();
    // The wrapper refuses a CBC IV shorter than one block before calling.
    if (mode == 1 && iv.size() < (block ? block : 16)) iv.resize(block ? block : 16, 0xA5);

    const int32_t n = static_cast<int32_t>(data.size());
    std::vector<unsigned char> enc(data.size() + 32), dec(data.size() + 32);
    const unsigned char* ivp = mode == 1 ? iv.data() : nullptr;
    const int status = cryvane_symmetric_cipher(alg, data.data(), n, key.data(),
                                                static_cast<int32_t>(key.size()), ivp, 0, mode,
                                                enc.data());
    if (alg > 3 && status != kStatusBadSelector) std::abort();
    if (alg == 3 && key.size() < 16 && status == 0) std::abort();
    if (status != 0 || data.size() % (block ? block : 1) != 0) return 0;
    if (cryvane_symmetric_cipher(alg, enc.data(), n, key.data(), static_cast<int32_t>(key.size()),
                                 ivp, 1, mode, dec.data()) != 0)
        std::abort();
    if (std::memcmp(dec.data(), data.data(), data.size()) != 0) std::abort();
    return 0;
}
