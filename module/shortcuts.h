// Fixed-algorithm shortcuts: each is one call of a general wrapper with the
// selectors baked in.
#pragma once

#include "module.h"

namespace cryvane {

template <int HashType>
ByteString digest(const ByteString& data) {
    return hash(HashType, data);
}

// ECB never needs an IV; None is a false value and passes none.
template <int Alg, int Direction>
ByteString ecb(const ByteString& data, const ByteString& key) {
    return symmetric_cipher(Alg, data, key, py::object(), Direction, MODE_ECB);
}

template <int Alg, int Direction>
ByteString cbc(const ByteString& data, const ByteString& key, const ByteString& iv) {
    return symmetric_cipher(Alg, data, key, iv, Direction, MODE_CBC);
}

}  // namespace cryvane
