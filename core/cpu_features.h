// Which instruction sets this CPU offers, asked by the same comma-separated
// feature list that a function's target attribute names, so that the code a
// path is compiled for and the check that allows it to run cannot drift apart.
#pragma once

// True when the CPU reports every feature in `target` (e.g. "sha,sse4.1,ssse3")
// and the operating system saves the registers they use. A name this check
// does not know counts as missing.
bool cpu_supports_target(const char* target);
