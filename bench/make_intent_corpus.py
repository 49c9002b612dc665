"""Builds a corpus of file triples whose edits have a known intent, for the
convergence pipeline's benchmark. It reuses make_merge_corpus.py's sources
(real files that Debian packages install) and output layout, and adds one
column, `kind`, to the manifest:

    imports            both sides add different imports
    definitions        both add different definitions in different places
    append             both append definitions at the end of the file
    change_two         one side changes one definition, the other another
    import_definition  both add an import and a definition
    true_conflict      both change the same lines differently (these must
                       never merge clean)

Every kind is made for every language (python, go, rust, javascript,
typescript) in equal numbers. Each base is a window of a real file that
starts after a blank line and whose brackets balance, as a whole file's do,
so that the verification of a merged file judges the merge, not the cut. Added lines carry the side's name and a serial,
so no two sides ever add the same line by chance. The same seed and the same
installed packages give the same corpus.

Usage: make_intent_corpus.py OUT [--per-kind N] [--seed S]
(N triples per kind and language; 40 by default, so 1,200 triples.)
"""

import argparse
import os
import random
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_merge_corpus as corpus  # noqa: E402

KINDS = ["imports", "definitions", "append", "change_two", "import_definition", "true_conflict"]
LANGUAGES = ["python", "go", "rust", "javascript", "typescript"]
COMMENT = {"python": "#", "go": "//", "rust": "//", "javascript": "//", "typescript": "//"}


def source_pool(language):
    """Usable source files of a language (JavaScript and TypeScript are told
    apart by extension within the shared node-typescript sources)."""
    group = "javascript" if language in ("javascript", "typescript") else language
    files = corpus.source_files(group)
    if language == "javascript":
        files = [f for f in files if f.endswith(".js")]
    elif language == "typescript":
        files = [f for f in files if f.endswith(".ts")]
    return files


def camel(side):
    return side[0].upper() + side[1:]


def import_lines(language, side, n):
    if language == "python":
        return ["from zelk_%s_pkg_%d import helper_%d" % (side, n, n)] if n % 2 else ["import zelk_%s_%d" % (side, n)]
    if language == "go":
        return ['import "zelk.dev/%s%d"' % (side, n)]
    if language == "rust":
        return ["use zelk_%s_%d::Thing%d;" % (side, n, n)]
    if language == "javascript":
        return ['import { zelk%s%d } from "./zelk-%s-%d.js";' % (camel(side), n, side, n)]
    return ['import { zelk%s%d } from "./zelk-%s-%d";' % (camel(side), n, side, n)]


def definition_lines(language, side, n):
    if language == "python":
        return ["def zelk_%s_%d(value):" % (side, n), "    return value + %d" % n]
    if language == "go":
        return ["func zelk%s%d(v int) int {" % (camel(side), n), "\treturn v + %d" % n, "}"]
    if language == "rust":
        return ["fn zelk_%s_%d(v: u32) -> u32 {" % (side, n), "    v + %d" % n, "}"]
    if language == "javascript":
        return ["function zelk%s%d(v) {" % (camel(side), n), "    return v + %d;" % n, "}"]
    return ["export function zelk%s%d(v: number): number {" % (camel(side), n), "    return v + %d;" % n, "}"]


IMPORT_RE = {
    "python": re.compile(rb"^(import |from \S+ import )"),
    "go": re.compile(rb'^(import |\t"|\t\w+ ")'),
    "rust": re.compile(rb"^(pub )?use "),
    "javascript": re.compile(rb"^(import |const \w+ = require\()"),
    "typescript": re.compile(rb"^(import |export \* from )"),
}
TOP_RE = {
    "python": re.compile(rb"^(def |class |async def |@)"),
    "go": re.compile(rb"^(func |type |var |const )"),
    "rust": re.compile(rb"^(pub |fn |impl|struct |enum |trait |mod |#\[)"),
    "javascript": re.compile(rb"^(function |class |var |const |let |export )"),
    "typescript": re.compile(rb"^(declare |interface |export |type |function |class |namespace )"),
}


def import_spot(language, base):
    """The index after the last import line of the base's first import
    block, or 0 when the base has none."""
    pattern = IMPORT_RE[language]
    last = None
    for i, line in enumerate(base[:200]):
        if pattern.match(line):
            last = i
        elif last is not None and line.strip() and not line.startswith((b"\t", b" ", b")")):
            break
    if language == "go" and last is not None and base[last].strip() == b"import (":
        return last + 1
    return 0 if last is None else last + 1


def boundaries(language, base):
    """Indices of lines where a definition starts at the window's outermost
    level: after a blank line where there are enough such, else anywhere
    (compiled JavaScript has no blank lines), else any blank line."""
    pattern = TOP_RE[language]
    indent = min((indent_of(line) for line in base if line.strip()), key=len, default=b"")
    level = [i for i in range(1, len(base))
             if indent_of(base[i]) == indent and pattern.match(base[i][len(indent):])]
    spots = [i for i in level if not base[i - 1].strip()]
    if len(spots) < 4:
        spots = level
    if len(spots) < 4:
        spots = [i for i in range(1, len(base)) if not base[i].strip()]
    return spots


def body_lines(base):
    """Indices of indented code lines (inside some definition) whose
    neighbours are code too."""
    return [i for i in range(1, len(base) - 1)
            if base[i][:1] in (b" ", b"\t") and base[i].strip() and not base[i].strip().startswith((b"//", b"#", b"*", b"/*"))
            and base[i - 1].strip() and base[i + 1].strip()]


def enc(lines):
    return [line.encode() for line in lines]


def insert(lines, at, block):
    return lines[:at] + block + lines[at:]


def spread_pair(rng, spots, gap):
    """Two spots at least `gap` lines apart, the earlier first, or None."""
    for _ in range(50):
        a, b = sorted(rng.sample(spots, 2))
        if b - a >= gap:
            return a, b
    return None


def indent_of(line):
    return line[:len(line) - len(line.lstrip())]


def changed(line, language, side, n):
    """A base line changed by one side: a trailing comment added, keeping a
    carriage return at the end."""
    cr = line.endswith(b"\r")
    body = line[:-1] if cr else line
    out = body + (" %s zelk %s change %d" % (COMMENT[language], side, n)).encode()
    return out + (b"\r" if cr else b"")


PAIRS = {b"(": b")", b"[": b"]", b"{": b"}"}
STRING = rb'"(?:\\.|[^"\\])*"|`(?:\\.|[^`\\])*`'
CHAR = rb"|'(?:\\.|[^'\\])*'"
TOKENS = {
    language: re.compile(STRING + (b"" if language == "rust" else CHAR) + b"|" + re.escape(COMMENT[language].encode())
                         + rb".*|[()\[\]{}]")
    for language in COMMENT
}


def balanced_window(lines, language, rng):
    """A window of MIN_LINES to MAX_LINES lines that starts after a blank
    line and ends where every bracket opened in it is closed again (read
    roughly: outside one-line strings and line comments), or None when tries
    run out. A merged file is judged whole, and a real file is balanced, so
    a window that cuts a bracket pair in two would only measure the cut."""
    starts = [i for i in range(1, len(lines) - corpus.MIN_LINES) if not lines[i - 1].strip() and lines[i].strip()]
    if not starts:
        return None
    tokens = TOKENS[language]
    for _ in range(20):
        start = rng.choice(starts)
        target = rng.randint(corpus.MIN_LINES, corpus.MAX_LINES)
        stack = []
        for end in range(start, min(len(lines), start + corpus.MAX_LINES)):
            for token in tokens.findall(lines[end]):
                if token in PAIRS:
                    stack.append(PAIRS[token])
                elif len(token) == 1:
                    if not stack or stack.pop() != token:
                        break
            else:
                if not stack and end + 1 - start >= target:
                    return lines[start:end + 1]
                continue
            break
    return None


def make(kind, language, base, rng):
    """(left, right) for one triple of the kind, or None when the base has no
    room for it."""
    n_left, n_right = rng.randrange(1, 10 ** 6), rng.randrange(1, 10 ** 6)
    left, right = list(base), list(base)
    blank = [b""]
    if kind in ("imports", "import_definition"):
        spot = import_spot(language, base)
        indent = b"\t" if language == "go" and spot > 0 and base[spot - 1].strip() == b"import (" else b""
        if indent:
            li = [indent + b'"zelk.dev/left%d"' % n_left]
            ri = [indent + b'"zelk.dev/right%d"' % n_right]
        else:
            li, ri = enc(import_lines(language, "left", n_left)), enc(import_lines(language, "right", n_right))
        if kind == "imports":
            return insert(left, spot, li), insert(right, spot, ri)
    if kind in ("definitions", "import_definition"):
        spots = boundaries(language, base)
        if len(spots) < 2:
            return None
        pair = spread_pair(rng, spots, 8)
        if pair is None:
            return None
        a, b = pair
        if rng.random() < 0.5:
            a, b = b, a
        # Each block takes the indentation of the definition it goes before.
        ld = [indent_of(base[a]) + line if line else line
              for line in enc(definition_lines(language, "left", n_left)) + blank]
        rd = [indent_of(base[b]) + line if line else line
              for line in enc(definition_lines(language, "right", n_right)) + blank]
        left, right = insert(left, a, ld), insert(right, b, rd)
        if kind == "definitions":
            return left, right
        # Imports go in after the definitions, whose spots lie below them.
        return insert(left, spot, li), insert(right, spot, ri)
    if kind == "append":
        return (left + blank + enc(definition_lines(language, "left", n_left)),
                right + blank + enc(definition_lines(language, "right", n_right)))
    spots = body_lines(base)
    if kind == "change_two":
        if len(spots) < 2:
            return None
        pair = spread_pair(rng, spots, 10)
        if pair is None:
            return None
        a, b = pair
        left[a] = changed(left[a], language, "left", n_left)
        right[b] = changed(right[b], language, "right", n_right)
        return left, right
    if kind == "true_conflict":
        if not spots:
            return None
        a = rng.choice(spots)
        count = rng.randint(1, 3)
        for i in range(a, min(a + count, len(base))):
            left[i] = changed(left[i], language, "left", n_left)
            right[i] = changed(right[i], language, "right", n_right)
        return left, right
    raise ValueError(kind)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--per-kind", type=int, default=40)
    parser.add_argument("--seed", type=int, default=0x1A7E)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    pools = {}
    for language in LANGUAGES:
        pools[language] = source_pool(language)
        if not pools[language]:
            group = "javascript" if language == "typescript" else language
            sys.exit("no %s sources found: install %s" % (language, corpus.PACKAGES[group]))
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    index = 0
    sources = {}  # path -> lines: a few large files are drawn again and again
    with open(os.path.join(args.out, "manifest.tsv"), "w") as manifest:
        manifest.write("id\tlanguage\tsource\tbase_lines\tleft_lines\tright_lines\tkind\n")
        for kind in KINDS:
            for language in LANGUAGES:
                made = 0
                while made < args.per_kind:
                    path = rng.choice(pools[language])
                    if path not in sources:
                        sources[path] = corpus.read_lines(path)
                    lines = sources[path]
                    base = balanced_window(lines, language, rng)
                    if base is None:
                        continue
                    sides = make(kind, language, base, rng)
                    if sides is None:
                        continue
                    left, right = sides
                    ident = "%04d" % index
                    ext = os.path.splitext(path)[1].lstrip(".")
                    folder = os.path.join(args.out, ident)
                    os.makedirs(folder)
                    for name, content in (("base", base), ("left", left), ("right", right)):
                        corpus.write(os.path.join(folder, "%s.%s" % (name, ext)), content)
                    manifest.write("%s\t%s\t%s\t%d\t%d\t%d\t%s\n"
                                   % (ident, language, path, len(base), len(left), len(right), kind))
                    index += 1
                    made += 1


if __name__ == "__main__":
    main()
