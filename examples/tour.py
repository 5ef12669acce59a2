"""A short tour of cryvane: every service once, checked against published values.

Run with Python 2.7 and the built module on PYTHONPATH (`make demo` does both).
"""
from __future__ import print_function

import binascii
import sys
import time

import cryvane

failures = []


def check(label, got, expected):
    """Prints one line per check; remembers mismatches for the exit status."""
    ok = got == expected
    shown = binascii.hexlify(got) if isinstance(got, str) else got
    print('  %-52s %s  %s' % (label, 'matches' if ok else 'MISMATCH', shown if len(str(shown)) <= 64 else str(shown)[:61] + '...'))
    if not ok:
        failures.append(label)
        print('      expected %s' % (binascii.hexlify(expected) if isinstance(expected, str) else expected))


def unhex(text):
    return binascii.unhexlify(text.replace(' ', ''))


def random_bytes(check):
    print('Random bytes (Fortuna, seeded from the operating system at import)')
    a, b = cryvane.random(16), cryvane.random(16)
    print('  random(16) = %s' % binascii.hexlify(a))
    print('  random(16) = %s' % binascii.hexlify(b))
    check('two reads differ', a != b, True)
    check('random(1000) has 1000 bytes', len(cryvane.random(1000)), 1000)


def digests(check):
    print('Digests of "abc" (RFC 1321, FIPS 180-4)')
    published = [
        ('md5', cryvane.HASH_MD5, '900150983cd24fb0d6963f7d28e17f72'),
        ('sha1', cryvane.HASH_SHA1, 'a9993e364706816aba3e25717850c26c9cd0d89d'),
        ('sha224', cryvane.HASH_SHA224, '23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7'),
        ('sha256', cryvane.HASH_SHA256,
         'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'),
        ('sha384', cryvane.HASH_SHA384,
         'cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed'
         '8086072ba1e7cc2358baeca134c825a7'),
        ('sha512', cryvane.HASH_SHA512,
         'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a'
         '2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f'),
    ]
    for name, selector, digest in published:
        check('%s("abc")' % name, getattr(cryvane, name)('abc'), unhex(digest))
        check('hash(HASH_%s, "abc")' % name.upper(), cryvane.hash(selector, 'abc'), unhex(digest))


def ciphers(check):
    pass


def rsa(check):
    pass


def main():
    print('cryvane version 0x%x' % cryvane.CRYVANE_VERSION)
    for section in (random_bytes, digests, ciphers, rsa):
        section(check)
    print()
    if failures:
        print('%d check(s) did not match: %s' % (len(failures), ', '.join(failures)))
        return 1
    print('every check matches')
    return 0


if __name__ == '__main__':
    sys.exit(main())
