"""Random bytes: lengths, errors, and that no two processes share a stream
(processes started in the same second, a parent and its forked child)."""
import os
import subprocess
import sys
import textwrap
import unittest

import cryvane
from support import TestCase, run


def in_subprocess(code):
    """Runs code in a fresh interpreter of the kind running the tests; returns
    its stdout as text."""
    returncode, out, err = run([sys.executable, '-c', textwrap.dedent(code)])
    if returncode != 0:
        raise AssertionError('subprocess failed:\n' + err)
    return out


class Lengths(TestCase):
    def test_exact_lengths(self):
        for n in (1, 15, 16, 17, 1000, 1 << 20):
            self.assertEqual(len(cryvane.random(n)), n)
            self.assertEqual(len(cryvane.cryvane_random(length=n)), n)

    def test_length_errors(self):
        for n in (0, -1, -5, -2 ** 31):
            self.assertRaisesMessage(ValueError, 'The length value is wrong.', cryvane.random, n)
        self.assertRaises(OverflowError, cryvane.random, 2 ** 31)

    def test_reads_differ_and_look_random(self):
        a, b = cryvane.random(32), cryvane.random(32)
        self.assertNotEqual(a, b)
        big = cryvane.random(1 << 16)
        counts = [0] * 256
        for value in bytearray(big):
            counts[value] += 1
        # 65536 bytes over 256 values: 256 each on average; a stuck or
        # biased generator would be far off
        self.assertLess(max(counts), 400)
        self.assertGreater(min(counts), 140)

    @unittest.skipIf('asan' in os.environ.get('LD_PRELOAD', ''),
                     'under ASan a failed new[] is reported, not thrown, and the address-space '
                     'limit this test sets leaves no room for the shadow memory')
    def test_impossible_size_is_memory_error(self):
        out = in_subprocess('''
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
            import cryvane
            try:
                cryvane.random(2 ** 31 - 1)
                print('no error')
            except MemoryError:
                print('MemoryError')
            print(len(cryvane.random(16)))
        ''')
        self.assertEqual(out.split(), ['MemoryError', '16'])


class Streams(TestCase):
    def test_processes_started_together_differ(self):
        code = 'import binascii, cryvane; print(binascii.hexlify(cryvane.random(32)).decode())'
        procs = [subprocess.Popen([sys.executable, '-c', code], stdout=subprocess.PIPE)
                 for _ in range(4)]
        outputs = [p.communicate()[0].decode('ascii').strip() for p in procs]
        self.assertTrue(all(len(o) == 64 for o in outputs), outputs)
        self.assertEqual(len(set(outputs)), 4)

    def test_forked_child_does_not_repeat_the_parent(self):
        for before_fork in (0, 16):
            if before_fork:
                cryvane.random(before_fork)
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                try:
                    os.write(w, cryvane.random(32) + cryvane.random(32))
                finally:
                    os._exit(0)
            os.close(w)
            mine = cryvane.random(32) + cryvane.random(32)
            theirs = os.read(r, 64)
            os.close(r)
            os.waitpid(pid, 0)
            self.assertEqual(len(theirs), 64)
            self.assertNotEqual(mine[:32], theirs[:32])
            self.assertNotEqual(mine[32:], theirs[32:])

    def test_grandchild_differs_from_child(self):
        out = in_subprocess('''
            import binascii, os, cryvane
            cryvane.random(1)
            r, w = os.pipe()
            if os.fork() == 0:
                if os.fork() == 0:
                    os.write(w, cryvane.random(16)); os._exit(0)
                os.wait()
                os.write(w, cryvane.random(16)); os._exit(0)
            os.wait()
            print(binascii.hexlify(os.read(r, 32)).decode())
        ''').strip()
        self.assertEqual(len(out), 64)
        self.assertNotEqual(out[:32], out[32:])


if __name__ == '__main__':
    unittest.main()
