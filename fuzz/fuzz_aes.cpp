// Every AES path this CPU runs (AES-NI, VAES) against libtomcrypt's aes_desc,
// each in a registry slot of its own: ECB and CBC in both directions through
// libtomcrypt's mode functions, at any 16-byte alignment and in place, and
// CMAC through libtomcrypt's OMAC over the whole input. Inputs are
// exact-size heap copies so that any access past them is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aes_paths.h"
#include "core.h"
#include "fuzz_input.h"
#include "fuzz_slots.h"

namespace {

const bool started = cryvane_startup() == 0;

struct Slots {
    int reference = -1;
    std::vector<int> fast;
};

const Slots& slots() {
    static const Slots s = [] {
        Slots made;
        made.reference = aes_path_slot(aes_portable_path);
        for (const aes_path* path : aes_paths)
            if (path != &aes_portable_path && path->supported()) made.fast.push_back(aes_path_slot(*path));
        return made;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, std::size_t size) {
    if (!started || slots().reference < 0) std::abort();
    FuzzInput in(raw, size);
    const uint8_t how = in.take();
    const std::size_t offset = in.take() % 16;
    const std::size_t key_len = 16 + 8 * (how % 3);
    const bool cbc = how & 4, encrypt = how & 8;
    Bytes key = in.bytes(key_len), iv = in.bytes(16);
    key.resize(key_len, 0x3C);
    iv.resize(16, 0xC3);
    const Bytes data = in.rest();
    const std::size_t len = data.size() / 16 * 16;

    // The reference, from an exactly sized copy of the whole blocks.
    Bytes expected(len + 1);
    {
        Bytes src(len + 1);  // one byte more keeps data() valid when len is 0
        if (len != 0) std::memcpy(src.data(), data.data(), len);
        crypt(slots().reference, cbc, encrypt, key, iv, src.data(), expected.data(), len);
    }
    const Bytes expected_tag = tag(slots().reference, key, data);

    for (const int slot : slots().fast) {
        // At least one byte, so that data() is never null.
        Bytes src(offset + len == 0 ? 1 : offset + len), out(len == 0 ? 1 : len);
        if (len != 0) std::memcpy(src.data() + offset, data.data(), len);
        crypt(slot, cbc, encrypt, key, iv, src.data() + offset, out.data(), len);
        if (std::memcmp(out.data(), expected.data(), len) != 0) std::abort();
        crypt(slot, cbc, encrypt, key, iv, src.data() + offset, src.data() + offset, len);
        if (std::memcmp(src.data() + offset, expected.data(), len) != 0) std::abort();
        if (tag(slot, key, data) != expected_tag) std::abort();
    }
    return 0;
}
