// cryvane's Python module layer: the published constants, the call
// conventions shared by every wrapper, and the wrappers themselves.
//
// This is the only layer that knows Python. Wrappers validate their
// arguments in a fixed order, read byte strings in place, allocate the output,
// call one core operation and turn its status into a result or an exception:
//   std::invalid_argument -> ValueError, std::runtime_error -> RuntimeError,
//   std::bad_alloc -> MemoryError, error_already_set -> the pending error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include <boost/python/converter/pytype_object_mgr_traits.hpp>
#include <boost/python/object.hpp>
#include <boost/python/tuple.hpp>

#include "wiped.h"

// The module's published constants, exported to Python as the type "const".
enum cryvane_const {
    CRYVANE_VERSION = 0x107,
    BLOCK_CIPHER_DES = 0,
    BLOCK_CIPHER_3DES = 1,
    BLOCK_CIPHER_AES = 2,
    BLOCK_CIPHER_SM4 = 3,
    CIPHER_ENC = 0,
    CIPHER_DEC = 1,
    MODE_ECB = 0,
    MODE_CBC = 1,
    MODE_CTR = 2,
    MODE_CFB = 3,
    MODE_OFB = 4,
    HASH_MD5 = 0,
    HASH_SHA1 = 1,
    HASH_SHA224 = 2,
    HASH_SHA256 = 3,
    HASH_SHA384 = 4,
    HASH_SHA512 = 5,
    EC_VERIFY_YES = 1,
    EC_VERIFY_NO = 0,
    NIST_192 = 0,
    NIST_224 = 1,
    NIST_256 = 2,
    NIST_384 = 3,
    NIST_521 = 4,
    GUOM_256 = 5,
};

// A byte string parameter or result: Python 2's str, Python 3's bytes (one
// type object, PyBytes_Type, under both), subclasses included. The binding
// checks arguments with isinstance, as it does for its own str. Its C++ name
// is what the binding prints in an argument error's signature line, hence a
// plain `bytes` at global scope.
class bytes : public boost::python::object {
public:
    BOOST_PYTHON_FORWARD_OBJECT_CONSTRUCTORS(bytes, boost::python::object)
};

namespace boost::python::converter {
template <>
struct object_manager_traits<::bytes> : pytype_object_manager_traits<&PyBytes_Type, ::bytes> {};
}  // namespace boost::python::converter

namespace cryvane {

namespace py = boost::python;

using ByteString = ::bytes;

// Makes generated docstrings name the byte-string type ("str" or "bytes");
// called once at import, before any function is defined.
void register_byte_string_type();

// ---------------------------------------------------------------- conventions

// A byte string argument read in place: never null, even when empty.
struct Bytes {
    const unsigned char* data;
    std::size_t size;
};

// Size and bytes of a byte-string argument, read in place when it is a real
// str/bytes; anything else that passed the binding's isinstance check goes
// through the byte-string accessor. A pending interpreter error is raised as
// error_already_set.
Bytes read_bytes(const ByteString& s);

// Bytes of an arbitrary object through the byte-string accessor (under
// Python 2 a unicode object gives its default-encoded form); anything else
// raises the interpreter's TypeError as error_already_set.
Bytes read_object_bytes(const py::object& o);

// The interpreter's truth test; an exception from it propagates.
bool truth(const py::object& o);

// A new byte string holding a copy of data[0, size).
ByteString make_bytes(const unsigned char* data, std::size_t size);

// Heap buffer owned by a wrapper for one call: the contents (plaintext, key
// material) are wiped on release, and a failed allocation throws
// std::bad_alloc, which the binding turns into MemoryError.
class Buffer : public WipedBuffer {
public:
    explicit Buffer(std::size_t size) : WipedBuffer(size) {
        if (data() == nullptr) throw std::bad_alloc();
    }
};

// Lets other Python threads run while this one works without Python objects:
// on arguments the call keeps referenced, into output no one else sees before
// it is returned. Only core operations run inside. release_interpreter_lock
// and retake_interpreter_lock pair up on every path; the retake is a plain
// call, never a destructor, because at interpreter exit Python 3 ends a
// daemon thread that asks for the lock by unwinding its stack, which a
// destructor (noexcept) or the binding's catch-all would turn into an abort.
void release_interpreter_lock();
void retake_interpreter_lock();

// Raises the exception a signal handler set while this thread worked (see
// install_interrupt_check), if there is one. Needs the lock.
void raise_if_interrupted();

// Makes long core work poll the interpreter for pending signals: about every
// 20 ms, on the main thread only (the only one Python runs signal handlers
// on), it takes the lock back, runs the handlers, and asks the work to stop
// when one raised. The wrapper then raises that exception (KeyboardInterrupt
// for Ctrl-C), as a Python loop would, and never "...() failed.".
void install_interrupt_check();

// Runs `work` (a core operation, returning its status) without the lock when
// `release` is true.
template <class Work>
int unlocked(bool release, Work&& work) {
    int status = 0;
    if (!release) {
        status = work();
    } else {
        release_interpreter_lock();
        try {
            status = work();
        } catch (...) {
            retake_interpreter_lock();
            throw;
        }
        retake_interpreter_lock();
    }
    raise_if_interrupted();
    return status;
}

// Hash, cipher and OMAC calls release the lock from this many bytes of data
// on; below it, giving the lock up and taking it back costs more than the
// work it would let overlap (bench/bench_threads.py measures both sides).
inline constexpr std::size_t kReleaseLockFrom = 2048;

// Core operations take signed 32-bit lengths: refuse anything longer before
// it could wrap. `what` names the argument in the message.
int32_t checked_length(std::size_t size, const char* what);

// Raise ValueError with a fixed message, or RuntimeError "<operation>()
// failed.", each with the reason the caller needs to fix the call. The
// message stays the documented one and the exception its built-in class with
// args == (message,); the reason goes beside it, as the attribute `reason`
// and, where the interpreter has exception notes (3.11+), as a note, which
// tracebacks print under the message.
[[noreturn]] void fail_value(const char* message, const std::string& reason);
[[noreturn]] void fail_status(const char* operation, const std::string& reason);

// What a core status means, for a reason when the wrapper knows nothing more
// specific: a sentence for the module's own statuses, else the library's name
// for it with its number.
std::string describe_status(int status);

// ---------------------------------------------------------------- wrappers

ByteString hash(int hash_type, const ByteString& data);
ByteString random(int length);
ByteString symmetric_cipher(int alg_type, const ByteString& data, const ByteString& key,
                            const py::object& iv, int enc_dec, int mode);
ByteString omac(int alg_type, const ByteString& data, const ByteString& key);
ByteString gen_prime(int bits_len);
py::tuple rsa_keypair(int bits_len, const ByteString& e);
ByteString rsa_std_cipher(const ByteString& m, const ByteString& e, const ByteString& n);
ByteString rsa_crt_cipher(const ByteString& c, const ByteString& p, const ByteString& q,
                          const ByteString& dp, const ByteString& dq, const ByteString& qinv);

}  // namespace cryvane
