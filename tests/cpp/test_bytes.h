// Byte strings in the C++ tests, and random ones from a seeded generator, so
// that a failing case can be run again.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline Bytes random_bytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}
