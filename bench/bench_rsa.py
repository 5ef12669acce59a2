# -*- coding: utf-8 -*-
"""RSA benchmark: gen_prime(1024) and rsa_keypair(2048) times, and operations
per second of the public operation (e = 65537), the standard private operation
(rsa_std_cipher with D) and the CRT one (rsa_crt_cipher) at 2048, 3072 and 4096
bits, called from Python, next to the C anchor (bench/rsa_speed.cpp) doing the
same work with libtommath directly and next to OpenSSL 3.0 (`openssl speed`,
which goes through EVP, and BN_generate_prime_ex and RSA key generation
in-process through python3). Also what blinding and the check cost
rsa_crt_cipher at 2048 bits (blinded against blinding switched off, both in
the C program, same run), 64 keys used in turn against one key, the cycles of
one 1024-bit Montgomery product, and dudect-style timing tests of it: fixed
against random input, with and without blinding, and one key against other
keys (the test that sees an exponent-dependent exponentiation)."""
from __future__ import print_function

import json
import os
import subprocess

import common
from common import Rounds, cpu_time, options, print_targets, progress, run, table, target

opts = options(__doc__)
import cryvane  # noqa: E402  (after options() put the build on the path)

SIZES = [2048, 3072, 4096]
OPS = ['public', 'private', 'crt']
E = '\x01\x00\x01'
rounds = 3 if opts.quick else 11
round_seconds = 0.08 if opts.quick else 0.12
# Every side is timed in CPU time of its own process (`openssl speed` does so
# by default): the machine is shared, and wall time would charge whoever ran
# while another program held the core.
cpu = cpu_time
# Prime and key generation take a random number of candidates, so single runs
# spread widely (a factor of 5 is common); medians over many runs, with both
# sides alternating, keep the comparison fair on a shared machine.
prime_runs = 15 if opts.quick else 81
key_runs = 9 if opts.quick else 41
openssl_seconds = 1 if opts.quick else 2

anchor = subprocess.Popen([os.path.join(opts.build, 'bench', 'rsa_speed')],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def ask(request):
    anchor.stdin.write(request + '\n')
    anchor.stdin.flush()
    answer = anchor.stdout.readline().strip()
    if not answer:
        raise SystemExit('rsa_speed stopped on: ' + request.split()[0])
    return answer


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2] if len(xs) % 2 else (xs[len(xs) // 2 - 1] + xs[len(xs) // 2]) / 2.0


# ---------------------------------------------------------------- operations
calls = {}
for bits in SIZES:
    progress('rsa: %d-bit key' % bits)
    D, N, P, Q, DP, DQ, QINV = key = cryvane.rsa_keypair(bits, '')
    M = '\x00' + os.urandom(len(N) - 1)
    C = cryvane.rsa_std_cipher(M, E, N)
    ask('key %d %s' % (bits, ' '.join(x.encode('hex') for x in (N, E, D, P, Q, DP, DQ, QINV, M))))
    std, crt = cryvane.rsa_std_cipher, cryvane.rsa_crt_cipher
    calls[bits, 'public'] = lambda M=M, N=N: std(M, E, N)
    calls[bits, 'private'] = lambda C=C, D=D, N=N: std(C, D, N)
    calls[bits, 'crt'] = lambda C=C, P=P, Q=Q, DP=DP, DQ=DQ, QINV=QINV: crt(C, P, Q, DP, DQ, QINV)
    assert calls[bits, 'private']() == calls[bits, 'crt']() == M

ours, raw = {}, {}   # best seconds per call
for r in range(rounds):
    progress('rsa: operations, round %d of %d' % (r + 1, rounds))
    for bits in SIZES:
        for op in OPS:
            if r == 0:
                calls[bits, op, 'timed'] = Rounds(calls[bits, op], round_seconds)
            timed = calls[bits, op, 'timed']
            timed.round()
            ours[bits, op] = timed.best
            n = timed.number
            a = float(ask('ops %d %s %d' % (bits, op, n)))
            raw[bits, op] = min(raw.get((bits, op), a), a)

# ---------------------------------------------------------------- blinding
BLIND_BITS = 2048
BLIND_LIMIT = 1.10
progress('rsa: rsa_crt_cipher(%d) blinded and checked against the bare constant-time operation, %d rounds'
         % (BLIND_BITS, rounds))
blind_calls = calls[BLIND_BITS, 'crt', 'timed'].number
blinding = {}
for _ in range(rounds):
    for mode, request in (('on', 'crt %d on %d'), ('off', 'ctcrt %d %d')):
        t = float(ask(request % (BLIND_BITS, blind_calls)))
        blinding[mode] = min(blinding.get(mode, t), t)
blind_ratio = blinding['on'] / blinding['off']

dudect_n = 600 if opts.quick else 4000
progress('rsa: timing test (dudect), %d measurements with and without blinding' % dudect_n)
leak = {}
for mode in ('on', 'off'):
    leak[mode] = [float(x) for x in ask('dudect %d %s %d' % (BLIND_BITS, mode, dudect_n)).split()]
leak['on-portable'] = [float(x) for x in ask('dudect %d on %d portable' % (BLIND_BITS, dudect_n)).split()]

POOL_KEYS = 16 if opts.quick else 64
TURNS_LIMIT = 1.25
progress('rsa: %d keys of %d bits for the turns and the key-varying timing test' % (POOL_KEYS, BLIND_BITS))
ask('pool %d %d' % (BLIND_BITS, POOL_KEYS))
turns = None
for _ in range(rounds):
    many, one = [float(x) for x in ask('turns %d %d' % (BLIND_BITS, 2 * POOL_KEYS)).split()]
    turns = min(turns or (many, one), (many, one), key=lambda t: t[0] / t[1])
leak['keys'] = [float(x) for x in ask('dudect-key %d %d' % (BLIND_BITS, dudect_n)).split()]
leak['keys-portable'] = [float(x) for x in ask('dudect-key %d %d portable' % (BLIND_BITS, dudect_n)).split()]
mul_cycles, mul_ns, pair_cycles, pair_ns, square_cycles, square_ns = [float(x) for x in ask('mulcycles 1024').split()]
progress('rsa: rsa_crt_cipher forced onto each path, %d rounds' % rounds)
paths = {}
for _ in range(rounds):
    for bits in SIZES:
        for path in ('portable', 'ifma'):
            answer = ask('crtpath %d %s %d' % (bits, path, max(3, calls[bits, 'crt', 'timed'].number // 2)))
            if answer != 'none':
                paths[bits, path] = min(paths.get((bits, path), float(answer)), float(answer))

progress('rsa: openssl speed, %d s per measure' % openssl_seconds)
openssl = {}
for line in run(['openssl', 'speed', '-mr', '-seconds', str(openssl_seconds)] +
                ['rsa%d' % b for b in SIZES]).splitlines():
    if line.startswith('+F2:'):
        _, _, bits, sign, verify = line.split(':')
        openssl[int(bits), 'crt'], openssl[int(bits), 'public'] = float(sign), float(verify)

# ---------------------------------------------------------------- generation
progress('rsa: gen_prime(1024), %d runs each side' % prime_runs)
prime_ours, prime_raw = [], []
for _ in range(prime_runs):
    t = cpu()
    cryvane.gen_prime(1024)
    prime_ours.append(cpu() - t)
    prime_raw.append(float(ask('prime 1024')))

progress('rsa: rsa_keypair(2048), %d runs each side' % key_runs)
key_ours, key_raw = [], []
for _ in range(key_runs):
    t = cpu()
    cryvane.rsa_keypair(2048, '')
    key_ours.append(cpu() - t)
    key_raw.append(float(ask('keypair 2048')))
anchor.stdin.close()
anchor.wait()

progress('rsa: OpenSSL prime and key generation (python3)')
ossl_gen = json.loads(run([common.PYTHON3, '-c', r'''
import ctypes, json, sys, time
from cryptography.hazmat.primitives.asymmetric import rsa
primes, keys = int(sys.argv[1]), int(sys.argv[2])
lib = ctypes.CDLL('libcrypto.so.3')
lib.BN_new.restype = ctypes.c_void_p
lib.BN_free.argtypes = [ctypes.c_void_p]
lib.BN_generate_prime_ex.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
bn = lib.BN_new()
p, k = [], []
for _ in range(primes):
    t = time.process_time()
    assert lib.BN_generate_prime_ex(bn, 1024, 0, None, None, None) == 1
    p.append(time.process_time() - t)
lib.BN_free(bn)
for _ in range(keys):
    t = time.process_time()
    rsa.generate_private_key(public_exponent=65537, key_size=2048)
    k.append(time.process_time() - t)
print(json.dumps({'prime': p, 'key': k}))
''', str(prime_runs), str(key_runs)]))

# ---------------------------------------------------------------- report
LABELS = {'public': 'public, e = 65537 (`rsa_std_cipher(M, E, N)`)',
          'private': 'private, standard (`rsa_std_cipher(C, D, N)`)',
          'crt': 'private, CRT (`rsa_crt_cipher`)'}


def ms(xs):
    return '%.1f ms' % (median(xs) * 1e3)


# Miller-Rabin rounds per 1024-bit candidate, in cryvane and in the raw
# anchor alike: rabin_miller_trials(1024) in rsa/prime.cpp. OpenSSL picks its
# own count, so its generation figures are not the same amount of testing.
MR_ROUNDS_1024 = 4
rows = [
    ['`gen_prime(1024)`, median of %d, %d Miller-Rabin rounds' % (prime_runs, MR_ROUNDS_1024), ms(prime_ours), ms(prime_raw),
     '%.2f' % (median(prime_raw) / median(prime_ours)), ms(ossl_gen['prime']),
     '%.2f' % (median(ossl_gen['prime']) / median(prime_ours))],
    ['`rsa_keypair(2048)`, median of %d, %d rounds per prime' % (key_runs, MR_ROUNDS_1024), ms(key_ours), ms(key_raw),
     '%.2f' % (median(key_raw) / median(key_ours)), ms(ossl_gen['key']),
     '%.2f' % (median(ossl_gen['key']) / median(key_ours))],
]
# Targets: the public and standard private operations at least OPS_TARGET of
# raw libtommath; CRT at least CRT_TARGET times the standard private operation
# at 2048 bits; blinding at most BLIND_LIMIT of the unblinded time.
OPS_TARGET, CRT_TARGET = 0.97, 3.0
for op in OPS:
    for bits in SIZES:
        o, a = 1 / ours[bits, op], 1 / raw[bits, op]
        ssl = openssl.get((bits, op))
        ratio_cell = '%.3f' % (o / a)
        if op != 'crt' and target('%s, %d bits / raw libtommath' % (op, bits), o / a, OPS_TARGET, fmt='%.3f') != 'MET':
            ratio_cell += ' **MISSED**'
        rows.append(['%s, %d bits' % (LABELS[op], bits), '%.0f ops/s' % o, '%.0f ops/s' % a, ratio_cell,
                     '%.0f ops/s' % ssl if ssl else '—', '%.2f' % (o / ssl) if ssl else '—'])

print('## RSA\n')
print('CPU time of each process throughout (the machine is shared). Operations: best of %d rounds '
      'of about %.2f s per side, rounds alternating with the anchor. Generation: medians, runs '
      'alternating with the anchor; single runs spread widely, so those ratios carry roughly ±15%% '
      'noise. OpenSSL: `openssl speed -seconds %d` (sign = CRT, verify = public; it has no standard '
      'private operation), BN_generate_prime_ex and `rsa.generate_private_key` in python3.\n'
      % (rounds, round_seconds, openssl_seconds))
print(table(['measure', 'cryvane', 'raw libtommath', 'cryvane/raw (speed)', 'OpenSSL',
             'cryvane/OpenSSL (speed)'], rows))
op_ratios = [raw[k] / ours[k] for k in ours if k[1] != 'crt']
crt_ratios = [raw[k] / ours[k] for k in ours if k[1] == 'crt']
print('\nThe CRT rows include blinding and the m^e = c check; the anchor computes unblinded.\n')
blind_verdict = target('blinded and checked / bare constant-time CRT time, %d bits' % BLIND_BITS, blind_ratio,
                       BLIND_LIMIT, at_least=False, fmt='%.3f')
print('### Blinding of `rsa_crt_cipher`, %d bits\n' % BLIND_BITS)
print('`cryvane_rsa_crt_cipher` in the C program against the same constant-time exponentiations and '
      'recombination without blinding or check (Mont used directly), CPU time per call, best of %d rounds '
      'alternating between the two.\n' % rounds)
print(table(['measure', 'blinded and checked', 'bare', 'ratio (time)', 'limit', 'verdict'],
            [['`rsa_crt_cipher`, %d bits' % BLIND_BITS, '%.3f ms' % (blinding['on'] * 1e3),
              '%.3f ms' % (blinding['off'] * 1e3), '%.3f' % blind_ratio, '%.2f' % BLIND_LIMIT,
              'MET' if blind_verdict == 'MET' else '**MISSED**']]))
print('\nTiming test (dudect style, not a timed assertion): %d measurements per mode (CLOCK_MONOTONIC_RAW), '
      'each of a fixed input or of a fresh random one below n, the class drawn at random per '
      'measurement; Welch\'s t between the classes, uncropped and after cropping the slowest '
      'measurements at dudect\'s percentiles. |t| > 4.5 is the usual sign of a leak; on this shared '
      'machine other programs add noise to both classes alike.\n' % dudect_n)
chosen_path = 'IFMA path' if pair_cycles else 'portable path'
print(table(['mode', 'max |t| over crops', '|t| uncropped', 'leak detected (max |t| > 4.5)'],
            [[name, '%.2f' % leak[mode][0], '%.2f' % leak[mode][1], 'yes' if leak[mode][0] > 4.5 else 'no']
             for mode, name in (('on', 'fixed against random input, blinded (%s)' % chosen_path),
                                ('on-portable', 'fixed against random input, blinded (portable path, forced)'),
                                ('off', 'fixed against random input, unblinded (libtommath)'),
                                ('keys', 'one key against %d others, same input (%s)' % (POOL_KEYS - 1, chosen_path)),
                                ('keys-portable', 'one key against %d others, same input (portable path, forced)'
                                 % (POOL_KEYS - 1)))]))
turns_ratio = turns[0] / turns[1]
turns_verdict = target('%d keys in turn / one key, `rsa_crt_cipher` %d bits' % (POOL_KEYS, BLIND_BITS), turns_ratio,
                       TURNS_LIMIT, at_least=False, fmt='%.3f')
print('\n### Many keys, %d bits\n' % BLIND_BITS)
print('`cryvane_rsa_crt_cipher` in the C program, CPU time per call, best of %d rounds; each key is used once '
      'before the rounds (it is recognised, primality included, once per key and thread).\n' % rounds)
print(table(['measure', '%d keys in turn' % POOL_KEYS, 'one key', 'ratio (time)', 'limit', 'verdict'],
            [['`rsa_crt_cipher`, %d bits' % BLIND_BITS, '%.3f ms' % (turns[0] * 1e3), '%.3f ms' % (turns[1] * 1e3),
              '%.3f' % turns_ratio, '%.2f' % TURNS_LIMIT, 'MET' if turns_verdict == 'MET' else '**MISSED**']]))
print('\n### One 1024-bit Montgomery product\n')
print('Best of 2000 runs of 20 products, TSC cycles (the time-stamp counter, at the nominal clock) and '
      'nanoseconds. The IFMA row is one call that multiplies two moduli\'s operands in lock-step.\n')
rows = [['portable (64-bit limbs, product scanning)', '%.0f' % mul_cycles, '%.1f' % mul_ns, '—']]
if pair_cycles:
    rows.append(['IFMA, a lock-step pair (radix 2^52, almost Montgomery)', '%.0f per pair, %.0f per product'
                 % (pair_cycles, pair_cycles / 2), '%.1f per pair' % pair_ns, '300-450 per pair'])
    rows.append(['IFMA, a lock-step pair of squarings (each cross product once)', '%.0f per pair, %.0f per square'
                 % (square_cycles, square_cycles / 2), '%.1f per pair' % square_ns, '300-450 per pair'])
print(table(['path', 'TSC cycles', 'ns', 'the issue\'s estimate'], rows))
# The targets against OpenSSL 3.0 and libtommath.
print('')
for bits, want in ((2048, 1.0), (3072, 2.0), (4096, 2.0)):
    if openssl.get((bits, 'crt')):
        target('private CRT, %d bits / OpenSSL 3.0' % bits, 1 / ours[bits, 'crt'] / openssl[bits, 'crt'], want)
print('### The CRT operation on each path\n')
print('`cryvane_rsa_crt_cipher` in the C program, forced onto one exponentiation path through the test switch '
      '(blinding and check included), CPU time per call, best of %d rounds, beside the raw libtommath anchor '
      'and OpenSSL.\n' % rounds)
path_rows = []
for bits in SIZES:
    for path in ('portable', 'ifma'):
        t = paths.get((bits, path))
        if t is None:
            continue
        ssl = openssl.get((bits, 'crt'))
        path_rows.append(['%s, %d bits' % (path, bits), '%.0f ops/s' % (1 / t), '%.0f ops/s' % (1 / raw[bits, 'crt']),
                          '%.2f' % (raw[bits, 'crt'] / t), '%.0f ops/s' % ssl if ssl else '—',
                          '%.2f' % (1 / t / ssl) if ssl else '—'])
print(table(['path', 'cryvane', 'raw libtommath', 'cryvane/raw (speed)', 'OpenSSL', 'cryvane/OpenSSL (speed)'], path_rows))
print('')
if (2048, 'portable') in paths:
    target('private CRT (portable path), 2048 bits / raw libtommath', raw[2048, 'crt'] / paths[2048, 'portable'], 2.0)
if openssl.get((2048, 'public')):
    target('public, 2048 bits / OpenSSL 3.0', 1 / ours[2048, 'public'] / openssl[2048, 'public'], 1.0)
target('`rsa_keypair(2048)` median time / OpenSSL\'s', median(key_ours) / median(ossl_gen['key']), 0.2,
       at_least=False, fmt='%.3f')
crt_gain = dict((bits, ours[bits, 'private'] / ours[bits, 'crt']) for bits in SIZES)
crt_verdict = target('CRT speed-up over the standard private operation, 2048 bits', crt_gain[2048], CRT_TARGET)
print('')
print_targets()
print('**Summary**: RSA operations at %.3f-%.3f of raw libtommath (target >= %.2f: %s), blinded CRT at '
      '%.3f-%.3f of the unblinded raw one; CRT %.2fx the '
      'standard private operation at 2048 bits (target >= %.0fx: %s; %.2fx at 3072, %.2fx at 4096); '
      'gen_prime(1024) %.0f ms vs raw %.0f ms, rsa_keypair(2048) %.0f ms vs raw %.0f ms (medians); '
      'blinding costs %.3fx at %d bits (limit %.2f: %s); %d keys in turn %.3fx one key; dudect max |t| %.1f '
      'blinded (%.1f portable), %.1f unblinded, %.1f across keys (%.1f portable); 1024-bit product %.0f cycles '
      'portable, IFMA pair %.0f\n' % (
          min(op_ratios), max(op_ratios), OPS_TARGET, 'MET' if min(op_ratios) >= OPS_TARGET else 'MISSED',
          min(crt_ratios), max(crt_ratios), crt_gain[2048], CRT_TARGET, crt_verdict, crt_gain[3072],
          crt_gain[4096], median(prime_ours) * 1e3, median(prime_raw) * 1e3, median(key_ours) * 1e3,
          median(key_raw) * 1e3, blind_ratio, BLIND_BITS, BLIND_LIMIT,
          blind_verdict, POOL_KEYS, turns_ratio, leak['on'][0], leak['on-portable'][0], leak['off'][0],
          leak['keys'][0], leak['keys-portable'][0], mul_cycles, pair_cycles))

headlines = common.Headlines(opts, 'rsa')
for op, label in (('public', 'RSA public operation'), ('crt', 'RSA CRT private operation, blinded and checked')):
    for bits in (2048, 4096):
        o, ssl = 1 / ours[bits, op], openssl.get((bits, op))
        headlines.add('%s, %d bits' % (label, bits), o, 'raw libtommath (C)', 1 / raw[bits, op], 'ops/s')
        if ssl:
            headlines.add('%s, %d bits' % (label, bits), o, '`openssl speed`', ssl, 'ops/s')
headlines.add('`rsa_crt_cipher` against `rsa_std_cipher` with D, 2048 bits', 1 / ours[2048, 'crt'],
              'the standard private operation', 1 / ours[2048, 'private'], 'ops/s')
headlines.add('`gen_prime(1024)`, median', median(prime_ours) * 1e3, 'raw libtommath (C)',
              median(prime_raw) * 1e3, 'ms', higher_is_better=False)
headlines.add('`rsa_keypair(2048)`, median', median(key_ours) * 1e3, 'raw libtommath (C)',
              median(key_raw) * 1e3, 'ms', higher_is_better=False)
headlines.write()
