// Wrappers of the symmetric cipher dispatch and OMAC.
#include "module.h"

#include <stdexcept>

namespace cryvane {

py::str symmetric_cipher(int, const py::str&, const py::str&, const py::object&, int, int) {
    throw std::runtime_error("symmetric_cipher is not built yet");
}

py::str omac(int, const py::str&, const py::str&) {
    throw std::runtime_error("omac is not built yet");
}

}  // namespace cryvane
