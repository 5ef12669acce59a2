// Fixed-algorithm shortcuts: each is one call of a general wrapper with the
// selectors baked in.
#pragma once

#include "module.h"

namespace cryvane {

template <int HashType>
py::str digest(const py::str& data) {
    return hash(HashType, data);
}

// ECB never needs an IV; the integer 0 is a false value and passes none.
template <int Alg, int Direction>
py::str ecb(const py::str& data, const py::str& key) {
    return symmetric_cipher(Alg, data, key, py::object(0), Direction, MODE_ECB);
}

template <int Alg, int Direction>
py::str cbc(const py::str& data, const py::str& key, const py::str& iv) {
    return symmetric_cipher(Alg, data, key, iv, Direction, MODE_CBC);
}

}  // namespace cryvane
