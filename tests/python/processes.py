"""Child processes for the tests that need more than one process on a
project. Every wait on a child is bounded: one still running at the
deadline is killed and fails the test, so a hang never stalls the run."""

import subprocess
import sys
import textwrap

# Far beyond any real wait, also under the sanitizers: only a hang reaches it.
DEADLINE_SECONDS = 300


def start_python(script, *args):
    """Runs `script` (indented as written in a test) in another interpreter
    of this one, with this process's environment and so its module path;
    its standard streams are text pipes."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def kill(proc):
    """Kills `proc` if it still runs, reaps it and closes its pipes."""
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    for pipe in (proc.stdin, proc.stdout, proc.stderr):
        if pipe is not None and not pipe.closed:
            pipe.close()


def wait(proc, name="child"):
    """Ends the input of `proc`, waits for it to exit and returns what it
    wrote to its output and error pipes (None for a stream it has not)."""
    try:
        return proc.communicate(timeout=DEADLINE_SECONDS)
    except subprocess.TimeoutExpired:
        kill(proc)
        raise AssertionError(f"{name} did not exit in {DEADLINE_SECONDS} s") from None


def finish(proc, name="child"):
    """Like `wait`, for a child that must exit cleanly: returns its output."""
    out, err = wait(proc, name)
    assert proc.returncode == 0, f"{name} exited with {proc.returncode}:\n{err}"
    return out
