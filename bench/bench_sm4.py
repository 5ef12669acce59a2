# -*- coding: utf-8 -*-
"""SM4 benchmark: MB/s of sm4_crypt on every path built in (ECB and CBC, both
directions, 16 B to 1 MiB), next to OpenSSL's SM4 measured in the same
process by bench/sm4_speed. Every call is one whole message with its key, on
both sides."""
from __future__ import print_function

import os

from common import Headlines, options, print_targets, progress, run, table, target, write_chart

opts = options(__doc__)

MODES = [('ecb-enc', 'ECB encrypt'), ('ecb-dec', 'ECB decrypt'),
         ('cbc-enc', 'CBC encrypt'), ('cbc-dec', 'CBC decrypt')]
SIZES = [16, 1024, 65536, 1 << 20]
ANCHOR = 'openssl'


def size_name(n):
    return '%d B' % n if n < 1024 else ('%d KiB' % (n >> 10) if n < 1 << 20 else '%d MiB' % (n >> 20))


progress('sm4: every path and OpenSSL, 4 modes x 4 sizes')
args = [os.path.join(opts.build, 'bench', 'sm4_speed')] + (['--quick'] if opts.quick else [])
speed, fastest = {}, 'portable'
output = run(args)
for line in output.splitlines():
    fields = line.split()
    if fields[0] == 'fastest':
        fastest = fields[1]
        continue
    impl, mode, size, mbps = fields
    speed[impl, mode, int(size)] = float(mbps)

impls = []  # in the program's order: the reference first
for line in output.splitlines():
    impl = line.split()[0]
    if impl not in (ANCHOR, 'fastest') and impl not in impls:
        impls.append(impl)
have_anchor = any(k[0] == ANCHOR for k in speed)


def ratio(impl, mode, size):
    return speed[impl, mode, size] / speed[ANCHOR, mode, size]


# Targets against OpenSSL: the portable path at every mode and size, and the
# path sm4_crypt uses, wide where blocks are independent, at least level
# where CBC encryption chains them.
PORTABLE_TARGET, WIDE_TARGET, SERIAL_TARGET = 0.8, 5.0, 1.0


def goal(impl, mode):
    if impl == 'portable':
        return PORTABLE_TARGET
    if impl == fastest:
        return SERIAL_TARGET if mode == 'cbc-enc' else WIDE_TARGET
    return None


header = ['mode', 'size'] + (['OpenSSL'] if have_anchor else [])
for impl in impls:
    header += [impl] + (['%s/OpenSSL' % impl] if have_anchor else [])
rows, chart = [], []
for mode, title in MODES:
    for size in SIZES:
        row = [title, size_name(size)]
        if have_anchor:
            row.append('%.0f' % speed[ANCHOR, mode, size])
        for impl in impls:
            row.append('%.0f' % speed[impl, mode, size])
            if have_anchor:
                r, g = ratio(impl, mode, size), goal(impl, mode)
                row.append('%.2fx' % r + (' **MISSED**' if g is not None and r < g else ''))
            # beside the Python call and OpenSSL that the cipher benchmark
            # draws in the same panel
            chart.append(('SM4', '%s %s' % (mode[:3].upper(), mode[4:]), 'raw sm4_crypt, %s path (C)' % impl,
                          size, speed[impl, mode, size]))
        rows.append(row)

print('## SM4\n')
print('MB/s of one `sm4_crypt` call per message on each path (key expanded in every call; '
      'OpenSSL gets EVP_CipherInit_ex + Update + Final per message, context allocated once), '
      'in CPU time, the best of several rounds in which the contenders take turns in slices of '
      'calibrated length:\n')
print(table(header, rows))
print('\n`sm4_crypt` uses the %s path on this CPU.' % fastest)
if have_anchor:
    portable = [ratio('portable', m, s) for m, _ in MODES for s in SIZES]
    parts = ['portable %.2f-%.2fx OpenSSL (target >= %.1f: %s)' % (
        min(portable), max(portable), PORTABLE_TARGET,
        target('portable path / OpenSSL, worst mode and size', min(portable), PORTABLE_TARGET))]
    if fastest != 'portable':
        wide = [ratio(fastest, m, s) for m in ('ecb-enc', 'ecb-dec', 'cbc-dec') for s in SIZES]
        serial = [ratio(fastest, 'cbc-enc', s) for s in SIZES]
        parts.append('%s ECB/CBC-dec %.1f-%.1fx (target >= %.0f: %s), CBC-enc %.2f-%.2fx (target >= %.0f: %s)' % (
            fastest, min(wide), max(wide), WIDE_TARGET,
            target('%s path ECB and CBC decryption / OpenSSL, worst size' % fastest, min(wide), WIDE_TARGET),
            min(serial), max(serial), SERIAL_TARGET,
            target('%s path CBC encryption / OpenSSL, worst size' % fastest, min(serial), SERIAL_TARGET)))
    print('')
    print_targets()
    print('**Summary**: ' + '; '.join(parts) + '\n')
write_chart(opts, 'sm4', chart)
if have_anchor:
    headlines = Headlines(opts, 'sm4')
    for mode, title in MODES:
        headlines.add('`sm4_crypt` %s, 1 MiB, %s path' % (title, fastest), speed[fastest, mode, SIZES[-1]],
                      'OpenSSL 3 EVP SM4 (C)', speed[ANCHOR, mode, SIZES[-1]], 'MB/s')
    headlines.write()
