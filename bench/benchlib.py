"""What the benchmarks share: the built package root, git repositories made
for the run, and the scratch directory they live in."""

import contextlib
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent


def package_root():
    """$BUILD_DIR/python (default build/python); exits when it is not built."""
    root = REPO / os.environ.get("BUILD_DIR", "build") / "python"
    if not (root / "critix").is_dir():
        raise SystemExit(f"no built package root at {root}; build first (scripts/build.sh)")
    return root


def git(cwd, *args):
    subprocess.run(["git", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def init_repo(root):
    """A new repository on branch main whose commits need no user set-up."""
    root.mkdir()
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.email", "bench@example.invalid")
    git(root, "config", "user.name", "bench")
    git(root, "config", "commit.gpgsign", "false")


@contextlib.contextmanager
def scratch(keep):
    """A temporary directory, removed afterwards unless `keep`."""
    work = Path(tempfile.mkdtemp(prefix="critix_bench_"))
    try:
        yield work
    finally:
        if keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
