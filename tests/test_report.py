"""The findings report, line for line, from hand-built findings and diffs."""

import json

import pytest

from review_support import BANNER, run_in_child

DIFF = (
    "diff --git a/app.py b/app.py\n"
    "index 1111111..2222222 100644\n"
    "--- a/app.py\n"
    "+++ b/app.py\n"
    "@@ -14,7 +16,8 @@ def handler():\n"
    " line16\n"
    " line17\n"
    " line18\n"
    "-old19\n"
    "+new19\n"
    "+new20\n"
    " line21\n"
    " line22\n"
    " line23\n"
    " line24\n"
    " line25\n"
)

# A calculator that answers what the test says and records its keywords, so
# the report's own lines are checked apart from the position rules.
_FIXED_CALCULATOR = """
from critix_skill.corelib.position_adapter import PositionResult
CALLS = []
def fixed_calculate(**kw):
    CALLS.append({k: kw[k] for k in sorted(kw)})
    status = dr.PositionStatus.ANCHORED if ANSWER["anchored"] else dr.PositionStatus.NOT_IN_DIFF
    return PositionResult(status=status, reason=ANSWER["reason"], file_path=kw["file_path"],
                          start_line=ANSWER.get("start"), end_line=ANSWER.get("end"))
dr.calculate = fixed_calculate
"""


def render(findings_code, diff_by_file, platform="github", answer=None):
    """Renders the findings built by `findings_code` (a Python list
    expression in the child); returns (report lines, calculate calls)."""
    answer = answer or {"anchored": False, "reason": "outside"}
    out, _ = run_in_child(_FIXED_CALCULATOR + f"""
ANSWER = {answer!r}
dr._render_findings({findings_code}, json.loads({json.dumps(diff_by_file)!r}), {platform!r})
OUT["calls"] = CALLS
""")
    return out["lines"], out["calls"]


def hunk_lines(lines):
    start = next(i for i, line in enumerate(lines) if line.startswith("     Hunk context"))
    assert lines[-1] == ""
    return lines[start:-1]


def ctx(marked, number, sigil, text):
    return "     %s %4d %s %s" % (">>>" if marked else "   ", number, sigil, text)


def test_full_report_of_an_anchored_finding_with_replacement():
    lines, calls = render(
        '[finding("app.py", 20, "high", "Unchecked input", "Validate it", ("ruvak", "tivor"), '
        '["if x:", "    y()"], 2)]',
        {"app.py": DIFF}, "github",
        {"anchored": True, "reason": "lines 20-21 are inside one hunk", "start": 20, "end": 21})
    assert lines == [
        "\n" + BANNER,
        "  FINDINGS — 1 total  [platform=github]",
        BANNER,
        "\n[1] HIGH — app.py:20  (ruvak, tivor)",
        "     Issue:      Unchecked input",
        "     Suggestion: Validate it",
        "     Code (2 lines replaced):",
        "       if x:",
        "           y()",
        "     Position:   📍 anchored  — lines 20-21 are inside one hunk",
        "       start_line=20  end_line=21",
        '       api_params: {"path": "app.py", "side": "RIGHT", "line": 21, "start_line": 20, "start_side": "RIGHT"}',
        "     Hunk context (±4 lines around :20):",
        "       @@ -14,7 +16,8 @@ def handler():",
        "           16   line16",
        "           17   line17",
        "           18   line18",
        "           19 - old19",
        "           19 + new19",
        "     >>>   20 + new20",
        "           21   line21",
        "           22   line22",
        "           23   line23",
        "           24   line24",
        "",
    ]
    assert calls == [{"diff_snippet": DIFF, "file_path": "app.py", "replacement_line_count": 2,
                      "reported_line": 20}]


def test_empty_report_is_banner_title_banner_and_blank():
    lines, calls = render("[]", {}, "gitlab")
    assert lines == ["\n" + BANNER, "  FINDINGS — 0 total  [platform=gitlab]", BANNER, ""]
    assert calls == []


def test_findings_are_numbered_and_a_file_outside_the_diff_is_still_positioned():
    lines, calls = render('[finding("a.py", 3, "low", agents=()), finding("b.py", 7, "Info", agents=("x", "x"))]',
                          {"a.py": DIFF})
    headers = [line for line in lines if line.startswith("\n[")]
    assert headers == ["\n[1] LOW — a.py:3  ()", "\n[2] INFO — b.py:7  (x, x)"]
    assert calls[1]["diff_snippet"] == "" and calls[1]["replacement_line_count"] is None
    assert lines[-2:] == ["     Hunk context: (file not in diff)", ""]


def test_not_anchored_position_shows_warning_glyph_and_no_anchor_lines():
    lines, _ = render('[finding("app.py", 90)]', {"app.py": DIFF}, "github",
                      {"anchored": False, "reason": "line 90 is not a new-side line of any hunk"})
    at = lines.index("     Position:   ⚠️  not_in_diff  — line 90 is not a new-side line of any hunk")
    assert lines[at + 1:] == ["     Hunk context (±4 lines around :90):", "       @@ -14,7 +16,8 @@ def handler():", ""]


def test_percent_signs_in_texts_are_printed_unchanged():
    lines, _ = render('[finding(issue="100% sure %s %d", suggestion="50% off")]', {})
    assert "     Issue:      100% sure %s %d" in lines
    assert "     Suggestion: 50% off" in lines


@pytest.mark.parametrize("replacement, count, expected", [
    (["a"], 1, ["     Code (1 line replaced):", "       a"]),
    (["a", "b", "c"], 3, ["     Code (3 lines replaced):", "       a", "       b", "       c"]),
    (["a"], 0, ["     Code (0 lines replaced):", "       a"]),
    (["a"], None, ["     Code (None lines replaced):", "       a"]),
    ([], 2, []),
    (None, 2, []),
])
def test_replacement_block(replacement, count, expected):
    lines, _ = render(f'[finding(code_replacement={replacement!r}, replacement_line_count={count!r})]', {})
    block = lines[lines.index("     Suggestion: fix") + 1:]
    assert block[:len(expected) + 1] == expected + ["     Position:   ⚠️  not_in_diff  — outside"]


@pytest.mark.parametrize("platform, start, end, params", [
    ("github", 20, 20, {"path": "app.py", "side": "RIGHT", "line": 20}),
    ("github", 20, 21, {"path": "app.py", "side": "RIGHT", "line": 21, "start_line": 20, "start_side": "RIGHT"}),
    ("gitlab", 20, 21, {"position_type": "text", "base_sha": "", "head_sha": "", "start_sha": "",
                        "new_path": "app.py", "old_path": "app.py", "new_line": 20}),
    ("bitbucket", 20, 20, {"inline": {"path": "app.py", "to": 20}}),
    ("bitbucket", 20, 21, {"inline": {"path": "app.py", "to": 21, "from": 20}}),
    ("sourcehut", 20, 21, None),
])
def test_api_params_line_per_platform(platform, start, end, params):
    lines, _ = render('[finding("app.py", 20)]', {"app.py": DIFF}, platform,
                      {"anchored": True, "reason": "in hunk", "start": start, "end": end})
    assert f"  FINDINGS — 1 total  [platform={platform}]" in lines
    at = lines.index("     Position:   📍 anchored  — in hunk")
    assert lines[at + 1:at + 3] == [f"       start_line={start}  end_line={end}",
                                    "       api_params: " + json.dumps(params)]


def test_api_params_escape_non_ascii():
    lines, _ = render('[finding("café.py", 2)]', {}, "github",
                      {"anchored": True, "reason": "in hunk", "start": 2, "end": 2})
    assert '       api_params: {"path": "caf\\u00e9.py", "side": "RIGHT", "line": 2}' in lines


@pytest.mark.parametrize("diff, line, expected", [
    pytest.param("@@ -1,2 +1,2 @@\n a\n b\n@@ -50,2 +50,2 @@ def f():\n y\n z\n", 51,
                 ["@@ -1,2 +1,2 @@", "@@ -50,2 +50,2 @@ def f():", (False, 50, " ", "y"), (True, 51, " ", "z")],
                 id="every-header-but-only-nearby-lines"),
    pytest.param("@@ -5,2 +5,2 @@\n a\n-old\n+new\n b\n", 6,
                 ["@@ -5,2 +5,2 @@", (False, 5, " ", "a"), (True, 6, "-", "old"), (True, 6, "+", "new"),
                  (False, 7, " ", "b")],
                 id="removed-line-carries-next-new-number"),
    pytest.param("--- a/f.c\n+++ b/f.c\n@@ -1,3 +1,4 @@\n a\n+++i;\n---j;\n b\n c\n", 3,
                 ["@@ -1,3 +1,4 @@", (False, 1, " ", "a"), (False, 2, "+", "++i;"), (True, 3, "-", "--j;"),
                  (True, 3, " ", "b"), (False, 4, " ", "c")],
                 id="plus-plus-and-minus-minus-body-lines-count"),
    pytest.param("@@ -1,2 +1,2 @@\n-a\n\\ No newline at end of file\n+a\n b\n", 1,
                 ["@@ -1,2 +1,2 @@", (True, 1, "-", "a"), (True, 1, "+", "a"), (False, 2, " ", "b")],
                 id="no-newline-marker-skipped"),
    pytest.param("@@ -1,3 +1,3 @@\n a\n\n c\n", 2,
                 ["@@ -1,3 +1,3 @@", (False, 1, " ", "a"), (True, 2, " ", ""), (False, 3, " ", "c")],
                 id="empty-line-is-context"),
    pytest.param("@@ -1,1 +1,1 @@\n+" + "x" * 99 + "\n", 1,
                 ["@@ -1,1 +1,1 @@", (True, 1, "+", "x" * 59)],
                 id="long-line-cut-to-59"),
    pytest.param("@@ -1,2 +1,2 @@\r\n a\r\n+b\r\n", 2,
                 ["@@ -1,2 +1,2 @@", (False, 1, " ", "a"), (True, 2, "+", "b")],
                 id="crlf-line-ends"),
    # git ends lines at line feeds only: other boundaries stay in their line
    pytest.param("@@ -1,4 +1,4 @@\n a\x0cb\n c\rd\n e\x0b\u2028f\n g\n", 4,
                 ["@@ -1,4 +1,4 @@", (False, 1, " ", "a\x0cb"), (False, 2, " ", "c\rd"),
                  (False, 3, " ", "e\x0b\u2028f"), (True, 4, " ", "g")],
                 id="form-feed-lone-cr-and-separators-stay-in-their-line"),
    pytest.param("diff --git a/n.py b/n.py\nnew file mode 100644\nindex 0000000..1111111\n--- /dev/null\n"
                 "+++ b/n.py\n@@ -0,0 +1,2 @@\n+one\n+two\n", 1,
                 [(False, 0, "n", "ew file mode 100644"), "@@ -0,0 +1,2 @@", (True, 1, "+", "one"),
                  (False, 2, "+", "two")],
                 id="lines-before-first-hunk-count-from-zero"),
    pytest.param("@@ -1,1 +1000,2 @@\n a\n+b\n", 1001,
                 ["@@ -1,1 +1000,2 @@", (False, 1000, " ", "a"), (True, 1001, "+", "b")],
                 id="wide-numbers"),
])
def test_hunk_context(diff, line, expected):
    lines, _ = render(f'[finding("f.c", {line})]', {"f.c": diff})
    want = [f"     Hunk context (±4 lines around :{line}):"]
    want += ["       " + e if isinstance(e, str) else ctx(*e) for e in expected]
    assert hunk_lines(lines) == want


@pytest.mark.parametrize("diff, line, expected", [
    ("@@ -1,2 +1,2 @@\n a\n b\n", None, ["     Hunk context (±4 lines around :None):", "       @@ -1,2 +1,2 @@"]),
    ("diff --git a/b.bin b/b.bin\nBinary files differ\n", 10, ["     Hunk context: (no diff found for this file)"]),
    ("", 3, ["     Hunk context: (file not in diff)"]),
])
def test_hunk_context_without_body_lines(diff, line, expected):
    lines, _ = render(f'[finding("f.c", {line!r})]', {"f.c": diff})
    assert hunk_lines(lines) == expected


def test_error_of_the_calculator_ends_the_report_after_the_lines_printed():
    out, _ = run_in_child("""
    real = dr.calculate
    def failing(**kw):
        if kw["file_path"] == "b.py":
            raise ValueError("no position")
        return real(**kw)
    dr.calculate = failing
    try:
        dr._render_findings([finding("a.py", 1), finding("b.py", 2)], {}, "github")
    except ValueError as exc:
        OUT["error"] = str(exc)
    """)
    assert out["error"] == "no position"
    assert out["lines"][:4] == ["\n" + BANNER, "  FINDINGS — 2 total  [platform=github]", BANNER,
                                "\n[1] HIGH — a.py:1  (ruvak)"]
    assert not any(line.startswith("\n[2]") for line in out["lines"])
    assert out["lines"][-1] != ""


SMALL = "@@ -1,3 +1,4 @@\n a\n+b\n c\n d\n"


@pytest.mark.parametrize("line, shown, body", [
    ("2.0", "2", [(False, 1, " ", "a"), (True, 2, "+", "b"), (False, 3, " ", "c"), (False, 4, " ", "d")]),
    ("2.5", "2.5", [(False, 1, " ", "a"), (False, 2, "+", "b"), (False, 3, " ", "c"), (False, 4, " ", "d")]),
    ("7.5", "7.5", [(False, 4, " ", "d")]),
    ("True", "1", [(True, 1, " ", "a"), (False, 2, "+", "b"), (False, 3, " ", "c"), (False, 4, " ", "d")]),
    ("float('nan')", "nan", []),
    ("float('-inf')", "-inf", []),
    ("10**30", "1000000000000000000000000000000", []),
    ("1e20", "100000000000000000000", []),
])
def test_a_line_number_of_any_kind_gives_the_window_python_numbers_give(line, shown, body):
    lines, _ = render(f'[finding("f.c", {line})]', {"f.c": SMALL})
    assert lines[3] == f"\n[1] HIGH — f.c:{shown}  (ruvak)"
    assert hunk_lines(lines) == [f"     Hunk context (±4 lines around :{shown}):", "       @@ -1,3 +1,4 @@"] + [
        ctx(*e) for e in body]


@pytest.mark.parametrize("count, title", [
    ("float('nan')", "     Code (nan lines replaced):"),
    ("1.0", "     Code (1 line replaced):"),
    ("2.5", "     Code (2.5 lines replaced):"),
    ("10**25", "     Code (10000000000000000000000000 lines replaced):"),
])
def test_a_replacement_count_that_percent_d_cannot_take_shows_as_text(count, title):
    lines, _ = render(f'[finding("f.c", 2, code_replacement=["x"], replacement_line_count={count})]',
                      {"f.c": SMALL})
    assert title in lines
    assert lines[-1] == ""
def test_each_position_comes_from_its_own_file_and_section():
    # The calculator keeps parsed sections between findings: one section
    # text asked for two paths, and two texts for one path and line, must
    # still be answered apart.
    moved = DIFF.replace("@@ -14,7 +16,8 @@", "@@ -40,7 +42,8 @@")
    out, _ = run_in_child(f"""
    section = {DIFF!r}
    dr._render_findings([finding("app.py", 20), finding("copy.py", 20), finding("app.py", 20, replacement_line_count=3)],
                        {{"app.py": section, "copy.py": section}}, "github")
    dr._render_findings([finding("app.py", 20), finding("app.py", 44)], {{"app.py": {moved!r}}}, "github")
    dr._render_findings([finding("app.py", 20)], {{"app.py": section}}, "github")
    """)
    assert [line for line in out["lines"] if line.startswith("     Position:")] == [
        "     Position:   📍 anchored  — line is inside a hunk",
        "     Position:   ⚠️  no_diff  — no section of the diff has this file as its new path",
        "     Position:   📍 anchored  — lines 20-22 are inside one hunk",
        "     Position:   ⚠️  not_in_diff  — line 20 is not a new-side line of any hunk",
        "     Position:   📍 anchored  — line is inside a hunk",
        "     Position:   📍 anchored  — line is inside a hunk",
    ]
