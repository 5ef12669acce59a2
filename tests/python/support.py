"""Shared helpers for the Python tests: the module under test, the python3
oracle (OpenSSL through the `cryptography` package), reference-count checks,
and the few names that differ between Python 2.7 and Python 3.

The suite runs unchanged under both interpreters: byte strings are `bytes`
(which is `str` under 2.7), text is `text_type` (`unicode` under 2.7)."""
import binascii
import json
import os
import subprocess
import sys
import threading
import unittest

import cryvane

PY2 = sys.version_info[0] == 2
if PY2:
    text_type = unicode             # noqa: F821 (Python 2 only)
    long_type = long                # noqa: F821
    integer_types = (int, long)     # noqa: F821
else:
    text_type = str
    long_type = int
    integer_types = (int,)

PYTHON3 = os.environ.get('CRYVANE_PYTHON3') or 'python3'


def hexstr(data):
    """Lower-case hex of a byte string, as native text (what JSON gives back)."""
    return binascii.hexlify(data).decode('ascii')


def byte_string(values):
    """The bytes whose values an iterable of ints gives, as a new object."""
    return bytes(bytearray(values))


def random_bytes(n, rng):
    """n bytes drawn from the random.Random (or the `random` module) `rng`."""
    return byte_string(rng.randrange(256) for _ in range(n))


def xor(a, b):
    """The byte-wise xor of two byte strings, as long as the shorter one."""
    return byte_string(x ^ y for x, y in zip(bytearray(a), bytearray(b)))


def clear_exception():
    """Drops the exception Python 2.7 keeps after a handled one (and with it
    the frames and arguments it refers to); Python 3 drops it by itself."""
    if PY2:
        sys.exc_clear()


def run_threads(target, count):
    """Runs target(i) for i in range(count), each in a thread of its own, and
    re-raises on this thread the first exception any of them raised."""
    errors = []

    def guarded(i):
        try:
            target(i)
        except Exception as e:   # reported on the calling thread
            errors.append(e)
    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def run(argv, env=None, stdin=None):
    """Runs argv with `stdin` (bytes); returns (returncode, stdout, stderr),
    the outputs as native text."""
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    out, err = proc.communicate(stdin)
    return proc.returncode, out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace')


def python3(script, payload=None):
    """Runs `script` under python3 with `payload` (JSON) on stdin and returns
    the JSON it prints. The script reads `sys.stdin` itself."""
    # The oracle is an outside program: it never runs under our sanitizers.
    env = dict((k, v) for k, v in os.environ.items()
               if k not in ('LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS'))
    code, out, err = run([PYTHON3, '-c', script], env, json.dumps(payload).encode('ascii'))
    if code != 0:
        raise AssertionError('python3 oracle failed:\n' + err)
    return json.loads(out)


class TestCase(unittest.TestCase):
    def assertRaisesMessage(self, exc_type, message, fn, *args, **kwargs):
        """fn(*args) raises exactly exc_type with str(exception) == message."""
        with self.assertRaises(exc_type) as cm:
            fn(*args, **kwargs)
        self.assertIs(type(cm.exception), exc_type)
        self.assertEqual(str(cm.exception), message)

    def assertArgumentError(self, fn, *args, **kwargs):
        """fn(*args) is refused by the binding layer: Boost.Python's
        ArgumentError, a TypeError."""
        with self.assertRaises(TypeError) as cm:
            fn(*args, **kwargs)
        self.assertEqual((type(cm.exception).__module__, type(cm.exception).__name__),
                         ('Boost.Python', 'ArgumentError'), str(cm.exception))
