"""Many agents on one project at once: sealing processes and readers of
history and diffs started together, and the one history they leave
behind checked whole; and a repository lock held elsewhere past its
timeout, which every writer meets as the lock-timeout error, never as a
half-written repository.

The worker processes live in concurrency_workers.py. Every wait on them is
bounded and every process still running at the end is killed, so a hang
fails the test instead of stalling the run."""

import fcntl
import json
import os
import re
import select
import subprocess
import sys
import threading
import time

import pytest

import _native
import gitrepo
import integrity
import processes
from _native import Repository, ZelkError
from processes import DEADLINE_SECONDS
from project_files import add_spec, events, read, sha256, snapshot, write, zelk, zelk_json

LOCK_TIMEOUT = "could not acquire repository lock within timeout"
WORKER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "concurrency_workers.py")
ROUNDS = 8
READER_MAX_ROUNDS = 2000
# "headed" has a head before the workers start; "fresh" gets its first
# seal from them, chained onto the workspace head.
SPECS = ("fresh", "headed")


# ---- worker processes -------------------------------------------------------


class Worker:
    """One worker process: commands go to its standard input, answers come
    back one line each on its standard output, its errors go to a file."""

    def __init__(self, role, name, config, log_dir):
        self.name = name
        self.stderr_path = os.path.join(log_dir, f"{name}.stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.proc = subprocess.Popen([sys.executable, WORKER_SCRIPT, role, json.dumps(config)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                         env=processes.child_env())
        self.buffer = b""

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def read_line(self):
        deadline = time.monotonic() + DEADLINE_SECONDS
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            assert left > 0, f"{self.name} gave no answer in {DEADLINE_SECONDS} s"
            if select.select([fd], [], [], left)[0]:
                chunk = os.read(fd, 65536)
                assert chunk, f"{self.name} ended early:\n{self.stderr()}"
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def expect(self, text):
        line = self.read_line()
        assert line == text, f"{self.name} said {line!r}:\n{self.stderr()}"

    def report(self):
        return json.loads(self.read_line())

    def finish(self):
        """Ends its input and waits for a clean exit."""
        processes.wait(self.proc, self.name)
        assert self.proc.returncode == 0, f"{self.name} exited with {self.proc.returncode}:\n{self.stderr()}"


@pytest.fixture
def spawn(tmp_path, project):
    """Starts a worker on `project`; whatever still runs at the end is killed."""
    started = []
    log_dir = tmp_path / "worker-logs"
    log_dir.mkdir()

    def start(role, **config):
        name = config.get("agent", role)
        staging = tmp_path / "staging" / name
        staging.mkdir(parents=True)
        worker = Worker(role, name, {"root": str(project), "staging": str(staging), **config}, str(log_dir))
        started.append(worker)
        return worker

    yield start
    for worker in started:
        processes.kill(worker.proc)


# ---- the project before the workers start ------------------------------------


def seed(project):
    """A project with a plain seal and the spec "headed" sealed once;
    returns the hashes of the contents written."""
    repo = Repository.init(str(project))
    write(project, "base.txt", b"base\n")
    write(project, "shared/common.txt", b"common\n")
    repo.seal("base", agent_id="seeder", agent_type="agent")
    for spec_id in SPECS:
        add_spec(project, spec_id)
    write(project, "headed.txt", b"headed\n")
    repo.seal("start headed", agent_id="seeder", agent_type="agent", spec_id="headed", status="in-progress")
    return {sha256(data) for data in (b"base\n", b"common\n", b"headed\n")}


# ---- the history left behind ------------------------------------------------


def sealing_order(sealed):
    """Seals are stamped under the repository lock, so their times (UTC,
    up to nanoseconds) give the order in which they were made."""
    stamp = sealed["timestamp"]
    assert stamp.endswith("Z"), stamp
    whole, _, fraction = stamp[:-1].partition(".")
    return whole, int(fraction.ljust(9, "0"))


def stored_seals(repo, project):
    """Every seal file, loaded, in the order the seals were made. A
    leftover temporary file would mean a write was cut short."""
    names = os.listdir(zelk(project, "seals"))
    assert all(name.endswith(".json") and len(name) == 64 + len(".json") for name in names), names
    return sorted((repo.get_seal(name[:64]) for name in names), key=sealing_order)


def ancestry(by_id, start):
    """`start` and every seal before it on its chain."""
    out = set()
    while start:
        out.add(start)
        start = by_id[start]["parent"]
    return out


def due_parent(head, spec_head, spec_heads, by_id):
    """The head a seal extends: its spec's head once the spec has one, else
    the workspace head; but the workspace head where it descends from the
    spec's head and no spec head holds it, as it would otherwise fall off
    every head's history."""
    if spec_head is None:
        return head
    if head != spec_head and spec_head in ancestry(by_id, head) and not any(
            head in ancestry(by_id, other) for other in spec_heads.values()):
        return head
    return spec_head


def replay_heads(seals):
    """Replays the seals in the order they were made: each must have been
    built on the head it was due to extend (due_parent) and carry that
    seal's chain hash. Returns the workspace head and the spec heads the
    replay ends with."""
    head, spec_heads, by_id = None, {}, {}
    for sealed in seals:
        builds_on = due_parent(head, spec_heads.get(sealed["spec_id"]), spec_heads, by_id)
        assert sealed["parent"] == builds_on, sealed["id"]
        if builds_on:
            assert sealed["parent_seal_hash"] == by_id[builds_on]["chain_hash"], sealed["id"]
        else:
            assert "parent_seal_hash" not in sealed
        by_id[sealed["id"]] = sealed
        head = sealed["id"]
        if sealed["spec_id"]:
            spec_heads[sealed["spec_id"]] = sealed["id"]
    return head, spec_heads


def chain_ids(by_id, start):
    out = []
    while start:
        out.append(start)
        start = by_id[start]["parent"]
    return out


def check_history(repo, project):
    """The stored history is exactly what the seals, made one at a time
    under the lock, must leave: returns every seal by id."""
    seals = stored_seals(repo, project)
    by_id = {s["id"]: s for s in seals}
    head, spec_heads = replay_heads(seals)
    assert dict(integrity.head_files(project)) == {"HEAD": head, **{f"heads/{k}": v for k, v in spec_heads.items()}}

    for spec_id in SPECS:
        record = zelk_json(project, f"specs/{spec_id}.json")
        assert record.get("sealed_by", []) == [s["id"] for s in seals if s["spec_id"] == spec_id]

    assert [s["id"] for s in repo.log()] == chain_ids(by_id, head)
    # Each seal descends from the one made before it in the working tree
    # (its parent, or the seal it was made from): no seal falls out of the
    # history, and nothing is diverged.
    assert {s["id"] for s in repo.log_all()} == set(by_id)
    assert repo.diverged_branches() == []

    assert sum(e["event_type"] == "unrecognized_agent" for e in events(project)) == len(seals)
    return by_id


def check_conflict_reports(records, by_id):
    """A checked seal reports exactly the seals made between the HEAD its
    caller read and the HEAD it was built on, newest first: in one working
    tree each seal descends from the one made before it."""
    order = list(by_id)  # the order the seals were made in
    made = {seal_id: n for n, seal_id in enumerate(order)}
    for record in records:
        n = made[record["id"]]
        built_on = order[n - 1] if n else None
        warning = record["conflict"]
        if record["expected"] is None or built_on in (None, record["expected"]):
            assert warning is None, record
            continue
        assert (warning["expected_head"], warning["actual_head"]) == (record["expected"], built_on)
        assert warning["intervening_seals"] == order[made[record["expected"]] + 1:n][::-1]
        assert warning["overlapping_files"] == sorted(set(warning["intervening_files"]) & set(record["paths"]))
        assert warning["is_clean"] == (warning["overlapping_files"] == [])


# ---- many processes at once -------------------------------------------------

WORKLOADS = [
    pytest.param([dict(agent="plain-a", shared=True),
                  dict(agent="spec-b", spec="headed", checked=True),
                  dict(agent="plain-c", shared=True, checked=True)], id="plain-and-spec-agents"),
    pytest.param([dict(agent="spec-x", spec="fresh"),
                  dict(agent="spec-y", spec="headed", shared=True, checked=True),
                  dict(agent="spec-z", spec="headed", shared=True)], id="two-agents-on-one-spec"),
]


def run_together(finishing, stopping):
    """Lets the workers go at once: the `finishing` ones report when their
    rounds are done, then the `stopping` ones are stopped and report."""
    for worker in finishing + stopping:
        worker.expect("ready")
    for worker in finishing + stopping:
        worker.send("go")
    done = [worker.report() for worker in finishing]
    for worker in stopping:
        worker.send("stop")
    stopped = [worker.report() for worker in stopping]
    for worker in finishing + stopping:
        worker.finish()
    return done, stopped


def run_workload(spawn, sealers):
    """Starts the sealers and two readers together and returns their reports."""
    sealing = [spawn("sealer", rounds=ROUNDS, **config) for config in sealers]
    readers = [spawn("reader", agent=f"reader-{n}", specs=list(SPECS), max_rounds=READER_MAX_ROUNDS)
               for n in range(2)]
    return run_together(sealing, readers)


def check_reports(sealed, read, by_id, seeded):
    """What the workers got back agrees with the stored history."""
    records = [record for report in sealed for record in report["seals"]]
    assert {record["id"] for record in records} <= set(by_id)
    check_conflict_reports([record for record in records if "expected" in record], by_id)
    # Readers only ever saw whole seals: each one they listed is stored as they saw it.
    for reader in read:
        assert {i: by_id.get(i, {}).get("chain_hash") for i in reader["seen"]} == reader["seen"]
    # Every content a seal recorded is one that a worker wrote whole.
    contents = seeded.union(*(hashes for report in sealed for hashes in report["written"].values()))
    recorded = {(s["id"], c["path"], c["new_hash"]) for s in by_id.values() for c in s["changes"] if c["new_hash"]}
    assert {r for r in recorded if r[2] not in contents} == set()


@pytest.mark.parametrize("sealers", WORKLOADS)
def test_sealers_and_readers_at_once_leave_one_whole_history(project, spawn, sealers):
    seeded = seed(project)
    sealed, read = run_workload(spawn, sealers)

    errors = [error for report in sealed + read for error in report["errors"]]
    assert all((e["type"], e["message"]) == ("ZelkError", LOCK_TIMEOUT) for e in errors), errors
    assert [(reader["broken"], reader["rounds"] > 0) for reader in read] == [([], True), ([], True)]
    repo = integrity.check_repository(project)
    check_reports(sealed, read, check_history(repo, project), seeded)

    # Each worker sealed after its last write, so nothing is left unsealed
    # unless a seal timed out; what a timed-out seal left, the next one takes.
    unsealed = {change["path"] for change in repo.state()["changes"]}
    assert unsealed <= ({path for report in sealed for path in report["written"]} if errors else set())
    if unsealed:
        repo.seal("after the workers", allow_empty=True)
        integrity.check_repository(project)
    assert repo.state()["changes"] == [] and repo.diff()["files"] == []


# ---- spec changes beside sealing ----------------------------------------------

CHANGER_MAX_ROUNDS = 500


def test_spec_changes_beside_sealing_lose_no_seal(project, spawn):
    """Claims, updates, completions and reopenings of a spec, made while
    other processes seal onto it, never write an old `sealed_by` back."""
    seed(project)
    sealers = [spawn("sealer", agent="spec-x", spec="fresh", rounds=ROUNDS),
               spawn("sealer", agent="spec-y", spec="headed", rounds=ROUNDS, shared=True)]
    changers = [spawn("spec-changer", agent=f"changer-{spec_id}", spec=spec_id, claim_as=claim_as,
                      max_rounds=CHANGER_MAX_ROUNDS)
                for spec_id, claim_as in (("fresh", "spec-x"), ("headed", "seeder"))]
    sealed, changed = run_together(sealers, changers)

    errors = [error for report in sealed + changed for error in report["errors"]]
    assert all((e["type"], e["message"]) == ("ZelkError", LOCK_TIMEOUT) for e in errors), errors
    assert all(report["rounds"] > 0 for report in changed)
    # check_history holds every spec's sealed_by to the seals made on it.
    by_id = check_history(integrity.check_repository(project), project)
    assert {record["id"] for report in sealed for record in report["seals"]} <= set(by_id)


# ---- a writer without the lock beside one that holds it -------------------------

# The working tree's temporary files of two writers in one folder at once:
# a pull writing many new files at the project's root, under the lock, and
# install_hooks, which takes no lock, rewriting CLAUDE.md there (the user
# puts back their own text before each call), call after call in another
# thread. Neither takes the other's file.
MANY = {f"f{n:04}.txt": f"file {n}\n" for n in range(1000)}
WORKING_TREE_TEMPORARY = re.compile(r"\.[^/]+\.zelk-[0-9a-f]{16}\.tmp")


def test_install_hooks_beside_a_pull_of_many_new_files_fails_neither(tmp_path, monkeypatch):
    origin, project, lead_path = (tmp_path / name for name in ("origin", "project", "lead"))
    Repository.remote_init(str(origin))
    repo = gitrepo.installed(project, {"CLAUDE.md": "# Notes\n", "main.py": "x = 1\n"})
    repo.remote_add("origin", str(origin))
    repo.push()
    os.makedirs(lead_path)
    lead = Repository.init(str(lead_path))
    lead.remote_add("origin", str(origin))
    lead.pull()
    for rel, text in MANY.items():
        write(lead_path, rel, text)
    lead.seal("many")
    lead.push()

    monkeypatch.setenv("PATH", "/nonexistent")  # no agent tool to call
    failures, calls, pulled = [], [], threading.Event()

    def install_hooks_until_pulled():
        while not pulled.is_set():
            write(project, "CLAUDE.md", "# Notes\n")
            try:
                calls.append(_native.install_hooks(str(project))[0]["files_updated"])
            except Exception as err:  # noqa: BLE001 - every failure is the finding
                failures.append(err)

    thread = threading.Thread(target=install_hooks_until_pulled)
    thread.start()
    try:
        result = repo.pull()
    finally:
        pulled.set()
        thread.join(DEADLINE_SECONDS)
    assert failures == [] and result["head_updated"] is True
    assert calls and all(updated == ["CLAUDE.md"] for updated in calls)
    assert {rel: read(project, rel) for rel in MANY} == MANY
    assert not [name for name in os.listdir(str(project)) if WORKING_TREE_TEMPORARY.fullmatch(name)]


# ---- the lock held elsewhere ------------------------------------------------


BLOCKED_SEALERS = [dict(agent="plain-a"), dict(agent="spec-b", spec="headed", checked=True)]


def test_lock_held_past_the_timeout_fails_writers_only_with_the_lock_error(project, spawn):
    seed(project)
    repo = Repository.open(str(project))
    sealers = [spawn("seal-on-command", **config) for config in BLOCKED_SEALERS]
    for sealer in sealers:
        sealer.expect("ready")
    history = repo.log()

    holder = spawn("hold-lock")
    holder.expect("held")
    before = snapshot(zelk(project))
    for sealer in sealers:
        sealer.send("seal")
        sealer.expect("sealing")
    # Readers take no lock: handles opened before the hold keep working.
    newest = history[0]
    assert repo.log() == repo.log_all() == repo.spec_log("headed") == history
    assert repo.get_seal(newest["id"][:12]) == newest and repo.diff_seal(newest["id"])["files_changed"] == 1
    assert {c["path"] for c in repo.state()["changes"]} == {"plain-a/attempt-0.txt", "spec-b/attempt-0.txt"}
    assert repo.diff()["files_changed"] == 2
    with pytest.raises(ZelkError) as opening:
        Repository.open(str(project))
    assert str(opening.value) == LOCK_TIMEOUT
    for sealer in sealers:
        outcome = sealer.report()
        assert outcome["seal"] is None
        assert [(e["type"], e["message"]) for e in outcome["errors"]] == [("ZelkError", LOCK_TIMEOUT)]
    assert snapshot(zelk(project)) == before
    holder.send("release")
    holder.finish()

    for sealer in sealers:
        sealer.send("seal")
        sealer.expect("sealing")
        assert sealer.report()["errors"] == []
        sealer.finish()
    check_history(integrity.check_repository(project), project)
    assert repo.state()["changes"] == []


# ---- other Python threads while a call waits --------------------------------


# Every method that reaches the core lets go of the interpreter lock while
# the core works. A writer is caught waiting for a lock this thread holds: had
# it kept the interpreter lock, this thread could not count, and the call
# would end with the lock's timeout. A reader is caught by a second thread
# that counts while it runs: with the interpreter lock held no count could
# fall inside the call.


def call_in_thread(call):
    """Starts `call` in a thread of its own; returns the thread and the dict
    it leaves its result or error in."""
    outcome = {}

    def run():
        try:
            outcome["result"] = call()
        except Exception as err:  # reported by the caller's assertions
            outcome["error"] = err

    thread = threading.Thread(target=run)
    thread.start()
    return thread, outcome


def waits_for_lock_while_this_thread_runs(lock_path, call):
    """Runs `call` in a thread while this one holds `lock_path`, counts to a
    thousand, and lets go; returns the call's result. The count may take a
    while on a loaded machine (this thread is not always scheduled), but it
    ends well inside the repository lock's 5 s timeout unless the waiting
    call holds the interpreter lock, and then the call is over by the time
    this thread counts again."""
    with open(lock_path, "a+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        caller, outcome = call_in_thread(call)
        ticks, until = 0, time.monotonic() + 3.0
        while ticks <= 1000 and time.monotonic() < until:
            ticks += 1
        still_waiting = caller.is_alive()
        fcntl.flock(held, fcntl.LOCK_UN)
    caller.join(DEADLINE_SECONDS)
    assert still_waiting and ticks > 1000
    assert "error" not in outcome, outcome.get("error")
    return outcome["result"]


def counts_inside_a_call(call, wanted=3, seconds=10):
    """True once a second thread, which counts and sleeps a fifth of a
    millisecond in turn, has counted `wanted` times inside one call; the
    call is repeated until then or until `seconds` have passed."""
    ticks, stop = [0], threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0002)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            before = ticks[0]
            call()
            if ticks[0] - before >= wanted:
                return True
        return False
    finally:
        stop.set()
        counter.join()


def remote_of(repo, tmp_path):
    Repository.remote_init(str(tmp_path / "remote"))
    repo.remote_add("origin", str(tmp_path / "remote"))
    return tmp_path / "remote" / "remote.lock"


def repository_lock_with_a_remote(repo, project, tmp_path):
    remote_of(repo, tmp_path)
    return zelk(project, "zelk.lock")


def git_baseline(repo, project):
    gitrepo.init(project)
    gitrepo.commit(project, {"a.txt": "from git\n"})
    return zelk(project, "zelk.lock")


def seal_to_export(repo, project, tmp_path):
    git_baseline(repo, project)
    repo.bridge_import()
    write(project, "b.txt", "after the import")
    repo.seal("to export")
    return zelk(project, "zelk.lock")


# (family, setup(repo, project, tmp_path) -> the lock to hold, call(repo, project)).
WRITERS = [
    ("handle", lambda repo, project, tmp: zelk(project, "zelk.lock"), lambda repo, project: Repository.open(str(project))),
    ("install", lambda repo, project, tmp: zelk(project, "zelk.lock"),
     lambda repo, project: Repository.install(str(project))),
    ("seal", lambda repo, project, tmp: zelk(project, "zelk.lock"),
     lambda repo, project: repo.seal("while another thread runs", allow_empty=True)),
    ("specs", lambda repo, project, tmp: zelk(project, "zelk.lock"), lambda repo, project: repo.add_spec(title="t")),
    ("workspaces", lambda repo, project, tmp: zelk(project, "zelk.lock"), lambda repo, project: repo.create_task("t")),
    ("restore", lambda repo, project, tmp: zelk(project, "zelk.lock"),
     lambda repo, project: repo.restore(repo.log()[0]["id"])),
    ("bridge", lambda repo, project, tmp: git_baseline(repo, project), lambda repo, project: repo.bridge_import()),
    ("remote", lambda repo, project, tmp: remote_of(repo, tmp), lambda repo, project: repo.push()),
    ("pull", lambda repo, project, tmp: remote_of(repo, tmp), lambda repo, project: repo.pull()),
    # Pull reads this repository's HEAD, spec heads and spec files and
    # writes them back (a seal made in between would be lost from HEAD);
    # push rewrites the sync state, which other writers rewrite too.
    ("push_local", repository_lock_with_a_remote, lambda repo, project: repo.push()),
    ("pull_local", repository_lock_with_a_remote, lambda repo, project: repo.pull()),
    # Two exports at once would export the same seals, and one's bridge
    # state would be written over by the other's.
    ("bridge_export", seal_to_export, lambda repo, project: repo.bridge_export()),
    # The remotes file is read and rewritten whole: an edit made beside
    # another writer's would be lost.
    ("remote_add", lambda repo, project, tmp: zelk(project, "zelk.lock"),
     lambda repo, project: repo.remote_add("zeta", "/srv/z")),
    ("remote_remove", lambda repo, project, tmp: repository_lock_with_a_remote(repo, project, tmp),
     lambda repo, project: repo.remote_remove("origin")),
    ("storage", lambda repo, project, tmp: zelk(project, "zelk.lock"), lambda repo, project: repo.gc()),
]


@pytest.mark.parametrize("family, setup, call", WRITERS, ids=[row[0] for row in WRITERS])
def test_python_threads_run_while_a_writer_waits_for_a_lock(repo, project, tmp_path, family, setup, call):
    write(project, "a.txt", "work")
    repo.seal("first")
    lock_path = setup(repo, project, tmp_path)
    waits_for_lock_while_this_thread_runs(lock_path, lambda: call(repo, project))


@pytest.fixture
def history(repo, project):
    """Enough history that reading it takes the core a while: a chain of
    seals, and one large file changed on every line."""
    for i in range(30):
        write(project, f"f{i % 5}.txt", f"version {i}\n")
        repo.seal(f"seal {i}")
    write(project, "large.txt", "".join(f"line {i}\n" for i in range(20000)))
    old = repo.seal("large file")["id"]
    write(project, "large.txt", "".join(f"changed {i}\n" for i in range(20000)))
    new = repo.seal("large file changed")["id"]
    return old, new


READERS = [
    ("history", lambda repo, project, seals: repo.log()),
    ("diff", lambda repo, project, seals: repo.diff_seals(*seals)),
    ("verify", lambda repo, project, seals: repo.verify_chain()),
    ("storage", lambda repo, project, seals: repo.storage_report()),
    ("convergence", lambda repo, project, seals: repo.diverged_branches()),
    ("reports", lambda repo, project, seals: repo.summary()),
    ("doctor", lambda repo, project, seals: repo.doctor()),
    ("hooks", lambda repo, project, seals: _native.generate_skills(str(project))),
]


@pytest.mark.parametrize("family, call", READERS, ids=[row[0] for row in READERS])
def test_python_threads_run_while_a_reader_works(repo, project, history, family, call):
    assert counts_inside_a_call(lambda: call(repo, project, history))
