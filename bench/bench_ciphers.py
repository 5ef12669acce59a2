# -*- coding: utf-8 -*-
"""Cipher benchmark: MB/s at 16 bytes, 1 KiB and 1 MiB for AES-128/256, DES,
triple DES and SM4 in ECB and CBC (both directions) and CMAC over DES, triple
DES and AES,
called from Python, next to the C anchor (bench/cipher_speed.cpp) that runs the
same messages through raw libtomcrypt, cryvane's core dispatch and OpenSSL.
AES and AES-CMAC at 1 MiB are set against OpenSSL's EVP ciphers and CMAC with
a target each, and every AES path (libtomcrypt's table code, AES-NI, VAES)
is shown as the anchor measured it."""
from __future__ import print_function

import collections
import os
import subprocess

from common import Headlines, Rounds, best_time, options, print_targets, progress, table, target, write_chart

opts = options(__doc__)
import cryvane  # noqa: E402  (after options() put the build on the path)

SIZES = [16, 1024, 1 << 20]
rounds = 3 if opts.quick else 15
round_seconds = 0.005 if opts.quick else 0.01

# name: (shortcut, key length); the same series as the C anchor
SERIES = collections.OrderedDict()
for bits in (128, 256):
    for mode in ('ecb', 'cbc'):
        for direction in ('enc', 'dec'):
            SERIES['aes%d-%s-%s' % (bits, mode, direction)] = ('aes_%s_%s' % (mode, direction), bits // 8)
for alg, prefix, key_len in (('des', 'des', 8), ('3des', 'des3', 24), ('sm4', 'sm4', 16)):
    for mode in ('ecb', 'cbc'):
        for direction in ('enc', 'dec'):
            SERIES['%s-%s-%s' % (alg, mode, direction)] = ('%s_%s_%s' % (prefix, mode, direction), key_len)
# CMAC through omac(alg_type, data, key)
MAC_ALGS = {'des': cryvane.BLOCK_CIPHER_DES, '3des': cryvane.BLOCK_CIPHER_3DES, 'aes128': cryvane.BLOCK_CIPHER_AES}
for alg, key_len in (('des', 8), ('3des', 24), ('aes128', 16)):
    SERIES[alg + '-cmac'] = ('omac', key_len)

# The same bytes as the C anchor; only their length matters to the timing.
msg = ''.join(chr((i * 131 + 7) & 0xff) for i in xrange(SIZES[-1]))
key = ''.join(chr((i * 29 + 1) & 0xff) for i in xrange(32))
iv = ''.join(chr((i * 17 + 3) & 0xff) for i in xrange(16))


def python_call(name, size):
    shortcut, key_len = SERIES[name]
    data, k = msg[:size], key[:key_len]
    if shortcut == 'omac':
        omac, alg = cryvane.omac, MAC_ALGS[name[:-len('-cmac')]]
        return lambda: omac(alg, data, k)
    fn = getattr(cryvane, shortcut)
    if '_cbc_' in shortcut:
        return lambda: fn(data, k, iv)
    return lambda: fn(data, k)


# The anchor serves one round of raw libtomcrypt, core dispatch and OpenSSL per
# request; its rounds alternate with ours, so both sides see the same machine
# (it is shared, and min-of-rounds only helps where some rounds ran alone).
anchor_proc = subprocess.Popen([os.path.join(opts.build, 'bench', 'cipher_speed'), '--serve'],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def anchor_round(name, size):
    anchor_proc.stdin.write('%s %d %f\n' % (name, size, round_seconds))
    anchor_proc.stdin.flush()
    fields = anchor_proc.stdout.readline().split()
    if not fields:
        raise SystemExit('cipher_speed --serve stopped')
    return dict((fields[i], float(fields[i + 1])) for i in range(0, len(fields), 2))


anchor = {}  # (series, bytes) -> {implementation: best ns per call}
ours = {}    # (series, bytes) -> best seconds per call through Python
for name in SERIES:
    progress('ciphers: %s' % name)
    for size in SIZES:
        py, best_anchor = Rounds(python_call(name, size), round_seconds), {}
        for _ in range(rounds):
            py.round()
            for impl, ns in anchor_round(name, size).items():
                best_anchor[impl] = min(best_anchor.get(impl, float('inf')), ns)
        ours[(name, size)], anchor[(name, size)] = py.best, best_anchor
anchor_proc.stdin.close()
if anchor_proc.wait() != 0:
    raise SystemExit('cipher_speed reported a failed call')
# the general function next to the shortcut, for the small-call figure
data16, k16 = msg[:16], key[:16]
sc, aes, enc, ecb = cryvane.symmetric_cipher, cryvane.BLOCK_CIPHER_AES, cryvane.CIPHER_ENC, cryvane.MODE_ECB
t_general = best_time(lambda: sc(aes, data16, k16, None, enc, ecb), round_seconds, rounds)


def mbps(size, seconds):
    return size / seconds / 1e6


def cell(value, fmt):
    return fmt % value if value is not None else 'n/a'


# Targets: 1 MiB through Python at least RAW_TARGET of raw libtomcrypt, the
# core dispatch at most DISPATCH_LIMIT µs over the raw call on 16 bytes, SM4
# at 1 MiB at least SM4_TARGET of OpenSSL, AES and CMAC at 1 MiB against
# OpenSSL as AES_TARGETS says.
RAW_TARGET, DISPATCH_LIMIT, SM4_TARGET = 0.95, 0.15, 0.8
AES_TARGETS = collections.OrderedDict()
for bits in (128, 256):
    for mode_dir, goal in (('ecb-enc', 1.0), ('ecb-dec', 1.0), ('cbc-enc', 0.95), ('cbc-dec', 1.0)):
        AES_TARGETS['aes%d-%s' % (bits, mode_dir)] = goal
AES_TARGETS['aes128-cmac'] = 0.9
big = SIZES[-1]


def marked(text, verdict):
    return text if verdict == 'MET' else text + ' **MISSED**'




def chart_place(name):
    """(family, mode) of a series in the chart: aes128-ecb-enc is AES's
    "128 ECB enc", des-cbc-dec the DES family's "DES CBC dec", 3des-cmac
    CMAC's "3DES"."""
    parts = name.split('-')
    if parts[-1] == 'cmac':
        return 'CMAC', {'des': 'DES', '3des': '3DES', 'aes128': 'AES-128'}[parts[0]]
    mode = '%s %s' % (parts[1].upper(), parts[2])
    if parts[0].startswith('aes'):
        return 'AES', '%s %s' % (parts[0][3:], mode)
    if parts[0] == 'sm4':
        return 'SM4', mode
    return 'DES and triple DES', '%s %s' % (parts[0].upper(), mode)


rows, chart = [], []
small_overhead, python_16 = {}, {}
big_ratio, sm4_ratio = {}, {}
for name in SERIES:
    for size in SIZES:
        a = anchor[(name, size)]
        py = mbps(size, ours[(name, size)])
        core = mbps(size, a['core'] * 1e-9)
        raw = mbps(size, a['raw'] * 1e-9) if 'raw' in a else None
        ossl = mbps(size, a['openssl'] * 1e-9) if 'openssl' in a else None
        over = (a['core'] - a['raw']) / 1e3 if 'raw' in a else None
        raw_cell = cell(py / raw if raw else None, '%.3f')
        ossl_cell = cell(py / ossl if ossl else None, '%.2f')
        over_cell = cell(over, '%+.3f')
        if size == 16:
            python_16[name] = ours[(name, size)] * 1e6
            if over is not None:
                small_overhead[name] = over
                over_cell = marked(over_cell, target('`%s` 16-byte core dispatch over the raw call, µs' % name,
                                                     over, DISPATCH_LIMIT, at_least=False, fmt='%+.3f'))
        if size == big and raw:
            big_ratio[name] = py / raw
            raw_cell = marked(raw_cell, target('`%s` 1 MiB through Python / raw libtomcrypt' % name,
                                               py / raw, RAW_TARGET, fmt='%.3f'))
        if size == big and name.startswith('sm4') and ossl:
            sm4_ratio[name] = py / ossl
            ossl_cell = marked(ossl_cell, target('`%s` 1 MiB through Python / OpenSSL' % name,
                                                 py / ossl, SM4_TARGET))
        rows.append(['`%s`' % name, size, '%.3f' % (ours[(name, size)] * 1e6), '%.1f' % py, '%.1f' % core,
                     cell(raw, '%.1f'), cell(ossl, '%.1f'), raw_cell, ossl_cell, over_cell])
        family, mode = chart_place(name)
        chart.append((family, mode, 'cryvane (Python)', size, py))
        if raw:
            chart.append((family, mode, 'raw libtomcrypt (C)', size, raw))
        if ossl:
            chart.append((family, mode, 'OpenSSL EVP (C)', size, ossl))

print('## Ciphers\n')
print('One call is one whole message with its key (and IV): every implementation builds its key schedule '
      'in every call. Python columns time the shortcut (`aes_cbc_enc(data, key, iv)`, ...) and '
      '`omac(alg_type, data, key)`; core, raw libtomcrypt and OpenSSL (%s, loaded by the '
      'anchor) are timed in C++ in the same run. MB/s, best of %d rounds of calibrated length '
      '(about %.0f ms each side), alternating with the anchor; "core - raw" is the '
      'dispatch\'s own cost per call in µs.\n' % ('system libcrypto.so.3', rounds, round_seconds * 1e3))
print(table(['series', 'bytes', 'Python µs/call', 'cryvane (Python)', 'cryvane core', 'raw libtomcrypt',
             'OpenSSL', 'Python/raw', 'Python/OpenSSL', 'core - raw µs'], rows))
worst_over = max(small_overhead.values())
print('\n`symmetric_cipher(BLOCK_CIPHER_AES, x, key, None, CIPHER_ENC, MODE_ECB)` on 16 bytes: %.3f µs per call '
      '(the shortcut `aes_ecb_enc`: %.3f µs).\n' % (t_general * 1e6, python_16['aes128-ecb-enc']))
# AES through Python against OpenSSL at 1 MiB.
aes_rows, verdicts, aes_ratios = [], [], []
for name, goal in AES_TARGETS.items():
    a = anchor[(name, big)]
    py = mbps(big, ours[(name, big)])
    ossl = mbps(big, a['openssl'] * 1e-9) if 'openssl' in a else None
    ratio = py / ossl if ossl else None
    verdict = target('`%s` 1 MiB through Python / OpenSSL' % name, ratio, goal)
    verdicts.append(verdict == 'MET')
    if ratio is not None:
        aes_ratios.append(ratio)
    aes_rows.append(['`%s`' % name, '%.1f' % py, cell(ossl, '%.1f'), cell(ratio, '%.2f'), '>= %.2f' % goal,
                     'MET' if verdict == 'MET' else '**MISSED**'])
print('\n### AES and AES-CMAC at 1 MiB against OpenSSL\n')
print('cryvane through Python (the shortcuts and `omac`) and OpenSSL EVP (`EVP_Cipher*`, `EVP_MAC` CMAC) in '
      'the same run, MB/s.\n')
print(table(['series', 'cryvane (Python)', 'OpenSSL', 'ratio', 'target', ''], aes_rows))

# Every AES path as the raw libtomcrypt call, from the anchor.
paths = [p for p in ('path-portable', 'path-aesni', 'path-vaes')
         if any(p in anchor[(name, big)] for name in AES_TARGETS)]
path_rows = []
for name in AES_TARGETS:
    for size in SIZES[1:]:
        a = anchor[(name, size)]
        path_rows.append(['`%s`' % name, size] + [cell(mbps(size, a[p] * 1e-9) if p in a else None, '%.1f')
                                                 for p in paths] +
                         [cell(mbps(size, a['openssl'] * 1e-9) if 'openssl' in a else None, '%.1f')])
print('\n### AES paths, raw libtomcrypt calls (C anchor)\n')
print('Each path\'s descriptor in a slot of its own, called as libtomcrypt\'s `ecb_*`/`cbc_*`/`omac_*` '
      '(key schedule included), MB/s; `portable` is libtomcrypt\'s own table code.\n')
print(table(['series', 'bytes'] + [p[len('path-'):] for p in paths] + ['OpenSSL'], path_rows))
print('')
print_targets()


def verdict_of(values, limit, at_least=True):
    ok = all(v >= limit if at_least else v <= limit for v in values)
    return 'MET' if ok and values else 'MISSED'


print('**Summary**: 1 MiB through Python at %.3f-%.3f of raw libtomcrypt (target >= %.2f: %s); 16-byte core '
      'dispatch at most %+.3f µs over the raw library call (target <= %.2f: %s), %.2f-%.2f µs per 16-byte call '
      'from Python; SM4 at 1 MiB %.2f-%.2fx OpenSSL (target >= %.1f: %s); AES and CMAC at 1 MiB %.2f-%.2fx '
      'OpenSSL, %d of %d targets MET%s\n' % (
          min(big_ratio.values()), max(big_ratio.values()), RAW_TARGET, verdict_of(big_ratio.values(), RAW_TARGET),
          worst_over, DISPATCH_LIMIT, verdict_of(small_overhead.values(), DISPATCH_LIMIT, at_least=False),
          min(python_16.values()), max(python_16.values()),
          min(sm4_ratio.values()) if sm4_ratio else 0, max(sm4_ratio.values()) if sm4_ratio else 0,
          SM4_TARGET, verdict_of(list(sm4_ratio.values()), SM4_TARGET),
          min(aes_ratios) if aes_ratios else 0, max(aes_ratios) if aes_ratios else 0,
          sum(verdicts), len(verdicts), '' if all(verdicts) else ' (some MISSED)'))
write_chart(opts, 'ciphers', chart)

# The report's opening summary: the headline modes at 1 MiB and the small call.
headlines = Headlines(opts, 'ciphers')
for name, label in (('aes128-ecb-enc', 'AES-128 ECB encrypt'), ('aes128-cbc-dec', 'AES-128 CBC decrypt'),
                    ('aes128-cbc-enc', 'AES-128 CBC encrypt'), ('aes256-ecb-enc', 'AES-256 ECB encrypt'),
                    ('aes128-cmac', 'AES-128 CMAC (`omac`)'), ('sm4-ecb-enc', 'SM4 ECB encrypt'),
                    ('sm4-cbc-enc', 'SM4 CBC encrypt')):
    a = anchor[(name, big)]
    if 'openssl' in a:
        headlines.add('%s, 1 MiB, through Python' % label, mbps(big, ours[(name, big)]),
                      'OpenSSL 3 EVP (C)', mbps(big, a['openssl'] * 1e-9), 'MB/s')
for name, label in (('des-cbc-enc', 'DES CBC encrypt'), ('3des-cbc-enc', 'triple DES CBC encrypt'),
                    ('3des-cmac', 'triple DES CMAC (`omac`)')):
    a = anchor[(name, big)]
    headlines.add('%s, 1 MiB, through Python' % label, mbps(big, ours[(name, big)]),
                  'raw libtomcrypt (C)', mbps(big, a['raw'] * 1e-9), 'MB/s')
a = anchor[('aes128-ecb-enc', 16)]
headlines.add('`aes_ecb_enc` on 16 bytes, the core dispatch alone', a['core'] / 1e3,
              'the raw libtomcrypt call (C)', a['raw'] / 1e3, 'µs', higher_is_better=False, fmt='%.3f')
headlines.write()
