"""Threads: every function called from several threads at once gives what it
gives alone; other Python threads run while the module works (and only from
2 KiB of data on for hashes, ciphers, OMAC and random bytes); a fork while
other threads draw random bytes leaves a child whose generator works."""
import binascii
import os
import random
import sys
import threading
import time
import unittest

import cryvane
from support import run_threads

THREADS = 4
KEY16, KEY24, IV = b'0123456789abcdef', b'0123456789abcdefFEDCBA98', b'fedcba9876543210'


def big(n, seed):
    rng = random.Random(seed)
    return bytes(bytearray(rng.randrange(256) for _ in range(n)))


def to_int(b):
    return int(binascii.hexlify(b), 16) if b else 0


# Calls on both sides of the size from which the lock is released.
DATA = [big(n, n) for n in (16, 2048 - 16, 2048, 64 * 1024 + 16)]
CALLS = []
for d in DATA:
    CALLS += [
        ('hash', lambda d=d: cryvane.hash(cryvane.HASH_SHA256, d)),
        ('md5', lambda d=d: cryvane.md5(d)),
        ('sha512', lambda d=d: cryvane.sha512(d)),
        ('des', lambda d=d: cryvane.des_ecb_enc(d, KEY16[:8])),
        ('des3', lambda d=d: cryvane.des3_cbc_enc(d, KEY24, IV)),
        ('aes', lambda d=d: cryvane.aes_cbc_dec(d, KEY16, IV)),
        ('aes256', lambda d=d: cryvane.symmetric_cipher(2, d, KEY16 * 2, IV, 0, 0)),
        ('sm4', lambda d=d: cryvane.sm4_cbc_enc(d + b'odd', KEY16, IV)),
        ('omac', lambda d=d: cryvane.omac(cryvane.BLOCK_CIPHER_AES, d, KEY16)),
        ('omac3', lambda d=d: cryvane.omac(cryvane.BLOCK_CIPHER_3DES, d, KEY24)),
    ]
P = int('c6bf451bb573f6ea551328778382d4ed', 16)   # two 128-bit primes (openssl prime)
Q = int('d413513ec1f7495de4cbbcd8aa9027fb', 16)


class Concurrency(unittest.TestCase):
    def test_every_call_matches_its_single_threaded_result(self):
        expected = [fn() for _, fn in CALLS]
        results = {}

        def work(i):
            order = list(range(len(CALLS)))
            random.Random(i).shuffle(order)
            for _ in range(3):
                for k in order:
                    results.setdefault((i, k), set()).add(CALLS[k][1]())
        run_threads(work, THREADS)
        for (i, k), got in results.items():
            self.assertEqual(got, {expected[k]}, CALLS[k][0])

    def test_rsa_operations_from_many_threads(self):
        n, e = P * Q, 65537
        d = pow(e, -1, (P - 1) * (Q - 1)) if sys.version_info >= (3, 8) else None
        if d is None:   # Python 2: extended Euclid
            a, b, x0, x1 = e, (P - 1) * (Q - 1), 1, 0
            while b:
                q, a, b = a // b, b, a % b
                x0, x1 = x1, x0 - q * x1
            d = x0 % ((P - 1) * (Q - 1))

        def be(v, width):
            return binascii.unhexlify('%0*x' % (2 * width, v))
        args = [be(v, 16) for v in (P, Q, d % (P - 1), d % (Q - 1), pow(Q, P - 2, P))]
        messages = [be(m, 32) for m in range(2, 2 + 3 * THREADS)]

        def work(i):
            for m in messages[i::THREADS]:
                c = cryvane.rsa_std_cipher(m, be(e, 3), be(n, 32))
                self.assertEqual(to_int(c), pow(to_int(m), e, n))
                self.assertEqual(cryvane.rsa_crt_cipher(c, *args), m)
        run_threads(work, THREADS)

    def test_random_primes_and_keys_from_many_threads(self):
        drawn, primes, keys = [], [], []

        def work(i):
            for _ in range(20):
                drawn.append(cryvane.random(4096 if i % 2 else 32))
            primes.append(cryvane.gen_prime(256))
            keys.append(cryvane.rsa_keypair(512, b''))
        run_threads(work, THREADS)
        self.assertEqual(len(set(drawn)), len(drawn))
        self.assertEqual(len(set(primes)), THREADS)
        for p in primes:
            self.assertEqual(len(p), 32)
            self.assertEqual(pow(2, to_int(p) - 1, to_int(p)), 1)   # Fermat, base 2
        for d, n, p, q, dp, dq, qinv in keys:
            self.assertEqual(to_int(p) * to_int(q), to_int(n))
            self.assertEqual(pow(pow(12345, 65537, to_int(n)), to_int(d), to_int(n)), 12345)
        self.assertEqual(len(set(k[1] for k in keys)), THREADS)


class OtherThreadsRun(unittest.TestCase):
    def test_a_python_thread_runs_while_primes_are_generated(self):
        # The spinner notes when it ran. With the interpreter lock held through
        # the whole call it could only run at the call's edges, never well
        # inside it.
        seen, stop = [], []

        def spin():
            while not stop:
                seen.append(time.time())
                time.sleep(0.001)
        t = threading.Thread(target=spin)
        t.start()
        try:
            inside = 0
            for _ in range(20):
                start = time.time()
                cryvane.rsa_keypair(2048, b'')
                end = time.time()
                margin = 0.02
                inside += sum(1 for s in list(seen) if start + margin < s < end - margin)
                if inside >= 3:
                    break
        finally:
            stop.append(True)
            t.join()
        self.assertGreaterEqual(inside, 3)


class LockReleaseThreshold(unittest.TestCase):
    """With the interpreter's own switching turned off, a spinning thread
    runs only when the main thread gives the lock up: inside a call that
    releases it, never between two that do not."""
    KEY = b'k' * 16

    def setUp(self):
        if hasattr(sys, 'setswitchinterval'):
            old = sys.getswitchinterval()
            sys.setswitchinterval(1000)
            self.addCleanup(sys.setswitchinterval, old)
        else:
            old = sys.getcheckinterval()
            sys.setcheckinterval(10 ** 9)
            self.addCleanup(sys.setcheckinterval, old)

    def spins_during(self, call, times, until_spun=False):
        """How often the spinner ran while `call` was made `times` times (or
        fewer: with until_spun, the calls stop once it has run)."""
        count, stop = [0], []

        def spin():
            while not stop:
                count[0] += 1
                time.sleep(0)   # gives the lock back at once
        t = threading.Thread(target=spin)
        t.start()
        try:
            time.sleep(0.05)
            before = count[0]
            for i in range(times):
                call()
                if until_spun and i % 100 == 0 and count[0] > before:
                    break
            return count[0] - before
        finally:
            stop.append(True)
            t.join()

    def test_released_from_2_kib_and_held_below(self):
        families = {
            'hash': lambda n: (lambda d=b'x' * n: cryvane.hash(cryvane.HASH_SHA256, d)),
            'aes': lambda n: (lambda d=b'x' * (n - n % 16): cryvane.aes_ecb_enc(d, self.KEY)),
            'sm4': lambda n: (lambda d=b'x' * n: cryvane.sm4_cbc_enc(d, self.KEY, self.KEY)),
            'des3': lambda n: (lambda d=b'x' * (n - n % 8): cryvane.des3_ecb_dec(d, self.KEY)),
            'omac': lambda n: (lambda d=b'x' * n: cryvane.omac(cryvane.BLOCK_CIPHER_AES, d, self.KEY)),
            'random': lambda n: (lambda: cryvane.random(n)),
        }
        for name, make in sorted(families.items()):
            self.assertEqual(self.spins_during(make(2047), 2000), 0, name)
            # A call this short seldom lets the spinner in before it takes the
            # lock back, so it is repeated until it has.
            self.assertGreater(self.spins_during(make(2048), 100000, until_spun=True), 0, name)


@unittest.skipUnless(hasattr(os, 'fork'), 'needs fork')
class ForkWhileDrawing(unittest.TestCase):
    def test_child_of_a_busy_parent_draws_its_own_bytes(self):
        stop = []

        def draw():
            while not stop:
                cryvane.random(4096)
        drawers = [threading.Thread(target=draw) for _ in range(3)]
        for t in drawers:
            t.start()
        try:
            for _ in range(5):
                r, w = os.pipe()
                pid = os.fork()
                if pid == 0:   # the child: only this thread exists here
                    try:
                        os.close(r)
                        os.write(w, cryvane.random(32) + cryvane.gen_prime(128))
                    finally:
                        os._exit(0)
                os.close(w)
                deadline = time.time() + 60
                while True:
                    done, status = os.waitpid(pid, os.WNOHANG)
                    if done:
                        break
                    if time.time() > deadline:   # a hang is the fault looked for
                        os.kill(pid, 9)
                        os.waitpid(pid, 0)
                        self.fail('the forked child hung')
                    time.sleep(0.01)
                child = os.read(r, 64)
                os.close(r)
                self.assertEqual(status, 0)
                self.assertEqual(len(child), 48)
                self.assertNotEqual(child[:32], cryvane.random(32))
        finally:
            stop.append(True)
            for t in drawers:
                t.join()


if __name__ == '__main__':
    unittest.main()
