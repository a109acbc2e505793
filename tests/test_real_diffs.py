"""Diffs as real projects make them: line numbers where a line holds a lone
carriage return, file names git writes with blanks, tabs and non-ASCII
characters, renames and copies, saved diffs whose bytes are not all text,
and changed lines that imitate a file header. prepare, the report and
`position --diff` must agree with git."""

import json
import os
import subprocess

import pytest

from conftest import run_critix, run_python
from review_support import answer_all, findings_answer, item

BASE = "".join(f"line{n}\n" for n in range(1, 8))
CHANGED = "line1\nli\rne2\nline3\nline4 changed\nline5\nline6\nline7\n"


def write_bytes(repo, rel, data):
    p = repo.path / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_bytes(data)


def prepare(repo, jobs, *args):
    proc = run_critix("prepare", "--jobs-dir", jobs, *args, cwd=repo.path)
    assert proc.returncode == 0, proc.stderr
    return proc


# ------------------------------------------------------- lone carriage return


@pytest.fixture
def cr_repo(git_repo):
    write_bytes(git_repo, "notes.txt", BASE.encode())
    write_bytes(git_repo, "win.txt", BASE.replace("\n", "\r\n").encode())
    git_repo.commit_all("base")
    write_bytes(git_repo, "notes.txt", CHANGED.encode())
    write_bytes(git_repo, "win.txt", CHANGED.replace("li\rne2", "line2").replace("\n", "\r\n").encode())
    return git_repo


def test_a_lone_carriage_return_is_a_character_of_its_line(cr_repo, tmp_path):
    jobs = tmp_path / "jobs"
    prepare(cr_repo, jobs)
    diff_map = json.loads((jobs / "diff_by_file.json").read_text())
    assert "+li\rne2\n" in diff_map["notes.txt"]
    # Windows line ends still become line feeds
    assert "\r" not in diff_map["win.txt"] and "+line4 changed\n" in diff_map["win.txt"]
    job = json.loads((jobs / "ruvak.json").read_text())
    assert "+li\rne2\n" in job["diff_text"]

    answer_all(jobs, findings_answer(item("notes.txt", 4, issue="on line 4"), item("win.txt", 4, issue="crlf")))
    proc = run_critix("consolidate", "--jobs-dir", jobs, cwd=cr_repo.path)
    assert proc.returncode == 0, proc.stderr
    report = proc.stdout.splitlines()
    # The hunk context numbers lines as git does and shows the CR escaped.
    assert "     >>>    4 + line4 changed" in report
    assert "            2 + li\\rne2" in report
    assert "            3   line3" in report
    assert report.count("     >>>    4 + line4 changed") == 2  # notes.txt and win.txt alike

    # The verified road's snapshot takes the same line as the finding's snippet.
    proc = run_critix("classify-and-build-dorvo-jobs", "--jobs-dir", jobs, cwd=cr_repo.path)
    assert proc.returncode == 0, proc.stderr
    snapshot = json.loads((jobs / "consolidated_findings_snapshot.json").read_text())
    assert [s["snippet"] for s in snapshot] == ["+line4 changed", "+line4 changed"]

    # position on the saved diff (read without translation) agrees.
    saved = tmp_path / "change.diff"
    saved.write_bytes(cr_repo.git("diff", "main").encode())
    for name in ("notes.txt", "win.txt"):
        pos = run_critix("position", "--diff", saved, "--file", name, "--line", "4", cwd=cr_repo.path)
        assert pos.returncode == 0, pos.stdout + pos.stderr
        assert "   start_line=4  end_line=4" in pos.stdout.splitlines()


# ------------------------------------------------------- names git gives files


@pytest.fixture
def names_repo(git_repo):
    r = git_repo
    r.git("config", "diff.renames", "copies")
    names = ["NOTES.md", "a b.txt", "top.txt", "keep me.txt", "gone file.txt", "tab\tname.txt",
             "\u00e9t\u00e9 x.txt", "mode me.sh", "src.txt", "x b/y.txt", "plain.txt"]
    # Each file its own text, so git pairs renames and copies as made here.
    texts = {name: "".join(f"{name} row {n}\n" for n in range(30)) for name in names}
    for name, text in texts.items():
        r.write(name, text)
    r.commit_all("base")
    r.git("mv", "NOTES.md", "HISTORY NOTES.md")
    r.git("mv", "a b.txt", "c d.txt")
    r.write("c d.txt", texts["a b.txt"] + "more\n")
    (r.path / "my dir").mkdir()
    r.git("mv", "top.txt", "my dir/top.txt")
    r.write("my dir/top.txt", "moved\n" + texts["top.txt"])
    r.write("keep me.txt", texts["keep me.txt"] + "kept\n")
    r.git("rm", "-q", "gone file.txt")
    r.write("tab\tname.txt", texts["tab\tname.txt"] + "tabbed\n")
    r.git("mv", "\u00e9t\u00e9 x.txt", "\u00fc y.txt")
    os.chmod(r.path / "mode me.sh", 0o755)
    r.write("src.txt", texts["src.txt"] + "source changed\n")
    r.write("copy of src.txt", texts["src.txt"] + "copied\n")
    r.git("mv", "x b/y.txt", "z.txt")
    r.write("new dir/added file.txt", "fresh\n")
    r.write("plain.txt", texts["plain.txt"].replace("row 3\n", "row three\n"))
    r.git("add", "-A")
    return r


def test_diff_map_keys_are_gits_own_file_names(names_repo, tmp_path):
    jobs = tmp_path / "jobs"
    prepare(names_repo, jobs)
    keys = list(json.loads((jobs / "diff_by_file.json").read_text()))
    listed = names_repo.git("-c", "core.quotePath=false", "diff", "--name-only", "-z", "main").split("\0")[:-1]
    assert keys == listed
    assert {"HISTORY NOTES.md", "c d.txt", "my dir/top.txt", "gone file.txt", "tab\tname.txt", "\u00fc y.txt",
            "mode me.sh", "copy of src.txt", "z.txt", "new dir/added file.txt"} <= set(keys)
    # every reviewer is told the files by the same names
    prompt = json.loads((jobs / "ruvak.json").read_text())["user_prompt"]
    assert "\n  - HISTORY NOTES.md" in prompt and "\n  - c d.txt" in prompt


def test_findings_on_renamed_files_are_in_the_diff(names_repo, tmp_path):
    jobs = tmp_path / "jobs"
    prepare(names_repo, jobs)
    answer_all(jobs, findings_answer(item("c d.txt", 31, issue="renamed and edited"),
                                     item("my dir/top.txt", 1, issue="moved")))
    proc = run_critix("consolidate", "--jobs-dir", jobs, cwd=names_repo.path)
    assert proc.returncode == 0, proc.stderr
    assert "no_diff" not in proc.stdout and "not in diff" not in proc.stderr, proc.stdout
    assert "     >>>   31 + more" in proc.stdout.splitlines()
    assert "     >>>    1 + moved" in proc.stdout.splitlines()


def test_position_finds_each_file_by_new_or_old_name(names_repo, tmp_path):
    # The user's own diff (diff.renames=copies: a copy section too), which
    # position reads as saved; the map is built from the same text.
    saved = tmp_path / "change.diff"
    saved.write_bytes(names_repo.git("diff", "main").encode())
    assert "\ncopy to copy of src.txt\n" in saved.read_text()
    code = (
        "import json, sys\n"
        "import critix_skill.skill.desk_review as dr\n"
        "saved, names = json.loads(sys.stdin.read())\n"
        "full = open(saved, newline='').read()\n"
        "diff_map = dr._build_diff_by_file(full)\n"
        "names = names + [n for n in diff_map if n not in names]\n"
        "print(json.dumps([diff_map, {n: dr._extract_file_diff(full, n) for n in names}]))\n")
    lookups = {"NOTES.md": "HISTORY NOTES.md", "a b.txt": "c d.txt", "top.txt": "my dir/top.txt",
               "\u00e9t\u00e9 x.txt": "\u00fc y.txt", "x b/y.txt": "z.txt"}
    proc = run_python(code, input=json.dumps([str(saved), list(lookups)]))
    assert proc.returncode == 0, proc.stderr
    diff_map, found = json.loads(proc.stdout)
    lookups.update({name: name for name in diff_map})
    assert {name: found[name] for name in lookups} == {name: diff_map[key] for name, key in lookups.items()}
    # "y.txt" and "b" are words of a header, not names of a file in it
    missing = run_critix("position", "--diff", saved, "--file", "y.txt", "--line", "1", cwd=names_repo.path)
    assert missing.returncode == 2
    assert missing.stderr.splitlines()[2:] == [f"  {k}" for k in diff_map]


def test_a_name_with_a_line_feed_stays_on_its_line(git_repo, tmp_path):
    name = "two\nlines.py"
    git_repo.write(name, "a = 1\nb = 2\nc = 3\n")
    git_repo.commit_all("base")
    git_repo.write(name, "a = 1\nb = two()\nc = 3\n")
    jobs = tmp_path / "jobs"
    prepare(git_repo, jobs)
    # the stored files keep the real name
    assert name in json.loads((jobs / "diff_by_file.json").read_text())
    answer_all(jobs, findings_answer(item(name, 2, issue="two() is undefined")))
    proc = run_critix("consolidate", "--jobs-dir", jobs, cwd=git_repo.path)
    assert proc.returncode == 0, proc.stderr
    report = proc.stdout.splitlines()
    assert "[1] HIGH \u2014 two\\nlines.py:2  (ruvak)" in report
    assert '       api_params: {"path": "two\\nlines.py", "side": "RIGHT", "line": 2}' in report

    saved = tmp_path / "change.diff"
    saved.write_bytes(git_repo.git("diff", "main").encode())
    pos = run_critix("position", "--diff", saved, "--file", name, "--line", "2", cwd=git_repo.path)
    assert (pos.returncode, pos.stderr) == (0, "")
    assert pos.stdout.splitlines()[0] == "\u2705 two\\nlines.py:2  [github]  status=anchored"
    missing = run_critix("position", "--diff", saved, "--file", "no\nne.py", "--line", "2", cwd=git_repo.path)
    assert (missing.returncode, missing.stdout) == (2, "")
    assert missing.stderr == "error: 'no\\nne.py' not found in diff.\nFiles in diff:\n  two\\nlines.py\n"


# ------------------------------------------------------- a file that changes type


@pytest.mark.parametrize("becomes", ["link", "file"])
def test_position_reads_the_section_the_diff_map_holds_for_a_changed_type(git_repo, tmp_path, becomes):
    # git writes a type change as a deletion and an addition under one header;
    # the second is what the work tree holds, and both commands read that one.
    target = git_repo.write("target.txt", "t1\nt2\n")
    body = "".join(f"row {n}\n" for n in range(1, 6))
    if becomes == "link":
        git_repo.write("kind.txt", body)
    else:
        os.symlink("target.txt", git_repo.path / "kind.txt")
    git_repo.commit_all("base")
    (git_repo.path / "kind.txt").unlink()
    if becomes == "link":
        os.symlink(target.name, git_repo.path / "kind.txt")
        line, added = 1, "+target.txt\n"
    else:
        git_repo.write("kind.txt", body)
        line, added = 4, "+row 4\n"
    saved = tmp_path / "change.diff"
    saved.write_bytes(git_repo.git("diff", "main").encode())
    assert saved.read_text().count("diff --git a/kind.txt b/kind.txt\n") == 2

    jobs = tmp_path / "jobs"
    prepare(git_repo, jobs)
    section = json.loads((jobs / "diff_by_file.json").read_text())["kind.txt"]
    assert section.startswith("diff --git a/kind.txt b/kind.txt\nnew file mode") and added in section

    pos = run_critix("position", "--diff", saved, "--file", "kind.txt", "--line", line, cwd=git_repo.path)
    assert (pos.returncode, pos.stderr) == (0, "")
    assert pos.stdout.splitlines()[:3] == [f"\u2705 kind.txt:{line}  [github]  status=anchored",
                                           "   reason: line is inside a hunk",
                                           f"   start_line={line}  end_line={line}"]


# ------------------------------------------------------- saved diffs that are not text


def test_position_on_a_saved_diff_with_bytes_that_are_not_text(tmp_path):
    good = b"diff --git a/ok.py b/ok.py\n--- a/ok.py\n+++ b/ok.py\n@@ -1,2 +1,2 @@\n x\n-y\n+z \xe2\x80\x94 fine\n"
    bad = (b"diff --git a/latin.txt b/latin.txt\n--- a/latin.txt\n+++ b/latin.txt\n@@ -1 +1 @@\n-a\n"
           b"+caf\xe9 \xe2\n")
    saved = tmp_path / "saved.diff"
    saved.write_bytes(bad + good)
    proc = run_critix("position", "--diff", saved, "--file", "ok.py", "--line", "2")
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == "warning: bytes that are not valid text shown as U+FFFD in: latin.txt\n"
    assert "   start_line=2  end_line=2" in proc.stdout.splitlines()
    also = run_critix("position", "--diff", saved, "--file", "latin.txt", "--line", "1")
    assert also.returncode == 0 and also.stdout.startswith("\u2705 latin.txt:1")


# ------------------------------------------------------- content that imitates a header


@pytest.mark.parametrize("boundary", ["\x0c", "\x0b", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029", "\r"])
@pytest.mark.parametrize("imitated", ["auth.py", "ghost.py"])  # a file of the change, a path outside it
def test_a_changed_line_that_imitates_a_header_stays_in_its_file(git_repo, tmp_path, boundary, imitated):
    git_repo.write("auth.py", "def login():\n    return True\n")
    git_repo.write("other.py", "x = 1\n")
    git_repo.commit_all("base")
    git_repo.write("auth.py", "def login():\n    return check()\n")
    git_repo.write("other.py", f"x = 1{boundary}diff --git a/{imitated} b/{imitated}\ny = 2\n", newline="")
    jobs = tmp_path / "jobs"
    prepare(git_repo, jobs)

    def gits(*args):
        return subprocess.run(["git", *args], cwd=git_repo.path, check=True, capture_output=True).stdout.decode()

    diff_map = json.loads((jobs / "diff_by_file.json").read_text())
    assert list(diff_map) == gits("diff", "--name-only", "-z", "main").split("\0")[:-1] == ["auth.py", "other.py"]
    for key, section in diff_map.items():
        assert section == gits("diff", "main", "--", key)

    answer_all(jobs, findings_answer(item("auth.py", 2, issue="the real edit")))
    for phase in ("consolidate", "classify-and-build-dorvo-jobs"):
        proc = run_critix(phase, "--jobs-dir", jobs, cwd=git_repo.path)
        assert proc.returncode == 0, proc.stderr
        assert "no_diff" not in proc.stdout
    final = run_critix("apply-verdicts-and-finalize", "--jobs-dir", jobs, cwd=git_repo.path)
    assert final.returncode == 0, final.stderr
    assert "left out" not in final.stdout
    assert "[1] HIGH \u2014 auth.py:2  (ruvak)" in final.stdout.splitlines()

    saved = tmp_path / "change.diff"
    saved.write_bytes(gits("diff", "main").encode())
    pos = run_critix("position", "--diff", saved, "--file", "auth.py", "--line", "2", cwd=git_repo.path)
    assert pos.returncode == 0, pos.stdout + pos.stderr
    assert "   start_line=2  end_line=2" in pos.stdout.splitlines()
