// The DES and triple DES implementations the module can register as
// libtomcrypt's "des" and "3des". Internal to core/, tests, fuzz targets and
// benchmarks.
//
// libtomcrypt's des_desc and des3_desc are the reference and run everywhere;
// they look their S-boxes and key schedule up in tables indexed by key and
// data. The module's own paths have no such table anywhere: each round key
// is a fixed selection of raw key bits, gathered without a table, and the
// S-boxes are computed (bitsliced) or looked up inside registers. All of them
// give the same bytes as libtomcrypt's for every key and input.
#pragma once

#include <cstddef>

#include <tomcrypt.h>

#include "cpu_features.h"

// Target strings, one per instruction set: each is both the functions'
// target attribute and the list of features the CPU must report before they
// run (see cpu_supports_target). A macro, because the attribute takes only a
// string literal.
#define CRYVANE_DES_AVX512_TARGET "avx512f,avx512bw,avx512vbmi,avx512bitalg,gfni"

struct des_path {
    const char* name;
    // Whether this CPU can run the path at all.
    bool (*supported)();
    // Blocks in flight in one step of the widest ECB and CBC-decryption kernel.
    std::size_t width;
    // Registered as "des" and "3des": names, IDs, key sizes and block
    // length as des_desc's and des3_desc's.
    const ltc_cipher_descriptor* des;
    const ltc_cipher_descriptor* des3;
};

// libtomcrypt's des_desc and des3_desc: the reference.
extern const des_path des_libtomcrypt_path;

// Plain 64-bit integer code with no table lookup and no branch on a secret:
// round keys gathered bit by bit, S-boxes read out of 64-bit words by
// shifts, and a 64-block bitsliced kernel for ECB and CBC decryption. Runs
// on every CPU (and under valgrind, which checks it for constant time);
// slower than libtomcrypt's tables, so start-up never chooses it.
extern const des_path des_scalar_path;

// AVX-512 with VBMI, BITALG and GFNI: each round key gathered from the raw
// key by one VPSHUFBITQMB, lone blocks with the S-boxes as truth tables in
// registers read by VPRORVQ, and ECB and CBC decryption bitsliced over 512
// blocks at a time (S-boxes as VPTERNLOGQ circuits, the transposition by
// GF2P8AFFINEQB 8x8 bit transposes).
extern const des_path des_avx512_path;

// Every path built in, the reference first; check `supported` before use.
inline const des_path* const des_paths[] = {&des_libtomcrypt_path, &des_scalar_path, &des_avx512_path};

// The path start-up registers as "des" and "3des" on this CPU, chosen at the
// first call: the widest the CPU runs, libtomcrypt's where none is faster.
const des_path& des_fastest_path();

// Registers a copy of the path's DES (triple = false) or triple-DES
// descriptor under a name and an ID of its own (registration matches on the
// ID, and "des" and "3des" belong to the start-up choice), so that
// libtomcrypt's ECB, CBC and OMAC functions can run a given path side by side
// with the others. Returns the slot, or -1 when the table is full.
int des_path_slot(const des_path& path, bool triple);

// Makes the path's descriptors the "des" and "3des" that find_cipher, the
// cipher dispatch and OMAC use, in place of whichever path had them.
// Start-up registers des_fastest_path(); tests, fuzz targets and benchmarks
// switch to another path and back. Returns the "3des" slot, or -1 when the
// table is full.
int des_use_path(const des_path& path);
