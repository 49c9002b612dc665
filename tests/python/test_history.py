"""History through `_native`: the seal lists newest first with `limit`, the
unified log over every head, seal lookup by prefix, the output formats of
the lists, and what damaged or hand-edited history files do to them."""

import json
import os
import re

import pytest

import _native
import gitrepo
from project_files import add_spec, edit_seal, head, read, remove, stored_seal, wait_for_next_second, write, zelk

LIST_METHODS = ["log", "log_all", "spec_log"]
FORMAT_LINES = '`format` controls the return type: "dict" (default), "json",\n"json-compact", or "toon".'


# ---- helpers ----------------------------------------------------------------


def seal(repo, project, name, spec_id=None):
    """Seals one new file named after the seal; returns the seal id."""
    write(project, f"{name}.txt", name)
    agent = "bot" if spec_id else "human"
    return repo.seal(name, agent_id=agent, agent_type="agent", spec_id=spec_id)["id"]


def set_head(project, seal_id):
    write(project, ".zelk/workspaces/main/HEAD", seal_id)


def summaries(seals):
    return [s["summary"] for s in seals]


def call(repo, method, **kwargs):
    if method == "spec_log":
        return repo.spec_log("s1", **kwargs)
    return getattr(repo, method)(**kwargs)


@pytest.fixture
def history(repo, project):
    """p1 <- p2 <- a1 (spec s1, slug "alpha") and p2 <- p3, HEAD at p3: the
    spec branch has diverged from the workspace head, as convergence finds it."""
    add_spec(project, "s1", slug="alpha")
    ids = {"p1": seal(repo, project, "p1"), "p2": seal(repo, project, "p2")}
    ids["a1"] = seal(repo, project, "a1", spec_id="s1")
    set_head(project, ids["p2"])
    ids["p3"] = seal(repo, project, "p3")
    return ids


# ---- order and limit --------------------------------------------------------


@pytest.mark.parametrize("method, expected", [
    ("log", ["p3", "p2", "p1"]),
    ("spec_log", ["a1", "p2", "p1"]),  # the spec's own seal, then what it was built on
    ("log_all", ["p3", "a1", "p2", "p1"]),  # each seal once, newest first across heads
])
def test_lists_newest_first(repo, history, method, expected):
    assert summaries(call(repo, method)) == expected


@pytest.mark.parametrize("method", LIST_METHODS)
@pytest.mark.parametrize("limit, count", [(None, 3), (0, 0), (1, 1), (2, 2), (100, 3)])
def test_limit_keeps_the_newest(repo, project, method, limit, count):
    add_spec(project, "s1")
    for name in ["x1", "x2", "x3"]:
        seal(repo, project, name, spec_id="s1")
    assert summaries(call(repo, method, limit=limit)) == ["x3", "x2", "x1"][:count]


@pytest.mark.parametrize("method", LIST_METHODS)
@pytest.mark.parametrize("limit, error", [(-1, OverflowError), (2 ** 64, OverflowError), ("1", TypeError),
                                          (1.0, TypeError), (True, TypeError)])
def test_limit_refuses_what_is_not_a_count(repo, project, method, limit, error):
    add_spec(project, "s1")
    with pytest.raises(error):
        call(repo, method, limit=limit)


def test_empty_repository_lists_nothing(repo, project):
    add_spec(project, "s1")
    for method in LIST_METHODS:
        assert call(repo, method) == []
    assert call(repo, "log", format="json") == "[]"


def test_spec_log_resolves_the_query_and_fails_for_unknown_specs(repo, history):
    assert summaries(repo.spec_log("alpha")) == ["a1", "p2", "p1"]
    assert summaries(repo.spec_log("  s1 ")) == ["a1", "p2", "p1"]
    with pytest.raises(_native.ZelkError, match="spec not found: 'nope'"):
        repo.spec_log("nope")
    with pytest.raises(_native.ZelkError, match="spec ID cannot be empty"):
        repo.spec_log(" ")


def test_log_fails_when_head_is_missing(repo, project):
    remove(project, ".zelk/workspaces/main/HEAD")
    for method in ["log", "log_all"]:
        with pytest.raises(_native.ZelkError, match="I/O error"):
            call(repo, method)


# ---- the unified log --------------------------------------------------------


def test_log_all_with_empty_head_still_shows_spec_heads(repo, project, history):
    set_head(project, "")
    assert repo.log() == []
    assert summaries(repo.log_all()) == ["a1", "p2", "p1"]


def test_log_all_follows_merged_heads(repo, project, history):
    # b1 and b2 lie on a spec branch whose head was archived: only the
    # merged-heads list still reaches them.
    add_spec(project, "s2")
    set_head(project, history["p1"])
    b1 = seal(repo, project, "b1", spec_id="s2")
    b2 = seal(repo, project, "b2", spec_id="s2")
    remove(project, ".zelk/workspaces/main/heads/s2")
    set_head(project, history["p3"])
    assert summaries(repo.log_all()) == ["p3", "a1", "p2", "p1"]

    lines = [history["p2"], "", f"  {b1}\r", "not-a-seal", "f" * 64, b2, b1]
    write(project, ".zelk/workspaces/main/merged-heads", "\n".join(lines) + "\n")
    assert summaries(repo.log_all()) == ["b2", "b1", "p3", "a1", "p2", "p1"]


def test_log_all_skips_what_is_not_a_head_file(repo, project, history):
    heads = zelk(project, "workspaces/main/heads")
    write(heads, "s1.abcd.tmp", "f" * 64)
    os.mkdir(os.path.join(heads, "subdir"))
    os.symlink(os.path.join(heads, "s1"), os.path.join(heads, "link"))
    os.symlink("/nonexistent", os.path.join(heads, "dangling"))
    assert summaries(repo.log_all()) == ["p3", "a1", "p2", "p1"]


def test_log_all_walks_a_head_whose_spec_is_gone(repo, project, history):
    remove(project, ".zelk/specs/s1.json")
    assert summaries(repo.log_all()) == ["p3", "a1", "p2", "p1"]
    with pytest.raises(_native.ZelkError, match="spec not found"):
        repo.spec_log("s1")


def test_log_all_fails_for_a_missing_seal_on_a_head(repo, project, history):
    missing = "e" * 64
    write(project, ".zelk/workspaces/main/heads/s9", missing)
    with pytest.raises(_native.ZelkError, match=f"object not found: {missing}"):
        repo.log_all()


# ---- what a spec's seal chains onto -------------------------------------------


class Line:
    """A project of a.py and b.py installed from git (the import "I"), specs
    A and B, and seals named as the steps of a case name them: "A1" a seal
    for spec A, "B1" one for spec B, "P" one for no spec, "import C" a git
    commit of b.py imported, "restore X" a restore of seal X, "archive B"
    B's head moved to the merged heads, "converge" converge_all applied."""

    def __init__(self, path):
        self.path = path
        self.repo = gitrepo.installed(path, {"a.py": "a=1\n", "b.py": "b=1\n"})
        self.ids = {"I": head(path)}
        for spec_id in ("A", "B"):
            self.repo.add_spec(id=spec_id, title=spec_id)

    def step(self, step):
        verb, _, name = step.rpartition(" ")
        if step == "converge":
            assert self.repo.converge_all(apply=True)["is_clean"] is True
        elif verb == "restore":
            self.repo.restore(self.ids[name])
        elif verb == "import":
            gitrepo.commit(self.path, {"b.py": f"b={name}\n"}, name)
            self.ids[name] = self.repo.bridge_import()["seal_id"]
        elif verb == "archive":  # the spec's head kept among the merged heads alone
            remove(self.path, f".zelk/workspaces/main/heads/{name}")
            write(self.path, ".zelk/workspaces/main/merged-heads", self.ids[f"{name}1"] + "\n")
        else:
            return self.seal(name)

    def seal(self, name):
        spec_id = None if name == "P" else name[0]
        write(self.path, "b.py" if spec_id == "B" else "a.py", f"{name}\n")
        agent = f"agent-{spec_id}" if spec_id else "human"
        sealed = self.repo.seal(name, agent_id=agent, spec_id=spec_id)
        self.ids[name] = sealed["id"]
        return sealed

    def names(self, seals):
        by_id = {seal_id: name for name, seal_id in self.ids.items()}
        return [by_id[s["id"]] for s in seals]


# The last step is a seal of spec A. A seal between the spec's seals that no
# other head holds (a seal for no spec, an import) is chained onto, so that
# it stays on the spec's line; work of another spec, or a seal it holds, is
# what the seal was made from, where its parent does not reach it: the seals
# of one working tree form one line, and nothing is diverged unless a
# restore parted the tree from it. spec_log lists the spec's own line.
PARENT_CHOICES = [
    # name, steps, the last seal's parent, log, log_all, spec_log("A"), diverged specs
    ("a seal of another spec in between", ["A1", "B1", "A2"], "A1",
     ["A2", "A1", "I"], ["A2", "B1", "A1", "I"], ["A2", "A1", "I"], []),
    ("a seal for no spec", ["A1", "P", "A2"], "P",
     ["A2", "P", "A1", "I"], ["A2", "P", "A1", "I"], ["A2", "P", "A1", "I"], []),
    ("an import from git", ["A1", "import C", "A2"], "C",
     ["A2", "C", "A1", "I"], ["A2", "C", "A1", "I"], ["A2", "C", "A1", "I"], []),
    # The restore moved A's head back to A1, which HEAD now names too.
    ("a restore to an older seal of the spec", ["A1", "A2", "restore A1", "A3"], "A1",
     ["A3", "A1", "I"], ["A3", "A1", "I"], ["A3", "A1", "I"], []),
    # HEAD not descending from the spec's head: the spec's seal is refused
    # until its line is converged back into the tree; the merge moved A's
    # head to HEAD, and A's seal takes the merge of A1 up.
    ("HEAD converged with the spec's head", ["A1", "restore I", "B1", "converge", "A2"], "B1",
     ["A2", "B1", "I"], ["A2", "B1", "A1", "I"], ["A2", "B1", "A1", "I"], []),
    ("a seal for no spec that another spec's seal holds", ["A1", "P", "B1", "A2"], "A1",
     ["A2", "A1", "I"], ["A2", "B1", "P", "A1", "I"], ["A2", "A1", "I"], []),
    # The restore parted the tree from B's line: B stays diverged.
    ("HEAD restored to a seal for no spec that another spec's seal holds", ["A1", "P", "B1", "restore P", "A2"], "A1",
     ["A2", "A1", "I"], ["A2", "B1", "P", "A1", "I"], ["A2", "A1", "I"], ["B"]),
    ("HEAD restored to a seal for no spec that a merged head holds",
     ["A1", "P", "B1", "restore P", "archive B", "A2"], "A1",
     ["A2", "A1", "I"], ["A2", "B1", "P", "A1", "I"], ["A2", "A1", "I"], []),
    # The spec's head lies off HEAD's line of parents: its seal chains onto
    # it, made from the seal HEAD held.
    ("a seal for no spec over another spec's line", ["B1", "A1", "B2", "P", "A2"], "A1",
     ["A2", "A1", "B1", "I"], ["A2", "P", "B2", "A1", "B1", "I"], ["A2", "A1", "B1", "I"], []),
    ("an import from git over another spec's line", ["B1", "A1", "B2", "import C", "A2"], "A1",
     ["A2", "A1", "B1", "I"], ["A2", "C", "B2", "A1", "B1", "I"], ["A2", "A1", "B1", "I"], []),
    ("another spec's seal over another spec's line", ["B1", "A1", "B2", "A2"], "A1",
     ["A2", "A1", "B1", "I"], ["A2", "B2", "A1", "B1", "I"], ["A2", "A1", "B1", "I"], []),
]


@pytest.mark.parametrize("steps, parent, log, log_all, spec_log, diverged",
                         [case[1:] for case in PARENT_CHOICES], ids=[case[0] for case in PARENT_CHOICES])
def test_a_specs_seal_chains_onto_what_no_other_head_holds(project, steps, parent, log, log_all, spec_log, diverged):
    line = Line(project)
    for step in steps[:-1]:
        line.step(step)
    # A report on the spec records the head its next seal chains onto: the
    # seal then finds nothing sealed in between.
    line.repo.context(spec="A")
    sealed = line.step(steps[-1])
    assert "conflict_warning" not in sealed
    assert line.names([line.repo.get_seal(sealed["parent"])]) == [parent]
    assert line.names(line.repo.log()) == log
    assert line.names(line.repo.log_all()) == log_all
    assert line.names(line.repo.spec_log("A")) == spec_log
    assert [b["spec_id"] for b in line.repo.diverged_branches()] == diverged


class Workday:
    """A project installed from git (app/login.py "l", app/signup.py "s",
    README.md "r"), specs A and B sealed in turn in its one working tree by
    agent-a and agent-b, and a person who seals for no spec or commits to
    git and imports the commit."""

    def __init__(self, path):
        self.path = path
        self.repo = gitrepo.installed(path, {"app/login.py": "l\n", "app/signup.py": "s\n", "README.md": "r\n"})
        self.ids = {"I": head(path)}
        for spec_id in ("A", "B"):
            self.repo.add_spec(id=spec_id, title=spec_id)

    def seal(self, name, rel, text):
        write(self.path, rel, text)
        spec_id = name[0]
        self.ids[name] = self.repo.seal(name, agent_id=f"agent-{spec_id.lower()}", agent_type="agent",
                                        spec_id=spec_id, status="in-progress")["id"]

    def person(self, how):
        """README.md becomes "p": sealed for no spec, or committed to git and imported."""
        write(self.path, "README.md", "p\n")
        if how == "seal":
            self.ids["P"] = self.repo.seal("P")["id"]
        else:
            gitrepo.git(self.path, "commit", "-qam", "p")
            self.ids["P"] = self.repo.bridge_import()["seal_id"]

    def names(self, seals):
        by_id = {seal_id: name for name, seal_id in self.ids.items()}
        return [by_id.get(s["id"], s["summary"]) for s in seals]


def person_between_a_specs_seals(path, how):
    """A1, B1, A2, the person's P, B2: B's seal chains onto B1 while HEAD
    holds P, which no other head holds."""
    day = Workday(path)
    day.seal("A1", "app/login.py", "a1\n")
    day.seal("B1", "app/signup.py", "b1\n")
    day.seal("A2", "app/login.py", "a2\n")
    day.person(how)
    day.seal("B2", "app/signup.py", "b2\n")
    return day


@pytest.mark.parametrize("how", ["seal", "import"])
def test_the_seal_a_specs_seal_leaves_behind_stays_listed_and_merged(project, how):
    day = person_between_a_specs_seals(project, how)
    assert day.repo.get_seal(day.ids["B2"])["parent"] == day.ids["B1"]
    assert day.names(day.repo.log()) == ["B2", "B1", "A1", "I"]
    assert day.names(day.repo.log_all()) == ["B2", "P", "A2", "B1", "A1", "I"]
    assert day.names(day.repo.spec_log("B")) == ["B2", "B1", "A1", "I"]
    assert day.repo.diverged_branches() == []
    assert read(project, "README.md") == "p\n"

    day.repo.restore(day.ids["A2"])
    assert read(project, "README.md") == "r\n"
    report = day.repo.converge_all(apply=True)
    assert report["is_clean"] is True and report["applied"] is True
    assert {rel: read(project, rel) for rel in ("README.md", "app/login.py", "app/signup.py")} == {
        "README.md": "p\n", "app/login.py": "a2\n", "app/signup.py": "b2\n"}


# ---- seal lookup ------------------------------------------------------------


def test_get_seal_by_full_id_and_unique_prefix(repo, history):
    full = history["p2"]
    shortest = next(full[:n] for n in range(1, 65)
                    if [i for i in history.values() if i.startswith(full[:n])] == [full])
    for query in [full, full[:12], shortest]:
        got = repo.get_seal(query)
        assert got["id"] == full and got["summary"] == "p2"


@pytest.mark.parametrize("query", ["0" * 63 + "1", "0123456789abcdef" * 4, "zz", "ABC", "../seals", "p2",
                                   "a" * 65])
def test_get_seal_not_found(repo, history, query):
    if any(i.startswith(query) for i in history.values()):
        pytest.skip("the generated ids happen to match this query")
    with pytest.raises(_native.ZelkError) as err:
        repo.get_seal(query)
    assert str(err.value) == f"seal not found: '{query}' \u2014 run `zelk log` to see available seals"


def test_get_seal_prefix_in_upper_case_does_not_match(repo, history):
    upper = history["p1"].upper()
    assert upper != history["p1"]
    # The prefix reaches the first letter: a prefix of digits alone reads the
    # same in either case and would name the seal.
    first_letter = next(i for i, c in enumerate(upper) if c.isalpha())
    for query in [upper, upper[:max(10, first_letter + 1)]]:
        with pytest.raises(_native.ZelkError, match="seal not found"):
            repo.get_seal(query)


def test_empty_query_names_the_only_seal_or_is_ambiguous(repo, project):
    with pytest.raises(_native.ZelkError, match="seal not found: ''"):
        repo.get_seal("")
    only = seal(repo, project, "one")
    assert repo.get_seal("")["id"] == only
    seal(repo, project, "two")
    seal(repo, project, "three")
    with pytest.raises(_native.ZelkError) as err:
        repo.get_seal("")
    assert str(err.value) == "ambiguous seal ID '' matches 3 seals"


def test_get_seal_dict_has_the_keys_of_the_file(repo, project, history):
    got = repo.get_seal(history["a1"])
    assert list(got) == list(stored_seal(project, history["a1"]))
    assert got["spec_id"] == "s1" and got["parent"] == history["p2"]


def test_spec_head(repo, history):
    assert repo.spec_head("s1") == history["a1"]
    assert repo.spec_head("alpha") is None  # exact ids only, no slugs
    assert repo.spec_head("unknown") is None
    with pytest.raises(_native.ZelkError, match="path rejected"):
        repo.spec_head("../HEAD")


# ---- damaged and hand-edited history ----------------------------------------


@pytest.mark.parametrize("content", ["{", "[]", '{"id": 1}', ""])
def test_damaged_seal_is_named(repo, project, history, content):
    damaged = history["p2"]
    write(project, f".zelk/seals/{damaged}.json", content)
    for run in [repo.log, repo.log_all, lambda: repo.spec_log("s1"), lambda: repo.get_seal(damaged[:12])]:
        with pytest.raises(_native.ZelkError, match=f"JSON error: seal {damaged}"):
            run()


def damage_in_place(project, seal_id):
    """The same number of bytes, no longer a seal."""
    path = zelk(project, f"seals/{seal_id}.json")
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(b"{" + b" " * (size - 1))


def replace_with_other_seal(project, seal_id, other_id):
    """Another seal's valid file under this seal's name, as a new file."""
    with open(zelk(project, f"seals/{other_id}.json"), "rb") as f:
        other = f.read()
    remove(project, f".zelk/seals/{seal_id}.json")
    write(project, f".zelk/seals/{seal_id}.json", other)


@pytest.mark.parametrize("change, error", [
    (lambda project, ids: remove(project, f".zelk/seals/{ids['p1']}.json"), "object not found: {p1}"),
    (lambda project, ids: write(project, f".zelk/seals/{ids['p1']}.json", '{"id": "'), "JSON error: seal {p1}"),
    (lambda project, ids: damage_in_place(project, ids["p1"]), "JSON error: seal {p1}"),
    (lambda project, ids: edit_seal(project, ids["p1"], parent=ids["p3"]), "seal {p3} is reached twice"),
    # p1 then holds a1, whose parent is p2: the walk loops at p2.
    (lambda project, ids: replace_with_other_seal(project, ids["p1"], ids["a1"]), "seal {p2} is reached twice"),
], ids=["removed", "cut short", "damaged in place", "edited into a loop", "replaced"])
@pytest.mark.parametrize("remembered", [False, True], ids=["first log", "headers remembered"])
def test_a_limit_fails_on_damage_anywhere_on_the_chain(repo, project, history, change, error, remembered):
    # Seals past a limit are passed through the header cache while their
    # files are unchanged since a log read them; any change to one makes
    # the log read it again and fail as the whole log fails.
    if remembered:
        wait_for_next_second()  # the cache keeps no file of its own second
        assert summaries(repo.log(limit=1)) == ["p3"]
    change(project, history)
    with pytest.raises(_native.ZelkError, match=error.format(**history)):
        repo.log()
    for method in LIST_METHODS:
        with pytest.raises(_native.ZelkError) as whole:
            call(repo, method)
        for limit in [0, 1]:
            with pytest.raises(_native.ZelkError) as limited:
                call(repo, method, limit=limit)
            assert str(limited.value) == str(whole.value)


@pytest.mark.parametrize("damage", [b"", b"zelk seal headers\n", os.urandom(300)], ids=["empty", "cut", "noise"])
def test_damaged_header_cache_is_read_as_nothing_known(repo, project, history, damage):
    wait_for_next_second()
    whole = repo.log()
    assert repo.log(limit=2) == whole[:2]
    write(project, ".zelk/seals.stat", damage)
    assert repo.log(limit=2) == whole[:2]
    damage_in_place(project, history["p1"])
    with pytest.raises(_native.ZelkError, match=f"JSON error: seal {history['p1']}"):
        repo.log(limit=2)


def test_damaged_seal_off_every_walk_fails_nothing(repo, project, history):
    # Seal files are read ahead of the walk; one the walk never reaches (a
    # stray or unfinished file) must not fail it, damaged or not.
    before = {method: call(repo, method) for method in LIST_METHODS}
    write(project, f".zelk/seals/{'f' * 64}.json", "{")
    write(project, ".zelk/seals/notes.txt", "not a seal")
    assert {method: call(repo, method) for method in LIST_METHODS} == before
    assert summaries(repo.log(limit=1)) == ["p3"]


def test_cycle_in_a_hand_edited_chain_is_an_error(repo, project, history):
    # p1 made to point back at p3: p3 -> p2 -> p1 -> p3 ...
    edit_seal(project, history["p1"], parent=history["p3"])
    for run in [repo.log, repo.log_all]:
        with pytest.raises(_native.ZelkError, match=f"seal {history['p3']} is reached twice"):
            run()


def test_cycle_reached_only_through_merged_heads_ends_the_walk(repo, project, history):
    edit_seal(project, history["p1"], parent=history["p1"])
    set_head(project, "")
    remove(project, ".zelk/workspaces/main/heads/s1")
    write(project, ".zelk/workspaces/main/merged-heads", history["p2"])
    assert summaries(repo.log_all()) == ["p2", "p1"]


# ---- output formats ---------------------------------------------------------


@pytest.mark.parametrize("method", LIST_METHODS)
def test_every_format_renders_the_same_list(repo, project, history, method):
    as_dicts = call(repo, method)
    for seal_dict in as_dicts:
        assert list(seal_dict) == list(stored_seal(project, seal_dict["id"]))

    pretty = call(repo, method, format="json")
    compact = call(repo, method, format="json-compact")
    # The dicts keep the serialized key order, so both texts are exactly
    # what a JSON writer makes of them.
    assert pretty == json.dumps(as_dicts, indent=2)
    assert compact == json.dumps(as_dicts, separators=(",", ":"))

    header, body = call(repo, method, format="toon").split("\n", 1)
    assert re.fullmatch(r"# zelk seal-log \| project: unknown \| format: toon \| timestamp: "
                        r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", header)
    assert body.startswith(f"[{len(as_dicts)}]:\n  - id: {as_dicts[0]['id']}\n")
    for seal_dict in as_dicts:
        assert f"id: {seal_dict['id']}" in body


@pytest.mark.parametrize("method", LIST_METHODS)
@pytest.mark.parametrize("name", ["JSON", "", "yaml", " json", "Toon"])
def test_unknown_format_is_refused_with_its_name(repo, history, method, name):
    with pytest.raises(_native.ZelkError) as err:
        call(repo, method, format=name)
    assert str(err.value) == f"unknown format: '{name}' (expected 'dict', 'json', 'json-compact', or 'toon')"


def test_format_must_be_a_str(repo, history):
    with pytest.raises(TypeError):
        repo.log(format=b"json")
    with pytest.raises(TypeError):
        repo.log(format=None)


# ---- the interface ------------------------------------------------------------


@pytest.mark.parametrize("method, doc", [
    ("log", "Get seal history (newest first).\n\n" + FORMAT_LINES),
    ("spec_log", "Get the seal chain for a specific spec, walking from its tip.\n\n" + FORMAT_LINES),
    ("log_all", "Unified log across ALL heads (global + spec branches), deduped, newest-first.\n"
                "Shows seals from diverged branches that `log()` would miss.\n\n" + FORMAT_LINES),
    ("spec_head", "Get the tip seal ID for a specific spec."),
    ("get_seal", "Load a seal by full or short ID."),
])
def test_docstrings(method, doc):
    assert getattr(_native.Repository, method).__doc__ == doc


def test_arguments_by_keyword_and_position(repo, history):
    assert repo.log(1, "dict") == repo.log(limit=1, format="dict")
    assert repo.spec_log(spec_id="s1", limit=1) == repo.spec_log("s1", 1)
    with pytest.raises(TypeError):
        repo.spec_log()
    with pytest.raises(TypeError):
        repo.get_seal(seal_id=None)
