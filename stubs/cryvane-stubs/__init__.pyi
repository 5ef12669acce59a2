"""cryvane: digests, block ciphers, CMAC, random bytes, primes and raw RSA
through plain functions and integer constants.

Services
    MD5 and SHA-1/SHA-2 digests (``hash``, ``md5`` .. ``sha512``); DES, two-
    and three-key triple DES, AES and SM4 in ECB and CBC mode without padding
    (``symmetric_cipher``, ``des_ecb_enc`` .. ``sm4_cbc_dec``); CMAC over DES,
    triple DES and AES (``omac``); random bytes from a Fortuna generator seeded
    by the operating system (``random``); random primes (``gen_prime``); RSA
    key pairs as raw big-endian byte strings (``rsa_keypair``); the raw RSA
    operation and its CRT form (``rsa_std_cipher``, ``rsa_crt_cipher``). Every
    byte matches the published standards (RFC 1321, FIPS 180-4, FIPS 46-3,
    FIPS 197, SP 800-38A/B, GB/T 32907).

Arguments
    Every argument is required, by position or by keyword. Byte strings are
    ``bytes`` (Python 2's ``str``), subclasses accepted; text is refused.
    Integers are signed 32-bit. Big integers are unsigned big-endian byte
    strings. The general functions are also published as ``cryvane_<name>``.

Keys and blocks
    DES keys are 8 bytes; triple DES 16 (K1 K2 K1) or 24; AES 16, 24 or 32;
    SM4 16 (a longer key uses its first 16 bytes). In CBC mode the IV holds at
    least one block (8 bytes for DES and triple DES, 16 for AES and SM4); only
    its first block is used. DES, triple DES and AES data must be whole
    blocks; SM4 takes any length and returns exactly ``len(data)`` bytes.

Errors
    ``TypeError`` (Boost.Python's ``ArgumentError``) for a wrong argument
    count, keyword or type; ``OverflowError`` for an integer outside 32 bits;
    ``ValueError`` with a fixed message for a selector, length or IV the
    function does not take; ``RuntimeError`` "cryvane_<operation>() failed."
    when the operation itself fails; ``MemoryError``. The module's own
    ValueErrors and RuntimeErrors carry the reason in the attribute
    ``reason`` and, from Python 3.11, as an exception note.

Example::

    >>> import cryvane
    >>> cryvane.sha256(b'abc').hex()[:16]
    'ba7816bf8f01cfea'
    >>> key = bytes.fromhex('2b7e151628aed2a6abf7158809cf4f3c')
    >>> cryvane.omac(cryvane.BLOCK_CIPHER_AES, b'', key).hex()
    'bb1d6929e95937287fa37d129b756746'
"""

__version__: str

class const(int):
    """The published constants: an ``int`` whose ``str()`` is its name."""

    name: str
    names: dict[str, const]
    values: dict[int, const]
    CRYVANE_VERSION: const
    BLOCK_CIPHER_DES: const
    BLOCK_CIPHER_3DES: const
    BLOCK_CIPHER_AES: const
    BLOCK_CIPHER_SM4: const
    CIPHER_ENC: const
    CIPHER_DEC: const
    MODE_ECB: const
    MODE_CBC: const
    MODE_CTR: const
    MODE_CFB: const
    MODE_OFB: const
    HASH_MD5: const
    HASH_SHA1: const
    HASH_SHA224: const
    HASH_SHA256: const
    HASH_SHA384: const
    HASH_SHA512: const
    EC_VERIFY_YES: const
    EC_VERIFY_NO: const
    NIST_192: const
    NIST_224: const
    NIST_256: const
    NIST_384: const
    NIST_521: const
    GUOM_256: const

# version: 263 (0x107)
CRYVANE_VERSION: const
# alg_type
BLOCK_CIPHER_DES: const
BLOCK_CIPHER_3DES: const
BLOCK_CIPHER_AES: const
BLOCK_CIPHER_SM4: const
# enc_dec
CIPHER_ENC: const
CIPHER_DEC: const
# mode: ECB and CBC; CTR, CFB and OFB are published but refused
MODE_ECB: const
MODE_CBC: const
MODE_CTR: const
MODE_CFB: const
MODE_OFB: const
# hash_type
HASH_MD5: const
HASH_SHA1: const
HASH_SHA224: const
HASH_SHA256: const
HASH_SHA384: const
HASH_SHA512: const
# published only
EC_VERIFY_YES: const
EC_VERIFY_NO: const
NIST_192: const
NIST_224: const
NIST_256: const
NIST_384: const
NIST_521: const
GUOM_256: const

def cryvane_hash(hash_type: int, data: bytes) -> bytes:
    """The digest of data (16 to 64 bytes); hash_type is a HASH_ constant."""
def hash(hash_type: int, data: bytes) -> bytes:
    """The digest of data (16 to 64 bytes); hash_type is a HASH_ constant."""
def cryvane_symmetric_cipher(alg_type: int, data: bytes, key: bytes, iv: object, enc_dec: int, mode: int) -> bytes:
    """len(data) bytes, no padding. iv: a false value (None, b'', 0) means none;
    CBC mode needs a true one of at least one block."""
def symmetric_cipher(alg_type: int, data: bytes, key: bytes, iv: object, enc_dec: int, mode: int) -> bytes:
    """len(data) bytes, no padding. iv: a false value (None, b'', 0) means none;
    CBC mode needs a true one of at least one block."""
def cryvane_random(length: int) -> bytes:
    """length (> 0) random bytes."""
def random(length: int) -> bytes:
    """length (> 0) random bytes."""
def cryvane_omac(alg_type: int, data: bytes, key: bytes) -> bytes:
    """The CMAC tag: 8 bytes for DES and triple DES, 16 for AES."""
def omac(alg_type: int, data: bytes, key: bytes) -> bytes:
    """The CMAC tag: 8 bytes for DES and triple DES, 16 for AES."""
def cryvane_gen_prime(bitsLen: int) -> bytes:
    """A prime of exactly bitsLen bits, its two top bits set."""
def gen_prime(bitsLen: int) -> bytes:
    """A prime of exactly bitsLen bits, its two top bits set."""
def cryvane_rsa_keypair(bitsLen: int, E: bytes) -> tuple[bytes, bytes, bytes, bytes, bytes, bytes, bytes]:
    """(D, N, P, Q, DP, DQ, QINV) for a bitsLen-bit modulus (a positive
    multiple of 16); E empty means 65537."""
def rsa_keypair(bitsLen: int, E: bytes) -> tuple[bytes, bytes, bytes, bytes, bytes, bytes, bytes]:
    """(D, N, P, Q, DP, DQ, QINV) for a bitsLen-bit modulus (a positive
    multiple of 16); E empty means 65537."""
def cryvane_rsa_std_cipher(M: bytes, E: bytes, N: bytes) -> bytes:
    """M^E mod N in len(N) bytes."""
def rsa_std_cipher(M: bytes, E: bytes, N: bytes) -> bytes:
    """M^E mod N in len(N) bytes."""
def cryvane_rsa_crt_cipher(C: bytes, P: bytes, Q: bytes, DP: bytes, DQ: bytes, QINV: bytes) -> bytes:
    """C^d mod PQ in 2 * len(P) bytes, blinded and checked."""
def rsa_crt_cipher(C: bytes, P: bytes, Q: bytes, DP: bytes, DQ: bytes, QINV: bytes) -> bytes:
    """C^d mod PQ in 2 * len(P) bytes, blinded and checked."""

def md5(data: bytes) -> bytes: ...
def sha1(data: bytes) -> bytes: ...
def sha224(data: bytes) -> bytes: ...
def sha256(data: bytes) -> bytes: ...
def sha384(data: bytes) -> bytes: ...
def sha512(data: bytes) -> bytes: ...

def des_ecb_enc(data: bytes, key: bytes) -> bytes: ...
def des_ecb_dec(data: bytes, key: bytes) -> bytes: ...
def des_cbc_enc(data: bytes, key: bytes, iv: bytes) -> bytes: ...
def des_cbc_dec(data: bytes, key: bytes, iv: bytes) -> bytes: ...
def des3_ecb_enc(data: bytes, key: bytes) -> bytes: ...
def des3_ecb_dec(data: bytes, key: bytes) -> bytes: ...
def des3_cbc_enc(data: bytes, key: bytes, iv: bytes) -> bytes: ...
def des3_cbc_dec(data: bytes, key: bytes, iv: bytes) -> bytes: ...
def aes_ecb_enc(data: bytes, key: bytes) -> bytes: ...
def aes_ecb_dec(data: bytes, key: bytes) -> bytes: ...
def aes_cbc_enc(data: bytes, key: bytes, iv: bytes) -> bytes: ...
def aes_cbc_dec(data: bytes, key: bytes, iv: bytes) -> bytes: ...
def sm4_ecb_enc(data: bytes, key: bytes) -> bytes: ...
def sm4_ecb_dec(data: bytes, key: bytes) -> bytes: ...
def sm4_cbc_enc(data: bytes, key: bytes, iv: bytes) -> bytes: ...
def sm4_cbc_dec(data: bytes, key: bytes, iv: bytes) -> bytes: ...
