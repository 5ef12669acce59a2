"""pip install . -- builds cryvane with the project's own CMake for the
interpreter that runs pip, and installs the one extension module.

Python 2.7 (its own pip; nothing is downloaded):
    python2.7 -m pip install .            (also --user, --target DIR)
Python 3 (in a virtual environment):
    python3 -m pip install .              (--no-build-isolation without a package index)

The Debian packages the build needs are installed by scripts/install-deps.sh
(`make deps`); for Python 2.7 that script also builds Boost.Python, which this
file runs when it finds no such library.
"""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def boost_python27(build_temp):
    """The static Boost.Python for 2.7: named by CRYVANE_BOOST_PYTHON27, left
    by `make` in the checkout's build folder, or built now."""
    named = os.environ.get('CRYVANE_BOOST_PYTHON27')
    if named:
        return named
    for build in (os.path.join(HERE, 'build'), build_temp):
        lib = os.path.join(build, 'deps', 'boost-python27', 'libboost_python27.a')
        if os.path.exists(lib):
            return lib
    env = dict(os.environ, PYTHON2=sys.executable)
    subprocess.check_call([os.path.join(HERE, 'scripts', 'install-deps.sh'), build_temp], env=env)
    return os.path.join(build_temp, 'deps', 'boost-python27', 'libboost_python27.a')


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_temp = os.path.abspath(self.build_temp)
        if not os.path.isdir(build_temp):
            os.makedirs(build_temp)
        major = sys.version_info[0]
        configure = ['cmake', '-S', HERE, '-B', build_temp, '-DCMAKE_BUILD_TYPE=Release',
                     '-DCRYVANE_MODULE_ONLY=ON', '-DPYTHON%d=%s' % (major, sys.executable)]
        if major == 2:
            configure.append('-DBOOST_PYTHON27_LIB=' + boost_python27(build_temp))
        subprocess.check_call(configure)
        subprocess.check_call(['cmake', '--build', build_temp, '--target', 'cryvane_py%d' % major,
                               '-j', str(os.sysconf('SC_NPROCESSORS_ONLN'))])
        built = os.path.join(build_temp, 'python%d' % major,
                             os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        if not os.path.isdir(os.path.dirname(target)):
            os.makedirs(os.path.dirname(target))
        shutil.copyfile(built, target)


setup(
    name='cryvane',
    version='1.0.7',
    description='MD5, SHA-1/SHA-2, DES, triple DES, AES, SM4, CMAC, Fortuna random bytes, '
                'primes and raw RSA as plain functions over byte strings',
    ext_modules=[Extension('cryvane', sources=[])],
    cmdclass={'build_ext': CMakeBuild},
    zip_safe=False,
)
