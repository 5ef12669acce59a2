"""`pip install .` and `pip wheel .` as a user runs them, on every CPython
the machine has from 2.7 and 3.8 up: into a --target folder and a --user base
under Python 2.7, into a virtual environment and a --user base under each
Python 3; then `import cryvane` from a folder outside the checkout, and
uninstall. Run by Python 2.7 the suite covers 2.7, run by Python 3 every
Python 3 found (pyenv's versions and Debian's python3).

All builds of one run share one copy of the sources and one CMake tree per
interpreter version ($CRYVANE_BUILD_DIR); Boost.Python is cached per version
in $CRYVANE_DEPS_DIR, the build folder's."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))
PY2 = sys.version_info[0] == 2
WANTED = ['2.7', '3.8', '3.9', '3.10', '3.11', '3.12', '3.13']

# Run in the installed module, from a folder with nothing of the checkout.
PROBE = ('import binascii, cryvane\n'
         'print(cryvane.__file__)\n'
         'print(binascii.hexlify(cryvane.sha256(b"abc")).decode())\n')
ABC_SHA256 = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'
PIP = ['-m', 'pip', '--disable-pip-version-check', '-q']


def plain_env(**extra):
    """The environment without the sanitizer's preload (pip runs compilers)
    and without anything that would find the build tree's module."""
    env = dict((k, v) for k, v in os.environ.items()
               if k not in ('LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'PYTHONPATH',
                            'PYTHONUSERBASE', 'PIP_USER', 'PYTHONDONTWRITEBYTECODE'))
    env['CRYVANE_BUILD_DIR'] = STATE['cmake']
    if os.environ.get('CRYVANE_DEPS_DIR'):
        env['CRYVANE_DEPS_DIR'] = os.environ['CRYVANE_DEPS_DIR']
    # A would-be apt-get or sudo on PATH that leaves a mark: pip must never run them.
    env['PATH'] = STATE['trap'] + os.pathsep + env.get('PATH', os.defpath)
    env.update(extra)
    return env


def run(args, cwd, env, expect=0):
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.communicate()[0].decode('utf-8', 'replace')
    if (proc.returncode == 0) != (expect == 0):
        raise AssertionError('%s exited %d:\n%s' % (' '.join(args), proc.returncode, out[-4000:]))
    return out


def interpreters():
    """{'3.12': path, ...}: pyenv's versions (each one's own pythonX.Y) and
    Debian's python3, for the versions the module supports."""
    roots = [os.environ.get('PYENV_ROOT'), os.path.join(os.environ.get('HOME', ''), '.pyenv')]
    try:
        roots.insert(0, subprocess.check_output(['pyenv', 'root']).decode().strip())
    except (OSError, subprocess.CalledProcessError):
        pass
    found = {}
    for root in filter(None, roots):
        for path in sorted(glob.glob(os.path.join(root, 'versions', '*', 'bin', 'python[23].*'))):
            version = re.sub(r'^python', '', os.path.basename(path))
            if version in WANTED and os.access(path, os.X_OK):
                found.setdefault(version, path)
    return found


STATE = {}


def setUpModule():
    # pip builds with the plain compiler whatever runs this file; the
    # sanitizer run would repeat the plain run's builds and check nothing more.
    if 'asan' in os.environ.get('LD_PRELOAD', ''):
        raise unittest.SkipTest('installs are checked by the plain run, not under the sanitizers')
    tmp = tempfile.mkdtemp(prefix='cryvane-install-')
    STATE['tmp'] = tmp
    # A copy of the sources alone, as a fresh checkout has them: no build
    # trees, and nothing written back into this checkout.
    src = os.path.join(tmp, 'src')
    droppings = shutil.ignore_patterns('*.egg-info', '__pycache__', '*.pyc')

    def ignore(folder, names):
        if os.path.samefile(folder, ROOT):
            return set(n for n in names if n.startswith('build') or n == '.git') | droppings(folder, names)
        return droppings(folder, names)
    shutil.copytree(ROOT, src, ignore=ignore)
    # The type stubs install beside the module; a placeholder stands in where
    # the checkout has none yet.
    stub = os.path.join(src, 'stubs', 'cryvane-stubs', '__init__.pyi')
    if not os.path.exists(stub):
        os.makedirs(os.path.dirname(stub))
        with open(stub, 'w') as f:
            f.write('def sha256(data: bytes) -> bytes: ...\n')
    STATE['src'] = src
    STATE['cmake'] = os.path.join(tmp, 'cmake')
    STATE['outside'] = os.path.join(tmp, 'elsewhere')
    os.mkdir(STATE['outside'])
    STATE['trap'] = os.path.join(tmp, 'trap')
    STATE['mark'] = os.path.join(tmp, 'apt-was-run')
    os.mkdir(STATE['trap'])
    for name in ('apt-get', 'apt', 'sudo'):
        path = os.path.join(STATE['trap'], name)
        with open(path, 'w') as f:
            f.write('#!/bin/sh\necho "$0 $*" >> "%s"\nexit 1\n' % STATE['mark'])
        os.chmod(path, 0o755)


def tearDownModule():
    if 'tmp' in STATE:
        shutil.rmtree(STATE['tmp'], True)


def checkout_files(top):
    """What a build may have left in a checkout: setuptools' trees, egg-info,
    wheel staging, built modules."""
    left = []
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            if (re.match(r'(lib|bdist|temp)\.', name) or name.endswith(('.egg-info', '.whl', '.so'))
                    or name in ('dist', 'build')):
                left.append(os.path.relpath(os.path.join(folder, name), top))
    return left


class InstallCase(unittest.TestCase):
    def assertImports(self, python, env, where):
        lines = run([python, '-c', PROBE], STATE['outside'], env).split()
        self.assertTrue(os.path.realpath(lines[0]).startswith(os.path.realpath(where)), lines[0])
        self.assertEqual(lines[1], ABC_SHA256)

    def assertGone(self, python, env):
        run([python, '-c', 'import cryvane'], STATE['outside'], env, expect=1)

    def assertCleanCheckout(self):
        self.assertEqual(checkout_files(STATE['src']), [])
        self.assertFalse(os.path.exists(STATE['mark']),
                         'the build ran apt or sudo: %s' % (os.path.exists(STATE['mark']) and
                                                            open(STATE['mark']).read()))

    def assertWheel(self, wheel, version):
        """The wheel's name, contents and metadata."""
        tag = 'cp%s' % version.replace('.', '')
        self.assertTrue(re.match(r'cryvane-1\.0\.7-%s-%s[mu]*-linux_x86_64\.whl$' % (tag, tag),
                                 os.path.basename(wheel)), wheel)
        with zipfile.ZipFile(wheel) as z:
            names = z.namelist()
            meta = z.read('cryvane-1.0.7.dist-info/METADATA').decode('utf-8')
            record = z.read('cryvane-1.0.7.dist-info/RECORD').decode('utf-8')
        modules = [n for n in names if n.startswith('cryvane') and n.endswith('.so')]
        self.assertEqual(len(modules), 1, names)
        self.assertNotIn('/', modules[0])        # one extension module, not a package
        self.assertIn('cryvane-stubs/__init__.pyi', names)
        for field in ('Name: cryvane', 'Version: 1.0.7', 'License: ', 'Requires-Python: >=2.7',
                      'Summary: ', 'Description-Content-Type: text/markdown'):
            self.assertIn('\n' + field, '\n' + meta)
        self.assertIn('\n# cryvane\n', meta)     # the README is the long description
        self.assertEqual(sorted(l.split(',')[0] for l in record.splitlines()), sorted(names))


@unittest.skipUnless(PY2, 'Python 2.7 runs this file for 2.7')
class Python2(InstallCase):
    """pip 19 predates backend-path: the backend's folder goes on PYTHONPATH,
    without build isolation (the README's command)."""

    def pip(self, *args, **env):
        env = plain_env(PYTHONPATH=os.path.join(STATE['src'], 'backend'), **env)
        return run([sys.executable] + PIP + list(args), STATE['outside'], env)

    def test_target_user_and_wheel(self):
        common = ['--no-index', '--no-build-isolation']
        target = os.path.join(STATE['tmp'], 'target27')
        self.pip('install', '--target', target, *(common + [STATE['src']]))
        self.assertImports(sys.executable, plain_env(PYTHONPATH=target), target)
        self.assertTrue(os.path.exists(os.path.join(target, 'cryvane-stubs', '__init__.pyi')))

        user = os.path.join(STATE['tmp'], 'user27')
        self.pip('install', '--user', *(common + [STATE['src']]), PYTHONUSERBASE=user)
        self.assertImports(sys.executable, plain_env(PYTHONUSERBASE=user), user)
        self.pip('uninstall', '-y', 'cryvane', PYTHONUSERBASE=user)
        self.assertGone(sys.executable, plain_env(PYTHONUSERBASE=user))

        dist = os.path.join(STATE['tmp'], 'dist27')
        self.pip('wheel', '-w', dist, *(common + [STATE['src']]))
        wheel, = glob.glob(os.path.join(dist, '*.whl'))
        self.assertWheel(wheel, '2.7')
        target = os.path.join(STATE['tmp'], 'wheel27')
        self.pip('install', '--no-index', '--target', target, wheel)
        self.assertImports(sys.executable, plain_env(PYTHONPATH=target), target)
        self.assertCleanCheckout()


@unittest.skipIf(PY2, 'Python 3 runs this file for every Python 3')
class Python3(InstallCase):
    def each_python3(self):
        found = interpreters()
        if os.path.exists('/usr/bin/python3'):
            found['debian'] = '/usr/bin/python3'
        for version in WANTED[1:]:
            if version not in found:
                sys.stderr.write('\ntest_install: no Python %s on this machine: skipped\n' % version)
        return sorted((k, v) for k, v in found.items() if k != '2.7')

    def venv(self, python, name):
        venv = os.path.join(STATE['tmp'], name)
        run([python, '-m', 'venv', venv], STATE['outside'], plain_env())
        return venv, os.path.join(venv, 'bin', 'python')

    def test_venv_and_user_install(self):
        for version, base in self.each_python3():
            with self.subTest(python=version):
                venv, python = self.venv(base, 'venv-' + version)
                env = plain_env()
                run([python] + PIP + ['install', '--no-index', STATE['src']], STATE['outside'], env)
                self.assertImports(python, env, venv)
                site = run([python, '-c', 'import sysconfig; print(sysconfig.get_paths()["platlib"])'],
                           STATE['outside'], env).strip()
                self.assertTrue(os.path.exists(os.path.join(site, 'cryvane-stubs', '__init__.pyi')))
                run([python] + PIP + ['uninstall', '-y', 'cryvane'], STATE['outside'], env)
                self.assertGone(python, env)
                self.assertFalse(os.path.exists(os.path.join(site, 'cryvane-stubs')))

                user = os.path.join(STATE['tmp'], 'user-' + version)
                env = plain_env(PYTHONUSERBASE=user)
                # Debian marks its own python3 externally managed; a user base is still the user's.
                managed = ['--break-system-packages'] if version == 'debian' else []
                run([base] + PIP + ['install', '--user', '--no-index'] + managed + [STATE['src']],
                    STATE['outside'], env)
                self.assertImports(base, env, user)
                run([base] + PIP + ['uninstall', '-y'] + managed + ['cryvane'], STATE['outside'], env)
                self.assertGone(base, env)
        self.assertCleanCheckout()

    def test_wheel_into_fresh_venv(self):
        for version, base in self.each_python3():
            with self.subTest(python=version):
                dist = os.path.join(STATE['tmp'], 'dist-' + version)
                run([base] + PIP + ['wheel', '--no-index', '-w', dist, STATE['src']],
                    STATE['outside'], plain_env())
                wheel, = glob.glob(os.path.join(dist, '*.whl'))
                real = run([base, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])'],
                           STATE['outside'], plain_env()).strip()
                self.assertWheel(wheel, real)
                venv, python = self.venv(base, 'wheel-venv-' + version)
                env = plain_env()
                run([python] + PIP + ['install', '--no-index', wheel], STATE['outside'], env)
                self.assertImports(python, env, venv)
                run([python] + PIP + ['uninstall', '-y', 'cryvane'], STATE['outside'], env)
                self.assertGone(python, env)
        self.assertCleanCheckout()

    def test_missing_dependency_is_one_line(self):
        """Without cmake on PATH, or without the boost source for a Python
        Debian builds no Boost.Python for: one line naming what is missing."""
        python = sys.executable
        backend = os.path.join(STATE['src'], 'backend')
        build = ('import sys; sys.path.insert(0, %r); import cryvane_build as b; '
                 'b.build_wheel(%r)' % (backend, STATE['tmp']))
        no_cmake = os.path.join(STATE['tmp'], 'bin-without-cmake')
        if not os.path.isdir(no_cmake):
            os.mkdir(no_cmake)
            for tool in ('c++', 'make', 'sh'):
                os.symlink(shutil.which(tool), os.path.join(no_cmake, tool))
        out = run([python, '-c', build], STATE['outside'], plain_env(PATH=no_cmake), expect=1)
        self.assertEqual(out.strip().splitlines()[-1], 'cryvane: missing the program cmake (Debian: cmake)')

        others = [p for v, p in self.each_python3() if v in ('3.8', '3.9', '3.10', '3.12', '3.13')]
        if not others:
            self.skipTest('no Python 3 here that lacks a Debian Boost.Python')
        empty = os.path.join(STATE['tmp'], 'no-deps')
        out = run([others[0], '-c', build], STATE['outside'],
                  plain_env(CRYVANE_DEPS_DIR=empty, CRYVANE_BUILD_DIR=os.path.join(STATE['tmp'], 'nodeps')),
                  expect=1)
        self.assertRegex(out.strip().splitlines()[-1],
                         r"^cryvane: missing Debian's boost1\.74 source package .*\(Debian: source package boost1\.74")


if __name__ == '__main__':
    unittest.main()
