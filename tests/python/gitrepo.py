"""Git repositories for the bridge and installation tests, built with the
git command line so that the fixtures are what git itself writes."""

import os
import subprocess

from project_files import write

GIT_ENV = {
    "GIT_AUTHOR_NAME": "Test",
    "GIT_AUTHOR_EMAIL": "test@example.com",
    "GIT_COMMITTER_NAME": "Test",
    "GIT_COMMITTER_EMAIL": "test@example.com",
    "GIT_CONFIG_NOSYSTEM": "1",
}


def git_bytes(cwd, *args, input=None):
    """Runs git in `cwd` and returns its standard output as it wrote it."""
    env = dict(os.environ, **GIT_ENV)
    # git is not ours: the sanitizer run preloads its runtime into the
    # interpreter for the module's sake, and git would only pay its start
    # and exit checks (ten times git's own start) on every call.
    env.pop("LD_PRELOAD", None)
    return subprocess.run(["git", *args], cwd=str(cwd), env=env, input=input, capture_output=True, check=True).stdout


def git(cwd, *args, input=None):
    """Runs git in `cwd` and returns its standard output, stripped."""
    return git_bytes(cwd, *args, input=input).decode().strip()


def init(path):
    os.makedirs(str(path), exist_ok=True)
    git(path, "init", "-q", "-b", "main")
    return path


def commit(path, files, message="commit"):
    """Writes `files` (path -> text) into the work tree, commits exactly
    those paths and returns the new commit id."""
    for rel, text in files.items():
        write(path, rel, text)
    if files:
        git(path, "add", "--", *files)
    git(path, "commit", "-q", "--allow-empty", "-m", message)
    return git(path, "rev-parse", "HEAD")


def blob(path, data):
    return git(path, "hash-object", "-w", "--stdin", input=data if isinstance(data, bytes) else data.encode())


def tree(path, entries):
    """A tree object from (mode, kind, id, name) entries. `git mktree` takes
    names git itself would never check in, which is how a hostile tree is
    made; names may be bytes."""
    lines = b""
    for mode, kind, oid, name in entries:
        name = name if isinstance(name, bytes) else name.encode()
        lines += f"{mode} {kind} {oid}\t".encode() + name + b"\0"
    return git(path, "mktree", "-z", input=lines)


def commit_tree(path, tree_id, message="crafted"):
    """Commits `tree_id` on top of nothing and points the current branch at it."""
    commit_id = git(path, "commit-tree", tree_id, "-m", message)
    git(path, "update-ref", "HEAD", commit_id)
    return commit_id


def installed(path, files):
    """A git repository with a local identity (for finishing specs into it)
    and one commit of `files`, installed for zelk: the commit is imported
    as the first seal. Returns the open handle."""
    import _native

    init(path)
    git(path, "config", "user.name", "Installer")
    git(path, "config", "user.email", "installer@example.com")
    commit(path, files, "base")
    _native.Repository.install(str(path))
    return _native.Repository.open(str(path))
