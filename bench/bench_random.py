# -*- coding: utf-8 -*-
"""Random-bytes benchmark: a 16-byte random() through Python against
os.urandom(16), and below Python the module's read against a bare Fortuna
read of libtomcrypt's (bench/random_speed), with the share of a call that
feeding OS entropy every 64 reads costs."""
from __future__ import print_function

import os

from common import Headlines, options, print_targets, progress, run, table, take_turns, target

opts = options(__doc__)
import cryvane  # noqa: E402,F401  (after options() put the build on the path)

rounds = 3 if opts.quick else 7
progress('random: 16 bytes per call')
py = take_turns({
    'random': 'r(16)',
    'urandom': 'u(16)',
}, 0.03 if opts.quick else 0.06, rounds * 2, 'import cryvane, os; r = cryvane.random; u = os.urandom')
raw = dict((name, float(ns)) for name, ns in
           (line.split() for line in run([os.path.join(opts.build, 'bench', 'random_speed'),
                                          str(rounds)]).decode('ascii').splitlines()))
feed_share = raw['feed'] / 64 / (py['random'] * 1e9)

print('## Random bytes\n')
print(table(['16 bytes per call', 'ns', 'beside'], [
    ['`cryvane.random(16)`', '%.0f' % (py['random'] * 1e9),
     '`os.urandom(16)` %.0f ns (%.2fx)' % (py['urandom'] * 1e9, py['urandom'] / py['random'])],
    ['`cryvane_random`, below Python', '%.0f' % raw['module'],
     "libtomcrypt's `fortuna_read` alone %.0f ns" % raw['libtomcrypt']],
    ['one feed (32 bytes of OS entropy, reseed), every 64 reads', '%.0f' % raw['feed'],
     '%.1f%% of a `random(16)` call, spread over 64 calls' % (100 * feed_share)],
]))
print('')
print('**Summary**: random(16) %.0f ns, os.urandom(16) %.0f ns; feeding OS entropy costs %.1f%% of a call'
      % (py['random'] * 1e9, py['urandom'] * 1e9, 100 * feed_share))
print('')
target('feeding OS entropy, share of a 16-byte random() call', 100 * feed_share, 10, at_least=False,
       fmt='%.1f%%')
print_targets()

headlines = Headlines(opts, 'random')
headlines.add('`random(16)`, per call', py['random'] * 1e9, "Python 2.7's os.urandom(16)", py['urandom'] * 1e9, 'ns',
              higher_is_better=False)
headlines.write()
