"""The module as Python sees it: namespace, constants, and the call
conventions every function shares (argument matching, conversion, errors)."""
import struct
import subprocess
import sys
import unittest

import cryvane
import vectors
from support import PY2, TestCase, long_type, text_type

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

ABC_SHA1 = vectors.unhex('a9993e364706816aba3e25717850c26c9cd0d89d')

# For each of the 38 functions: a call that succeeds, and the positions of its
# byte-string parameters. The iv of symmetric_cipher is any object (its truth
# value decides; test_ciphers covers it), so it is not one of them.
# rsa_crt_cipher's key: p = 11, q = 29, d = 187 (e = 3), dP = 7, dQ = 19, qInv = 8.
CRT_ARGS = (b'\x01\x00', b'\x0b', b'\x1d', b'\x07', b'\x13', b'\x08')
CALLS = {
    'hash': ((cryvane.HASH_SHA1, b'abc'), (1,)),
    'symmetric_cipher': ((cryvane.BLOCK_CIPHER_AES, b'D' * 16, b'K' * 16, b'I' * 16,
                          cryvane.CIPHER_ENC, cryvane.MODE_CBC), (1, 2)),
    'random': ((16,), ()),
    'omac': ((cryvane.BLOCK_CIPHER_AES, b'abc', b'K' * 16), (1, 2)),
    'gen_prime': ((16,), ()),
    'rsa_keypair': ((64, b'\x01\x00\x01'), (1,)),
    'rsa_std_cipher': ((b'\x02', b'\x03', b'\x0b'), (0, 1, 2)),
    'rsa_crt_cipher': (CRT_ARGS, (0, 1, 2, 3, 4, 5)),
}
for _name in list(CALLS):
    CALLS['cryvane_' + _name] = CALLS[_name]
for _name in ('md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512'):
    CALLS[_name] = ((b'abc',), (0,))
for _alg, _key in (('des', b'K' * 8), ('des3', b'K' * 24), ('aes', b'K' * 16), ('sm4', b'K' * 16)):
    for _direction in ('enc', 'dec'):
        CALLS['%s_ecb_%s' % (_alg, _direction)] = ((b'D' * 16, _key), (0, 1))
        CALLS['%s_cbc_%s' % (_alg, _direction)] = ((b'D' * 16, _key, b'I' * 16), (0, 1, 2))
# Only these draw random numbers: the same arguments give other bytes each call.
RANDOMISED = ('random', 'gen_prime', 'rsa_keypair')


def with_arg(args, position, value):
    return args[:position] + (value,) + args[position + 1:]


def shape(result):
    """The length of a result, or of each member of a tuple."""
    return [len(x) for x in result] if isinstance(result, tuple) else len(result)


class Namespace(TestCase):
    def test_exactly_the_published_names(self):
        ours = set(n for n in dir(cryvane) if not n.startswith('__'))
        expected = set(n for n, _, _ in FUNCTIONS) | set(n for n, _ in CONSTANTS) | {'const'}
        self.assertEqual(ours, expected)
        self.assertEqual(len(FUNCTIONS), 38)
        self.assertIsNone(cryvane.__doc__)
        # Of the double-underscore names, only __version__ is the module's
        # own; the rest are what the interpreter gives every extension module.
        interpreter = {'__doc__', '__file__', '__name__', '__package__', '__loader__', '__spec__'}
        self.assertEqual(set(n for n in dir(cryvane) if n.startswith('__')) - interpreter, {'__version__'})

    def test_version_string_spells_the_version_constant(self):
        self.assertIs(type(cryvane.__version__), str)
        self.assertEqual(cryvane.__version__, '1.0.7')
        self.assertEqual(cryvane.__version__, '.'.join('%x' % int(cryvane.CRYVANE_VERSION)))
        self.assertIsNone(cryvane.const.__doc__)

    def test_docstrings_and_keywords(self):
        for name, keywords, doc in FUNCTIONS:
            fn = getattr(cryvane, name)
            self.assertIn(doc, fn.__doc__, name)
            # the generated signature line names every keyword in order
            signature = fn.__doc__.strip().splitlines()[0]
            positions = [signature.find(')%s' % k) for k in keywords]
            self.assertTrue(all(p > 0 for p in positions), (name, signature))
            self.assertEqual(positions, sorted(positions), name)
            # ... with its Python type: byte strings are `str` under 2.7 and
            # `bytes` under 3, as is the result
            byte_positions = CALLS[name][1]
            types = [bytes.__name__ if i in byte_positions else
                     'object' if k == 'iv' and 'symmetric_cipher' in name else 'int'
                     for i, k in enumerate(keywords)]
            result = 'tuple' if name.endswith('rsa_keypair') else bytes.__name__
            self.assertEqual(signature, '%s( %s) -> %s :' % (
                name, ', '.join('(%s)%s' % pair for pair in zip(types, keywords)), result))

    def test_long_and_short_names_are_separate_objects(self):
        for name, _, _ in GENERAL:
            self.assertIsNot(getattr(cryvane, name), getattr(cryvane, 'cryvane_' + name))
        self.assertEqual(cryvane.hash(1, b'abc'), cryvane.cryvane_hash(1, b'abc'))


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


if PY2:
    class MyLong(long_type):
        pass


class MyBytes(bytes):
    pass


class MyText(text_type):
    pass


class LyingBytes(bytes):
    """A byte-string subclass whose __len__ is not the length of its bytes."""
    def __len__(self):
        return 4096


class CallConventions(TestCase):
    def test_integer_forms_accepted(self):
        selectors = [cryvane.HASH_SHA1, 1, True, long_type(1), MyInt(1)]
        if PY2:
            selectors.append(MyLong(1))
        for selector in selectors:
            self.assertEqual(cryvane.hash(selector, b'abc'), ABC_SHA1, repr(selector))
        # a subclass goes through the same range check as a plain int
        self.assertRaises(OverflowError, cryvane.hash, MyInt(2 ** 31), b'abc')

    def test_wrong_types_are_argument_errors(self):
        cases = [(1.0, b'abc'), ('1', b'abc'), (None, b'abc'), (1, u'abc'), (1, bytearray(b'abc')),
                 (1, memoryview(b'abc')), (1, None), (1, 5)]
        if PY2:
            cases.append((1, buffer(b'abc')))   # noqa: F821 (Python 2 only)
        for args in cases:
            self.assertArgumentError(cryvane.hash, *args)
        with self.assertRaises(TypeError):
            cryvane.sha256(u'abc')

    def test_bytes_subclass_is_a_byte_string(self):
        self.assertEqual(cryvane.hash(1, MyBytes(b'abc')), ABC_SHA1)
        self.assertEqual(cryvane.sha1(MyBytes(b'abc')), ABC_SHA1)

    def test_overridden_len_does_not_change_what_is_read(self):
        key = b'0123456789abcdef'
        block = b'sixteen byte msg'
        self.assertEqual(cryvane.hash(1, LyingBytes(b'abc')), ABC_SHA1)
        self.assertEqual(cryvane.aes_ecb_enc(LyingBytes(block), LyingBytes(key)),
                         cryvane.aes_ecb_enc(block, key))
        self.assertEqual(cryvane.omac(2, LyingBytes(block), key), cryvane.omac(2, block, key))
        self.assertEqual(cryvane.rsa_std_cipher(LyingBytes(b'\x02'), LyingBytes(b'\x03'), LyingBytes(b'\x0b')),
                         b'\x08')

    def test_objects_posing_as_str_are_not_read_in_place(self):
        # isinstance trusts a __class__ override, as mock libraries use it;
        # such an object must not be read as if it were a string.
        class Fake(object):
            __class__ = bytes

        class FakeText(text_type):
            __class__ = bytes

        self.assertRaises(TypeError, cryvane.sha256, Fake())
        self.assertRaises(TypeError, cryvane.omac, 2, Fake(), b'0123456789abcdef')
        self.assertRaises(TypeError, cryvane.rsa_std_cipher, b'\x02', Fake(), b'\x0b')
        data = u'A' * 200000
        if PY2:
            # unicode gives its default-encoded bytes, exactly as many as it holds
            self.assertEqual(cryvane.aes_ecb_enc(FakeText(data), b'0123456789abcdef'),
                             cryvane.aes_ecb_enc(str(data), b'0123456789abcdef'))
            self.assertRaises(UnicodeEncodeError, cryvane.sha1, FakeText(u'\xe9'))
        else:
            # text posing as bytes is still text: refused, never encoded or read
            for fake in (FakeText(data), FakeText(u'abc'), FakeText(u'\xe9')):
                self.assertRaises(TypeError, cryvane.aes_ecb_enc, fake, b'0123456789abcdef')
                self.assertRaises(TypeError, cryvane.sha1, fake)
                self.assertRaises(TypeError, cryvane.omac, 2, fake, b'0123456789abcdef')
                self.assertRaises(TypeError, cryvane.rsa_std_cipher, b'\x02', fake, b'\x0b')
        # An instance with an attribute of its own once crashed the process:
        # run it where a crash cannot take the test run with it.
        probe = ('import cryvane\n'
                 'class F(object): __class__ = bytes\n'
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
            self.assertRaises(exc, cryvane.hash, value, b'abc')
            self.assertRaises(exc, cryvane.random, value if exc is OverflowError else -1)
        self.assertRaisesMessage(ValueError, 'The hash_type value is wrong.', cryvane.hash, 2 ** 31 - 1, b'abc')
        self.assertRaisesMessage(ValueError, 'The hash_type value is wrong.', cryvane.hash, -2 ** 31, b'abc')

    def test_arity_and_keywords(self):
        self.assertEqual(cryvane.hash(hash_type=1, data=b'abc'), ABC_SHA1)
        self.assertEqual(cryvane.hash(data=b'abc', hash_type=cryvane.HASH_SHA1), ABC_SHA1)
        self.assertEqual(cryvane.hash(1, data=b'abc'), ABC_SHA1)
        self.assertEqual(cryvane.md5(data=b''), vectors.unhex('d41d8cd98f00b204e9800998ecf8427e'))
        bad = [
            ((1, b'abc'), {'hash_type': 1}),   # duplicate
            ((1,), {'hash_type': 1}),          # duplicate, one missing
            ((1,), {'dta': b'abc'}),            # unknown keyword
            ((1,), {}),                        # too few
            ((1, b'abc', b'x'), {}),             # too many
            ((), {}),
        ]
        for args, kwargs in bad:
            self.assertRaises(TypeError, cryvane.hash, *args, **kwargs)
        self.assertRaises(TypeError, cryvane.md5, b'abc', hash_type=1)
        self.assertRaises(TypeError, cryvane.random)
        self.assertRaises(TypeError, cryvane.random, 1, 2)

    def test_argument_error_message_shape(self):
        with self.assertRaises(TypeError) as cm:
            cryvane.hash(1.0, data=b'abc')
        lines = str(cm.exception).split('\n')
        self.assertEqual(lines[0], 'Python argument types in')
        self.assertEqual(lines[1], '    cryvane.hash(float)')    # keywords are not listed
        self.assertEqual(lines[2], 'did not match C++ signature:')
        self.assertTrue(lines[3].startswith('    hash('), lines[3])
        self.assertIn('hash_type', lines[3])
        self.assertIn('data', lines[3])

    def test_wrapper_messages_are_exact(self):
        self.assertRaisesMessage(ValueError, 'The hash_type value is wrong.', cryvane.hash, 6, b'abc')
        self.assertRaisesMessage(ValueError, 'The length value is wrong.', cryvane.random, 0)


class ByteStrings(TestCase):
    """Every byte-string parameter of every function takes bytes (and its
    subclasses) only: text is refused as under 2.7 unicode is, by the binding
    layer, never encoded."""

    def test_table_covers_every_function(self):
        self.assertEqual(sorted(CALLS), sorted(name for name, _, _ in FUNCTIONS))
        for name, keywords, _ in FUNCTIONS:
            args, byte_positions = CALLS[name]
            self.assertEqual(len(args), len(keywords), name)
            self.assertTrue(all(type(args[i]) is bytes for i in byte_positions), name)

    def test_text_and_other_non_bytes_are_argument_errors(self):
        refused = [u'abc', u'', MyText(u'abc'), bytearray(b'abc'), memoryview(b'abc'), None, 5]
        if PY2:
            refused.append(buffer(b'abc'))   # noqa: F821 (Python 2 only)
        for name, (args, byte_positions) in sorted(CALLS.items()):
            fn = getattr(cryvane, name)
            for position in byte_positions:
                for value in refused:
                    self.assertArgumentError(fn, *with_arg(args, position, value))

    def test_results_are_bytes_and_subclasses_are_accepted(self):
        for name, (args, byte_positions) in sorted(CALLS.items()):
            fn = getattr(cryvane, name)
            expected = fn(*args)
            if name.endswith('rsa_keypair'):
                self.assertIs(type(expected), tuple)
                self.assertEqual([type(x) for x in expected], [bytes] * 7)
            else:
                self.assertIs(type(expected), bytes, name)
            variants = [with_arg(args, i, MyBytes(args[i])) for i in byte_positions]
            variants.append(tuple(MyBytes(a) if i in byte_positions else a
                                  for i, a in enumerate(args)))
            for variant in variants:
                got = fn(*variant)
                self.assertIs(type(got), type(expected), name)
                if name.endswith(RANDOMISED):
                    self.assertEqual(shape(got), shape(expected), name)
                else:
                    self.assertEqual(got, expected, name)

    def test_table_calls_give_their_reference_values(self):
        # So that "accepted" above means "read correctly", not merely "no error".
        self.assertEqual(cryvane.rsa_std_cipher(*CALLS['rsa_std_cipher'][0]), b'\x08')  # 2^3 mod 11
        self.assertEqual(cryvane.rsa_crt_cipher(*CRT_ARGS), struct.pack('>H', pow(256, 187, 11 * 29)))
        self.assertEqual(cryvane.hash(*CALLS['hash'][0]), ABC_SHA1)


if __name__ == '__main__':
    unittest.main()
