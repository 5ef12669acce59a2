// CPUID bits behind the feature names of gcc's target attribute.
#include "cpu_features.h"

#include <cpuid.h>

#include <cstring>

namespace {

enum class Reg { ebx, ecx, edx };

struct Feature {
    const char* name;
    unsigned leaf;
    Reg reg;
    unsigned bit;
};

// Only instruction sets that use the XMM registers, which every x86-64
// operating system saves: no XGETBV check is needed for them.
constexpr Feature kFeatures[] = {
    {"sse2", 1, Reg::edx, 26},  {"ssse3", 1, Reg::ecx, 9}, {"sse4.1", 1, Reg::ecx, 19},
    {"sse4.2", 1, Reg::ecx, 20}, {"aes", 1, Reg::ecx, 25},  {"pclmul", 1, Reg::ecx, 1},
    {"sha", 7, Reg::ebx, 29},
};

bool has(const Feature& f) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // gcc declares the result unsigned, clang int.
    if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < f.leaf) return false;
    __cpuid_count(f.leaf, 0, a, b, c, d);
    const unsigned word = f.reg == Reg::ebx ? b : f.reg == Reg::ecx ? c : d;
    return (word >> f.bit & 1) != 0;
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
