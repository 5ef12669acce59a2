// The implementations behind "sha1", "sha224", "sha256", "sha384" and
// "sha512" in libtomcrypt's hash registry, in two families: SHA-1/224/256
// (sha_path) and SHA-384/512 (sha512_path). libtomcrypt's own descriptors are
// the reference and run everywhere; every other path must give the same
// digests for every input.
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

// ---------------------------------------------------------------- SHA-384 and SHA-512

// The instruction sets the SHA-512 code is compiled for, as above, one per
// path: the message schedule in vector registers (four blocks at a time in
// AVX2's, eight in AVX-512's with its rotations and three-input logic), the
// rounds in general registers with BMI2's RORX.
#define CRYVANE_SHA512_AVX2_TARGET "avx2,bmi2"
#define CRYVANE_SHA512_AVX512_TARGET "avx512f,avx512vl,bmi2"

enum class sha512_kind { sha384, sha512 };

struct sha512_path {
    const char* name;
    // Whether this CPU can run the path at all.
    bool (*supported)();
    // A descriptor with libtomcrypt's name, ID, digest and block sizes and
    // OID for `kind`; its functions use the hash_state member sha512, as
    // libtomcrypt's own do, and nothing else.
    const ltc_hash_descriptor& (*descriptor)(sha512_kind kind);
};

// libtomcrypt's sha384_desc and sha512_desc: the reference.
extern const sha512_path sha512_libtomcrypt_path;

// Message schedule by AVX2, rounds by BMI2, many blocks per call straight
// from the caller's buffer.
extern const sha512_path sha512_avx2_path;

// The same with the schedule of eight blocks at a time by AVX-512 (F and VL).
extern const sha512_path sha512_avx512_path;

// Every path built in, the reference first; check `supported` before use.
inline const sha512_path* const sha512_paths[] = {&sha512_libtomcrypt_path, &sha512_avx2_path,
                                                  &sha512_avx512_path};

// The path start-up registers on this CPU, decided at the first call.
const sha512_path& sha512_fastest_path();
