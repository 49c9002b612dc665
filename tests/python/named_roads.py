"""Following the roads a refusal names as a script would: reading the
refusal's text and doing what it says, with nothing but the calls and the
files a user has. Every file these tests write is whole lines."""

import re

from project_files import read, remove, write

UNSEALED = re.compile(r"unsealed changes (.*?): set each aside and put it back as HEAD's seal holds it")
RESTORED = re.compile(r"restore (?:the head of spec '[^']+', |the remote's head )([0-9a-f]+)")
WRITTEN = re.compile(r"write each path the line of seal ([0-9a-f]{12}) changed as that seal holds it, deleting it "
                     r"where it lacks it(?: \(diff_seals\('[0-9a-f]{12}', '[0-9a-f]{12}'\) shows them\))?: "
                     r"(.*?)(?:; merge by hand|, then seal\(\))")
MERGED = re.compile(r"merge by hand what seal ([0-9a-f]{12}) holds at each path both lines changed, never writing it "
                    r"over(?: \(diff_seals\('[0-9a-f]{12}', '[0-9a-f]{12}'\) shows them\))?: (.*?), then seal\(\)")


def named_paths(match):
    return match.group(2).split(", ") if match else []


def current(path, rel):
    try:
        return read(path, rel)
    except FileNotFoundError:
        return None


def put(path, rel, text):
    if text is None:
        remove(path, rel)
    else:
        write(path, rel, text)


def as_head_holds(repo, path, rel):
    """The text HEAD's seal holds at `rel` (None: it lacks it), read back
    from the working tree through the working diff's hunks."""
    (change,) = [f for f in repo.diff()["files"] if f["path"] == rel]
    if change["change_type"] == "added":
        return None
    text = current(path, rel)
    lines = text.splitlines(keepends=True) if text is not None else []
    for hunk in reversed(change["hunks"]):
        old = [line["content"] + "\n" for line in hunk["lines"] if line["op"] != "add"]
        start = hunk["new_start"] - 1 if hunk["new_count"] else hunk["new_start"]
        lines[start:start + hunk["new_count"]] = old
    return "".join(lines)


def set_aside(repo, path, refusal):
    """Each unsealed change the refusal names, set aside and put back as
    HEAD's seal holds it. Returns what was set aside, to make again."""
    match = UNSEALED.search(str(refusal))
    aside = {rel: current(path, rel) for rel in (match.group(1).split(", ") if match else [])}
    for rel in aside:
        put(path, rel, as_head_holds(repo, path, rel))
    return aside


def make_again(path, aside):
    """The edits set aside, made again on the result."""
    for rel, text in aside.items():
        put(path, rel, text)


def follow_the_pull_road(repo, path, refusal, merge_by_hand=None):
    """The road a refused pull names, followed to its end: unsealed changes
    set aside; the paths to write read from the working tree while it holds
    HEAD's seal; the seal named restored; converge_all where named; the
    paths written (each path both lines changed merged by hand by
    `merge_by_hand(rel, mine, now)`); seal() and push(), or pull() where
    named; the edits set aside made again. Returns that push's or pull's
    result."""
    text = str(refusal)
    aside = set_aside(repo, path, refusal)
    written = {rel: current(path, rel) for rel in named_paths(WRITTEN.search(text))}
    merged = {rel: current(path, rel) for rel in named_paths(MERGED.search(text))}
    assert not merged or merge_by_hand, text
    repo.restore(RESTORED.search(text).group(1))
    if "converge_all(apply=True)" in text:
        assert repo.converge_all(apply=True)["is_clean"] is True
    for rel, mine in written.items():
        put(path, rel, mine)
    for rel, mine in merged.items():
        put(path, rel, merge_by_hand(rel, mine, current(path, rel)))
    if "then pull()" in text:
        synced = repo.pull()
    else:
        repo.seal("the road")
        synced = repo.push()
    make_again(path, aside)
    return synced
