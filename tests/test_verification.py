"""The verified review's parts, driven in a child interpreter as a phase
drives them: verdict coercion and application, the verdict pass and the
post-processor chain, the findings snapshot, the verification jobs' file
reads and the drift block."""

import json

import pytest

from review_support import run_in_child

# --- verdict coercion and application ------------------------------------------

MISSING = "ValueError: verdict payload missing required field 'verdict'"
NOT_OBJECT = "TypeError: verdict payload must be a JSON object, not "

# payload -> what _coerce_verdict gives: an error text, or (word, reason, anchor)
COERCION = [
    ({"verdict": "apply"}, ("apply", "", None)),
    ({"verdict": "drop_cr_keep_prose", "reason": "r"}, ("drop_cr_keep_prose", "r", None)),
    ({"verdict": "reject_finding", "reason": 5}, ("reject_finding", "5", None)),
    ({"verdict": "Apply"}, "ValueError: unknown verdict 'Apply'"),
    ({"verdict": " apply"}, "ValueError: unknown verdict ' apply'"),
    ({"verdict": 3}, "ValueError: unknown verdict 3"),
    ({"verdict": ["apply"]}, "ValueError: unknown verdict ['apply']"),
    ({"reason": "no word"}, MISSING),
    ({"verdict": None}, MISSING),
    ({"verdict": "nope", "corrected_anchor": {"line": 4, "replacement_line_count": 1}},
     "ValueError: unknown verdict 'nope'"),
    ([], NOT_OBJECT + "list"),
    ("apply", NOT_OBJECT + "str"),
    (3, NOT_OBJECT + "int"),
    (True, NOT_OBJECT + "bool"),
    ({"verdict": "apply", "corrected_anchor": {"line": 42, "replacement_line_count": 0}}, ("apply", "", [42, 1])),
    ({"verdict": "apply", "corrected_anchor": {"line": 42, "replacement_line_count": -7}}, ("apply", "", [42, 1])),
    ({"verdict": "apply", "corrected_anchor": {"line": "42", "replacement_line_count": " 3 "}}, ("apply", "", [42, 3])),
    ({"verdict": "apply", "corrected_anchor": {"line": 42.7, "replacement_line_count": 2.9}}, ("apply", "", [42, 2])),
    ({"verdict": "apply", "corrected_anchor": {"line": True, "replacement_line_count": False}}, ("apply", "", [1, 1])),
    ({"verdict": "apply", "corrected_anchor": {"line": 10**30, "replacement_line_count": 1}},
     ("apply", "", [10**30, 1])),
    ({"verdict": "apply", "corrected_anchor": {"line": 42}}, ("apply", "", None)),
    ({"verdict": "apply", "corrected_anchor": {"line": 42, "replacement_line_count": []}}, ("apply", "", None)),
    ({"verdict": "apply", "corrected_anchor": {"line": "4.2", "replacement_line_count": 1}}, ("apply", "", None)),
    ({"verdict": "apply", "corrected_anchor": {"line": None, "replacement_line_count": 1}}, ("apply", "", None)),
    ({"verdict": "apply", "corrected_anchor": {"line": float("nan"), "replacement_line_count": 1}},
     ("apply", "", None)),
    ({"verdict": "apply", "corrected_anchor": {"line": float("inf"), "replacement_line_count": 1}},
     ("apply", "", None)),
    ({"verdict": "apply", "corrected_anchor": {"line": -0.5, "replacement_line_count": 1}}, ("apply", "", None)),
    ({"verdict": "apply", "corrected_anchor": [42, 1]}, ("apply", "", None)),
    ({"verdict": "apply", "corrected_anchor": None}, ("apply", "", None)),
]

# A finding at line 100 with a one-line replacement; payload -> the kept
# finding's (line_number, code_replacement, replacement_line_count) or "dropped".
APPLICATION = [
    ({"verdict": "apply"}, [100, ["x = 1"], 1]),
    ({"verdict": "apply", "corrected_anchor": {"line": 110, "replacement_line_count": 2}}, [110, ["x = 1"], 2]),
    ({"verdict": "apply", "corrected_anchor": {"line": 90, "replacement_line_count": 1}}, [90, ["x = 1"], 1]),
    ({"verdict": "apply", "corrected_anchor": {"line": 111, "replacement_line_count": 3}}, [100, ["x = 1"], 1]),
    ({"verdict": "apply", "corrected_anchor": {"line": 89, "replacement_line_count": 3}}, [100, ["x = 1"], 1]),
    ({"verdict": "apply", "corrected_anchor": {"line": 10**30, "replacement_line_count": 3}}, [100, ["x = 1"], 1]),
    ({"verdict": "drop_cr_keep_prose"}, [100, None, None]),
    ({"verdict": "reject_finding", "reason": "not there"}, "dropped"),
    ({"verdict": "Apply"}, "ValueError: unknown verdict 'Apply'"),
]


@pytest.fixture(scope="module")
def verdict_outcomes():
    code = """
    from critix_core.comments._verifier import DORVO_CORRECTION_MAX_DELTA
    def describe(call):
        try:
            return call()
        except Exception as e:
            return type(e).__name__ + ": " + str(e)
    def coerced(p):
        v = dr._coerce_verdict(p)
        a = v.corrected_anchor
        return [v.verdict, v.reason, None if a is None else [a.line, a.replacement_line_count]]
    def applied(p):
        f = dr._apply_dorvo_verdict_to_finding(finding(line_number=100, code_replacement=["x = 1"],
                                                       replacement_line_count=1), p)
        return "dropped" if f is None else [f.line_number, f.code_replacement, f.replacement_line_count]
    cases = json.loads(sys.argv[1])
    OUT["delta"] = DORVO_CORRECTION_MAX_DELTA
    OUT["coercion"] = [describe(lambda: coerced(p)) for p, _ in cases["coercion"]]
    OUT["application"] = [describe(lambda: applied(p)) for p, _ in cases["application"]]
    """
    from conftest import run_python
    from review_support import _EPILOGUE, _PRELUDE
    import textwrap
    proc = run_python(_PRELUDE + textwrap.dedent(code) + _EPILOGUE,
                      args=[json.dumps({"coercion": COERCION, "application": APPLICATION})])
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.rsplit("@@OUT@@", 1)[1])


def _expected(value):
    return list(value) if isinstance(value, tuple) else value


@pytest.mark.parametrize("n", range(len(COERCION)), ids=[json.dumps(p)[:60] for p, _ in COERCION])
def test_coerce_verdict(verdict_outcomes, n):
    assert verdict_outcomes["coercion"][n] == _expected(COERCION[n][1])


@pytest.mark.parametrize("n", range(len(APPLICATION)), ids=[json.dumps(p)[:60] for p, _ in APPLICATION])
def test_apply_verdict_to_finding(verdict_outcomes, n):
    # the distances above are built around a delta of 10
    assert verdict_outcomes["delta"] == 10
    assert verdict_outcomes["application"][n] == APPLICATION[n][1]


# --- the verdict pass and the chain ----------------------------------------------

CHAIN = """
def run(verdicts, findings=None):
    findings = findings if findings is not None else [
        finding(line_number=3, suggestion="", code_replacement=None),   # dropped by the no-op dropper
        finding(line_number=4, code_replacement=["a"], replacement_line_count=1),
        finding(line_number=5, code_replacement=["b"], replacement_line_count=1)]
    diff = {"app.py": "@@ -1,6 +1,6 @@\\n" + "".join(" l%d\\n" % n for n in range(1, 7))}
    out = dr._apply_verdicts_and_finalise(findings=findings, verdicts_by_index=verdicts, diff_by_file=diff,
                                          repo_root=Path("."))
    return [[f.line_number, f.code_replacement] for f in out]
"""


LEFT_OUT = "[critix] apply-verdicts  %s left out %d finding(s): %s"
NOOP_LEFT_OUT = LEFT_OUT % ("NoOpSuggestionDropper", 1, "app.py:3")


@pytest.mark.parametrize("verdicts,expected,lines", [
    ({2: {"verdict": "drop_cr_keep_prose"}}, [[4, ["a"]], [5, None]], []),
    ({1: {"verdict": "reject_finding"}}, [[5, ["b"]]], []),
    ({5: {"verdict": "reject_finding"}}, [[4, ["a"]], [5, ["b"]]], []),
    ({1: None, 2: []}, [[4, ["a"]], [5, ["b"]]], []),
    ({1: {"verdict": "Apply"}, 2: "reject_finding"}, [[4, ["a"]], [5, ["b"]]], []),
    ({1: {"verdict": "apply", "corrected_anchor": {"line": 6, "replacement_line_count": 1}}}, [[6, ["a"]], [5, ["b"]]],
     []),
    # moved to a line the diff does not show: the orphan guard drops it
    ({1: {"verdict": "apply", "corrected_anchor": {"line": 9, "replacement_line_count": 1}}}, [[5, ["b"]]],
     [LEFT_OUT % ("OrphanLineGuardPostProcessor", 1, "app.py:9")]),
])
def test_verdicts_land_on_their_index_before_the_chain(verdicts, expected, lines):
    out, _ = run_in_child(CHAIN + f"OUT['result'] = run({verdicts!r})")
    assert out["result"] == expected
    # a verdict's own drop is the verifier's word, not a stage's
    assert out["lines"] == [NOOP_LEFT_OUT] + lines


# A stage that hands back a copy of every finding it keeps, in the guard's slot.
COPYING_GUARD = """
import dataclasses
import critix_core.core.pipeline as pipeline
from critix_core.comments._orphan_line_guard import OrphanLineGuardPostProcessor
real = pipeline.build_consolidation_postprocessors
class CopyingGuard(OrphanLineGuardPostProcessor):
    def process(self, f):
        kept = super().process(f)
        return None if kept is None else dataclasses.replace(kept)
def build(**kw):
    guard = kw["orphan_guard_post_processor"]
    kw["orphan_guard_post_processor"] = CopyingGuard(repo_root=".", diff_by_file=guard.diff_by_file)
    return real(**kw)
pipeline.build_consolidation_postprocessors = build
"""


@pytest.mark.parametrize("setup,lines,kept,lines_out", [
    # every kept finding comes back as a new object: only the dropped one counts
    (COPYING_GUARD, [4, 9, 5, 12], [4, 5], [LEFT_OUT % ("CopyingGuard", 2, "app.py:9, app.py:12")]),
    # line numbers that are not ints, in their text forms, stage by stage
    ("", [None, 2.0, "3", True, 10**30, 0, 6], [6],
     [LEFT_OUT % ("OrphanLineGuardPostProcessor", 4, "app.py:None, app.py:3, app.py:%d, app.py:0" % 10**30),
      LEFT_OUT % ("UnanchoredFindingExtractor", 2, "app.py:2.0, app.py:True")]),
], ids=["copying-stage", "odd-lines"])
def test_each_stage_names_the_findings_it_left_out(setup, lines, kept, lines_out):
    out, _ = run_in_child(setup + CHAIN + f"""
OUT['result'] = run({{}}, [finding(line_number=n, code_replacement=["x"]) for n in {lines!r}])
""")
    assert [line for line, _ in out["result"]] == kept
    assert out["lines"] == lines_out


@pytest.mark.parametrize("setup,error", [
    ('sys.modules["critix_core.comments._verifier"] = None',
     "ModuleNotFoundError: import of critix_core.comments._verifier halted; None in sys.modules"),
    ("import critix_core.comments._verifier as v\n"
     "def boom(finding, verdict): raise RuntimeError('applicator broke')\n"
     "v.DorvoVerifyPostProcessor._apply_verdict = staticmethod(boom)",
     "RuntimeError: applicator broke"),
])
def test_verdict_that_cannot_be_applied_is_said_out_loud(setup, error):
    out, _ = run_in_child(setup + "\n" + CHAIN + "OUT['result'] = run({2: {'verdict': 'reject_finding'}})")
    assert out["result"] == [[4, ["a"]], [5, ["b"]]]
    assert out["lines"] == [f"[critix] apply-verdicts  verdict for finding 2 not applied ({error}) — passthrough",
                            NOOP_LEFT_OUT]


UNKNOWN_STAGE = """
import critix_core.core.pipeline as pipeline
from critix_core.comments._orphan_line_guard import OrphanLineGuardPostProcessor
real = pipeline.build_consolidation_postprocessors
SEEN = []
class Recorder:
    def process(self, f):
        SEEN.append(f.line_number)
        return f
class Guard(OrphanLineGuardPostProcessor):
    def process(self, f):
        SEEN.append(("guard", f.line_number))
        return super().process(f)
def build(**kw):
    kw["orphan_guard_post_processor"] = Guard(repo_root=".", diff_by_file=kw["orphan_guard_post_processor"].diff_by_file)
    return real(**kw) + [Recorder()]
pipeline.build_consolidation_postprocessors = build
"""


@pytest.mark.parametrize("empty", [False, True], ids=["findings", "no-findings"])
def test_stage_of_an_unknown_type_ends_the_phase(empty):
    out, _ = run_in_child(UNKNOWN_STAGE + CHAIN + """
try:
    run({}, [] if %s else None)
except NotImplementedError as e:
    OUT["error"] = str(e)
OUT["seen"] = SEEN
""" % empty)
    assert out["error"] == ("unknown post-processor in canonical chain: Recorder; decide whether the local "
                            "Phase 3c should run it and update _apply_verdicts_and_finalise.")
    # the admitted stages before it ran, a guard's subtype among them
    assert out["seen"] == ([] if empty else [["guard", 4], ["guard", 5]])


def test_sentinel_holds_the_verifier_slot_and_is_never_run():
    out, _ = run_in_child(r"""
import critix_core.core.pipeline as pipeline
real = pipeline.build_consolidation_postprocessors
CHAINS = []
class Loud(dr._DorvoAlreadyAppliedSentinel):
    def process(self, f):
        raise AssertionError("the sentinel's slot ran")
def build(**kw):
    chain = real(**kw)
    CHAINS.append([type(s).__name__ for s in chain])
    return [Loud() if isinstance(s, dr._DorvoAlreadyAppliedSentinel) else s for s in chain]
pipeline.build_consolidation_postprocessors = build
f = finding()
OUT["same"] = dr._DorvoAlreadyAppliedSentinel().process(f) is f
kept = dr._apply_verdicts_and_finalise(findings=[f], verdicts_by_index={}, diff_by_file={"app.py": "@@ -1 +1 @@\n+x\n"},
                                       repo_root=".")
OUT["kept"] = [x is f for x in kept]
OUT["chain"] = CHAINS[0]
""")
    assert out["same"] is True and out["kept"] == [True]
    assert out["chain"] == ["NoOpSuggestionDropper", "_DorvoAlreadyAppliedSentinel", "OrphanLineGuardPostProcessor",
                            "UnanchoredFindingExtractor"]


# --- the findings snapshot --------------------------------------------------------

def test_snapshot_round_trip():
    out, _ = run_in_child("""
two = finding(agents=("ruvak", "tivor"), code_replacement=["a", "b"], replacement_line_count=2)
empty = finding(agents=(), code_replacement=[])
OUT["records"] = [dr._serialise_finding(f) for f in (two, empty)]
OUT["keys"] = list(OUT["records"][0])
OUT["fresh"] = OUT["records"][0]["code_replacement"] is not two.code_replacement
back = [dr._deserialise_finding(r) for r in OUT["records"]]
OUT["equal"] = back[0] == two
OUT["empty_back"] = plain(back[1])
OUT["unchanged"] = plain(two)
""")
    assert out["keys"] == ["file_path", "line_number", "severity", "issue", "suggestion", "confidence", "category",
                           "attribution", "code_replacement", "replacement_line_count", "snippet", "group_type"]
    assert out["records"][0]["attribution"] == [{"agent_name": "ruvak", "category": "security"},
                                                {"agent_name": "tivor", "category": "security"}]
    assert out["records"][0]["code_replacement"] == ["a", "b"] and out["fresh"] and out["equal"]
    assert (out["records"][1]["attribution"], out["records"][1]["code_replacement"]) == ([], None)
    assert out["empty_back"]["code_replacement"] is None and out["empty_back"]["attribution"] == []
    assert out["unchanged"]["code_replacement"] == ["a", "b"]


RECORD = {"file_path": "a.py", "line_number": 3, "severity": "low", "issue": "i", "suggestion": "s",
          "confidence": 0.5, "category": "security", "attribution": [{"category": "c", "agent_name": "x"}],
          "code_replacement": None, "replacement_line_count": None}


DROP = "<drop>"


@pytest.mark.parametrize("change,expected", [
    ({}, ["", "singleton"]),
    ({"snippet": None, "group_type": "proximity"}, [None, "proximity"]),
    ({"later_field": 1, "snippet": "+x"}, ["+x", "singleton"]),
    ({"line_number": DROP}, "KeyError: 'line_number'"),
    ({"issue": DROP, "confidence": DROP}, "KeyError: 'issue'"),
    ({"replacement_line_count": DROP}, "KeyError: 'replacement_line_count'"),
    ({"attribution": [["x", "c"]]}, "TypeError: snapshot attribution element must be an object, not list"),
    ({"attribution": [{"agent_name": "x", "category": "c", "weight": 1}]}, "TypeError"),
])
def test_snapshot_record_rebuild(change, expected):
    record = {k: v for k, v in {**RECORD, **change}.items() if v != DROP}
    out, _ = run_in_child(f"""
try:
    f = dr._deserialise_finding(json.loads({json.dumps(json.dumps(record))}))
    OUT["result"] = [f.snippet, f.group_type]
    OUT["attribution"] = [[a.agent_name, a.category] for a in f.attribution]
except Exception as e:
    OUT["result"] = type(e).__name__ + ": " + str(e)
""")
    if expected == "TypeError":  # the record class's own wording
        assert out["result"].startswith("TypeError: ")
    else:
        assert out["result"] == expected
    if isinstance(expected, list):
        assert out["attribution"] == [["x", "c"]]


def test_snapshot_element_that_is_not_an_object_fails():
    out, _ = run_in_child("""
try:
    dr._deserialise_finding([1, 2])
except TypeError as e:
    OUT["error"] = "TypeError"
""")
    assert out["error"] == "TypeError"


# --- the verification jobs' file reads ---------------------------------------------

def test_a_path_that_climbs_out_is_never_opened(tmp_path):
    repo = tmp_path / "repo"
    (repo / "src").mkdir(parents=True)
    (repo / "src" / "ok.py").write_text("a\r\nb\rc\n")
    (repo / "src" / "empty.py").write_text("")
    (tmp_path / "outside.py").write_text("SECRET\n")
    (repo / "link.py").symlink_to(tmp_path / "outside.py")
    (repo / "inner_link.py").symlink_to(repo / "src" / "ok.py")
    (repo / "bad.py").write_bytes(b"\xff\xfe\x00")
    out, _ = run_in_child(f"""
import builtins
OPENED = []
real_open = builtins.open
def spy(path, *a, **k):
    OPENED.append(str(path))
    return real_open(path, *a, **k)
builtins.open = spy
root = Path({str(repo)!r})
cases = ["../outside.py", {str(tmp_path / "outside.py")!r}, "link.py", "src/../../outside.py", "src/ok.py",
         "inner_link.py", "src/empty.py", "src", "missing.py", "bad.py", "a\\0b", None]
OUT["read"] = [dr._read_repo_file_safely(root, c) for c in cases]
builtins.open = real_open
OUT["opened"] = OPENED
""", env={"LC_ALL": "C.UTF-8"})
    assert out["read"] == [None, None, None, None, "a\nb\nc\n", "a\nb\nc\n", "", None, None, None, None, None]
    assert not [p for p in out["opened"] if "outside" in p]


def test_job_manifest_default_cap_is_the_module_value_at_load(tmp_path):
    repo = tmp_path / "repo"
    repo.mkdir()
    (repo / "app.py").write_text("x = 1\n")
    out, proc = run_in_child(f"""
dr.DEFAULT_MAX_DORVO_FORKS = 1   # too late: the default was taken when the module loaded
fs = [finding(code_replacement=["y"]), finding(), finding(code_replacement=[]), finding(code_replacement=["z"])]
OUT["default"] = dr._build_dorvo_job_manifest(findings=fs, repo_root=Path({str(repo)!r}),
                                              jobs_dir=Path({str(tmp_path / "jobs")!r}))
OUT["capped"] = dr._build_dorvo_job_manifest(findings=fs, repo_root=Path({str(repo)!r}),
                                             jobs_dir=Path({str(tmp_path / "jobs2")!r}), max_dorvo_forks=1)
""")
    assert out["default"]["skipped_indices"] == [] and len(out["default"]["jobs"]) == 3
    assert out["capped"]["skipped_indices"] == [2, 3]
    assert [e["finding_index"] for e in out["capped"]["jobs"]] == [0]
    assert proc.stderr == ("warning: max_dorvo_forks=1 cap reached; 2 finding(s) will pass through without Dorvo "
                           "verification.\n")


# --- the drift block --------------------------------------------------------------

ANSWER = {"intent_quality": "strong", "intent_quality_coaching": "", "na": False, "drift_score": 0.5,
          "per_ac": [{"ac_id": "AC1", "verdict": "aligned", "evidence": "app.py:15"},
                     {"ac_id": "AC2", "verdict": "unaddressed", "evidence": "nothing at 100%"}],
          "summary": "half of it"}
BLOCK = ["", "🧭 INTENT DRIFT — score 0.50  (intent quality: strong)",
         "   AC1   aligned      app.py:15", "   AC2   unaddressed  nothing at 100%", "   Summary: half of it"]
NA_BLOCK = ["", "🧭 INTENT DRIFT — N/A  (intent quality: missing)",
            "   Summary: No acceptance criteria declared; drift not assessed.",
            "   Coaching: Declare acceptance criteria in the intent file to get a drift check."]
NO_OUTPUT = "[critix] drift  intent declared but no drift output at {out} — skipping drift block"
FAILED = "[critix] drift  build failed ({why}) — skipping drift block"
INTENT = {"requested": True, "acceptance_criteria": "- AC1 compute is safe\n- AC2 docs"}


@pytest.mark.parametrize("intent,answer,setup,expected", [
    (None, json.dumps(ANSWER), "", []),
    ("[]", json.dumps(ANSWER), "", []),
    ('"text"', json.dumps(ANSWER), "", []),
    ("{not json", json.dumps(ANSWER), "", []),
    ({**INTENT, "requested": False}, json.dumps(ANSWER), "", []),
    ({"acceptance_criteria": "x"}, json.dumps(ANSWER), "", []),
    ({**INTENT, "requested": "yes"}, json.dumps(ANSWER), "", BLOCK),
    (INTENT, json.dumps(ANSWER), "", BLOCK),
    (INTENT, None, "", [NO_OUTPUT]),
    ({**INTENT, "acceptance_criteria": "  \n"}, None, "", NA_BLOCK),
    ({**INTENT, "acceptance_criteria": None}, None, "", NA_BLOCK),
    (INTENT, "not json", "", [FAILED.format(why="drift answer is not JSON: Expecting value: line 1 column 1 (char 0)")]),
    (INTENT, json.dumps(ANSWER), 'sys.modules["critix_core.core.drift_pass"] = None',
     [FAILED.format(why="import of critix_core.core.drift_pass halted; None in sys.modules")]),
], ids=["no-intent", "array", "text", "invalid", "not-requested", "requested-absent", "requested-text", "answer",
        "no-answer", "blank-criteria", "null-criteria", "bad-answer", "no-drift-module"])
def test_drift_block(tmp_path, intent, answer, setup, expected):
    jobs = tmp_path / "jobs"
    jobs.mkdir()
    if intent is not None:
        (jobs / "drift_intent.json").write_text(intent if isinstance(intent, str) else json.dumps(intent))
    if answer is not None:
        (jobs / "drift_output.json").write_text(answer)
    out, _ = run_in_child(setup + f"\ndr._maybe_render_local_drift(Path({str(jobs)!r}))\n")
    assert out["lines"] == [line.format(out=jobs / "drift_output.json") for line in expected]


def test_drift_pass_gets_the_criteria_and_the_answer_unchanged(tmp_path):
    jobs = tmp_path / "jobs"
    jobs.mkdir()
    (jobs / "drift_intent.json").write_text(json.dumps({"requested": True, "acceptance_criteria": " \t"}))
    (jobs / "drift_output.json").write_text("raw answer")
    out, _ = run_in_child(f"""
import critix_core.core.drift_pass as dp
SEEN = []
class Pass:
    def __init__(self, client):
        self.client = client
    def analyze(self, changes, criteria):
        SEEN.append([changes, criteria, self.client.complete(1, x=2).text, self.client.complete().text,
                     self.client._raw])
        return None
dp.DriftPass = Pass
OUT["result"] = dr._build_drift_result(Path({str(jobs)!r}))
OUT["seen"] = SEEN
""")
    assert out["seen"] == [[[], " \t", "raw answer", "raw answer", "raw answer"]]


def test_chain_stages_of_the_core_library():
    out, _ = run_in_child("""
from critix_core.core.pipeline import build_consolidation_postprocessors
from critix_core.comments._orphan_line_guard import OrphanLineGuardPostProcessor
sink = []
guard = OrphanLineGuardPostProcessor(repo_root="/repo", diff_by_file={"app.py": "@@ -1,2 +1,3 @@\\n a\\n+b\\n-c\\n d\\n"})
chain = build_consolidation_postprocessors(dorvo_post_processor=None, orphan_guard_post_processor=guard,
                                           summary_sink=sink)
dropper, _, _, extractor = chain
OUT["noop"] = [dropper.process(finding(suggestion=s, code_replacement=c)) is None
               for s, c in ((" ", None), (" ", ["x"]), ("fix", None))]
OUT["guard"] = [guard.process(finding(file_path=p, line_number=n)) is None
                for p, n in (("app.py", 1), ("app.py", 2), ("app.py", 3), ("app.py", 4), ("/repo/app.py", 2),
                             ("other.py", 1))]
OUT["extract"] = [extractor.process(finding(line_number=n)) is None for n in (1, 0, None)]
OUT["sink"] = [f.line_number for f in sink]
""")
    assert out["noop"] == [True, False, False]
    assert out["guard"] == [False, False, False, True, False, True]
    assert out["extract"] == [False, True, True] and out["sink"] == [0, None]


def test_phases_use_the_module_values_as_a_caller_left_them(tmp_path):
    from review_support import findings_answer, item, jobs_dir
    repo = tmp_path / "repo"
    repo.mkdir()
    (repo / "app.py").write_text("x = 1\n")
    jobs = jobs_dir(tmp_path / "jobs", {"tivor": findings_answer(item(line_number=1, code_replacement=["x = 2"]))},
                    diff_by_file={"app.py": "@@ -1 +1 @@\n-x = 0\n+x = 1\n"})
    out, proc = run_in_child(f"""
import argparse
dr.REPO_ROOT = Path({str(repo)!r})
REPORTS = []
dr._render_findings = lambda findings, diff, platform: REPORTS.append([[f.line_number for f in findings], platform])
jobs = {str(jobs)!r}
OUT["3a"] = dr.cmd_classify_and_build_dorvo_jobs(argparse.Namespace(jobs_dir=jobs, max_dorvo_forks=5))
Path(jobs, "dorvo_jobs", "dorvo_verdict_0.json").write_text('{{"verdict": "drop_cr_keep_prose"}}')
OUT["3c"] = dr.cmd_apply_verdicts_and_finalize(argparse.Namespace(jobs_dir=jobs, platform=""))
OUT["reports"] = REPORTS
""", cwd=tmp_path)
    assert (out["3a"], out["3c"], proc.stderr) == (0, 0, "")
    assert out["reports"] == [[[1], "github"]]
    assert [h["findings_count"] for h in out["hook"]] == [1]
    assert json.loads((jobs / "dorvo_jobs" / "manifest.json").read_text())["jobs"][0]["finding_index"] == 0
