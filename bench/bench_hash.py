# -*- coding: utf-8 -*-
"""Digest benchmark: per-call cost of a small hash() against Python 2.7's
hashlib, and MB/s at 1 MiB against raw libtomcrypt, Python 2.7's hashlib and
python3's hashlib (OpenSSL, with the CPU's SHA instructions)."""
from __future__ import print_function

import hashlib
import os

from common import interleaved, options, progress, python3, run, table, write_csv

opts = options(__doc__)
import cryvane  # noqa: E402  (after options() put the build on the path)

NAMES = ['md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512']
MiB = 1 << 20
rounds = 3 if opts.quick else 7

progress('digests: per-call time on 16 bytes')
n = 100000 if opts.quick else 200000
SETUP = ('import cryvane, hashlib; h = cryvane.hash; s256 = cryvane.HASH_SHA256; '
         'short = cryvane.sha256; sha256 = hashlib.sha256; x = "sixteen byte msg"')
small = interleaved({
    'pos': 'h(s256, x)',
    'kw': 'h(hash_type=s256, data=x)',
    'short': 'short(x)',
    'hashlib': 'sha256(x).digest()',
}, n, rounds * 2, SETUP)
t_pos, t_kw, t_short, t_hashlib = small['pos'], small['kw'], small['short'], small['hashlib']

progress('digests: MB/s at 1 MiB')
anchor = os.path.join(opts.build, 'bench', 'hash_speed')
raw = dict((name, 0.0) for name in NAMES)
ours, py2 = dict(raw), dict(raw)
for r in range(rounds):
    # each round: the C anchor, then cryvane and hashlib 2.7 for every digest
    for line in run([anchor, '1']).splitlines():
        name, mbps = line.split()
        raw[name] = max(raw[name], float(mbps))
    best = interleaved(dict([('c' + nm, 'h(%d, msg)' % i) for i, nm in enumerate(NAMES)] +
                            [('p' + nm, 'hashlib.%s(msg).digest()' % nm) for nm in NAMES]),
                       4, 1, 'import cryvane, hashlib; h = cryvane.hash; msg = "\\x5a" * (1 << 20)')
    for nm in NAMES:
        ours[nm] = max(ours[nm], MiB / best['c' + nm] / 1e6)
        py2[nm] = max(py2[nm], MiB / best['p' + nm] / 1e6)
py3 = dict(line.split() for line in python3(r'''
import hashlib, os, sys, timeit
msg = os.urandom(1 << 20)
for name in %r:
    f = getattr(hashlib, name)
    t = min(timeit.repeat(lambda: f(msg).digest(), number=4, repeat=%d, timer=__import__('time').process_time)) / 4
    print(name, (1 << 20) / t / 1e6)
''' % (NAMES, rounds)).splitlines())

print('## Digests\n')
print('Per call on 16 bytes (process CPU time, best of %d interleaved rounds of %d calls):\n' % (rounds * 2, n))
print(table(['call', 'µs per call', 'speed-up over hashlib'], [
    ['`hash(HASH_SHA256, x)`', '%.3f' % (t_pos * 1e6), '%.2fx' % (t_hashlib / t_pos)],
    ['`hash(hash_type=..., data=x)`', '%.3f' % (t_kw * 1e6), '%.2fx' % (t_hashlib / t_kw)],
    ['`sha256(x)`', '%.3f' % (t_short * 1e6), '%.2fx' % (t_hashlib / t_short)],
    ['`hashlib.sha256(x).digest()` (Python 2.7)', '%.3f' % (t_hashlib * 1e6), '1.00x'],
]))
print('\nMB/s at 1 MiB:\n')
rows, csv = [], []
for name in NAMES:
    r3 = float(py3[name])
    rows.append([name, '%.0f' % ours[name], '%.0f' % float(raw[name]),
                 '%.3f' % (ours[name] / float(raw[name])), '%.0f' % py2[name], '%.0f' % r3,
                 '%.2f' % (ours[name] / r3)])
    csv.append(('cryvane ' + name, MiB, ours[name]))
    csv.append(('OpenSSL ' + name, MiB, r3))
print(table(['digest', 'cryvane', 'raw libtomcrypt', 'cryvane/raw', 'hashlib 2.7',
             'OpenSSL (python3)', 'cryvane/OpenSSL'], rows))
worst = min(ours[nm] / float(raw[nm]) for nm in NAMES)
print('\n**Summary**: 16-byte hash() %.2fx hashlib.sha256 (target >= 1.2x); 1 MiB digests at '
      '%.3f-%.3f of raw libtomcrypt (target >= 0.95)\n' % (
          t_hashlib / t_pos, worst, max(ours[nm] / float(raw[nm]) for nm in NAMES)))
write_csv(opts, 'hash', csv)
