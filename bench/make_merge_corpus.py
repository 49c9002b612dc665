"""Builds a corpus of file triples (base, left, right) for merge benchmarks.

Sources are real files that Debian packages install: the PyPy standard
library (Python), golang-1.19-src (Go), the crate sources of the
librust-*-dev packages (Rust) and node-typescript's library (JavaScript and
TypeScript). For every triple a source file is picked, a window of 100 to
3,000 lines is cut from it as the base, and each side gets its own random
edits: lines changed, lines inserted (copied from elsewhere in the file and
marked), lines deleted. About a fifth of the triples also change one base
line on both sides, so that conflicts occur as well as clean merges. The
same seed and the same installed packages give the same corpus.

Output layout (the contract for every benchmark that reads the corpus):

    OUT/manifest.tsv     one header line, then one line per triple:
                         id, language, source path, base lines, left lines,
                         right lines (tab-separated)
    OUT/<id>/base.<ext>  the base version
    OUT/<id>/left.<ext>  the left version
    OUT/<id>/right.<ext> the right version

Ids are zero-padded four-digit numbers from 0000; <ext> is the source
file's extension (py, go, rs, js, ts), so a reader picks the analyzer a
file of that language gets.

Usage: make_merge_corpus.py OUT [--count N] [--seed S]
"""

import argparse
import glob
import os
import random
import shutil
import sys

MIN_LINES = 100
MAX_LINES = 3000

# language -> (glob patterns of source files, comment prefix for markers)
SOURCES = {
    "python": (["/usr/lib/pypy3.9/**/*.py"], "#"),
    "go": (["/usr/share/go-1.19/src/**/*.go"], "//"),
    "rust": (["/usr/share/cargo/registry/*/**/*.rs"], "//"),
    # JavaScript and TypeScript (the .d.ts declarations) drawn together.
    "javascript": (["/usr/share/nodejs/typescript/lib/*.js", "/usr/share/nodejs/typescript/lib/*.ts"], "//"),
}
PACKAGES = {
    "python": "pypy3",
    "go": "golang-1.19-src",
    "rust": "librust-syn-dev librust-regex-dev librust-serde-dev",
    "javascript": "node-typescript",
}


def read_lines(path):
    with open(path, "rb") as handle:
        data = handle.read()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    return data.split(b"\n")[:-1] if data.endswith(b"\n") else data.split(b"\n")


def source_files(language):
    patterns, _ = SOURCES[language]
    files = sorted({path for pattern in patterns for path in glob.glob(pattern, recursive=True)})
    usable = []
    for path in files:
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        lines = read_lines(path)
        if lines is not None and len(lines) >= MIN_LINES:
            usable.append(path)
    return usable


def marker(rng, comment, side, serial):
    return ("%s %s edit %d %08x" % (comment, side, serial, rng.getrandbits(32))).encode()


def marked(line, mark):
    """The line with a marker appended before its carriage return, if any."""
    if line.endswith(b"\r"):
        return line[:-1] + b" " + mark + b"\r"
    return line + b" " + mark


def edit_side(rng, base, comment, side, shared):
    """Applies random edits to a copy of the base; `shared` is a base line
    index both sides change (or None). Edits never touch that line except
    to change it, so its conflict is the one the triple means to have. Edits
    are made from the end of the file backwards, so each spot is still the
    base line it was drawn as."""
    lines = list(base)
    if shared is not None:
        lines[shared] = marked(lines[shared], marker(rng, comment, side, 0))
    edits = rng.randint(1, max(2, len(base) // 150))
    spots = sorted(rng.sample(range(len(base)), min(edits, len(base))), reverse=True)
    serial = 0
    for spot in spots:
        if shared is not None and abs(spot - shared) <= 6:
            continue
        serial += 1
        kind = rng.random()
        if kind < 0.5:  # change the line
            lines[spot] = marked(lines[spot], marker(rng, comment, side, serial))
        elif kind < 0.75:  # insert a few lines copied from elsewhere
            count = rng.randint(1, 5)
            start = rng.randrange(len(base))
            block = [marked(line, marker(rng, comment, side, serial)) for line in base[start:start + count]]
            lines[spot:spot] = block
        else:  # delete a few lines
            count = rng.randint(1, 5)
            del lines[spot:spot + count]
    return lines


def write(path, lines):
    with open(path, "wb") as handle:
        handle.write(b"\n".join(lines) + b"\n" if lines else b"")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=0x3E46E)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    files = {}
    for language in SOURCES:
        files[language] = source_files(language)
        if not files[language]:
            sys.exit("no %s sources found: install %s" % (language, PACKAGES[language]))

    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    languages = list(SOURCES)
    with open(os.path.join(args.out, "manifest.tsv"), "w") as manifest:
        manifest.write("id\tlanguage\tsource\tbase_lines\tleft_lines\tright_lines\n")
        for index in range(args.count):
            language = languages[index % len(languages)]
            path = rng.choice(files[language])
            lines = read_lines(path)
            size = rng.randint(MIN_LINES, min(MAX_LINES, len(lines)))
            start = rng.randint(0, len(lines) - size)
            base = lines[start:start + size]
            comment = SOURCES[language][1]
            shared = rng.randrange(len(base)) if rng.random() < 0.2 else None
            left = edit_side(rng, base, comment, "left", shared)
            right = edit_side(rng, base, comment, "right", shared)

            ident = "%04d" % index
            ext = os.path.splitext(path)[1].lstrip(".")
            if ext == "ts":
                language = "typescript"
            folder = os.path.join(args.out, ident)
            os.makedirs(folder)
            for name, content in (("base", base), ("left", left), ("right", right)):
                write(os.path.join(folder, "%s.%s" % (name, ext)), content)
            manifest.write("%s\t%s\t%s\t%d\t%d\t%d\n" % (ident, language, path, len(base), len(left), len(right)))


if __name__ == "__main__":
    main()
