"""Timing of calls as a Python caller makes them, beside the core's own
time for the same call and git's whole process doing the same work; shared
by the bench_*.sh scripts that run under PyPy with the built module.

A Python call is timed warm, in an interpreter of its own that opens the project,
makes one untimed state() call and then the timed calls, and does nothing
else: a driver that holds its own data and starts processes between calls
would slow the calls it times (after each fork the interpreter's collector
writes to every page of its heap once more). The core's time and the whole
processes' come from `zelk_call_timer` (bench/tools/call_timer.cpp): the
same Repository call on the same project without converting its result,
after the same untimed state() call, and git (or an interpreter) as a whole
process started from that small process. Every figure is the median of
`runs` runs after WARMUP unmeasured ones: the first calls in a process are
slower on both sides (the interpreter compiles the Python side of a call,
the heap grows to its working size), and a caller that makes a call often
makes it in a process that has made it before.

The machine may be shared: with BENCH_MAX_LOAD set, `wait_for_quiet` (which
the scripts call before each row) waits, up to BENCH_WAIT seconds (default
1800), for the one-minute load average to fall below it; every row gives
the load average it was measured at either way."""

import os
import statistics
import subprocess
import sys
import time

RUNS = 7
WARMUP = 3

GIT_ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
               GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@example.invalid",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@example.invalid")


def load_average():
    """The one-minute load average."""
    return os.getloadavg()[0]


def wait_for_quiet():
    """Returns the load average once it is below BENCH_MAX_LOAD (at once
    when that is not set, or when BENCH_WAIT seconds have passed)."""
    limit = os.environ.get("BENCH_MAX_LOAD")
    if limit:
        deadline = time.monotonic() + float(os.environ.get("BENCH_WAIT", "1800"))
        while load_average() >= float(limit) and time.monotonic() < deadline:
            time.sleep(15)
    return load_average()


# Run by python_ms in an interpreter of its own: argv is the project, "open"
# or "init", the call (an expression over `repo`), the warm-up and timed
# run counts, then the files to change before each run.
_CALL_SCRIPT = """
import statistics, sys, time
import _native
from pycall import change_files
project, mode, call, warmup, runs, touched = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6:]
repo = (_native.Repository.init if mode == "init" else _native.Repository.open)(project)
repo.state()
code = compile(call, "<call>", "eval")
times = []
for run in range(warmup + runs):
    change_files(touched, run)
    start = time.perf_counter()
    eval(code, {"repo": repo})
    if run >= warmup:
        times.append((time.perf_counter() - start) * 1000)
print(statistics.median(times))
"""


def python_ms(project, call, runs=RUNS, warmup=WARMUP, init=False, touched=()):
    """The median time of `call` (an expression over `repo`, the project's
    Repository) as a Python caller makes it, its result converted; with
    `init` the project is initialized instead of opened; the `touched` files
    get a line appended before each run (untimed)."""
    out = subprocess.run([sys.executable, "-c", _CALL_SCRIPT, project, "init" if init else "open", call, str(warmup),
                          str(runs), *touched], check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
    return float(out)


# Run by fresh_ms as a whole process: the module imported, the project
# opened and the call made once, as an agent's tool runs one command.
_FRESH_SCRIPT = """
import sys
import _native
repo = _native.Repository.open(sys.argv[1])
eval(sys.argv[2], {"repo": repo})
"""


def fresh_ms(build, project, call, runs=RUNS):
    """The median time of `call` in a fresh process: the wall time of an
    interpreter that imports the module, opens the project and makes the
    call once, less that of the bare interpreter (`pypy3 -c pass`), whose
    start no call can shorten. Compared with git's whole process."""
    whole = process_runs(build, [sys.executable, "-c", _FRESH_SCRIPT, project, call], runs)[0]
    bare = process_runs(build, [sys.executable, "-c", "pass"], runs)[0]
    return whole - bare


def timer(build, *args):
    """Runs `zelk_call_timer` and returns its output lines."""
    out = subprocess.run([os.path.join(build, "zelk_call_timer"), *map(str, args)], check=True,
                         stdout=subprocess.PIPE, universal_newlines=True).stdout
    return out.splitlines()


def core_ms(build, project, call, runs=RUNS):
    """The core's own time for `call` on `project`, its result not converted."""
    return statistics.median(float(line) for line in timer(build, "core", project, call, WARMUP + runs)[WARMUP:])


def core_once_ms(build, project, call):
    """The core's time for one `call` on `project` in a process of its own
    (for calls that change the project, such as a seal)."""
    return float(timer(build, "core", project, call, 1)[0])


def process_once(build, argv):
    """Wall time (ms) and peak resident set (MiB) of `argv` as a whole process."""
    ms, mib = timer(build, "run", 1, *argv)[0].split()
    return float(ms), float(mib)


def process_runs(build, argv, runs=RUNS, before=None):
    """Median wall time (ms) and median peak resident set (MiB) of `argv`
    as a whole process; `before()`, when given, runs ahead of each run."""
    results = []
    for run in range(WARMUP + runs):
        if before is not None:
            before()
        result = process_once(build, argv)
        if run >= WARMUP:
            results.append(result)
    return statistics.median(ms for ms, _ in results), statistics.median(mib for _, mib in results)


def git_ms(build, cwd, *args, runs=RUNS):
    """The wall time of `git <args>` in `cwd` as a whole process."""
    return process_runs(build, ["git", "-C", cwd, *args], runs)[0]


def git(cwd, *args, stdin=None):
    """Runs git for set-up, failing loudly."""
    subprocess.run(["git", *args], cwd=cwd, env=GIT_ENV, check=True, stdout=subprocess.DEVNULL, input=stdin)


def git_pack(cwd):
    """Packs the repository as `git gc` leaves it (one pack, its index, the
    commit graph), the form a user's repository takes after git's automatic
    gc: the peer timed as users have it, not a history of loose objects or
    of the unoptimized pack that `git fast-import` writes."""
    git(cwd, "gc", "-q")


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def tree_file_bytes(files):
    """10 KB a file up to 10k files, 2 KB beyond: 10 MB, 100 MB, 200 MB."""
    return 10_000 if files <= 10_000 else 2_000


def generate_tree(root, files, rng, size=None):
    """Source-like text in directories of 100 files (d<k>/s<j>/f<i>.py),
    each `size` bytes (tree_file_bytes by default); returns the paths
    written."""
    size = size or tree_file_bytes(files)
    words = [b"def", b"return", b"self", b"value", b"index", b"for", b"in", b"if", b"else", b"None"]
    paths = []
    for i in range(files):
        path = os.path.join(root, f"d{i // 1000}", f"s{(i // 100) % 10}", f"f{i}.py")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        line = b" ".join(rng.choice(words) for _ in range(8)) + b" %d\n" % i
        with open(path, "wb") as f:
            f.write((line * (size // len(line) + 1))[:size])
        paths.append(path)
    return paths


def rewrite_line(path, index, text):
    """Replaces line `index` (negative counts from the end) of the file."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    lines[index] = text
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))


def change_files(paths, round_no):
    """Appends a line naming `round_no` to each file of `paths`."""
    for path in paths:
        with open(path, "ab") as f:
            f.write(b"# change %d\n" % round_no)


def git_init(root):
    """A git repository in `root` that keeps out of zelk's files, as zelk
    keeps out of .git, with automatic gc off: it would pack objects in the
    background, outside git's timed work but during zelk's."""
    git(root, "init", "-q")
    git(root, "config", "gc.auto", "0")
    with open(os.path.join(root, ".git", "info", "exclude"), "a") as f:
        f.write(".zelk/\n.zelkignore\n")


def seal_specs_on_one_base(root, changes, edit):
    """Seals the tree at `root` as the base of a new zelk project, then for
    each entry `files` of `changes` a complete spec "spec<k>" on that base
    (the tree restored in between) after `edit(files, k)`: the last spec's
    seal stays HEAD, so converging all takes it as the base and the others
    as its branches."""
    import _native
    repo = _native.Repository.init(root)
    base = repo.seal("base")["id"]
    for k, files in enumerate(changes):
        repo.add_spec(id=f"spec{k}", title=f"Spec {k}")
        if k:
            repo.restore(base)
        edit(files, k)
        repo.seal(f"spec {k}", agent_id=f"agent-{k}", agent_type="agent", spec_id=f"spec{k}", status="complete")


def commit_branches_on_one_base(root, changes, edit):
    """The git peer of `seal_specs_on_one_base`: the tree committed on
    branch "base", then a branch "spec<k>" off it per entry of `changes`;
    the last stays checked out."""
    git_init(root)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    git(root, "branch", "base")
    for k, files in enumerate(changes):
        git(root, "checkout", "-q", "-b", f"spec{k}", "base")
        edit(files, k)
        git(root, "commit", "-q", "-a", "-m", f"spec {k}")


def head_commit(root):
    return subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout.strip()


def settle(root):
    """Leaves the tree at `root` as a user's is when a call starts, written
    well before it: on disk (a sync of its file system, so that a call that
    syncs does not write back the set-up's files, nor the blocks its
    removals freed) and past the clock's second (a file written in the
    second a scan starts may change again within it unseen, file times
    being no finer, so neither zelk's stat cache nor git's index trusts it,
    and a call would read and hash it again)."""
    subprocess.run(["sync", "-f", root], check=True)
    time.sleep(1.05 - time.time() % 1.0)


def copy_back(pristine, root, build):
    """Puts the project at `root` back to the copy `pristine`, for calls that
    write the project, before each run, settled, and with its working state
    looked at once by `build`'s timer, as a user's project has been: a
    copy's files have new inode numbers and change times, which the stat
    cache takes for changed files."""
    subprocess.run(["rm", "-rf", root], check=True)
    subprocess.run(["cp", "-a", pristine, root], check=True)
    settle(root)
    timer(build, "core", root, "state", 1)


def core_copied_back_ms(build, pristine, root, call, runs, warmup):
    """Median core time of `call`, each run in a process of its own on the
    project copied back from `pristine` first (untimed)."""
    times = []
    for run in range(warmup + runs):
        copy_back(pristine, root, build)
        ms = core_once_ms(build, root, call)
        if run >= warmup:
            times.append(ms)
    return statistics.median(times)
