"""Digests through `hash` and the digest shortcuts, against published vectors
and against python3's hashlib (OpenSSL)."""
import random
import unittest

import cryvane
import vectors
from support import TestCase, hexstr, python3, random_bytes

NAMES = ['md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512']
LENGTHS = [16, 20, 28, 32, 48, 64]
# One published file per digest, through `hash` and its shortcut. The C++
# suite runs every file (the long messages too) on every SHA path; long
# messages through the module are compared with OpenSSL below.
FILES = [
    (cryvane.HASH_MD5, 'md5/rfc-1321.txt'), (cryvane.HASH_SHA1, 'sha/SHA1ShortMsg.rsp'),
    (cryvane.HASH_SHA224, 'sha/SHA224ShortMsg.rsp'), (cryvane.HASH_SHA256, 'sha/SHA256ShortMsg.rsp'),
    (cryvane.HASH_SHA384, 'sha/SHA384ShortMsg.rsp'), (cryvane.HASH_SHA512, 'sha/SHA512ShortMsg.rsp'),
]

ORACLE = r'''
import hashlib, json, sys
cases = json.load(sys.stdin)
print(json.dumps([hashlib.new(name, bytes.fromhex(msg)).hexdigest() for name, msg in cases]))
'''


class PublishedVectors(TestCase):
    def test_vector_files(self):
        for selector, name in FILES:
            records = [r for r in vectors.load(name) if 'Msg' in r]
            self.assertTrue(records, name)
            shortcut = getattr(cryvane, NAMES[selector])
            for r in records:
                msg = vectors.unhex(r['Msg'])[:int(r['Len']) // 8]
                expected = vectors.unhex(r['MD'])
                self.assertEqual(cryvane.hash(selector, msg), expected, (name, r['Len']))
                self.assertEqual(shortcut(msg), expected, (name, r['Len']))

    def test_empty_message(self):
        empty = {
            'md5': 'd41d8cd98f00b204e9800998ecf8427e',
            'sha1': 'da39a3ee5e6b4b0d3255bfef95601890afd80709',
            'sha224': 'd14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f',
            'sha256': 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
            'sha384': '38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da'
                      '274edebfe76f65fbd51ad2f14898b95b',
            'sha512': 'cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce'
                      '47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e',
        }
        for selector, name in enumerate(NAMES):
            self.assertEqual(cryvane.hash(selector, b''), vectors.unhex(empty[name]), name)
            self.assertEqual(len(cryvane.hash(selector, b'x')), LENGTHS[selector])


class AgainstOpenSSL(TestCase):
    def test_random_lengths(self):
        rng = random.Random(20261212)
        lengths = [0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129] + \
                  [rng.randrange(0, 5000) for _ in range(40)] + [1 << 20]
        cases = []
        for n in lengths:
            msg = random_bytes(min(n, 4096), rng)
            msg = (msg * (n // max(len(msg), 1) + 1))[:n]
            cases.extend((name, msg) for name in NAMES)
        expected = python3(ORACLE, [(name, hexstr(msg)) for name, msg in cases])
        for (name, msg), digest in zip(cases, expected):
            self.assertEqual(hexstr(cryvane.hash(NAMES.index(name), msg)), digest,
                             (name, len(msg)))


class Behaviour(TestCase):
    def test_zero_bytes_are_data(self):
        self.assertEqual(cryvane.sha256(b'a\x00b'), vectors.unhex(
            '59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138'))
        self.assertNotEqual(cryvane.md5(b'a\x00b'), cryvane.md5(b'a'))
        self.assertNotEqual(cryvane.md5(b'a\x00b'), cryvane.md5(b'ab'))
        self.assertEqual(cryvane.md5(b'a\x00b'), vectors.unhex('70350f6027bce3713f6b76473084309b'))

    def test_selector_errors(self):
        for selector in (6, -1, 255, 256, 2 ** 31 - 1, -2 ** 31):
            self.assertRaisesMessage(ValueError, 'The hash_type value is wrong.',
                                     cryvane.hash, selector, b'abc')

    def test_names_agree(self):
        for selector, name in enumerate(NAMES):
            data = b'The quick brown fox'
            self.assertEqual(cryvane.hash(selector, data), getattr(cryvane, name)(data))
            self.assertEqual(cryvane.hash(selector, data), cryvane.cryvane_hash(selector, data))


if __name__ == '__main__':
    unittest.main()
