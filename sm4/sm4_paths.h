// The implementations behind sm4_crypt. The portable one is the reference and
// runs everywhere; every other one must give the same bytes for every input.
#pragma once

#include <cstddef>

#include "sm4.h"

// One implementation of the bulk modes over whole 16-byte blocks. Every
// function accepts any block count, zero included, and out == in (but no other
// overlap). `chain` holds the IV on entry and the last ciphertext block on
// return, so a message can be fed in several calls.
struct sm4_path {
    const char* name;
    // Whether this CPU (and operating system) can run the path at all.
    bool (*supported)();
    // Blocks transformed side by side in one step of the widest kernel.
    std::size_t width;
    // Writes exactly the round keys sm4_key_expand writes.
    void (*key_expand)(const unsigned char key[16], sm4_context* ctx);
    void (*ecb)(const sm4_context* ctx, bool decrypt, const unsigned char* in, unsigned char* out,
                std::size_t blocks);
    void (*cbc_encrypt)(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                        unsigned char* out, std::size_t blocks);
    void (*cbc_decrypt)(const sm4_context* ctx, unsigned char chain[16], const unsigned char* in,
                        unsigned char* out, std::size_t blocks);
};

// Byte S-box, rotations and XOR: the reference.
extern const sm4_path sm4_portable_path;

// S-box by GFNI (needs GFNI and AVX-512 F, VL, BW): 64 blocks per step in
// 512-bit registers; the key schedule, CBC encryption and lone blocks in a
// form of the round built for latency.
extern const sm4_path sm4_gfni_path;

// S-box by AES-NI (needs AES-NI and AVX2), for CPUs without GFNI: 32 blocks
// per step in 256-bit registers; the portable code for CBC encryption and
// lone blocks.
extern const sm4_path sm4_aesni_path;

// Every path built in, the reference first; check `supported` before use.
inline const sm4_path* const sm4_paths[] = {&sm4_portable_path, &sm4_aesni_path, &sm4_gfni_path};

// The path sm4_crypt uses on this CPU, chosen at the first call.
const sm4_path& sm4_fastest_path();

// sm4_crypt through a given path (which must be supported here).
void sm4_crypt_with(const sm4_path& path, const unsigned char* data, uint32_t len,
                    const unsigned char* key, const unsigned char* iv, bool decrypt, bool cbc,
                    unsigned char* out);
