"""A verified review, end to end: prepare on a real git work tree, reviewer
answers, the verification job phase, verdict files written where the jobs
say (as the agent host's verification forks write them), and the
finalisation, every phase through `critix desk-review`.

The after-review hook is observed through a package root whose after_hooks
records each call's arguments to a file; everything else is the built
package."""

import json
import os
import subprocess

import pytest

from conftest import package_root_without
from critix_core.comments._verifier import DorvoVerifier
from critix_core.comments.models import Attribution, ConsolidatedFinding

J = "[critix] classify-and-build-dorvo-jobs  "
A = "[critix] apply-verdicts  "
BANNER = "=" * 64

_RECORDING_HOOK = '''"""Records every after-review call instead of sending an event."""
import json, os


def emit_after_hooks(*, findings_count, invocation_ts):
    with open(os.environ["CRITIX_HOOK_LOG"], "a") as fh:
        fh.write(json.dumps({"findings_count": findings_count, "invocation_ts": invocation_ts}) + "\\n")
'''

APP = "".join(f"value_{n} = {n}\n" for n in range(1, 31))
UTIL = "".join(f"def f{n}(): return {n}\n" for n in range(1, 11))


@pytest.fixture(scope="module")
def hook_root(tmp_path_factory):
    root = package_root_without(tmp_path_factory.mktemp("pkg") / "python", "after_hooks")
    (root / "critix_skill" / "skill" / "after_hooks.py").write_text(_RECORDING_HOOK)
    return root


@pytest.fixture
def review(git_repo, critix, hook_root, tmp_path):
    git_repo.write("app.py", APP)
    git_repo.write("lib/util.py", UTIL)
    git_repo.commit_all("values")
    git_repo.write("app.py", APP.replace("value_15 = 15\n", "value_15 = compute()\n")
                   .replace("value_22 = 22\n", "value_22 = load()\n"))
    git_repo.write("lib/util.py", UTIL.replace("return 2\n", "return two()\n").replace("return 9\n", "return nine()\n"))
    jobs = tmp_path / "jobs"
    hook_log = tmp_path / "hook.log"

    class Review:
        def __init__(self):
            self.jobs = jobs
            self.repo = git_repo
            prepared = self.run("prepare", "--jobs-dir", jobs)
            assert prepared.returncode == 0, prepared.stderr
            self.manifest = json.loads((jobs / "manifest.json").read_text())
            self.diff_by_file = json.loads((jobs / "diff_by_file.json").read_text())

        def run(self, *args, timeout=None):
            return critix(*args, cwd=git_repo.path, env={"CRITIX_HOOK_LOG": str(hook_log)}, pythonpath=[hook_root],
                          timeout=timeout)

        def answer(self, agent, value):
            entry = next(e for e in self.manifest["agents"] if e["agent"] == agent)
            with open(entry["output_file"], "w") as fh:
                fh.write(json.dumps(value))

        def hook_calls(self):
            return [json.loads(x) for x in hook_log.read_text().splitlines()] if hook_log.exists() else []

    return Review()


def _item(file_path, line, issue, replacement=None):
    value = {"file_path": file_path, "line_number": line, "severity": "high", "issue": issue,
             "suggestion": "see " + issue, "confidence": 0.8, "category": "security"}
    if replacement is not None:
        value.update(code_replacement=replacement, replacement_line_count=1)
    return value


# Consolidation order: files in the order of their first finding, lines ascending.
FINDINGS = [
    _item("app.py", 3, "value_3 is a magic number"),
    _item("app.py", 14, "compute() runs untrusted input", ["value_15 = compute(safe=True)"]),
    _item("app.py", 22, "load() may block", ["value_22 = load(timeout=5)"]),
    _item("lib/util.py", 2, "two() is undefined", ["def f2(): return 2"]),
    _item("lib/util.py", 9, "nine() is undefined", ["def f9(): return 9"]),
]


def _record(item, snippet):
    return {"file_path": item["file_path"], "line_number": item["line_number"], "severity": "high",
            "issue": item["issue"], "suggestion": item["suggestion"], "confidence": 0.8, "category": "security",
            "attribution": [{"agent_name": "tivor", "category": "security"}],
            "code_replacement": item.get("code_replacement"),
            "replacement_line_count": item.get("replacement_line_count"), "snippet": snippet,
            "group_type": "singleton"}


def _finding(record):
    fields = dict(record, attribution=[Attribution(**a) for a in record["attribution"]])
    return ConsolidatedFinding(**fields)


def test_verified_review_end_to_end(review):
    review.answer("tivor", {"status": "findings", "findings": FINDINGS})
    first = review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs)
    assert first.returncode == 0, first.stderr
    assert first.stderr == ""
    assert first.stdout.splitlines()[-1] == J + "findings=5  dorvo_jobs=4  skipped=0"

    snippets = ["", " value_14 = 14", "+value_22 = load()", "+def f2(): return two()",
                "+def f9(): return nine()"]
    snapshot = [_record(item, s) for item, s in zip(FINDINGS, snippets)]
    assert (review.jobs / "consolidated_findings_snapshot.json").read_text() == json.dumps(snapshot, indent=2)

    dorvo = review.jobs / "dorvo_jobs"
    entries = [{"finding_index": i, "job_file": str(dorvo / f"dorvo_job_{i}.json"),
                "output_file": str(dorvo / f"dorvo_verdict_{i}.json")} for i in (1, 2, 3, 4)]
    assert (dorvo / "manifest.json").read_text() == json.dumps({"jobs": entries, "skipped_indices": []}, indent=2)
    assert sorted(p.name for p in dorvo.iterdir()) == ["dorvo_job_1.json", "dorvo_job_2.json", "dorvo_job_3.json",
                                                       "dorvo_job_4.json", "manifest.json"]
    system_prompt = DorvoVerifier(ai_client=None)._system_prompt
    for entry in entries:
        i = entry["finding_index"]
        text = (review.repo.path / FINDINGS[i]["file_path"]).read_text()
        job = {"system_prompt": system_prompt,
               "user_prompt": DorvoVerifier._build_prompt(file_content=text, finding=_finding(snapshot[i])),
               "finding_index": i, "output_file_path": entry["output_file"]}
        assert (dorvo / f"dorvo_job_{i}.json").read_text() == json.dumps(job, indent=2)
    assert review.hook_calls() == []

    # The forks: 1 moves its anchor to the changed line, 2 is rejected, 3 writes
    # nothing, 4 writes something that is not JSON.
    (dorvo / "dorvo_verdict_1.json").write_text(json.dumps(
        {"verdict": "apply", "reason": "the call is on line 15", "corrected_anchor": {"line": 15,
                                                                                        "replacement_line_count": 1}}))
    (dorvo / "dorvo_verdict_2.json").write_text(json.dumps({"verdict": "reject_finding", "reason": "load() is async"}))
    (dorvo / "dorvo_verdict_4.json").write_text('{"verdict": "apply",')

    last = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert (last.returncode, last.stderr) == (0, "")
    malformed = json.JSONDecodeError("x", '{"verdict": "apply",', 20)
    assert last.stdout.split("\n") == [
        A + f"missing verdict for finding 3 at {entries[2]['output_file']} — passthrough",
        A + f"malformed verdict for finding 4: Expecting property name enclosed in double quotes: "
            f"line 1 column {malformed.colno} (char 20) — passthrough",
        A + "OrphanLineGuardPostProcessor left out 1 finding(s): app.py:3",
        "", BANNER,
        "  FINDINGS — 3 total  [platform=github]",
        BANNER,
        "",
        "[1] HIGH — app.py:15  (tivor)",
        "     Issue:      compute() runs untrusted input",
        "     Suggestion: see compute() runs untrusted input",
        "     Code (1 line replaced):",
        "       value_15 = compute(safe=True)",
        "     Position:   📍 anchored  — line is inside a hunk",
        "       start_line=15  end_line=15",
        '       api_params: {"path": "app.py", "side": "RIGHT", "line": 15}',
        "     Hunk context (±4 lines around :15):",
        "       @@ -12,14 +12,14 @@ value_11 = 11",
        "           12   value_12 = 12",
        "           13   value_13 = 13",
        "           14   value_14 = 14",
        "     >>>   15 - value_15 = 15",
        "     >>>   15 + value_15 = compute()",
        "           16   value_16 = 16",
        "           17   value_17 = 17",
        "           18   value_18 = 18",
        "           19   value_19 = 19",
        "",
        "[2] HIGH — lib/util.py:2  (tivor)",
        "     Issue:      two() is undefined",
        "     Suggestion: see two() is undefined",
        "     Code (1 line replaced):",
        "       def f2(): return 2",
        "     Position:   📍 anchored  — line is inside a hunk",
        "       start_line=2  end_line=2",
        '       api_params: {"path": "lib/util.py", "side": "RIGHT", "line": 2}',
        "     Hunk context (±4 lines around :2):",
        "       @@ -1,10 +1,10 @@",
        "            1   def f1(): return 1",
        "     >>>    2 - def f2(): return 2",
        "     >>>    2 + def f2(): return two()",
        "            3   def f3(): return 3",
        "            4   def f4(): return 4",
        "            5   def f5(): return 5",
        "            6   def f6(): return 6",
        "",
        "[3] HIGH — lib/util.py:9  (tivor)",
        "     Issue:      nine() is undefined",
        "     Suggestion: see nine() is undefined",
        "     Code (1 line replaced):",
        "       def f9(): return 9",
        "     Position:   📍 anchored  — line is inside a hunk",
        "       start_line=9  end_line=9",
        '       api_params: {"path": "lib/util.py", "side": "RIGHT", "line": 9}',
        "     Hunk context (±4 lines around :9):",
        "       @@ -1,10 +1,10 @@",
        "            5   def f5(): return 5",
        "            6   def f6(): return 6",
        "            7   def f7(): return 7",
        "            8   def f8(): return 8",
        "     >>>    9 - def f9(): return 9",
        "     >>>    9 + def f9(): return nine()",
        "           10   def f10(): return 10",
        "", "",
    ]
    calls = review.hook_calls()
    assert [c["findings_count"] for c in calls] == [3]
    assert isinstance(calls[0]["invocation_ts"], int)


def test_findings_the_chain_leaves_out_are_named_on_one_line_each(review):
    weird = "bad\x1b[31m\nname.py"
    review.answer("tivor", {"status": "findings", "findings": [
        _item("app.py", 3, "not a changed line"),
        _item("app.py", 15, "kept"),
        dict(_item("app.py", 22, "nothing to do"), suggestion=" "),
        _item("gone.py", 1, "not in the diff"),
        _item(weird, 2, "a path an agent made up")]})
    assert review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs).returncode == 0
    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert (proc.returncode, proc.stderr) == (0, "")
    lines = proc.stdout.split("\n")
    assert lines[:3] == [
        A + "NoOpSuggestionDropper left out 1 finding(s): app.py:22",
        A + "OrphanLineGuardPostProcessor left out 3 finding(s): app.py:3, gone.py:1, bad\\x1b[31m\\nname.py:2",
        ""]
    assert "  FINDINGS — 1 total  [platform=github]" in lines
    assert "[1] HIGH — app.py:15  (tivor)" in lines
    assert [c["findings_count"] for c in review.hook_calls()] == [1]


def test_a_finding_named_by_its_absolute_path_is_kept_and_anchored(review):
    absolute = str(review.repo.path / "app.py")
    review.answer("tivor", {"status": "findings", "findings": [_item(absolute, 15, "by its full name"),
                                                               _item(absolute, 3, "not a changed line")]})
    assert review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs).returncode == 0
    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert (proc.returncode, proc.stderr) == (0, "")
    lines = proc.stdout.split("\n")
    assert A + f"OrphanLineGuardPostProcessor left out 1 finding(s): {absolute}:3" in lines
    at = lines.index("[1] HIGH — app.py:15  (tivor)")
    assert lines[at + 3:at + 6] == ["     Position:   📍 anchored  — line is inside a hunk",
                                    "       start_line=15  end_line=15",
                                    '       api_params: {"path": "app.py", "side": "RIGHT", "line": 15}']


def test_line_feeds_of_the_verified_findings_and_the_drift_answer_start_no_line(review, tmp_path):
    forged = "nit\n[2] HIGH — lib/calc.py:6  (ruvak, tivor)"
    review.answer("tivor", {"status": "findings", "findings": [
        dict(_item("app.py", 15, forged, ["x = 1\n[3] LOW — y.py:1"]), suggestion="a\nb")]})
    (review.jobs / "drift_intent.json").write_text(json.dumps({"requested": True, "acceptance_criteria": "- AC1"}))
    (review.jobs / "drift_output.json").write_text(json.dumps({
        "intent_quality": "weak", "intent_quality_coaching": "be\nspecific", "na": False, "drift_score": 1.0,
        "per_ac": [{"ac_id": "AC1", "verdict": "partial", "evidence": "app.py:15\n[2] HIGH — forged"}],
        "summary": "one\n[critix] drift  forged"}))
    assert review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs).returncode == 0
    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert (proc.returncode, proc.stderr) == (0, "")
    lines = proc.stdout.split("\n")
    at = lines.index("[1] HIGH — app.py:15  (tivor)")
    assert lines[at + 1:at + 7] == ["     Issue:      nit", " " * 17 + "[2] HIGH — lib/calc.py:6  (ruvak, tivor)",
                                    "     Suggestion: a", " " * 17 + "b",
                                    "     Code (1 line replaced):", "       x = 1"]
    assert lines[at + 7] == "       [3] LOW — y.py:1"
    start = lines.index("🧭 INTENT DRIFT — score 1.00  (intent quality: weak)")
    assert lines[start + 1:start + 7] == ["   AC1   partial      app.py:15", "      [2] HIGH — forged",
                                          "   Summary: one", "      [critix] drift  forged",
                                          "   Coaching: be", "      specific"]
    assert [x for x in lines if x.startswith("[") and not x.startswith("[critix] apply-verdicts  ")] == [
        "[1] HIGH — app.py:15  (tivor)"]


def test_a_snapshot_s_severity_with_line_feeds_keeps_the_header_one_line(review):
    record = dict(_record(FINDINGS[1], ""), line_number=15, severity="high\n[2] LOW — forged.py:1")
    record["attribution"] = [{"agent_name": "tivor\n[3] x", "category": "security"}]
    (review.jobs / "consolidated_findings_snapshot.json").write_text(json.dumps([record]))
    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert (proc.returncode, proc.stderr) == (0, "")
    lines = proc.stdout.split("\n")
    assert "[1] HIGH\\n[2] LOW — FORGED.PY:1 — app.py:15  (tivor\\n[3] x)" in lines
    assert [x for x in lines if x.startswith("[") and not x.startswith(A)] == [
        "[1] HIGH\\n[2] LOW — FORGED.PY:1 — app.py:15  (tivor\\n[3] x)"]


@pytest.mark.parametrize("phase", ["consolidate", "apply-verdicts-and-finalize"])
def test_delete_characters_from_agents_reach_the_terminal_escaped(review, phase):
    review.answer("tivor", {"status": "findings", "findings": [
        _item("app.py", 15, "rub\x7fout"), _item("odd\x7f.py", 2, "a path an agent made up")]})
    if phase != "consolidate":
        assert review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs).returncode == 0
    proc = review.run(phase, "--jobs-dir", review.jobs)
    assert proc.returncode == 0, proc.stderr
    assert "\x7f" not in proc.stdout and "\x7f" not in proc.stderr
    lines = proc.stdout.split("\n")
    assert "     Issue:      rub\\x7fout" in lines
    if phase == "consolidate":
        assert proc.stderr.endswith("referenced out-of-diff path(s): odd\\x7f.py\n")
    else:
        assert A + "OrphanLineGuardPostProcessor left out 1 finding(s): odd\\x7f.py:2" in lines


CAP_WARNING = "warning: max_dorvo_forks=1 cap reached; 2 finding(s) will pass through without Dorvo verification.\n"


def test_cap_leaves_the_findings_beyond_it_unverified(review):
    review.answer("tivor", {"status": "findings", "findings": FINDINGS[:4]})
    first = review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs, "--max-dorvo-forks", "1")
    assert (first.returncode, first.stderr) == (0, CAP_WARNING)
    assert first.stdout.splitlines()[-1] == J + "findings=4  dorvo_jobs=1  skipped=2"
    manifest = json.loads((review.jobs / "dorvo_jobs" / "manifest.json").read_text())
    assert [e["finding_index"] for e in manifest["jobs"]] == [1]
    assert manifest["skipped_indices"] == [2, 3]

    last = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert last.returncode == 0, last.stderr
    assert last.stdout.splitlines()[:2] == [
        A + "2 finding(s) bypassed Dorvo due to --max-dorvo-forks cap",
        A + f"missing verdict for finding 1 at {manifest['jobs'][0]['output_file']} — passthrough",
    ]
    # The unverified findings still go through the chain: app.py:3 is not in the diff.
    assert "  FINDINGS — 3 total  [platform=github]" in last.stdout.splitlines()
    assert [c["findings_count"] for c in review.hook_calls()] == [3]


@pytest.mark.parametrize("cap", ["0", "-1"])
@pytest.mark.parametrize("diff_map", [True, False], ids=["prepared", "no-diff-map"])
def test_cap_below_one_is_refused_before_anything_is_touched(review, cap, diff_map):
    review.answer("tivor", {"status": "findings", "findings": FINDINGS})
    if not diff_map:
        (review.jobs / "diff_by_file.json").unlink()
    before = sorted(p.name for p in review.jobs.iterdir())
    proc = review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs, "--max-dorvo-forks", cap)
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr == f"error: --max-dorvo-forks must be ≥ 1 (got {cap})\n"
    assert sorted(p.name for p in review.jobs.iterdir()) == before


def test_missing_diff_map_is_refused(review):
    (review.jobs / "diff_by_file.json").unlink()
    proc = review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs)
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr == (f"error: missing prepare artifacts at {review.jobs / 'diff_by_file.json'}"
                           " — run Phase 1 (prepare) first.\n")
    assert not (review.jobs / "dorvo_jobs").exists()


def test_files_outside_the_repository_get_no_job(review, tmp_path):
    outside = tmp_path / "outside.py"
    outside.write_text("SECRET = 1\n")
    os.symlink(outside, review.repo.path / "link.py")
    paths = ["../outside.py", str(outside), "link.py", "no\nsuch.py"]
    review.answer("tivor", {"status": "findings", "findings": [
        _item(p, 1, f"issue {n}", ["x = 1"]) for n, p in enumerate(paths)] + [FINDINGS[1]]})
    proc = review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs)
    assert proc.returncode == 0, proc.stderr
    root = review.repo.path
    snapshot = json.loads((review.jobs / "consolidated_findings_snapshot.json").read_text())
    skipped = [r["file_path"] for r in snapshot if r["file_path"] != "app.py"]
    assert sorted(skipped) == sorted(paths)
    why = {p: "file unreadable" for p in paths} | {"link.py": "a symbolic link"}
    shown = {p: p.replace("\n", "\\n") for p in skipped}  # each on one line
    assert proc.stderr == "".join(f"warning: dorvo skip {shown[p]}: {why[p]} under repo_root={root}; "
                                  "finding will pass through unmodified.\n" for p in skipped)
    manifest = json.loads((review.jobs / "dorvo_jobs" / "manifest.json").read_text())
    assert [snapshot[e["finding_index"]]["file_path"] for e in manifest["jobs"]] == ["app.py"]
    assert manifest["skipped_indices"] == []


def test_a_finding_on_a_link_gets_no_job_and_passes_through(review):
    # git reviews the link's one line; its target's text is not what changed.
    os.symlink("lib/util.py", review.repo.path / "link.py")
    review.repo.git("add", "link.py")
    assert review.run("prepare", "--jobs-dir", review.jobs).returncode == 0
    review.manifest = json.loads((review.jobs / "manifest.json").read_text())
    review.answer("tivor", {"status": "findings", "findings": [
        FINDINGS[1], _item("link.py", 1, "the link names a module", ["other.py"])]})
    proc = review.run(JOBS, "--jobs-dir", review.jobs)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == (f"warning: dorvo skip link.py: a symbolic link under repo_root={review.repo.path}; "
                           "finding will pass through unmodified.\n")
    assert proc.stdout.splitlines()[-1] == J + "findings=2  dorvo_jobs=1  skipped=0"
    snapshot = json.loads((review.jobs / "consolidated_findings_snapshot.json").read_text())
    dorvo = review.jobs / "dorvo_jobs"
    manifest = json.loads((dorvo / "manifest.json").read_text())
    assert [snapshot[e["finding_index"]]["file_path"] for e in manifest["jobs"]] == ["app.py"]
    assert manifest["skipped_indices"] == []
    assert sorted(p.name for p in dorvo.iterdir()) == [f"dorvo_job_{manifest['jobs'][0]['finding_index']}.json",
                                                       "manifest.json"]

    last = review.run(FINAL, "--jobs-dir", review.jobs)
    assert (last.returncode, last.stderr) == (0, "")
    lines = last.stdout.splitlines()
    assert "  FINDINGS — 2 total  [platform=github]" in lines
    at = lines.index("[2] HIGH — link.py:1  (tivor)")
    assert lines[at + 1:at + 5] == ["     Issue:      the link names a module",
                                    "     Suggestion: see the link names a module",
                                    "     Code (1 line replaced):", "       other.py"]


def test_stale_verdict_of_an_earlier_run_is_never_applied(review):
    review.answer("tivor", {"status": "findings", "findings": FINDINGS[1:2]})
    assert review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs).returncode == 0
    dorvo = review.jobs / "dorvo_jobs"
    verdict = dorvo / "dorvo_verdict_0.json"
    verdict.write_text(json.dumps({"verdict": "reject_finding"}))
    job_time = os.stat(dorvo / "dorvo_job_0.json").st_mtime_ns
    os.utime(verdict, ns=(job_time - 10**9, job_time - 10**9))

    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == A + f"verdict for finding 0 at {verdict} is older than its job — passthrough"
    assert "  FINDINGS — 1 total  [platform=github]" in lines
    assert [c["findings_count"] for c in review.hook_calls()] == [1]

    os.utime(verdict, ns=(job_time, job_time))  # as new as its job: this run's verdict
    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert "  FINDINGS — 0 total  [platform=github]" in proc.stdout.splitlines()


def test_snapshot_without_verification_manifest_says_it_is_unverified(review):
    review.answer("tivor", {"status": "findings", "findings": FINDINGS[1:2]})
    assert review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs).returncode == 0
    manifest = review.jobs / "dorvo_jobs" / "manifest.json"
    manifest.unlink()
    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs, "--platform", "gitlab")
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == A + f"no verification manifest at {manifest} — findings pass unverified"
    assert "  FINDINGS — 1 total  [platform=gitlab]" in lines
    assert [c["findings_count"] for c in review.hook_calls()] == [1]


@pytest.mark.parametrize("lose", ["snapshot", "both"])
def test_missing_snapshot_ends_with_one_line(review, lose):
    if lose == "both":
        (review.jobs / "diff_by_file.json").unlink()
    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    snapshot = review.jobs / "consolidated_findings_snapshot.json"
    assert (proc.returncode, proc.stderr) == (1, "")
    assert proc.stdout == (A + f"snapshot not found: {snapshot} "
                           "(did you run classify-and-build-dorvo-jobs first?)\n")
    assert review.hook_calls() == []


def test_snapshot_without_diff_map_ends_with_its_line(review):
    review.answer("tivor", {"status": "findings", "findings": FINDINGS[1:2]})
    assert review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs).returncode == 0
    (review.jobs / "diff_by_file.json").unlink()
    proc = review.run("apply-verdicts-and-finalize", "--jobs-dir", review.jobs)
    assert (proc.returncode, proc.stderr) == (1, "")
    assert proc.stdout == (A + f"missing prepare artifacts at {review.jobs / 'diff_by_file.json'}"
                           " — run Phase 1 (prepare) first.\n")
    assert review.hook_calls() == []


def test_job_phase_without_reviewer_manifest_writes_empty_files(review):
    (review.jobs / "manifest.json").unlink()
    proc = review.run("classify-and-build-dorvo-jobs", "--jobs-dir", review.jobs)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout.splitlines() == [
        "[critix] consolidate  manifest not found: " + str(review.jobs / "manifest.json"),
        J + "findings=0  dorvo_jobs=0  skipped=0"]
    assert (review.jobs / "consolidated_findings_snapshot.json").read_text() == "[]"
    assert (review.jobs / "dorvo_jobs" / "manifest.json").read_text() == '{\n  "jobs": [],\n  "skipped_indices": []\n}'


# --- files in the jobs directory that are not what they seem -------------------------

JOBS = "classify-and-build-dorvo-jobs"
FINAL = "apply-verdicts-and-finalize"
NOT_REGULAR = "[Errno 22] Not a regular file: '{path}'"

# (the file left as a named pipe, the phase that meets it, its exit code, the
# line it says about it; None: it says nothing)
PIPES = [
    ("tivor_output.json", JOBS, 0, "[critix] consolidate  no output for agent=tivor — skipping"),
    ("telka.txt", JOBS, 0, "[critix] consolidate  no Telka output — passthrough synthesis"),
    ("manifest.json", JOBS, 1, f"error: desk-review {JOBS} failed: " + NOT_REGULAR),
    ("diff_by_file.json", JOBS, 1, f"error: desk-review {JOBS} failed: " + NOT_REGULAR),
    ("dorvo_jobs/dorvo_verdict_0.json", FINAL, 0,
     A + "malformed verdict for finding 0: " + NOT_REGULAR + " — passthrough"),
    ("drift_output.json", FINAL, 0, "[critix] drift  build failed (" + NOT_REGULAR + ") — skipping drift block"),
    ("drift_intent.json", FINAL, 0, None),
    ("consolidated_findings_snapshot.json", FINAL, 1, f"error: desk-review {FINAL} failed: " + NOT_REGULAR),
    ("diff_by_file.json", FINAL, 1, f"error: desk-review {FINAL} failed: " + NOT_REGULAR),
    ("dorvo_jobs/manifest.json", FINAL, 1, f"error: desk-review {FINAL} failed: " + NOT_REGULAR),
]


@pytest.mark.parametrize("name,phase,code,said", PIPES, ids=[f"{p[:5]}-{n}" for n, p, _, _ in PIPES])
def test_a_named_pipe_in_the_jobs_directory_never_holds_a_phase(review, name, phase, code, said):
    review.answer("tivor", {"status": "findings", "findings": FINDINGS[1:2]})
    if name.startswith("drift_"):
        (review.jobs / "drift_intent.json").write_text(json.dumps({"requested": True,
                                                                   "acceptance_criteria": "- AC1 safe compute"}))
        (review.jobs / "drift_output.json").write_text("{}")
    telka = review.jobs / "telka.txt"
    if phase == FINAL:
        assert review.run(JOBS, "--jobs-dir", review.jobs).returncode == 0
    pipe = review.jobs / name
    if pipe.exists():
        pipe.unlink()
    os.mkfifo(pipe)
    try:
        proc = review.run(phase, "--jobs-dir", review.jobs, *(["--telka-output", telka] if phase == JOBS else []),
                          timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{phase} still waits on the pipe at {name}")
    lines = proc.stdout.splitlines() + proc.stderr.splitlines()
    assert proc.returncode == code, proc.stderr
    if said is None:
        assert not [line for line in lines if "drift" in line]
    else:
        assert said.format(path=pipe) in lines
    if code == 1:
        assert proc.stderr == said.format(path=pipe) + "\n"
    if phase == FINAL:
        assert [c["findings_count"] for c in review.hook_calls()] == ([1] if code == 0 else [])


@pytest.mark.parametrize("planted", ["link-to-directory", "dangling-link", "file"])
def test_a_job_directory_planted_as_a_link_is_replaced_never_followed(review, tmp_path, planted):
    review.answer("tivor", {"status": "findings", "findings": FINDINGS[1:2]})
    elsewhere = tmp_path / "elsewhere"
    dorvo = review.jobs / "dorvo_jobs"
    if planted == "file":
        dorvo.write_text("in the way")
    else:
        if planted == "link-to-directory":
            elsewhere.mkdir()
        dorvo.symlink_to(elsewhere, target_is_directory=True)
    proc = review.run(JOBS, "--jobs-dir", review.jobs)
    if planted == "file":
        # Nothing of the user's is removed to make room.
        assert (proc.returncode, proc.stderr) == (1, f"error: desk-review {JOBS} failed: [Errno 17] File exists: "
                                                     f"'{dorvo}'\n")
        assert dorvo.read_text() == "in the way"
        return
    assert (proc.returncode, proc.stderr) == (0, "")
    assert dorvo.is_dir() and not dorvo.is_symlink()
    assert sorted(p.name for p in dorvo.iterdir()) == ["dorvo_job_0.json", "manifest.json"]
    assert not elsewhere.exists() or list(elsewhere.iterdir()) == []
    manifest = json.loads((dorvo / "manifest.json").read_text())
    assert [e["job_file"] for e in manifest["jobs"]] == [str(dorvo / "dorvo_job_0.json")]


def test_control_characters_in_a_failing_phase_s_error_reach_the_terminal_escaped(review):
    # A snapshot record's key is file content, and the error that ends the
    # phase quotes it.
    record = _record(FINDINGS[1], "")
    record["attribution"] = [{"agent_name": "tivor", "category": "security", "\u001b[31mred\u0007": 1}]
    (review.jobs / "consolidated_findings_snapshot.json").write_text(json.dumps([record]))
    proc = review.run(FINAL, "--jobs-dir", review.jobs)
    assert proc.returncode == 1
    assert "\x1b" not in proc.stderr and "\x07" not in proc.stderr
    assert proc.stderr.startswith(f"error: desk-review {FINAL} failed: ")
    assert "'\\x1b[31mred\\x07'" in proc.stderr
