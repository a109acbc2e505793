"""The core library's diff parser, change filter, agent loader, intent parser
and drift pass, as the prepare phase and the later phases use them."""

import json
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import REPO
from critix_core.core import agent_loader
from critix_core.core.diff_parser import filter_changes, parse_diff, parse_diff_file
from critix_core.core.drift_pass import DriftPass
from critix_core.core.pr_description_adapter import PRDescription


@pytest.fixture
def git_changes(git_repo, tmp_path):
    r = git_repo
    r.write("mod.py", "a\nb\nc\n")
    r.write("old.txt", "one\ntwo\nthree\nfour\n")
    r.write("gone.txt", "bye\n")
    r.write("blob.bin", "\x00\x01")
    r.write("with space.txt", "x\n")
    r.write("\u00fcber.md", "x\n")
    r.write("tail.txt", "no newline")
    r.commit_all("base")
    r.write("mod.py", "a\n-- not a header\nc\n")
    (r.path / "new dir").mkdir()
    r.git("mv", "old.txt", "new dir/renamed.txt")
    r.write("new dir/renamed.txt", "one\ntwo\nthree\nFOUR\n")
    r.git("rm", "-q", "gone.txt")
    r.write("blob.bin", "\x00\x02")
    r.write("with space.txt", "y\n")
    r.write("\u00fcber.md", "y\n")
    r.write("tail.txt", "still none")
    r.write("added.py", "print()\n")
    r.git("add", "-A")
    path = tmp_path / "change.diff"
    path.write_text(r.git("diff", "--cached", "-M", "main"))
    return {c.file_path: c for c in parse_diff_file(path)}


@pytest.mark.parametrize("path, old_path, kind, hunks", [
    ("added.py", None, "added", [(0, 0, 1, 1)]),
    ("blob.bin", "blob.bin", "binary", []),
    ("gone.txt", "gone.txt", "deleted", [(1, 1, 0, 0)]),
    ("mod.py", "mod.py", "modified", [(1, 3, 1, 3)]),
    ("new dir/renamed.txt", "old.txt", "renamed", [(1, 4, 1, 4)]),
    ("tail.txt", "tail.txt", "modified", [(1, 1, 1, 1)]),
    ("with space.txt", "with space.txt", "modified", [(1, 1, 1, 1)]),
    ("\u00fcber.md", "\u00fcber.md", "modified", [(1, 1, 1, 1)]),
])
def test_parser_reads_git_diff(git_changes, path, old_path, kind, hunks):
    change = git_changes[path]
    assert (change.old_path, change.change_type) == (old_path, kind)
    assert [(h.old_start, h.old_count, h.new_start, h.new_count) for h in change.hunks] == hunks


def test_parser_keeps_hunk_lines_and_markers(git_changes):
    assert len(git_changes) == 8
    (mod,) = git_changes["mod.py"].hunks
    assert mod.lines == [" a", "-b", "+-- not a header", " c"]  # counted, not mistaken for a "---" line
    (tail,) = git_changes["tail.txt"].hunks
    assert tail.lines == ["-no newline", "+still none"] and tail.no_newline == [0, 1]


@pytest.mark.parametrize("text, path, old_path, kind", [
    # copies keep their source
    ("diff --git a/s.py b/c.py\nsimilarity index 90%\ncopy from s.py\ncopy to c.py\n", "c.py", "s.py", "added"),
    # a mode change only
    ("diff --git a/x.sh b/x.sh\nold mode 100644\nnew mode 100755\n", "x.sh", "x.sh", "modified"),
    # quoted rename paths
    ('diff --git "a/t\\tab" "b/n\\303\\251w"\nrename from "t\\tab"\nrename to "n\\303\\251w"\n',
     "n\u00e9w", "t\tab", "renamed"),
    # an added binary file
    ("diff --git a/i.png b/i.png\nnew file mode 100644\nGIT binary patch\nliteral 3\nKcmZ?wbN>Ja\n\nliteral 0\n"
     "HcmV?d00001\n", "i.png", None, "binary"),
])
def test_parser_extended_headers(text, path, old_path, kind):
    (change,) = parse_diff(text)
    assert (change.file_path, change.old_path, change.change_type) == (path, old_path, kind)


def test_parser_ignores_preamble_and_survives_a_cut_hunk():
    text = "From: someone\n\ndiff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,5 +1,5 @@\n a\ndiff --git a/y b/y\n"
    assert [c.file_path for c in parse_diff(text)] == ["x", "y"]


def change(path, kind="modified"):
    return SimpleNamespace(file_path=path, change_type=kind, is_binary=kind == "binary")


@pytest.mark.parametrize("path, kind, ignore, kept", [
    ("src/app.py", "modified", [], True),
    ("web/package-lock.json", "modified", [], False),
    ("Cargo.lock", "added", [], False),
    ("go.sum", "modified", [], False),
    ("static/app.min.js", "modified", [], False),
    ("api/service_pb2.py", "added", [], False),
    ("img/logo.png", "binary", [], False),
    ("Package-Lock.json", "modified", [], True),   # names are matched exactly
    ("docs/guide.md", "modified", ["docs/*"], False),
    ("docs/guide.md", "modified", ["*.md"], False),
    ("docs/guide.md", "modified", ["*.MD"], True),
])
def test_filter_changes(path, kind, ignore, kept):
    c = change(path, kind)
    assert filter_changes([c], ignore_patterns=ignore) == (([c], []) if kept else ([], [c]))


def test_filter_keeps_input_order():
    items = [change("b.py"), change("yarn.lock"), change("a.py")]
    assert filter_changes(items, ignore_patterns=[]) == ([items[0], items[2]], [items[1]])


# ---------------------------------------------------------------- agents


class NoCalls:
    def __getattr__(self, name):
        raise AssertionError("the loader used the client")


def test_shipped_agents_load_in_file_name_order():
    agents = agent_loader.load_agents_from_dir(str(REPO / "agents"), NoCalls(), max_tokens=4096)
    names = [a.name for a in agents]
    assert names == sorted(names) and {"ruvak", "tivor", "yelta", "pessa", "dorvo"} <= set(names)
    categories = {a.name: a.definition.category for a in agents}
    assert [categories[n] for n in ("ruvak", "tivor", "yelta", "pessa")] == [
        "architecture", "security", "performance", "code-quality"]
    assert all(a.definition.system_prompt.strip() for a in agents)


GOOD = "---\nname: {name}\nseverity_default: low\n---\nPrompt of {name}.\n"


@pytest.mark.parametrize("text, message", [
    ("---\nname: x\n", "not closed"),
    ("---\nname: x\ncolour: red\n---\nP\n", "colour"),
    ("---\nname: x\nname: y\n---\nP\n", "given twice"),
    ("---\ndescription: d\n---\nP\n", "no name"),
    ("---\nname: x\nseverity_default: critical\n---\nP\n", "severity_default"),
    ("---\nname: x\ncategory: style\n---\nP\n", "category"),
    ("---\nname: x\n---\n\n  \n", "empty"),
    (GOOD.format(name="a"), "already defined"),
])
def test_broken_definitions_name_the_file(tmp_path, text, message):
    (tmp_path / "a.md").write_text(GOOD.format(name="a"))
    (tmp_path / "b.md").write_text(text)
    with pytest.raises(ValueError, match=message) as info:
        agent_loader.load_agents_from_dir(str(tmp_path), None)
    assert "b.md" in str(info.value)


def test_loader_skips_documentation_and_other_files(tmp_path):
    (tmp_path / "README.md").write_text("# Agents\n")
    (tmp_path / "notes.txt").write_text(GOOD.format(name="t"))
    (tmp_path / "z.md").write_text(GOOD.format(name="zed"))
    (tmp_path / "m.md").write_text(GOOD.format(name="em"))
    agents = agent_loader.load_agents_from_dir(str(tmp_path), "client", max_tokens=99)
    assert [(a.name, a.definition.system_prompt, a.client, a.max_tokens) for a in agents] == [
        ("em", "Prompt of em.", "client", 99), ("zed", "Prompt of zed.", "client", 99)]


def test_missing_directory():
    with pytest.raises(FileNotFoundError):
        agent_loader.load_agents_from_dir("/nonexistent/agents", None)


def test_diff_text_renders_reviewed_changes(git_changes):
    text = agent_loader._build_diff_text([git_changes["new dir/renamed.txt"], git_changes["tail.txt"]])
    assert text == ("File: new dir/renamed.txt (renamed from old.txt)\n@@ -1,4 +1,4 @@\n one\n two\n three\n"
                    "-four\n+FOUR\n\nFile: tail.txt (modified)\n@@ -1,1 +1,1 @@\n-no newline\n"
                    "\\ No newline at end of file\n+still none\n\\ No newline at end of file\n")


def test_review_instructions_name_the_envelope_and_item_fields():
    text = agent_loader._REVIEW_INSTRUCTIONS
    for word in ('"findings"', '"clean"', '"error"', "max_iterations_no_verdict", "internal_error", '"file_path"',
                 '"line_number"', '"severity"', '"issue"', '"suggestion"', '"confidence"', '"category"',
                 '"code_replacement"', '"replacement_line_count"'):
        assert word in text


# ---------------------------------------------------------------- intent and drift


@pytest.mark.parametrize("body, criteria", [
    ("## Acceptance criteria\n- one\n- two\n", "- one\n- two"),
    ("# T\n### acceptance criteria:\n\n- a\n#### detail\nd\n## Next\nx\n", "\n- a\n#### detail\nd"),
    ("## ACs\n- a\n# Top\n", "- a"),
    ("```\n## Acceptance criteria\n```\nnone\n", ""),
    ("## Acceptance criteria\n```\n# inside a fence\n```\n- a\n", "```\n# inside a fence\n```\n- a"),
    ("Acceptance criteria are below\n- not a heading\n", ""),
    ("", ""),
])
def test_intent_criteria(body, criteria):
    parsed = PRDescription.parse(title="", body=body)
    assert parsed.acceptance_criteria == criteria and parsed.body == body


class Answer:
    def __init__(self, text):
        self.text = text
        self.calls = []

    def complete(self, *args, **kwargs):
        self.calls.append(kwargs)
        return SimpleNamespace(text=self.text)


VALID = {"intent_quality": "strong", "intent_quality_coaching": "", "na": False, "drift_score": 0.5,
         "per_ac": [{"ac_id": "AC1", "verdict": "partial", "evidence": "a.py:1"}], "summary": "half done"}


def test_drift_analysis():
    client = Answer(json.dumps(VALID))
    result = DriftPass(client).analyze([], "- do it")
    assert (result.na, result.drift_score, result.per_ac, result.summary) == (False, 0.5, VALID["per_ac"], "half done")
    assert "- do it" in client.calls[0]["messages"][0]["content"]
    blank = Answer("never read")
    assert DriftPass(blank).analyze([], "  \n").na is True and blank.calls == []


@pytest.mark.parametrize("answer", ["not json", "[]", json.dumps({**VALID, "extra": 1}),
                                    json.dumps({**VALID, "per_ac": [{"ac_id": "AC1", "verdict": "meh",
                                                                     "evidence": ""}]})])
def test_drift_analysis_rejects_bad_answers(answer):
    with pytest.raises(ValueError):
        DriftPass(Answer(answer)).analyze([], "- do it")
