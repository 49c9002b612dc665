"""Judges the convergence pipeline against `git merge-file` on corpora of
file triples (bench/make_merge_corpus.py and bench/make_intent_corpus.py
layouts): per kind of edit and language, the share of triples each merges
clean, the share the pipeline escalates, and the pipeline's clean merges
that lost work. A manifest without a `kind` column counts as one kind,
"random".

Lost work is judged here without the engine's own code: lines are cut as
the engine cuts them (at "\\n", a "\\r" before it dropped) and compared byte
for byte; a side added as many copies of a line as it holds beyond the
base's, and a clean merge must hold at least the copies both sides added
together (counts cannot tell which base copies a side kept, two sides may
each delete a different one, so base copies are not held to account). Every
triple of the kind "true_conflict" must escalate; one merged clean is
counted as a violation too.

Usage: judge_merges.py CONVERGE_FILE CORPUS [CORPUS...] [--jobs N]
Prints a Markdown table; exits 1 when any violation was found.
"""

import argparse
import collections
import json
import multiprocessing
import os
import subprocess
import sys


def lines_of(data):
    if not data:
        return []
    parts = data.split(b"\n")
    if data.endswith(b"\n"):
        parts.pop()
    return [p[:-1] if p.endswith(b"\r") else p for p in parts]


def lost_lines(base, left, right, merged):
    """Lines a side added that the merged text lacks (each missing copy)."""
    counts = [collections.Counter(lines_of(t)) for t in (base, left, right, merged)]
    b, l, r, m = counts
    lost = []
    for line in set(l) | set(r):
        needed = max(l[line] - b[line], 0) + max(r[line] - b[line], 0)
        if m[line] < needed:
            lost.extend([line] * (needed - m[line]))
    return lost


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def judge(task):
    tool, folder, ext, kind, language = task
    paths = [os.path.join(folder, "%s.%s" % (name, ext)) for name in ("base", "left", "right")]
    git = subprocess.run(["git", "merge-file", "-p", paths[1], paths[0], paths[2]],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run = subprocess.run([tool] + paths + ["file." + ext], stdout=subprocess.PIPE, check=True)
    result = json.loads(run.stdout)
    lost = []
    if result["clean"]:
        base, left, right = (read(p) for p in paths)
        lost = lost_lines(base, left, right, result["merged"].encode("utf-8", "surrogateescape"))
    return {
        "kind": kind,
        "language": language,
        "git_clean": git.returncode == 0,
        "clean": result["clean"],
        "lost": len(lost),
        "example": (folder, lost[0].decode("utf-8", "replace")) if lost else None,
    }


def tasks(tool, corpus):
    with open(os.path.join(corpus, "manifest.tsv")) as manifest:
        header = manifest.readline().rstrip("\n").split("\t")
        for row in manifest:
            fields = dict(zip(header, row.rstrip("\n").split("\t")))
            ext = os.path.splitext(fields["source"])[1].lstrip(".")
            language = {"js": "javascript", "ts": "typescript"}.get(ext, fields["language"])
            yield tool, os.path.join(corpus, fields["id"]), ext, fields.get("kind", "random"), language


def percent(part, whole):
    return "%.1f%%" % (100.0 * part / whole) if whole else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tool")
    parser.add_argument("corpora", nargs="+")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    work = [task for corpus in args.corpora for task in tasks(os.path.abspath(args.tool), corpus)]
    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(judge, work, chunksize=8)

    groups = collections.OrderedDict()
    for result in results:
        groups.setdefault((result["kind"], result["language"]), []).append(result)
    print("| kind | language | triples | git merge-file clean | pipeline clean | pipeline escalated "
          "| lost-work violations | true conflicts merged |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    violations = 0
    examples = []
    for (kind, language), rows in groups.items():
        n = len(rows)
        clean = sum(r["clean"] for r in rows)
        lost = sum(1 for r in rows if r["lost"])
        wrongly_merged = clean if kind == "true_conflict" else 0
        violations += lost + wrongly_merged
        examples += [r["example"] for r in rows if r["example"]]
        print("| %s | %s | %d | %s | %s | %s | %d | %s |" % (
            kind, language, n, percent(sum(r["git_clean"] for r in rows), n), percent(clean, n),
            percent(n - clean, n), lost, wrongly_merged if kind == "true_conflict" else "-"))
    for folder, line in examples[:10]:
        print("\nlost in %s: %r" % (folder, line))
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
