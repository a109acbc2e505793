"""Shared fixtures: the built package root, child interpreters, real git
repositories. Phases run as child processes, the way the agent host runs them."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent
PKG_ROOT = Path(os.environ.get("CRITIX_PKG_ROOT", REPO / "build" / "python"))

# Every git run of the suite, in this process and in the phases' children,
# sees only the settings a test gives its own repository: the machine's
# global and system configuration and a git environment left by the caller
# must not change what a test reads.
os.environ["GIT_CONFIG_GLOBAL"] = os.devnull
os.environ["GIT_CONFIG_NOSYSTEM"] = "1"
for _name in list(os.environ):
    if _name in ("GIT_DIFF_OPTS", "GIT_EXTERNAL_DIFF", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_DIR",
                 "GIT_WORK_TREE", "GIT_INDEX_FILE") or _name.startswith(("GIT_CONFIG_KEY_", "GIT_CONFIG_VALUE_")):
        del os.environ[_name]


def child_env(extra=None, pythonpath=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(str(p) for p in (pythonpath or [PKG_ROOT]))
    env["CRITIX_TELEMETRY_OFF"] = "1"
    env.pop("PYTHONSTARTUP", None)
    if extra:
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
    return env


def run_python(code, *, cwd=None, env=None, pythonpath=None, args=(), input=None):
    """Runs `code` in a fresh python3.12 with the built package on its path."""
    return subprocess.run([sys.executable, "-c", code, *args], cwd=cwd, env=child_env(env, pythonpath),
                          capture_output=True, text=True, input=input)


def run_critix(*args, cwd=None, env=None, pythonpath=None, timeout=None):
    """`critix desk-review ARGS...` through the outer command stand-in. With
    `timeout` a phase still running after that many seconds is killed and
    subprocess.TimeoutExpired raised."""
    return subprocess.run([sys.executable, "-m", "critix", "desk-review", *map(str, args)], cwd=cwd,
                          env=child_env(env, pythonpath), capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def python_child():
    return run_python


@pytest.fixture
def critix():
    return run_critix


def git(repo, *args, input=None):
    return subprocess.run(["git", *args], cwd=repo, check=True, capture_output=True, text=True,
                          input=input).stdout


class GitRepo:
    def __init__(self, path):
        self.path = Path(path)

    def write(self, rel, text, newline=None):
        p = self.path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        with open(p, "w", newline=newline) as fh:
            fh.write(text)
        return p

    def git(self, *args, input=None):
        return git(self.path, *args, input=input)

    def commit_all(self, message="change"):
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message)


@pytest.fixture
def git_repo(tmp_path):
    """A git work tree on branch main with one commit holding README.md."""
    repo = GitRepo(tmp_path / "repo")
    repo.path.mkdir()
    repo.git("init", "-q", "-b", "main")
    repo.git("config", "user.email", "dev@example.invalid")
    repo.git("config", "user.name", "Dev")
    repo.git("config", "commit.gpgsign", "false")
    repo.write("README.md", "# sample\n")
    repo.commit_all("initial")
    return repo


def package_root_without(dest, *prefixes):
    """A package root of links to the built one, leaving out every entry whose
    name starts with one of `prefixes` (a deliverable or stand-in to miss)."""
    import shutil
    shutil.copytree(PKG_ROOT, dest, copy_function=os.symlink,
                    ignore=lambda d, names: [n for n in names if n == "__pycache__" or n.startswith(prefixes)])
    return Path(dest)
