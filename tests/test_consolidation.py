"""The consolidation core, the local AI clients, the finding-path audit and
the consolidate command, on hand-built jobs directories."""

import json

import pytest

from review_support import BANNER, findings_answer, item, jobs_dir, run_in_child

P = "[critix] consolidate  "
DIFF_APP = "diff --git a/app.py b/app.py\n--- a/app.py\n+++ b/app.py\n@@ -1,3 +1,4 @@\n a\n+b\n c\n d\n"
INVALID = ("error code=invalid_response_schema "
           "message=response was empty, not JSON, or missing the 'status' discriminator")


def consolidate(jobs, telka=None, prelude=""):
    """_consolidate_from_manifest in a child: (lines, findings, diff map)."""
    out, _ = run_in_child(prelude + f"""
found, diff = dr._consolidate_from_manifest({str(jobs)!r}, {telka!r})
assert isinstance(found, list)
OUT["findings"] = [plain(f) for f in found]
OUT["diff"] = diff
""")
    return out["lines"], out["findings"], out["diff"]


# --- consolidation core -------------------------------------------------------

@pytest.mark.parametrize("layout", ["diff-map-only", "no-directory"])
def test_missing_manifest_gives_one_line_and_empty_result(tmp_path, layout):
    jobs = tmp_path / "jobs"
    if layout == "diff-map-only":
        jobs.mkdir()
        (jobs / "diff_by_file.json").write_text(json.dumps({"app.py": DIFF_APP}))
    lines, found, diff = consolidate(jobs)
    assert lines == [P + "manifest not found: " + str(jobs / "manifest.json")]
    assert (found, diff) == ([], {})


def test_empty_agent_list_reads_the_diff_map(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {}, {"app.py": DIFF_APP})
    lines, found, diff = consolidate(jobs)
    assert lines == [P + "no findings from any agent"]
    assert (found, diff) == ([], {"app.py": DIFF_APP})


def test_each_unusable_answer_skips_only_its_agent(tmp_path):
    answers = {
        "gone": None,
        "blocked": None,
        "garbled": None,
        "prose": "I looked and it seems fine.",
        "bare": json.dumps([item()]),
        "nostatus": {"findings": [item()]},
        "failed": {"status": "error", "error": {"code": "internal_error", "message": "tool loop crashed"}},
        "calm": {"status": "clean", "summary": "nothing to flag", "confidence": 1},
        "calm2": {"status": "clean", "summary": "tidy", "confidence": 0.9},
        "ruvak": findings_answer(item(line_number=2, issue="first"), {"line_number": 3, "issue": "no path"},
                                 item(line_number=30, issue="second")),
        "empty": findings_answer(),
    }
    jobs = jobs_dir(tmp_path / "jobs", answers, {"app.py": DIFF_APP})
    (jobs / "blocked_output.json").mkdir()          # a directory in the way of the file
    (jobs / "garbled_output.json").write_bytes(b'{"status": "clean\xff"}')
    lines, found, _ = consolidate(jobs)
    assert lines == [
        P + "no output for agent=gone — skipping",
        P + "no output for agent=blocked — skipping",
        P + "no output for agent=garbled — skipping",
        P + "agent=prose  " + INVALID,
        P + "agent=bare  " + INVALID,
        P + "agent=nostatus  " + INVALID,
        P + "agent=failed  error code=internal_error message=tool loop crashed",
        P + "agent=calm  clean — nothing to flag (conf=1.00)",
        P + "agent=calm2  clean — tidy (conf=0.90)",
        P + "agent=ruvak  2 finding(s) parsed",
        P + "agent=empty  0 finding(s) parsed",
        P + "2 raw finding(s) → grouping...",
        P + "2 group(s)",
        P + "no Telka output — passthrough synthesis",
    ]
    assert [(f["line_number"], f["issue"], f["attribution"]) for f in found] == [
        (2, "first", [["ruvak", "security"]]), (30, "second", [["ruvak", "security"]])]


def test_all_clean_stops_before_grouping(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {"a": {"status": "clean", "summary": "ok", "confidence": 0.5},
                                        "b": {"status": "clean", "summary": "fine", "confidence": 0.25}})
    lines, found, _ = consolidate(jobs)
    assert lines == [P + "agent=a  clean — ok (conf=0.50)", P + "agent=b  clean — fine (conf=0.25)",
                     P + "no findings from any agent"]
    assert found == []


def test_fenced_answer_and_repeated_agent(tmp_path):
    fenced = "```json\n" + json.dumps(findings_answer(item(line_number=2))) + "\n```\n"
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": fenced}, {"app.py": DIFF_APP}, agents=["ruvak", "ruvak"])
    lines, found, _ = consolidate(jobs)
    assert lines[:2] == [P + "agent=ruvak  1 finding(s) parsed"] * 2
    assert lines[2:4] == [P + "2 raw finding(s) → grouping...", P + "1 group(s)"]
    assert found[0]["attribution"] == [["ruvak", "security"], ["ruvak", "security"]]


def test_passthrough_merges_nearby_findings_of_two_agents(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {
        "ruvak": findings_answer(item(line_number=3, severity="low", issue="naming", category="code-quality")),
        "tivor": findings_answer(item(line_number=5, severity="high", issue="injection",
                                      code_replacement=["safe()"], replacement_line_count=1)),
    }, {"app.py": DIFF_APP})
    _, found, _ = consolidate(jobs)
    assert found == [{
        "file_path": "app.py", "line_number": 5, "severity": "high", "issue": "injection",
        "suggestion": "fix it", "confidence": 0.8, "category": "security",
        "attribution": [["ruvak", "code-quality"], ["tivor", "security"]],
        "code_replacement": ["safe()"], "replacement_line_count": 1}]


_FAKE_LOADER = """
import sys, types
LOADER_CALLS = []
class _Agent:
    def __init__(self, name, sev):
        self.name = name
        self.definition = types.SimpleNamespace(severity_default=sev)
def load_agents_from_dir(path, client, **kw):
    LOADER_CALLS.append([path, type(client).__name__, kw])
    return LOADED()
_mod = types.ModuleType("critix_core.core.agent_loader")
_mod.load_agents_from_dir = load_agents_from_dir
sys.modules["critix_core.core.agent_loader"] = _mod
"""


@pytest.mark.parametrize("loaded, expected", [
    ("[_Agent('ruvak', 'low'), _Agent('ruvak', 'medium')]", "medium"),
    ("[_Agent('ruvak', '')]", ""),
    ("[_Agent('tivor', 'low')]", "minor"),
    ("(_ for _ in ()).throw(RuntimeError('bad definitions'))", "minor"),
    ("[_Agent('ruvak', client_call())]", "minor"),
])
def test_severity_default_comes_from_the_loaded_definition(tmp_path, loaded, expected):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item(severity="urgent"))})
    out, _ = run_in_child(_FAKE_LOADER + f"""
def client_call():
    return dr._StubClient().complete("prompt")
LOADED = lambda: {loaded}
found, _ = dr._consolidate_from_manifest({str(jobs)!r}, None)
OUT["severity"] = found[0].severity
OUT["calls"] = LOADER_CALLS
""")
    assert out["severity"] == expected
    path, client, kw = out["calls"][0]
    assert path.endswith("/_critix/agents") and client == "_StubClient" and kw == {"max_tokens": 4096}


def test_interrupt_while_loading_definitions_is_not_swallowed(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item())})
    out, _ = run_in_child(_FAKE_LOADER + f"""
def LOADED():
    raise KeyboardInterrupt
try:
    dr._consolidate_from_manifest({str(jobs)!r}, None)
except KeyboardInterrupt:
    OUT["interrupted"] = True
""")
    assert out["interrupted"]


def _telka_case(tmp_path, kind):
    path = tmp_path / "telka.txt"
    if kind == "answer":
        path.write_text("\n\n" + json.dumps([{"file_path": "app.py", "line_number": 4, "severity": "medium",
                                              "issue": "merged view", "suggestion": "do both"}]) + "\n  \n")
    elif kind == "blank":
        path.write_text("  \n\t\n")
    elif kind == "directory":
        path.mkdir()
    elif kind == "empty-option":
        return ""
    return str(path)


@pytest.mark.parametrize("kind, client_line, issues", [
    ("missing", "no Telka output — passthrough synthesis", ["injection"]),
    ("directory", "no Telka output — passthrough synthesis", ["injection"]),
    ("empty-option", "no Telka output — passthrough synthesis", ["injection"]),
    ("answer", "telka synthesis from Task output", ["merged view"]),
])
def test_telka_output_selects_the_synthesis(tmp_path, kind, client_line, issues):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item(line_number=3, severity="low"),
                                                             item(line_number=5, issue="injection"))},
                    {"app.py": DIFF_APP})
    lines, found, _ = consolidate(jobs, _telka_case(tmp_path, kind))
    assert lines[-1] == P + client_line
    assert [f["issue"] for f in found] == issues


def test_blank_telka_answer_fails_every_group_without_no_findings_line(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item("a.py"), item("b.py"))})
    lines, found, _ = consolidate(jobs, _telka_case(tmp_path, "blank"))
    assert lines[-3:] == [P + "telka synthesis from Task output",
                          P + "synthesis failed for a.py: Telka answer is empty",
                          P + "synthesis failed for b.py: Telka answer is empty"]
    assert found == [] and P + "no findings from any agent" not in lines


def test_failed_synthesis_drops_only_its_group(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item("a.py"), item("b.py"), item("c.py"))})
    lines, found, _ = consolidate(jobs, prelude="""
import critix_core.comments.consolidator as c
class Flaky(c.TelkaSingleShotStrategy):
    def synthesise(self, group):
        if group.file_path == "b.py":
            raise LookupError("no entry for b.py")
        return super().synthesise(group)
c.TelkaSingleShotStrategy = Flaky
""")
    assert lines[-1] == P + "synthesis failed for b.py: no entry for b.py"
    assert [f["file_path"] for f in found] == ["a.py", "c.py"]


@pytest.mark.parametrize("breakage, error", [
    ("manifest-not-json", "JSONDecodeError"),
    ("manifest-without-agents", "KeyError"),
    ("entry-without-output-file", "KeyError"),
    ("no-diff-map", "FileNotFoundError"),
    ("diff-map-not-json", "JSONDecodeError"),
])
def test_unusable_prepare_files_end_the_call(tmp_path, breakage, error):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item())})
    if breakage == "manifest-not-json":
        (jobs / "manifest.json").write_text("{")
    elif breakage == "manifest-without-agents":
        (jobs / "manifest.json").write_text("{}")
    elif breakage == "entry-without-output-file":
        (jobs / "manifest.json").write_text(json.dumps({"agents": [{"agent": "ruvak"}]}))
    elif breakage == "no-diff-map":
        (jobs / "diff_by_file.json").unlink()
    else:
        (jobs / "diff_by_file.json").write_text("nope")
    out, _ = run_in_child(f"""
try:
    dr._consolidate_from_manifest({str(jobs)!r}, None)
except Exception as exc:
    OUT["error"] = type(exc).__name__
""")
    assert out["error"] == error


# --- classification and local clients ------------------------------------------

def test_classification_is_a_one_shot_turn():
    out, _ = run_in_child("""
seen = []
dr.classify_turn_verdict = lambda **kw: seen.append(kw) or "verdict"
OUT["result"] = dr._classify_agent_output("  raw  ")
OUT["seen"] = seen
""")
    assert out["result"] == "verdict"
    assert out["seen"] == [{"raw_text": "  raw  ", "stop_reason": "end_turn", "iterations_used": 1,
                            "max_iterations": 1, "hit_iteration_cap": False}]


def test_local_clients_answer_from_local_data():
    out, _ = run_in_child("""
from critix_core.core.ai_client import CompletionResult, TokenUsage
stub_errors = []
for call in (lambda c: c.complete(), lambda c: c.complete("p", max_tokens=5), lambda c: c.complete(1, 2, x=3)):
    try:
        call(dr._StubClient())
    except RuntimeError as exc:
        stub_errors.append(str(exc))
p = dr._PassthroughClient()
results = [p.complete(), p.complete("prompt", system="s")]
t = dr._TelkaClient("answer text")
replays = [t.complete().text, t.complete("g1", max_tokens=9).text]
OUT["stub"] = stub_errors
OUT["passthrough"] = [r.text for r in results]
OUT["fresh"] = results[0] is not results[1] and results[0].usage is not results[1].usage
OUT["types"] = [type(results[0]) is CompletionResult, results[0].usage == TokenUsage()]
OUT["telka"] = replays + [t.telka_raw]
try:
    t.telka_raw = "changed"
except AttributeError:
    OUT["fixed"] = t.telka_raw
""")
    assert out["stub"] == ["stub"] * 3
    assert out["passthrough"] == ["[]", "[]"] and out["fresh"] and out["types"] == [True, True]
    assert out["telka"] == ["answer text"] * 3 and out["fixed"] == "answer text"


# --- finding-path audit ----------------------------------------------------------

@pytest.mark.parametrize("findings, diff_files, reported", [
    ([], ["c.py"], []),
    ([{"file_path": "c.py"}], ["c.py"], []),
    ([{"file_path": p} for p in ("a.py", "b.py", "a.py", "c.py")], ["c.py"], ["a.py", "b.py"]),
    ([{"file_path": "./c.py"}, {"file_path": "C.py"}, {"file_path": "c.py "}], ["c.py"], ["./c.py", "C.py", "c.py "]),
    ([{"file_path": "x.py"}, {"file_path": "y.py"}, {"file_path": "x.py"}], [], ["x.py", "y.py"]),
    # a line feed in a path keeps the audit on one line; the list keeps the path
    ([{"file_path": "a\nb.py"}, {"file_path": "c\x1b.py"}], [], ["a\nb.py", "c\x1b.py"]),
    (["a.py", 3, None, [], {"line_number": 1}, {"file_path": None}, {"file_path": ""}, {"file_path": 0},
      {"file_path": True}, {"file_path": 2.5}, {"file_path": ["a.py"]}, {"file_path": {"p": 1}}], [], []),
])
def test_audit_reports_out_of_diff_paths(findings, diff_files, reported):
    out, proc = run_in_child(f"""
findings = {findings!r}
before = json.dumps(findings)
OUT["result"] = dr._audit_finding_paths(agent_name="ruvak", findings=findings, diff_files=set({diff_files!r}))
OUT["unchanged"] = json.dumps(findings) == before
""")
    assert out["result"] == reported and out["unchanged"]
    shown = [p.replace("\n", "\\n").replace("\x1b", "\\x1b") for p in reported]
    expected = ("[critix-local][tool-audit] agent=ruvak referenced out-of-diff path(s): "
                + ", ".join(shown) + "\n") if reported else ""
    assert proc.stderr == expected


def test_audit_parameters_are_keyword_only():
    out, _ = run_in_child("""
try:
    dr._audit_finding_paths("ruvak", [], set())
except TypeError:
    OUT["rejected"] = True
OUT["named"] = dr._audit_finding_paths(agent_name=7, findings=[{"file_path": "z"}], diff_files=[])
""")
    assert out["rejected"] and out["named"] == ["z"]


# --- consolidate command ----------------------------------------------------------

def consolidate_command(jobs, telka=None, platform="github", record=None):
    """cmd_consolidate in a child. Returns (events, rc, hook calls) where
    events interleave ("out", line) channel lines and ("err", text) writes
    to standard error in the order they happened."""
    record = record or f"types.SimpleNamespace(jobs_dir={str(jobs)!r}, platform={platform!r}, telka_output={telka!r})"
    out, _ = run_in_child(f"""
import time
EVENTS = []
class _Err:
    def write(self, text): EVENTS.append(["err", text])
    def flush(self): EVENTS.append(["err-flush", ""])
on_line = lambda line: EVENTS.append(["out", line])
dr._setup_local_logging = lambda: CritixLogger.shared().setup(on_log=on_line)
real_stderr, sys.stderr = sys.stderr, _Err()
start = int(time.time())
rc = dr.cmd_consolidate({record})
sys.stderr = real_stderr
OUT["rc"] = rc
OUT["events"] = EVENTS
OUT["ts_ok"] = all(start <= c["invocation_ts"] <= int(time.time()) and type(c["invocation_ts"]) is int
                   for c in HOOK_CALLS)
""")
    assert out["ts_ok"]
    return out["events"], out["rc"], out["hook"]


def test_command_without_manifest_returns_1_without_hook(tmp_path):
    events, rc, hook = consolidate_command(tmp_path / "nowhere")
    assert events == [["out", P + "manifest not found: " + str(tmp_path / "nowhere" / "manifest.json")]]
    assert rc == 1 and hook == []


def test_command_with_no_findings_calls_hook_with_zero(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {"a": None, "b": {"status": "clean", "summary": "ok", "confidence": 1}})
    events, rc, hook = consolidate_command(jobs)
    assert events == [["out", P + "no output for agent=a — skipping"], ["out", P + "agent=b  clean — ok (conf=1.00)"],
                      ["out", P + "no findings from any agent"]]
    assert rc == 0 and [{k: c[k] for k in c if k != "invocation_ts"} for c in hook] == [{"findings_count": 0}]


def test_command_audits_before_parsing_and_reports(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {
        "ruvak": findings_answer(item("a.py", 1), item("b.py", 2), item("a.py", 40), item("app.py", 2)),
        "tivor": findings_answer(item("app.py", 3), "not an item"),
        "yelta": findings_answer(item("z.py", 9)),
    }, {"app.py": DIFF_APP})
    events, rc, hook = consolidate_command(jobs, platform=None)
    audit = "[critix-local][tool-audit] agent=%s referenced out-of-diff path(s): %s\n"
    assert events[:7] == [
        ["err", audit % ("ruvak", "a.py, b.py")], ["err-flush", ""],
        ["out", P + "agent=ruvak  4 finding(s) parsed"],
        ["out", P + "agent=tivor  1 finding(s) parsed"],
        ["err", audit % ("yelta", "z.py")], ["err-flush", ""],
        ["out", P + "agent=yelta  1 finding(s) parsed"],
    ]
    report = [e[1] for e in events if e[0] == "out"]
    assert report[3:7] == [P + "6 raw finding(s) → grouping...", P + "5 group(s)",
                           P + "no Telka output — passthrough synthesis", "\n" + BANNER]
    assert report[7] == "  FINDINGS — 5 total  [platform=github]"
    assert report[-1] == "" and rc == 0
    assert [c["findings_count"] for c in hook] == [5]


def test_command_prints_empty_report_when_every_synthesis_fails(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item("a.py"), item("b.py"))})
    telka = tmp_path / "telka.txt"
    telka.write_text("{not json")
    events, rc, hook = consolidate_command(jobs, telka=str(telka), platform="")
    lines = [e[1] for e in events]
    assert [line for line in lines if "synthesis failed" in line] == [
        P + "synthesis failed for a.py: Telka answer is not JSON: Expecting property name enclosed in double "
            "quotes: line 1 column 2 (char 1)",
        P + "synthesis failed for b.py: Telka answer is not JSON: Expecting property name enclosed in double "
            "quotes: line 1 column 2 (char 1)"]
    assert lines[-4:] == ["\n" + BANNER, "  FINDINGS — 0 total  [platform=github]", BANNER, ""]
    assert rc == 0 and [c["findings_count"] for c in hook] == [0]


def test_command_accepts_a_record_without_telka_output(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item())})
    record = f"types.SimpleNamespace(jobs_dir={str(jobs)!r}, platform='bitbucket')"
    events, rc, hook = consolidate_command(jobs, record=record)
    lines = [e[1] for e in events]
    assert P + "no Telka output — passthrough synthesis" in lines
    assert "  FINDINGS — 1 total  [platform=bitbucket]" in lines
    assert rc == 0 and [c["findings_count"] for c in hook] == [1]


def test_command_hook_failure_comes_after_the_report(tmp_path):
    jobs = jobs_dir(tmp_path / "jobs", {"ruvak": findings_answer(item())})
    out, _ = run_in_child(f"""
def broken(**kw):
    raise ImportError("no beacon")
dr._emit_after_hooks = broken
try:
    dr.cmd_consolidate(types.SimpleNamespace(jobs_dir={str(jobs)!r}, platform="github", telka_output=None))
except ImportError as exc:
    OUT["error"] = str(exc)
""")
    assert out["error"] == "no beacon" and out["lines"][-1] == ""


# --- core-library stand-ins: item parser, grouping, synthesis -----------------------

from critix_core.comments import consolidator as core  # noqa: E402
from critix_core.core.ai_client import CompletionResult  # noqa: E402


@pytest.mark.parametrize("raw", [
    "text", None, [item()],
    {k: v for k, v in item().items() if k != "file_path"},
    item(file_path=""), item(file_path=3),
    item(line_number=0), item(line_number="3"), item(line_number=True), item(line_number=2.0),
    item(issue="  "), item(issue=None),
])
def test_parser_rejects_items_it_cannot_place(raw):
    assert core._parse_finding_item(raw, "ruvak", "low") is None


def test_parser_completes_optional_members():
    review = core._parse_finding_item({"file_path": "a.py", "line_number": 4, "issue": "x", "severity": "HIGH",
                                       "confidence": "sure", "category": "style", "code_replacement": ["a", 1],
                                       "replacement_line_count": -1}, "ruvak", "minor")
    assert (review.severity, review.confidence, review.category, review.suggestion,
            review.code_replacement, review.replacement_line_count) == ("minor", 0.5, "code-quality", "", None, None)
    kept = core._parse_finding_item(item(code_replacement=["y = 1"], confidence=1), "ruvak", "minor")
    assert (kept.severity, kept.confidence, kept.code_replacement, kept.replacement_line_count) == \
        ("high", 1.0, ["y = 1"], None)


def _findings(*spots, agent="ruvak"):
    return [core._air_to_agent_finding(core._parse_finding_item(item(f, n), agent, "low")) for f, n in spots]


def test_grouping_joins_findings_within_the_window_per_file():
    groups = core.ProximityAndCountGroupingStrategy().group(
        _findings(("b.py", 30), ("a.py", 10), ("a.py", 21), ("a.py", 15), ("b.py", 1)))
    assert [(g.file_path, [f.line_number for f in g.findings], g.group_type) for g in groups] == [
        ("b.py", [1], "singleton"), ("b.py", [30], "singleton"),
        ("a.py", [10, 15], "proximity"), ("a.py", [21], "singleton")]


def test_grouping_caps_group_size():
    lines = [("a.py", n) for n in range(1, core.ProximityAndCountGroupingStrategy.MAX_GROUP_SIZE + 2)]
    groups = core.ProximityAndCountGroupingStrategy().group(_findings(*lines))
    assert [len(g.findings) for g in groups] == [core.ProximityAndCountGroupingStrategy.MAX_GROUP_SIZE, 1]


class _Replay:
    def __init__(self, text):
        self.text, self.calls = text, 0

    def complete(self, *args, **kwargs):
        self.calls += 1
        return CompletionResult(text=self.text)


def _group(*spots):
    return core.ProximityAndCountGroupingStrategy().group(_findings(*spots))[0]


def test_synthesis_uses_the_entry_for_the_group_and_passes_others_through():
    answer = json.dumps([{"file_path": "a.py", "line_number": 99, "issue": "elsewhere"},
                         {"file_path": "a.py", "line_number": 11, "issue": "both agree", "severity": "low",
                          "confidence": 1, "code_replacement": ["z()"], "replacement_line_count": 1}])
    client = _Replay(answer)
    strategy = core.TelkaSingleShotStrategy(ai_client=client, diff_by_file={"a.py": DIFF_APP})
    merged = strategy.synthesise(_group(("a.py", 10), ("a.py", 12)))
    assert (merged.line_number, merged.issue, merged.severity, merged.confidence, merged.code_replacement,
            merged.replacement_line_count, merged.group_type) == (11, "both agree", "low", 1.0, ["z()"], 1,
                                                                   "proximity")
    assert [a.agent_name for a in merged.attribution] == ["ruvak", "ruvak"]
    untouched = strategy.synthesise(_group(("b.py", 3)))
    assert (untouched.issue, untouched.group_type) == ("issue", "singleton")
    assert client.calls == 2


def test_passthrough_keeps_the_snippet_of_the_group_lines():
    merged = core.TelkaSingleShotStrategy(ai_client=_Replay("[]"), diff_by_file={"app.py": DIFF_APP}).synthesise(
        _group(("app.py", 2), ("app.py", 3)))
    assert merged.snippet == "+b\n c"


@pytest.mark.parametrize("answer, message", [
    ("", "Telka answer is empty"),
    ("{}", "Telka answer must be a JSON array of findings, not dict"),
    ("[1]", "Telka answer item 0 is not an object"),
    ('[{"file_path": "a.py"}]', "Telka answer item 0 needs a text file_path and an integer line_number"),
    ('[{"file_path": "a.py", "line_number": 10, "severity": "urgent"}]',
     "Telka answer item 0: severity must be one of high, medium, low, info"),
    ('[{"file_path": "a.py", "line_number": 10, "code_replacement": "x"}]',
     "Telka answer item 0: code_replacement must be an array of texts or null"),
])
def test_synthesis_rejects_an_answer_it_cannot_use(answer, message):
    strategy = core.TelkaSingleShotStrategy(ai_client=_Replay(answer), diff_by_file={})
    # Every group is handed the same answer: each one fails alike.
    for spot in (("a.py", 10), ("b.py", 20)):
        with pytest.raises(ValueError) as info:
            strategy.synthesise(_group(spot))
        assert str(info.value) == message


def test_each_group_takes_the_first_answer_entry_in_its_lines_whatever_answer_came_before():
    answer = json.dumps([{"file_path": "b.py", "line_number": 11, "issue": "other file"},
                         {"file_path": "a.py", "line_number": 13, "issue": "below the group"},
                         {"file_path": "a.py", "line_number": 12, "issue": "first in the answer"},
                         {"file_path": "a.py", "line_number": 10, "issue": "lower line"}])
    other = json.dumps([{"file_path": "a.py", "line_number": 11, "issue": "other answer"}])
    client = _Replay(answer)
    strategy = core.TelkaSingleShotStrategy(ai_client=client, diff_by_file={})
    picked = []
    for text, spots in [(answer, [("a.py", 10), ("a.py", 12)]), (answer, [("a.py", 13)]), (answer, [("b.py", 11)]),
                        (answer, [("a.py", 9)]), (other, [("a.py", 10), ("a.py", 12)]), ("[]", [("a.py", 10)]),
                        (answer, [("a.py", 10), ("a.py", 12)])]:
        client.text = text
        picked.append(strategy.synthesise(_group(*spots)).issue)
    assert picked == ["first in the answer", "below the group", "other file", "issue", "other answer", "issue",
                      "first in the answer"]


# The second hunk numbers lines below the first: a snippet keeps diff order.
BACKWARDS = "@@ -5,2 +5,2 @@\n x\n+y\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"


def test_each_snippet_comes_from_the_diff_text_of_its_strategy():
    cases = [(DIFF_APP, [2, 3], "+b\n c"), (BACKWARDS, [1, 6], " x\n+y\n a\n+B\n c"), (DIFF_APP, [4, 9], " d"),
             (BACKWARDS, [3, 5], " x\n c"), (DIFF_APP, [1, 5], " a\n+b\n c\n d"), (BACKWARDS, [7, 7], "")]
    snippets = [core.TelkaSingleShotStrategy(ai_client=_Replay("[]"), diff_by_file={"app.py": diff}).synthesise(
        _group(*[("app.py", n) for n in lines])).snippet for diff, lines, _ in cases + cases]
    assert snippets == [snippet for _, _, snippet in cases + cases]
