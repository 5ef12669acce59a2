// Giving the interpreter lock up during core work and taking it back, and the
// check through which long core work learns of a pending signal.
#include "module.h"

#include <cxxabi.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <boost/python/errors.hpp>

#include "core.h"

namespace cryvane {

namespace {

// This thread's state while it works without the lock, else null.
thread_local PyThreadState* released_state = nullptr;
// A signal handler raised during this thread's current call; the exception
// is pending in the thread state.
thread_local bool handler_raised = false;
// No poll before this time (CLOCK_MONOTONIC_COARSE, nanoseconds).
thread_local long long next_poll_ns = 0;

constexpr long long kPollIntervalNs = 20'000'000;

long long coarse_now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#elif PY_MAJOR_VERSION >= 3
    return _Py_IsFinalizing() != 0;
#else
    return false;  // Python 2 lets a daemon thread wait for the lock until the process exits
#endif
}

// What Python 3.14 does itself: a thread that may not run Python any more
// waits here until the process exits. Its stack, with the caller's buffers,
// stays as it is; nothing on it can be unwound safely.
[[noreturn]] void park_forever() {
    for (;;) pause();
}

// The main thread of the process, the one Python runs signal handlers on
// (after a fork, the thread that forked, which is then the only one).
bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

bool interpreter_interrupted() {
    if (handler_raised) return true;
    const long long now = coarse_now_ns();
    if (now < next_poll_ns || !on_main_thread()) return false;
    next_poll_ns = now + kPollIntervalNs;
    PyThreadState* const state = released_state;
    // The main thread is never ended at exit: it is the one that finalizes.
    if (state != nullptr) PyEval_RestoreThread(state);
    handler_raised = PyErr_CheckSignals() < 0;
    if (state != nullptr) released_state = PyEval_SaveThread();
    return handler_raised;
}

}  // namespace

void release_interpreter_lock() {
    next_poll_ns = coarse_now_ns() + kPollIntervalNs;
    released_state = PyEval_SaveThread();
}

void retake_interpreter_lock() {
    PyThreadState* const state = released_state;
    released_state = nullptr;
    if (interpreter_finalizing()) park_forever();
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        // Finalization began while this (daemon) thread waited for the lock,
        // and Python 3 ends such a thread with pthread_exit. Letting that
        // unwind reach the binding's catch-all would abort the process.
        park_forever();
    }
}

void raise_if_interrupted() {
    if (!handler_raised) return;
    handler_raised = false;
    py::throw_error_already_set();
}

void install_interrupt_check() { set_interrupt_check(interpreter_interrupted); }

}  // namespace cryvane
