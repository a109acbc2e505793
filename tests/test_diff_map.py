"""The per-file diff map: sections cut at "diff --git" lines, keyed by the
path the header names (blanks and git's quoted paths included)."""

import json

import pytest

import critix_skill.skill.desk_review as dr


def H(rest, end="\n"):
    return "diff --git " + rest + end


@pytest.mark.parametrize("diff, expected", [
    ("", {}),
    ("no header here\n+x\n", {}),
    # text before the first header belongs to no section
    ("preamble\n" + H("a/x b/x") + "+1\n", {"x": H("a/x b/x") + "+1\n"}),
    # two and three tokens give no key: the section is lost up to the next header
    ("diff --git\n+lost\n" + H("a/y b/y") + "+2\n", {"y": H("a/y b/y") + "+2\n"}),
    (H("a/only") + "+lost\n", {}),
    # a last token of exactly "b/" gives no key
    (H("a/ b/") + "+lost\n", {}),
    # no prefixes: the bare new path; other prefixes are kept
    (H("x.py x.py"), {"x.py": H("x.py x.py")}),
    (H("i/x.py w/x.py"), {"w/x.py": H("i/x.py w/x.py")}),
    # equal halves with blanks name the whole path
    (H("a/dir name/my file.txt b/dir name/my file.txt") + "+1\n",
     {"dir name/my file.txt": H("a/dir name/my file.txt b/dir name/my file.txt") + "+1\n"}),
    (H("a/x b/y b/x b/y"), {"x b/y": H("a/x b/y b/x b/y")}),
    # unequal halves with blanks (a rename): the last token, as before
    (H("a/old name b/new name"), {"name": H("a/old name b/new name")}),
    # git's C-quoted paths are unquoted, octal escapes as UTF-8 bytes
    (H('"a/\\303\\274.txt" "b/\\303\\274.txt"'), {"\u00fc.txt": H('"a/\\303\\274.txt" "b/\\303\\274.txt"')}),
    (H('"a/q\\"t\\\\x\\ty" "b/q\\"t\\\\x\\ty"'), {'q"t\\x\ty': H('"a/q\\"t\\\\x\\ty" "b/q\\"t\\\\x\\ty"')}),
    (H('a/plain "b/ren\\303\\251"'), {"ren\u00e9": H('a/plain "b/ren\\303\\251"')}),
    # a header alone is a section; the last one may end without a terminator
    (H("a/x b/x") + H("a/z b/z", end=""), {"x": H("a/x b/x"), "z": H("a/z b/z", end="")}),
])
def test_keys_and_sections(diff, expected):
    result = dr._build_diff_by_file(diff)
    assert result == expected
    assert list(result) == list(expected)


def test_same_key_twice_keeps_first_place_and_later_section():
    first, other, second = H("a/t b/t") + "deleted file mode 100644\n", H("a/u b/u"), H("a/t b/t") + "new file\n"
    result = dr._build_diff_by_file(first + other + second)
    assert list(result.items()) == [("t", second), ("u", other)]


@pytest.mark.parametrize("inner", [
    " diff --git a/y b/y\n",   # indented
    "Diff --git a/y b/y\n",    # other case
    "+diff --git a/y b/y\n",   # an added line of a diff about diffs
])
def test_lines_that_are_no_header_stay_in_the_section(inner):
    diff = H("a/x b/x") + inner + "+tail\n"
    assert dr._build_diff_by_file(diff) == {"x": diff}


RARE_BOUNDARIES = ["\x0c", "\x0b", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029", "\r"]


@pytest.mark.parametrize("boundary", RARE_BOUNDARIES)
def test_rare_line_boundaries_never_open_a_section(boundary):
    # git starts a header only after a line feed: whatever follows a rarer
    # boundary, even text that reads as a header, stays in its line.
    kept = H("a/x b/x") + "+form" + boundary + "feed\n"
    assert dr._build_diff_by_file(kept) == {"x": kept}
    for imitated in ("a/y b/y", "a/x b/x"):
        diff = H("a/x b/x") + "+a" + boundary + H(imitated) + "+b\n" + H("a/z b/z") + "+c\n"
        assert dr._build_diff_by_file(diff) == {"x": diff[:diff.rindex("diff --git")], "z": H("a/z b/z") + "+c\n"}


@pytest.mark.parametrize("boundary", RARE_BOUNDARIES)
def test_header_line_ends_only_at_a_line_feed(boundary):
    # A rarer boundary in a name is a character of the name (quotePath=false
    # writes such names bare).
    name = "p" + boundary + "q"
    diff = H(f"a/{name} b/{name}") + "+x\n"
    assert dr._build_diff_by_file(diff) == {name: diff}


def test_header_ended_by_crlf_keys_without_the_carriage_return():
    diff = H("a/x b/x", end="\r\n") + "+1\r\n"
    assert dr._build_diff_by_file(diff) == {"x": diff}


def test_real_git_diff_is_cut_without_loss(git_repo):
    git_repo.write("src/app.py", "print(1)\n")
    git_repo.write("with space/f i le.txt", "a\n")
    git_repo.write("\u00e9t\u00e9.md", "x\n")
    git_repo.write("crlf.txt", "one\r\ntwo\r\n", newline="")
    git_repo.commit_all()
    git_repo.write("src/app.py", "print(2)\n")
    git_repo.write("with space/f i le.txt", "b\n")
    git_repo.write("\u00e9t\u00e9.md", "y\n")
    git_repo.write("crlf.txt", "one\r\nTWO\r\n", newline="")
    git_repo.git("mv", "README.md", "docs.md")
    diff = git_repo.git("diff", "HEAD")
    result = dr._build_diff_by_file(diff)
    assert sorted(result) == sorted(["src/app.py", "with space/f i le.txt", "\u00e9t\u00e9.md", "crlf.txt",
                                     "docs.md"])
    assert "".join(result.values()) == diff[diff.index("diff --git"):]


def test_map_round_trips_through_json_with_escapes(tmp_path):
    diff = H("a/n b/n") + "+caf\u00e9 \U0001f600 \"q\" \\ \t\x01\n"
    result = dr._build_diff_by_file(diff)
    text = json.dumps(result, indent=2, ensure_ascii=True)
    assert "\\u00e9" in text and "\\ud83d\\ude00" in text
    assert json.loads(text) == result


def test_rejects_what_is_not_text():
    with pytest.raises(TypeError):
        dr._build_diff_by_file(b"diff --git a/x b/x\n")


# ---------------------------------------------------------------- tool scope

OPENING = ("Available tools: Read, Grep, Glob (read-only) plus Write for your output file. Focus your review on "
           "the file paths listed below (the files modified in this PR) and anchor every finding to one of them; "
           "findings against paths outside this list are invalid. You may read other repository paths for "
           "read-only verification where guard_rails.md requires it (missing-symbol claims, cross-file impact).")


@pytest.mark.parametrize("files, ending", [
    ([], "\n\nFiles modified in this PR: (none)"),
    (["a.py"], "\n\nFiles modified in this PR:\n  - a.py"),
    # listed as received: no sorting, quoting or de-duplication
    (["z y.txt", '"q".md', "a.py", "a.py"],
     '\n\nFiles modified in this PR:\n  - z y.txt\n  - "q".md\n  - a.py\n  - a.py'),
])
def test_tool_scope_text(files, ending):
    assert dr._build_tool_scope_constraint(files) == OPENING + ending
