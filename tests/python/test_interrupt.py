"""An interrupt (CTRL+C) ends a process that imported the module at once, with
exit code 2 and a message on the console and in an open log file."""
import os
import signal
import subprocess
import sys

import pytest

MESSAGE = "Process interrupted by user (CTRL+C)!"


def run_and_interrupt(script, folder):
    # run outside the source tree, whose tobrel folder has no compiled module
    process = subprocess.Popen([sys.executable, "-u", "-c", script], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ), cwd=folder)
    before = ""
    try:
        while True:  # wait until the script says it is ready for the signal
            line = process.stdout.readline()
            assert line, "script ended early: " + process.stderr.read()
            if line == "ready\n":
                break
            before += line
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, before + out, err


@pytest.mark.parametrize("waiting", [
    "time.sleep(30)",                                   # blocked in a system call
    "x = 0\n    while True:\n        x += 1",            # busy in Python code
])
def test_interrupt_ends_process_with_code_2(waiting, tmp_path):
    script = (
        "import time, tobrel\n"
        "print('ready', flush=True)\n"
        "try:\n"
        f"    {waiting}\n"
        "finally:\n"
        "    print('finally ran', flush=True)\n"
    )
    code, out, err = run_and_interrupt(script, tmp_path)
    assert code == 2
    assert out == MESSAGE + "\n"
    assert "KeyboardInterrupt" not in err


def test_interrupt_message_reaches_log_file(tmp_path):
    log = tmp_path / "log.txt"
    script = (
        "import time, tobrel\n"
        f"tobrel.SetWriteToFile({str(log)!r})\n"
        "tobrel.Print('working')\n"
        "print('ready', flush=True)\n"
        "time.sleep(30)\n"
    )
    code, out, err = run_and_interrupt(script, tmp_path)
    assert code == 2
    assert out == "working \n" + MESSAGE + "\n"
    assert log.read_text() == "working \n" + MESSAGE + "\n"
