"""What reaches the terminal: control characters, the bidirectional controls,
the line and paragraph separators and lone surrogates, from file names,
changed lines, agents' answers and fixtures, are shown escaped on every kind
of line each command writes, while the files keep the real characters; no
outside text starts a line of its own."""

import json
import subprocess
import sys

import pytest

from conftest import child_env, run_critix
from review_support import answer_all, findings_answer, item, jobs_dir

BIDI = "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"

HOSTILE = {
    "title": "\x1b]0;PWNED\x07",
    "clear": "\x1b[2J",
    "delete": "\x7f",
    "c1-csi": "\x9b2J",
    "rlo": "\u202e",
    "all-bidi": BIDI,
    # str.splitlines and many log readers end a line at these two
    "line-separator": "\u2028",
    "paragraph-separator": "\u2029",
}


def shown(text):
    """text as the terminal must show it: each such character as repr writes it."""
    def one(ch):
        special = ((ord(ch) < 0x20 and ch not in "\t\n") or 0x7f <= ord(ch) < 0xa0 or ch in BIDI
                   or ch in "\u2028\u2029" or 0xd800 <= ord(ch) <= 0xdfff)
        return repr(ch)[1:-1] if special else ch
    return "".join(one(ch) for ch in text)


def raw_characters(text):
    return sorted({ch for ch in text if shown(ch) != ch})


@pytest.fixture
def hostile_review(git_repo, tmp_path):
    def make(h):
        name = f"lib{h}x.py"
        git_repo.write(name, "".join(f"v{n} = {n}\n" for n in range(1, 8)))
        git_repo.commit_all("base")
        git_repo.write(name, "".join((f"v{n} = 'a{h}b'\n" if n == 2 else f"v{n} = {n}\n") for n in range(1, 8)))
        (git_repo.path / f"raw{h}.txt").write_bytes(b"ok \xff\n")
        git_repo.git("add", "-A")
        jobs = tmp_path / "jobs"
        saved = tmp_path / "saved.diff"
        # a saved diff, as a pull request's diff is saved: bytes as git wrote them
        saved.write_bytes(subprocess.run(["git", "diff", "main"], cwd=git_repo.path, check=True,
                                         capture_output=True).stdout)
        return name, jobs, saved
    return make


@pytest.mark.parametrize("h", HOSTILE.values(), ids=HOSTILE.keys())
def test_every_line_kind_shows_the_characters_escaped(git_repo, hostile_review, h):
    name, jobs, saved = hostile_review(h)
    outputs = []

    def run(*args):
        proc = run_critix(*args, cwd=git_repo.path)
        outputs.append(proc.stdout + proc.stderr)
        return proc

    prepared = run("prepare", "--jobs-dir", jobs)
    assert prepared.returncode == 0, prepared.stderr
    assert (f"[critix] prepare  bytes that are not valid text shown as U+FFFD in: {shown(f'raw{h}.txt')}"
            in prepared.stdout.splitlines())
    # the files keep the real text
    diff_map = json.loads((jobs / "diff_by_file.json").read_text())
    assert name in diff_map and f"+v2 = 'a{h}b'" in diff_map[name]

    manifest = json.loads((jobs / "manifest.json").read_text())
    answers = {"ruvak": findings_answer(item(name, 2, issue=f"i{h}j")),
               "tivor": findings_answer(item(f"o{h}p.py", 1, issue="elsewhere")),
               "pessa": {"status": "error", "error": {"code": "tool_unavailable", "message": f"m{h}n"}}}
    for entry in manifest["agents"]:
        with open(entry["output_file"], "w") as fh:
            json.dump(answers.get(entry["agent"], findings_answer()), fh)
    report = run("consolidate", "--jobs-dir", jobs)
    assert report.returncode == 0, report.stderr
    lines = report.stdout.split("\n")
    assert f"[1] HIGH — {shown(name)}:2  (ruvak)" in lines
    assert f"     >>>    2 + v2 = 'a{shown(h)}b'" in lines
    assert f"     Issue:      i{shown(h)}j" in lines
    assert f"[critix] consolidate  agent=pessa  error code=tool_unavailable message=m{shown(h)}n" in lines
    assert f"[2] HIGH — {shown(f'o{h}p.py')}:1  (tivor)" in lines
    assert report.stderr == (f"[critix-local][tool-audit] agent=tivor referenced out-of-diff path(s): "
                             f"{shown(f'o{h}p.py')}\n")

    anchored = run("position", "--diff", saved, "--file", name, "--line", "2")
    assert anchored.returncode == 0, anchored.stderr
    assert anchored.stdout.startswith(f"\u2705 {shown(name)}:2  [github]  status=anchored\n")
    assert anchored.stderr == f"warning: bytes that are not valid text shown as U+FFFD in: {shown(f'raw{h}.txt')}\n"
    missing = run("position", "--diff", saved, "--file", f"no{h}.py", "--line", "1")
    assert missing.returncode == 2
    assert missing.stderr.split("\n")[1:] == [
        f"error: '{shown(f'no{h}.py')}' not found in diff.", "Files in diff:",
        f"  {shown(name)}", f"  {shown(f'raw{h}.txt')}", ""]

    fixtures = git_repo.path / "packaging/critix-ci/tests/fixtures/positioning/github"
    fixtures.mkdir(parents=True)
    (fixtures / f"fixture_{h}.json").write_text("{}")
    checked = run("position", "--all")
    assert checked.stdout.split("\n")[:2] == [f"\u274c github/fixture_{shown(h)}.json",
                                              "  missing required field: platform"]

    for text in outputs:
        assert raw_characters(text) == []


def test_a_surrogateescape_terminal_gets_no_raw_byte(git_repo, tmp_path):
    # Under the C locale the streams write a lone surrogate U+DC80..U+DCFF as
    # the raw byte it stands for: 0x9b would start a control sequence.
    name = b"c1\x9b2J.py"
    (git_repo.path / name.decode("utf-8", "surrogateescape")).write_text("a = 1\n")
    git_repo.commit_all("base")
    (git_repo.path / name.decode("utf-8", "surrogateescape")).write_text("a = 2\n")
    jobs = tmp_path / "jobs"
    env = {"PYTHONIOENCODING": "utf-8:surrogateescape"}
    assert run_critix("prepare", "--jobs-dir", jobs, cwd=git_repo.path, env=env).returncode == 0
    key = next(iter(json.loads((jobs / "diff_by_file.json").read_text())))
    assert key == "c1\udc9b2J.py"
    manifest = json.loads((jobs / "manifest.json").read_text())
    for entry in manifest["agents"]:
        answer = (findings_answer(item(key, 1, issue="i\udc9b2J\udc9d0;PWNED\udc9c")) if entry["agent"] == "ruvak"
                  else {"status": "clean", "summary": "s\udc85t", "confidence": 0.5})
        with open(entry["output_file"], "w") as fh:
            json.dump(answer, fh)
    proc = subprocess.run([sys.executable, "-m", "critix", "desk-review", "consolidate", "--jobs-dir", str(jobs)],
                          cwd=git_repo.path, env=child_env(env), capture_output=True)
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout.decode("utf-8")  # strictly: not one raw byte
    assert "[1] HIGH — c1\\udc9b2J.py:1  (ruvak)" in out.split("\n")
    assert "     Issue:      i\\udc9b2J\\udc9d0;PWNED\\udc9c" in out.split("\n")
    assert "clean — s\\udc85t (conf=0.50)" in out
    assert raw_characters(out) == []


FORGED = "[critix] FORGED"
FORGED_HEADER = "[2] HIGH — lib/forged.py:6  (ruvak)"
APP_SNIPPET = ("diff --git a/src/app.py b/src/app.py\n--- a/src/app.py\n+++ b/src/app.py\n"
               "@@ -1,2 +1,3 @@\n line 1\n+line 2\n line 3\n")


def _fixture(git_repo, **changes):
    record = {"platform": "github", "file_path": "src/app.py", "diff_snippet": APP_SNIPPET, "reported_line": 2,
              "expected_position": {"start_line": 2, "end_line": 2},
              "expected_api_params": {"path": "src/app.py", "side": "RIGHT", "line": 2}}
    record.update(changes)
    folder = git_repo.path / "packaging/critix-ci/tests/fixtures/positioning/github"
    folder.mkdir(parents=True)
    path = folder / "fixture_forged.json"
    path.write_text(json.dumps(record))
    return path


def fixture_mismatch(git_repo, tmp_path):
    _fixture(git_repo, expected_position={"start_line": 2, "end_line": "X\n" + FORGED + " fixture"})
    return run_critix("position", "--all", cwd=git_repo.path), "  end_line: got 2, expected X\\n" + FORGED


def fixture_not_anchored(git_repo, tmp_path):
    path = _fixture(git_repo, reported_line=9, expected_position={"start_line": "X\n" + FORGED, "end_line": 2})
    return run_critix("position", path, cwd=git_repo.path), "  expected: anchored start_line=X\\n" + FORGED


def bridge_message(git_repo, tmp_path):
    # a verification fork can write the snapshot: the phase's exception quotes a key
    jobs = jobs_dir(tmp_path / "jobs", {})
    key = "\n[critix] apply-verdicts  forged\n" + FORGED_HEADER
    record = dict(item("a.py", 1), attribution=[{"agent_name": "ruvak", "category": "security", key: 1}],
                  code_replacement=None, replacement_line_count=None)
    (jobs / "consolidated_findings_snapshot.json").write_text(json.dumps([record]))
    return (run_critix("apply-verdicts-and-finalize", "--jobs-dir", jobs, cwd=git_repo.path),
            "\\n[critix] apply-verdicts  forged\\n" + FORGED_HEADER)


def separator_in_issue(separator):
    def run(git_repo, tmp_path):
        git_repo.write("app.py", "a = 1\n")
        git_repo.commit_all("base")
        git_repo.write("app.py", "a = 2\n")
        jobs = tmp_path / "jobs"
        assert run_critix("prepare", "--jobs-dir", jobs, cwd=git_repo.path).returncode == 0
        answer_all(jobs, findings_answer(item("app.py", 1, issue="nit" + separator + FORGED_HEADER)))
        return (run_critix("consolidate", "--jobs-dir", jobs, cwd=git_repo.path),
                "     Issue:      nit" + repr(separator)[1:-1] + FORGED_HEADER)
    return run


PLACES = {
    "fixture value, --all": fixture_mismatch,
    "fixture value, one fixture": fixture_not_anchored,
    "bridge's last-resort line": bridge_message,
    "line separator": separator_in_issue("\u2028"),
    "paragraph separator": separator_in_issue("\u2029"),
}


@pytest.mark.parametrize("place", PLACES)
def test_outside_text_never_starts_a_line(git_repo, tmp_path, place):
    proc, shown_line = PLACES[place](git_repo, tmp_path)
    out = proc.stdout + proc.stderr
    # as a host that splits lines in Python reads them
    lines = out.splitlines()
    assert [x for x in lines if x.startswith((FORGED, "[critix] apply-verdicts  forged", FORGED_HEADER))] == []
    assert any(shown_line in x for x in lines), out
