// The implementations behind "sha1", "sha224" and "sha256" in libtomcrypt's
// hash registry. libtomcrypt's own descriptors are the reference and run
// everywhere; every other path must give the same digests for every input.
//
// Start-up registers the fastest supported path's descriptors under
// libtomcrypt's names; tests, fuzz targets and benchmarks reach every path
// through this header.
#pragma once

#include <tomcrypt.h>

// The instruction sets the SHA-NI code is compiled for (its functions' target
// attribute) and, through cpu_supports_target, what its check asks the CPU
// for. A macro because the attribute takes only a string literal.
#define CRYVANE_SHA_NI_TARGET "sha,sse4.1,ssse3"

enum class sha_kind { sha1, sha224, sha256 };

struct sha_path {
    const char* name;
    // Whether this CPU can run the path at all.
    bool (*supported)();
    // A descriptor with libtomcrypt's name, ID, digest and block sizes and
    // OID for `kind`; its functions use the members of hash_state that
    // libtomcrypt's own do (sha1 or sha256), and nothing else.
    const ltc_hash_descriptor& (*descriptor)(sha_kind kind);
};

// libtomcrypt's sha1_desc, sha224_desc and sha256_desc: the reference.
extern const sha_path sha_libtomcrypt_path;

// Compression by the SHA instructions (SHA-NI with SSE4.1 and SSSE3), many
// blocks per call straight from the caller's buffer.
extern const sha_path sha_ni_path;

// Every path built in, the reference first; check `supported` before use.
inline const sha_path* const sha_paths[] = {&sha_libtomcrypt_path, &sha_ni_path};

// The path start-up registers on this CPU, decided at the first call.
const sha_path& sha_fastest_path();
