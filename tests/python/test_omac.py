"""OMAC1 (CMAC) tags through `omac`, against the SP 800-38B and RFC 4493
examples and Wycheproof (the NIST generation files run in the C++ suite, on
every AES path and for triple DES). The OpenSSL differential check and the
refusal of 2 GiB arguments run with the ciphers' in test_ciphers (one oracle
call, one huge string)."""
import json
import unittest

import cryvane
import vectors
from support import TestCase, byte_string

DES, TDES, AES, SM4 = (cryvane.BLOCK_CIPHER_DES, cryvane.BLOCK_CIPHER_3DES,
                       cryvane.BLOCK_CIPHER_AES, cryvane.BLOCK_CIPHER_SM4)
FAILED = 'cryvane_omac() failed.'
RFC4493_KEY = vectors.unhex('2b7e151628aed2a6abf7158809cf4f3c')


def tag(alg, data, key):
    """Both published names must give the same tag."""
    ours = cryvane.omac(alg, data, key)
    assert cryvane.cryvane_omac(alg, data, key) == ours
    return ours


class PublishedVectors(TestCase):
    def test_rfc4493_aes128(self):
        for name in ('cmac/rfc4493.txt', 'cmac/rfc4493-aes128.txt'):
            records = vectors.load(name)
            self.assertEqual(len(records), 4, name)
            for r in records:
                key = vectors.unhex(r['KEY']) if 'KEY' in r else RFC4493_KEY
                self.assertEqual(tag(AES, vectors.unhex(r['MESSAGE']), key),
                                 vectors.unhex(r['OUTPUT']), (name, r['COUNT']))

    def test_sp800_38b_triple_des_examples(self):
        records = vectors.load('cmac/nist-800-38b-3des.txt')
        self.assertEqual(len(records), 8)
        for r in records:
            k1, k2, k3 = [vectors.unhex(r[f]) for f in ('KEY1', 'KEY2', 'KEY3')]
            expected = vectors.unhex(r['OUTPUT'])
            msg = vectors.unhex(r['MESSAGE'])
            self.assertEqual(tag(TDES, msg, k1 + k2 + k3), expected, r['COUNT'])
            if k3 == k1:
                self.assertEqual(tag(TDES, msg, k1 + k2), expected, r['COUNT'])

    def test_wycheproof_aes_cmac(self):
        with open(vectors.path('wycheproof/aes_cmac_test.json')) as f:
            suite = json.load(f)
        seen = {'valid': 0, 'invalid': 0, 'key size': 0}
        for group in suite['testGroups']:
            for t in group['tests']:
                key, msg = vectors.unhex(t['key']), vectors.unhex(t['msg'])
                expected = vectors.unhex(t['tag'])
                if group['keySize'] not in (128, 192, 256):
                    self.assertRaisesMessage(RuntimeError, FAILED, cryvane.omac, AES, msg, key)
                    seen['key size'] += 1
                elif t['result'] == 'valid' and len(expected) == 16:
                    self.assertEqual(tag(AES, msg, key), expected, t['tcId'])
                    seen['valid'] += 1
                elif t['result'] == 'invalid':
                    self.assertNotEqual(tag(AES, msg, key), expected, t['tcId'])
                    seen['invalid'] += 1
        self.assertEqual(seen, {'valid': 63, 'invalid': 243, 'key size': 5})


class Behaviour(TestCase):
    def test_tag_lengths_for_any_data_length(self):
        for alg, key, block in ((DES, b'K' * 8, 8), (TDES, b'K' * 16, 8), (TDES, b'K' * 24, 8),
                                (AES, b'K' * 16, 16), (AES, b'K' * 24, 16), (AES, b'K' * 32, 16)):
            tags = [tag(alg, b'M' * n, key) for n in (0, 1, 7, 8, 9, 15, 16, 17, 100)]
            self.assertEqual(set(map(len, tags)), set([block]))
            self.assertEqual(len(set(tags)), len(tags))

    def test_two_key_triple_des_is_k1_k2_k1(self):
        k16 = byte_string(i * 37 % 256 for i in range(16))
        for n in (0, 5, 8, 21):
            self.assertEqual(tag(TDES, b'M' * n, k16), tag(TDES, b'M' * n, k16 + k16[:8]))
        # equal halves collapse to single DES
        k8 = k16[:8]
        self.assertEqual(tag(TDES, b'abc', k8 + k8), tag(DES, b'abc', k8))

    def test_refusals(self):
        cases = [
            # (alg, data, key), exception, message
            ((4, b'abc', b''), ValueError, 'The alg_type value is wrong.'),
            ((-1, b'abc', b'K' * 16), ValueError, 'The alg_type value is wrong.'),
            ((2 ** 31 - 1, b'', b''), ValueError, 'The alg_type value is wrong.'),
            ((SM4, b'abc', b'K' * 16), RuntimeError, FAILED),
            ((SM4, b'', b''), RuntimeError, FAILED),
            ((DES, b'abc', b'K' * 7), RuntimeError, FAILED),
            ((DES, b'abc', b'K' * 16), RuntimeError, FAILED),
            ((TDES, b'abc', b'K' * 8), RuntimeError, FAILED),
            ((TDES, b'abc', b'K' * 20), RuntimeError, FAILED),
            ((AES, b'abc', b'K' * 15), RuntimeError, FAILED),
            ((AES, b'abc', b''), RuntimeError, FAILED),
        ]
        for args, exc, message in cases:
            self.assertRaisesMessage(exc, message, cryvane.omac, *args)
            self.assertRaisesMessage(exc, message, cryvane.cryvane_omac, *args)
        with self.assertRaises(OverflowError):
            cryvane.omac(2 ** 31, b'abc', b'K' * 16)
        for bad in ((AES, u'abc', b'K' * 16), (AES, b'abc', None), (1.0, b'abc', b'K' * 16)):
            with self.assertRaises(TypeError):
                cryvane.omac(*bad)

    def test_keywords(self):
        expected = cryvane.omac(AES, b'abc', RFC4493_KEY)
        self.assertEqual(cryvane.omac(key=RFC4493_KEY, data=b'abc', alg_type=AES), expected)
        with self.assertRaises(TypeError):
            cryvane.omac(AES, b'abc', RFC4493_KEY, mode=0)


if __name__ == '__main__':
    unittest.main()
