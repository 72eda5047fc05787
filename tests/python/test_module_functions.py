"""Module attributes and the module-level functions for output, printing,
version, statistics and the invalid index, as a script sees them."""
import inspect
import os
import subprocess
import sys
import time

import pytest

import tobrel

cpp = tobrel.tobrelCPP

USER_ERROR = "Tobrel: parsing of python file terminated due to python (user) error"


@pytest.fixture
def output_state():
    """Leaves console on, log file closed and no delay after each test."""
    yield
    cpp.SetWriteToFile('', False)
    cpp.SetWriteToConsole(True)
    cpp.SetPrintDelayMilliSeconds(0)


def test_attributes_right_after_import(tmp_path):
    # in a fresh interpreter, so that nothing written by other tests is seen
    script = (
        "import tobrel.tobrelCPP as m\n"
        "print(repr(m.__doc__))\n"
        "print(type(m.variables).__name__, type(m.sys).__name__, m.variables, m.sys, m.variables is m.sys)\n"
        "print(m.__version__, m.GetVersionString())\n"
        "import tobrel\n"
        "print(tobrel.sys is m.sys, tobrel.variables is m.variables)\n"
    )
    # run outside the source tree, whose tobrel folder has no compiled module
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ), cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == repr("TOBREL binding Python<->C++\n -> usage:\nSC=tob.SystemContainer()\nmbs=SC.AddSystem()\n"
                            " see theDoc.pdf for tutorials, interface description and further information")
    assert lines[1] == "dict dict {} {} False"
    assert lines[2] == "1.0.240 1.0.240"
    assert lines[3] == "True True"


@pytest.mark.parametrize('first, second', [('tobrelCPP', 'tobrel'), ('tobrel', 'tobrelCPP')])
def test_second_load_under_another_name_fails_cleanly(tmp_path, first, second):
    # the module folder on the path makes the library importable by two names
    folder = os.path.dirname(os.path.abspath(tobrel.tobrelCPP.__file__))
    script = (
        "import %s as first\n"
        "try:\n"
        "    import %s\n"
        "except ImportError as e:\n"
        "    print('ImportError:', e)\n"
        "print(first.GetVersionString())\n" % (first, second)
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get('PYTHONPATH', ''), folder]))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, env=env, cwd=tmp_path)
    assert result.returncode == 0, result.stderr  # no abort at exit
    lines = result.stdout.splitlines()
    loaded = 'tobrel.tobrelCPP' if first == 'tobrel' else 'tobrelCPP'
    assert lines[0].startswith("ImportError: tobrelCPP is already loaded in this process as module '%s'; "
                               "it cannot be loaded a second time under another name" % loaded)
    assert lines[1] == "1.0.240"  # the first module still works


def test_simple_functions():
    assert cpp.Test() is None
    assert cpp.InvalidIndex() == -1
    assert cpp.GetVersionString() == cpp.__version__ == "1.0.240"
    assert isinstance(cpp.GetVersionString(), str)


def test_argument_names_and_defaults(output_state, capsys):
    # every documented keyword is accepted; the setters return None
    assert cpp.SetOutputPrecision(numberOfDigits=6) is None
    assert cpp.SetLinalgOutputFormatPython(flagPythonFormat=True) is None
    assert cpp.SetWriteToConsole(flag=True) is None
    assert cpp.SetPrintDelayMilliSeconds(delayMilliSeconds=0) is None
    assert cpp.SetWriteToFile(filename='', flagWriteToFile=False, flagAppend=False) is None
    assert len(cpp.InfoStat(writeOutput=False)) == 7
    with pytest.raises(TypeError):
        cpp.SetOutputPrecision("six")
    with pytest.raises(TypeError):
        cpp.SetWriteToFile()


@pytest.mark.parametrize("args, expected", [
    ((), "\n"),
    (('x=', 2), "x= 2 \n"),
    (('a', 1), "a 1 \n"),
    (([1, 2.5], None, 'ü'), "[1, 2.5] None ü \n"),
])
def test_print_lines(capsys, args, expected):
    cpp.Print(*args)
    assert capsys.readouterr().out == expected


def test_print_refuses_keywords_and_failing_str(capsys):
    with pytest.raises(TypeError):
        cpp.Print('a', end='')

    class Unprintable:
        def __str__(self):
            raise ValueError("no text")

    with pytest.raises(ValueError, match="no text"):
        cpp.Print('before', Unprintable())
    cpp.Print('next')
    # nothing of the failed call is left over to be glued to the next line
    assert capsys.readouterr().out == "next \n"


def test_info_stat(capsys):
    counts = cpp.InfoStat(False)
    assert capsys.readouterr().out == ""
    assert len(counts) == 7 and all(isinstance(c, int) and c >= 0 for c in counts)

    counts = cpp.InfoStat()
    labels = ["  array_new_counts:   ", "  array_delete_counts:", "  vector_new_counts:   ",
              "  vector_delete_counts:", "  matrix_new_counts:   ", "  matrix_delete_counts:",
              "  linkedDataVec_counts:"]
    expected = "Linalg stats:\n" + "".join(f"{label}{count}\n" for label, count in zip(labels, counts))
    assert capsys.readouterr().out == expected


def test_log_file_and_console(tmp_path, output_state, capsys):
    log = tmp_path / "out" / "deeper" / "log.txt"
    cpp.SetWriteToFile(str(log))  # creates the folders, starts empty
    cpp.Print('both')
    cpp.SetWriteToConsole(False)
    cpp.Print('file only')
    cpp.SetWriteToConsole(True)
    cpp.SetWriteToFile('', False)
    cpp.Print('console only')
    assert capsys.readouterr().out == "both \nconsole only \n"
    assert log.read_text() == "both \nfile only \n"

    cpp.SetWriteToFile(str(log), True, True)  # append
    cpp.Print('appended')
    cpp.SetWriteToFile(str(log), True)  # empties it again
    cpp.Print('fresh')
    cpp.SetWriteToFile('', False)
    assert log.read_text() == "fresh \n"


def test_print_delay(output_state, capsys):
    cpp.SetPrintDelayMilliSeconds(80)
    start = time.monotonic()
    cpp.Print(1)
    cpp.Print(2)
    assert time.monotonic() - start >= 0.16
    for delay in (0, -5):
        cpp.SetPrintDelayMilliSeconds(delay)
        start = time.monotonic()
        for i in range(10):
            cpp.Print(i)
        assert time.monotonic() - start < 0.5


def test_log_folder_that_cannot_be_created(tmp_path, output_state):
    blocker = tmp_path / "plain.txt"
    blocker.write_text("x")
    with pytest.raises(RuntimeError, match="Not a directory") as info:
        cpp.SetWriteToFile(str(blocker / "sub" / "log.txt"))
    assert str(blocker / "sub") in str(info.value)
    cpp.Print('still printing')  # the stream keeps working


def test_log_file_that_cannot_be_opened_raises_user_error(tmp_path, output_state, capsys):
    # a reported error reaches the script as RuntimeError (not SystemError), and
    # its block names this file and the line of the failing call
    with pytest.raises(RuntimeError) as info:
        line = inspect.currentframe().f_lineno + 1
        cpp.SetWriteToFile(str(tmp_path))  # a folder, not a file
    assert type(info.value) is RuntimeError
    # the fixed sentence first, then the reported message
    assert str(info.value) == USER_ERROR + "\nSetWriteToFile: cannot open log file '%s': Is a directory" % tmp_path
    out = capsys.readouterr().out
    assert out == ("\n=========================================\n"
                   f"User ERROR [file '{__file__}', line {line}]: \n"
                   f"SetWriteToFile: cannot open log file '{tmp_path}': Is a directory\n"
                   "=========================================\n\n")
    # nothing is logged into the void afterwards, and the module goes on
    cpp.Print('after')
    assert capsys.readouterr().out == "after \n"
