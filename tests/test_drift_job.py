"""The drift job: --intent-file read and parsed, drift_intent.json always
when it could be read, drift_job.json only for criteria that are not blank."""

import json
import textwrap

import pytest

from conftest import run_critix, run_python
from critix_core.core.drift_pass import DRIFT_SYSTEM_PROMPT

NA_LINE = "[critix] prepare  drift requested but no usable intent \u2014 honest N/A"
JOB_LINE = "[critix] prepare  drift job=drift_job.json  output=drift_output.json"


@pytest.fixture
def changed_repo(git_repo):
    git_repo.write("a.py", "v1\n")
    git_repo.commit_all("base")
    git_repo.write("a.py", "v2\n")
    return git_repo


def drift_files(jobs):
    return sorted(p.name for p in jobs.iterdir() if p.name.startswith("drift_"))


def prepare(repo, jobs, *args):
    return run_critix("prepare", "--jobs-dir", jobs, *args, cwd=repo.path)


def test_criteria_give_intent_and_job(changed_repo, tmp_path):
    intent = tmp_path / "intent.md"
    intent.write_text("# Plan\n\n## Acceptance criteria\n\n- a.py returns v2 \u2713\n\n## Notes\nnone\n")
    jobs = tmp_path / "jobs"
    proc = prepare(changed_repo, jobs, "--intent-file", intent)
    assert proc.returncode == 0 and proc.stderr == ""
    out = proc.stdout.splitlines()
    assert out[-2:] == [JOB_LINE, f"[critix] prepare  done  jobs_dir={jobs}  agents=4  files=1"]
    assert (jobs / "drift_intent.json").read_bytes() == (
        b'{\n  "requested": true,\n  "acceptance_criteria": "\\n- a.py returns v2 \\u2713\\n"\n}')
    job_text = (jobs / "drift_job.json").read_bytes().decode("ascii")
    job = json.loads(job_text)
    assert list(job) == ["system_prompt", "user_prompt", "output_file"]
    assert job["system_prompt"] == DRIFT_SYSTEM_PROMPT
    assert job["output_file"] == f"{jobs}/drift_output.json"
    assert "- a.py returns v2 \u2713" in job["user_prompt"] and "+v2" in job["user_prompt"]
    assert not (jobs / "drift_output.json").exists()


@pytest.mark.parametrize("body, criteria", [
    ("# Plan\nno criteria here\n", ""),
    ("## Acceptance criteria\n   \n\t\n## Next\n", "   \n\t"),  # white space only is kept as parsed
])
def test_blank_criteria_record_intent_without_job(changed_repo, tmp_path, body, criteria):
    intent = tmp_path / "intent.md"
    intent.write_text(body)
    jobs = tmp_path / "jobs"
    proc = prepare(changed_repo, jobs, "--intent-file", intent)
    assert proc.returncode == 0
    assert proc.stdout.splitlines()[-2] == NA_LINE
    assert json.loads((jobs / "drift_intent.json").read_text()) == {"requested": True,
                                                                    "acceptance_criteria": criteria}
    assert drift_files(jobs) == ["drift_intent.json"]


@pytest.mark.parametrize("option", [[], ["--intent-file", ""]])
def test_no_intent_file_is_silent(changed_repo, tmp_path, option):
    jobs = tmp_path / "jobs"
    proc = prepare(changed_repo, jobs, *option)
    assert proc.returncode == 0 and proc.stderr == ""
    assert not any("drift" in line for line in proc.stdout.splitlines())
    assert drift_files(jobs) == []


@pytest.mark.parametrize("make, kind", [
    (lambda p: None, "FileNotFoundError"),
    (lambda p: p.mkdir(), "IsADirectoryError"),
    (lambda p: p.write_bytes(b"\xff\xfe criteria"), "UnicodeDecodeError"),
])
def test_unreadable_intent_file_warns_and_prepare_succeeds(changed_repo, tmp_path, make, kind):
    make(changed_repo.path / "intent.md")
    jobs = tmp_path / "jobs"
    # relative to the working directory, shown exactly as typed
    proc = prepare(changed_repo, jobs, "--intent-file", "./intent.md")
    assert proc.returncode == 0
    assert proc.stderr == f"warning: intent file unreadable ({kind}) \u2014 drift will NOT run: ./intent.md\n"
    assert drift_files(jobs) == []
    assert (jobs / "manifest.json").exists()


def test_earlier_drift_files_stay_when_not_rewritten(changed_repo, tmp_path):
    jobs = tmp_path / "jobs"
    jobs.mkdir()
    for name in ("drift_intent.json", "drift_job.json", "drift_output.json"):
        (jobs / name).write_text("earlier")
    intent = tmp_path / "intent.md"
    intent.write_text("nothing declared\n")
    assert prepare(changed_repo, jobs, "--intent-file", intent).returncode == 0
    assert json.loads((jobs / "drift_intent.json").read_text())["acceptance_criteria"] == ""
    assert (jobs / "drift_job.json").read_text() == "earlier"
    assert (jobs / "drift_output.json").read_text() == "earlier"


# ----------------------------------- _prepare_drift_job against fake library parts

_FAKES = """
import json, sys, types
from pathlib import Path
import critix_skill.skill.desk_review as dr
CALLS = []
class Log:
    class pipeline:
        @staticmethod
        def info(fmt, *args):
            CALLS.append(["log", fmt % args if args else fmt])
class DriftPass:
    @classmethod
    def assemble_diff(cls, changes):
        CALLS.append(["assemble", changes])
        return "DIFF"
    @classmethod
    def build_user_prompt(cls, diff_text, criteria):
        CALLS.append(["prompt", diff_text, criteria])
        return "PROMPT"
drift = types.ModuleType("critix_core.core.drift_pass")
drift.DriftPass = DriftPass
drift.DRIFT_SYSTEM_PROMPT = "SYSTEM"
sys.modules["critix_core.core.drift_pass"] = drift
"""


def run_drift(cwd, intent_result, jobs_dir="jobs", setup=""):
    code = _FAKES + setup + textwrap.dedent(f"""
        dr._source_declared_intent = lambda f: (CALLS.append(["source", f]), {intent_result})[1]
        try:
            dr._prepare_drift_job(jobs_dir=Path({jobs_dir!r}), changes=["c1", "c2"], intent_file="i.md", log=Log)
        except Exception as e:
            CALLS.append(["raised", type(e).__name__, str(e)])
        print(json.dumps(CALLS))
    """)
    proc = run_python(code, cwd=cwd)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def test_stripped_criteria_build_the_prompt_and_a_relative_output_path(tmp_path):
    (tmp_path / "jobs").mkdir()
    calls = run_drift(tmp_path, "types.SimpleNamespace(acceptance_criteria='  \\n- caf\\u00e9 \\n\\n')")
    assert calls == [["source", "i.md"], ["assemble", ["c1", "c2"]], ["prompt", "DIFF", "- caf\u00e9"],
                     ["log", JOB_LINE]]
    assert (tmp_path / "jobs" / "drift_intent.json").read_text() == (
        '{\n  "requested": true,\n  "acceptance_criteria": "  \\n- caf\\u00e9 \\n\\n"\n}')
    assert (tmp_path / "jobs" / "drift_job.json").read_text() == (
        '{\n  "system_prompt": "SYSTEM",\n  "user_prompt": "PROMPT",\n  "output_file": "jobs/drift_output.json"\n}')


@pytest.mark.parametrize("parsed", ["None", "types.SimpleNamespace(acceptance_criteria=None)"])
def test_no_request_or_no_criteria(tmp_path, parsed):
    (tmp_path / "jobs").mkdir()
    calls = run_drift(tmp_path, parsed)
    if parsed == "None":
        assert calls == [["source", "i.md"]]
        assert list((tmp_path / "jobs").iterdir()) == []
    else:
        assert calls == [["source", "i.md"], ["log", NA_LINE]]
        assert json.loads((tmp_path / "jobs" / "drift_intent.json").read_text())["acceptance_criteria"] == ""


def test_a_failing_prompt_build_leaves_the_intent_written(tmp_path):
    (tmp_path / "jobs").mkdir()
    calls = run_drift(tmp_path, "types.SimpleNamespace(acceptance_criteria='x')",
                      setup="DriftPass.build_user_prompt = classmethod(lambda c, d, a: 1 / 0)\n")
    assert calls[-1] == ["raised", "ZeroDivisionError", "division by zero"]
    assert (tmp_path / "jobs" / "drift_intent.json").exists()
    assert not (tmp_path / "jobs" / "drift_job.json").exists()


def test_parameters_are_keyword_only():
    proc = run_python("import critix_skill.skill.desk_review as dr\n"
                      "dr._prepare_drift_job('j', [], None, None)")
    assert proc.returncode == 1 and "TypeError" in proc.stderr
