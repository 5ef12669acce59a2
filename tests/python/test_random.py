"""Random bytes: lengths, errors, and that no two processes share a stream
(processes started in the same second, a parent and its forked child, every
process of a tree of forks, with or without threads drawing meanwhile)."""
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


# Every process of a tree DEPTH generations deep draws, and reports on one
# pipe, 16 bytes before it forks, 16 after, and (the leaves) a prime; each
# inner process forks two children. With THREADS set, a thread in every inner
# process keeps drawing while the forks happen.
TREE = '''
    import binascii, os, sys, threading, warnings, cryvane
    warnings.simplefilter('ignore')   # 3.12+ frowns on fork with threads
    DEPTH, THREADS = %d, %d
    r, w = os.pipe()

    def report(data):
        os.write(w, binascii.hexlify(data) + b'\\n')

    def node(depth):
        report(cryvane.random(16))
        stop = []
        if THREADS and depth:
            def draw():
                while not stop:
                    cryvane.random(64)
            t = threading.Thread(target=draw)
            t.daemon = True
            t.start()
        kids = []
        for _ in range(2 if depth else 0):
            pid = os.fork()
            if pid == 0:
                try:
                    node(depth - 1)
                finally:
                    os._exit(0)
            kids.append(pid)
        stop.append(True)
        report(cryvane.random(16))
        if not depth:
            report(cryvane.gen_prime(64))
        for pid in kids:
            os.waitpid(pid, 0)

    pid = os.fork()
    if pid == 0:
        try:
            node(DEPTH)
        finally:
            os._exit(0)
    os.close(w)
    os.waitpid(pid, 0)
    chunks = []
    while True:
        chunk = os.read(r, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    sys.stdout.write(b''.join(chunks).decode('ascii'))
'''


@unittest.skipUnless(hasattr(os, 'fork'), 'needs fork')
class ForkTree(TestCase):
    def draws(self, depth, threads):
        return in_subprocess(TREE % (depth, threads)).split()

    def test_sibling_grandchildren_differ(self):
        # A child that has read forks two children: they must not share a stream.
        out = in_subprocess('''
            import binascii, os, cryvane
            def child():
                r, w = os.pipe()
                if os.fork() == 0:
                    os.write(w, cryvane.random(16)); os._exit(0)
                os.close(w); os.wait()
                return os.read(r, 16)
            r, w = os.pipe()
            if os.fork() == 0:
                cryvane.random(1)
                os.write(w, child() + child()); os._exit(0)
            os.close(w); os.wait()
            print(binascii.hexlify(os.read(r, 32)).decode())
        ''').strip()
        self.assertEqual(len(out), 64)
        self.assertNotEqual(out[:32], out[32:])

    def test_every_draw_of_a_three_generation_tree_is_distinct(self):
        for threads in (0, 1):
            draws = self.draws(3, threads)
            # 15 processes draw twice, 8 leaves also draw a prime; the root of
            # the tree is a child of the test's interpreter, so 4 generations
            # of forks in all.
            self.assertEqual(len(draws), 15 * 2 + 8, threads)
            self.assertEqual(len(set(draws)), len(draws), (threads, sorted(draws)))


if __name__ == '__main__':
    unittest.main()
