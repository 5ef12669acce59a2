"""Shared helpers for the Python tests: the module under test, the python3
oracle (OpenSSL through the `cryptography` package) and reference-count checks."""
import json
import os
import subprocess
import sys
import unittest

import cryvane

PYTHON3 = os.environ.get('CRYVANE_PYTHON3') or 'python3'


def python3(script, payload=None):
    """Runs `script` under python3 with `payload` (JSON) on stdin and returns
    the JSON it prints. The script reads `sys.stdin` itself."""
    # The oracle is an outside program: it never runs under our sanitizers.
    env = dict((k, v) for k, v in os.environ.items()
               if k not in ('LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS'))
    proc = subprocess.Popen([PYTHON3, '-c', script], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = proc.communicate(json.dumps(payload))
    if proc.returncode != 0:
        raise AssertionError('python3 oracle failed:\n' + err)
    return json.loads(out)


class TestCase(unittest.TestCase):
    def assertRaisesMessage(self, exc_type, message, fn, *args, **kwargs):
        """fn(*args) raises exactly exc_type with str(exception) == message."""
        with self.assertRaises(exc_type) as cm:
            fn(*args, **kwargs)
        self.assertIs(type(cm.exception), exc_type)
        self.assertEqual(str(cm.exception), message)

    def assertRefcountsKept(self, fn, *args):
        """Calls fn(*args), successful or not, and checks that no argument
        gained or lost a reference."""
        before = [sys.getrefcount(a) for a in args]
        try:
            fn(*args)
        except Exception:
            sys.exc_clear()
        after = [sys.getrefcount(a) for a in args]
        self.assertEqual(before, after)
