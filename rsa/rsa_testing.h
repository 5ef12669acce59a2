// Switches and probes of the CRT private operation, for tests, fuzz targets
// and the benchmark only: nothing in the module's normal use calls them.
//
// The switches are process-wide and atomic, so flipping them while other
// threads run is safe, but they change what every thread's next call does;
// a test sets them, makes its calls and sets them back.
#pragma once

// How the calling thread's last cryvane_rsa_crt_cipher call computed.
enum class CrtPath {
    kNone,        // no call yet on this thread, or it failed before computing
    kPlain,       // not a key (or blinding switched off): unblinded, unchecked
    kBlinded,     // blinded and checked
    kRecomputed,  // the blinded result failed its check; computed again with a fresh blinding value, checked
    kFaulted,     // both results failed their check: the call returned kStatusFaultDetected
};

// Blinding is on unless switched off here; off, the operation is the plain
// unchecked CRT computation for every input.
void rsa_testing_set_blinding(bool on);

// The next `count` CRT computations (rsa_crt_combine calls, in any thread)
// return a result whose mod-p half is off by one, as a glitch would leave it.
// 0 cancels the faults not yet used.
void rsa_testing_inject_crt_faults(int count);

CrtPath rsa_testing_last_crt_path();

// The exponentiation the CRT operation on a key and the prime search's
// Miller-Rabin rounds run: the process's choice, or forced to the portable
// path, or to IFMA (where the CPU has it; else the portable path runs).
enum class CrtExponentiation { kChosen, kPortable, kIfma };
void rsa_testing_set_exponentiation(CrtExponentiation path);
// Whether this CPU runs the IFMA path (and so whether kIfma is honoured).
bool rsa_testing_ifma_supported();
// The path the calling thread's last blinded CRT call took.
CrtExponentiation rsa_testing_last_exponentiation();

// How many fresh blinding values (an inverse each) the calling thread has
// drawn so far; every other blinded call raises the last one to a random
// power instead.
unsigned long rsa_testing_fresh_blindings();
