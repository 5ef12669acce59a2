"""Block encryption through `symmetric_cipher` and the sixteen cipher
shortcuts: published vectors, OpenSSL as an independent oracle, the order and
wording of every refusal, and the argument rules of the free-form IV."""
import os
import random
import sys
import unittest

import cryvane
import vectors
from support import PY2, TestCase, hexstr, long_type, python3, random_bytes, xor

DES, TDES, AES, SM4 = (cryvane.BLOCK_CIPHER_DES, cryvane.BLOCK_CIPHER_3DES,
                       cryvane.BLOCK_CIPHER_AES, cryvane.BLOCK_CIPHER_SM4)
ENC, DEC = cryvane.CIPHER_ENC, cryvane.CIPHER_DEC
ECB, CBC = cryvane.MODE_ECB, cryvane.MODE_CBC
BLOCK = {DES: 8, TDES: 8, AES: 16, SM4: 16}
PREFIX = {DES: 'des', TDES: 'des3', AES: 'aes', SM4: 'sm4'}
FAILED = 'cryvane_symmetric_cipher() failed.'
NEEDS_IV = 'CBC mode needs an IV'


def shortcut(alg, mode, direction):
    return getattr(cryvane, '%s_%s_%s' % (PREFIX[alg], 'cbc' if mode == CBC else 'ecb',
                                          'enc' if direction == ENC else 'dec'))


def unbound(size):
    """A byte string built at run time, so no other object shares it."""
    return random_bytes(size, random)


class Crypt(TestCase):
    def crypt(self, alg, mode, direction, data, key, iv=None):
        """The general function and the matching shortcut must agree; returns
        their common result."""
        general = cryvane.symmetric_cipher(alg, data, key, iv, direction, mode)
        args = (data, key, iv) if mode == CBC else (data, key)
        self.assertEqual(shortcut(alg, mode, direction)(*args), general)
        self.assertEqual(len(general), len(data))
        return general

    def check_records(self, alg, mode, name, keys, field='KEY'):
        """Runs every record of a NIST-style file in the direction its section
        names, once for each key form that `keys` derives from the record."""
        records = [r for r in vectors.load(name) if 'PLAINTEXT' in r]
        self.assertTrue(records, name)
        for r in records:
            pt, ct = vectors.unhex(r['PLAINTEXT']), vectors.unhex(r['CIPHERTEXT'])
            iv = vectors.unhex(r['IV']) if mode == CBC else None
            for key in keys(r):
                where = (name, r.get('COUNT'), len(key))
                if r['section'] == 'DECRYPT':
                    self.assertEqual(self.crypt(alg, mode, DEC, ct, key, iv), pt, where)
                else:
                    self.assertEqual(self.crypt(alg, mode, ENC, pt, key, iv), ct, where)
        return len(records)


# One pass per cipher over published files, through `symmetric_cipher` and
# every shortcut; the C++ suite runs every file on every path.
class PublishedVectors(Crypt):
    def test_aes_multiblock_messages(self):
        key = lambda r: [vectors.unhex(r['KEY'])]
        for bits in (128, 192, 256):
            self.check_records(AES, ECB, 'aes/ECBMMT%d.rsp' % bits, key)
            self.check_records(AES, CBC, 'aes/CBCMMT%d.rsp' % bits, key)

    def test_triple_des_multiblock_messages(self):
        def keys(r):
            k1, k2, k3 = [vectors.unhex(r[f]) for f in ('KEY1', 'KEY2', 'KEY3')]
            forms = [k1 + k2 + k3]
            if k3 == k1:
                forms.append(k1 + k2)  # the two-key form, expanded by us
            return forms

        for mode, name in ((ECB, 'TECBMMT'), (CBC, 'TCBCMMT')):
            for variant in '123':
                self.check_records(TDES, mode, 'tdes/%s%s.rsp' % (name, variant), keys)
            # K1 = K2 = K3 is single DES
            single = lambda r: [vectors.unhex(r['KEY1'])]
            self.check_records(DES, mode, 'tdes/%s1.rsp' % name, single)

    def test_sm4_openssl_evp_file(self):
        modes = {'SM4-ECB': ECB, 'SM4-CBC': CBC}
        records = [r for r in vectors.load('sm4/evpciph_sm4.txt') if r.get('Cipher') in modes]
        self.assertGreaterEqual(len(records), 5)
        for r in records:
            mode = modes[r['Cipher']]
            key, pt, ct = [vectors.unhex(r[f]) for f in ('Key', 'Plaintext', 'Ciphertext')]
            iv = vectors.unhex(r['IV']) if mode == CBC else None
            self.assertEqual(self.crypt(SM4, mode, ENC, pt, key, iv), ct, r['Cipher'])
            self.assertEqual(self.crypt(SM4, mode, DEC, ct, key, iv), pt, r['Cipher'])

    def test_sp800_38a_aes_cbc_against_block_wise_ecb(self):
        # SP 800-38A F.2.1 CBC-AES128.Encrypt, then the chaining rebuilt from ECB.
        key = vectors.unhex('2b7e151628aed2a6abf7158809cf4f3c')
        iv = vectors.unhex('000102030405060708090a0b0c0d0e0f')
        pt = vectors.unhex('6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51'
                           '30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710')
        ct = vectors.unhex('7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2'
                           '73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7')
        self.assertEqual(cryvane.aes_cbc_enc(pt, key, iv), ct)
        chained, previous = b'', iv
        for i in range(0, len(pt), 16):
            block = xor(pt[i:i + 16], previous)
            previous = cryvane.aes_ecb_enc(block, key)
            chained += previous
        self.assertEqual(chained, ct)


# Expands every key to the 24-byte form OpenSSL still takes without warnings:
# single DES is K1 = K2 = K3, two-key triple DES is K1, K2, K1.
ORACLE = r'''
import json, sys, warnings
warnings.simplefilter('ignore')
from cryptography.hazmat.primitives import cmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES

def algorithm(alg, key):
    if alg == 0:
        return TripleDES(key * 3)
    if alg == 1:
        return TripleDES(key + key[:8] if len(key) == 16 else key)
    return algorithms.AES(key) if alg == 2 else algorithms.SM4(key)

out = []
for case in json.load(sys.stdin):
    data, key = bytes.fromhex(case['data']), bytes.fromhex(case['key'])
    if case['kind'] == 'cmac':
        mac = cmac.CMAC(algorithm(case['alg'], key))
        mac.update(data)
        out.append(mac.finalize().hex())
        continue
    mode = modes.CBC(bytes.fromhex(case['iv'])) if case['mode'] == 1 else modes.ECB()
    cipher = Cipher(algorithm(case['alg'], key), mode)
    op = cipher.encryptor() if case['dir'] == 0 else cipher.decryptor()
    out.append((op.update(data) + op.finalize()).hex())
print(json.dumps(out))
'''

KEY_SIZES = {DES: [8], TDES: [16, 24], AES: [16, 24, 32], SM4: [16]}


class AgainstOpenSSL(Crypt):
    def test_random_cases_cipher_and_cmac(self):
        rng = random.Random(20261212)
        draw = lambda n: random_bytes(n, rng)
        cases, ours = [], []
        for alg in (DES, TDES, AES, SM4):
            for key_len in KEY_SIZES[alg]:
                for mode in (ECB, CBC):
                    for direction in (ENC, DEC):
                        for blocks in (0, 1, 2, 3, 7, 16, 64, 255):
                            key, data = draw(key_len), draw(blocks * BLOCK[alg])
                            iv = draw(BLOCK[alg]) if mode == CBC else None
                            cases.append({'kind': 'cipher', 'alg': int(alg), 'mode': int(mode), 'dir': int(direction),
                                          'data': hexstr(data), 'key': hexstr(key),
                                          'iv': hexstr(iv) if iv else ''})
                            ours.append(self.crypt(alg, mode, direction, data, key, iv))
        for alg in (DES, TDES, AES):
            for key_len in KEY_SIZES[alg]:
                for size in (0, 1, BLOCK[alg] - 1, BLOCK[alg], BLOCK[alg] + 1, 2 * BLOCK[alg],
                             3 * BLOCK[alg], 100, 1000):
                    key, data = draw(key_len), draw(size)
                    cases.append({'kind': 'cmac', 'alg': int(alg), 'data': hexstr(data),
                                  'key': hexstr(key)})
                    ours.append(cryvane.omac(alg, data, key))
        self.assertGreater(len(cases), 200)
        # int(): json spells a published constant by its name
        expected = python3(ORACLE, cases)
        for case, got, want in zip(cases, ours, expected):
            self.assertEqual(hexstr(got), want,
                             dict((k, v) for k, v in case.items() if k != 'data'))


class Raises(object):
    """An IV whose truth test fails."""
    def __bool__(self):
        raise ZeroDivisionError('no truth here')
    __nonzero__ = __bool__


class FlipFlop(object):
    """True at the first truth test, false at every later one."""
    def __init__(self):
        self.asked = 0

    def __bool__(self):
        self.asked += 1
        return self.asked == 1
    __nonzero__ = __bool__


class Refusals(TestCase):
    data8, key8, iv8 = b'D' * 8, b'K' * 8, b'I' * 8

    def test_selector_checks_in_order(self):
        d, k = self.data8, self.key8
        cases = [
            # (alg_type, iv, enc_dec, mode), message: the first check that fails wins
            ((4, 0, 7, 9), 'The alg_type value is wrong.'),
            ((-1, b'iv', 0, 0), 'The alg_type value is wrong.'),
            ((2 ** 31 - 1, b'iv', 0, 0), 'The alg_type value is wrong.'),
            ((0, 0, 2, 9), 'The enc_dec value is wrong.'),
            ((0, 0, -1, 1), 'The enc_dec value is wrong.'),
            ((0, None, 0, cryvane.MODE_CTR), 'The mode value is wrong.'),
            ((0, b'iv' * 8, 0, cryvane.MODE_CFB), 'The mode value is wrong.'),
            ((0, 0, 0, cryvane.MODE_OFB), 'The mode value is wrong.'),
            ((0, 0, 0, -1), 'The mode value is wrong.'),
            ((0, Raises(), 0, 5), 'The mode value is wrong.'),
            ((0, None, 0, CBC), NEEDS_IV),
            ((0, 0, 1, CBC), NEEDS_IV),
            ((0, b'', 0, CBC), NEEDS_IV),
            ((0, False, 0, CBC), NEEDS_IV),
            ((0, u'', 0, CBC), NEEDS_IV),
            # selectors come before the key is looked at
            ((9, 0, 0, 0), 'The alg_type value is wrong.'),
        ]
        for (alg, iv, direction, mode), message in cases:
            self.assertRaisesMessage(ValueError, message, cryvane.symmetric_cipher,
                                     alg, d, k, iv, direction, mode)
            self.assertRaisesMessage(ValueError, message, cryvane.cryvane_symmetric_cipher,
                                     alg, d, k, iv, direction, mode)

    def test_core_failures(self):
        cases = [
            (DES, b'D' * 8, b'K' * 7), (DES, b'D' * 8, b'K' * 16), (DES, b'D' * 8, b''),
            (TDES, b'D' * 8, b'K' * 8), (TDES, b'D' * 8, b'K' * 15), (TDES, b'D' * 8, b'K' * 20),
            (TDES, b'D' * 8, b'K' * 32), (AES, b'D' * 16, b'K' * 15), (AES, b'D' * 16, b'K' * 20),
            (AES, b'D' * 16, b'K' * 33), (AES, b'D' * 16, b''),
            (DES, b'D' * 12, b'K' * 8), (TDES, b'D' * 9, b'K' * 24), (AES, b'D' * 20, b'K' * 16),
            (AES, b'D', b'K' * 16),
            # SM4 reads 16 key bytes; a shorter key is refused rather than overread
            (SM4, b'D' * 16, b'K' * 15), (SM4, b'D' * 16, b''),
        ]
        for alg, data, key in cases:
            for mode, iv in ((ECB, None), (CBC, b'I' * 16)):
                for direction in (ENC, DEC):
                    self.assertRaisesMessage(RuntimeError, FAILED, cryvane.symmetric_cipher,
                                             alg, data, key, iv, direction, mode)
        self.assertRaisesMessage(RuntimeError, FAILED, cryvane.des_ecb_enc, b'D' * 8, b'K' * 16)

    def test_short_iv_refused_per_block_size(self):
        for alg, key in ((DES, b'K' * 8), (TDES, b'K' * 24), (AES, b'K' * 16), (SM4, b'K' * 16)):
            block = BLOCK[alg]
            message = 'CBC mode needs an IV of at least %d bytes' % block
            data = b'D' * block
            for iv in (b'I', b'I' * (block - 1)):
                for direction in (ENC, DEC):
                    self.assertRaisesMessage(ValueError, message, cryvane.symmetric_cipher,
                                             alg, data, key, iv, direction, CBC)
                    self.assertRaisesMessage(ValueError, message,
                                             shortcut(alg, CBC, direction), data, key, iv)
            # A short text IV: under 2.7 its default-encoded bytes are as short;
            # under 3 text is no IV at all. A shortcut takes byte strings only.
            text_iv = u'I' * (block - 1)
            for direction in (ENC, DEC):
                if PY2:
                    self.assertRaisesMessage(ValueError, message, cryvane.symmetric_cipher,
                                             alg, data, key, text_iv, direction, CBC)
                else:
                    with self.assertRaises(TypeError) as cm:
                        cryvane.symmetric_cipher(alg, data, key, text_iv, direction, CBC)
                    self.assertIs(type(cm.exception), TypeError)
                self.assertArgumentError(shortcut(alg, CBC, direction), data, key, text_iv)
            # the IV length is checked before the key: a wrong key still gets the IV message
            self.assertRaisesMessage(ValueError, message, cryvane.symmetric_cipher,
                                     alg, data, b'K', b'I', ENC, CBC)
            # ECB never looks at the length of an IV it does not use
            cryvane.symmetric_cipher(alg, data, key, b'I', ENC, ECB)

    def test_empty_iv_in_a_cbc_shortcut(self):
        for alg in (DES, TDES, AES, SM4):
            for direction in (ENC, DEC):
                self.assertRaisesMessage(ValueError, NEEDS_IV, shortcut(alg, CBC, direction),
                                         b'D' * 16, b'K' * 16, b'')

    def test_lengths_beyond_signed_32_bits_refused_before_work(self):
        # One 2 GiB string serves both wrappers that take lengths (OMAC too).
        huge = b'\0' * 2 ** 31
        try:
            for alg, key in ((AES, b'K' * 16), (SM4, b'K' * 16)):
                with self.assertRaises(ValueError) as cm:
                    cryvane.symmetric_cipher(alg, huge, key, None, ENC, ECB)
                self.assertIn('data', str(cm.exception))
                with self.assertRaises(ValueError) as cm:
                    cryvane.symmetric_cipher(alg, b'D' * 16, huge, None, ENC, ECB)
                self.assertIn('key', str(cm.exception))
            with self.assertRaises(ValueError):
                cryvane.aes_cbc_dec(huge, b'K' * 16, b'I' * 16)
            with self.assertRaises(ValueError) as cm:
                cryvane.omac(AES, huge, b'K' * 16)
            self.assertIn('data', str(cm.exception))
            with self.assertRaises(ValueError) as cm:
                cryvane.omac(AES, b'abc', huge)
            self.assertIn('key', str(cm.exception))
        finally:
            del huge


class IvArgument(Crypt):
    def test_any_false_or_string_iv_is_ignored_in_ecb(self):
        for alg, key in ((DES, b'K' * 8), (TDES, b'K' * 16), (AES, b'K' * 32), (SM4, b'K' * 16)):
            data = unbound(4 * BLOCK[alg])
            ivs = [None, 0, b'', u'', False, b'x', b'I' * 64]
            if PY2:
                ivs.append(u'iv')   # its default-encoded bytes, then unused
            else:
                # a true text IV is refused even where the mode would not use it
                with self.assertRaises(TypeError) as cm:
                    cryvane.symmetric_cipher(alg, data, key, u'iv', ENC, ECB)
                self.assertIs(type(cm.exception), TypeError)
            outputs = set(cryvane.symmetric_cipher(alg, data, key, iv, ENC, ECB) for iv in ivs)
            self.assertEqual(outputs, set([shortcut(alg, ECB, ENC)(data, key)]))

    def test_true_non_string_iv_raises_type_error_before_any_work(self):
        # The key is wrong for DES: had any cipher work run, RuntimeError would win.
        for mode in (ECB, CBC):
            for iv in (5, 1.5, [1], bytearray(b'I' * 8), object(), True):
                with self.assertRaises(TypeError):
                    cryvane.symmetric_cipher(DES, b'D' * 8, b'K' * 3, iv, ENC, mode)

    def test_truth_test_error_propagates_unchanged(self):
        for mode in (ECB, CBC):
            with self.assertRaises(ZeroDivisionError) as cm:
                cryvane.symmetric_cipher(AES, b'D' * 16, b'K' * 16, Raises(), ENC, mode)
            self.assertEqual(str(cm.exception), 'no truth here')

    def test_iv_that_turns_false_is_refused_in_cbc(self):
        # asked once for the mode check and again before use: both answers count
        self.assertRaisesMessage(ValueError, NEEDS_IV, cryvane.symmetric_cipher,
                                 AES, b'D' * 16, b'K' * 16, FlipFlop(), ENC, CBC)

    def test_text_iv_is_encoded_under_2_and_refused_under_3(self):
        data, key = unbound(16), unbound(8)
        if PY2:
            # unicode gives its default-encoded bytes
            self.assertEqual(cryvane.symmetric_cipher(DES, data, key, u'12345678', ENC, CBC),
                             cryvane.des_cbc_enc(data, key, b'12345678'))
            for mode in (ECB, CBC):
                with self.assertRaises(UnicodeEncodeError):
                    cryvane.symmetric_cipher(DES, data, key, u'\xe9' * 8, ENC, mode)
            return
        # str is text, never bytes: refused in either mode, before any work
        # (the DES key is wrong as well)
        for mode in (ECB, CBC):
            for iv in (u'12345678', u'\xe9' * 8, u'I' * 16):
                for k in (key, b'K' * 3):
                    with self.assertRaises(TypeError) as cm:
                        cryvane.symmetric_cipher(DES, data, k, iv, ENC, mode)
                    self.assertIs(type(cm.exception), TypeError)

    def test_only_the_first_block_of_a_long_iv_is_used(self):
        for alg, key in ((DES, b'K' * 8), (TDES, b'K' * 24), (AES, b'K' * 16), (SM4, b'K' * 16)):
            block, data = BLOCK[alg], unbound(3 * BLOCK[alg])
            iv = unbound(block)
            for direction in (ENC, DEC):
                self.assertEqual(self.crypt(alg, CBC, direction, data, key, iv + b'tail' * 5),
                                 self.crypt(alg, CBC, direction, data, key, iv))

    def test_caller_iv_and_key_are_not_written(self):
        for alg, key_len in ((DES, 8), (TDES, 16), (AES, 16), (SM4, 16)):
            iv, key, data = unbound(BLOCK[alg]), unbound(key_len), unbound(5 * BLOCK[alg])
            iv_copy, key_copy = hexstr(iv), hexstr(key)
            for direction in (ENC, DEC):
                self.crypt(alg, CBC, direction, data, key, iv)
            self.assertEqual((hexstr(iv), hexstr(key)), (iv_copy, key_copy))

    def test_none_iv_to_a_cbc_shortcut_fails_in_the_binding_layer(self):
        for name in ('des_cbc_enc', 'aes_cbc_dec', 'sm4_cbc_enc'):
            with self.assertRaises(TypeError) as cm:
                getattr(cryvane, name)(b'D' * 16, b'K' * 16, None)
            self.assertEqual(type(cm.exception).__name__, 'ArgumentError')
        self.assertRaisesMessage(ValueError, NEEDS_IV, cryvane.symmetric_cipher,
                                 DES, b'D' * 8, b'K' * 8, None, ENC, CBC)


class Behaviour(Crypt):
    def test_empty_data_for_every_algorithm_mode_and_direction(self):
        for alg in (DES, TDES, AES, SM4):
            for key_len in KEY_SIZES[alg]:
                for mode in (ECB, CBC):
                    for direction in (ENC, DEC):
                        self.assertEqual(self.crypt(alg, mode, direction, b'', b'K' * key_len,
                                                    b'I' * 16 if mode == CBC else None), b'')

    def test_two_key_triple_des_and_its_degenerate_forms(self):
        data, iv = unbound(40), unbound(8)
        k1, k2 = unbound(8), unbound(8)
        for mode in (ECB, CBC):
            for direction in (ENC, DEC):
                self.assertEqual(self.crypt(TDES, mode, direction, data, k1 + k2, iv),
                                 self.crypt(TDES, mode, direction, data, k1 + k2 + k1, iv))
                self.assertEqual(self.crypt(TDES, mode, direction, data, k1 + k1, iv),
                                 self.crypt(DES, mode, direction, data, k1, iv))

    def test_round_trips_through_the_shortcuts(self):
        for alg in (DES, TDES, AES, SM4):
            for key_len in KEY_SIZES[alg]:
                key, iv = unbound(key_len), unbound(BLOCK[alg])
                for blocks in (1, 2, 33):
                    data = unbound(blocks * BLOCK[alg])
                    ct = self.crypt(alg, ECB, ENC, data, key)
                    self.assertNotEqual(ct, data)
                    self.assertEqual(self.crypt(alg, ECB, DEC, ct, key), data)
                    ct = self.crypt(alg, CBC, ENC, data, key, iv)
                    self.assertEqual(self.crypt(alg, CBC, DEC, ct, key, iv), data)

    def test_sm4_partial_last_block_returns_exactly_the_data_length(self):
        key, iv = unbound(16), unbound(16)
        for mode in (ECB, CBC):
            for direction in (ENC, DEC):
                for size in (1, 15, 17, 20, 31, 33):
                    data = unbound(size)
                    out = self.crypt(SM4, mode, direction, data, key, iv)
                    self.assertEqual(len(out), size)
                    whole = size - size % 16
                    self.assertEqual(out[:whole],
                                     self.crypt(SM4, mode, direction, data[:whole], key, iv))

    def test_sm4_reads_the_first_16_key_bytes(self):
        key, data, iv = unbound(16), unbound(32), unbound(16)
        for mode in (ECB, CBC):
            self.assertEqual(self.crypt(SM4, mode, ENC, data, key + unbound(16), iv),
                             self.crypt(SM4, mode, ENC, data, key, iv))

    def test_equal_plaintext_blocks_differ_only_in_cbc(self):
        for alg in (DES, AES, SM4):
            block, key = BLOCK[alg], b'K' * KEY_SIZES[alg][0]
            data = b'P' * block * 3
            ecb = self.crypt(alg, ECB, ENC, data, key)
            self.assertEqual(len(set(ecb[i:i + block] for i in range(0, len(ecb), block))), 1)
            cbc = self.crypt(alg, CBC, ENC, data, key, b'I' * block)
            self.assertEqual(len(set(cbc[i:i + block] for i in range(0, len(cbc), block))), 3)

    def test_selectors_accept_constants_ints_longs_and_bools(self):
        data, key = unbound(16), unbound(16)
        expected = cryvane.aes_ecb_dec(data, key)
        for args in ((AES, DEC, ECB), (2, 1, 0), (long_type(2), long_type(1), long_type(0)), (2, True, False)):
            alg, direction, mode = args
            self.assertEqual(cryvane.symmetric_cipher(alg, data, key, None, direction, mode), expected)
        with self.assertRaises(OverflowError):
            cryvane.symmetric_cipher(2 ** 31, data, key, None, 0, 0)
        with self.assertRaises(OverflowError):
            cryvane.symmetric_cipher(2, data, key, None, 0, -2 ** 31 - 1)
        with self.assertRaises(TypeError):
            cryvane.symmetric_cipher(2.0, data, key, None, 0, 0)

    def test_bytes_subclass_arguments(self):
        class Bytes(bytes):
            pass
        data, key, iv = unbound(32), unbound(16), unbound(16)
        self.assertEqual(cryvane.aes_cbc_enc(Bytes(data), Bytes(key), Bytes(iv)),
                         cryvane.aes_cbc_enc(data, key, iv))

    def test_keywords(self):
        data, key, iv = unbound(16), unbound(16), unbound(16)
        expected = cryvane.aes_cbc_enc(data, key, iv)
        self.assertEqual(cryvane.symmetric_cipher(mode=CBC, enc_dec=ENC, iv=iv, key=key, data=data,
                                                  alg_type=AES), expected)
        self.assertEqual(cryvane.symmetric_cipher(AES, data, key, enc_dec=ENC, mode=CBC, iv=iv), expected)
        self.assertEqual(cryvane.aes_cbc_enc(iv=iv, data=data, key=key), expected)
        self.assertEqual(cryvane.aes_ecb_enc(data, key=key), cryvane.aes_ecb_enc(data, key))
        refused = [
            lambda: cryvane.aes_ecb_enc(data, key, iv=iv),        # ECB shortcuts take no iv
            lambda: cryvane.aes_ecb_enc(data, key, iv),
            lambda: cryvane.aes_cbc_enc(data, key),               # nothing has a default
            lambda: cryvane.aes_cbc_enc(data, key, iv, mode=CBC),
            lambda: cryvane.aes_cbc_enc(data, key, IV=iv),
            lambda: cryvane.aes_cbc_enc(data, key, data=data),
            lambda: cryvane.symmetric_cipher(AES, data, key, iv, ENC),
            lambda: cryvane.symmetric_cipher(AES, data, key, iv, ENC, CBC, alg_type=AES),
            lambda: cryvane.aes_ecb_enc(u'x' * 16, key),
            lambda: cryvane.symmetric_cipher(AES, bytearray(data), key, None, ENC, ECB),
            lambda: cryvane.symmetric_cipher(AES, data, None, None, ENC, ECB),
        ]
        for call in refused:
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertEqual(type(cm.exception).__name__, 'ArgumentError')


if __name__ == '__main__':
    unittest.main()
