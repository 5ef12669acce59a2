/* Preloaded into a child interpreter by the Python tests: the operating
 * system's entropy becomes a fixed byte pattern, so that everything the
 * module draws from its generator follows from the calls made alone. Two
 * processes that make the same calls then read the same bytes, and a call
 * that draws shows as a change in what comes after it. */
#define _GNU_SOURCE
#include <stddef.h>
#include <sys/types.h>

ssize_t getrandom(void *buf, size_t len, unsigned int flags) {
    (void)flags;
    unsigned char *out = buf;
    for (size_t i = 0; i < len; ++i) out[i] = (unsigned char)(i * 73 + 41);
    return (ssize_t)len;
}
