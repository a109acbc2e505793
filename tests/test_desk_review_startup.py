"""Loading desk_review: the repository root from git, the asset directory from
the module's own file, the names bound from the other deliverables. Each load
runs in a child interpreter, with its own working directory and PATH."""

import json
import os
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest

from conftest import PKG_ROOT, run_python

REAL_GIT = shutil.which("git")

REPORT = textwrap.dedent("""
    import json
    import critix_skill.skill.desk_review as dr
    print(json.dumps({
        "repo_root": str(dr.REPO_ROOT), "repo_root_type": type(dr.REPO_ROOT).__name__,
        "fixtures_dir": str(dr.FIXTURES_DIR), "assets": str(dr.WHEEL_ASSETS_DIR),
    }))
""")


def load(cwd, env=None, pythonpath=None):
    proc = run_python(REPORT, cwd=cwd, env=env, pythonpath=pythonpath)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    lines = proc.stdout.splitlines()
    assert len(lines) == 1, proc.stdout  # start-up itself prints nothing
    return json.loads(lines[0])


@pytest.fixture
def recording_git(tmp_path):
    """A `git` on PATH that notes each argument list before running the real one."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    log = tmp_path / "git-calls.log"
    script = bin_dir / "git"
    script.write_text(f'#!/bin/sh\necho "$*" >> "{log}"\nexec "{REAL_GIT}" "$@"\n')
    script.chmod(0o755)
    return {"PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}"}, log


def test_sub_directory_of_a_work_tree_gives_the_top_directory(git_repo, recording_git):
    env, log = recording_git
    sub = git_repo.path / "pkg" / "deep"
    sub.mkdir(parents=True)
    top = git_repo.git("rev-parse", "--show-toplevel").strip()

    seen = load(sub, env=env)

    assert seen["repo_root"] == top
    assert seen["repo_root_type"].endswith("Path")
    assert seen["fixtures_dir"] == f"{top}/packaging/critix-ci/tests/fixtures/positioning"
    assert log.read_text() == "rev-parse --show-toplevel\n"


def test_phases_started_in_different_work_trees_compute_their_own_root(tmp_path):
    roots = []
    for name in ("one", "two"):
        repo = tmp_path / name
        repo.mkdir()
        subprocess.run(["git", "init", "-q", str(repo)], check=True)
        roots.append(load(repo)["repo_root"])
    assert roots == [str(tmp_path / "one"), str(tmp_path / "two")]


@pytest.mark.parametrize("where", ["outside_work_tree", "git_not_on_path"])
def test_without_a_usable_git_the_root_is_the_working_directory(tmp_path, git_repo, where):
    if where == "outside_work_tree":
        # git runs and fails ("not a git repository" on its stderr, never shown)
        cwd = tmp_path / "plain"
        cwd.mkdir()
        env = {"GIT_CEILING_DIRECTORIES": str(tmp_path)}
    else:
        cwd = git_repo.path / "sub"
        cwd.mkdir()
        empty = tmp_path / "empty-bin"
        empty.mkdir()
        env = {"PATH": str(empty)}

    seen = load(cwd, env=env)

    assert seen["repo_root"] == str(cwd)
    assert seen["fixtures_dir"] == str(cwd / "packaging/critix-ci/tests/fixtures/positioning")


@pytest.mark.parametrize("sibling", [True, False], ids=["beside-a-namesake", "alone"])
@pytest.mark.parametrize("end", [" ", "\t", "\r"], ids=["space", "tab", "carriage-return"])
def test_a_work_tree_whose_name_ends_in_white_space_is_itself(tmp_path, critix, end, sibling):
    def repo(path, changed):
        path.mkdir()
        for args in (["init", "-q", "-b", "main"], ["config", "user.email", "d@example.invalid"],
                     ["config", "user.name", "D"]):
            subprocess.run(["git", *args], cwd=path, check=True)
        (path / changed).write_text("a = 1\n")
        subprocess.run(["git", "add", "-A"], cwd=path, check=True)
        subprocess.run(["git", "commit", "-q", "-m", "base"], cwd=path, check=True)
        (path / changed).write_text("a = 2\n")

    if sibling:
        repo(tmp_path / "rsp", "sibling.py")
    mine = tmp_path / f"rsp{end}"
    repo(mine, "mine.py")
    (mine / "sub").mkdir()

    assert load(mine / "sub")["repo_root"] == str(mine)
    proc = critix("prepare", "--jobs-dir", tmp_path / "jobs", cwd=mine / "sub")
    assert proc.returncode == 0, proc.stderr
    assert list(json.loads((tmp_path / "jobs" / "diff_by_file.json").read_text())) == ["mine.py"]


def test_undecodable_git_output_falls_back_to_the_working_directory(tmp_path):
    # git prints the top directory's raw bytes; strict UTF-8 decoding fails.
    top = os.path.join(os.fsencode(tmp_path), b"top-\xff")
    sub = os.path.join(top, b"sub")
    os.makedirs(sub)
    subprocess.run(["git", "init", "-q", top], check=True)
    code = "import os, critix_skill.skill.desk_review as dr; print(os.fsencode(dr.REPO_ROOT) == os.getcwdb())"
    proc = run_python(code, cwd=sub, env={"LC_ALL": "C.UTF-8", "PYTHONUTF8": "1"})
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "True\n", "")


def test_asset_directory_is_the_resolved_folder_of_the_module_file(tmp_path):
    link = tmp_path / "linked-root"
    link.symlink_to(PKG_ROOT.resolve(), target_is_directory=True)
    seen = load(tmp_path, pythonpath=[link])
    assert seen["assets"] == str(PKG_ROOT.resolve() / "critix_skill" / "skill")


def test_a_vanished_working_directory_fails_the_load_with_its_own_error(tmp_path):
    code = textwrap.dedent(f"""
        import os
        os.mkdir({str(tmp_path / 'gone')!r}); os.chdir({str(tmp_path / 'gone')!r}); os.rmdir(os.getcwd())
        try:
            import critix_skill.skill.desk_review
        except BaseException as exc:
            print(type(exc).__name__)
    """)
    proc = run_python(code, cwd=tmp_path)
    assert proc.stdout == "FileNotFoundError\n", proc.stderr


def test_module_values():
    code = textwrap.dedent("""
        import critix_skill.skill.desk_review as dr
        agents = dr._REVIEW_AGENTS
        print(repr((dr.PLATFORMS, type(agents).__name__, sorted(agents), dr.DEFAULT_MAX_DORVO_FORKS,
                    dr._DRIFT_INTENT_FILE, dr._DRIFT_JOB_FILE, dr._DRIFT_OUTPUT_FILE)))
        lines = dr.__doc__.split("\\n")
        print(len(lines), repr(lines[0]), repr(lines[-2]), repr(lines[-1]))
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        repr((("github", "gitlab", "bitbucket"), "frozenset", ["pessa", "ruvak", "tivor", "yelta"], 20,
              "drift_intent.json", "drift_job.json", "drift_output.json")),
        "18 'Local Critix pipeline runner — no platform APIs, no Anthropic/OpenAI SDK calls.' "
        "'    Findings are displayed with resolved positions; nothing is posted anywhere.' ''",
    ]


def test_standard_facilities_are_module_attributes():
    code = textwrap.dedent("""
        import argparse, contextlib, datetime, json, logging, os, pathlib, re, subprocess, sys, tempfile, time
        import critix_skill.skill.desk_review as dr
        expected = dict(argparse=argparse, json=json, logging=logging, os=os, re=re, subprocess=subprocess,
                        sys=sys, tempfile=tempfile, datetime=datetime, time=time,
                        contextmanager=contextlib.contextmanager, Path=pathlib.Path)
        print(sorted(name for name, value in expected.items() if getattr(dr, name, None) is not value))
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "[]\n"


def mirror_root(tmp_path):
    """A package root made of links to the built one, with real folders so
    single files can be taken away or replaced."""
    root = tmp_path / "root"
    for dirpath, dirnames, filenames in os.walk(PKG_ROOT):
        rel = Path(dirpath).relative_to(PKG_ROOT)
        (root / rel).mkdir(parents=True, exist_ok=True)
        dirnames[:] = [d for d in dirnames if d != "__pycache__"]
        for name in filenames:
            (root / rel / name).symlink_to(Path(dirpath) / name)
    return root


def remove_module(root, dotted):
    *package, name = dotted.split(".")
    folder = root.joinpath(*package)
    for path in list(folder.glob(name + ".*")):
        path.unlink()


LOADED_BEFORE_FAILURE = textwrap.dedent("""
    import sys
    try:
        import critix_skill.skill.desk_review
    except ImportError as exc:
        print(type(exc).__name__, exc.name)
        print(str(exc).split(" (")[0])
    for name in ("critix_skill.corelib.position_adapter", "critix_skill.corelib.turn_verdict",
                 "critix_skill.corelib.positioning_adapters", "critix_skill.skill.after_hooks"):
        print(name in sys.modules)
""")

BOUND = ["critix_skill.corelib.position_adapter", "critix_skill.corelib.turn_verdict",
         "critix_skill.corelib.positioning_adapters", "critix_skill.skill.after_hooks"]


@pytest.mark.parametrize("missing", range(len(BOUND)), ids=[b.rsplit(".", 1)[1] for b in BOUND])
def test_a_missing_deliverable_fails_the_load_after_the_earlier_imports(tmp_path, recording_git, missing):
    env, log = recording_git
    root = mirror_root(tmp_path)
    remove_module(root, BOUND[missing])

    proc = run_python(LOADED_BEFORE_FAILURE, cwd=tmp_path, env=env, pythonpath=[root])

    lines = proc.stdout.splitlines()
    assert lines[0] == f"ModuleNotFoundError {BOUND[missing]}", proc.stderr
    assert lines[2:] == ["True"] * missing + ["False"] * (len(BOUND) - missing)
    assert log.read_text() == "rev-parse --show-toplevel\n"  # git ran before the imports


def test_a_missing_name_in_a_bound_module_is_an_import_error(tmp_path):
    root = mirror_root(tmp_path)
    target = root / "critix_skill" / "corelib" / "position_adapter.py"
    source = target.read_text()
    target.unlink()
    target.write_text(source + "\ndel calculate\n")

    proc = run_python(LOADED_BEFORE_FAILURE, cwd=tmp_path, pythonpath=[root])

    assert proc.stdout.splitlines()[:3] == [
        "ImportError critix_skill.corelib.position_adapter",
        "cannot import name 'calculate' from 'critix_skill.corelib.position_adapter'",
        "True",
    ], proc.stderr


def test_undecodable_git_stderr_falls_back_too(tmp_path):
    # Both streams are read as text: a git that succeeds but writes bytes that
    # do not decode on its stderr is as unusable as one with bad stdout.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "git"
    script.write_bytes(b"#!/bin/sh\necho /elsewhere\nprintf 'warn \\377\\n' >&2\n")
    script.chmod(0o755)
    cwd = tmp_path / "here"
    cwd.mkdir()
    seen = load(cwd, env={"PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}",
                          "LC_ALL": "C.UTF-8", "PYTHONUTF8": "1"})
    assert seen["repo_root"] == str(cwd)
