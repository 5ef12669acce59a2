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


_clock = getattr(time, 'process_time', None) or time.clock


def cpu_time():
    """Process CPU time: time this process was not running does not count."""
    return _clock()


def calibrate(timer, seconds):
    """Calls that take `timer` (a timeit.Timer) about `seconds` of CPU time:
    the count grows until a run is long enough to read the clock against (an
    eighth of `seconds`), then scales to `seconds`. A first call, which may
    load or warm what the later ones find ready, is made apart and not counted."""
    timer.timeit(1)
    number = 1
    while True:
        t = timer.timeit(number)
        if t >= seconds / 8:
            return max(1, int(number * seconds / t))
        number *= 4


def take_turns(contenders, seconds, rounds, setup='pass'):
    """Seconds per call of each contender (name -> statement or callable, run
    after `setup`): each one's calls per round are calibrated to about
    `seconds`, then `rounds` rounds in which every contender runs its calls in
    turn, so that a slow spell of the machine hits them all alike; the best
    round of each counts."""
    timers = dict((name, timeit.Timer(stmt, setup, timer=cpu_time)) for name, stmt in contenders.items())
    number = dict((name, calibrate(t, seconds)) for name, t in timers.items())
    best = dict((name, float('inf')) for name in contenders)
    for _ in range(rounds):
        for name, t in timers.items():
            best[name] = min(best[name], t.timeit(number[name]) / number[name])
    return best


def best_time(fn, seconds, rounds):
    """Seconds per call of fn alone, the best of `rounds` calibrated rounds."""
    return take_turns({'fn': fn}, seconds, rounds)['fn']


class Rounds(object):
    """One contender timed round by round, its calls per round calibrated
    on first use, for scripts that alternate with a program of their own."""

    def __init__(self, fn, seconds):
        self.timer = timeit.Timer(fn, timer=cpu_time)
        self.number = calibrate(self.timer, seconds)
        self.best = float('inf')

    def round(self):
        """Times one round; returns its seconds per call."""
        t = self.timer.timeit(self.number) / self.number
        self.best = min(self.best, t)
        return t


# Every target a script checks: (label, verdict text); print_targets() lists them.
_targets = []


def target(label, value, limit, at_least=True, fmt='%.2f'):
    """'MET' or 'MISSED' for a figure with a target (value >= limit, or <= with
    at_least=False), remembered for the script's list of targets."""
    met = value is not None and (value >= limit if at_least else value <= limit)
    shown = 'n/a' if value is None else fmt % value
    _targets.append((met, '%s: %s (target %s %s)' % (label, shown, '>=' if at_least else '<=', fmt % limit)))
    return 'MET' if met else 'MISSED'


def print_targets():
    """The script's targets, one line each, a missed one marked so that run.py
    lists it in its summary."""
    if not _targets:
        return
    print('### Targets\n')
    for met, text in _targets:
        print('- %s %s' % ('met:' if met else MISSED_MARK, text))
    print('')


MISSED_MARK = '**MISSED**:'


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


def write_chart(opts, area, rows):
    """rows: (family, mode, contender, bytes, MB/s) for chart.py, which draws
    one panel per family, the modes side by side, a bar per contender."""
    with open(os.path.join(opts.build, 'bench', area + '.chart.csv'), 'w') as f:
        f.write('family,mode,contender,bytes,mbps\n')
        for family, mode, contender, size, mbps in rows:
            f.write('%s,%s,%s,%d,%.2f\n' % (family, mode, contender, size, mbps))


class Headlines(object):
    """The figures an area puts in the report's opening summary, each beside
    its anchor from the same run, written for run.py as <area>.headlines.json."""

    def __init__(self, opts, area):
        self.path = os.path.join(opts.build, 'bench', area + '.headlines.json')
        self.rows = []

    def add(self, figure, ours, anchor, anchor_value, unit, higher_is_better=True, fmt='%.0f'):
        """One row: cryvane's value and the anchor's in `unit`; the ratio is
        cryvane's speed over the anchor's (above 1: cryvane is faster)."""
        ratio = None
        if ours and anchor_value:
            ratio = ours / anchor_value if higher_is_better else anchor_value / ours
        self.rows.append({'figure': figure, 'cryvane': (fmt + ' %s') % (ours, unit),
                          'anchor': ('%s: ' + fmt + ' %s') % (anchor, anchor_value, unit)
                          if anchor_value is not None else anchor,
                          'ratio': None if ratio is None else '%.2fx' % ratio})

    def note(self, figure, ours, anchor, ratio_text):
        """A row whose comparison is not one ratio of speeds."""
        self.rows.append({'figure': figure, 'cryvane': ours, 'anchor': anchor, 'ratio': ratio_text})

    def write(self):
        import json
        with open(self.path, 'w') as f:
            json.dump(self.rows, f, indent=1)
