// Names for the values of the status space described in core.h.
#include "core.h"

#include <tommath.h>

// Returns a fixed string for each named status; any other value falls through to the library
// tables below.
const char* status_name(int status) {
    switch (status) {
    case kStatusOk: return "kStatusOk";
    // One case covers three names because they share a value, and a switch cannot repeat a case
    // label; the static_assert stops the build if they differ.
    case kStatusBadSelector:  // kStatusPrimeFailed, CRYPT_INVALID_KEYSIZE
        static_assert(kStatusPrimeFailed == kStatusBadSelector && kStatusBadSelector == CRYPT_INVALID_KEYSIZE);
        return "kStatusBadSelector / kStatusPrimeFailed / CRYPT_INVALID_KEYSIZE";
    case kStatusNotRegistered:
        static_assert(kStatusNotRegistered == MP_ERR);
        return "kStatusNotRegistered / MP_ERR";
    case kStatusNoEntropy: return "kStatusNoEntropy";
    case kStatusNotPrime: return "kStatusNotPrime";
    case kStatusSearchExhausted: return "kStatusSearchExhausted";
    case kStatusFaultDetected: return "kStatusFaultDetected";
    case kStatusInterrupted: return "kStatusInterrupted";
    default: break;
    }
    // Positive values up to CRYPT_HASH_OVERFLOW are read as libtomcrypt errors, and negative
    // values down to MP_BUF as libtommath errors.
    if (status > 0 && status <= CRYPT_HASH_OVERFLOW) return error_to_string(status);
    if (status < 0 && status >= MP_BUF) return mp_error_to_string(static_cast<mp_err>(status));
    return "unknown status";
}
