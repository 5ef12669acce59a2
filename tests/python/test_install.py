"""`pip install .` as a user runs it: into a --target folder and a --user base
under Python 2.7, into a virtual environment under Python 3; then `import
cryvane` from a folder outside the checkout, and uninstall."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))

# Run in the installed module, from a folder with nothing of the checkout.
PROBE = ('import binascii, cryvane\n'
         'print(cryvane.__file__)\n'
         'print(binascii.hexlify(cryvane.sha256(b"abc")).decode())\n')
ABC_SHA256 = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'


def plain_env(**extra):
    """The environment without the sanitizer's preload (pip runs compilers)
    and without anything that would find the build tree's module."""
    env = dict((k, v) for k, v in os.environ.items()
               if k not in ('LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'PYTHONPATH'))
    env.update(extra)
    return env


def run(args, cwd, env):
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.communicate()[0].decode('utf-8', 'replace')
    if proc.returncode != 0:
        raise AssertionError('%s failed (%d):\n%s' % (' '.join(args), proc.returncode, out[-4000:]))
    return out


class PipInstall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='cryvane-install-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # A copy of the sources alone, as a fresh checkout has them: no build
        # trees, and nothing written back into this checkout.
        self.src = os.path.join(self.tmp, 'src')
        shutil.copytree(ROOT, self.src, ignore=shutil.ignore_patterns(
            'build*', '.git', '*.egg-info', '__pycache__', '*.pyc'))
        self.outside = os.path.join(self.tmp, 'elsewhere')
        os.mkdir(self.outside)

    def assertImports(self, python, env, where):
        lines = run([python, '-c', PROBE], self.outside, env).split()
        self.assertTrue(lines[0].startswith(where), lines[0])
        self.assertEqual(lines[1], ABC_SHA256)

    @unittest.skipUnless(sys.version_info[0] == 2, 'Python 2.7 installs into folders')
    def test_target_and_user_install_under_python2(self):
        pip = [sys.executable, '-m', 'pip', 'install', '--no-index', '--disable-pip-version-check', '-q']
        target = os.path.join(self.tmp, 'target')
        run(pip + ['--target', target, self.src], self.outside, plain_env())
        self.assertImports(sys.executable, plain_env(PYTHONPATH=target), target)

        user_base = os.path.join(self.tmp, 'user')
        env = plain_env(PYTHONUSERBASE=user_base)
        run(pip + ['--user', self.src], self.outside, env)
        self.assertImports(sys.executable, env, user_base)
        run([sys.executable, '-m', 'pip', 'uninstall', '-y', 'cryvane'], self.outside, env)
        self.assertRaises(AssertionError, run, [sys.executable, '-c', 'import cryvane'], self.outside, env)

    @unittest.skipUnless(sys.version_info[0] == 3, 'Python 3 installs into a virtual environment')
    def test_venv_install_under_python3(self):
        venv = os.path.join(self.tmp, 'venv')
        run([sys.executable, '-m', 'venv', venv], self.outside, plain_env())
        python = os.path.join(venv, 'bin', 'python')
        env = plain_env()
        run([python, '-m', 'pip', 'install', '--no-index', '--no-build-isolation',
             '--disable-pip-version-check', '-q', self.src], self.outside, env)
        self.assertImports(python, env, venv)
        run([python, '-m', 'pip', 'uninstall', '-y', 'cryvane'], self.outside, env)
        self.assertRaises(AssertionError, run, [python, '-c', 'import cryvane'], self.outside, env)


if __name__ == '__main__':
    unittest.main()
