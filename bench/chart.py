"""Draws MB/s against message size from the benchmark CSV files with gnuplot.
Usage: chart.py OUT.svg A.csv [B.csv ...]  (columns: series,bytes,mbps)"""
from __future__ import print_function

import collections
import os
import subprocess
import sys
import tempfile

out, csvs = sys.argv[1], sys.argv[2:]
series = collections.OrderedDict()
for path in csvs:
    with open(path) as f:
        next(f)
        for line in f:
            name, size, mbps = line.strip().rsplit(',', 2)
            series.setdefault(name, []).append((int(size), float(mbps)))
# A line needs two sizes; single-size series (1 MiB only) become points.
tmp = tempfile.mkdtemp()
plots = []
for i, (name, points) in enumerate(series.items()):
    data = os.path.join(tmp, '%d.dat' % i)
    with open(data, 'w') as f:
        for size, mbps in sorted(points):
            f.write('%d %f\n' % (size, mbps))
    style = 'linespoints' if len(points) > 1 else 'points'
    plots.append("'%s' using 1:2 with %s title '%s'" % (data, style, name.replace("'", '')))
script = '''
set terminal svg size 1200,800 dynamic enhanced font 'sans,10'
set output '%s'
set title 'cryvane throughput against message size (same run, same machine)'
set xlabel 'message size (bytes)'
set ylabel 'MB/s'
set logscale xy
set key outside right
set grid
plot %s
''' % (out, ', \\\n     '.join(plots))
proc = subprocess.Popen(['gnuplot'], stdin=subprocess.PIPE)
proc.communicate(script)
sys.exit(proc.returncode)
