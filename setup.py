"""Build of the package tobrel through CMake (see pyproject.toml).

The module tobrelCPP is built by the project's CMake build in a folder of its own
(build-pip/cmake below the source tree) and copied into the package. Set
TOBREL_CMAKE_BUILD_DIR to an already configured build folder to build there
instead (a developer's build: an up-to-date build costs nothing).
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(HERE, 'src', 'foundation', 'Version.h'), encoding='utf-8') as f:
        return re.search(r'versionString\s*=\s*"([^"]+)"', f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get('TOBREL_CMAKE_BUILD_DIR') or os.path.join(HERE, 'build-pip', 'cmake')
        build_dir = os.path.abspath(build_dir)
        jobs = os.environ.get('TOBREL_JOBS') or str(os.cpu_count() or 2)
        if not os.path.exists(os.path.join(build_dir, 'CMakeCache.txt')):
            subprocess.check_call(['cmake', '-S', HERE, '-B', build_dir, '-DCMAKE_BUILD_TYPE=Release',
                                   '-DPython_EXECUTABLE=' + sys.executable, '-DTOBREL_BUILD_TESTS=OFF'])
        subprocess.check_call(['cmake', '--build', build_dir, '--target', 'tobrelCPP', '-j', jobs])
        package_dir = os.path.join(build_dir, 'tobrel')
        built = [f for f in os.listdir(package_dir) if f.startswith('tobrelCPP') and f.endswith('.so')]
        if len(built) != 1:
            raise RuntimeError('expected one compiled module tobrelCPP in %s, found %s' % (package_dir, built))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(package_dir, built[0]), target)


os.makedirs(os.path.join(HERE, 'build-pip'), exist_ok=True)
setup(
    version=version(),
    packages=['tobrel'],
    package_dir={'': 'src'},
    ext_modules=[Extension('tobrel.tobrelCPP', sources=[])],
    cmdclass={'build_ext': CMakeBuild},
    options={'build': {'build_base': os.path.join('build-pip', 'setuptools')},
             'egg_info': {'egg_base': 'build-pip'}},
    zip_safe=False,
)
