"""Primes, RSA key pairs and the RSA operations as Python sees them, checked
with Python's own integers, the NIST RSA primitive vectors and OpenSSL
(`openssl prime` for primality, python3 `cryptography` for key consistency)."""
import binascii
import os
import random
import subprocess
import sys
import time
import unittest

import cryvane
import vectors
from support import TestCase, python3, run

MAX_BYTES = 1 << 26   # the module's operand limit (2^29 bits)
KEYPAIR_FAILED = 'cryvane_rsa_keypair() failed.'
STD_FAILED = 'cryvane_rsa_std_cipher() failed.'
CRT_FAILED = 'cryvane_rsa_crt_cipher() failed.'
BAD_BITS = 'The bitsLen value is wrong.'
BAD_LENGTHS = 'The length of P, Q, DP, DQ, QINV may be incorrect.'


def num(s):
    """The unsigned big-endian number in a byte string; empty is 0."""
    return int(binascii.hexlify(s), 16) if s else 0


def raw(n, width):
    """n as exactly `width` big-endian bytes."""
    h = '%x' % n if n else ''
    h = '0' * (2 * width - len(h)) + h
    assert len(h) == 2 * width, (n, width)
    return binascii.unhexlify(h)


def natural(n):
    return raw(n, (n.bit_length() + 7) // 8)


def int16(text):
    return int(text, 16)  # also takes the odd digit counts of some RSADP exponents


def inverse(a, m):
    """a^-1 mod m by the extended Euclidean algorithm."""
    r0, r1, s0, s1 = m, a % m, 0, 1
    while r1:
        q = r0 // r1
        r0, r1, s0, s1 = r1, r0 - q * r1, s1, s0 - q * s1
    assert r0 == 1, 'no inverse'
    return s0 % m


def openssl_primes(numbers):
    """Which of `numbers` OpenSSL calls prime."""
    env = dict((k, v) for k, v in os.environ.items()
               if k not in ('LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS'))
    out = subprocess.check_output(['openssl', 'prime', '-hex'] + ['%X' % n for n in numbers], env=env)
    out = out.decode('ascii')
    return [line.endswith(' is prime') for line in out.splitlines()]


def keypair_allowing_equal_primes(bits, E):
    """rsa_keypair, tried again when a small size drew the same prime twice
    (1 in about 1500 at 32 bits), which is refused by design."""
    for _ in range(20):
        try:
            return cryvane.rsa_keypair(bits, E)
        except RuntimeError:
            if bits > 32:
                raise
    raise AssertionError('rsa_keypair(%d) failed 20 times' % bits)


class GenPrime(TestCase):
    def test_small_sizes_have_known_answers(self):
        for _ in range(20):
            self.assertEqual(cryvane.gen_prime(2), b'\x03')
            self.assertEqual(cryvane.gen_prime(3), b'\x07')
            self.assertEqual(cryvane.cryvane_gen_prime(bitsLen=4), b'\x0d')
            nine = cryvane.gen_prime(9)
            self.assertEqual(len(nine), 2)
            self.assertEqual(nine[:1], b'\x01')
            self.assertTrue(bytearray(nine)[1] & 0x80 and bytearray(nine)[1] & 1)

    def test_shape_and_primality(self):
        sizes = [5, 8, 9, 16, 17, 31, 64, 100, 255, 512, 513]
        primes = [num(cryvane.gen_prime(bits)) for bits in sizes]
        for bits, p in zip(sizes, primes):
            self.assertEqual(len(cryvane.gen_prime(bits)), (bits + 7) // 8)
            self.assertEqual(p.bit_length(), bits)
            self.assertTrue(p >> (bits - 2) == 3 and p & 1, bits)
        self.assertEqual(openssl_primes(primes), [True] * len(sizes))
        p512 = cryvane.gen_prime(512)
        self.assertEqual(len(p512), 64)
        self.assertGreaterEqual(bytearray(p512)[0], 0xC0)
        p513 = cryvane.gen_prime(513)
        self.assertEqual((len(p513), p513[:1]), (65, b'\x01'))
        self.assertNotEqual(cryvane.gen_prime(512), p512)

    def test_refusals(self):
        for bits in (0, -8, -2 ** 31):
            self.assertRaisesMessage(ValueError, BAD_BITS, cryvane.gen_prime, bits)
        self.assertRaisesMessage(RuntimeError, 'cryvane_gen_prime() failed.', cryvane.gen_prime, 1)
        # beyond what libtommath's int bit counts can carry: refused at once
        started = time.time()
        for bits in (2 ** 31 - 1, 2 ** 29 + 1):
            self.assertRaisesMessage(ValueError, BAD_BITS, cryvane.gen_prime, bits)
        self.assertLess(time.time() - started, 5)
        self.assertRaises(OverflowError, cryvane.gen_prime, 2 ** 31)


class KeyPair(TestCase):
    def check_key(self, bits, e, key):
        """The RSA relations, widths and prime shapes of one key; returns (p, q)."""
        self.assertIsInstance(key, tuple)
        self.assertEqual([len(x) for x in key], [bits // 8] * 2 + [bits // 16] * 5)
        d, n, p, q, dp, dq, qinv = [num(x) for x in key]
        phi = (p - 1) * (q - 1)
        self.assertEqual(n, p * q)
        self.assertEqual(n.bit_length(), bits)
        for prime in (p, q):
            self.assertEqual(prime >> (bits // 2 - 2), 3)
        self.assertNotEqual(p, q)
        self.assertTrue(0 <= d < phi)
        self.assertEqual(d * e % phi, 1)
        self.assertEqual(dp, d % (p - 1))
        self.assertEqual(dq, d % (q - 1))
        self.assertTrue(1 <= qinv < p)
        self.assertEqual(qinv * q % p, 1)
        return p, q

    def test_relations_for_sizes_and_exponents(self):
        mersenne127 = natural(2 ** 127 - 1)
        cases = [(32, b'', 65537), (64, b'\x00', 65537), (128, b'\x00\x01\x00\x01', 65537),
                 (256, b'\x03', 3), (512, b'', 65537), (512, b'\x03', 3), (256, b'\x00\x00\x11', 17),
                 (512, mersenne127, 2 ** 127 - 1), (1024, b'', 65537)]
        primes = []
        for bits, E, e in cases:
            p, q = self.check_key(bits, e, keypair_allowing_equal_primes(bits, E))
            if e == 3:  # p - 1 and q - 1 must be coprime to 3
                self.assertEqual((p % 3, q % 3), (2, 2))
            primes += [p, q]
        self.assertEqual(openssl_primes(primes), [True] * len(primes))
        self.check_key(64, 65537, cryvane.cryvane_rsa_keypair(bitsLen=64, E=b''))

    def test_either_prime_may_be_larger(self):
        # 64-bit keys: with 32-bit primes p = q practically never happens
        keys = [cryvane.rsa_keypair(64, b'') for _ in range(40)]
        orders = set(num(k[2]) < num(k[3]) for k in keys)
        self.assertEqual(orders, set([True, False]))

    def test_sixteen_bits(self):
        # Eleven 8-bit primes have both top bits set, so p = q about once in
        # eleven calls, and that call fails.
        ok = failed = 0
        for _ in range(200):
            try:
                key = cryvane.rsa_keypair(16, b'')
            except RuntimeError as err:
                self.assertEqual(str(err), KEYPAIR_FAILED)
                self.assertTrue(err.reason.startswith('P and Q came out equal'), err.reason)
                failed += 1
                continue
            self.check_key(16, 65537, key)
            ok += 1
        self.assertGreater(ok, 0)
        self.assertGreater(failed, 0)

    def test_exponent_refusals(self):
        # not prime (4, 65536, 9, 1), or prime but even (2): no prime p could
        # ever have gcd(p - 1, 2) = 1, so the search is not even started
        for E in (b'\x04', b'\x01\x00\x00', b'\x09', b'\x01', b'\x02', b'\x00\x02'):
            started = time.time()
            self.assertRaisesMessage(RuntimeError, KEYPAIR_FAILED, cryvane.rsa_keypair, 512, E)
            self.assertLess(time.time() - started, 5)

    def test_bitslen_refusals(self):
        # only positive multiples of 16 give whole-byte primes and fields that
        # fit their components; 2^30 is beyond the operand limit
        for bits in (0, -16, -2 ** 31, 1, 8, 17, 24, 100, 1000, 2 ** 31 - 1, 2 ** 30):
            for E in (b'', b'\x04'):
                self.assertRaisesMessage(ValueError, BAD_BITS, cryvane.rsa_keypair, bits, E)

    def test_exponent_longer_than_the_limit(self):
        self.assertRaisesMessage(ValueError, 'Length of E > 67108864 bytes.',
                                 cryvane.rsa_keypair, 64, b'\x01' * (MAX_BYTES + 1))

    def test_2048_bit_key_accepted_by_openssl(self):
        key = cryvane.rsa_keypair(2048, b'')
        d, n, p, q, dp, dq, qinv = [num(x) for x in key]
        self.check_key(2048, 65537, key)
        message = 'attack at dawn'
        out = python3(r'''
import json, sys
from cryptography.hazmat.primitives.asymmetric import rsa, padding
k = {name: int(v, 16) for name, v in json.load(sys.stdin).items()}
priv = rsa.RSAPrivateNumbers(k['p'], k['q'], k['d'], k['dp'], k['dq'], k['qinv'],
                             rsa.RSAPublicNumbers(65537, k['n'])).private_key()
c = priv.public_key().encrypt(b'attack at dawn', padding.PKCS1v15())
print(json.dumps({'c': c.hex(), 'back': priv.decrypt(c, padding.PKCS1v15()).decode()}))
''', dict((name, '%x' % v) for name, v in
          zip(('d', 'n', 'p', 'q', 'dp', 'dq', 'qinv'), (d, n, p, q, dp, dq, qinv))))
        # OpenSSL accepted the components (d is taken mod (p-1)(q-1), which
        # also inverts e mod lcm(p-1, q-1)) and used them; now our side.
        self.assertEqual(out['back'], message)
        c = binascii.unhexlify(out['c'])
        em = cryvane.rsa_crt_cipher(c, *key[2:])
        self.assertEqual(em, cryvane.rsa_std_cipher(c, key[0], key[1]))
        self.assertEqual(em[:2], b'\x00\x02')
        self.assertTrue(em.endswith(b'\x00' + message.encode('ascii')))
        self.assertEqual(cryvane.rsa_std_cipher(em, b'\x01\x00\x01', key[1]), c)


class StdCipher(TestCase):
    def moduli(self):
        rng = random.Random(4117)
        ms = [1, 2, 3, 4, 5, 6, 8, 12, 15, 255, 256, 65535, 65536]
        ms += [2 ** k for k in (7, 8, 59, 60, 61, 63, 64, 65, 120, 128, 1024)]
        ms += [3 << 60, 7 << 60, 0xffff << 60, (2 ** 61 - 1) << 64, 11 << 200, 0xffffffffff << 120]
        ms += [(rng.getrandbits(bits) | 1) << k for bits, k in ((64, 1), (300, 60), (500, 77), (1000, 24))]
        ms += [rng.getrandbits(bits) | (1 << (bits - 1)) for bits in (1024, 2048) for _ in range(2)]
        ms += [2 ** k - 1 for k in (61, 64, 127, 521)] + [2 ** k + 1 for k in (64, 128)]
        return ms

    def test_matches_pow_on_even_and_odd_moduli(self):
        rng = random.Random(9001)
        for n in self.moduli():
            N = natural(n)
            # Python's own pow is slow at full size: fewer cases there
            small = n.bit_length() <= 1100
            exponents = (0, 1, 2, 3, 65537, rng.getrandbits(64)) if small else (0, 3, 65537)
            messages = (0, 1, n - 1, num(os.urandom(len(N)))) if small else (n - 1, num(os.urandom(len(N))))
            for e in exponents + (rng.getrandbits(n.bit_length() + 8),):
                for m in messages:
                    E = natural(e)
                    got = cryvane.rsa_std_cipher(raw(m, len(N)), E, N)
                    self.assertEqual(got, raw(pow(m, e, n), len(N)), (hex(m), hex(e), hex(n)))

    def test_zero_exponent(self):
        # x^0 mod 1 is 0; an empty E is the exponent 0, so 1 mod N for N > 1
        self.assertEqual(cryvane.rsa_std_cipher(b'', b'', b'\x01'), b'\x00')
        self.assertEqual(cryvane.rsa_std_cipher(b'\x05', b'\x00', b'\x01'), b'\x00')
        for N in (b'\x02', b'\x00\x07', b'\x01\x00\x00', natural(3 << 60)):
            self.assertEqual(cryvane.rsa_std_cipher(b'\x05', b'', N), b'\x00' * (len(N) - 1) + b'\x01')

    def test_message_alignment_and_reduction(self):
        N = natural(0xc5 * 0xfb)
        self.assertEqual(cryvane.rsa_std_cipher(b'\x02', b'\x03', N),
                         cryvane.rsa_std_cipher(b'\x00\x02', b'\x03', N))
        self.assertEqual(cryvane.rsa_std_cipher(b'\xff\xff', b'\x03', N), raw(pow(0xffff, 3, num(N)), 2))
        # leading zero bytes of N widen the result, not the number
        wide = cryvane.rsa_std_cipher(b'\x02', b'\x03', b'\x00\x00' + N)
        self.assertEqual(wide, b'\x00\x00' + cryvane.rsa_std_cipher(b'\x02', b'\x03', N))

    def test_refusals(self):
        N = b'\x00\xc1'
        self.assertRaisesMessage(ValueError, 'Length of M > N.', cryvane.rsa_std_cipher, b'\x00\x00\x05', b'\x03', N)
        self.assertRaisesMessage(ValueError, 'Length of M > N.', cryvane.rsa_std_cipher, b'\x05', b'\x03', b'')
        self.assertRaisesMessage(RuntimeError, STD_FAILED, cryvane.rsa_std_cipher, b'', b'\x03', b'')
        self.assertRaisesMessage(RuntimeError, STD_FAILED, cryvane.rsa_std_cipher, b'\x05', b'\x03', b'\x00\x00')
        big = b'\x01' * (MAX_BYTES + 1)
        self.assertRaisesMessage(ValueError, 'Length of N > 67108864 bytes.', cryvane.rsa_std_cipher, b'', b'', big)
        self.assertRaisesMessage(ValueError, 'Length of E > 67108864 bytes.', cryvane.rsa_std_cipher, b'', big, N)
        # the length rule comes first
        self.assertRaisesMessage(ValueError, 'Length of M > N.', cryvane.rsa_std_cipher, big + b'x', b'', big)

    def test_rsadp_vectors(self):
        checked = 0
        for r in vectors.load('rsa/RSADPComponent800_56B.txt'):
            n, e, d, c = [int16(r[k]) for k in ('n', 'e', 'd', 'c')]
            N = natural(n)
            width = (n.bit_length() + 7) // 8
            if r['Result'] == 'Pass':
                k = int16(r['k'])
                self.assertEqual(cryvane.rsa_std_cipher(raw(c, width), natural(d), N), raw(k, width), r['COUNT'])
                self.assertEqual(cryvane.rsa_std_cipher(raw(k, width), natural(e), N), raw(c, width))
                checked += 1
            else:
                # c >= n: out of range for RSADP; the module just reduces it
                self.assertGreaterEqual(c, n)
                C = natural(c)
                if len(C) > len(N):
                    self.assertRaisesMessage(ValueError, 'Length of M > N.', cryvane.rsa_std_cipher, C, natural(d), N)
                else:
                    self.assertEqual(cryvane.rsa_std_cipher(raw(c, width), natural(d), N), raw(pow(c, d, n), width))
        self.assertEqual(checked, 40)

    def test_rsasp1_vectors_standard_and_crt(self):
        checked = 0
        for r in vectors.load('rsa/RSASP1.fax'):
            n, p, q, d, em = [int16(r[k]) for k in ('n', 'p', 'q', 'd', 'EM')]
            width, h = len(natural(n)), len(natural(n)) // 2
            EM = raw(em, width)
            crt = (raw(p, h), raw(q, h), raw(d % (p - 1), h), raw(d % (q - 1), h), raw(inverse(q, p), h))
            if r['S'].startswith('FAIL'):
                self.assertGreaterEqual(em, n)  # out of range for RSASP1; the module reduces it
                s = pow(em, d, n)
            else:
                s = int16(r['S'])
                checked += 1
            self.assertEqual(cryvane.rsa_std_cipher(EM, natural(d), natural(n)), raw(s, width), r['COUNT'])
            self.assertEqual(cryvane.rsa_crt_cipher(EM, *crt), raw(s, width), r['COUNT'])
        self.assertEqual(checked, 15)


class CrtCipher(TestCase):
    def crt_parts(self, p, q, d, h):
        return (raw(p, h), raw(q, h), raw(d % (p - 1), h), raw(d % (q - 1), h), raw(inverse(q, p), h))

    def test_all_three_branches_equal_the_standard_operation(self):
        rng = random.Random(77)
        # q > 2p makes m2 - m1 > p possible, where p - (m2 - m1) turns negative
        p, q = num(cryvane.gen_prime(60)), num(cryvane.gen_prime(64))
        branches = set()
        for first, second in ((p, q), (q, p)):
            phi = (first - 1) * (second - 1)
            e = next(e for e in (65537, 3, 5, 7, 11, 13) if phi % e)
            d = inverse(e, phi)
            n = first * second
            parts = self.crt_parts(first, second, d, 8)
            for c in [0, 1, n - 1] + [rng.randrange(n) for _ in range(300)]:
                m = pow(c, d, n)
                m1, m2 = m % first, m % second
                branches.add('above' if m1 > m2 else 'equal' if m1 == m2 else
                             'far below' if m2 - m1 > first else 'below')
                self.assertEqual(cryvane.rsa_crt_cipher(raw(c, 16), *parts), raw(m, 16))
                self.assertEqual(cryvane.rsa_std_cipher(raw(c, 16), natural(d), raw(n, 16)), raw(m, 16))
        self.assertEqual(branches, set(['above', 'equal', 'below', 'far below']))

    def test_even_and_composite_moduli(self):
        # Garner's recombination holds for any coprime p and q when dP = dQ =
        # d is not reduced: the exponentiations mod an even P must be right.
        rng = random.Random(5)
        for p, q in ((3 << 60, 2 ** 61 - 1), (2 ** 64, 3 ** 40), (3 ** 40, 7 << 60), (6, 35)):
            h = max(len(natural(p)), len(natural(q)))
            inv = inverse(q, p)
            for _ in range(20):
                d = rng.getrandbits(8 * h)
                c = rng.getrandbits(16 * h)
                got = cryvane.rsa_crt_cipher(raw(c, 2 * h), raw(p, h), raw(q, h), raw(d, h), raw(d, h), raw(inv, h))
                self.assertEqual(got, raw(pow(c, d, p * q), 2 * h), (p, q))

    def test_key_round_trip(self):
        key = cryvane.rsa_keypair(512, b'')
        D, N = key[:2]
        for M in (b'', b'\x01', b'hello', b'\x00' + os.urandom(63)):
            C = cryvane.rsa_std_cipher(M, b'\x01\x00\x01', N)
            self.assertEqual(cryvane.rsa_crt_cipher(C, *key[2:]), b'\x00' * (64 - len(M)) + M)
            self.assertEqual(cryvane.rsa_std_cipher(C, D, N), cryvane.rsa_crt_cipher(C, *key[2:]))
        self.assertEqual(cryvane.rsa_crt_cipher(b'', *key[2:]), b'\x00' * 64)

    def test_refusals(self):
        P, Q, DP, DQ, QINV = b'\x0b', b'\x1d', b'\x03', b'\x05', b'\x01'
        crt = cryvane.rsa_crt_cipher
        self.assertRaisesMessage(ValueError, BAD_LENGTHS, crt, b'', b'\x00\x0b', Q, DP, DQ, QINV)
        self.assertRaisesMessage(ValueError, BAD_LENGTHS, crt, b'', P, Q, DP, b'', QINV)
        self.assertRaisesMessage(ValueError, BAD_LENGTHS, crt, b'', P, Q, DP, DQ, QINV + b'\x00')
        self.assertRaisesMessage(ValueError, BAD_LENGTHS, crt, b'abc', P, Q, b'\x00\x03', DQ, QINV)  # lengths first
        self.assertRaisesMessage(ValueError, 'Length of C > N.', crt, b'abc', P, Q, DP, DQ, QINV)
        self.assertEqual(len(crt(b'ab', P, Q, DP, DQ, QINV)), 2)
        self.assertRaisesMessage(RuntimeError, CRT_FAILED, crt, b'', b'', b'', b'', b'', b'')
        self.assertRaisesMessage(RuntimeError, CRT_FAILED, crt, b'a', b'\x00', Q, DP, DQ, QINV)
        self.assertRaisesMessage(RuntimeError, CRT_FAILED, crt, b'a', P, b'\x00', DP, DQ, QINV)
        big = b'\x01' * ((MAX_BYTES >> 1) + 1)
        self.assertRaisesMessage(ValueError, 'Length of P > 33554432 bytes.', crt, b'', big, big, big, big, big)


# Runs in a child interpreter: `count` CRT calls on C and a key (hex
# arguments), then the next 16 bytes of the module's generator.
AFTER_CALLS = r"""
import binascii, sys, cryvane
c, key = binascii.unhexlify(sys.argv[2]), [binascii.unhexlify(a) for a in sys.argv[3:]]
for _ in range(int(sys.argv[1])):
    cryvane.rsa_crt_cipher(c, *key)
sys.stdout.write(binascii.hexlify(cryvane.random(16)).decode('ascii'))
"""


class Blinding(TestCase):
    """Blinding is invisible in the results, so it is seen through the
    generator: in child interpreters whose OS entropy is a fixed pattern
    (tests/python/fixed_entropy.c), the bytes read after some calls change
    exactly when those calls read the generator."""

    def after_calls(self, count, c, key):
        env = dict(os.environ)
        env['LD_PRELOAD'] = ':'.join(x for x in (env.get('LD_PRELOAD'), os.environ['CRYVANE_FIXED_ENTROPY']) if x)
        argv = [sys.executable, '-c', AFTER_CALLS, str(count)] + [binascii.hexlify(x).decode('ascii') for x in (c,) + tuple(key)]
        code, out, err = run(argv, env)
        self.assertEqual(code, 0, err)
        return out

    @unittest.skipUnless(os.environ.get('CRYVANE_FIXED_ENTROPY'), 'needs the fixed-entropy library the build makes')
    def test_every_private_operation_draws_a_fresh_blinding_value(self):
        P, Q, DP, DQ, QINV = cryvane.rsa_keypair(1024, b'')[2:]
        c = b'\x00' + os.urandom(127)
        before = self.after_calls(0, c, (P, Q, DP, DQ, QINV))
        if self.after_calls(0, c, (P, Q, DP, DQ, QINV)) != before:
            self.skipTest('the generator does not follow from the OS entropy and the calls alone')
        # A blinding value of 1, or one used twice, reads nothing: every call
        # here must, past the 32nd too (when the value is drawn anew).
        counts = (0, 1, 2, 3, 32, 33, 34)
        seen = [self.after_calls(n, c, (P, Q, DP, DQ, QINV)) for n in counts]
        self.assertEqual(len(set(seen)), len(counts), list(zip(counts, seen)))
        # Values that are not a key (a wrong QINV) are computed unblinded.
        wrong = raw((num(QINV) + 1) % num(P), len(P))
        self.assertEqual(self.after_calls(3, c, (P, Q, DP, DQ, wrong)), before)

    def test_sample_call_keeps_its_result(self):
        # P = 11, Q = 13, DP = 3, DQ = 5: blinded per prime (the exponents
        # they undo are 7 and 5, the common e 17); 5^113 mod 143 = 70.
        for _ in range(40):
            self.assertEqual(cryvane.rsa_crt_cipher(b'\x05', b'\x0b', b'\x0d', b'\x03', b'\x05', b'\x06'), b'\x00\x46')


if __name__ == '__main__':
    unittest.main()
