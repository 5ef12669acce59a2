// The Merkle–Damgård frame around a SHA compression function, on libtomcrypt's
// own hash states (sha1, sha256 and sha512 members of hash_state), so that a
// descriptor of ours keeps the state layout, and whatever wipes libtomcrypt's
// state wipes ours. For core/sha*.cpp only.
//
// Each state has `length` (bits in the blocks compressed so far), `state`
// (the chaining value, 32- or 64-bit words), `curlen` (bytes waiting in
// `buf`) and `buf`, one block. Compress(state, blocks, count) compresses
// `count` whole blocks.
#pragma once

#include <tomcrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

template <typename State, typename Compress>
int sha_process(State& s, Compress compress, const unsigned char* in, unsigned long inlen) {
    constexpr std::size_t kBlock = sizeof s.buf;
    using Curlen = decltype(s.curlen);
    if (s.curlen >= kBlock) return CRYPT_INVALID_ARG;
    if (inlen == 0) return CRYPT_OK;
    if (in == nullptr) return CRYPT_INVALID_ARG;
    // The message length is kept in bits in 64 bits; refuse what would wrap it.
    const ulong64 room_bytes = (~ulong64{0} - s.length) / 8 - s.curlen;
    if (inlen > room_bytes) return CRYPT_HASH_OVERFLOW;
    if (s.curlen != 0) {
        const std::size_t take = std::min<std::size_t>(kBlock - s.curlen, inlen);
        std::memcpy(s.buf + s.curlen, in, take);
        s.curlen += static_cast<Curlen>(take);
        in += take;
        inlen -= take;
        if (s.curlen < kBlock) return CRYPT_OK;
        compress(s.state, s.buf, 1);
        s.length += 8 * kBlock;
        s.curlen = 0;
    }
    // Whole blocks straight from the caller's buffer.
    const std::size_t blocks = inlen / kBlock;
    if (blocks != 0) {
        compress(s.state, in, blocks);
        s.length += static_cast<ulong64>(blocks) * 8 * kBlock;
        in += blocks * kBlock;
        inlen -= blocks * kBlock;
    }
    if (inlen != 0) std::memcpy(s.buf, in, inlen);
    s.curlen = static_cast<Curlen>(inlen);
    return CRYPT_OK;
}

// Pads, compresses the last block(s) and writes the first `digest_words`
// words of the chaining value, big-endian. The length field at the end of
// the last block is two words wide (64 bits for SHA-1/256, 128 for SHA-512);
// libtomcrypt counts only 64 bits, so a wider field's top half is zero.
template <typename State, typename Compress>
int sha_done(State& s, Compress compress, unsigned char* out, std::size_t digest_words) {
    constexpr std::size_t kBlock = sizeof s.buf;
    constexpr std::size_t kWord = sizeof s.state[0];
    constexpr std::size_t kLengthField = 2 * kWord;
    if (s.curlen >= kBlock) return CRYPT_INVALID_ARG;
    s.length += static_cast<ulong64>(s.curlen) * 8;
    s.buf[s.curlen++] = 0x80;
    if (s.curlen > kBlock - kLengthField) {
        std::memset(s.buf + s.curlen, 0, kBlock - s.curlen);
        compress(s.state, s.buf, 1);
        s.curlen = 0;
    }
    std::memset(s.buf + s.curlen, 0, kBlock - 8 - s.curlen);
    for (int i = 0; i < 8; ++i) s.buf[kBlock - 8 + i] = static_cast<unsigned char>(s.length >> (56 - 8 * i));
    compress(s.state, s.buf, 1);
    for (std::size_t i = 0; i < digest_words; ++i)
        for (std::size_t b = 0; b < kWord; ++b)
            out[kWord * i + b] = static_cast<unsigned char>(s.state[i] >> (8 * (kWord - 1 - b)));
    return CRYPT_OK;
}

// A descriptor's self-test: FIPS 180-4's "abc" example through the
// descriptor's own functions; `expect` is the digest in hex.
inline int sha_self_test(const ltc_hash_descriptor& d, const char* expect) {
    hash_state md;
    unsigned char digest[64];
    const unsigned char abc[] = {'a', 'b', 'c'};
    int err = d.init(&md);
    if (err == CRYPT_OK) err = d.process(&md, abc, sizeof abc);
    if (err == CRYPT_OK) err = d.done(&md, digest);
    if (err != CRYPT_OK) return err;
    for (unsigned long i = 0; i < d.hashsize; ++i) {
        static const char kHex[] = "0123456789abcdef";
        if (expect[2 * i] != kHex[digest[i] >> 4] || expect[2 * i + 1] != kHex[digest[i] & 15])
            return CRYPT_FAIL_TESTVECTOR;
    }
    return CRYPT_OK;
}

// libtomcrypt's descriptor with our functions: name, ID, sizes and OID are
// copied from it at run time, so they cannot differ.
inline ltc_hash_descriptor sha_with_functions(const ltc_hash_descriptor& base, int (*init)(hash_state*),
                                              int (*process_fn)(hash_state*, const unsigned char*, unsigned long),
                                              int (*done_fn)(hash_state*, unsigned char*), int (*test)()) {
    ltc_hash_descriptor d = base;
    d.init = init;
    d.process = process_fn;
    d.done = done_fn;
    d.test = test;
    return d;
}
