"""Measures cryvane (and the interpreter's own hashlib, and `cryptography`
where it is installed) from whichever Python runs this file; prints JSON.
Run by bench_python3.py once under Python 2.7 and once under Python 3, with
the matching build of the module on the path."""
from __future__ import print_function

import hashlib
import json
import sys

import cryvane
from common import take_turns

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:
    Cipher = None

rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
KEY, IV = b'0123456789abcdef', b'fedcba9876543210'
SMALL, BIG = b'sixteen byte msg', b'\x5a' * (1 << 20)


def ossl(alg, mode):
    if Cipher is None:
        return None
    algorithm = algorithms.AES(KEY) if alg == 'aes' else algorithms.SM4(KEY)
    cipher = Cipher(algorithm, modes.ECB() if mode == 'ecb' else modes.CBC(IV))

    def call(data):
        enc = cipher.encryptor()
        return enc.update(data) + enc.finalize()
    return call


contenders = {
    'hash': lambda d: cryvane.hash(cryvane.HASH_SHA256, d),
    'sha256': cryvane.sha256,
    'sha1': cryvane.sha1,
    'hashlib.sha256': lambda d: hashlib.sha256(d).digest(),
    'hashlib.sha1': lambda d: hashlib.sha1(d).digest(),
    'aes_ecb_enc': lambda d: cryvane.aes_ecb_enc(d, KEY),
    'aes_cbc_enc': lambda d: cryvane.aes_cbc_enc(d, KEY, IV),
    'sm4_ecb_enc': lambda d: cryvane.sm4_ecb_enc(d, KEY),
    'sm4_cbc_enc': lambda d: cryvane.sm4_cbc_enc(d, KEY, IV),
}
for alg in ('aes', 'sm4'):
    for mode in ('ecb', 'cbc'):
        fn = ossl(alg, mode)
        if fn is not None:
            contenders['cryptography.%s_%s_enc' % (alg, mode)] = fn


def best(data, seconds):
    """Seconds per call of each contender, best of interleaved rounds."""
    return take_turns(dict((name, lambda fn=fn: fn(data)) for name, fn in contenders.items()), seconds, rounds)


small = best(SMALL, 0.02)
big = best(BIG, 0.02)
print(json.dumps({
    'python': '%d.%d' % sys.version_info[:2],
    'us_16': dict((k, v * 1e6) for k, v in small.items()),
    'mbps_1mib': dict((k, len(BIG) / v / 1e6) for k, v in big.items()),
}))
