"""A tour of what the `_native` module offers so far: its classes, the
members of the enum classes, the exception, and the module functions; then a
temporary git repository is installed as a project and its working state printed."""

import os
import subprocess
import tempfile

import _native

ENUM_CLASSES = (_native.AgentType, _native.TaskStatus, _native.SpecStatus)
FUNCTIONS = ("detect_frameworks", "install_hooks", "generate_skills", "remove_skills")


def public(namespace):
    return [name for name in namespace if not name.startswith("_")]


def main():
    print("module _native exports:", ", ".join(public(vars(_native))))

    methods = public(vars(_native.Repository))
    print(f"\nRepository: {len(methods)} method(s)" + (": " + ", ".join(methods) if methods else ""))

    print("\nenum classes:")
    for cls in ENUM_CLASSES:
        members = [getattr(cls, name) for name in public(vars(cls))]
        print("  " + ", ".join(f"{member!r} = {int(member)}" for member in members))

    error = _native.ZelkError
    print(f"\nexception: {error.__module__}.{error.__qualname__}, a subclass of {error.__bases__[0].__name__}")
    with tempfile.TemporaryDirectory(prefix="zelk-demo-empty-") as empty:
        try:
            _native.Repository.open(empty)
        except _native.ZelkError as err:
            print(f"  opening a directory without .zelk: {err}")

    functions = [name for name in FUNCTIONS if hasattr(_native, name)]
    print("\nmodule functions:", ", ".join(functions) if functions else "none yet")

    with tempfile.TemporaryDirectory(prefix="zelk-demo-") as project:
        show_new_project(project)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def show_new_project(project):
    write(os.path.join(project, "README.md"), "# demo\n")
    write(os.path.join(project, "src", "app.py"), "print('hello')\n")
    write(os.path.join(project, "node_modules", "dep.js"), "ignored by default\n")

    commit_to_git(project)
    installed = _native.Repository.install(project)
    print(f"\ninstalled {project}: git branch {installed['git_branch']} at {installed['git_head_short']}, "
          f"{installed['imported_files']} file(s) imported as seal {installed['imported_seal_id'][:12]}")
    repo = _native.Repository.open(project)
    info = repo.version_info()
    print(f"  schema {info['schema_version']}, created by {info['created_by']} at {info['created_at']}")
    print("  .zelk holds:", ", ".join(sorted(os.listdir(os.path.join(project, ".zelk")))))

    state = repo.state()
    print(f"\nstate: {state['tracked_count']} tracked, {len(state['changes'])} change(s)")
    for change in state["changes"]:
        print(f"  {change['status']:<8} {change['path']}  {change['hash'][:12]}")

    try:
        _native.Repository.init(project)
    except _native.ZelkError as err:
        print(f"\ninitializing again: {err}")

    show_log(project, repo)
    show_diff_and_chain(project, repo)

    show_two_agents(project, repo)


def commit_to_git(project):
    """The project starts as a git repository with one commit, as most do."""
    env = dict(os.environ, GIT_AUTHOR_NAME="Demo", GIT_AUTHOR_EMAIL="demo@example.com",
               GIT_COMMITTER_NAME="Demo", GIT_COMMITTER_EMAIL="demo@example.com")
    for args in (["init", "-q", "-b", "main"], ["add", "README.md", "src"], ["commit", "-q", "-m", "Start"]):
        subprocess.run(["git", *args], cwd=project, env=env, check=True)


def show_log(project, repo):
    write(os.path.join(project, "src", "app.py"), "print('hello, log')\n")
    repo.seal("Greet the log", agent_id="demo-agent", agent_type="agent")
    print("\nlog as TOON:")
    print(repo.log(format="toon"))


def show_diff_and_chain(project, repo):
    write(os.path.join(project, "src", "app.py"), "print('hello, diff')\nprint('bye')\n")
    diff = repo.diff()
    print(f"\n{diff['description']}: {diff['files_changed']} file(s), "
          f"+{diff['total_additions']} -{diff['total_deletions']}")
    for file in diff["files"]:
        for hunk in file["hunks"]:
            print(f"  {file['path']} @@ -{hunk['old_start']},{hunk['old_count']} +{hunk['new_start']},{hunk['new_count']} @@")
            marks = {"add": "+", "remove": "-", "context": " "}
            for line in hunk["lines"]:
                print(f"    {marks[line['op']]}{line['content']}")
    repo.seal("Say goodbye", agent_id="demo-agent", agent_type="agent")
    chain = repo.verify_chain()
    print(f"\nchain: {chain['verified']} of {chain['total_seals']} seal(s) verified, valid: {chain['valid']}")


def show_two_agents(project, repo):
    """Two agents, each on its own spec, seal their work; then one of them
    seals again against the head it last saw and learns what landed since."""
    if repo.state()["changes"]:
        repo.seal("Project skeleton")
    seen = read_head(project)

    write(os.path.join(project, "src", "auth.py"), "def login(user):\n    return user.active\n")
    auth = repo.seal("Add the login check", agent_id="agent-auth", agent_type="agent", spec_id="auth",
                     status="in-progress", tests_passed=4, tests_failed=0)
    write(os.path.join(project, "docs", "guide.md"), "# Guide\n\nLog in first.\n")
    docs = repo.seal("Write the guide", agent_id="agent-docs", agent_type="agent", spec_id="docs")

    print("\ntwo agents, two specs:")
    for result in (auth, docs):
        changes = ", ".join(f"{c['change_type']} {c['path']}" for c in result["changes"])
        print(f"  {result['agent']['id']:<10} spec {result['spec_id']:<4} seal {result['id'][:12]} "
              f"({result['status']}): {changes}")
    heads = os.path.join(project, ".zelk", "workspaces", "main", "heads")
    for spec in sorted(os.listdir(heads)):
        with open(os.path.join(heads, spec)) as f:
            print(f"  head of spec {spec}: {f.read()[:12]}")

    write(os.path.join(project, "docs", "guide.md"), "# Guide\n\nLog in with an active account.\n")
    checked = repo.seal_with_check("Mention active accounts", agent_id="agent-auth", agent_type="agent",
                                   expected_head=seen)
    warning = checked["conflict_warning"]
    print(f"\nagent-auth expected {seen[:12]}, but {len(warning['intervening_seals'])} seal(s) landed since; "
          f"overlapping files: {', '.join(warning['overlapping_files']) or 'none'}")


def read_head(project):
    with open(os.path.join(project, ".zelk", "workspaces", "main", "HEAD")) as f:
        return f.read()


if __name__ == "__main__":
    main()
