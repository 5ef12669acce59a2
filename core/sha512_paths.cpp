// The SHA-384/512 paths' reference (libtomcrypt's own descriptors) and the
// choice start-up makes among the paths.
#include <initializer_list>

#include "sha_paths.h"

namespace {

const ltc_hash_descriptor& libtomcrypt_descriptor(sha512_kind kind) {
    return kind == sha512_kind::sha384 ? sha384_desc : sha512_desc;
}

bool always_supported() { return true; }

}  // namespace

const sha512_path sha512_libtomcrypt_path = {"libtomcrypt", always_supported, libtomcrypt_descriptor};

const sha512_path& sha512_fastest_path() {
    // Decided once: the CPU does not change under a running process.
    static const sha512_path& chosen = []() -> const sha512_path& {
        for (const sha512_path* path : {&sha512_avx512_path, &sha512_avx2_path})
            if (path->supported()) return *path;
        return sha512_libtomcrypt_path;
    }();
    return chosen;
}
