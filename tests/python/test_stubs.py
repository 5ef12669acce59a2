"""The type stubs (stubs/cryvane-stubs): they name what the module has, with
its keywords and types, and mypy, finding them as an installed PEP 561 stub
package, flags misuse and accepts correct code, the README's session
included."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import cryvane
from support import PY2, TestCase, run

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
STUB_PACKAGE = os.path.join(ROOT, 'stubs', 'cryvane-stubs')
STUB_FILE = os.path.join(STUB_PACKAGE, '__init__.pyi')
PYTHON3 = os.environ.get('CRYVANE_PYTHON3') or 'python3'

# Each line ending in "# E: <code>" must draw exactly that mypy error; every
# other line must draw none.
PLANTED = '''\
import cryvane

key = b"k" * 16
ecb = cryvane.symmetric_cipher(cryvane.BLOCK_CIPHER_AES, b"d" * 16, key, None, cryvane.CIPHER_ENC, cryvane.MODE_ECB)
zero_iv = cryvane.symmetric_cipher(alg_type=2, data=b"", key=key, iv=0, enc_dec=0, mode=False)
text_iv = cryvane.cryvane_symmetric_cipher(2, b"", key, "any object", 0, 1)
n: int = cryvane.HASH_SHA1 + 1
c: cryvane.const = cryvane.const.HASH_MD5
name: str = c.name
by_value: cryvane.const = cryvane.const.values[3]
major = int(cryvane.__version__.split(".")[0])
D, N, P, Q, DP, DQ, QINV = cryvane.rsa_keypair(bitsLen=512, E=b"")
m: bytes = cryvane.rsa_crt_cipher(C=b"", P=P, Q=Q, DP=DP, DQ=DQ, QINV=QINV)
cryvane.aes_ecb_enc("text", key)  # E: arg-type
cryvane.sha256(u"abc")  # E: arg-type
cryvane.hash(hash_typ=1, data=b"abc")  # E: call-arg
cryvane.sha256(b"a", b"b")  # E: call-arg
cryvane.symmetric_cipher(2, b"", key, None, 0)  # E: call-arg
cryvane.omac(cryvane.BLOCK_CIPHER_AES, 5, key)  # E: arg-type
cryvane.random("16")  # E: arg-type
cryvane.gen_prime(512.0)  # E: arg-type
cryvane.aes_cbc_enc(b"d" * 16, key, None)  # E: arg-type
text: str = cryvane.md5(b"")  # E: assignment
cryvane.rsa_std_cipher(M=b"", E=b"", N=b"", P=b"")  # E: call-arg
cryvane.BLOCK_CIPHER_RC4  # E: attr-defined
a, b = cryvane.rsa_keypair(512, b"")  # E: misc
'''


def readme_session():
    """The code of the README's example session, without prompts or output."""
    with open(os.path.join(ROOT, 'README.md')) as f:
        readme = f.read()
    block = re.search(r'An example session.*?```python\n(.*?)```', readme, re.S).group(1)
    return ''.join(line[4:] + '\n' for line in block.splitlines() if line.startswith(('>>> ', '... ')))


def mypy_errors(output):
    """{(file name, line, code)} from mypy's output."""
    found = set()
    for line in output.splitlines():
        m = re.match(r'(?:.*/)?([^/:]+):(\d+): error: .*\[([\w-]+)\]$', line)
        if m:
            found.add((m.group(1), int(m.group(2)), m.group(3)))
    return found


def expected_errors(name, source):
    return set((name, i, m.group(1)) for i, line in enumerate(source.splitlines(), 1)
               for m in [re.search(r'# E: ([\w-]+)$', line)] if m)


def find_mypy():
    if PY2:
        from distutils.spawn import find_executable
        return find_executable('mypy')
    return shutil.which('mypy')


@unittest.skipIf(PY2, 'the stubs are Python 3 syntax; the Python 3 run checks them')
class StubContents(TestCase):
    """The stub file against the module itself: a function, keyword or
    constant added, renamed or mistyped on one side shows here."""

    @classmethod
    def setUpClass(cls):
        import ast
        with open(STUB_FILE) as f:
            cls.tree = ast.parse(f.read())
        cls.functions = dict((n.name, n) for n in cls.tree.body if isinstance(n, ast.FunctionDef))
        cls.annotated = dict((n.target.id, ast.unparse(n.annotation)) for n in cls.tree.body
                             if isinstance(n, ast.AnnAssign))
        cls.const_class = [n for n in cls.tree.body if isinstance(n, ast.ClassDef) and n.name == 'const'][0]

    def runtime_functions(self):
        return sorted(n for n in dir(cryvane) if callable(getattr(cryvane, n)) and n != 'const'
                      and not n.startswith('_'))

    def test_functions_keywords_and_types(self):
        import ast
        self.assertEqual(sorted(self.functions), self.runtime_functions())
        self.assertEqual(len(self.functions), 38)
        for name, node in sorted(self.functions.items()):
            # the module's own signature line: "name( (type)kw, ...) -> result :"
            line = getattr(cryvane, name).__doc__.strip().splitlines()[0]
            runtime = re.findall(r'\((\w+)\)(\w+)', line)
            stub = [(ast.unparse(a.annotation), a.arg) for a in node.args.args]
            self.assertEqual(stub, runtime, name)
            returns = ast.unparse(node.returns)
            if line.endswith('-> tuple :'):
                self.assertEqual(returns, 'tuple[%s]' % ', '.join(['bytes'] * 7), name)
            else:
                self.assertTrue(line.endswith('-> bytes :'), line)
                self.assertEqual(returns, 'bytes', name)

    def test_constants_version_and_overview(self):
        import ast
        constants = sorted(str(c) for c in cryvane.const.names.values())
        self.assertEqual(len(constants), 26)
        self.assertEqual(dict((n, self.annotated.get(n)) for n in constants),
                         dict((n, 'const') for n in constants))
        self.assertEqual(sorted(set(self.annotated) - set(constants)), ['__version__'])
        self.assertEqual(self.annotated['__version__'], 'str')
        in_class = set(n.target.id for n in self.const_class.body if isinstance(n, ast.AnnAssign))
        self.assertEqual(in_class - set(constants), {'name', 'names', 'values'})
        self.assertTrue(set(constants) <= in_class)
        self.assertEqual([ast.unparse(b) for b in self.const_class.bases], ['int'])
        self.assertIn('reason', ast.get_docstring(self.tree))


@unittest.skipIf(PY2, 'mypy checks Python 3 code; the Python 3 run does it')
class TypeChecker(TestCase):
    def test_mypy_flags_the_planted_mistakes_and_accepts_the_rest(self):
        mypy = find_mypy()
        if mypy is None:
            self.skipTest('mypy is not installed (Debian package mypy)')
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        # An environment with only the stub package installed in it, as pip
        # puts it beside the module: mypy must find it there on its own.
        env_dir = os.path.join(work, 'env')
        code, _, err = run([PYTHON3, '-m', 'venv', '--without-pip', env_dir])
        self.assertEqual(code, 0, err)
        env_python = os.path.join(env_dir, 'bin', 'python')
        code, site, err = run([env_python, '-c', 'import sysconfig; print(sysconfig.get_paths()["purelib"])'])
        self.assertEqual(code, 0, err)
        shutil.copytree(STUB_PACKAGE, os.path.join(site.strip(), 'cryvane-stubs'))

        sources = {'planted.py': PLANTED, 'session.py': readme_session()}
        self.assertIn('cryvane.rsa_keypair(2048', sources['session.py'])
        for file_name, source in sources.items():
            with open(os.path.join(work, file_name), 'w') as f:
                f.write(source)
        env = dict((k, v) for k, v in os.environ.items() if k not in ('MYPYPATH', 'PYTHONPATH', 'LD_PRELOAD'))
        code, out, err = run([mypy, '--python-executable', env_python, '--show-error-codes',
                              '--no-error-summary', '--cache-dir', os.path.join(work, 'cache'),
                              os.path.join(work, 'planted.py'), os.path.join(work, 'session.py')], env)
        self.assertNotIn('import', set(c for _, _, c in mypy_errors(out)), out + err)
        self.assertEqual(mypy_errors(out), expected_errors('planted.py', PLANTED), out + err)
        self.assertEqual(code, 1, out + err)


if __name__ == '__main__':
    unittest.main()
