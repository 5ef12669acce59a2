"""`python setup.py build_ext/install`: the same build as `pip install .`.

pip itself builds through the backend in backend/cryvane_build.py (named in
pyproject.toml); this file serves setuptools-driven tools. Both build the one
extension module with the project's CMake for the interpreter that runs them,
install the type stubs (cryvane-stubs) beside it when the checkout has them,
and never run apt: a missing system dependency ends the build with one line
naming its Debian package.
"""
import os
import shutil
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, 'backend'))
import cryvane_build  # noqa: E402 (found through the line above)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_temp = os.path.abspath(self.build_temp)
        built = cryvane_build.build_module(os.path.join(build_temp, 'cmake'))
        target = self.get_ext_fullpath(ext.name)
        if not os.path.isdir(os.path.dirname(target)):
            os.makedirs(os.path.dirname(target))
        shutil.copyfile(built, target)


stubs = os.path.join(HERE, cryvane_build.STUBS)
stub_packages = ['cryvane-stubs'] if os.path.isdir(stubs) else []

with open(os.path.join(HERE, 'README.md')) as f:
    long_description = f.read()

setup(
    name=cryvane_build.NAME,
    version=cryvane_build.version(),
    description=cryvane_build.SUMMARY,
    long_description=long_description,
    long_description_content_type='text/markdown',
    license=cryvane_build.LICENSE,
    python_requires=cryvane_build.REQUIRES_PYTHON,
    ext_modules=[Extension('cryvane', sources=[])],
    packages=stub_packages,
    package_dir={'cryvane-stubs': cryvane_build.STUBS} if stub_packages else {},
    package_data={'cryvane-stubs': ['*.pyi']} if stub_packages else {},
    cmdclass={'build_ext': CMakeBuild},
    zip_safe=False,
)
