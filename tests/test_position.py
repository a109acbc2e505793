"""The position sub-command: the project's own positioning fixtures, fixture
checks with their exact detail lines, and single positions in real diffs."""

import json
from pathlib import Path

import pytest

from conftest import REPO, run_critix, run_python

FIXTURE_ROOT = Path("packaging/critix-ci/tests/fixtures/positioning")


def out_lines(proc):
    return proc.stdout.split("\n")


# ---------------------------------------------------------------- fixtures


def test_all_passes_on_the_projects_own_fixtures():
    proc = run_critix("position", "--all", cwd=REPO)
    expected = [f"\u2705 {platform}/{path.name}"
                for platform in ("github", "gitlab", "bitbucket")
                for path in sorted((REPO / FIXTURE_ROOT / platform).glob("fixture_*.json"))]
    assert expected
    assert proc.stderr == ""
    assert proc.stdout == "\n".join(expected) + f"\n\n{len(expected)}/{len(expected)} passing\n"
    assert proc.returncode == 0


def test_all_with_platform_walks_only_that_directory():
    proc = run_critix("position", "--all", "--platform", "gitlab", cwd=REPO)
    lines = out_lines(proc)
    icons = lines[:-3]
    assert icons and all(line.startswith("\u2705 gitlab/fixture_") for line in icons)
    assert lines[-3:] == ["", f"{len(icons)}/{len(icons)} passing", ""]
    assert proc.returncode == 0


# A small real diff: src/app.py gains line 6 and changes line 11; the hunk
# covers new-side lines 3 to 14.
APP_SNIPPET = (
    "diff --git a/src/app.py b/src/app.py\n"
    "index 9f02138..9229b8a 100644\n"
    "--- a/src/app.py\n"
    "+++ b/src/app.py\n"
    "@@ -3,11 +3,12 @@ line 2\n"
    " line 3\n line 4\n line 5\n+added after five\n line 6\n line 7\n line 8\n line 9\n"
    "-line 10\n+LINE 10 changed\n line 11\n line 12\n line 13\n"
)


def app_fixture(**changes):
    record = {
        "platform": "github",
        "source_pr": None,
        "file_path": "src/app.py",
        "diff_snippet": APP_SNIPPET,
        "reported_line": 6,
        "expected_position": {"start_line": 6, "end_line": 6},
        "expected_api_params": {"path": "src/app.py", "side": "RIGHT", "line": 6},
    }
    record.update(changes)
    return {k: v for k, v in record.items() if v is not ...}


@pytest.fixture
def fixture_file(tmp_path):
    """Writes one fixture (a dict as JSON, or raw text/bytes) and returns its path."""
    def write(content, name="fixture_case.json"):
        path = tmp_path / "cases" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content if isinstance(content, str) else json.dumps(content))
        return path
    return write


GH_6 = "{'path': 'src/app.py', 'side': 'RIGHT', 'line': 6}"


@pytest.mark.parametrize("record, passed, detail", [
    (app_fixture(), True, ["  start_line=6  end_line=6"]),
    # JSON-value equality: key order free, 6.0 equals 6.
    (app_fixture(expected_api_params={"line": 6.0, "side": "RIGHT", "path": "src/app.py"},
                 expected_position={"start_line": 6.0, "end_line": 6}), True, ["  start_line=6  end_line=6"]),
    (app_fixture(replacement_line_count=3, expected_position={"start_line": 6, "end_line": 8},
                 expected_api_params={"path": "src/app.py", "side": "RIGHT", "line": 8,
                                      "start_line": 6, "start_side": "RIGHT"}),
     True, ["  start_line=6  end_line=8"]),
    (app_fixture(reported_line=40, expected_position=None, expected_api_params={"anything": 1}), True,
     ["  status=not_in_diff  reason=line 40 is not a new-side line of any hunk"]),
    (app_fixture(expected_position=None), False,
     ["  expected: null (not anchored)", f"  got:      anchored start_line=6 api_params={GH_6}"]),
    (app_fixture(expected_position=..., expected_api_params=...), False,
     ["  expected: null (not anchored)", f"  got:      anchored start_line=6 api_params={GH_6}"]),
    (app_fixture(reported_line=40), False,
     ["  expected: anchored start_line=6",
      "  got:      status=not_in_diff  reason=line 40 is not a new-side line of any hunk"]),
    # Each side prints in its own stored order.
    (app_fixture(expected_position={"start_line": 7, "end_line": 9},
                 expected_api_params={"line": 9, "path": "src/app.py", "side": "RIGHT"}), False,
     ["  start_line: got 6, expected 7", "  end_line: got 6, expected 9", "  api_params:",
      '    got:      {"path": "src/app.py", "side": "RIGHT", "line": 6}',
      '    expected: {"line": 9, "path": "src/app.py", "side": "RIGHT"}']),
    # A number stored as a JSON string is not that number, though it prints alike.
    (app_fixture(expected_position={"start_line": "6", "end_line": 6}), False,
     ["  start_line: got 6, expected 6"]),
    # true is not 1: the calculator's line 3 must not match an expected true.
    (app_fixture(reported_line=3, expected_position={"start_line": 3, "end_line": 3},
                 expected_api_params={"path": "src/app.py", "side": "RIGHT", "line": True}), False,
     ["  api_params:", '    got:      {"path": "src/app.py", "side": "RIGHT", "line": 3}',
      '    expected: {"path": "src/app.py", "side": "RIGHT", "line": true}']),
    (app_fixture(expected_api_params={"path": "src/\u00e9.py"}), False,
     ["  api_params:", '    got:      {"path": "src/app.py", "side": "RIGHT", "line": 6}',
      '    expected: {"path": "src/\\u00e9.py"}']),
    # GitLab reads the commit hashes from the fixture itself.
    (app_fixture(platform="gitlab", posted_base_sha="b" * 40, posted_head_sha="h" * 40, posted_start_sha=None,
                 expected_api_params={"position_type": "text", "base_sha": "b" * 40, "head_sha": "h" * 40,
                                      "start_sha": None, "new_path": "src/app.py", "old_path": "src/app.py",
                                      "new_line": 6}), True, ["  start_line=6  end_line=6"]),
    # A platform without adapter has null api_params: it matches only null.
    (app_fixture(platform="gerrit", expected_api_params=...), True, ["  start_line=6  end_line=6"]),
    (app_fixture(platform="gerrit"), False,
     ["  api_params:", "    got:      null", '    expected: {"path": "src/app.py", "side": "RIGHT", "line": 6}']),
    # null, not the default, goes to the calculator.
    (app_fixture(diff_snippet=None), False,
     ["  expected: anchored start_line=6", "  got:      status=no_diff  reason=no diff for this file"]),
])
def test_single_fixture_prints_icon_and_detail(fixture_file, record, passed, detail):
    path = fixture_file(record)
    proc = run_critix("position", str(path), cwd=path.parent)
    icon = "\u2705" if passed else "\u274c"
    assert out_lines(proc) == [f"{icon} cases/fixture_case.json", *detail, ""]
    assert proc.returncode == (0 if passed else 1)


def test_fixture_defaults_apply_to_absent_keys_only(fixture_file):
    absent = fixture_file(app_fixture(diff_snippet=..., replacement_line_count=...), "fixture_absent.json")
    null = fixture_file(app_fixture(diff_snippet=None, replacement_line_count=None), "fixture_null.json")
    code = (
        "import sys, pathlib, critix_skill.skill.desk_review as dr\n"
        "real = dr.calculate\n"
        "def spy(**kw):\n"
        "    print(sorted((k, v) for k, v in kw.items() if k != 'file_path'))\n"
        "    return real(**kw)\n"
        "dr.calculate = spy\n"
        "for p in sys.argv[1:]: dr._check_fixture(pathlib.Path(p))\n")
    proc = run_python(code, args=[str(absent), str(null)])
    assert proc.stdout.splitlines() == [
        "[('diff_snippet', ''), ('replacement_line_count', 1), ('reported_line', 6)]",
        "[('diff_snippet', None), ('replacement_line_count', None), ('reported_line', 6)]"]


@pytest.mark.parametrize("content, detail", [
    ("not json", "  invalid JSON: Expecting value: line 1 column 1 (char 0)"),
    ("", "  invalid JSON: Expecting value: line 1 column 1 (char 0)"),
    ("[" * 100000, "  invalid JSON: "),
    (b"\xff\xfe{}", "  cannot decode fixture: "),
    ("[1, 2]", "  fixture is not a JSON object (got array)"),
    ("null", "  fixture is not a JSON object (got null)"),
    ({"platform": "github"}, "  missing required field: file_path\n  missing required field: reported_line"),
    (app_fixture(platform=["github"]), "  platform must be a platform word, got array"),
    (app_fixture(expected_position=5), "  expected_position must be an object or null, got number"),
    (app_fixture(expected_position={"end_line": 6}), "  expected_position lacks start_line"),
    (app_fixture(expected_position={"start_line": 6}), "  expected_position lacks end_line"),
])
def test_fixture_that_cannot_be_compared_fails_with_a_detail(fixture_file, content, detail):
    path = fixture_file(content)
    proc = run_critix("position", str(path))
    lines = out_lines(proc)
    assert lines[0] == "\u274c cases/fixture_case.json"
    assert "\n".join(lines[1:]).startswith(detail)
    assert proc.stderr == ""
    assert proc.returncode == 1


def put_fixture(repo, platform, name, content):
    path = repo.path / FIXTURE_ROOT / platform / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(content if isinstance(content, str) else json.dumps(content))
    return path


def test_all_goes_on_after_failures_in_platform_and_name_order(git_repo):
    put_fixture(git_repo, "bitbucket", "fixture_a.json", app_fixture(platform="gitlab", expected_api_params={
        "position_type": "text", "base_sha": "", "head_sha": "", "start_sha": "", "new_path": "src/app.py",
        "old_path": "src/app.py", "new_line": 6}))
    put_fixture(git_repo, "github", "fixture_2.json", app_fixture(expected_position=None))
    put_fixture(git_repo, "github", "fixture_10.json", "{broken")
    put_fixture(git_repo, "github", "Fixture_3.json", "{}")  # case matters
    put_fixture(git_repo, "github", "fixture_4.txt", "{}")
    (git_repo.path / FIXTURE_ROOT / "github" / "nested").mkdir()
    put_fixture(git_repo, "github", "nested/fixture_5.json", "{}")
    proc = run_critix("position", "--all", cwd=git_repo.path)
    assert out_lines(proc) == [
        "\u274c github/fixture_10.json",
        "  invalid JSON: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)",
        "\u274c github/fixture_2.json",
        "  expected: null (not anchored)",
        f"  got:      anchored start_line=6 api_params={GH_6}",
        "\u2705 bitbucket/fixture_a.json",  # compared through its own platform's adapter
        "", "1/3 passing", ""]
    assert proc.returncode == 1


def test_all_reads_a_directory_named_like_a_fixture_as_a_failing_fixture(git_repo):
    (git_repo.path / FIXTURE_ROOT / "gitlab" / "fixture_dir.json").mkdir(parents=True)
    proc = run_critix("position", "--all", cwd=git_repo.path)
    lines = out_lines(proc)
    assert lines[0] == "\u274c gitlab/fixture_dir.json"
    assert lines[1].startswith("  cannot read fixture: ")
    assert lines[2:] == ["", "0/1 passing", ""]
    assert proc.returncode == 1


@pytest.mark.parametrize("args", [["--all"], ["--all", "ignored-fixture.json"]])
def test_all_without_fixture_directories_passes_empty(git_repo, args):
    proc = run_critix("position", *args, cwd=git_repo.path)
    assert (proc.stdout, proc.returncode) == ("\n0/0 passing\n", 0)


def test_fixture_path_as_typed_wins_over_the_fixtures_directory(git_repo):
    put_fixture(git_repo, "github", "fixture_x.json", app_fixture())
    local = git_repo.path / "github" / "fixture_x.json"
    local.parent.mkdir()
    local.write_text(json.dumps(app_fixture(expected_position=None)))
    proc = run_critix("position", "github/fixture_x.json", cwd=git_repo.path)
    assert out_lines(proc)[:2] == ["\u274c github/fixture_x.json", "  expected: null (not anchored)"]
    local.unlink()
    proc = run_critix("position", "github/fixture_x.json", cwd=git_repo.path)
    assert out_lines(proc) == ["\u2705 github/fixture_x.json", "  start_line=6  end_line=6", ""]
    assert proc.returncode == 0


@pytest.mark.parametrize("argument", ["github/nope.json", "./github//nope.json", "/nonexistent/fixture.json"])
def test_missing_fixture_repeats_the_argument_as_typed(git_repo, argument):
    proc = run_critix("position", argument, cwd=git_repo.path)
    assert (proc.stdout, proc.stderr, proc.returncode) == ("", f"error: fixture not found: {argument}\n", 2)


# ---------------------------------------------------------------- --diff

A_TXT = "".join(f"a{i}\n" for i in range(1, 13))


@pytest.fixture
def diff_file(git_repo, tmp_path):
    """A real diff: data.txt's section first, then a.txt's (a10 changed, hunk
    on new-side lines 7 to 12), then a rename old.txt -> sub/renamed.txt (r5 changed)."""
    git_repo.write("data.txt", "one\n")
    git_repo.write("a.txt", A_TXT)
    git_repo.write("old.txt", "".join(f"r{i}\n" for i in range(1, 6)))
    git_repo.commit_all("base")
    git_repo.write("data.txt", "two\n")
    git_repo.write("a.txt", A_TXT.replace("a10\n", "A10\n"))
    (git_repo.path / "sub").mkdir()
    git_repo.git("mv", "old.txt", "sub/renamed.txt")
    git_repo.write("sub/renamed.txt", "".join(f"r{i}\n" for i in range(1, 5)) + "R5\n")
    git_repo.git("add", "-A")
    text = "".join(git_repo.git("diff", "--cached", "-M", "--", *paths)
                   for paths in (["data.txt"], ["a.txt"], ["old.txt", "sub/renamed.txt"]))
    path = tmp_path / "change.diff"
    path.write_text(text)
    return path


GITHUB_10 = """\
\u2705 a.txt:10  [github]  status=anchored
   reason: line is inside a hunk
   start_line=10  end_line=10
   api_params: {
  "path": "a.txt",
  "side": "RIGHT",
  "line": 10
}
"""

GITLAB_10 = """\
\u2705 a.txt:10  [gitlab]  status=anchored
   reason: line is inside a hunk
   start_line=10  end_line=10
   api_params: {
  "position_type": "text",
  "base_sha": "",
  "head_sha": "",
  "start_sha": "",
  "new_path": "a.txt",
  "old_path": "a.txt",
  "new_line": 10
}
"""

BITBUCKET_10 = """\
\u2705 a.txt:10  [bitbucket]  status=anchored
   reason: line is inside a hunk
   start_line=10  end_line=10
   api_params: {
  "inline": {
    "path": "a.txt",
    "to": 10
  }
}
"""


@pytest.mark.parametrize("platform_args, expected", [
    ([], GITHUB_10),
    (["--platform", "gitlab"], GITLAB_10),
    (["--platform", "bitbucket"], BITBUCKET_10),
    # --diff wins over --all and a fixture path.
    (["--all", "no-such-fixture.json"], GITHUB_10),
])
def test_diff_anchored_line(diff_file, platform_args, expected):
    # a.txt is also a substring of data.txt's header, which comes first.
    proc = run_critix("position", "--diff", diff_file, "--file", "a.txt", "--line", "10", *platform_args)
    assert (proc.stdout, proc.stderr, proc.returncode) == (expected, "", 0)


@pytest.mark.parametrize("file, line, expected", [
    ("a.txt", 2, "\u26a0\ufe0f  a.txt:2  [github]  status=not_in_diff\n"
                 "   reason: line 2 is not a new-side line of any hunk\n"),
    ("sub/renamed.txt", 5, "\u2705 sub/renamed.txt:5  [github]  status=anchored\n"),
    # Found by its old path; comments anchor on the new path only.
    ("old.txt", 5, "\u26a0\ufe0f  old.txt:5  [github]  status=no_diff\n"
                   "   reason: no section of the diff has this file as its new path\n"),
])
def test_diff_line_outside_hunks_and_renamed_file(diff_file, file, line, expected):
    proc = run_critix("position", "--diff", diff_file, "--file", file, "--line", line)
    anchored = expected.startswith("\u2705")
    # Not anchored: exactly the icon line and the reason line.
    assert proc.stdout.startswith(expected) if anchored else proc.stdout == expected
    assert proc.stderr == ""
    assert proc.returncode == (0 if anchored else 1)


@pytest.mark.parametrize("line", ["0", "-1"])
def test_diff_line_zero_is_a_given_line_and_an_invalid_one(diff_file, line):
    proc = run_critix("position", "--diff", diff_file, "--file", "a.txt", "--line", line)
    assert (proc.stdout, proc.stderr, proc.returncode) == (
        f"\u26a0\ufe0f  a.txt:{line}  [github]  status=invalid_line\n"
        f"   reason: reported line {line} is not a positive line number\n", "", 1)


@pytest.mark.parametrize("name", ["t\u00e9st.txt", "tab\there.txt", 'say "hi".txt', "back\\slash.txt"])
def test_diff_anchors_a_file_whose_name_git_quotes(git_repo, tmp_path, name):
    git_repo.write(name, "a\nb\nc\n")
    git_repo.commit_all("base")
    git_repo.write(name, "a\nB\nc\n")
    path = tmp_path / "quoted.diff"
    path.write_text(git_repo.git("-c", "core.quotePath=true", "diff", "main"))
    assert '"b/' in path.read_text()
    proc = run_critix("position", "--diff", path, "--file", name, "--line", "2")
    assert out_lines(proc)[:3] == [f"\u2705 {name}:2  [github]  status=anchored", "   reason: line is inside a hunk",
                                   "   start_line=2  end_line=2"]
    assert proc.returncode == 0


@pytest.mark.parametrize("file", ["missing.txt", "ata.txt", "b/a.txt", "git"])
def test_diff_file_missing_lists_the_diffs_files(diff_file, file):
    proc = run_critix("position", "--diff", diff_file, "--file", file, "--line", "1")
    assert proc.stdout == ""
    assert proc.stderr == (f"error: '{file}' not found in diff.\nFiles in diff:\n"
                           "  data.txt\n  a.txt\n  sub/renamed.txt\n")
    assert proc.returncode == 2


def test_files_in_diff_use_the_diff_maps_keys(tmp_path):
    path = tmp_path / "names.diff"
    path.write_text('diff --git a/my file.txt b/my file.txt\n@@ -1 +1 @@\n-a\n+b\n'
                    'diff --git "a/t\\303\\251st.txt" "b/t\\303\\251st.txt"\n'
                    'diff --git\n')
    proc = run_critix("position", "--diff", path, "--file", "nope", "--line", "1")
    assert proc.stderr == "error: 'nope' not found in diff.\nFiles in diff:\n  my file.txt\n  t\u00e9st.txt\n"
    assert proc.returncode == 2
    # Each listed name finds its section.
    proc = run_critix("position", "--diff", path, "--file", "my file.txt", "--line", "1")
    assert proc.stdout.startswith("\u2705 my file.txt:1  [github]  status=anchored\n")


def test_diff_without_headers_names_no_files(tmp_path):
    path = tmp_path / "plain.diff"
    path.write_text("@@ -1 +1 @@\n-x\n+y\n")
    proc = run_critix("position", "--diff", path, "--file", "x", "--line", "1")
    assert (proc.stdout, proc.stderr, proc.returncode) == ("", "error: 'x' not found in diff.\n", 2)


def test_missing_diff_file_prints_the_normal_path(tmp_path):
    proc = run_critix("position", "--diff", f"{tmp_path}//nope/./x.diff/", "--file", "a", "--line", "1")
    assert (proc.stdout, proc.stderr, proc.returncode) == (
        "", f"error: diff file not found: {tmp_path}/nope/x.diff\n", 2)


def test_diff_with_crlf_endings_anchors(tmp_path):
    path = tmp_path / "crlf.diff"
    path.write_bytes(b"diff --git a/w.txt b/w.txt\r\n--- a/w.txt\r\n+++ b/w.txt\r\n"
                     b"@@ -1,2 +1,3 @@\r\n x\r\n+y\r\n z\r\n")
    proc = run_critix("position", "--diff", path, "--file", "w.txt", "--line", "3")
    assert out_lines(proc)[:3] == ["\u2705 w.txt:3  [github]  status=anchored", "   reason: line is inside a hunk",
                                   "   start_line=3  end_line=3"]
    assert proc.returncode == 0


# ---------------------------------------------------------------- sections

SECTION_CASES = {
    # name: (full diff, file path, expected section)
    "substring_of_other_header": ("diff --git a/data.txt b/data.txt\nD\ndiff --git a/a.txt b/a.txt\nA\n", "a.txt",
                                  "diff --git a/a.txt b/a.txt\nA\n"),
    "fixed_text_is_no_path": ("diff --git a/x b/x\nX\n", "git", ""),
    "rename_by_old_path": ("diff --git a/old.txt b/new.txt\nR\ndiff --git a/z b/z\n", "old.txt",
                           "diff --git a/old.txt b/new.txt\nR\n"),
    "rename_by_new_path": ("diff --git a/old.txt b/new.txt\nR\n", "new.txt", "diff --git a/old.txt b/new.txt\nR\n"),
    "blanks_in_path": ("diff --git a/my file.txt b/my file.txt\nB\n", "my file.txt",
                       "diff --git a/my file.txt b/my file.txt\nB\n"),
    "blank_path_no_partial_match": ("diff --git a/my file.txt b/my file.txt\nB\n", "file.txt", ""),
    "quoted_octal_path": ('diff --git "a/t\\303\\251st.txt" "b/t\\303\\251st.txt"\nQ\n', "t\u00e9st.txt",
                          'diff --git "a/t\\303\\251st.txt" "b/t\\303\\251st.txt"\nQ\n'),
    "quoted_new_side_only": ('diff --git a/plain "b/with\\ttab"\nT\n', "with\ttab",
                             'diff --git a/plain "b/with\\ttab"\nT\n'),
    "crlf_endings_kept": ("diff --git a/w b/w\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n", "w",
                          "diff --git a/w b/w\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n"),
    "text_before_first_header_excluded": ("preamble\ndiff --git a/w b/w\nW\ntrailer", "w",
                                          "diff --git a/w b/w\nW\ntrailer"),
    "last_section_of_a_repeated_file": ("diff --git a/w b/w\n1\ndiff --git a/w b/w\n2\n", "w",
                                        "diff --git a/w b/w\n2\n"),
}


@pytest.fixture(scope="module")
def sections():
    code = (
        "import json, sys\n"
        "import critix_skill.skill.desk_review as dr\n"
        "cases = json.loads(sys.stdin.read())\n"
        "print(json.dumps({k: dr._extract_file_diff(d, p) for k, (d, p, _) in cases.items()}))\n")
    proc = run_python(code, input=json.dumps(SECTION_CASES))
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


@pytest.mark.parametrize("name", sorted(SECTION_CASES))
def test_extract_file_diff_matches_old_or_new_path_exactly(sections, name):
    assert sections[name] == SECTION_CASES[name][2]


@pytest.mark.parametrize("path, label", [
    ("packaging/x/gitlab/fixture_1.json", "gitlab/fixture_1.json"),
    ("/abs/github/fixture_1.json", "github/fixture_1.json"),
    ("../fixture_1.json", "../fixture_1.json"),
    ("fixture_1.json", "fixture_1.json"),
    ("/fixture_1.json", "fixture_1.json"),
])
def test_label_is_the_last_two_components(path, label):
    proc = run_python("import sys, critix_skill.skill.desk_review as dr; print(dr._label(sys.argv[1]))", args=[path])
    assert proc.stdout == label + "\n"
