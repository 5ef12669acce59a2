// CPUID bits behind the feature names of gcc's target attribute, and the
// register state (XCR0) the operating system must save for each.
#include "cpu_features.h"

#include <cpuid.h>

#include <cstring>

namespace {

enum class Reg { ebx, ecx, edx };

// XCR0 bits: the operating system saves (and restores) these registers.
constexpr unsigned kXcr0Avx = 0x06;     // XMM, YMM
constexpr unsigned kXcr0Avx512 = 0xE6;  // XMM, YMM, opmask, upper ZMM, ZMM16-31

struct Feature {
    const char* name;
    unsigned leaf;
    Reg reg;
    unsigned bit;
    unsigned xcr0;  // register state the feature needs saved; 0 for XMM only
};

constexpr Feature kFeatures[] = {
    {"sse2", 1, Reg::edx, 26, 0},          {"ssse3", 1, Reg::ecx, 9, 0},
    {"sse4.1", 1, Reg::ecx, 19, 0},        {"sse4.2", 1, Reg::ecx, 20, 0},
    {"aes", 1, Reg::ecx, 25, 0},           {"pclmul", 1, Reg::ecx, 1, 0},
    {"sha", 7, Reg::ebx, 29, 0},           {"avx", 1, Reg::ecx, 28, kXcr0Avx},
    {"avx2", 7, Reg::ebx, 5, kXcr0Avx},    {"avx512f", 7, Reg::ebx, 16, kXcr0Avx512},
    {"avx512bw", 7, Reg::ebx, 30, kXcr0Avx512}, {"avx512vl", 7, Reg::ebx, 31, kXcr0Avx512},
    {"vaes", 7, Reg::ecx, 9, kXcr0Avx},
    {"bmi2", 7, Reg::ebx, 8, 0},
};

bool has(const Feature& f) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(f.leaf, 0, &a, &b, &c, &d) == 0) return false;
    const unsigned word = f.reg == Reg::ebx ? b : f.reg == Reg::ecx ? c : d;
    if ((word >> f.bit & 1) == 0) return false;
    if (f.xcr0 == 0) return true;
    // XGETBV is only there when the OS enabled it (OSXSAVE).
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c >> 27 & 1) == 0) return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & f.xcr0) == f.xcr0;
}

bool has_named(const char* name, std::size_t length) {
    for (const Feature& f : kFeatures)
        if (std::strlen(f.name) == length && std::strncmp(f.name, name, length) == 0) return has(f);
    return false;
}

}  // namespace

bool cpu_supports_target(const char* target) {
    if (target == nullptr || *target == '\0') return false;
    for (const char* p = target;;) {
        const char* comma = std::strchr(p, ',');
        const std::size_t length = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        if (!has_named(p, length)) return false;
        if (comma == nullptr) return true;
        p = comma + 1;
    }
}
