# -*- coding: utf-8 -*-
"""Python 2.7 and Python 3 side by side: the same calls through each
interpreter's build of the module, next to Python 3's own hashlib and the
`cryptography` package (OpenSSL) in the same run."""
from __future__ import print_function

import json
import os
import subprocess
import sys

from common import Headlines, options, print_targets, progress, table, target

opts = options(__doc__)
here = os.path.dirname(os.path.abspath(__file__))
rounds = 3 if opts.quick else 7


def measure(python, major):
    env = dict(os.environ, PYTHONPATH=os.path.join(opts.build, 'python%d' % major))
    out = subprocess.check_output([python, os.path.join(here, 'py_calls.py'), str(rounds)], env=env)
    return json.loads(out.decode())


python2 = open(os.path.join(opts.build, 'python2.path')).read().strip()
python3 = open(os.path.join(opts.build, 'python3.path')).read().strip()
results = {}
for i in range(2):   # each interpreter twice, alternating; the better figure counts
    for python, major in ((python2, 2), (python3, 3)):
        progress('python%d: calls on 16 bytes and 1 MiB (%d/2)' % (major, i + 1))
        r = measure(python, major)
        if major not in results:
            results[major] = r
        else:
            for k, v in r['us_16'].items():
                results[major]['us_16'][k] = min(results[major]['us_16'][k], v)
            for k, v in r['mbps_1mib'].items():
                results[major]['mbps_1mib'][k] = max(results[major]['mbps_1mib'][k], v)
py2, py3 = results[2], results[3]

CALLS = [
    ('`hash(HASH_SHA256, x)`', 'hash', 'hashlib.sha256'),
    ('`sha256(x)`', 'sha256', 'hashlib.sha256'),
    ('`sha1(x)`', 'sha1', 'hashlib.sha1'),
    ('`aes_ecb_enc(x, key)`', 'aes_ecb_enc', 'cryptography.aes_ecb_enc'),
    ('`aes_cbc_enc(x, key, iv)`', 'aes_cbc_enc', 'cryptography.aes_cbc_enc'),
    ('`sm4_ecb_enc(x, key)`', 'sm4_ecb_enc', 'cryptography.sm4_ecb_enc'),
    ('`sm4_cbc_enc(x, key, iv)`', 'sm4_cbc_enc', 'cryptography.sm4_cbc_enc'),
]


def anchor_name(a):
    return a.replace('cryptography.', 'cryptography ').replace('_enc', '').replace('_', ' ')


print('## Python 2.7 and Python 3\n')
print('The same calls through the Python %s and Python %s builds; the anchors are '
      'Python 3\'s hashlib and `cryptography` (OpenSSL), measured in the same run. '
      'Process CPU time, best of %d interleaved rounds of calibrated length, each interpreter run twice.\n'
      % (py2['python'], py3['python'], rounds))
print('Per call on 16 bytes (µs):\n')
rows = []
for label, ours, anchor in CALLS:
    a = py3['us_16'][anchor]
    rows.append([label, '%.3f' % py2['us_16'][ours], '%.3f' % py3['us_16'][ours],
                 '%.3f (%s)' % (a, anchor_name(anchor)),
                 '%.2fx' % (a / py3['us_16'][ours]) + (' **MISSED**' if ours == 'hash' and a < py3['us_16'][ours] else '')])
print(table(['call', 'cryvane 2.7', 'cryvane 3', 'Python 3 anchor', 'cryvane 3 speed-up'], rows))
print('\nMB/s at 1 MiB:\n')
rows = []
for label, ours, anchor in CALLS[1:]:
    a = py3['mbps_1mib'][anchor]
    rows.append([label, '%.0f' % py2['mbps_1mib'][ours], '%.0f' % py3['mbps_1mib'][ours],
                 '%.0f (%s)' % (a, anchor_name(anchor)), '%.2fx' % (py3['mbps_1mib'][ours] / a)])
print(table(['call', 'cryvane 2.7', 'cryvane 3', 'Python 3 anchor', 'cryvane 3 / anchor'], rows))
speedup = py3['us_16']['hashlib.sha256'] / py3['us_16']['hash']
verdict = target('Python 3 16-byte `hash()` speed-up over Python 3 hashlib.sha256', speedup, 1.0)
print('')
print_targets()
print('**Summary**: Python 3 16-byte hash() %.2fx Python 3 hashlib.sha256 (target >= 1.0x: %s)\n'
      % (speedup, verdict))

headlines = Headlines(opts, 'python3')
headlines.add('`hash(HASH_SHA256, x)` under Python 3, 16 bytes, per call', py3['us_16']['hash'],
              "Python 3's hashlib.sha256(x).digest()", py3['us_16']['hashlib.sha256'], 'µs',
              higher_is_better=False, fmt='%.3f')
headlines.add('`aes_ecb_enc` under Python 3, 1 MiB', py3['mbps_1mib']['aes_ecb_enc'],
              '`cryptography` AES-128 ECB (OpenSSL)', py3['mbps_1mib']['cryptography.aes_ecb_enc'], 'MB/s')
headlines.write()
