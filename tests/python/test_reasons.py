"""Failures say why: every ValueError and RuntimeError the module raises keeps
its documented message, its built-in class and args == (message,), and
carries the reason beside it, as the attribute `reason` and, from Python 3.11
on, as an exception note. Errors the interpreter or the binding layer raise
are left as they are."""
import sys
import traceback
import unittest

import cryvane
from support import PY2, TestCase

DES, TDES, AES, SM4 = (cryvane.BLOCK_CIPHER_DES, cryvane.BLOCK_CIPHER_3DES,
                       cryvane.BLOCK_CIPHER_AES, cryvane.BLOCK_CIPHER_SM4)
ENC, ECB, CBC = cryvane.CIPHER_ENC, cryvane.MODE_ECB, cryvane.MODE_CBC
HAS_NOTES = sys.version_info >= (3, 11)

CIPHER = 'cryvane_symmetric_cipher() failed.'
OMAC = 'cryvane_omac() failed.'
AES_KEYS = 'AES keys are 16, 24 or 32 bytes; this one is %d'
ALGS = 'BLOCK_CIPHER_DES (0), BLOCK_CIPHER_3DES (1), BLOCK_CIPHER_AES (2)'
IV_16 = 'CBC mode takes one block of IV, 16 bytes for AES'
SAME_LENGTH = 'P, Q, DP, DQ and QINV must be equally long'
D, K, I = b'D', b'K', b'I'

# (function, arguments, class, message, reason)
FAILURES = [
    # the cipher dispatch: the key is looked at before the data, as the
    # dispatch itself does
    (cryvane.aes_ecb_enc, (D * 16, K * 15), RuntimeError, CIPHER, AES_KEYS % 15),
    (cryvane.aes_cbc_dec, (D * 16, b'', I * 16), RuntimeError, CIPHER, AES_KEYS % 0),
    (cryvane.symmetric_cipher, (AES, D * 17, K * 15, None, ENC, ECB), RuntimeError, CIPHER, AES_KEYS % 15),
    (cryvane.aes_cbc_dec, (D * 17, K * 16, I * 16), RuntimeError, CIPHER,
     'the data is not a whole number of 16-byte blocks (17 bytes)'),
    (cryvane.des_ecb_enc, (D * 8, K * 16), RuntimeError, CIPHER, 'DES keys are 8 bytes; this one is 16'),
    (cryvane.des3_cbc_enc, (D * 8, K * 20, I * 8), RuntimeError, CIPHER,
     'triple DES keys are 16 or 24 bytes; this one is 20'),
    (cryvane.des3_ecb_dec, (D * 9, K * 16), RuntimeError, CIPHER,
     'the data is not a whole number of 8-byte blocks (9 bytes)'),
    (cryvane.sm4_ecb_enc, (D * 5, K * 15), RuntimeError, CIPHER, 'SM4 keys are at least 16 bytes; this one is 15'),
    (cryvane.cryvane_symmetric_cipher, (SM4, D * 3, b'', I * 16, ENC, CBC), RuntimeError, CIPHER,
     'SM4 keys are at least 16 bytes; this one is 0'),
    # OMAC: SM4 and a bad key size share one status; the wrapper tells them apart
    (cryvane.omac, (SM4, b'abc', K * 16), RuntimeError, OMAC, 'OMAC takes DES, triple DES or AES; SM4 is not one'),
    (cryvane.omac, (SM4, b'', b''), RuntimeError, OMAC, 'OMAC takes DES, triple DES or AES; SM4 is not one'),
    (cryvane.omac, (AES, b'abc', K * 15), RuntimeError, OMAC, AES_KEYS % 15),
    (cryvane.cryvane_omac, (TDES, b'', K * 8), RuntimeError, OMAC,
     'triple DES keys are 16 or 24 bytes; this one is 8'),
    # selectors and IVs
    (cryvane.hash, (6, b'abc'), ValueError, 'The hash_type value is wrong.',
     'hash_type is 6; it takes HASH_MD5 (0) to HASH_SHA512 (5)'),
    (cryvane.random, (0,), ValueError, 'The length value is wrong.', 'length is 0; it must be at least 1'),
    (cryvane.symmetric_cipher, (4, D * 16, K * 16, None, ENC, ECB), ValueError, 'The alg_type value is wrong.',
     'alg_type is 4; it takes %s or BLOCK_CIPHER_SM4 (3)' % ALGS),
    (cryvane.omac, (-1, b'', b''), ValueError, 'The alg_type value is wrong.',
     'alg_type is -1; it takes BLOCK_CIPHER_DES (0), BLOCK_CIPHER_3DES (1) or BLOCK_CIPHER_AES (2)'),
    (cryvane.symmetric_cipher, (AES, D * 16, K * 16, None, 2, ECB), ValueError, 'The enc_dec value is wrong.',
     'enc_dec is 2; it takes CIPHER_ENC (0) or CIPHER_DEC (1)'),
    (cryvane.symmetric_cipher, (AES, D * 16, K * 16, None, ENC, cryvane.MODE_CFB), ValueError,
     'The mode value is wrong.',
     'mode is MODE_CFB (3), which is published but not offered; it takes MODE_ECB (0) or MODE_CBC (1)'),
    (cryvane.symmetric_cipher, (AES, D * 16, K * 16, None, ENC, 9), ValueError, 'The mode value is wrong.',
     'mode is 9; it takes MODE_ECB (0) or MODE_CBC (1)'),
    (cryvane.symmetric_cipher, (AES, D * 16, K * 16, None, ENC, CBC), ValueError, 'CBC mode needs an IV',
     'iv is None; ' + IV_16),
    (cryvane.symmetric_cipher, (AES, D * 16, K * 16, 0, ENC, CBC), ValueError, 'CBC mode needs an IV',
     'iv is a false int value; ' + IV_16),
    (cryvane.aes_cbc_enc, (D * 16, K * 16, b''), ValueError, 'CBC mode needs an IV',
     'iv is a false %s value; %s' % (bytes.__name__, IV_16)),
    (cryvane.des_cbc_enc, (D * 8, K * 8, I * 5), ValueError, 'CBC mode needs an IV of at least 8 bytes',
     'this IV is 5 bytes; DES in CBC mode uses the first 8'),
    # primes and RSA
    (cryvane.gen_prime, (1,), RuntimeError, 'cryvane_gen_prime() failed.',
     'a prime with its two top bits set has at least 2 bits; bitsLen is 1'),
    (cryvane.gen_prime, (0,), ValueError, 'The bitsLen value is wrong.',
     'bitsLen is 0; it must be from 1 to 536870912 (2^29)'),
    (cryvane.rsa_keypair, (1000, b''), ValueError, 'The bitsLen value is wrong.',
     'bitsLen is 1000; it must be a positive multiple of 16, at most 536870912 (2^29)'),
    (cryvane.rsa_keypair, (512, b'\x09'), RuntimeError, 'cryvane_rsa_keypair() failed.',
     'E must be an odd prime; 9 is not'),
    (cryvane.rsa_keypair, (512, b'\x00\x02'), RuntimeError, 'cryvane_rsa_keypair() failed.',
     'E must be an odd prime; 2 is not'),
    (cryvane.rsa_keypair, (512, b'\x01' * 9), RuntimeError, 'cryvane_rsa_keypair() failed.',
     'E must be an odd prime; this one (9 bytes) is not'),
    (cryvane.rsa_std_cipher, (b'\x00\x00\x05', b'\x03', b'\x0b\x00'), ValueError, 'Length of M > N.',
     'M is 3 bytes and N 2; M may be at most as long as N'),
    (cryvane.rsa_std_cipher, (b'\x05', b'\x03', b'\x00\x00'), RuntimeError, 'cryvane_rsa_std_cipher() failed.',
     'N is zero; the modulus must be above zero'),
    (cryvane.rsa_crt_cipher, (b'\x01', b'\x00\x0b', b'\x00\x1d', b'\x00\x07', b'\x13', b'\x00\x08'), ValueError,
     'The length of P, Q, DP, DQ, QINV may be incorrect.', 'P is 2 bytes but DQ is 1; ' + SAME_LENGTH),
    (cryvane.rsa_crt_cipher, (b'\x01', b'\x0b', b'\x1d', b'\x07', b'\x13', b''), ValueError,
     'The length of P, Q, DP, DQ, QINV may be incorrect.', 'P is 1 bytes but QINV is 0; ' + SAME_LENGTH),
    (cryvane.rsa_crt_cipher, (b'abc', b'\x0b', b'\x1d', b'\x07', b'\x13', b'\x08'), ValueError,
     'Length of C > N.', "C is 3 bytes; N = P * Q is taken to be 2, twice P's 1"),
    (cryvane.rsa_crt_cipher, (b'a', b'\x0b', b'\x00', b'\x07', b'\x13', b'\x08'), RuntimeError,
     'cryvane_rsa_crt_cipher() failed.', 'Q is zero; both primes must be above zero'),
    (cryvane.cryvane_rsa_crt_cipher, (b'', b'', b'', b'', b'', b''), RuntimeError,
     'cryvane_rsa_crt_cipher() failed.', 'P is zero; both primes must be above zero'),
]


class Raises(object):
    """An IV whose truth test fails."""
    def __bool__(self):
        raise ZeroDivisionError('no truth here')
    __nonzero__ = __bool__


def raised(fn, args):
    try:
        fn(*args)
    except Exception as e:   # the test looks at whatever came
        return e
    raise AssertionError('%s%r raised nothing' % (fn.__name__, args))


class Reasons(TestCase):
    def test_message_class_and_args_stay_and_the_reason_goes_beside_them(self):
        for fn, args, cls, message, reason in FAILURES:
            label = '%s%r' % (fn.__name__, args)
            e = raised(fn, args)
            self.assertIs(type(e), cls, label)
            self.assertEqual(e.args, (message,), label)
            self.assertEqual(str(e), message, label)
            self.assertEqual(e.reason, reason, label)
            self.assertIsInstance(e.reason, str, label)
            if PY2:
                self.assertEqual(e.message, message, label)
            if HAS_NOTES:
                self.assertEqual(e.__notes__, [reason], label)
            else:
                self.assertFalse(hasattr(e, '__notes__'), label)

    def test_tracebacks_print_the_note_only_where_notes_exist(self):
        e = raised(cryvane.aes_ecb_enc, (D * 16, K * 15))
        lines = traceback.format_exception_only(type(e), e)
        expected = ['RuntimeError: %s\n' % CIPHER]
        if HAS_NOTES:
            expected.append(AES_KEYS % 15 + '\n')
        self.assertEqual(lines, expected)

    def test_each_failure_gets_its_own_fresh_exception(self):
        first = raised(cryvane.aes_ecb_enc, (D * 16, K * 15))
        second = raised(cryvane.aes_ecb_enc, (D * 16, K * 17))
        self.assertEqual((first.reason, second.reason), (AES_KEYS % 15, AES_KEYS % 17))
        if HAS_NOTES:
            self.assertEqual(first.__notes__, [AES_KEYS % 15])

    def test_errors_not_raised_by_the_module_itself_are_left_alone(self):
        cases = [
            (cryvane.hash, (1.0, b'abc'), TypeError),           # the binding's ArgumentError
            (cryvane.aes_ecb_enc, (u'text', K * 16), TypeError),
            (cryvane.hash, (2 ** 31, b'abc'), OverflowError),
            # a true IV that is not bytes is refused by the interpreter before
            # the bad key is looked at
            (cryvane.symmetric_cipher, (DES, D * 8, K * 7, 5, ENC, ECB), TypeError),
            (cryvane.symmetric_cipher, (DES, D * 8, K * 8, Raises(), ENC, CBC), ZeroDivisionError),
        ]
        for fn, args, cls in cases:
            e = raised(fn, args)
            self.assertIsInstance(e, cls, (fn.__name__, args))
            self.assertFalse(hasattr(e, 'reason'), (fn.__name__, args))
            self.assertFalse(hasattr(e, '__notes__'), (fn.__name__, args))


if __name__ == '__main__':
    unittest.main()
