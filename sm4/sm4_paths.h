// The implementations behind sm4_crypt. The portable one is the reference and
// runs everywhere; every other one must give the same bytes for every input.
#pragma once

#include <cstddef>
#include <type_traits>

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
// per step in 256-bit registers; the key schedule, CBC encryption and lone
// blocks in a form of the round built for latency.
extern const sm4_path sm4_aesni_path;

// Every path built in, the reference first; check `supported` before use.
inline const sm4_path* const sm4_paths[] = {&sm4_portable_path, &sm4_aesni_path, &sm4_gfni_path};

// The path sm4_crypt uses on this CPU, chosen at the first call.
const sm4_path& sm4_fastest_path();

// sm4_crypt through a given path (which must be supported here).
void sm4_crypt_with(const sm4_path& path, const unsigned char* data, uint32_t len,
                    const unsigned char* key, const unsigned char* iv, bool decrypt, bool cbc,
                    unsigned char* out);

// ---------------------------------------------------------------- shared by the paths

// A wide path transforms Lanes blocks per set of registers and several sets
// per step. Of a step's first `blocks` blocks, the number that fall into set
// s: the sets fill up in order.
template <std::size_t Lanes>
constexpr std::size_t in_set(std::size_t blocks, std::size_t s) {
    return blocks <= Lanes * s ? 0 : (blocks - Lanes * s >= Lanes ? Lanes : blocks - Lanes * s);
}

// The last step of a message: the fewest sets (at most Sets) that hold its
// 0 to Sets * Lanes blocks.
template <std::size_t Lanes, std::size_t Sets, typename Step>
inline void sm4_last_step(std::size_t blocks, const unsigned char* in, unsigned char* out, Step& step) {
    if (blocks == 0) return;
    if constexpr (Sets > 1)
        if (blocks <= Lanes * (Sets - 1)) return sm4_last_step<Lanes, Sets - 1>(blocks, in, out, step);
    step(std::integral_constant<std::size_t, Sets>{}, in, out, blocks);
}

// Splits `blocks` blocks into whole steps of MaxSets sets, then one step of
// as few sets as hold the rest. Each step is one call
//   step(std::integral_constant<std::size_t, Sets>{}, in, out, count)
// with 1 <= count <= Sets * Lanes, in and out pointing at the step's first
// block; the steps come in message order.
template <std::size_t Lanes, std::size_t MaxSets, typename Step>
inline void sm4_in_steps(std::size_t blocks, const unsigned char* in, unsigned char* out, Step&& step) {
    constexpr std::size_t kStep = Lanes * MaxSets;
    for (; blocks >= kStep; blocks -= kStep, in += 16 * kStep, out += 16 * kStep)
        step(std::integral_constant<std::size_t, MaxSets>{}, in, out, kStep);
    sm4_last_step<Lanes, MaxSets>(blocks, in, out, step);
}
