"""The example gallery and the code of the documents run and agree with their closed forms.

Every script in examples/ runs in a subprocess with its short settings (--short) and
must exit with 0: each compares its result with a closed form and exits with 1 when it
is off. Every python block of README.md and of the documents in docs/ runs as a script of
its own, and the README's first-model block is the pendulum example itself."""
import os
import re
import subprocess
import sys

import pytest

import tobrel

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = sorted(name for name in os.listdir(os.path.join(ROOT, 'examples')) if name.endswith('.py'))
NEEDS_DISPLAY = {'headless_image.py'}
BUILD_DIR = os.path.dirname(os.path.dirname(os.path.abspath(tobrel.__file__)))  # the package the tests import


def run_script(path, cwd, *arguments, env=None):
    environment = dict(os.environ if env is None else env)
    environment['PYTHONPATH'] = os.pathsep.join([BUILD_DIR] + [p for p in [environment.get('PYTHONPATH')] if p])
    environment.setdefault('GALLIUM_DRIVER', 'softpipe')  # the driver of the test command
    environment.setdefault('DRAW_USE_LLVM', '0')
    return subprocess.run([sys.executable, path, *arguments], cwd=cwd, capture_output=True, text=True,
                          env=environment, timeout=300)


DOCUMENTS = ['README.md'] + sorted(os.path.join('docs', name) for name in os.listdir(os.path.join(ROOT, 'docs'))
                                   if name.endswith('.md'))


def python_blocks(document):
    with open(os.path.join(ROOT, document), encoding='utf-8') as f:
        text = f.read()
    return re.findall(r'^```python\n(.*?)^```$', text, flags=re.DOTALL | re.MULTILINE)


def readme_python_blocks():
    return python_blocks('README.md')


DOCUMENT_BLOCKS = [(document, index) for document in DOCUMENTS for index in range(len(python_blocks(document)))]


def test_the_gallery_has_the_examples_of_a_first_week():
    for name in ('pendulum.py', 'slider_crank.py', 'heavy_top.py', 'cable_cantilever.py', 'rolling_disc.py',
                 'mass_chain.py', 'ffrf_reduced.py', 'headless_image.py'):
        assert name in EXAMPLES


@pytest.mark.parametrize('name', EXAMPLES)
def test_example_runs_and_meets_its_closed_form(name, tmp_path):
    if name in NEEDS_DISPLAY and not os.environ.get('DISPLAY'):
        pytest.skip('needs an X server (run through ./build.sh test)')
    result = run_script(os.path.join(ROOT, 'examples', name), tmp_path, '--short')
    assert result.returncode == 0, f'{name} exited with {result.returncode}:\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}'


def test_pendulum_reads_its_sensor_file_and_plots_when_matplotlib_is_there(tmp_path):
    """without matplotlib the script says so; with a stand-in module the plot branch runs to savefig"""
    script = os.path.join(ROOT, 'examples', 'pendulum.py')
    stub = tmp_path / 'stub' / 'matplotlib'
    stub.mkdir(parents=True)
    (stub / '__init__.py').write_text('def use(backend):\n    assert backend == "Agg"\n')
    (stub / 'pyplot.py').write_text(
        'calls = []\n'
        'def plot(x, y):\n    assert len(x) == len(y) > 100\n    calls.append("plot")\n'
        'def xlabel(text): pass\n'
        'def ylabel(text): pass\n'
        'def savefig(name):\n    assert calls == ["plot"]\n    open(name, "wb").write(b"png")\n')
    env = dict(os.environ)
    env['PYTHONPATH'] = os.pathsep.join([str(tmp_path / 'stub')] + [p for p in [env.get('PYTHONPATH')] if p])
    result = run_script(script, tmp_path, '--short', env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (tmp_path / 'pendulum_output' / 'angle.png').read_bytes() == b'png'
    assert 'plot written to' in result.stdout

    try:
        import matplotlib  # noqa: F401
    except ImportError:
        plain = tmp_path / 'plain'
        plain.mkdir()
        result = run_script(script, plain, '--short')
        assert result.returncode == 0 and 'matplotlib is not installed: no plot' in result.stdout
        assert not (plain / 'pendulum_output' / 'angle.png').exists()


def test_readme_first_model_is_the_pendulum_example():
    blocks = readme_python_blocks()
    with open(os.path.join(ROOT, 'examples', 'pendulum.py')) as f:
        assert f.read() in blocks


@pytest.mark.parametrize('document, index', DOCUMENT_BLOCKS)
def test_document_code_block_runs(document, index, tmp_path):
    block = python_blocks(document)[index]
    path = tmp_path / f'block{index}.py'
    path.write_text(block)
    result = run_script(str(path), tmp_path)
    assert result.returncode == 0, f'{document}, python block {index}:\n{block}\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}'
