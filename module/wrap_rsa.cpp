// Wrappers of prime generation, RSA key pairs and the RSA operations.
#include "module.h"

#include <cstring>
#include <string>

#include <boost/python/tuple.hpp>

#include "core.h"
#include "rsa.h"

namespace cryvane {

namespace {

// Sizes beyond the big-integer limit are refused here with a clear message
// rather than reported as a failed operation. The texts spell the limits out.
static_assert(kMaxBytes == 67108864, "update the length messages below");
// P's limit is half of kMaxBytes because rsa_crt_cipher takes the modulus P * Q to be twice P's
// length and checks that doubled size against kMaxBytes.
constexpr const char* kTooLongN = "Length of N > 67108864 bytes.";
constexpr const char* kTooLongE = "Length of E > 67108864 bytes.";
constexpr const char* kTooLongP = "Length of P > 33554432 bytes.";

// Fills `padded` with `in` right-aligned behind zero bytes; leading zero
// bytes leave the number as it is.
void right_align(const Bytes& in, const Buffer& padded) {
    // Precondition: in.size is at most padded.size(); each caller checks the input's length
    // against the modulus first, or this subtraction would wrap around.
    std::memset(padded.data(), 0, padded.size() - in.size);
    std::memcpy(padded.data() + (padded.size() - in.size), in.data, in.size);
}

// ---- reasons: worked out only on the way to an error, never to decide one

bool is_zero(const Bytes& b) {
    // An empty string counts as zero.
    for (std::size_t i = 0; i < b.size; ++i)
        if (b.data[i] != 0) return false;
    return true;
}

std::string bytes_long(const char* name, std::size_t size) {
    return std::string(name) + " is " + std::to_string(size) + " bytes";
}

// E as a number when it is short enough to read at a glance.
std::string exponent_text(const Bytes& e) {
    // More than 8 bytes cannot fit an unsigned long long, so only the length is given.
    if (e.size > 8) return "this one (" + std::to_string(e.size) + " bytes)";
    unsigned long long value = 0;
    // Big-endian: each byte shifts what came before up by 8 bits, so 01 00 01 reads as 65537.
    for (std::size_t i = 0; i < e.size; ++i) value = value << 8 | e.data[i];
    return std::to_string(value);
}

std::string keypair_failure(int status, uint32_t bits, const Bytes& e) {
    switch (status) {
    case kStatusNotPrime: return "E must be an odd prime; " + exponent_text(e) + " is not";
    case kStatusSearchExhausted:
        // Each prime gets half the key's bits: a 2048-bit request searches for 1024-bit primes.
        return "no prime of " + std::to_string(bits / 2) +
               " bits with gcd(p - 1, E) = 1 turned up within the search's bound on candidates";
    case MP_VAL:
        return "P and Q came out equal, which happens at small sizes with few primes to draw from; ask again";
    default: return describe_status(status);
    }
}

// The length check of the CRT operands: P sets the length the others must have.
void require_same_length(const Bytes& p, const Bytes& other, const char* name) {
    static const char* const kBadLengths = "The length of P, Q, DP, DQ, QINV may be incorrect.";
    // P's length is the reference, so the message names the operand that differs from it.
    if (other.size == p.size) return;
    fail_value(kBadLengths, "P is " + std::to_string(p.size) + " bytes but " + name + " is " +
                                std::to_string(other.size) + "; P, Q, DP, DQ and QINV must be equally long");
}

}  // namespace

ByteString gen_prime(int bits_len) {
    if (bits_len <= 0 || bits_len > kMaxBits)
        fail_value("The bitsLen value is wrong.",
                   "bitsLen is " + std::to_string(bits_len) + "; it must be from 1 to 536870912 (2^29)");
    // Rounds bits up to whole bytes: 17 bits need 3 bytes.
    const Buffer out((static_cast<std::size_t>(bits_len) + 7) / 8);
    const int status = unlocked(true, [&] {
        return cryvane_gen_prime(bits_len, out.data());
    });
    if (status != kStatusOk)
        fail_status("cryvane_gen_prime",
                    bits_len < 2 ? "a prime with its two top bits set has at least 2 bits; bitsLen is " +
                                       std::to_string(bits_len)
                                 : std::string("the prime search failed: the generator gave too few bytes, or "
                                               "memory ran out"));
    return make_bytes(out.data(), out.size());
}

py::tuple rsa_keypair(int bits_len, const ByteString& e) {
    // Only multiples of 16 give primes of whole bytes and fields that hold
    // exactly their components.
    if (bits_len <= 0 || bits_len % 16 != 0 || bits_len > kMaxBits)
        fail_value("The bitsLen value is wrong.", "bitsLen is " + std::to_string(bits_len) +
                                                      "; it must be a positive multiple of 16, at most "
                                                      "536870912 (2^29)");
    // 65537 as big-endian bytes, with a leading zero byte that leaves the number unchanged.
    static const unsigned char kDefaultE[] = {0x00, 0x01, 0x00, 0x01};
    const Bytes given = read_bytes(e);
    // An empty E selects the default rather than being refused.
    const Bytes exponent = given.size == 0 ? Bytes{kDefaultE, sizeof kDefaultE} : given;
    if (exponent.size > kMaxBytes) fail_value(kTooLongE, bytes_long("E", exponent.size));

    const auto bits = static_cast<uint32_t>(bits_len);
    // N and d take bits / 8 bytes and each CRT component half that: 2048 bits give 256 and 128.
    // The multiple-of-16 rule keeps both divisions exact.
    const std::size_t full = bits / 8, half = full / 2;
    const Buffer d(full), n(full), p(half), q(half), dp(half), dq(half), qinv(half);
    const int status = unlocked(true, [&] {
        return cryvane_rsa_keypair(bits, exponent.data, exponent.size, d.data(), n.data(), p.data(),
                                   q.data(), dp.data(), dq.data(), qinv.data());
    });
    // The reason is built from E as it was sent, or from the default when E was empty, so an even
    // or composite E is named by its value.
    if (status != kStatusOk) fail_status("cryvane_rsa_keypair", keypair_failure(status, bits, exponent));
    return py::make_tuple(make_bytes(d.data(), full), make_bytes(n.data(), full), make_bytes(p.data(), half),
                          make_bytes(q.data(), half), make_bytes(dp.data(), half), make_bytes(dq.data(), half),
                          make_bytes(qinv.data(), half));
}

ByteString rsa_std_cipher(const ByteString& m, const ByteString& e, const ByteString& n) {
    const Bytes mb = read_bytes(m), eb = read_bytes(e), nb = read_bytes(n);
    // This check also keeps right_align below from wrapping, since M must fit in N's width.
    if (mb.size > nb.size)
        fail_value("Length of M > N.", "M is " + std::to_string(mb.size) + " bytes and N " +
                                           std::to_string(nb.size) + "; M may be at most as long as N");
    if (nb.size > kMaxBytes) fail_value(kTooLongN, bytes_long("N", nb.size));
    if (eb.size > kMaxBytes) fail_value(kTooLongE, bytes_long("E", eb.size));

    // The core call takes a single length, nb.size, for both M and N, so M is widened with leading
    // zeros to N's width.
    const Buffer out(nb.size), padded(nb.size);
    right_align(mb, padded);
    const int status = unlocked(true, [&] {
        return cryvane_rsa_std_cipher(nb.size, padded.data(), eb.data, eb.size, nb.data, out.data());
    });
    if (status != kStatusOk)
        fail_status("cryvane_rsa_std_cipher",
                    is_zero(nb) ? std::string("N is zero; the modulus must be above zero") : describe_status(status));
    return make_bytes(out.data(), out.size());
}

ByteString rsa_crt_cipher(const ByteString& c, const ByteString& p, const ByteString& q, const ByteString& dp,
                          const ByteString& dq, const ByteString& qinv) {
    const Bytes cb = read_bytes(c), pb = read_bytes(p), qb = read_bytes(q);
    // Each operand is read and checked against P before the next is read, so the first one of the
    // wrong length is the one named in the error.
    require_same_length(pb, qb, "Q");
    const Bytes dpb = read_bytes(dp);
    require_same_length(pb, dpb, "DP");
    const Bytes dqb = read_bytes(dq);
    require_same_length(pb, dqb, "DQ");
    const Bytes qinvb = read_bytes(qinv);
    require_same_length(pb, qinvb, "QINV");

    // The modulus P * Q is taken to be twice as long as P.
    const std::size_t size = 2 * pb.size;
    // C must fit in 2 * P bytes, which also keeps right_align below from wrapping.
    if (cb.size > size)
        fail_value("Length of C > N.", "C is " + std::to_string(cb.size) + " bytes; N = P * Q is taken to be " +
                                           std::to_string(size) + ", twice P's " + std::to_string(pb.size));
    // size exceeds kMaxBytes exactly when P is longer than half of it, which is why the P message
    // is used here.
    if (size > kMaxBytes) fail_value(kTooLongP, bytes_long("P", pb.size));

    const Buffer out(size), padded(size);
    // C is widened to the full modulus width that the core call is given as its only length.
    right_align(cb, padded);
    const int status = unlocked(true, [&] {
        return cryvane_rsa_crt_cipher(size, padded.data(), pb.data, qb.data, dpb.data, dqb.data,
                                      qinvb.data, out.data());
    });
    if (status != kStatusOk)
        fail_status("cryvane_rsa_crt_cipher", is_zero(pb)   ? std::string("P is zero; both primes must be above zero")
                                              : is_zero(qb) ? std::string("Q is zero; both primes must be above zero")
                                                            : describe_status(status));
    return make_bytes(out.data(), out.size());
}

}  // namespace cryvane
