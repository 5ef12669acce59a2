"""Draws MB/s against message size from the benchmark CSV files with gnuplot,
one panel per family (AES, DES/3DES, SM4, digests, CMAC), each with its own
contenders: cryvane, raw libtomcrypt, OpenSSL.
Usage: chart.py OUT.svg A.csv [B.csv ...]  (columns: series,bytes,mbps)"""
from __future__ import print_function

import collections
import os
import subprocess
import sys
import tempfile

FAMILIES = ['AES', 'DES/3DES', 'SM4', 'digests', 'CMAC']


def family(name):
    n = name.lower()
    if 'cmac' in n or 'omac' in n:
        return 'CMAC'
    if 'sm4' in n:
        return 'SM4'
    if 'des' in n:
        return 'DES/3DES'
    if 'aes' in n:
        return 'AES'
    if 'sha' in n or 'md5' in n:
        return 'digests'
    return 'other'


out, csvs = sys.argv[1], sys.argv[2:]
panels = collections.OrderedDict((f, collections.OrderedDict()) for f in FAMILIES + ['other'])
for path in csvs:
    with open(path) as f:
        next(f)
        for line in f:
            name, size, mbps = line.strip().rsplit(',', 2)
            panels[family(name)].setdefault(name, []).append((int(size), float(mbps)))
panels = collections.OrderedDict((k, v) for k, v in panels.items() if v)

tmp = tempfile.mkdtemp()
blocks = []
for p, (title, series) in enumerate(panels.items()):
    plots = []
    for i, (name, points) in enumerate(series.items()):
        data = os.path.join(tmp, '%d-%d.dat' % (p, i))
        with open(data, 'w') as f:
            for size, mbps in sorted(points):
                f.write('%d %f\n' % (size, mbps))
        # A line needs two sizes; single-size series (1 MiB only) become points.
        style = 'linespoints' if len(points) > 1 else 'points'
        plots.append("'%s' using 1:2 with %s title '%s'" % (data, style, name.replace("'", '')))
    blocks.append("set title '%s'\nplot %s" % (title, ', \\\n     '.join(plots)))
columns = 2 if len(blocks) > 1 else 1
rows = (len(blocks) + columns - 1) // columns
script = '''
set terminal svg size %d,%d dynamic enhanced font 'sans,10'
set output '%s'
set multiplot layout %d,%d title 'cryvane MB/s against message size (same run, same machine)'
set xlabel 'message size (bytes)'
set ylabel 'MB/s'
set logscale xy
set key bottom right font ',8'
set grid
%s
unset multiplot
''' % (600 * columns, 420 * rows, out, rows, columns, '\n'.join(blocks))
proc = subprocess.Popen(['gnuplot'], stdin=subprocess.PIPE)
proc.communicate(script.encode())
sys.exit(proc.returncode)
