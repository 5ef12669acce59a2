// Every DES path this CPU runs (the scalar table-free code, AVX-512) against
// libtomcrypt's des_desc and des3_desc, each in a registry slot of its own:
// single, two-key and three-key triple DES, ECB and CBC in both directions
// through libtomcrypt's mode functions, at any 8-byte alignment and in place,
// and CMAC through libtomcrypt's OMAC over the whole input. Inputs are
// exact-size heap copies so that any access past them is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core.h"
#include "des_paths.h"
#include "fuzz_input.h"
#include "fuzz_slots.h"

namespace {

const bool started = cryvane_startup() == 0;

struct Slots {
    int reference[2] = {-1, -1};
    std::vector<int> fast[2];
};

const Slots& slots() {
    static const Slots s = [] {
        Slots made;
        for (const bool triple : {false, true}) {
            made.reference[triple] = des_path_slot(des_libtomcrypt_path, triple);
            for (const des_path* path : des_paths)
                if (path != &des_libtomcrypt_path && path->supported())
                    made.fast[triple].push_back(des_path_slot(*path, triple));
        }
        return made;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, std::size_t size) {
    if (!started || slots().reference[0] < 0 || slots().reference[1] < 0) std::abort();
    FuzzInput in(raw, size);
    const uint8_t how = in.take();
    const std::size_t offset = in.take() % 8;
    // 8 (DES), 16 (two-key) or 24 (three-key) bytes; with bit 5, the second
    // key repeats the first (triple DES that is single DES).
    const std::size_t key_len = 8 + 8 * (how % 3);
    const bool triple = key_len != 8, cbc = how & 4, encrypt = how & 8, same_halves = how & 32;
    Bytes key = in.bytes(key_len), iv = in.bytes(8);
    key.resize(key_len, 0x3C);
    iv.resize(8, 0xC3);
    if (same_halves && triple) std::memcpy(key.data() + 8, key.data(), 8);
    // Long messages reach the bitsliced kernels: bit 4 repeats the data to
    // more than one wide step.
    Bytes data = in.rest();
    if ((how & 16) && !data.empty())
        while (data.size() < 8 * 1100) data.insert(data.end(), data.begin(), data.end());
    const std::size_t len = data.size() / 8 * 8;

    // The reference, from an exactly sized copy of the whole blocks.
    Bytes expected(len + 1);
    {
        Bytes src(len + 1);  // one byte more keeps data() valid when len is 0
        if (len != 0) std::memcpy(src.data(), data.data(), len);
        crypt(slots().reference[triple], cbc, encrypt, key, iv, src.data(), expected.data(), len);
    }
    const Bytes expected_tag = tag(slots().reference[triple], key, data);

    for (const int slot : slots().fast[triple]) {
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
