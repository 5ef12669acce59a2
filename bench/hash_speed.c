/* Anchor for the digest benchmark: libtomcrypt's hashes called directly.
 * Prints one line per hash: "<name> <MB/s>" for a 1 MiB message, the best of
 * ROUNDS (first argument, default 7) timed rounds, in process CPU time like
 * the Python side, so that other work on the machine does not count. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tomcrypt.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 7;
    const struct ltc_hash_descriptor *descs[] = {&md5_desc, &sha1_desc, &sha224_desc,
                                                 &sha256_desc, &sha384_desc, &sha512_desc};
    const size_t size = 1 << 20;
    unsigned char *msg = malloc(size);
    unsigned char digest[64];
    if (msg == NULL) return 1;
    for (size_t i = 0; i < size; ++i) msg[i] = (unsigned char)(i * 131 + 7);
    for (size_t h = 0; h < sizeof descs / sizeof descs[0]; ++h) {
        register_hash(descs[h]);
        double best = 1e9;
        for (int round = 0; round < rounds; ++round) {
            const int reps = 8;
            const double t0 = now();
            for (int r = 0; r < reps; ++r) {
                hash_state st;
                descs[h]->init(&st);
                descs[h]->process(&st, msg, size);
                descs[h]->done(&st, digest);
            }
            const double per = (now() - t0) / reps;
            if (per < best) best = per;
        }
        printf("%s %.1f\n", descs[h]->name, (double)size / best / 1e6);
    }
    free(msg);
    return 0;
}
