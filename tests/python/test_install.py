"""The package installs: `cmake --install` and `pip install --no-build-isolation` put a
working package `tobrel` into a prefix, and a script outside the source tree imports it
from there and runs a simulation."""
import os
import shutil
import subprocess
import sys

import pytest

import tobrel

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.path.dirname(os.path.dirname(os.path.abspath(tobrel.__file__)))

# a mass on a spring released from rest: x(t) = x0 cos(omega t)
SCRIPT = r'''
import math, tobrel
SC = tobrel.SystemContainer()
mbs = SC.AddSystem()
import numpy as np
n = mbs.AddNode({'nodeType': 'GenericODE2', 'referenceCoordinates': [0.], 'numberOfODE2Coordinates': 1,
                 'initialCoordinates': [0.1], 'initialCoordinates_t': [0.]})
mbs.AddObject({'objectType': 'GenericODE2', 'nodeNumbers': [n], 'massMatrix': np.array([[2.]]),
               'stiffnessMatrix': np.array([[50.]]), 'dampingMatrix': np.zeros((1, 1)), 'forceVector': [0.]})
mbs.Assemble()
s = tobrel.SimulationSettings()
s.timeIntegration.endTime = 0.5
s.timeIntegration.numberOfSteps = 2000
s.solutionSettings.writeSolutionToFile = False
s.timeIntegration.verboseMode = 0
s.timeIntegration.generalizedAlpha.spectralRadius = 1
assert SC.TimeIntegrationSolve(mbs, 'GeneralizedAlpha', s)
x = mbs.systemData.GetODE2Coordinates()[0]
exact = 0.1 * math.cos(5. * 0.5)
assert abs(x - exact) < 1e-4, (x, exact)
print('IMPORTED', tobrel.__file__)
'''


def run_from(package_root, cwd, safe_path=True):
    env = dict(os.environ)
    env['PYTHONPATH'] = package_root
    flags = ['-P'] if safe_path else []
    result = subprocess.run([sys.executable] + flags + ['-c', SCRIPT], cwd=cwd, env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    line = [l for l in result.stdout.splitlines() if l.startswith('IMPORTED')][-1]
    return line.split(' ', 1)[1]


def package_root_in(prefix):
    found = [dirpath for dirpath, dirnames, filenames in os.walk(prefix)
             if os.path.basename(dirpath) == 'tobrel' and '__init__.py' in filenames
             and any(f.startswith('tobrelCPP') and f.endswith('.so') for f in filenames)]
    assert len(found) == 1, found
    return os.path.dirname(found[0])


def test_cmake_install_into_a_prefix(tmp_path):
    prefix = tmp_path / 'prefix'
    result = subprocess.run(['cmake', '--install', BUILD_DIR, '--prefix', str(prefix)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    root = package_root_in(prefix)
    assert run_from(root, tmp_path).startswith(str(prefix))
    # a script started from the repository root, with the current folder first on the
    # module path, still imports the installed package: no source folder shadows it
    assert run_from(root, ROOT, safe_path=False).startswith(str(prefix))


@pytest.mark.skipif(subprocess.run([sys.executable, '-m', 'pip', '--version'], capture_output=True).returncode != 0,
                    reason='pip is not installed for this interpreter')
def test_pip_install_without_build_isolation(tmp_path):
    # a copy of the sources, so that the build leaves the checkout untouched
    source = tmp_path / 'source'
    shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns('.git', 'build*', '__pycache__', '*.egg-info'))
    env = dict(os.environ)
    env['TOBREL_CMAKE_BUILD_DIR'] = BUILD_DIR  # reuse the configured build: nothing is compiled again
    env['PIP_NO_INDEX'] = '1'
    prefix = tmp_path / 'prefix'
    result = subprocess.run([sys.executable, '-m', 'pip', 'install', '--no-build-isolation', '--no-deps',
                             '--prefix', str(prefix), str(source)],
                            env=env, capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    root = package_root_in(prefix)
    assert run_from(root, tmp_path).startswith(str(prefix))
    assert run_from(root, ROOT, safe_path=False).startswith(str(prefix))
