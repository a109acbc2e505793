"""A jobs directory used again: after a second prepare, the answers written
for the first run's jobs count as missing, on both roads and for the drift
answer; nothing is deleted."""

import json

import pytest

from conftest import run_critix
from review_support import findings_answer, item

C = "[critix] consolidate  "
DRIFT_ANSWER = {"intent_quality": "strong", "intent_quality_coaching": "", "na": False, "drift_score": 0.0,
                "per_ac": [{"ac_id": "AC1", "verdict": "aligned", "evidence": "app.py:15"}],
                "summary": "first run's drift answer"}
APP = "".join(f"value_{n} = {n}\n" for n in range(1, 31))


@pytest.fixture
def again(git_repo, tmp_path):
    git_repo.write("app.py", APP)
    git_repo.commit_all("values")
    git_repo.write("app.py", APP.replace("value_15 = 15\n", "value_15 = compute()\n"))
    intent = tmp_path / "intent.md"
    intent.write_text("## Acceptance criteria\n\n- AC1 compute is safe\n")
    jobs = tmp_path / "jobs"

    class Again:
        def __init__(self):
            self.jobs = jobs
            self.intent = intent

        def run(self, *args):
            proc = run_critix(*args, cwd=git_repo.path)
            assert proc.returncode == 0, proc.stderr
            return proc.stdout.splitlines()

        def prepare(self, *extra):
            self.run("prepare", "--jobs-dir", jobs, *extra)
            self.manifest = json.loads((jobs / "manifest.json").read_text())
            return [e["agent"] for e in self.manifest["agents"]]

        def answer(self, agent, value):
            entry = next(e for e in self.manifest["agents"] if e["agent"] == agent)
            with open(entry["output_file"], "w") as fh:
                json.dump(value, fh)

    return Again()


@pytest.mark.parametrize("phase", ["consolidate", "classify-and-build-dorvo-jobs"])
def test_a_reviewer_answer_older_than_its_job_counts_as_missing(again, git_repo, phase):
    agents = again.prepare()
    for agent in agents:
        again.answer(agent, findings_answer(item("app.py", 15, issue=f"{agent} of the first run")))
    assert C + "agent=tivor  1 finding(s) parsed" in again.run(phase, "--jobs-dir", again.jobs)

    git_repo.write("app.py", APP.replace("value_16 = 16\n", "value_16 = load()\n"))
    assert again.prepare() == agents
    lines = again.run(phase, "--jobs-dir", again.jobs)
    assert [x for x in lines if x.startswith(C + "no output")] == [
        C + f"no output for agent={a} — skipping" for a in agents]
    assert C + "no findings from any agent" in lines
    # nothing is deleted
    assert all((again.jobs / f"{a}_output.json").exists() for a in agents)

    # an answer written for this run is read; the old ones still are not
    again.answer("tivor", findings_answer(item("app.py", 16, issue="this run")))
    lines = again.run(phase, "--jobs-dir", again.jobs)
    assert [x for x in lines if x.startswith(C + "no output")] == [
        C + f"no output for agent={a} — skipping" for a in agents if a != "tivor"]
    assert C + "agent=tivor  1 finding(s) parsed" in lines
    assert not [x for x in lines if "first run" in x]


def test_an_earlier_run_s_drift_answer_is_not_shown(again, git_repo):
    def finalise():
        again.run("classify-and-build-dorvo-jobs", "--jobs-dir", again.jobs)
        return [x for x in again.run("apply-verdicts-and-finalize", "--jobs-dir", again.jobs) if "drift" in x.lower()]

    again.prepare("--intent-file", again.intent)
    (again.jobs / "drift_output.json").write_text(json.dumps(DRIFT_ANSWER))
    assert finalise()[0] == "🧭 INTENT DRIFT — score 0.00  (intent quality: strong)"

    # the same intent again: the answer belongs to the earlier drift job
    again.prepare("--intent-file", again.intent)
    assert finalise() == [f"[critix] drift  intent declared but no drift output at {again.jobs / 'drift_output.json'}"
                          " — skipping drift block"]

    # no intent this time: the earlier run's declaration is not this review's
    (again.jobs / "drift_output.json").write_text(json.dumps(DRIFT_ANSWER))
    again.prepare()
    assert finalise() == []
    assert (again.jobs / "drift_intent.json").exists() and (again.jobs / "drift_output.json").exists()


def test_a_snapshot_or_job_manifest_of_an_earlier_run_counts_as_missing(again, git_repo):
    jobs = again.jobs
    again.prepare()
    again.answer("tivor", findings_answer(item("app.py", 15, issue="first", code_replacement=["value_15 = 0"],
                                               replacement_line_count=1)))
    again.run("classify-and-build-dorvo-jobs", "--jobs-dir", jobs)
    (jobs / "dorvo_jobs" / "dorvo_verdict_0.json").write_text(json.dumps({"verdict": "reject_finding"}))
    assert "  FINDINGS — 0 total  [platform=github]" in again.run("apply-verdicts-and-finalize", "--jobs-dir", jobs)

    # a new prepare: the job phase has not run for it yet
    again.prepare()
    proc = run_critix("apply-verdicts-and-finalize", "--jobs-dir", jobs, cwd=git_repo.path)
    assert (proc.returncode, proc.stdout) == (1, f"[critix] apply-verdicts  snapshot not found: "
                                                 f"{jobs / 'consolidated_findings_snapshot.json'} "
                                                 "(did you run classify-and-build-dorvo-jobs first?)\n")

    # a job phase that fails after its snapshot leaves the earlier job manifest
    # and verdict, which number the earlier snapshot's findings
    again.answer("tivor", findings_answer(item("app.py", 15, issue="second", code_replacement=["value_15 = 1"],
                                               replacement_line_count=1)))
    (jobs / "dorvo_jobs" / "dorvo_job_0.json").unlink()
    (jobs / "dorvo_jobs" / "dorvo_job_0.json").mkdir()
    failed = run_critix("classify-and-build-dorvo-jobs", "--jobs-dir", jobs, cwd=git_repo.path)
    assert failed.returncode == 1
    lines = again.run("apply-verdicts-and-finalize", "--jobs-dir", jobs)
    assert lines[0] == (f"[critix] apply-verdicts  no verification manifest at {jobs / 'dorvo_jobs' / 'manifest.json'}"
                        " — findings pass unverified")
    assert "  FINDINGS — 1 total  [platform=github]" in lines and "     Issue:      second" in lines
