# -*- coding: utf-8 -*-
"""Threads: how two Python threads scale on 1 MiB calls (the interpreter lock
is released while the module works), how much a spinning Python thread gets
done while another generates a key pair, and what releasing the lock costs on
a call just above the size where it starts."""
from __future__ import print_function

import multiprocessing
import threading
import time
import timeit

from common import Headlines, calibrate, cpu_time, options, print_targets, progress, table, take_turns, target

opts = options(__doc__)
import cryvane  # noqa: E402

MiB = 1 << 20
KEY, IV = b'0123456789abcdef', b'fedcba9876543210'
BIG = b'\x5a' * MiB
# CPU seconds of one thread's share of a scaling run, and runs of each kind
run_seconds = 0.15 if opts.quick else 0.5
scaling_rounds = 3 if opts.quick else 5

WORK = [
    ('AES-128 ECB encrypt', lambda: cryvane.aes_ecb_enc(BIG, KEY)),
    ('AES-128 CBC decrypt', lambda: cryvane.aes_cbc_dec(BIG, KEY, IV)),
    ('SM4 ECB encrypt', lambda: cryvane.sm4_ecb_enc(BIG, KEY)),
    ('SM4 CBC encrypt', lambda: cryvane.sm4_cbc_enc(BIG, KEY, IV)),
    ('SHA-256', lambda: cryvane.sha256(BIG)),
    ('SHA-1', lambda: cryvane.sha1(BIG)),
    ('CMAC AES', lambda: cryvane.omac(cryvane.BLOCK_CIPHER_AES, BIG, KEY)),
]


def wall(workers, fn, n, kind=threading.Thread):
    """Wall seconds for `workers` threads (or processes) each making n calls
    (throughput is what is asked for, so this one figure is wall time)."""
    def loop():
        for _ in range(n):
            fn()
    ts = [kind(target=loop) for _ in range(workers)]
    start = time.time()
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return time.time() - start


# The anchor is the machine itself: two processes making the same calls share
# nothing, not even an interpreter, so their throughput over one thread's is
# as far as two threads can scale on these cores.
progress('threads: scaling of 1 MiB calls')
SCALING_TARGET = 1.8
# Where two processes themselves stay below the target, the cores did not
# give two workers more (the machine is shared, and wide vector work can slow
# a core's sibling); the threads are then held to what the processes got.
RELATIVE_TARGET = 0.9
rows, worst, counts, against_anchor = [], None, [], None
scaled, unscaled = [], []   # (call, threads scaling, processes scaling)
for name, fn in WORK:
    calls = calibrate(timeit.Timer(fn, timer=cpu_time), run_seconds)
    counts.append(calls)
    one = two = procs = float('inf')
    for _ in range(scaling_rounds):   # taking turns, best of each
        one = min(one, wall(1, fn, calls))
        two = min(two, wall(2, fn, calls))
        procs = min(procs, wall(2, fn, calls, multiprocessing.Process))
    factor, ceiling = 2.0 * one / two, 2.0 * one / procs
    worst = factor if worst is None else min(worst, factor)
    against_anchor = factor / ceiling if against_anchor is None else min(against_anchor, factor / ceiling)
    if ceiling >= SCALING_TARGET:
        scaled.append((name, factor, ceiling))
        verdict = '' if factor >= SCALING_TARGET else ' **MISSED**'
    else:
        unscaled.append((name, factor, ceiling))
        verdict = ' (%.2f of the processes%s)' % (
            factor / ceiling, '' if factor / ceiling >= RELATIVE_TARGET else ' **MISSED**')
    rows.append([name, '%.0f' % (calls * MiB / one / 1e6), '%.0f' % (2 * calls * MiB / two / 1e6),
                 '%.2fx' % factor + verdict,
                 '%.2fx' % ceiling + ('' if ceiling >= SCALING_TARGET else ': the machine did not scale')])

progress('threads: a spinning thread during key generation')


def spin_rate(seconds=None, during=None):
    """Loop iterations per second of a Python thread, alone or while `during`
    runs on the main thread."""
    state = {'stop': False, 'count': 0}

    def spin():
        n = 0
        while not state['stop']:
            n += 1
        state['count'] = n
    t = threading.Thread(target=spin)
    start = time.time()
    t.start()
    if during is None:
        time.sleep(seconds)
    else:
        during()
    elapsed = time.time() - start
    state['stop'] = True
    t.join()
    return state['count'] / elapsed, elapsed


alone, _ = spin_rate(1.0)
spin_rows = []
for bits in (3072, 4096):
    rate, took = spin_rate(during=lambda: cryvane.rsa_keypair(bits, b''))
    spin_rows.append(['`rsa_keypair(%d)`' % bits, '%.2f s' % took, '%.0f' % rate, '%.0f%%' % (100.0 * rate / alone)])
rate, took = spin_rate(during=lambda: cryvane.gen_prime(2048))
spin_rows.append(['`gen_prime(2048)`', '%.2f s' % took, '%.0f' % rate, '%.0f%%' % (100.0 * rate / alone)])
least = min(float(r[3].rstrip('%')) for r in spin_rows)

progress('threads: the cost of releasing the lock')
threshold = 2048   # the module's kReleaseLockFrom
edge = take_turns({
    'held': 'h(s, below)', 'released': 'h(s, at)', 'small': 'h(s, x)', 'hashlib': 'sha(x).digest()',
}, 0.02, 5 if opts.quick else 9,
    'import cryvane, hashlib; h = cryvane.hash; s = cryvane.HASH_SHA256; sha = hashlib.sha256; '
    'below = b"a" * %d; at = b"a" * %d; x = b"sixteen byte msg"' % (threshold - 1, threshold))

print('## Threads\n')
print('Two Python threads each making N calls on 1 MiB, against one thread making N, N calibrated '
      'per call to about %.2f s of CPU time (%d-%d calls; wall time, best of %d runs taking turns; '
      '%d cores). The anchor is two processes making the same calls: what these cores give two '
      'workers that share nothing.\n' % (run_seconds, min(counts), max(counts), scaling_rounds,
                                         multiprocessing.cpu_count()))
print(table(['call', 'one thread MB/s', 'two threads MB/s', 'threads scaling', 'processes scaling (anchor)'],
            rows))
if unscaled:
    print('\nFor %s the machine\'s own anchor did not scale: two processes sharing nothing reached only '
          '%s of one. No threading can beat that, so these calls are held to %.1f of what the processes '
          'reached instead of %.1fx.' % (
              ', '.join(n for n, _, _ in unscaled), ', '.join('%.2fx' % c for _, _, c in unscaled),
              RELATIVE_TARGET, SCALING_TARGET))
print('\nA Python thread counting in a loop while the main thread works; "alone" is '
      '%.0f iterations/s:\n' % alone)
print(table(['main thread', 'took', 'spinner iterations/s', 'of alone'], spin_rows))
print('\nHash, cipher and OMAC calls give the lock up from %d bytes on. SHA-256 per call '
      '(process CPU time): %d bytes with the lock held %.3f µs, %d bytes with it released '
      '%.3f µs; 16 bytes %.3f µs against hashlib %.3f µs (%.2fx).\n' % (
          threshold, threshold - 1, edge['held'] * 1e6, threshold, edge['released'] * 1e6,
          edge['small'] * 1e6, edge['hashlib'] * 1e6, edge['hashlib'] / edge['small']))
verdicts = []
if scaled:
    verdicts.append(target('two threads / one thread on 1 MiB calls where two processes scaled, worst call',
                           min(f for _, f, _ in scaled), SCALING_TARGET))
if unscaled:
    verdicts.append(target('two threads / two processes on 1 MiB calls where the processes did not scale, '
                           'worst call', min(f / c for _, f, c in unscaled), RELATIVE_TARGET))
scaling_verdict = 'MET' if all(v == 'MET' for v in verdicts) else 'MISSED'
small_verdict = target('16-byte `hash()` speed-up over hashlib.sha256', edge['hashlib'] / edge['small'], 1.2)
print_targets()
print('**Summary**: two threads %.2fx one at worst, at least %.2f of what two processes reach on the same '
      'call (target >= %.1fx, or >= %.1f of two processes where they did not scale%s: %s); a spinning thread '
      'kept at least %.0f%% of its pace during key generation; 16-byte hash() %.2fx hashlib (target >= 1.2x: '
      '%s)\n' % (
          worst, against_anchor, SCALING_TARGET, RELATIVE_TARGET,
          ' (%d of %d calls)' % (len(unscaled), len(WORK)) if unscaled else '', scaling_verdict,
          least, edge['hashlib'] / edge['small'], small_verdict))

headlines = Headlines(opts, 'threads')
headlines.note('two threads against one, 1 MiB calls, worst call', '%.2fx' % worst,
               'two processes making the same calls: %.2f-%.2fx' % (
                   min(c for _, _, c in scaled + unscaled), max(c for _, _, c in scaled + unscaled)),
               '%.2f of the processes at worst' % against_anchor)
headlines.note('a Python thread spinning during `rsa_keypair` and `gen_prime`', '%.0f%% of its pace' % least,
               'the same thread alone', '')
headlines.write()
