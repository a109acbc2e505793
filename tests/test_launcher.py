"""scripts/critix: runs the interpreter the build recorded, else the one
find-python.sh finds (always that one when $PYTHON is set), with the built
package root on the path. Driven on a copy of the scripts beside a build
directory made for the test, with a PATH that holds no interpreter."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import REPO

# Stands in for an interpreter that is not 3.12 (the version check, run
# with -c, fails): shows how it was started.
STUB = '#!/bin/sh\n[ "$1" = -c ] && exit 1\necho "stub $* PYTHONPATH=$PYTHONPATH"\n'
USAGE = "usage: critix desk-review <subcommand> [args...]\n"


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "tree"
    (root / "scripts").mkdir(parents=True)
    for name in ("critix", "env.sh", "find-python.sh"):
        shutil.copy2(REPO / "scripts" / name, root / "scripts" / name)
    (root / "build" / "python").mkdir(parents=True)
    stub = tmp_path / "stub-python"
    stub.write_text(STUB)
    stub.chmod(0o755)
    tools = tmp_path / "tools"
    tools.mkdir()
    for tool in ("bash", "dirname"):
        (tools / tool).symlink_to(shutil.which(tool))
    return root, stub, tools


def launch(root, tools, python=None):
    env = {"PATH": str(tools), "HOME": str(root), "CRITIX_TELEMETRY_OFF": "1"}
    if python is not None:
        env["PYTHON"] = python
    return subprocess.run([str(root / "scripts" / "critix"), "--help"], env=env,
                          capture_output=True, text=True)


@pytest.mark.parametrize("record, python, expected", [
    ("stub", None, "stub -m critix --help PYTHONPATH={root}/build/python\n"),
    ("stub", "real", USAGE),
    ("missing", "real", USAGE),
    (None, "real", USAGE),
    ("empty", "real", USAGE),
], ids=["recorded", "PYTHON-wins", "record-names-nothing", "no-record", "empty-record"])
def test_runs_the_recorded_interpreter_unless_python_is_set(tree, record, python, expected):
    root, stub, tools = tree
    paths = {"stub": str(stub), "missing": str(root / "gone" / "python3.12"), "empty": ""}
    if record is not None:
        (root / "build" / "python-path").write_text(paths[record] + "\n")
    # The real interpreter answers --help from the outer command alone,
    # found through the test's package root.
    shutil.copytree(REPO / "host" / "critix", root / "build" / "python" / "critix")
    proc = launch(root, tools, sys.executable if python == "real" else python)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, expected.format(root=root), "")


@pytest.mark.parametrize("record, python, error", [
    ("missing", None, "error: no CPython 3.12 found (set PYTHON, put python3.12 on PATH, or install it with pyenv)\n"),
    ("stub", "stub", "error: PYTHON={stub} is not a working CPython 3.12\n"),
], ids=["nothing-found", "PYTHON-not-3.12"])
def test_without_a_usable_interpreter_says_so(tree, record, python, error):
    root, stub, tools = tree
    (root / "build" / "python-path").write_text((str(stub) if record == "stub" else str(root / "gone")) + "\n")
    proc = launch(root, tools, str(stub) if python == "stub" else None)
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, "", error.format(stub=stub))


def test_build_records_the_interpreter_it_built_for():
    # The build of this test run wrote it; scripts/build.sh is what ran.
    build_dir = REPO / os.environ.get("BUILD_DIR", "build")
    recorded = (build_dir / "python-path").read_text()
    assert recorded.endswith("\n") and os.path.samefile(recorded[:-1], sys.executable)
