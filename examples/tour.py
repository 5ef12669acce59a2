"""A short tour of cryvane: every service once, checked against published values.

Runs unchanged under Python 2.7 and Python 3, with the module built for that
interpreter on PYTHONPATH (`make demo` runs it under both).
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
    shown = hexstr(got) if isinstance(got, bytes) else got
    print('  %-52s %s  %s' % (label, 'matches' if ok else 'MISMATCH', shown if len(str(shown)) <= 64 else str(shown)[:61] + '...'))
    if not ok:
        failures.append(label)
        print('      expected %s' % (hexstr(expected) if isinstance(expected, bytes) else expected))


def unhex(text):
    return binascii.unhexlify(text.replace(' ', ''))


def hexstr(data):
    """Hex of a byte string as text, printed alike under 2.7 and 3."""
    return binascii.hexlify(data).decode('ascii')


def random_bytes(check):
    print('Random bytes (Fortuna, seeded from the operating system at import)')
    a, b = cryvane.random(16), cryvane.random(16)
    print('  random(16) = %s' % hexstr(a))
    print('  random(16) = %s' % hexstr(b))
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
        check('%s("abc")' % name, getattr(cryvane, name)(b'abc'), unhex(digest))
        check('hash(HASH_%s, "abc")' % name.upper(), cryvane.hash(selector, b'abc'), unhex(digest))


def ciphers(check):
    print('Block ciphers and CMAC (FIPS 197, SP 800-38A, GB/T 32907, RFC 4493)')
    # FIPS 197 appendix C: one block under AES-128 and AES-256
    fips_pt = unhex('00112233445566778899aabbccddeeff')
    check('aes_ecb_enc, FIPS 197 C.1 (AES-128)',
          cryvane.aes_ecb_enc(fips_pt, unhex('000102030405060708090a0b0c0d0e0f')),
          unhex('69c4e0d86a7b0430d8cdb78070b4c55a'))
    check('aes_ecb_enc, FIPS 197 C.3 (AES-256)',
          cryvane.aes_ecb_enc(fips_pt, unhex('000102030405060708090a0b0c0d0e0f'
                                             '101112131415161718191a1b1c1d1e1f')),
          unhex('8ea2b7ca516745bfeafc49904b496089'))

    # SP 800-38A F.1.1 and F.2.1/F.2.2: the same key and plaintext in ECB and CBC
    key = unhex('2b7e151628aed2a6abf7158809cf4f3c')
    iv = unhex('000102030405060708090a0b0c0d0e0f')
    pt = unhex('6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51')
    check('symmetric_cipher AES ECB, SP 800-38A F.1.1',
          cryvane.symmetric_cipher(cryvane.BLOCK_CIPHER_AES, pt, key, None,
                                   cryvane.CIPHER_ENC, cryvane.MODE_ECB),
          unhex('3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf'))
    cbc_ct = unhex('7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2')
    check('aes_cbc_enc, SP 800-38A F.2.1', cryvane.aes_cbc_enc(pt, key, iv), cbc_ct)
    check('aes_cbc_dec, SP 800-38A F.2.2', cryvane.aes_cbc_dec(cbc_ct, key, iv), pt)

    # Two-key triple DES: K1, K2 stands for K1, K2, K1
    k1, k2 = unhex('0123456789abcdef'), unhex('fedcba9876543210')
    message = b'sixteen byte msg' * 2
    des3_ct = cryvane.des3_cbc_enc(message, k1 + k2, iv[:8])
    check('des3_cbc_dec(des3_cbc_enc(m)) with a 16-byte key',
          cryvane.des3_cbc_dec(des3_ct, k1 + k2, iv[:8]), message)
    check('16-byte key equals K1 K2 K1', cryvane.des3_cbc_enc(message, k1 + k2 + k1, iv[:8]), des3_ct)

    # GB/T 32907-2016 example 1
    sm4_key = unhex('0123456789abcdeffedcba9876543210')
    check('sm4_ecb_enc, GB/T 32907 example 1', cryvane.sm4_ecb_enc(sm4_key, sm4_key),
          unhex('681edf34d206965e86b3e94f536e4246'))
    check('sm4_ecb_dec, GB/T 32907 example 1',
          cryvane.sm4_ecb_dec(unhex('681edf34d206965e86b3e94f536e4246'), sm4_key), sm4_key)

    # RFC 4493 section 4: AES-CMAC of the empty message and of one block
    check('omac(BLOCK_CIPHER_AES, ""), RFC 4493 example 1',
          cryvane.omac(cryvane.BLOCK_CIPHER_AES, b'', key), unhex('bb1d6929e95937287fa37d129b756746'))
    check('omac(BLOCK_CIPHER_AES, block), RFC 4493 example 2',
          cryvane.omac(cryvane.BLOCK_CIPHER_AES, pt[:16], key),
          unhex('070a16b46b4d4144f79bdd9dd04a287c'))


def rsa(check):
    print('Primes and RSA (libtommath; checked with Python\'s own integers)')

    def num(s):
        return int(binascii.hexlify(s), 16) if s else 0

    def timed(label, fn, *args):
        started = time.time()
        result = fn(*args)
        print('  %-52s %.1f ms' % (label, (time.time() - started) * 1000))
        return result

    prime = timed('gen_prime(1024)', cryvane.gen_prime, 1024)
    p = num(prime)
    check('gen_prime(1024): 128 bytes, top bits 11, odd', (len(prime), int(p >> 1022), int(p & 1)), (128, 3, 1))
    check('Fermat: 2^(p-1) mod p', pow(2, p - 1, p), 1)

    key = timed('rsa_keypair(2048, "") (e = 65537)', cryvane.rsa_keypair, 2048, b'')
    D, N, P, Q, DP, DQ, QINV = key
    d, n, p, q = num(D), num(N), num(P), num(Q)
    check('field widths D, N, P, Q, DP, DQ, QINV', [len(x) for x in key], [256, 256] + [128] * 5)
    check('N = P * Q, 2048 bits', (n == p * q, n.bit_length()), (True, 2048))
    check('D * 65537 mod (P-1)(Q-1)', d * 65537 % ((p - 1) * (q - 1)), 1)

    message = b'A message of a few bytes, far below N'
    C = timed('rsa_std_cipher(M, 65537, N)', cryvane.rsa_std_cipher, message, b'\x01\x00\x01', N)
    expected = binascii.unhexlify('%0512x' % pow(num(message), 65537, n))
    check('C = M^65537 mod N (Python pow)', C, expected)
    back = timed('rsa_crt_cipher(C, P, Q, DP, DQ, QINV)', cryvane.rsa_crt_cipher, C, P, Q, DP, DQ, QINV)
    check('CRT decryption gives M, zero-padded to 256 bytes', back, b'\x00' * (256 - len(message)) + message)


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
