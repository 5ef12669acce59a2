"""The module as Python sees it: namespace, constants, and the call
conventions every function shares (argument matching, conversion, errors)."""
import subprocess
import sys
import unittest

import cryvane
from support import TestCase

# (name, keywords, docstring) in registration order; general functions are
# published twice, cryvane_<name> first.
GENERAL = [
    ('hash', ('hash_type', 'data'), 'Get hash value of a data. Use cryvane.HASH_xxx for hash_type.'),
    ('symmetric_cipher', ('alg_type', 'data', 'key', 'iv', 'enc_dec', 'mode'), 'Do symmetirc cipher'),
    ('random', ('length',), 'Generate a random string'),
    ('omac', ('alg_type', 'data', 'key'), 'Do OMAC'),
    ('gen_prime', ('bitsLen',), 'Generate a prime, the argument is length in bits.'),
    ('rsa_keypair', ('bitsLen', 'E'),
     'Generage a RSA keypair. If E is given as empty string, 0x010001 will be used.'),
    ('rsa_std_cipher', ('M', 'E', 'N'), 'Do RSA Standard cipher. E cannot be empty string.'),
    ('rsa_crt_cipher', ('C', 'P', 'Q', 'DP', 'DQ', 'QINV'), 'Do RSA CRT cipher.'),
]
SHORTCUTS = [(name, ('data',), 'Generate %s of data.' % name.upper())
             for name in ('md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512')]
for alg, label in (('des', 'DES'), ('des3', '3DES'), ('aes', 'AES'), ('sm4', 'SM4')):
    for mode in ('ecb', 'cbc'):
        for direction, word in (('enc', 'encryption'), ('dec', 'decryption')):
            keywords = ('data', 'key', 'iv') if mode == 'cbc' else ('data', 'key')
            SHORTCUTS.append(('%s_%s_%s' % (alg, mode, direction), keywords,
                              'Do %s %s %s.' % (label, mode.upper(), word)))

FUNCTIONS = []
for name, keywords, doc in GENERAL:
    FUNCTIONS.append(('cryvane_' + name, keywords, doc))
    FUNCTIONS.append((name, keywords, doc))
FUNCTIONS += SHORTCUTS

CONSTANTS = [
    ('CRYVANE_VERSION', 263), ('BLOCK_CIPHER_DES', 0), ('BLOCK_CIPHER_3DES', 1),
    ('BLOCK_CIPHER_AES', 2), ('BLOCK_CIPHER_SM4', 3), ('CIPHER_ENC', 0), ('CIPHER_DEC', 1),
    ('MODE_ECB', 0), ('MODE_CBC', 1), ('MODE_CTR', 2), ('MODE_CFB', 3), ('MODE_OFB', 4),
    ('HASH_MD5', 0), ('HASH_SHA1', 1), ('HASH_SHA224', 2), ('HASH_SHA256', 3),
    ('HASH_SHA384', 4), ('HASH_SHA512', 5), ('EC_VERIFY_YES', 1), ('EC_VERIFY_NO', 0),
    ('NIST_192', 0), ('NIST_224', 1), ('NIST_256', 2), ('NIST_384', 3), ('NIST_521', 4),
    ('GUOM_256', 5),
]

ABC_SHA1 = 'a9993e364706816aba3e25717850c26c9cd0d89d'.decode('hex')


class Namespace(TestCase):
    def test_exactly_the_published_names(self):
        ours = set(n for n in dir(cryvane) if not n.startswith('__'))
        expected = set(n for n, _, _ in FUNCTIONS) | set(n for n, _ in CONSTANTS) | {'const'}
        self.assertEqual(ours, expected)
        self.assertEqual(len(FUNCTIONS), 38)
        self.assertIsNone(cryvane.__doc__)

    def test_docstrings_and_keywords(self):
        for name, keywords, doc in FUNCTIONS:
            fn = getattr(cryvane, name)
            self.assertIn(doc, fn.__doc__, name)
            # the generated signature line names every keyword in order
            signature = fn.__doc__.strip().splitlines()[0]
            positions = [signature.find(')%s' % k) for k in keywords]
            self.assertTrue(all(p > 0 for p in positions), (name, signature))
            self.assertEqual(positions, sorted(positions), name)

    def test_long_and_short_names_are_separate_objects(self):
        for name, _, _ in GENERAL:
            self.assertIsNot(getattr(cryvane, name), getattr(cryvane, 'cryvane_' + name))
        self.assertEqual(cryvane.hash(1, 'abc'), cryvane.cryvane_hash(1, 'abc'))


class Constants(TestCase):
    def test_values_names_and_type(self):
        for name, value in CONSTANTS:
            c = getattr(cryvane, name)
            self.assertIs(c, getattr(cryvane.const, name))
            self.assertIsInstance(c, cryvane.const)
            self.assertIsInstance(c, int)
            self.assertEqual(c, value)
            self.assertEqual(str(c), name)
            self.assertEqual(repr(c), 'cryvane.const.' + name)
        self.assertEqual('%d' % cryvane.CRYVANE_VERSION, '263')
        self.assertEqual(int(cryvane.CRYVANE_VERSION), 263)
        self.assertIs(type(cryvane.HASH_SHA1 + 1), int)

    def test_shared_values_are_distinct_instances(self):
        zeros = [cryvane.BLOCK_CIPHER_DES, cryvane.CIPHER_ENC, cryvane.MODE_ECB,
                 cryvane.HASH_MD5, cryvane.EC_VERIFY_NO, cryvane.NIST_192]
        self.assertEqual(len(set(map(id, zeros))), 6)
        self.assertEqual(set(map(str, zeros)), {'BLOCK_CIPHER_DES', 'CIPHER_ENC', 'MODE_ECB',
                                                'HASH_MD5', 'EC_VERIFY_NO', 'NIST_192'})
        # the value -> constant table keeps the name added last for each value
        self.assertEqual(dict((v, str(c)) for v, c in cryvane.const.values.items()),
                         {0: 'NIST_192', 1: 'NIST_224', 2: 'NIST_256', 3: 'NIST_384',
                          4: 'NIST_521', 5: 'GUOM_256', 263: 'CRYVANE_VERSION'})


class MyInt(int):
    pass


class MyLong(long):
    pass


class MyStr(str):
    pass


class LyingStr(str):
    """A str subclass whose __len__ is not the length of its bytes."""
    def __len__(self):
        return 4096


class CallConventions(TestCase):
    def test_integer_forms_accepted(self):
        for selector in (cryvane.HASH_SHA1, 1, True, 1L, MyInt(1), MyLong(1)):
            self.assertEqual(cryvane.hash(selector, 'abc'), ABC_SHA1, repr(selector))

    def test_wrong_types_are_argument_errors(self):
        for args in ((1.0, 'abc'), ('1', 'abc'), (None, 'abc'), (1, u'abc'), (1, bytearray('abc')),
                     (1, buffer('abc')), (1, None), (1, 5)):
            with self.assertRaises(TypeError) as cm:
                cryvane.hash(*args)
            self.assertEqual(type(cm.exception).__name__, 'ArgumentError')
            self.assertEqual(type(cm.exception).__module__, 'Boost.Python')
        with self.assertRaises(TypeError):
            cryvane.sha256(u'abc')

    def test_str_subclass_is_a_byte_string(self):
        self.assertEqual(cryvane.hash(1, MyStr('abc')), ABC_SHA1)
        self.assertEqual(cryvane.sha1(MyStr('abc')), ABC_SHA1)

    def test_overridden_len_does_not_change_what_is_read(self):
        key = '0123456789abcdef'
        block = 'sixteen byte msg'
        self.assertEqual(cryvane.hash(1, LyingStr('abc')), ABC_SHA1)
        self.assertEqual(cryvane.aes_ecb_enc(LyingStr(block), LyingStr(key)),
                         cryvane.aes_ecb_enc(block, key))
        self.assertEqual(cryvane.omac(2, LyingStr(block), key), cryvane.omac(2, block, key))
        self.assertEqual(cryvane.rsa_std_cipher(LyingStr('\x02'), LyingStr('\x03'), LyingStr('\x0b')),
                         '\x08')

    def test_objects_posing_as_str_are_not_read_in_place(self):
        # isinstance trusts a __class__ override, as mock libraries use it;
        # such an object must not be read as if it were a string.
        class Fake(object):
            __class__ = str

        class FakeUnicode(unicode):
            __class__ = str

        self.assertRaises(TypeError, cryvane.sha256, Fake())
        self.assertRaises(TypeError, cryvane.omac, 2, Fake(), '0123456789abcdef')
        self.assertRaises(TypeError, cryvane.rsa_std_cipher, '\x02', Fake(), '\x0b')
        # unicode gives its default-encoded bytes, exactly as many as it holds
        data = u'A' * 200000
        self.assertEqual(cryvane.aes_ecb_enc(FakeUnicode(data), '0123456789abcdef'),
                         cryvane.aes_ecb_enc(str(data), '0123456789abcdef'))
        self.assertRaises(UnicodeEncodeError, cryvane.sha1, FakeUnicode(u'\xe9'))
        # An instance with an attribute of its own once crashed the process:
        # run it where a crash cannot take the test run with it.
        probe = ('import cryvane\n'
                 'class F(object): __class__ = str\n'
                 'f = F(); f.x = 1\n'
                 'try:\n'
                 '    cryvane.md5(f)\n'
                 'except TypeError:\n'
                 '    print("TypeError")\n')
        child = subprocess.Popen([sys.executable, '-c', probe], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        out, err = child.communicate()
        self.assertEqual((child.returncode, out.strip()), (0, b'TypeError'), err)

    def test_integer_range(self):
        cases = [
            (2 ** 31, OverflowError), (-2 ** 31 - 1, OverflowError), (2 ** 64, OverflowError),
            (-2 ** 64, OverflowError), (2 ** 31 - 1, ValueError), (-2 ** 31, ValueError),
        ]
        for value, exc in cases:
            self.assertRaises(exc, cryvane.hash, value, 'abc')
            self.assertRaises(exc, cryvane.random, value if exc is OverflowError else -1)
        self.assertRaisesMessage(ValueError, 'The hash_type value is wrong.', cryvane.hash, 2 ** 31 - 1, 'abc')
        self.assertRaisesMessage(ValueError, 'The hash_type value is wrong.', cryvane.hash, -2 ** 31, 'abc')

    def test_arity_and_keywords(self):
        self.assertEqual(cryvane.hash(hash_type=1, data='abc'), ABC_SHA1)
        self.assertEqual(cryvane.hash(data='abc', hash_type=cryvane.HASH_SHA1), ABC_SHA1)
        self.assertEqual(cryvane.hash(1, data='abc'), ABC_SHA1)
        self.assertEqual(cryvane.md5(data=''), 'd41d8cd98f00b204e9800998ecf8427e'.decode('hex'))
        bad = [
            ((1, 'abc'), {'hash_type': 1}),   # duplicate
            ((1,), {'hash_type': 1}),          # duplicate, one missing
            ((1,), {'dta': 'abc'}),            # unknown keyword
            ((1,), {}),                        # too few
            ((1, 'abc', 'x'), {}),             # too many
            ((), {}),
        ]
        for args, kwargs in bad:
            self.assertRaises(TypeError, cryvane.hash, *args, **kwargs)
        self.assertRaises(TypeError, cryvane.md5, 'abc', hash_type=1)
        self.assertRaises(TypeError, cryvane.random)
        self.assertRaises(TypeError, cryvane.random, 1, 2)

    def test_argument_error_message_shape(self):
        with self.assertRaises(TypeError) as cm:
            cryvane.hash(1.0, data='abc')
        lines = str(cm.exception).split('\n')
        self.assertEqual(lines[0], 'Python argument types in')
        self.assertEqual(lines[1], '    cryvane.hash(float)')    # keywords are not listed
        self.assertEqual(lines[2], 'did not match C++ signature:')
        self.assertTrue(lines[3].startswith('    hash('), lines[3])
        self.assertIn('hash_type', lines[3])
        self.assertIn('data', lines[3])

    def test_wrapper_messages_are_exact(self):
        self.assertRaisesMessage(ValueError, 'The hash_type value is wrong.', cryvane.hash, 6, 'abc')
        self.assertRaisesMessage(ValueError, 'The length value is wrong.', cryvane.random, 0)

    def test_failed_calls_keep_reference_counts(self):
        data, selector, bad = 'refcount probe %d' % id(self), 10 ** 6 + 7, 10 ** 12
        self.assertRefcountsKept(cryvane.hash, selector, data)   # ValueError
        self.assertRefcountsKept(cryvane.hash, bad, data)        # OverflowError
        self.assertRefcountsKept(cryvane.hash, 1.5, data)        # ArgumentError
        self.assertRefcountsKept(cryvane.hash, 1, data)          # success
        self.assertRefcountsKept(cryvane.random, -selector)
        before = sys.getrefcount(data)
        for _ in range(1000):
            try:
                cryvane.hash(hash_type=99, data=data)
            except ValueError:
                pass
        self.assertEqual(sys.getrefcount(data), before)


if __name__ == '__main__':
    unittest.main()
