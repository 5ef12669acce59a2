"""Draws the benchmark chart with gnuplot: one panel per family (AES, DES and
triple DES, SM4, CMAC, digests), every mode cryvane offers side by side, and
for each mode a bar per contender (cryvane through Python, the raw libraries,
OpenSSL) at the largest message size measured, 1 MiB. MB/s on a log scale;
under each mode, cryvane's speed over OpenSSL's.
Usage: chart.py OUT.svg A.chart.csv [B.chart.csv ...]
(columns: family,mode,contender,bytes,mbps, as common.write_chart writes them)"""
from __future__ import print_function

import collections
import os
import shutil
import subprocess
import sys
import tempfile

FAMILIES = ['AES', 'DES and triple DES', 'SM4', 'CMAC', 'digests']
OURS = 'cryvane (Python)'
# The same contender keeps its colour in every panel.
COLOURS = collections.OrderedDict([
    (OURS, '#1f5fa8'),
    ('raw libtomcrypt (C)', '#e08a1e'),
    ('raw sha-ni (C)', '#8c564b'),
    ('raw avx2 (C)', '#e377c2'),
    ('raw avx512 (C)', '#9467bd'),
    ('raw sm4_crypt, portable path (C)', '#f2c14e'),
    ('raw sm4_crypt, aesni path (C)', '#c97c2a'),
    ('raw sm4_crypt, gfni path (C)', '#8c564b'),
    ('OpenSSL EVP (C)', '#3a9a3a'),
    ('hashlib (Python 2.7)', '#9a9a9a'),
])
TITLE = ("cryvane throughput at 1 MiB, every mode beside its anchors (same run, same machine)\\n"
         "under each mode: cryvane's speed over OpenSSL's; no bar where a contender lacks the mode")
SPARE = ['#d62728', '#9467bd', '#17becf', '#bcbd22']


def is_openssl(contender):
    return contender.startswith('OpenSSL')


def size_name(n):
    return '%d bytes' % n if n < 1024 else ('%d KiB' % (n >> 10) if n < 1 << 20 else '%d MiB' % (n >> 20))


def read(paths):
    """{family: {bytes: {mode: {contender: MB/s}}}}, modes and contenders in
    the order they first appear."""
    data = collections.OrderedDict()
    for path in paths:
        with open(path) as f:
            next(f)
            for line in f:
                # a contender's name may hold a comma; the other fields do not
                family, mode, rest = line.rstrip('\n').split(',', 2)
                contender, size, mbps = rest.rsplit(',', 2)
                by_size = data.setdefault(family, {}).setdefault(int(size), collections.OrderedDict())
                by_size.setdefault(mode, collections.OrderedDict())[contender] = float(mbps)
    return data


def panel(tmp, index, family, size, modes, colours):
    """The gnuplot commands of one panel and its data file."""
    contenders = []
    for values in modes.values():
        contenders += [c for c in values if c not in contenders]
    # cryvane first, OpenSSL last, the raw implementations between
    contenders.sort(key=lambda c: (c != OURS, is_openssl(c), list(COLOURS).index(c) if c in COLOURS else 99))
    openssl = [c for c in contenders if is_openssl(c)]
    data = os.path.join(tmp, '%d.dat' % index)
    with open(data, 'w') as f:
        for mode, values in modes.items():
            ratio = ''
            if OURS in values and openssl and values.get(openssl[0]):
                ratio = '%.2fx OpenSSL' % (values[OURS] / values[openssl[0]])
            f.write('"%s" "%s" %s\n' % (mode, ratio, ' '.join(
                '%.2f' % values[c] if c in values else 'NaN' for c in contenders)))
    plots = []
    for i, c in enumerate(contenders):
        colour = colours.setdefault(c, COLOURS.get(c) or SPARE[len(colours) % len(SPARE)])
        xtic = ':xtic(strcol(1)."\\n".strcol(2))' if i == 0 else ''
        plots.append("'%s' using %d%s title '%s' linecolor rgb '%s'" % (data, i + 3, xtic, c.replace("'", ''), colour))
    title = '%s: MB/s at %s' % (family, size_name(size))
    return "set title '%s'\nplot %s" % (title, ', \\\n     '.join(plots))


def main():
    out, csvs = sys.argv[1], sys.argv[2:]
    data = read(csvs)
    families = [f for f in FAMILIES if f in data] + sorted(f for f in data if f not in FAMILIES)
    if not families:
        return 0
    tmp = tempfile.mkdtemp()
    try:
        colours = {}
        blocks = [panel(tmp, i, f, max(data[f]), data[f][max(data[f])], colours) for i, f in enumerate(families)]
        height = 360
        script = '''
set terminal svg size 1200,%d dynamic enhanced font 'sans,11' background rgb 'white'
set output '%s'
set multiplot layout %d,1 title "%s" font ',13'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border rgb '#404040'
set datafile missing 'NaN'
set logscale y
set format y '%%g'
set ylabel 'MB/s (log scale)'
set grid ytics
set xtics nomirror scale 0
set key outside right top vertical Left reverse noenhanced font ',10' width 2
# the same plot area in every panel, whatever its legend holds
set lmargin at screen 0.07
set rmargin at screen 0.75
set bmargin 3.5
%s
unset multiplot
''' % (height * len(blocks) + 60, out, len(blocks), TITLE, '\n'.join(blocks))
        proc = subprocess.Popen(['gnuplot'], stdin=subprocess.PIPE)
        proc.communicate(script.encode())
        return proc.returncode
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    sys.exit(main())
