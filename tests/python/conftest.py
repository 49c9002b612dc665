"""Shared fixtures: every test runs with HOME in a temporary directory, so
the per-user configuration of the machine never leaks into a result, and
gets a fresh project directory on request."""

import pytest

try:
    import _native
except ImportError as err:  # pragma: no cover - a setup problem, not a test failure
    raise pytest.UsageError(
        f"cannot import _native ({err}); build first (`make build`) and put the "
        "build's python/ folder on PYTHONPATH, as `make test` does"
    )


@pytest.fixture(autouse=True)
def home(tmp_path, monkeypatch):
    path = tmp_path / "home"
    path.mkdir()
    monkeypatch.setenv("HOME", str(path))
    return path


@pytest.fixture
def project(tmp_path):
    path = tmp_path / "project"
    path.mkdir()
    return path


@pytest.fixture
def repo(project):
    """An initialized repository in `project`."""
    return _native.Repository.init(str(project))
