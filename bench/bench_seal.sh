#!/bin/sh
# Sealing against git committing the same work, through PyPy and _native as
# agents call it: the first seal of a generated tree (1k, 10k and 100k files)
# against `git add -A && git commit -q` in a fresh git repository, then a
# second seal after 10 files changed against the same git pair. Prints a
# Markdown table of median times and the ratios zelk / git (below 1: zelk
# is faster).
#
# zelk's time is the `Repository.seal` call in a running interpreter (as an
# agent's tool makes it); git's is the wall time of its two processes. Each
# measurement starts from the same tree in the page cache; initialization
# (`Repository.init`, `git init`) is not timed.
#
# Usage: BUILD=<build dir with the _native module> bench/bench_seal.sh [sizes...]
# (sizes default to 1000 10000 100000).
set -eu

BUILD=${BUILD:-build-bench}
PYPY=${PYPY:-pypy3}
if ! ls "$BUILD"/python/_native*.so >/dev/null 2>&1; then
  echo "bench_seal: no _native module in $BUILD/python; build first (make bench does)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$BUILD/python" "$PYPY" - "$work" "$@" <<'EOF'
import os, random, shutil, statistics, subprocess, sys, time
import _native

work, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]] or [1000, 10000, 100000]
REPEAT = 3
GIT_ENV = dict(os.environ, GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@example.invalid",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@example.invalid")


def file_bytes(files):
    # 10 KB a file up to 10k files, 2 KB beyond: 10 MB, 100 MB, 200 MB.
    return 10_000 if files <= 10_000 else 2_000


def generate(root, files, size, rng):
    """Source-like text in directories of 100 files, 10 directories deep at most."""
    words = [b"def", b"return", b"self", b"value", b"index", b"for", b"in", b"if", b"else", b"None"]
    paths = []
    for i in range(files):
        rel = os.path.join(f"d{i // 1000}", f"s{(i // 100) % 10}", f"f{i}.py")
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        line = b" ".join(rng.choice(words) for _ in range(8)) + b" %d\n" % i
        with open(path, "wb") as f:
            f.write((line * (size // len(line) + 1))[:size])
        paths.append(path)
    return paths


def touch_ten(paths, round_no):
    for path in paths[:: max(1, len(paths) // 10)][:10]:
        with open(path, "ab") as f:
            f.write(b"# change %d\n" % round_no)


def git(root, *args):
    subprocess.run(["git", *args], cwd=root, env=GIT_ENV, check=True, stdout=subprocess.DEVNULL)


def git_init(root):
    # git keeps out of zelk's files, as zelk keeps out of .git.
    git(root, "init", "-q")
    # No automatic gc: it would pack objects in the background, outside
    # git's timed work but during zelk's.
    git(root, "config", "gc.auto", "0")
    with open(os.path.join(root, ".git", "info", "exclude"), "a") as f:
        f.write(".zelk/\n.zelkignore\n")


def timed(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def git_commit(root):
    return timed(lambda: subprocess.run("git add -A && git commit -q -m work", shell=True, cwd=root,
                                        env=GIT_ENV, check=True))


def measure(files):
    rng = random.Random(files)
    tree = os.path.join(work, f"tree{files}")
    paths = generate(tree, files, file_bytes(files), rng)
    first_z, first_g, second_z, second_g = [], [], [], []
    for rep in range(REPEAT):
        shutil.rmtree(os.path.join(tree, ".zelk"), ignore_errors=True)
        shutil.rmtree(os.path.join(tree, ".git"), ignore_errors=True)
        git_init(tree)
        first_g.append(git_commit(tree))
        shutil.rmtree(os.path.join(tree, ".git"))
        repo = _native.Repository.init(tree)
        first_z.append(timed(lambda: repo.seal("first", agent_id="bench", agent_type="agent")))
        git_init(tree)
        git_commit(tree)

        touch_ten(paths, rep)
        second_g.append(git_commit(tree))
        second_z.append(timed(lambda: repo.seal("second", agent_id="bench", agent_type="agent")))
    shutil.rmtree(tree)
    return [statistics.median(v) for v in (first_z, first_g, second_z, second_g)]


print("| files | MB | zelk first seal (ms) | git add -A && commit (ms) | first zelk / git |"
      " zelk second seal, 10 changed (ms) | git add -A && commit (ms) | second zelk / git |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
for files in sizes:
    fz, fg, sz, sg = measure(files)
    print(f"| {files} | {files * file_bytes(files) / 1e6:.0f} | {fz:.1f} | {fg:.1f} | {fz / fg:.2f} |"
          f" {sz:.1f} | {sg:.1f} | {sz / sg:.2f} |", flush=True)
EOF
