"""Soak: every function, on its success path and on each failure path, called
many times in one process. Resident memory must stay flat and the argument
objects must keep their reference counts. Then several threads at once.

CRYVANE_SOAK_CALLS sets the calls per case (100000 by default; the sanitizer
build uses fewer)."""
import binascii
import hashlib
import itertools
import os
import sys
import threading
import unittest

import cryvane
from support import PY2, TestCase, clear_exception, integer_types, run_threads

CALLS = int(os.environ.get('CRYVANE_SOAK_CALLS', '100000'))
PAGE = os.sysconf('SC_PAGE_SIZE')
# A leak of 16 bytes per call shows as 1.6 MB over 100000 calls; allocator
# noise stays well below this bound.
RSS_BOUND = 1 << 20
# ASan's quarantine keeps freed memory resident on purpose, so resident size
# says nothing there; the plain build checks it.
CHECK_RSS = 'asan' not in os.environ.get('LD_PRELOAD', '')


def rss():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * PAGE


class TruthBomb(object):
    def __bool__(self):
        raise ZeroDivisionError('truth test refused')
    __nonzero__ = __bool__


class Falsy(object):
    def __bool__(self):
        return False
    __nonzero__ = __bool__


def hash_by_keywords(hash_type, data):
    return cryvane.hash(hash_type=hash_type, data=data)


K8, K16, K24, K32 = b'k' * 8, b'K' * 16, b'q' * 24, b'Z' * 32
B8, B16, B32 = b'd' * 8, b'D' * 16, b'x' * 32
IV8, IV16 = b'i' * 8, b'I' * 16


def cases(key):
    """(label, function, args, expected exception or None, calls)."""
    D, N, P, Q, DP, DQ, QINV = key
    E = b'\x01\x00\x01'
    M = b'\x00' + b'm' * (len(N) - 1)
    few = max(CALLS // 200, 20)
    prime_calls = max(CALLS // 5, 100)
    table = [
        ('hash', cryvane.hash, (3, B32), None, CALLS),
        ('hash bad selector', cryvane.hash, (6, B32), ValueError, CALLS),
        ('hash overflow', cryvane.hash, (2 ** 31, B32), OverflowError, CALLS),
        ('hash wrong type', cryvane.hash, (3, u'x'), TypeError, CALLS),
        ('random', cryvane.random, (48,), None, CALLS),
        ('random bad length', cryvane.random, (0,), ValueError, CALLS),
        ('omac aes', cryvane.omac, (2, B32, K16), None, CALLS),
        ('omac des', cryvane.omac, (0, B8, K8), None, CALLS),
        ('omac bad alg', cryvane.omac, (4, B8, K8), ValueError, CALLS),
        ('omac sm4', cryvane.omac, (3, B8, K16), RuntimeError, CALLS),
        ('omac bad key', cryvane.omac, (2, B8, K8), RuntimeError, CALLS),
        ('gen_prime', cryvane.gen_prime, (64,), None, prime_calls),
        ('gen_prime bad bits', cryvane.gen_prime, (0,), ValueError, CALLS),
        ('gen_prime 1 bit', cryvane.gen_prime, (1,), RuntimeError, CALLS),
        ('rsa_keypair', cryvane.rsa_keypair, (256, b''), None, few),
        ('rsa_keypair bad bits', cryvane.rsa_keypair, (0, b''), ValueError, CALLS),
        ('rsa_keypair even e', cryvane.rsa_keypair, (256, b'\x04'), RuntimeError, CALLS),
        ('rsa_std_cipher', cryvane.rsa_std_cipher, (M, E, N), None, CALLS // 4),
        ('rsa_std_cipher long M', cryvane.rsa_std_cipher, (M + b'x', E, N), ValueError, CALLS),
        ('rsa_std_cipher zero N', cryvane.rsa_std_cipher, (b'', E, b''), RuntimeError, CALLS),
        ('rsa_crt_cipher', cryvane.rsa_crt_cipher, (M, P, Q, DP, DQ, QINV), None, CALLS // 10),
        ('rsa_crt_cipher lengths', cryvane.rsa_crt_cipher, (M, P, Q, DP[1:], DQ, QINV),
         ValueError, CALLS),
        ('rsa_crt_cipher long C', cryvane.rsa_crt_cipher, (M + b'xx', P, Q, DP, DQ, QINV),
         ValueError, CALLS),
        ('rsa_crt_cipher zero P', cryvane.rsa_crt_cipher, (b'', b'', b'', b'', b'', b''),
         RuntimeError, CALLS),
        ('rsa_crt_cipher zero P of its length', cryvane.rsa_crt_cipher,
         (M, b'\x00' * len(P), Q, DP, DQ, QINV), RuntimeError, CALLS // 10),
        ('rsa_crt_cipher one-byte DQ', cryvane.rsa_crt_cipher, (M, P, Q, DP, b'\x00', QINV),
         ValueError, CALLS // 10),
        ('rsa_keypair e 3', cryvane.rsa_keypair, (64, b'\x00\x03'), None, few),
        ('rsa_std_cipher two bytes', cryvane.rsa_std_cipher, (b'ab', b'\x00\x03', b'ab'), None,
         CALLS // 10),
        ('hash float selector', cryvane.hash, (1.5, B32), TypeError, CALLS // 10),
        ('hash large selector', cryvane.hash, (10 ** 6 + 7, B32), ValueError, CALLS // 10),
        ('hash by keywords, bad selector', hash_by_keywords, (99, B32), ValueError, CALLS // 10),
        ('random negative length', cryvane.random, (-(10 ** 6 + 7),), ValueError, CALLS // 10),
    ]
    # Every refusal of omac, each of its own kind of key or selector.
    for alg, data, key_ in ((4, b'abc', b''), (-1, b'abc', K16), (2 ** 31 - 1, b'', b'')):
        table.append(('omac alg %d' % alg, cryvane.omac, (alg, data, key_), ValueError, CALLS // 10))
    for alg, data, key_ in ((3, b'', b''), (0, b'abc', b'K' * 7), (0, b'abc', K16), (1, b'abc', K8),
                            (1, b'abc', b'K' * 20), (2, b'abc', b'K' * 15), (2, b'abc', b'')):
        table.append(('omac alg %d, %d-byte key' % (alg, len(key_)), cryvane.omac, (alg, data, key_),
                      RuntimeError, CALLS // 10))
    sc = cryvane.symmetric_cipher
    for alg, key_, block, iv in ((0, K8, B8, IV8), (1, K16, B8, IV8), (1, K24, B8, IV8),
                                 (2, K16, B16, IV16), (2, K32, B16, IV16), (3, K16, B16, IV16)):
        for direction in (0, 1):
            table.append(('symmetric_cipher %d/%d ecb' % (alg, direction), sc,
                          (alg, block * 4, key_, None, direction, 0), None, CALLS))
            table.append(('symmetric_cipher %d/%d cbc' % (alg, direction), sc,
                          (alg, block * 4, key_, iv, direction, 1), None, CALLS))
    table += [
        ('symmetric_cipher bad alg', sc, (4, B16, K16, IV16, 0, 1), ValueError, CALLS),
        ('symmetric_cipher bad direction', sc, (2, B16, K16, IV16, 2, 1), ValueError, CALLS),
        ('symmetric_cipher bad mode', sc, (2, B16, K16, IV16, 0, 2), ValueError, CALLS),
        ('symmetric_cipher no iv', sc, (2, B16, K16, b'', 0, 1), ValueError, CALLS),
        ('symmetric_cipher short iv', sc, (2, B16, K16, IV8, 0, 1), ValueError, CALLS),
        ('symmetric_cipher iv not a string', sc, (2, B16, K16, 7, 0, 1), TypeError, CALLS),
        ('symmetric_cipher iv truth raises', sc, (2, B16, K16, TruthBomb(), 0, 1),
         ZeroDivisionError, CALLS),
        # text as an IV: its default-encoded bytes under 2.7, refused under 3
        ('symmetric_cipher text iv', sc, (2, B16, K16, u'0123456789abcdef', 0, 1),
         None if PY2 else TypeError, CALLS),
        ('symmetric_cipher bad key', sc, (2, B16, K8, IV16, 0, 1), RuntimeError, CALLS),
        ('symmetric_cipher partial block', sc, (2, b'x' * 20, K16, IV16, 0, 1), RuntimeError, CALLS),
        ('symmetric_cipher short sm4 key', sc, (3, B16, K8, None, 0, 0), RuntimeError, CALLS),
        ('symmetric_cipher alg 7 ecb', sc, (7, B16, K16, IV16, 0, 0), ValueError, CALLS // 10),
        ('symmetric_cipher mode 5', sc, (2, B16, K16, IV16, 0, 5), ValueError, CALLS // 10),
        ('symmetric_cipher false iv', sc, (2, B16, K16, Falsy(), 0, 1), ValueError, CALLS // 10),
        ('symmetric_cipher ecb iv truth raises', sc, (2, B16, K16, TruthBomb(), 0, 0),
         ZeroDivisionError, CALLS // 10),
        ('symmetric_cipher ecb iv a list', sc, (2, B16, K16, [1], 0, 0), TypeError, CALLS // 10),
        # text beyond ASCII: its default encoding fails under 2.7
        ('symmetric_cipher non-ASCII text iv', sc, (2, B16, K16, u'\xe9' * 16, 0, 1),
         UnicodeEncodeError if PY2 else TypeError, CALLS // 10),
        ('aes_cbc_enc short iv', cryvane.aes_cbc_enc, (B16, K16, IV8[:3]), ValueError, CALLS // 10),
    ]
    for name in ('md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512'):
        table.append((name, getattr(cryvane, name), (B32,), None, CALLS))
        table.append((name + ' wrong type', getattr(cryvane, name), (None,), TypeError, CALLS // 10))
    for alg, key_, block, iv in (('des', K8, B8, IV8), ('des3', K24, B8, IV8),
                                 ('aes', K32, B16, IV16), ('sm4', K16, B16, IV16)):
        for direction in ('enc', 'dec'):
            ecb = getattr(cryvane, '%s_ecb_%s' % (alg, direction))
            cbc = getattr(cryvane, '%s_cbc_%s' % (alg, direction))
            table.append((ecb.__name__, ecb, (block * 2, key_), None, CALLS))
            table.append((cbc.__name__, cbc, (block * 2, key_, iv), None, CALLS))
            table.append((cbc.__name__ + ' empty iv', cbc, (block, key_, b''), ValueError, CALLS // 10))
            table.append((ecb.__name__ + ' bad key', ecb, (block, b'k' * 5), RuntimeError,
                          CALLS // 10))
    return table


class Soak(TestCase):
    @classmethod
    def setUpClass(cls):
        cls.key = cryvane.rsa_keypair(512, b'')

    def test_memory_and_references_stay_flat(self):
        failures = []
        for label, fn, args, exc, calls in cases(self.key):
            def call():
                if exc is None:
                    fn(*args)
                    return
                try:
                    fn(*args)
                except exc:
                    return
                raise AssertionError('%s did not raise %s' % (label, exc.__name__))
            for _ in itertools.repeat(None, min(calls, 2000)):   # let caches and pools settle
                call()
            clear_exception()
            # None and small integers are shared with the whole interpreter;
            # only objects of the caller's own say anything.
            owned = [a for a in args if not isinstance(a, integer_types + (type(None),))]
            refs = [sys.getrefcount(a) for a in owned]
            before = rss()
            # repeat(): no list of `calls` integers may grow the process meanwhile
            for _ in itertools.repeat(None, calls):
                call()
            clear_exception()
            grown = rss() - before
            if CHECK_RSS and grown > RSS_BOUND:
                failures.append('%s: resident memory grew by %d bytes over %d calls'
                                % (label, grown, calls))
            if [sys.getrefcount(a) for a in owned] != refs:
                failures.append('%s: argument reference counts changed' % label)
        self.assertEqual(failures, [])

    def test_function_table_covers_every_function(self):
        covered = set(fn.__name__ for _, fn, _, _, _ in cases(self.key))
        published = set(n for n in dir(cryvane)
                        if callable(getattr(cryvane, n)) and not n.startswith('_')
                        and n != 'const' and not n.startswith('cryvane_'))
        self.assertEqual(published - covered, set())


def is_probable_prime(n):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


class Threads(TestCase):
    def test_concurrent_callers_get_correct_results(self):
        rounds = max(CALLS // 100, 50)
        seen = []
        lock = threading.Lock()

        def worker(seed):
            for i in range(rounds):
                data = ('%d-%d' % (seed, i) * 7).encode('ascii')
                if cryvane.hash(3, data) != hashlib.sha256(data).digest():
                    raise AssertionError('hash mismatch')
                block = (data * 4)[:32]
                key = ('%016d' % (seed * 1000003 + i))[:16].encode('ascii')
                enc = cryvane.symmetric_cipher(2, block, key, key, 0, 1)
                if cryvane.symmetric_cipher(2, enc, key, key, 1, 1) != block:
                    raise AssertionError('cipher round trip failed')
                r = cryvane.random(16)
                if len(r) != 16:
                    raise AssertionError('random length')
                if i % 10 == 0:
                    p = int(binascii.hexlify(cryvane.gen_prime(64)), 16)
                    if not is_probable_prime(p) or p.bit_length() != 64:
                        raise AssertionError('not a 64-bit prime: %d' % p)
                with lock:
                    seen.append(r)

        run_threads(worker, 6)
        self.assertEqual(len(set(seen)), len(seen))


if __name__ == '__main__':
    unittest.main()
