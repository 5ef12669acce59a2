"""The build backend `pip install .`, `pip wheel .` and setup.py use.

It builds the one extension module with the project's own CMake for the
interpreter that runs it, in a folder outside the checkout, and writes the
wheel itself: pure Python, for 2.7 and every Python 3, with no build
requirements, so pip needs no package index. The Boost.Python each
interpreter needs comes from Debian or from scripts/boost-python.sh,
cached per interpreter version in build/deps (or $CRYVANE_DEPS_DIR).

$CRYVANE_BUILD_DIR keeps the CMake trees (one per interpreter) between builds
instead of a throwaway folder. Nothing here runs apt or asks for root: a
missing system dependency ends the build with one line naming it and the
Debian package that provides it.
"""
import base64
import glob
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

NAME = 'cryvane'
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUMMARY = ('MD5, SHA-1/SHA-2, DES, triple DES, AES, SM4, CMAC, Fortuna random bytes, '
           'primes and raw RSA as plain functions over byte strings')
# No licence has been published with the sources; every right is reserved.
LICENSE = 'Proprietary'
REQUIRES_PYTHON = '>=2.7, !=3.0.*, !=3.1.*, !=3.2.*, !=3.3.*, !=3.4.*, !=3.5.*, !=3.6.*, !=3.7.*'
STUBS = os.path.join('stubs', 'cryvane-stubs')


def version():
    """"1.0.7" from module.h's CRYVANE_VERSION (0x107, 263): the major
    version above the low byte, then one nibble each for minor and patch."""
    with io.open(os.path.join(ROOT, 'module', 'module.h'), encoding='utf-8') as f:
        match = re.search(r'\bCRYVANE_VERSION\s*=\s*(0x[0-9a-fA-F]+|\d+)', f.read())
    if not match:
        raise SystemExit('cryvane: module/module.h defines no CRYVANE_VERSION')
    v = int(match.group(1), 0)
    return '%d.%d.%d' % (v >> 8, (v >> 4) & 0xf, v & 0xf)


def missing(what, package):
    """Ends the build with the one line a user needs."""
    raise SystemExit('cryvane: missing %s (Debian: %s)' % (what, package))


def which(program):
    for folder in os.environ.get('PATH', os.defpath).split(os.pathsep):
        path = os.path.join(folder, program)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def check_system():
    """The build's system dependencies, each named with its Debian package."""
    for program, package in (('cmake', 'cmake'), ('c++', 'g++'), ('make', 'make')):
        if not which(program):
            missing('the program %s' % program, package)
    include_dirs = ['/usr/include', '/usr/local/include']
    for header, package in (('tomcrypt.h', 'libtomcrypt-dev'), ('tommath.h', 'libtommath-dev'),
                            ('boost/version.hpp', 'libboost1.74-dev'),
                            ('boost/python.hpp', 'libboost-python1.74-dev')):
        if not any(os.path.exists(os.path.join(d, header)) for d in include_dirs):
            missing('the header %s' % header, package)
    include = sysconfig.get_paths()['include']
    if not os.path.exists(os.path.join(include, 'Python.h')):
        missing('Python.h for %s in %s' % (sys.executable, include),
                'python%d.%d-dev' % sys.version_info[:2])


def _run(args, log):
    log.write(('$ %s\n' % ' '.join(args)).encode('utf-8'))
    log.flush()
    return subprocess.call(args, stdout=log, stderr=subprocess.STDOUT)


def build_module(build_dir=None):
    """Builds the module for this interpreter; returns the built file's path,
    which stays valid until the folder it is in is removed."""
    check_system()
    major, minor = sys.version_info[:2]
    if build_dir is None:
        # One tree per installation of a version (a venv shares its base's
        # headers, so it shares the tree; pyenv's 3.11 and Debian's do not).
        headers = sysconfig.get_paths()['include']
        tag = '%d%d-%s' % (major, minor, hashlib.sha256(headers.encode('utf-8')).hexdigest()[:8])
        build_dir = os.path.join(os.environ['CRYVANE_BUILD_DIR'], 'py' + tag)
    deps = os.environ.get('CRYVANE_DEPS_DIR') or os.path.join(ROOT, 'build', 'deps')
    if not os.path.isdir(build_dir):
        os.makedirs(build_dir)
    configure = ['cmake', '-S', ROOT, '-B', build_dir, '-DCMAKE_BUILD_TYPE=Release',
                 '-DCRYVANE_MODULE_ONLY=ON', '-DPYTHON%d=%s' % (major, sys.executable),
                 '-DCRYVANE_DEPS_DIR=' + os.path.abspath(deps)]
    if major == 2 and os.environ.get('CRYVANE_BOOST_PYTHON27'):
        configure.append('-DBOOST_PYTHON27_LIB=' + os.environ['CRYVANE_BOOST_PYTHON27'])
    jobs = str(os.sysconf('SC_NPROCESSORS_ONLN'))
    log_path = os.path.join(build_dir, 'build.log')
    with open(log_path, 'wb') as log:
        ok = (_run(configure, log) == 0 and
              _run(['cmake', '--build', build_dir, '--target', 'cryvane_py%d' % major,
                    '-j', jobs], log) == 0)
    if not ok:
        with io.open(log_path, encoding='utf-8', errors='replace') as f:
            lines = f.read().splitlines()
        sys.stderr.write('\n'.join(lines[-40:]) + '\n')
        said = [l for l in lines if re.match(r'boost-python: error: ', l)]
        raise SystemExit(said[-1].replace('boost-python: error: ', 'cryvane: ')
                         if said else 'cryvane: the build failed (the log above, %s)' % log_path)
    suffix = sysconfig.get_config_var('EXT_SUFFIX') or sysconfig.get_config_var('SO')
    return os.path.join(build_dir, 'python%d' % major, NAME + suffix)


# ---------------------------------------------------------------- metadata
def metadata():
    with io.open(os.path.join(ROOT, 'README.md'), encoding='utf-8') as f:
        readme = f.read()
    fields = [
        ('Metadata-Version', '2.1'),
        ('Name', NAME),
        ('Version', version()),
        ('Summary', SUMMARY),
        ('License', LICENSE),
        ('Requires-Python', REQUIRES_PYTHON),
        ('Classifier', 'License :: Other/Proprietary License'),
        ('Classifier', 'Operating System :: POSIX :: Linux'),
        ('Classifier', 'Programming Language :: C++'),
        ('Classifier', 'Programming Language :: Python :: 2.7'),
        ('Classifier', 'Programming Language :: Python :: 3'),
        ('Classifier', 'Topic :: Security :: Cryptography'),
        ('Description-Content-Type', 'text/markdown'),
    ]
    head = ''.join('%s: %s\n' % kv for kv in fields)
    return head + '\n' + readme


def wheel_tag():
    major, minor = sys.version_info[:2]
    impl = 'cp%d%d' % (major, minor)
    if major == 2:
        abi = impl + 'm' + ('u' if sys.maxunicode > 0xffff else '')
    else:
        abi = impl + (sys.abiflags if hasattr(sys, 'abiflags') else '')
    platform = re.sub(r'[-.]', '_', sysconfig.get_platform())
    return '%s-%s-%s' % (impl, abi, platform)


def dist_info_name():
    return '%s-%s.dist-info' % (NAME, version())


def dist_info_files():
    """(name, bytes) of the .dist-info folder, RECORD left out."""
    wheel = ('Wheel-Version: 1.0\nGenerator: cryvane_build %s\nRoot-Is-Purelib: false\nTag: %s\n'
             % (version(), wheel_tag()))
    return [('METADATA', metadata().encode('utf-8')), ('WHEEL', wheel.encode('utf-8')),
            ('top_level.txt', ('%s\n' % NAME).encode('utf-8'))]


# ---------------------------------------------------------------- PEP 517 hooks
def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    target = os.path.join(metadata_directory, dist_info_name())
    if not os.path.isdir(target):
        os.makedirs(target)
    for name, data in dist_info_files():
        with open(os.path.join(target, name), 'wb') as f:
            f.write(data)
    return dist_info_name()


def stub_files():
    """(path in the wheel, path on disk) of the type stubs, when there are any."""
    found = []
    top = os.path.join(ROOT, STUBS)
    for folder, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d != '__pycache__')
        for name in sorted(files):
            if name.endswith('.pyc'):
                continue
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, os.path.dirname(top)).replace(os.sep, '/'), path))
    return found


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode('ascii')
    return '%s,sha256=%s,%d\n' % (name, digest, len(data))


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    scratch = None
    if os.environ.get('CRYVANE_BUILD_DIR'):
        built = build_module()
    else:
        scratch = tempfile.mkdtemp(prefix='cryvane-build-')
        built = build_module(scratch)
    try:
        name = '%s-%s-%s.whl' % (NAME, version(), wheel_tag())
        path = os.path.join(wheel_directory, name)
        record = []
        with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as whl:
            def add(arcname, data, mode=0o644):
                info = zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0))
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                whl.writestr(info, data)
                record.append(_record_line(arcname, data))
            with open(built, 'rb') as f:
                add(os.path.basename(built), f.read(), 0o755)
            for arcname, disk in stub_files():
                with open(disk, 'rb') as f:
                    add(arcname, f.read())
            info_dir = dist_info_name()
            for file_name, data in dist_info_files():
                add('%s/%s' % (info_dir, file_name), data)
            record.append('%s/RECORD,,\n' % info_dir)
            whl.writestr(zipfile.ZipInfo('%s/RECORD' % info_dir, date_time=(1980, 1, 1, 0, 0, 0)),
                         ''.join(record).encode('utf-8'))
        return name
    finally:
        if scratch:
            shutil.rmtree(scratch, True)


def _sdist_filter(relative):
    parts = relative.split(os.sep)
    return not (parts[0].startswith('build') or parts[0] in ('.git', 'dist') or
                any(p == '__pycache__' or p.endswith('.egg-info') for p in parts) or
                relative.endswith('.pyc'))


def build_sdist(sdist_directory, config_settings=None):
    base = '%s-%s' % (NAME, version())
    name = base + '.tar.gz'
    with tarfile.open(os.path.join(sdist_directory, name), 'w:gz') as tar:
        for folder, dirs, files in os.walk(ROOT):
            dirs.sort()
            for f in sorted(files):
                path = os.path.join(folder, f)
                relative = os.path.relpath(path, ROOT)
                if _sdist_filter(relative):
                    tar.add(path, arcname=base + '/' + relative.replace(os.sep, '/'), recursive=False)
        data = metadata().encode('utf-8')
        info = tarfile.TarInfo(base + '/PKG-INFO')
        info.size = len(data)
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(data))
    return name
