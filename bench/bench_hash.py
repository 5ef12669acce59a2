# -*- coding: utf-8 -*-
"""Digest benchmark: per-call cost of a small hash() against Python 2.7's
hashlib, and MB/s at 1 MiB against the raw implementations (bench/hash_speed:
libtomcrypt, and every SHA-1/224/256 and SHA-384/512 path this CPU runs),
Python 2.7's hashlib and python3's hashlib (OpenSSL, with the CPU's SHA
instructions)."""
from __future__ import print_function

import hashlib
import os

from common import Headlines, options, print_targets, progress, python3, run, table, take_turns, target, write_chart

opts = options(__doc__)
import cryvane  # noqa: E402  (after options() put the build on the path)

NAMES = ['md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512']
MiB = 1 << 20
rounds = 3 if opts.quick else 7

progress('digests: per-call time on 16 bytes')
small_seconds = 0.03 if opts.quick else 0.06
SETUP = ('import cryvane, hashlib; h = cryvane.hash; s256 = cryvane.HASH_SHA256; '
         'short = cryvane.sha256; sha256 = hashlib.sha256; x = "sixteen byte msg"')
small = take_turns({
    'pos': 'h(s256, x)',
    'kw': 'h(hash_type=s256, data=x)',
    'short': 'short(x)',
    'hashlib': 'sha256(x).digest()',
}, small_seconds, rounds * 2, SETUP)
t_pos, t_kw, t_short, t_hashlib = small['pos'], small['kw'], small['short'], small['hashlib']

progress('digests: MB/s at 1 MiB')
anchor = os.path.join(opts.build, 'bench', 'hash_speed')
ours, py2 = dict((name, 0.0) for name in NAMES), dict((name, 0.0) for name in NAMES)
by_path, paths = {}, []  # (path, name) -> best raw MB/s
fastest, fastest512 = 'libtomcrypt', 'libtomcrypt'  # the paths start-up registers
big_seconds = 0.01
for r in range(rounds):
    # each round: the C anchor, then cryvane and hashlib 2.7 for every digest
    for line in run([anchor, '1']).splitlines():
        fields = line.split()
        if fields[0] == 'fastest':
            fastest = fields[1]
            continue
        if fields[0] == 'fastest512':
            fastest512 = fields[1]
            continue
        path, name, mbps = fields
        if path not in paths:
            paths.append(path)
        by_path[path, name] = max(by_path.get((path, name), 0.0), float(mbps))
    best = take_turns(dict([('c' + nm, 'h(%d, msg)' % i) for i, nm in enumerate(NAMES)] +
                           [('p' + nm, 'hashlib.%s(msg).digest()' % nm) for nm in NAMES]),
                      big_seconds, 1, 'import cryvane, hashlib; h = cryvane.hash; msg = "\\x5a" * (1 << 20)')
    for nm in NAMES:
        ours[nm] = max(ours[nm], MiB / best['c' + nm] / 1e6)
        py2[nm] = max(py2[nm], MiB / best['p' + nm] / 1e6)
py3 = dict(line.split() for line in python3(r'''
import hashlib, os, sys
sys.path.insert(0, %r)
from common import take_turns
msg = os.urandom(1 << 20)
best = take_turns(dict((name, lambda f=getattr(hashlib, name): f(msg).digest()) for name in %r), %r, %d)
for name, t in best.items():
    print(name, (1 << 20) / t / 1e6)
''' % (os.path.dirname(os.path.abspath(__file__)), NAMES, big_seconds, rounds)).splitlines())

print('## Digests\n')
print('Per call on 16 bytes (process CPU time, best of %d interleaved rounds of about %.0f ms each):\n'
      % (rounds * 2, small_seconds * 1e3))
OPENSSL_TARGET, HASHLIB_TARGET = 0.9, 1.5
SHA512_TARGET = 0.95  # SHA-384/512 at 1 MiB through Python / OpenSSL
small_ratio = t_hashlib / t_pos
small_verdict = target('16-byte `hash(HASH_SHA256, x)` speed-up over hashlib.sha256', small_ratio, HASHLIB_TARGET)
print(table(['call', 'µs per call', 'speed-up over hashlib'], [
    ['`hash(HASH_SHA256, x)`', '%.3f' % (t_pos * 1e6), '%.2fx (target >= %.1fx: %s)' % (
        small_ratio, HASHLIB_TARGET, 'MET' if small_verdict == 'MET' else '**MISSED**')],
    ['`hash(hash_type=..., data=x)`', '%.3f' % (t_kw * 1e6), '%.2fx' % (t_hashlib / t_kw)],
    ['`sha256(x)`', '%.3f' % (t_short * 1e6), '%.2fx' % (t_hashlib / t_short)],
    ['`hashlib.sha256(x).digest()` (Python 2.7)', '%.3f' % (t_hashlib * 1e6), '1.00x'],
]))
# The raw figure cryvane is held to: the implementation it dispatches to.
used = dict((nm, fastest512 if nm in ('sha384', 'sha512') else fastest) for nm in NAMES)
raw = dict((nm, by_path.get((used[nm], nm), by_path.get(('libtomcrypt', nm)))) for nm in NAMES)

print('\nMB/s at 1 MiB (raw: the C anchor calling each implementation directly, OpenSSL\'s EVP digests '
      'among them; cryvane uses the %s path for SHA-1/224/256, the %s path for SHA-384/512, libtomcrypt '
      'for MD5):\n' % (fastest, fastest512))
rows, chart, verdicts = [], [], {}
for name in NAMES:
    r3 = float(py3[name])
    per_path = ['%.0f' % by_path[p, name] if (p, name) in by_path else '' for p in paths]
    goal = ''
    if name in ('sha1', 'sha256', 'sha384', 'sha512'):
        want = SHA512_TARGET if name in ('sha384', 'sha512') else OPENSSL_TARGET
        verdicts[name] = target('1 MiB %s through Python / OpenSSL (python3 hashlib)' % name, ours[name] / r3, want)
        goal = '%s (>= %.2f)' % ('MET' if verdicts[name] == 'MET' else '**MISSED**', want)
    rows.append([name, '%.0f' % ours[name]] + per_path +
                ['%.3f' % (ours[name] / raw[name]), '%.0f' % py2[name], '%.0f' % r3,
                 '%.2f' % (ours[name] / r3), goal])
    # the chart: each digest beside every implementation the C anchor ran
    # (libtomcrypt, the SHA-instruction path, OpenSSL's EVP) and hashlib 2.7
    chart.append(('digests', name, 'cryvane (Python)', MiB, ours[name]))
    for p in paths:
        if (p, name) in by_path:
            label = 'OpenSSL EVP (C)' if p == 'openssl' else 'raw %s (C)' % p
            chart.append(('digests', name, label, MiB, by_path[p, name]))
    chart.append(('digests', name, 'hashlib (Python 2.7)', MiB, py2[name]))
print(table(['digest', 'cryvane'] + ['OpenSSL EVP (C)' if p == 'openssl' else 'raw %s' % p for p in paths] +
            ['cryvane/raw used', 'hashlib 2.7', 'OpenSSL (python3)', 'cryvane/OpenSSL', 'target'], rows))
worst = min(ours[nm] / raw[nm] for nm in NAMES)
print('')
print_targets()
print('**Summary**: 16-byte hash() %.2fx hashlib.sha256 (target >= %.1fx: %s); at 1 MiB SHA-1 %.2fx '
      'and SHA-256 %.2fx OpenSSL (target >= %.1fx: %s, %s), SHA-384 %.2fx and SHA-512 %.2fx OpenSSL '
      '(target >= %.2fx: %s, %s); 1 MiB digests at %.3f-%.3f of the raw implementation used\n' % (
          small_ratio, HASHLIB_TARGET, small_verdict,
          ours['sha1'] / float(py3['sha1']), ours['sha256'] / float(py3['sha256']), OPENSSL_TARGET,
          verdicts['sha1'], verdicts['sha256'],
          ours['sha384'] / float(py3['sha384']), ours['sha512'] / float(py3['sha512']), SHA512_TARGET,
          verdicts['sha384'], verdicts['sha512'], worst, max(ours[nm] / raw[nm] for nm in NAMES)))
write_chart(opts, 'hash', chart)

headlines = Headlines(opts, 'hash')
headlines.add('`hash(HASH_SHA256, x)`, 16 bytes, per call', t_pos * 1e6, "Python 2.7's hashlib.sha256(x).digest()",
              t_hashlib * 1e6, 'µs', higher_is_better=False, fmt='%.3f')
for name, label in (('sha1', 'SHA-1'), ('sha256', 'SHA-256'), ('md5', 'MD5'), ('sha512', 'SHA-512')):
    headlines.add('%s, 1 MiB, through Python' % label, ours[name],
                  "OpenSSL 3 through Python 3's hashlib", float(py3[name]), 'MB/s')
headlines.note('the six digests at 1 MiB through Python, against the raw implementation each uses',
               '%.3f-%.3f of it' % (worst, max(ours[nm] / raw[nm] for nm in NAMES)),
               'raw libtomcrypt, the %s path for SHA-1/224/256 or the %s path for SHA-384/512 (C)'
               % (fastest, fastest512), '%.2fx at worst' % worst)
headlines.write()
