"""Seal-tree convergence through `_native`: the files several specs changed
merged from their latest seal trees over the genesis tree, stored as shadow
objects named by the pending record, and materialized into the working
tree later. Materializing trusts the report it is handed in nothing: every
refusal leaves the project and `.zelk` exactly as they were."""

import json
import os

import pytest

from _native import ZelkError
from integrity import object_path
from project_files import (add_spec, events, index_entries, read, remove, sha256, snapshot, write, zelk, zelk_json)
from turned_trees import SEAL_TREE_TURNS, sealed_apart, working_files

BASE = "a\nb\nc\nd\n"
PENDING = ".zelk/convergence_v3_pending.json"


def seal_spec(repo, project, spec_id, files, status="complete"):
    """Puts `files` (path to text, None to delete) into the working tree and
    seals them for `spec_id`."""
    for path, text in files.items():
        if text is None:
            remove(project, path)
        else:
            write(project, path, text)
    return repo.seal(spec_id, agent_id=f"agent-{spec_id}", agent_type="agent", spec_id=spec_id, status=status)["id"]


@pytest.fixture
def based(repo, project):
    """f.txt and g.txt sealed on the main line, then specs s1, s2 and s3
    added (their genesis tree holds both files), oldest first."""
    write(project, "f.txt", BASE)
    write(project, "g.txt", "g\n")
    repo.seal("base")
    for spec_id in ("s1", "s2", "s3"):
        repo.add_spec(id=spec_id, title=spec_id)
    return repo


def pending(project):
    return zelk_json(project, "convergence_v3_pending.json")


# ---- merging -------------------------------------------------------------------


def test_changes_on_different_lines_merge_into_a_shadow_result(based, project):
    seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n"})
    seal_spec(based, project, "s2", {"f.txt": "a\nb\nc\nD\n"})
    before = snapshot(project)
    report = based.converge_from_seal_trees(["s2", "s1"])

    merged = "A\nb\nc\nD\n"
    assert report["is_clean"] is True and report["escalations"] == []
    assert report["specs_converged"] == ["s1", "s2"]
    assert report["merged_files"] == [{
        "path": "f.txt", "base_hash": sha256(BASE.encode()),
        "spec_versions": [["s1", sha256(b"A\nb\nc\nd\n")], ["s2", sha256(b"a\nb\nc\nD\n")]],
        "merged_hash": sha256(merged.encode()), "confidence": 1.0, "clean": True}]
    assert report["shadow_results"] == [["f.txt", sha256(merged.encode())]]
    assert os.path.exists(object_path(project, sha256(merged.encode())))

    record = pending(project)
    assert list(record) == ["type", "specs", "merged_files", "is_clean", "timestamp", "shadow_results"]
    assert (record["type"], record["specs"], record["merged_files"], record["is_clean"]) == (
        "convergence_v3", ["s2", "s1"], ["f.txt"], True)
    assert record["shadow_results"] == report["shadow_results"]
    # The run record is stored as an object too: its id is the report's.
    compact = json.dumps(record, separators=(",", ":"), ensure_ascii=False).encode()
    assert report["convergence_seal_id"] == sha256(compact)
    assert os.path.exists(object_path(project, report["convergence_seal_id"]))
    # Nothing but the store changed: the working tree, index and heads are as they were.
    after = snapshot(project)
    assert {k: v for k, v in after.items() if "objects" not in k and "pending" not in k} == \
        {k: v for k, v in before.items() if "objects" not in k}


def test_a_true_conflict_is_escalated_under_every_strategy(based, project):
    seal_spec(based, project, "s1", {"f.txt": "a\nL\nc\nd\n"})
    seal_spec(based, project, "s2", {"f.txt": "a\nR\nc\nd\n"})
    for strategy in ("escalate", "manual", "most-recent", "orchestrator", "anything"):
        report = based.converge_from_seal_trees(["s1", "s2"], strategy)
        assert report["is_clean"] is False, strategy
        [escalation] = report["escalations"]
        assert escalation == {
            "file_path": "f.txt", "reason": "True conflict in seal-tree merge: base@2: 1 lines vs 1 lines",
            "conflict_class": "seal_tree_conflict", "left_spec": "s1", "right_spec": "s2",
            "recommended_action": "Manual resolution required \u2014 both specs modified the same region",
            "left_content": "a\nL\nc\nd\n", "right_content": "a\nR\nc\nd\n"}
        [result] = report["merged_files"]
        assert (result["clean"], result["confidence"]) == (False, 0.0)
        assert report["shadow_results"] == [["f.txt", sha256(b"a\nL\nc\nd\n")]]
        assert pending(project)["is_clean"] is False


def test_three_specs_name_the_accumulated_side(based, project):
    seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n"})
    seal_spec(based, project, "s2", {"f.txt": "a\nb\nc\nD\n"})
    seal_spec(based, project, "s3", {"f.txt": "X\nb\nc\nd\n"})
    [escalation] = based.converge_from_seal_trees(["s1", "s2", "s3"])["escalations"]
    assert (escalation["left_spec"], escalation["right_spec"]) == ("accumulated(s1+s2)", "s3")
    assert escalation["left_content"] == "A\nb\nc\nD\n"


def test_a_deletion_merges_as_a_deletion(based, project):
    # s1 deletes g.txt; s2 changed it and changed it back: the merge is the deletion.
    seal_spec(based, project, "s1", {"g.txt": None})
    seal_spec(based, project, "s2", {"g.txt": "changed\n"}, status="in-progress")
    seal_spec(based, project, "s2", {"g.txt": "g\n"})
    report = based.converge_from_seal_trees(["s1", "s2"])
    [result] = report["merged_files"]
    assert (result["clean"], result["merged_hash"]) == (True, "")
    assert result["spec_versions"] == [["s1", ""], ["s2", sha256(b"g\n")]]
    assert report["shadow_results"] == [["g.txt", ""]]

    based.materialize_convergence(report)
    assert not os.path.exists(os.path.join(str(project), "g.txt"))
    assert "g.txt" not in index_entries(project)


def test_a_deletion_against_a_change_is_a_conflict(based, project):
    seal_spec(based, project, "s1", {"g.txt": None})
    seal_spec(based, project, "s2", {"g.txt": "changed\n"})
    report = based.converge_from_seal_trees(["s1", "s2"])
    [escalation] = report["escalations"]
    assert "left_content" not in escalation and escalation["right_content"] == "changed\n"
    assert report["merged_files"][0]["clean"] is False


@pytest.mark.parametrize("ids,sealed", [
    (["s1"], ["s1"]),
    ([], []),
    (["s1", "s2"], ["s1"]),            # only one spec has seals
    (["s1", "s2"], ["s1", "s2"]),      # they changed different files
])
def test_nothing_to_merge_gives_the_empty_clean_report(based, project, ids, sealed):
    if "s1" in sealed:
        seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n"})
    if "s2" in sealed:
        seal_spec(based, project, "s2", {"g.txt": "G\n"})
    assert based.converge_from_seal_trees(ids) == {
        "merged_files": [], "escalations": [], "convergence_seal_id": None, "is_clean": True,
        "specs_converged": ids, "shadow_results": []}
    assert not os.path.exists(os.path.join(str(project), PENDING))


@pytest.mark.parametrize("ids,message", [
    (["s1", "nope"], "spec not found: 'nope'"),
    (["s1", "../x"], "path rejected (traversal): ../x"),
    (["s1", "s1"], "invalid input: spec 's1' is listed twice — name each spec once"),
])
def test_unknown_or_unsafe_spec_ids_fail(based, ids, message):
    with pytest.raises(ZelkError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        based.converge_from_seal_trees(ids)


def test_no_genesis_tree_fails_even_without_overlap(repo, project):
    for spec_id in ("h1", "h2"):
        add_spec(project, spec_id)
    with pytest.raises(ZelkError, match="^No genesis tree found for any spec$"):
        repo.converge_from_seal_trees(["h1", "h2"])


@pytest.mark.parametrize("spec_ids,strategy", [("s1", "escalate"), (["s1"], None), (["s1", 2], "escalate")])
def test_argument_types_are_checked(based, spec_ids, strategy):
    with pytest.raises(TypeError):
        based.converge_from_seal_trees(spec_ids, strategy)


def test_finalize_converges_the_eligible_complete_specs(based, project):
    seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n"})
    seal_spec(based, project, "s3", {"f.txt": "a\nb\nc\nD\n"}, status="in-progress")
    assert based.finalize_convergence() == {
        "merged_files": [], "escalations": [], "convergence_seal_id": None, "is_clean": True,
        "specs_converged": ["s1"], "shadow_results": []}
    seal_spec(based, project, "s2", {"f.txt": "a\nb\nC\nd\n"})
    report = based.finalize_convergence()
    assert report["specs_converged"] == ["s1", "s2"]
    assert report["shadow_results"] == [["f.txt", sha256(b"A\nb\nC\nd\n")]]


# ---- materializing -------------------------------------------------------------


def test_materialize_writes_the_clean_results_and_removes_the_pending_record(based, project):
    seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n", "g.txt": "g1\n"})
    seal_spec(based, project, "s2", {"f.txt": "a\nb\nc\nD\n", "g.txt": "g2\n"})
    write(project, "untracked.txt", "mine")
    report = based.converge_from_seal_trees(["s1", "s2"])
    assert [r["clean"] for r in report["merged_files"]] == [True, False]

    assert based.materialize_convergence(report) is None
    assert read(project, "f.txt") == "A\nb\nc\nD\n"
    assert index_entries(project)["f.txt"] == {"hash": sha256(b"A\nb\nc\nD\n"), "size": 8}
    # The conflict waits for a person: g.txt keeps the sealed version.
    assert read(project, "g.txt") == "g2\n"
    assert index_entries(project)["g.txt"]["hash"] == sha256(b"g2\n")
    assert read(project, "untracked.txt") == "mine"
    assert not os.path.exists(os.path.join(str(project), PENDING))


def test_materialize_reports_the_paths_it_left(based, project, capsys):
    seal_spec(based, project, "s1", {"g.txt": "g1\n"})
    seal_spec(based, project, "s2", {"g.txt": "g2\n"})
    report = based.converge_from_seal_trees(["s1", "s2"])
    capsys.readouterr()
    based.materialize_convergence(report)
    assert "g.txt" in capsys.readouterr().err
    assert read(project, "g.txt") == "g2\n"


def test_materialize_of_an_empty_report_only_removes_the_pending_record(based, project):
    write(project, PENDING, "{}")
    before = snapshot(project)
    based.materialize_convergence({"merged_files": [], "escalations": [], "is_clean": True,
                                   "specs_converged": [], "shadow_results": []})
    del before[".zelk/convergence_v3_pending.json"]
    assert snapshot(project) == before


def clean_report(based, project):
    seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n"})
    seal_spec(based, project, "s2", {"f.txt": "a\nb\nc\nD\n"})
    return based.converge_from_seal_trees(["s1", "s2"])


def with_path(report, path):
    report["merged_files"][0]["path"] = path
    report["shadow_results"][0][0] = path
    return report


def sealed_by_hand(based, project, text):
    """A plain seal of f.txt after the run: newer work, no spec moved."""
    write(project, "f.txt", text)
    based.seal("by hand")


DIFFERS = "invalid input: report does not match its convergence run '{id}': "


@pytest.mark.parametrize("spoil,message", [
    (lambda based, project, report: write(project, "f.txt", "edited\n"),
     "convergence would overwrite unsealed changes in f.txt"),
    # Named with the seal that holds it, and what brings it in.
    (lambda based, project, report: sealed_by_hand(based, project, "sealed since\n"),
     "convergence would overwrite work sealed after the merge read f.txt — seal "),
    # What to write where comes from the run, never from the report.
    (lambda based, project, report: with_path(report, "../outside.txt"), DIFFERS + "shadow_results differ"),
    (lambda based, project, report: with_path(report, ".zelk/HEAD"), DIFFERS + "shadow_results differ"),
    (lambda based, project, report: with_path(report, "g.txt"), DIFFERS + "shadow_results differ"),
    (lambda based, project, report: report["shadow_results"][0].__setitem__(1, "0" * 64),
     DIFFERS + "shadow_results differ"),
    (lambda based, project, report: report["merged_files"][0]["spec_versions"].pop(),
     DIFFERS + "merged_files differ"),
    (lambda based, project, report: report.update(convergence_seal_id=None),
     "invalid input: report names no convergence run: its convergence_seal_id is absent"),
    (lambda based, project, report: report.update(convergence_seal_id=sha256(b"g\n")),
     "invalid input: convergence_seal_id '{object}' names no convergence run record"),
    (lambda based, project, report: report.update(convergence_seal_id="nothex"), "invalid object hash: nothex"),
    (lambda based, project, report: seal_spec(based, project, "s2", {"f.txt": "a\nb\nc\nD2\n"}),
     "the specs of convergence run '{id}' changed since it ran — converge again"),
])
def test_materialize_refuses_before_writing_anything(based, project, spoil, message):
    report = clean_report(based, project)
    run = report["convergence_seal_id"]
    spoil(based, project, report)
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        based.materialize_convergence(report)
    assert str(err.value).startswith(message.format(id=run, object=sha256(b"g\n")))
    assert snapshot(project) == before


def forge_pending_like(project, report):
    """The pending file rewritten to agree with a forged report."""
    record = pending(project)
    record["shadow_results"] = report["shadow_results"]
    record["merged_files"] = [r["path"] for r in report["merged_files"]]
    write(project, PENDING, json.dumps(record))


@pytest.mark.parametrize("forge, refused", [
    # The pending file is best effort: its loss changes nothing.
    (lambda project, report: remove(project, PENDING), False),
    # Agreeing with a forged report does not make the report the run's.
    (lambda project, report: forge_pending_like(project, with_path(report, "g.txt")), True),
])
def test_materialize_checks_the_report_against_the_run_record_not_the_pending_file(based, project, forge, refused):
    report = clean_report(based, project)
    run = report["convergence_seal_id"]
    forge(project, report)
    if not refused:
        based.materialize_convergence(report)
        assert read(project, "f.txt") == "A\nb\nc\nD\n"
        return
    before = snapshot(project)
    with pytest.raises(ZelkError) as err:
        based.materialize_convergence(report)
    assert str(err.value).startswith(DIFFERS.format(id=run) + "shadow_results differ")
    assert snapshot(project) == before


def test_materialize_never_overwrites_work_a_spec_sealed_after_the_run(repo, project):
    # aaa and ccc changed f.txt apart on one base; bbb then sealed f.txt
    # resolved by hand, a version the run never read.
    write(project, "f.txt", "one\ntwo\nthree\n")
    write(project, "g.txt", "g\n")
    base = repo.seal("base")["id"]
    for spec_id in ("aaa", "bbb", "ccc"):
        repo.add_spec(id=spec_id, title=spec_id)
    seal_spec(repo, project, "aaa", {"g.txt": "G\n", "f.txt": "zero\none\ntwo\nthree\n"})
    repo.restore(base)
    seal_spec(repo, project, "ccc", {"f.txt": "one\ntwo\nTHREE\n"})
    report = repo.converge_from_seal_trees(["aaa", "ccc"])
    assert report["is_clean"] and report["shadow_results"] == [["f.txt", sha256(b"zero\none\ntwo\nTHREE\n")]]
    seal_spec(repo, project, "bbb", {"f.txt": "ONE\ntwo\nthree resolved by hand\n"})
    before = snapshot(project)
    with pytest.raises(ZelkError, match="^convergence would overwrite work sealed after the merge read f.txt — "
                                        "seal [0-9a-f]{12} of spec 'bbb' holds it; converge_all merges it with the "
                                        "work of both sides$"):
        repo.materialize_convergence(report)
    assert snapshot(project) == before


# Both specs turned a path, and the working tree holds Y's turn: the
# file both removed is gone already and Y's folder (or file) stays. A path
# one spec alone changed is no result of the run and is not written.
@pytest.mark.parametrize("turned", sorted(SEAL_TREE_TURNS))
def test_materialize_over_a_turn_the_working_tree_holds_completes(repo, project, turned):
    base, x_work, y_work, merged = SEAL_TREE_TURNS[turned]
    sealed_apart(repo, project, base, x_work, y_work)
    report = repo.converge_from_seal_trees(["X", "Y"])
    assert report["is_clean"]
    repo.materialize_convergence(report)
    assert working_files(project) == merged
    assert sorted(index_entries(project)) == sorted(merged)
    assert repo.state()["changes"] == []


def test_materialize_writes_no_conflict_a_report_calls_clean(based, project):
    seal_spec(based, project, "s1", {"g.txt": "g1\n"})
    seal_spec(based, project, "s2", {"g.txt": "g2\n"})
    report = based.converge_from_seal_trees(["s1", "s2", "s3"])
    report["merged_files"][0].update(clean=True, confidence=1.0)
    report["is_clean"] = True
    before = snapshot(project)
    with pytest.raises(ZelkError, match="merged_files differ"):
        based.materialize_convergence(report)
    assert snapshot(project) == before


@pytest.mark.parametrize("report,message", [
    ({"merged_files": [], "escalations": [], "is_clean": True, "specs_converged": []},
     "missing field `shadow_results`"),
    ("not a report", "invalid type"),
    ({"merged_files": [], "escalations": [], "is_clean": True, "specs_converged": [],
      "shadow_results": [["a.txt"]]}, "invalid value"),
])
def test_materialize_refuses_a_report_it_cannot_read(based, project, report, message):
    before = snapshot(project)
    with pytest.raises(ValueError) as err:
        based.materialize_convergence(report)
    assert str(err.value).startswith("failed to deserialize convergence report: " + message)
    assert snapshot(project) == before


# ---- marking a spec done -------------------------------------------------------


def completion_events(project):
    return [e for e in events(project) if e["event_type"].startswith("completion_convergence")]


@pytest.mark.parametrize("config,fires", [
    (None, True),
    ('[convergence]\ntrigger = "deferred"\n', False),
    ('[convergence]\ntrigger = "Deferred"\n', True),
    ("not toml [", True),
])
def test_marking_a_spec_done_converges_the_specs_it_overlaps(based, project, config, fires):
    seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n"}, status="in-progress")
    seal_spec(based, project, "s2", {"f.txt": "a\nb\nc\nD\n"}, status="in-progress")
    if config is not None:
        write(project, ".zelk/config.toml", config)
    based.spec_done("s1")
    assert completion_events(project) == []  # one finished spec alone
    assert based.spec_done("s2")["status"] == "complete"
    if not fires:
        assert completion_events(project) == []
        assert not os.path.exists(os.path.join(str(project), PENDING))
        return
    [event] = completion_events(project)
    assert (event["event_type"], event["severity"]) == ("completion_convergence", "info")
    assert event["details"] == "Spec 's2' completed, convergence fired: 1 files merged, 0 escalations, clean=true"
    assert pending(project)["specs"] == ["s2", "s1"]


def test_a_conflict_after_marking_done_is_a_warning(based, project):
    seal_spec(based, project, "s1", {"f.txt": "a\nL\nc\nd\n"})
    seal_spec(based, project, "s2", {"f.txt": "a\nR\nc\nd\n"}, status="in-progress")
    based.spec_done("s2")
    [event] = completion_events(project)
    assert event["severity"] == "warning"
    assert event["details"].endswith("1 files merged, 1 escalations, clean=false")


def test_no_convergence_without_an_overlap_or_seals(based, project):
    seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n"})
    seal_spec(based, project, "s2", {"g.txt": "G\n"}, status="in-progress")
    based.spec_done("s2")
    based.spec_done("s3")  # no seals
    assert completion_events(project) == []


def test_a_failed_convergence_is_recorded_not_raised(based, project):
    seal_spec(based, project, "s1", {"f.txt": "A\nb\nc\nd\n"})
    seal_spec(based, project, "s2", {"f.txt": "a\nb\nc\nD\n"}, status="in-progress")
    tip = zelk_json(project, "specs/s1.json")["sealed_by"][-1]
    tree = zelk_json(project, f"seals/{tip}.json")["tree"]
    os.remove(object_path(project, tree))
    assert based.spec_done("s2")["status"] == "complete"
    [event] = completion_events(project)
    assert (event["event_type"], event["severity"]) == ("completion_convergence_error", "warning")
    assert event["details"].startswith("Convergence failed after spec 's2' completed: object not found: ")
