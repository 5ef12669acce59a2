// Wrappers of prime generation, RSA key pairs and the RSA operations.
#include "module.h"

#include <stdexcept>

namespace cryvane {

py::str gen_prime(int) { throw std::runtime_error("gen_prime is not built yet"); }
py::tuple rsa_keypair(int, const py::str&) { throw std::runtime_error("rsa_keypair is not built yet"); }
py::str rsa_std_cipher(const py::str&, const py::str&, const py::str&) {
    throw std::runtime_error("rsa_std_cipher is not built yet");
}
py::str rsa_crt_cipher(const py::str&, const py::str&, const py::str&, const py::str&, const py::str&,
                       const py::str&) {
    throw std::runtime_error("rsa_crt_cipher is not built yet");
}

}  // namespace cryvane
