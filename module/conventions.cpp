// Call conventions shared by every wrapper: reading byte strings in place,
// building results, and the exceptions that the binding layer translates.
#include "module.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <boost/python/converter/registry.hpp>
#include <boost/python/errors.hpp>
#include <boost/python/handle.hpp>
#include <boost/python/str.hpp>

#include "core.h"

namespace cryvane {

void register_byte_string_type() {
    // As the binding does for its own str: the registration's class object is
    // what signatures in docstrings print.
    const auto& entry = py::converter::registry::lookup(py::type_id<ByteString>());
    const_cast<py::converter::registration&>(entry).m_class_object = &PyBytes_Type;
}

Bytes read_bytes(const ByteString& s) {
    PyObject* const o = s.ptr();
    // The binding's type check is isinstance, which an object can pass by
    // claiming str as its __class__. Only a real str/bytes (or a true
    // subclass) may be read through the macros, and then with the string's own
    // size, never PyObject_Size: a subclass may override __len__.
    if (PyBytes_Check(o))
        return {reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(o)),
                static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
    // Anything else goes through the accessor, which refuses it with a
    // TypeError or, for unicode, gives its default-encoded bytes.
    return read_object_bytes(s);
}

Bytes read_object_bytes(const py::object& o) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(o.ptr(), &data, &size) < 0) py::throw_error_already_set();
    return {reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(size)};
}

bool truth(const py::object& o) {
    const int t = PyObject_IsTrue(o.ptr());
    if (t < 0) py::throw_error_already_set();
    return t != 0;
}

ByteString make_bytes(const unsigned char* data, std::size_t size) {
    PyObject* s = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                            static_cast<Py_ssize_t>(size));
    if (s == nullptr) py::throw_error_already_set();
    // Adopt the new reference as it is; building an object from a handle
    // would call str() on it again through the interpreter.
    return ByteString(py::detail::new_reference(s));
}

namespace {

// Raises `type`(message) with the reason attached. The instance is built here
// rather than by the binding's translation so that the reason can go onto it;
// its class, args and str() are what the translation would have given.
[[noreturn]] void raise_with_reason(PyObject* type, const std::string& message, const std::string& reason) {
    const py::str text(reason.c_str()), args_text(message.c_str());
    py::object error(py::handle<>(PyObject_CallFunctionObjArgs(type, args_text.ptr(), nullptr)));
    // Not `message`: Python 2.7 already names the message so.
    error.attr("reason") = text;
#if PY_VERSION_HEX >= 0x030B0000
    error.attr("add_note")(text);
#endif
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

}  // namespace

void fail_value(const char* message, const std::string& reason) {
    raise_with_reason(PyExc_ValueError, message, reason);
}

void fail_status(const char* operation, const std::string& reason) {
    raise_with_reason(PyExc_RuntimeError, std::string(operation) + "() failed.", reason);
}

std::string describe_status(int status) {
    switch (status) {
    case kStatusNoEntropy: return "the operating system supplied fewer random bytes than the generator asked for";
    case kStatusNotPrime: return "E is not an odd prime";
    case kStatusSearchExhausted: return "the prime search drew its whole budget of candidates without success";
    case kStatusFaultDetected:
        return "the result failed its check against the public exponent twice, so it was withheld";
    case kStatusInterrupted: return "the operation was interrupted";
    default: break;
    }
    return std::string("the operation returned status ") + std::to_string(status) + " (" + status_name(status) + ")";
}

int32_t checked_length(std::size_t size, const char* what) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::invalid_argument(std::string("The ") + what + " is too long: at most 2147483647 bytes.");
    return static_cast<int32_t>(size);
}

}  // namespace cryvane
