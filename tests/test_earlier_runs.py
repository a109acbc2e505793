"""A jobs directory used for more than one review: what an earlier review
left there (answers, the synthesis answer, verdicts, the drift answer, the
snapshot, the job manifest) is never shown as the current review's; a file
set aside for its age is named as older; nothing is deleted.

Files are aged with os.utime, never by the order of two quick writes, so
the tests hold on any file system's time resolution."""

import json
import os
import time

import pytest

from conftest import run_critix
from review_support import answer_all, findings_answer, item

C = "[critix] consolidate  "
J = "[critix] classify-and-build-dorvo-jobs  "
A = "[critix] apply-verdicts  "
D = "[critix] drift  "
DRIFT_BLOCK = "🧭 INTENT DRIFT — score 0.00  (intent quality: strong)"
DRIFT_ANSWER = {"intent_quality": "strong", "intent_quality_coaching": "", "na": False, "drift_score": 0.0,
                "per_ac": [{"ac_id": "AC1", "verdict": "aligned", "evidence": "app.py:15"}],
                "summary": "first run's drift answer"}
TELKA = [{"file_path": "app.py", "line_number": 15, "severity": "high", "issue": "telka's merged view",
          "suggestion": "both", "confidence": 0.9, "category": "security"}]
APP = "".join(f"value_{n} = {n}\n" for n in range(1, 31))
FIRST = APP.replace("value_15 = 15\n", "value_15 = compute()\n")


def age(path, than, seconds=10):
    """Makes `path` look written `seconds` before `than` was."""
    t = os.stat(than).st_mtime_ns - seconds * 10**9
    os.utime(path, ns=(t, t))


def age_all(jobs, seconds=100):
    """Every file in `jobs` made older than anything written from now on."""
    t = time.time_ns() - seconds * 10**9
    for p in jobs.rglob("*"):
        if p.is_file():
            os.utime(p, ns=(t, t))


@pytest.fixture
def again(git_repo, tmp_path):
    git_repo.write("app.py", APP)
    git_repo.commit_all("values")
    git_repo.write("app.py", FIRST)
    intent = tmp_path / "intent.md"
    intent.write_text("## Acceptance criteria\n\n- AC1 compute is safe\n")
    jobs = tmp_path / "jobs"

    class Again:
        def __init__(self):
            self.jobs = jobs
            self.intent = intent
            self.telka = jobs / "telka_output.json"
            self.repo = git_repo

        def run(self, *args, rc=0):
            proc = run_critix(*args, cwd=git_repo.path)
            assert proc.returncode == rc, proc.stderr
            return proc.stdout.splitlines()

        def prepare(self, *extra):
            lines = self.run("prepare", "--jobs-dir", jobs, *extra)
            self.manifest = json.loads((jobs / "manifest.json").read_text())
            self.lines = lines
            return [e["agent"] for e in self.manifest["agents"]]

        def answer(self, agent, value):
            entry = next(e for e in self.manifest["agents"] if e["agent"] == agent)
            with open(entry["output_file"], "w") as fh:
                json.dump(value, fh)

        def verified_review(self):
            """A whole review with every optional file: ruvak's finding, the
            synthesis answer over it, a verdict rejecting it, the drift answer."""
            self.prepare("--intent-file", intent)
            answer_all(jobs, findings_answer(item("app.py", 15, issue="first review", code_replacement=["value_15 = 0"],
                                                  replacement_line_count=1)))
            self.telka.write_text(json.dumps(TELKA))
            self.run("classify-and-build-dorvo-jobs", "--jobs-dir", jobs, "--telka-output", self.telka)
            (jobs / "dorvo_jobs" / "dorvo_verdict_0.json").write_text(json.dumps({"verdict": "reject_finding"}))
            (jobs / "drift_output.json").write_text(json.dumps(DRIFT_ANSWER))

    return Again()


# file, the file it answers, the phase that reads it, the line for an older
# file, the line for a missing one, and what the user sees either way.
AGED = {
    "answer": ("ruvak_output.json", "ruvak.json", ["consolidate"],
               C + "answer for agent=ruvak at {p} is older than its job — skipping",
               C + "no output for agent=ruvak — skipping",
               lambda lines, jobs: C + "no findings from any agent" in lines),
    "synthesis answer": ("telka_output.json", "manifest.json", ["consolidate", "--telka-output", "{p}"],
                         C + "telka output at {p} is older than the latest prepare — passthrough synthesis",
                         C + "no Telka output — passthrough synthesis",
                         lambda lines, jobs: "     Issue:      first review" in lines
                         and not any("telka's" in x for x in lines)),
    "synthesis answer, job phase": ("telka_output.json", "manifest.json",
                                    ["classify-and-build-dorvo-jobs", "--telka-output", "{p}"],
                                    C + "telka output at {p} is older than the latest prepare — passthrough synthesis",
                                    C + "no Telka output — passthrough synthesis",
                                    lambda lines, jobs: [f["issue"] for f in json.loads(
                                        (jobs / "consolidated_findings_snapshot.json").read_text())]
                                    == ["first review"]),
    "verdict": ("dorvo_jobs/dorvo_verdict_0.json", "dorvo_jobs/dorvo_job_0.json", ["apply-verdicts-and-finalize"],
                A + "verdict for finding 0 at {p} is older than its job — passthrough",
                A + "missing verdict for finding 0 at {p} — passthrough",
                lambda lines, jobs: "  FINDINGS — 1 total  [platform=github]" in lines),
    "drift answer": ("drift_output.json", "drift_job.json", ["apply-verdicts-and-finalize"],
                     D + "drift output at {p} is older than the drift job — skipping drift block",
                     D + "intent declared but no drift output at {p} — skipping drift block",
                     lambda lines, jobs: "  FINDINGS — 0 total  [platform=github]" in lines
                     and not any("INTENT DRIFT" in x for x in lines)),
    "verification manifest": ("dorvo_jobs/manifest.json", "consolidated_findings_snapshot.json",
                              ["apply-verdicts-and-finalize"],
                              A + "verification manifest at {p} is older than the snapshot — findings pass unverified",
                              A + "no verification manifest at {p} — findings pass unverified",
                              lambda lines, jobs: "  FINDINGS — 1 total  [platform=github]" in lines),
    "snapshot": ("consolidated_findings_snapshot.json", "manifest.json", ["apply-verdicts-and-finalize"],
                 A + "snapshot at {p} is older than the latest prepare (run classify-and-build-dorvo-jobs again)",
                 A + "snapshot not found: {p} (did you run classify-and-build-dorvo-jobs first?)",
                 lambda lines, jobs: len(lines) == 1),
}


def test_a_whole_review_reads_every_file(again):
    again.verified_review()
    lines = again.run("consolidate", "--jobs-dir", again.jobs, "--telka-output", again.telka)
    assert C + "telka synthesis from Task output" in lines and "     Issue:      telka's merged view" in lines
    lines = again.run("apply-verdicts-and-finalize", "--jobs-dir", again.jobs)
    assert "  FINDINGS — 0 total  [platform=github]" in lines and DRIFT_BLOCK in lines
    assert not [x for x in lines if "older" in x or "missing" in x or "no " in x]


@pytest.mark.parametrize("state", ["older", "missing"])
@pytest.mark.parametrize("kind", AGED)
def test_a_file_set_aside_is_named_with_the_reason(again, kind, state):
    name, reference, phase, older_line, missing_line, outcome = AGED[kind]
    again.verified_review()
    path = again.jobs / name
    if state == "older":
        age(path, again.jobs / reference)
    else:
        path.unlink()
    args = [a.replace("{p}", str(path)) for a in phase]
    lines = again.run(args[0], "--jobs-dir", again.jobs, *args[1:], rc=1 if kind == "snapshot" else 0)
    expected = (older_line if state == "older" else missing_line).replace("{p}", str(path))
    assert expected in lines
    other = (missing_line if state == "older" else older_line).replace("{p}", str(path))
    assert other not in lines
    assert outcome(lines, again.jobs)
    assert path.exists() == (state == "older")  # nothing is deleted


def test_a_synthesis_answer_written_after_the_prepare_is_used_even_when_blank(again):
    again.verified_review()
    again.telka.write_text("  \n")
    lines = again.run("consolidate", "--jobs-dir", again.jobs, "--telka-output", again.telka)
    at = lines.index(C + "telka synthesis from Task output")
    assert lines[at + 1] == C + "synthesis failed for app.py: Telka answer is empty"


@pytest.mark.parametrize("phase", ["consolidate", "apply-verdicts-and-finalize", "classify then apply"])
@pytest.mark.parametrize("early", ["no changes", "nothing matched"])
def test_a_prepare_that_finds_nothing_leaves_no_earlier_review_live(again, early, phase):
    again.verified_review()
    age_all(again.jobs)
    earlier = sorted(p.relative_to(again.jobs) for p in again.jobs.rglob("*"))
    if early == "no changes":
        again.repo.git("checkout", "app.py")
        again.prepare()
        assert again.lines[-1] == "[critix] prepare  no changes relative to main"
    else:
        again.prepare("--files", "docs/*")
        assert again.lines[-1] == "[critix] prepare  nothing to review"
    assert again.manifest == {"base": "main", "platform": "github", "files_reviewed": 0, "agents": []}
    assert json.loads((again.jobs / "diff_by_file.json").read_text()) == {}
    assert sorted(p.relative_to(again.jobs) for p in again.jobs.rglob("*")) == earlier  # nothing is deleted

    if phase == "consolidate":
        lines = again.run("consolidate", "--jobs-dir", again.jobs, "--telka-output", again.telka)
        assert lines[-1] == C + "no findings from any agent"
    elif phase == "apply-verdicts-and-finalize":
        lines = again.run("apply-verdicts-and-finalize", "--jobs-dir", again.jobs, rc=1)
        assert lines == [A + f"snapshot at {again.jobs / 'consolidated_findings_snapshot.json'} is older than the "
                              "latest prepare (run classify-and-build-dorvo-jobs again)"]
    else:
        lines = again.run("classify-and-build-dorvo-jobs", "--jobs-dir", again.jobs, "--telka-output", again.telka)
        assert lines[-1] == J + "findings=0  dorvo_jobs=0  skipped=0"
        lines += again.run("apply-verdicts-and-finalize", "--jobs-dir", again.jobs)
        assert "  FINDINGS — 0 total  [platform=github]" in lines
    text = "\n".join(lines)
    assert "first review" not in text and "telka's" not in text and "drift" not in text.lower()


@pytest.mark.parametrize("phase", ["consolidate", "classify-and-build-dorvo-jobs"])
def test_answers_of_an_earlier_review_are_older_than_the_next_one_s_jobs(again, phase):
    agents = again.prepare()
    for agent in agents:
        again.answer(agent, findings_answer(item("app.py", 15, issue=f"{agent} of the first run")))
    assert C + "agent=tivor  1 finding(s) parsed" in again.run(phase, "--jobs-dir", again.jobs)

    age_all(again.jobs)
    again.repo.write("app.py", FIRST.replace("value_16 = 16\n", "value_16 = load()\n"))
    assert again.prepare() == agents
    lines = again.run(phase, "--jobs-dir", again.jobs)
    assert [x for x in lines if x.startswith(C + "answer for")] == [
        C + f"answer for agent={a} at {again.jobs / (a + '_output.json')} is older than its job — skipping"
        for a in agents]
    assert C + "no findings from any agent" in lines
    assert all((again.jobs / f"{a}_output.json").exists() for a in agents)

    # an answer written for this run is read; the old ones still are not
    again.answer("tivor", findings_answer(item("app.py", 16, issue="this run")))
    lines = again.run(phase, "--jobs-dir", again.jobs)
    assert [x.split(" at ")[0] for x in lines if x.startswith(C + "answer for")] == [
        C + f"answer for agent={a}" for a in agents if a != "tivor"]
    assert C + "agent=tivor  1 finding(s) parsed" in lines
    assert not [x for x in lines if "first run" in x]


def test_an_earlier_review_s_drift_intent_and_answer_are_not_shown(again):
    def finalise():
        again.run("classify-and-build-dorvo-jobs", "--jobs-dir", again.jobs)
        return [x for x in again.run("apply-verdicts-and-finalize", "--jobs-dir", again.jobs) if "drift" in x.lower()]

    again.prepare("--intent-file", again.intent)
    (again.jobs / "drift_output.json").write_text(json.dumps(DRIFT_ANSWER))
    assert finalise()[0] == DRIFT_BLOCK

    # the same intent again: the answer belongs to the earlier drift job
    age_all(again.jobs)
    again.prepare("--intent-file", again.intent)
    assert finalise() == [D + f"drift output at {again.jobs / 'drift_output.json'} is older than the drift job"
                              " — skipping drift block"]

    # no intent this time: the earlier review's declaration is not this one's
    (again.jobs / "drift_output.json").write_text(json.dumps(DRIFT_ANSWER))
    age_all(again.jobs)
    again.prepare()
    assert finalise() == []
    assert (again.jobs / "drift_intent.json").exists() and (again.jobs / "drift_output.json").exists()


def test_a_job_phase_that_failed_after_its_snapshot_leaves_no_earlier_verdict_live(again):
    jobs = again.jobs
    again.prepare()
    again.answer("tivor", findings_answer(item("app.py", 15, issue="first", code_replacement=["value_15 = 0"],
                                               replacement_line_count=1)))
    again.run("classify-and-build-dorvo-jobs", "--jobs-dir", jobs)
    (jobs / "dorvo_jobs" / "dorvo_verdict_0.json").write_text(json.dumps({"verdict": "reject_finding"}))
    assert "  FINDINGS — 0 total  [platform=github]" in again.run("apply-verdicts-and-finalize", "--jobs-dir", jobs)

    age_all(jobs)
    again.prepare()
    again.answer("tivor", findings_answer(item("app.py", 15, issue="second", code_replacement=["value_15 = 1"],
                                               replacement_line_count=1)))
    (jobs / "dorvo_jobs" / "dorvo_job_0.json").unlink()
    (jobs / "dorvo_jobs" / "dorvo_job_0.json").mkdir()  # in the way of the job file
    again.run("classify-and-build-dorvo-jobs", "--jobs-dir", jobs, rc=1)
    lines = again.run("apply-verdicts-and-finalize", "--jobs-dir", jobs)
    assert lines[0] == (A + f"verification manifest at {jobs / 'dorvo_jobs' / 'manifest.json'} is older than the "
                            "snapshot — findings pass unverified")
    assert "  FINDINGS — 1 total  [platform=github]" in lines and "     Issue:      second" in lines


def test_three_reviews_in_a_row(again):
    """A change, a prepare that finds nothing, another change: each review
    shows its own findings and only those."""
    agents = again.prepare()
    answer_all(again.jobs, findings_answer(item("app.py", 15, issue="review one")))
    assert "     Issue:      review one" in again.run("consolidate", "--jobs-dir", again.jobs)

    age_all(again.jobs)
    again.repo.git("checkout", "app.py")
    assert again.prepare() == []
    assert again.run("consolidate", "--jobs-dir", again.jobs)[-1] == C + "no findings from any agent"

    age_all(again.jobs)
    again.repo.write("app.py", APP.replace("value_20 = 20\n", "value_20 = other()\n"))
    assert again.prepare() == agents
    again.answer("yelta", findings_answer(item("app.py", 20, issue="review three")))
    lines = again.run("consolidate", "--jobs-dir", again.jobs)
    assert "     Issue:      review three" in lines and not [x for x in lines if "review one" in x]
    assert C + f"answer for agent=ruvak at {again.jobs / 'ruvak_output.json'} is older than its job — skipping" in lines
