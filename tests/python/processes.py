"""Child processes for the tests that need more than one process on a
project. Every wait on a child is bounded: one still running at the
deadline is killed and fails the test, so a hang never stalls the run."""

import os
import subprocess
import sys
import textwrap

# Far beyond any real wait, also under the sanitizers: only a hang reaches it.
DEADLINE_SECONDS = 300


def child_env(**extra):
    """This process's environment (and so its module path) with `extra` set,
    for a child interpreter. Under the sanitizers a child runs without the
    leak check at its exit: the check's thread-stopping tracer has crashed
    there, in the sanitizer's own code, after the child's work was done and
    for some layouts of the module; the suites' own process keeps it."""
    env = dict(os.environ, **extra)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def start_python(script, *args):
    """Runs `script` (indented as written in a test) in another interpreter
    of this one, with child_env(); its standard streams are text pipes."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env())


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
