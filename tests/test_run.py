"""The legacy run: prepare into a new temporary jobs directory, then
consolidate it, with the deprecation notice first on standard error."""

import json
import os

import pytest

from review_support import run_in_child

NOTICE = ("⚠  cmd_run is deprecated for /critix-local use.\n"
          "   The skill now uses 'prepare' + Task execution + 'consolidate'.\n"
          "   Running prepare → consolidate without AI agent calls (passthrough)...\n"
          "\n")

# Stands in for both phases: records the records they get; the prepare
# stand-in writes a manifest when WRITE_MANIFEST says so.
_PHASES = """
import os
CALLS = []
def fake_prepare(args):
    CALLS.append(["prepare", dict(vars(args))])
    sys.stderr.write("prepare ran\\n")
    if WRITE_MANIFEST:
        Path(args.jobs_dir, "manifest.json").write_text('{"agents": []}')
    return PREPARE_RC
def fake_consolidate(args):
    CALLS.append(["consolidate", dict(vars(args))])
    return 7
dr.cmd_prepare = fake_prepare
dr.cmd_consolidate = fake_consolidate
"""


def run_with_phases(tmp_path, record, prepare_rc=0, write_manifest=False):
    out, proc = run_in_child(_PHASES + f"""
PREPARE_RC = {prepare_rc!r}
WRITE_MANIFEST = {write_manifest!r}
OUT["rc"] = dr.cmd_run({record})
OUT["calls"] = CALLS
""", env={"TMPDIR": str(tmp_path)})
    return out["rc"], out["calls"], proc.stderr


def test_run_prepares_a_new_directory_then_consolidates_it(tmp_path):
    rc, calls, stderr = run_with_phases(
        tmp_path, "types.SimpleNamespace(base='dev', platform='gitlab', files=['*.py'], model='x')",
        write_manifest=True)
    assert stderr == NOTICE + "prepare ran\n"
    (_, prepared), (_, consolidated) = calls
    jobs = prepared["jobs_dir"]
    assert prepared == {"base": "dev", "platform": "gitlab", "files": ["*.py"], "jobs_dir": jobs}
    assert consolidated == {"jobs_dir": jobs, "platform": "gitlab", "telka_output": None}
    assert os.path.dirname(jobs) == str(tmp_path) and os.path.basename(jobs).startswith("critix_jobs_")
    assert os.path.isdir(jobs) and rc == 7


@pytest.mark.parametrize("record, expected", [
    ("types.SimpleNamespace()", {"base": "main", "platform": "github", "files": []}),
    ("types.SimpleNamespace(base='main', platform='bitbucket', files=None)",
     {"base": "main", "platform": "bitbucket", "files": None}),
])
def test_run_fills_missing_options(tmp_path, record, expected):
    _, calls, _ = run_with_phases(tmp_path, record, write_manifest=True)
    prepared = calls[0][1]
    assert {k: prepared[k] for k in expected} == expected
    assert calls[1][1]["platform"] == expected["platform"]


def test_run_never_reads_model(tmp_path):
    record = """(type("R", (), {"base": "main", "platform": "github", "files": None,
                 "model": property(lambda self: 1 / 0)})())"""
    rc, _, _ = run_with_phases(tmp_path, record, write_manifest=True)
    assert rc == 7


def test_failed_prepare_ends_the_run_with_its_code(tmp_path):
    rc, calls, stderr = run_with_phases(tmp_path, "types.SimpleNamespace()", prepare_rc=3, write_manifest=True)
    assert rc == 3 and [c[0] for c in calls] == ["prepare"]
    assert stderr.startswith(NOTICE)


def test_nothing_to_review_is_a_finished_run(tmp_path):
    rc, calls, _ = run_with_phases(tmp_path, "types.SimpleNamespace()", write_manifest=False)
    assert rc == 0 and [c[0] for c in calls] == ["prepare"]


def test_each_run_makes_its_own_directory_and_keeps_it_on_failure(tmp_path):
    out, proc = run_in_child("""
dirs = []
def failing_prepare(args):
    dirs.append(args.jobs_dir)
    if len(dirs) == 2:
        raise OSError("disk full")
    Path(args.jobs_dir, "manifest.json").write_text('{"agents": []}')
    return 0
dr.cmd_prepare = failing_prepare
dr.cmd_consolidate = lambda args: 0
dr.cmd_run(types.SimpleNamespace())
try:
    dr.cmd_run(types.SimpleNamespace())
except OSError as exc:
    OUT["error"] = str(exc)
OUT["dirs"] = dirs
""", env={"TMPDIR": str(tmp_path)})
    first, second = out["dirs"]
    assert first != second and out["error"] == "disk full"
    assert all(os.path.isdir(d) for d in (first, second))
    assert proc.stderr == NOTICE * 2


# --- through the command line, with the real phases ---------------------------------

@pytest.fixture
def tmpdir_env(tmp_path):
    """A TMPDIR of the test's own, apart from the git repository."""
    path = tmp_path / "tmp"
    path.mkdir()
    return path


def test_run_on_a_change_skips_every_agent_and_reports_no_findings(git_repo, critix, tmpdir_env):
    git_repo.write("app.py", "print('hello')\n")
    git_repo.commit_all()
    git_repo.write("app.py", "print('hello, world')\n")
    proc = critix("run", "--platform", "gitlab", "--model", "opus", cwd=git_repo.path,
                  env={"TMPDIR": str(tmpdir_env)})
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr.startswith(NOTICE)
    jobs = [p for p in tmpdir_env.iterdir() if p.name.startswith("critix_jobs_")]
    assert len(jobs) == 1
    manifest = json.loads((jobs[0] / "manifest.json").read_text())
    lines = proc.stdout.splitlines()
    consolidate_lines = [line for line in lines if line.startswith("[critix] consolidate")]
    assert consolidate_lines == [f"[critix] consolidate  no output for agent={e['agent']} — skipping"
                                 for e in manifest["agents"]] + ["[critix] consolidate  no findings from any agent"]


def test_run_without_changes_returns_0(git_repo, critix, tmpdir_env):
    proc = critix("run", cwd=git_repo.path, env={"TMPDIR": str(tmpdir_env)})
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr.startswith(NOTICE)
    assert "manifest not found" not in proc.stdout
    assert [p.name[:12] for p in tmpdir_env.iterdir() if p.is_dir()] == ["critix_jobs_"]
