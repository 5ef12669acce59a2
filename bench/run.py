"""Runs every benchmark (bench/bench_*.py) in one go, prints a summary line
per area and every missed target, and writes the whole report to
<build>/bench/report.md: a table of the headline figures beside their anchors
first, then the chart (every mode of each family beside raw libtomcrypt and
OpenSSL) and each area's section. A missed target is reported, not a failure: the exit
status is non-zero only when a benchmark itself failed."""
from __future__ import print_function

import argparse
import glob
import json
import os
import subprocess
import sys

from common import MISSED_MARK, table

here = os.path.dirname(os.path.abspath(__file__))


def native(text):
    """Text read back from JSON as this interpreter's str (UTF-8 bytes under 2.7)."""
    return text if isinstance(text, str) else text.encode('utf-8')


parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument('--build', default='build')
parser.add_argument('--quick', action='store_true')
parser.add_argument('areas', nargs='*', help='only these areas (hash, ciphers, sm4, rsa, ...)')
opts = parser.parse_args()
build = os.path.abspath(opts.build)
out_dir = os.path.join(build, 'bench')
if not os.path.isdir(out_dir):
    os.makedirs(out_dir)

scripts = sorted(glob.glob(os.path.join(here, 'bench_*.py')))
if opts.areas:
    scripts = [s for s in scripts if os.path.basename(s)[6:-3] in opts.areas]
sections, summaries, missed, failed, headlines = [], [], [], [], []
env = dict(os.environ, PYTHONPATH=os.path.join(build, 'python%d' % sys.version_info[0]), PYTHONDONTWRITEBYTECODE='1')
for i, script in enumerate(scripts, 1):
    area = os.path.basename(script)[6:-3]
    print('[%d/%d] %s' % (i, len(scripts), area), file=sys.stderr)
    args = [sys.executable, script, '--build', build] + (['--quick'] if opts.quick else [])
    headline_file = os.path.join(out_dir, area + '.headlines.json')
    if os.path.exists(headline_file):
        os.remove(headline_file)
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, env=env, cwd=here)
    out = proc.communicate()[0]
    if proc.returncode != 0:
        failed.append(area)
        continue
    sections.append(out)
    if os.path.exists(headline_file):
        with open(headline_file) as f:
            headlines += [(area, row) for row in json.load(f)]
    summaries += ['%-8s %s' % (area, line.split('**Summary**:', 1)[1].strip())
                  for line in out.splitlines() if '**Summary**:' in line]
    # common.print_targets() marks each missed target's line
    missed += ['%-8s %s' % (area, line.split(MISSED_MARK, 1)[1].strip())
               for line in out.splitlines() if line.startswith('- ' + MISSED_MARK)]

chart = None
csvs = sorted(glob.glob(os.path.join(out_dir, '*.chart.csv')))
if csvs and subprocess.call(['sh', '-c', 'command -v gnuplot >/dev/null']) == 0:
    chart = os.path.join(out_dir, 'throughput.svg')
    subprocess.call([sys.executable, os.path.join(here, 'chart.py'), chart] + csvs)

report = os.path.join(out_dir, 'report.md')
with open(report, 'w') as f:
    f.write('# cryvane benchmarks\n\n')
    if headlines:
        f.write('## Summary\n\nThe headline figures, each beside its anchor measured in the same run; '
                '"cryvane\'s speed" is the anchor\'s time over cryvane\'s (above 1x: cryvane is faster). '
                'Every size and mode is in the sections below.\n\n')
        f.write(table(['area', 'figure', 'cryvane', 'anchor', "cryvane's speed"],
                      [[native(c) for c in (area, r['figure'], r['cryvane'], r['anchor'], r['ratio'] or '')]
                       for area, r in headlines]))
        f.write('\n\n')
    if chart and os.path.exists(chart):
        f.write('![MB/s at 1 MiB of every mode, beside raw libtomcrypt and OpenSSL](throughput.svg)\n\n')
    f.write('\n'.join(sections))
    f.write('\n## Missed targets\n\n%s\n' % ('\n'.join('- ' + m for m in missed) if missed else 'none'))
print('\n'.join(summaries))
print('\nMISSED targets (%d):\n%s' % (len(missed), '\n'.join('  ' + m for m in missed)) if missed
      else '\nevery target MET')
print('report: %s' % report + ('' if not chart else '\nchart:  %s' % chart))
if failed:
    print('FAILED: %s' % ', '.join(failed))
    sys.exit(1)
