"""A tour of what the `_native` module offers so far: its classes, the
members of the enum classes, the exception, and the module functions; then a
temporary project is initialized and its working state printed."""

import os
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
    try:
        raise error("spec 'demo' already exists (use 'zelk spec update' to modify)")
    except _native.ZelkError as err:
        print(f"  raised and caught: {err}")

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

    repo = _native.Repository.init(project)
    print(f"\ninitialized {project}")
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


def show_log(project, repo):
    write(os.path.join(project, "src", "app.py"), "print('hello, log')\n")
    repo.seal("Greet the log", agent_id="demo-agent", agent_type="agent")
    print("\nlog as TOON:")
    print(repo.log(format="toon"))


if __name__ == "__main__":
    main()
