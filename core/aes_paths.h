// The AES implementations the module can register as libtomcrypt's "aes".
// Internal to core/, tests, fuzz targets and benchmarks.
//
// libtomcrypt's own aes_desc (table lookups) is the reference and runs
// everywhere. The module's descriptors use the CPU's AES instructions, with no
// table lookups: key setup by AESKEYGENASSIST, decryption keys by AESIMC, one
// block at a time for libtomcrypt's per-block calls (OMAC), and many blocks in
// flight in the accelerator hooks libtomcrypt's ECB and CBC modes call. All of
// them give the same bytes as aes_desc for every key and input.
#pragma once

#include <cstddef>

#include <tomcrypt.h>

#include "cpu_features.h"

// Target strings, one per instruction set: each is both the functions'
// target attribute and the list of features the CPU must report before they
// run (see cpu_supports_target). A macro, because the attribute takes only a
// string literal.
#define CRYVANE_AESNI_TARGET "aes"
#define CRYVANE_VAES_TARGET "aes,avx512f,vaes"


struct aes_path {
    const char* name;
    // Whether this CPU can run the path at all.
    bool (*supported)();
    // Blocks in flight in one step of the widest ECB and CBC-decryption kernel.
    std::size_t width;
    // Registered as "aes": name, ID, key sizes and block length as aes_desc's.
    const ltc_cipher_descriptor* descriptor;
};

// libtomcrypt's aes_desc: the reference.
extern const aes_path aes_portable_path;

// AES-NI on 128-bit registers, eight blocks interleaved; for CPUs without VAES.
extern const aes_path aes_ni_path;

// VAES on 512-bit registers (needs AVX-512 F), sixteen blocks in flight in ECB
// and CBC decryption; AES-NI code for key setup, lone blocks and CBC
// encryption, which is serial by nature.
extern const aes_path aes_vaes_path;

// Every path built in, the reference first; check `supported` before use.
inline const aes_path* const aes_paths[] = {&aes_portable_path, &aes_ni_path, &aes_vaes_path};

// The path start-up registers as "aes" on this CPU, chosen at the first call.
const aes_path& aes_fastest_path();

// Registers a copy of the path's descriptor under a name and an ID of its own
// (registration matches on the ID, and "aes" belongs to the start-up choice),
// so that libtomcrypt's ECB, CBC and OMAC functions can run a given path side
// by side with the others. Returns the slot, or -1 when the table is full.
int aes_path_slot(const aes_path& path);

// Makes the path's descriptor the "aes" that find_cipher, the cipher dispatch
// and OMAC use, in place of whichever path had it. Start-up registers
// aes_fastest_path(); tests, fuzz targets and benchmarks switch to another
// path and back. Returns the slot, or -1 when the table is full.
int aes_use_path(const aes_path& path);
