// Wrappers of prime generation, RSA key pairs and the RSA operations.
#include "module.h"

#include <cstring>

#include <boost/python/tuple.hpp>

#include "core.h"
#include "rsa.h"

namespace cryvane {

namespace {

// Sizes beyond the big-integer limit are refused here with a clear message
// rather than reported as a failed operation. The texts spell the limits out.
static_assert(kMaxBytes == 67108864, "update the length messages below");
constexpr const char* kTooLongN = "Length of N > 67108864 bytes.";
constexpr const char* kTooLongE = "Length of E > 67108864 bytes.";
constexpr const char* kTooLongP = "Length of P > 33554432 bytes.";

// Fills `padded` with `in` right-aligned behind zero bytes; leading zero
// bytes leave the number as it is.
void right_align(const Bytes& in, const Buffer& padded) {
    std::memset(padded.data(), 0, padded.size() - in.size);
    std::memcpy(padded.data() + (padded.size() - in.size), in.data, in.size);
}

}  // namespace

ByteString gen_prime(int bits_len) {
    if (bits_len <= 0 || bits_len > kMaxBits) fail_value("The bitsLen value is wrong.");
    const Buffer out((static_cast<std::size_t>(bits_len) + 7) / 8);
    const int status = unlocked(true, [&] {
        return cryvane_gen_prime(bits_len, out.data());
    });
    if (status != kStatusOk) fail_status("cryvane_gen_prime");
    return make_bytes(out.data(), out.size());
}

py::tuple rsa_keypair(int bits_len, const ByteString& e) {
    // Only multiples of 16 give primes of whole bytes and fields that hold
    // exactly their components.
    if (bits_len <= 0 || bits_len % 16 != 0 || bits_len > kMaxBits)
        fail_value("The bitsLen value is wrong.");
    static const unsigned char kDefaultE[] = {0x00, 0x01, 0x00, 0x01};
    const Bytes given = read_bytes(e);
    const Bytes exponent = given.size == 0 ? Bytes{kDefaultE, sizeof kDefaultE} : given;
    if (exponent.size > kMaxBytes) fail_value(kTooLongE);

    const auto bits = static_cast<uint32_t>(bits_len);
    const std::size_t full = bits / 8, half = full / 2;
    const Buffer d(full), n(full), p(half), q(half), dp(half), dq(half), qinv(half);
    const int status = unlocked(true, [&] {
        return cryvane_rsa_keypair(bits, exponent.data, exponent.size, d.data(), n.data(), p.data(),
                                   q.data(), dp.data(), dq.data(), qinv.data());
    });
    if (status != kStatusOk) fail_status("cryvane_rsa_keypair");
    return py::make_tuple(make_bytes(d.data(), full), make_bytes(n.data(), full), make_bytes(p.data(), half),
                          make_bytes(q.data(), half), make_bytes(dp.data(), half), make_bytes(dq.data(), half),
                          make_bytes(qinv.data(), half));
}

ByteString rsa_std_cipher(const ByteString& m, const ByteString& e, const ByteString& n) {
    const Bytes mb = read_bytes(m), eb = read_bytes(e), nb = read_bytes(n);
    if (mb.size > nb.size) fail_value("Length of M > N.");
    if (nb.size > kMaxBytes) fail_value(kTooLongN);
    if (eb.size > kMaxBytes) fail_value(kTooLongE);

    const Buffer out(nb.size), padded(nb.size);
    right_align(mb, padded);
    const int status = unlocked(true, [&] {
        return cryvane_rsa_std_cipher(nb.size, padded.data(), eb.data, eb.size, nb.data, out.data());
    });
    if (status != kStatusOk) fail_status("cryvane_rsa_std_cipher");
    return make_bytes(out.data(), out.size());
}

ByteString rsa_crt_cipher(const ByteString& c, const ByteString& p, const ByteString& q, const ByteString& dp,
                          const ByteString& dq, const ByteString& qinv) {
    static const char* const kBadLengths = "The length of P, Q, DP, DQ, QINV may be incorrect.";
    const Bytes cb = read_bytes(c), pb = read_bytes(p), qb = read_bytes(q);
    if (pb.size != qb.size) fail_value(kBadLengths);
    const Bytes dpb = read_bytes(dp);
    if (dpb.size != pb.size) fail_value(kBadLengths);
    const Bytes dqb = read_bytes(dq);
    if (dqb.size != pb.size) fail_value(kBadLengths);
    const Bytes qinvb = read_bytes(qinv);
    if (qinvb.size != pb.size) fail_value(kBadLengths);

    // The modulus P * Q is taken to be twice as long as P.
    const std::size_t size = 2 * pb.size;
    if (cb.size > size) fail_value("Length of C > N.");
    if (size > kMaxBytes) fail_value(kTooLongP);

    const Buffer out(size), padded(size);
    right_align(cb, padded);
    const int status = unlocked(true, [&] {
        return cryvane_rsa_crt_cipher(size, padded.data(), pb.data, qb.data, dpb.data, dqb.data,
                                      qinvb.data, out.data());
    });
    if (status != kStatusOk) fail_status("cryvane_rsa_crt_cipher");
    return make_bytes(out.data(), out.size());
}

}  // namespace cryvane
