"""Shared pieces of the benchmark scripts: timing, the build folder, tables."""
from __future__ import print_function

import argparse
import os
import subprocess
import sys
import time
import timeit


def options(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument('--build', default='build', help='build folder')
    parser.add_argument('--quick', action='store_true', help='fewer rounds')
    opts = parser.parse_args()
    opts.build = os.path.abspath(opts.build)
    sys.path.insert(0, os.path.join(opts.build, 'python%d' % sys.version_info[0]))
    global PYTHON3
    py3_file = os.path.join(opts.build, 'python3.path')
    if os.path.exists(py3_file):
        PYTHON3 = open(py3_file).read().strip()
    if not os.path.isdir(os.path.join(opts.build, 'bench')):
        os.makedirs(os.path.join(opts.build, 'bench'))
    return opts


def progress(message):
    print('  ... ' + message, file=sys.stderr)
    sys.stderr.flush()


def cpu_time():
    """Process CPU time: time this process was not running does not count."""
    return time.clock()


def best_time(fn, number, repeat=5):
    """Seconds per call of fn, the best of `repeat` rounds of `number` calls."""
    return min(timeit.repeat(fn, number=number, repeat=repeat, timer=cpu_time)) / number


def interleaved(contenders, number, rounds, setup='pass'):
    """Seconds per call of each statement in `contenders` (name -> statement,
    run after `setup`), the best of `rounds` rounds in which every contender
    runs `number` calls in turn, so that a slow spell of the machine hits
    them all alike."""
    timers = dict((name, timeit.Timer(stmt, setup, timer=cpu_time))
                  for name, stmt in contenders.items())
    best = dict((name, float('inf')) for name in contenders)
    for _ in range(rounds):
        for name, t in timers.items():
            best[name] = min(best[name], t.timeit(number) / number)
    return best


def run(args, stdin=None):
    """Output of a program, failing loudly."""
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate(stdin)
    if proc.returncode != 0:
        raise SystemExit('%s failed:\n%s' % (' '.join(args), err))
    return out


PYTHON3 = 'python3'  # the build's python3 oracle, once options() has run


def python3(script, arg=''):
    return run([PYTHON3, '-c', script, arg])


def table(header, rows):
    """A Markdown table."""
    lines = ['| ' + ' | '.join(header) + ' |', '|' + '---|' * len(header)]
    for row in rows:
        lines.append('| ' + ' | '.join(str(c) for c in row) + ' |')
    return '\n'.join(lines)


def write_csv(opts, area, rows):
    """rows: (series, bytes, mbps) for the MB/s-against-size chart."""
    with open(os.path.join(opts.build, 'bench', area + '.csv'), 'w') as f:
        f.write('series,bytes,mbps\n')
        for series, size, mbps in rows:
            f.write('%s,%d,%.2f\n' % (series, size, mbps))
