"""Worker processes for the concurrency tests, run as
`python concurrency_workers.py ROLE CONFIG_JSON`.

Every worker opens its repository handle first (opening takes the
repository lock), prints "ready" and then takes commands, one per line on
its standard input. Failures inside an operation are recorded as data and
reported with the results, so the test sees every error text instead of a
crashed process. Results go out as one JSON line on standard output.

Roles:
- sealer: on "go", runs its rounds of writing files and sealing, then
  prints its report.
- reader: on "go", reads history and diffs in rounds until "stop" arrives
  (or its round limit is reached), then prints its report.
- seal-on-command: on each "seal", writes one file, prints "sealing", seals
  once and prints the outcome; ends at end of input.
- spec-changer: on "go", changes one spec in rounds (claim, update,
  done, reopen) until "stop" arrives (or its round limit is reached), then
  prints its report.
- hold-lock: takes the repository lock file with flock, prints "held" and
  keeps it until any line (or end of input) arrives.
"""

import fcntl
import json
import os
import select
import sys

import _native
from project_files import sha256

# A worker whose test has gone away must not live on.
COMMAND_WAIT_SECONDS = 300
PREFIX_LENGTH = 16


class Commands:
    """Lines from standard input, read straight from the descriptor so a
    poll between reader rounds sees exactly what has arrived."""

    def __init__(self):
        self.buffer = b""
        self.closed = False

    def _fill(self, timeout):
        if self.closed or not select.select([0], [], [], timeout)[0]:
            return
        chunk = os.read(0, 4096)
        self.closed = not chunk
        self.buffer += chunk

    def next(self, timeout=COMMAND_WAIT_SECONDS):
        """The next line, or None at end of input or after `timeout`."""
        if b"\n" not in self.buffer:
            self._fill(timeout)
        if b"\n" not in self.buffer:
            return None
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def arrived(self):
        """The next line if one is already waiting, else None."""
        return self.next(timeout=0)


def emit(value):
    sys.stdout.write((value if isinstance(value, str) else json.dumps(value)) + "\n")
    sys.stdout.flush()


def attempt(errors, op, call):
    """Runs `call`; a raised exception is recorded in `errors` with its type
    and text, and None comes back."""
    try:
        return call()
    except Exception as err:  # every failure is reported, none crashes the worker
        errors.append({"op": op, "type": type(err).__name__, "message": str(err)})
        return None


def write_replacing(root, staging, rel, text):
    """Writes the file through a staged copy renamed over it, so a scan
    never reads half a content; returns the content's SHA-256."""
    data = text.encode()
    target = os.path.join(root, rel)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    staged = os.path.join(staging, rel.replace("/", "_"))
    with open(staged, "wb") as f:
        f.write(data)
    os.replace(staged, target)
    return sha256(data)


# ---- sealer -----------------------------------------------------------------


def round_files(config, i):
    agent = config["agent"]
    files = {f"{agent}/round-{i}.txt": f"{agent} round {i}\n", f"{agent}/notes.txt": f"{agent} notes after {i}\n"}
    if config.get("shared"):
        files["shared/common.txt"] = f"{agent} wrote the common file in round {i}\n"
    return files


def expected_head(repo):
    """The head a checked seal expects, read just before sealing: the
    workspace head, which every seal is built on."""
    newest = repo.log(limit=1)
    return newest[0]["id"] if newest else None


def seal_once(repo, config, summary, errors):
    kwargs = dict(agent_id=config["agent"], agent_type="agent", spec_id=config.get("spec"), allow_empty=True,
                  status="in-progress" if config.get("spec") else "complete")
    record = {}
    if config.get("checked"):
        record["expected"] = attempt(errors, "expected_head", lambda: expected_head(repo))
        sealed = attempt(errors, "seal_with_check",
                         lambda: repo.seal_with_check(summary, expected_head=record["expected"], **kwargs))
    else:
        sealed = attempt(errors, "seal", lambda: repo.seal(summary, **kwargs))
    if sealed is None:
        return None
    record.update(id=sealed["id"], parent=sealed["parent"], paths=[c["path"] for c in sealed["changes"]],
                  conflict=sealed.get("conflict_warning"))
    return record


def run_sealer(repo, config, commands):
    if commands.next() != "go":
        return
    report = {"seals": [], "errors": [], "written": {}}
    for i in range(config["rounds"]):
        for rel, text in round_files(config, i).items():
            report["written"].setdefault(rel, []).append(write_replacing(config["root"], config["staging"], rel, text))
        record = seal_once(repo, config, f"{config['agent']} round {i}", report["errors"])
        if record:
            report["seals"].append(record)
    emit(report)


def run_seal_on_command(repo, config, commands):
    attempts = 0
    while commands.next() == "seal":
        rel = f"{config['agent']}/attempt-{attempts}.txt"
        write_replacing(config["root"], config["staging"], rel, f"attempt {attempts}\n")
        emit("sealing")
        errors = []
        emit({"seal": seal_once(repo, config, f"attempt {attempts}", errors), "errors": errors})
        attempts += 1


# ---- reader -----------------------------------------------------------------


class Reading:
    """What one reader saw: every seal id with its chain hash, the errors
    raised, and the listings whose own links did not hold together."""

    def __init__(self, repo):
        self.repo = repo
        self.seen = {}
        self.errors = []
        self.broken = []

    def call(self, op, call):
        return attempt(self.errors, op, call)

    def listing(self, op, call):
        """A list of seals; empty when the call failed (its error is kept)."""
        return self.call(op, call) or []

    def note(self, op, seals):
        for sealed in seals:
            if self.seen.setdefault(sealed["id"], sealed["chain_hash"]) != sealed["chain_hash"]:
                self.broken.append(f"{op}: seal {sealed['id']} changed")
        if len({s["id"] for s in seals}) != len(seals):
            self.broken.append(f"{op} listed a seal twice")

    def note_chain(self, op, seals):
        """A chain listing: each seal's parent is the next one listed."""
        self.note(op, seals)
        for newer, older in zip(seals, seals[1:]):
            if newer["parent"] != older["id"] or newer.get("parent_seal_hash") != older["chain_hash"]:
                self.broken.append(f"{op}: {newer['id']} does not link to {older['id']}")
        if seals and seals[-1]["parent"] is not None:
            self.broken.append(f"{op} ends at {seals[-1]['id']}, which has a parent")

    def one_round(self, spec_ids):
        repo = self.repo
        self.note_chain("log", self.listing("log", repo.log))
        self.note("log_all", self.listing("log_all", repo.log_all))
        for spec_id in spec_ids:
            self.note_chain("spec_log", self.listing("spec_log", lambda: repo.spec_log(spec_id)))
        self.call("state", repo.state)
        self.call("diff", repo.diff)
        verdict = self.call("verify_chain", repo.verify_chain)
        if verdict is not None and not verdict["valid"]:
            self.broken.append(f"verify_chain: {verdict['failures']}")
        if self.seen:
            self.read_known_seals()

    def read_known_seals(self):
        """The first and the latest seal this reader found, by prefix."""
        ids = list(self.seen)
        first, latest = ids[0], ids[-1]
        found = self.call("get_seal", lambda: self.repo.get_seal(latest[:PREFIX_LENGTH]))
        if found is not None and found["id"] != latest:
            self.broken.append(f"get_seal({latest[:PREFIX_LENGTH]}) gave {found['id']}")
        self.call("diff_seal", lambda: self.repo.diff_seal(latest[:PREFIX_LENGTH]))
        self.call("diff_seals", lambda: self.repo.diff_seals(first[:PREFIX_LENGTH], latest))


def run_reader(repo, config, commands):
    if commands.next() != "go":
        return
    reading = Reading(repo)
    rounds = 0
    while rounds < config["max_rounds"] and commands.arrived() != "stop":
        reading.one_round(config["specs"])
        rounds += 1
    emit({"seen": reading.seen, "errors": reading.errors, "broken": reading.broken, "rounds": rounds})


# ---- spec changer -----------------------------------------------------------


def change_spec_once(repo, config, i, errors):
    """Every kind of change a spec record takes besides sealing."""
    spec_id = config["spec"]
    attempt(errors, "spec_claim", lambda: repo.spec_claim(spec_id, config["claim_as"]))
    attempt(errors, "update_spec", lambda: repo.update_spec(spec_id, tech_stack=[f"round {i}"]))
    if attempt(errors, "spec_done", lambda: repo.spec_done(spec_id, summary=f"round {i}")) is not None:
        attempt(errors, "reopen_spec", lambda: repo.reopen_spec(spec_id))


def run_spec_changer(repo, config, commands):
    if commands.next() != "go":
        return
    errors = []
    rounds = 0
    while rounds < config["max_rounds"] and commands.arrived() != "stop":
        change_spec_once(repo, config, rounds, errors)
        rounds += 1
    emit({"errors": errors, "rounds": rounds})


# ---- lock holder ------------------------------------------------------------


def run_hold_lock(config, commands):
    with open(os.path.join(config["root"], ".zelk", "zelk.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        emit("held")
        commands.next()


ROLES = {"sealer": run_sealer, "reader": run_reader, "seal-on-command": run_seal_on_command,
         "spec-changer": run_spec_changer}


def main(role, config_json):
    config = json.loads(config_json)
    commands = Commands()
    if role == "hold-lock":
        run_hold_lock(config, commands)
        return
    repo = _native.Repository.open(config["root"])
    emit("ready")
    ROLES[role](repo, config, commands)


if __name__ == "__main__":
    main(*sys.argv[1:])
