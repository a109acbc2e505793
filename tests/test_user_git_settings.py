"""The diff a review reads is git's default one, whatever the user's own git
settings and diff environment say: the platforms show that diff, so every
key, section, anchor and hunk must come from it."""

import json
import os
import shutil
import subprocess

import pytest

from conftest import GitRepo, run_critix
from review_support import answer_all, findings_answer, item

APP = [f"value_{n} = {n}" for n in range(1, 41)]
APP[11] = APP[19] = ""  # blank context lines, in both hunks
CHANGED_APP = list(APP)
CHANGED_APP[9] = "value_10 = changed()"   # two changes 12 lines apart
CHANGED_APP[21] = "value_22 = changed()"
MOVED = "".join(f"def f{n}(): return {n}\n" for n in range(1, 31))
SOURCE = "".join(f"source row {n}\n" for n in range(1, 31))


def text(lines):
    return "\n".join(lines) + "\n"


def build_repo(root):
    """Two changes in one file 12 lines apart, a renamed file with an edit, a
    submodule bump, a new file under a non-ASCII folder, and content on which
    the diff algorithms, the indent heuristic and copy detection disagree."""
    sub = GitRepo(root / "sublib")
    sub.path.mkdir(parents=True)
    sub.git("init", "-q", "-b", "main")
    for n in (1, 2):
        sub.write("lib.py", f"version = {n}\n")
        sub.git("-c", "user.email=dev@example.invalid", "-c", "user.name=Dev", "add", "-A")
        sub.git("-c", "user.email=dev@example.invalid", "-c", "user.name=Dev", "commit", "-q", "-m", f"v{n}")
    first = sub.git("rev-parse", "HEAD~1").strip()

    r = GitRepo(root / "repo")
    r.path.mkdir()
    r.git("init", "-q", "-b", "main")
    r.git("config", "user.email", "dev@example.invalid")
    r.git("config", "user.name", "Dev")
    r.write(".gitattributes", "*.py diff=upper\n")
    r.write("app.py", text(APP))
    r.write("old_name.py", MOVED)
    r.write("list.txt", "[\n  1,\n  2,\n]\n[\n  3,\n]\n")
    r.write("order.txt", "a\nb\nc\na\nb\nc\nx\n")
    r.write("src.txt", SOURCE)
    r.git("-c", "protocol.file.allow=always", "submodule", "add", "-q", str(sub.path), "lib/sub")
    r.git("-C", "lib/sub", "checkout", "-q", first)
    r.commit_all("base")

    r.write("app.py", text(CHANGED_APP))
    r.git("mv", "old_name.py", "new_name.py")
    r.write("new_name.py", MOVED.replace("return 5\n", "return five()\n"))
    r.write("list.txt", "[\n  1,\n  2,\n]\n[\n  9,\n]\n[\n  3,\n]\n")
    r.write("order.txt", "x\na\nb\nc\ny\n")
    r.write("src.txt", SOURCE + "source changed\n")
    r.write("copy.txt", SOURCE + "copied\n")
    r.write("donn\u00e9es/nouveau.py", "fresh = True\n")
    r.git("-C", "lib/sub", "checkout", "-q", "main")
    r.git("add", "-A")
    return r


# Each row: settings real users keep, in the repository's own config, plus a
# diff environment and files under .git where the row needs them.
ROWS = {
    "mnemonic prefix": {"config": {"diff.mnemonicPrefix": "true"}},
    "no prefix": {"config": {"diff.noprefix": "true"}},
    # known to a newer git than 2.39, which ignores them
    "own prefixes": {"config": {"diff.srcPrefix": "old/", "diff.dstPrefix": "new/"}, "may_change_nothing": True},
    "less context": {"config": {"diff.context": "1"}},
    "more context": {"config": {"diff.context": "8", "diff.interHunkContext": "10"}},
    "GIT_DIFF_OPTS": {"env": {"GIT_DIFF_OPTS": "--unified=0"}},
    "no renames": {"config": {"diff.renames": "false"}},
    "copies": {"config": {"diff.renames": "copies"}},
    "patience": {"config": {"diff.algorithm": "patience"}},
    "histogram": {"config": {"diff.algorithm": "histogram"}},
    "no indent heuristic": {"config": {"diff.indentHeuristic": "false"}},
    "suppress blank empty": {"config": {"diff.suppressBlankEmpty": "true"}},
    "submodule log": {"config": {"diff.submodule": "log"}},
    "submodule diff": {"config": {"diff.submodule": "diff"}},
    "ignore submodules": {"config": {"diff.ignoreSubmodules": "all"}},
    "ignore this submodule": {"config": {"submodule.lib/sub.ignore": "all"}},
    "textconv by .gitattributes": {"config": {"diff.upper.textconv": "sed s/value/VALUE/"}},
    "textconv by info/attributes": {"config": {"diff.lower.textconv": "sed s/^/converted:/"},
                                    "git_files": {"info/attributes": "*.txt diff=lower\n"}},
    "quote path": {"config": {"core.quotePath": "false"}},
    "abbrev": {"config": {"core.abbrev": "12"}},
    "order file": {"config": {"diff.orderFile": ".git/order"}, "git_files": {"order": "order.txt\nlist.txt\n"}},
    "relative, from a subdirectory": {"config": {"diff.relative": "true"}, "cwd": "donn\u00e9es",
                                      "may_change_nothing": True},  # git's own diff here runs at the top
    "color": {"config": {"color.ui": "always", "color.diff": "always"}},
    "external diff": {"config": {"diff.external": "false"}, "env": {"GIT_EXTERNAL_DIFF": "false"}},
}


def apply_row(repo, row):
    for key, value in row.get("config", {}).items():
        repo.git("config", key, value)
    for rel, content in row.get("git_files", {}).items():
        path = repo.path / ".git" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(content)


def users_own_diff(repo, row):
    """What the user's git shows with the row's settings."""
    env = dict(os.environ, **row.get("env", {}))
    return subprocess.run(["git", "diff", "main"], cwd=repo.path / row.get("cwd", "."), env=env,
                          capture_output=True).stdout


def prepared(repo, jobs, row=None):
    row = row or {}
    if jobs.exists():
        shutil.rmtree(jobs)
    proc = run_critix("prepare", "--jobs-dir", jobs, cwd=repo.path / row.get("cwd", "."), env=row.get("env"))
    assert proc.returncode == 0, proc.stderr
    manifest = json.loads((jobs / "manifest.json").read_text())
    job_texts = {}
    for entry in manifest["agents"]:
        job = json.loads(open(entry["job_file"]).read())
        job_texts[entry["agent"]] = (job["diff_text"], job["user_prompt"])
    return (jobs / "diff_by_file.json").read_bytes(), job_texts


@pytest.fixture(scope="module")
def settings_repo(tmp_path_factory):
    root = tmp_path_factory.mktemp("settings")
    repo = build_repo(root)
    return repo, users_own_diff(repo, {}), prepared(repo, root / "plain")


@pytest.mark.parametrize("name", ROWS)
def test_the_users_git_settings_do_not_change_the_diff(settings_repo, tmp_path, name):
    repo, plain_diff, (plain_map, plain_jobs) = settings_repo
    row = ROWS[name]
    saved_config = (repo.path / ".git" / "config").read_bytes()
    try:
        apply_row(repo, row)
        if not row.get("may_change_nothing"):
            assert users_own_diff(repo, row) != plain_diff, "the row does not change git's own diff"
        diff_map, jobs = prepared(repo, tmp_path / "jobs", row)
    finally:
        (repo.path / ".git" / "config").write_bytes(saved_config)
        for rel in row.get("git_files", {}):
            (repo.path / ".git" / rel).unlink()
    assert diff_map == plain_map
    assert jobs == plain_jobs
    assert sorted(json.loads(plain_map)) == sorted(
        ["app.py", "copy.txt", "donn\u00e9es/nouveau.py", "lib/sub", "list.txt", "new_name.py", "order.txt",
         "src.txt"])


def all_rows_at_once():
    row = {"config": {}, "env": {}, "git_files": {}}
    for each in ROWS.values():
        for part in ("config", "env", "git_files"):
            row[part].update(each.get(part, {}))
        row["cwd"] = each.get("cwd", row.get("cwd", "."))
    row["config"]["diff.context"] = "1"  # the one that loses the line below
    return row


def review(repo, jobs, row=None):
    """prepare, a finding three lines after a change, then consolidate and
    the verified road without verdicts; the outputs of the two roads."""
    prepared(repo, jobs, row)
    answer_all(jobs, findings_answer(item("app.py", 13, issue="three lines after a change")))
    cwd = repo.path / (row or {}).get("cwd", ".")
    env = (row or {}).get("env")
    outputs = []
    for phase in ("consolidate", "classify-and-build-dorvo-jobs", "apply-verdicts-and-finalize"):
        proc = run_critix(phase, "--jobs-dir", jobs, cwd=cwd, env=env)
        assert proc.returncode == 0, proc.stderr
        outputs.append((proc.stdout, proc.stderr))
    return outputs


def test_a_review_under_every_setting_at_once_gives_the_same_report(tmp_path):
    repo = build_repo(tmp_path)
    jobs = tmp_path / "jobs"
    plain = review(repo, jobs)
    report = plain[0][0].splitlines()
    assert "     >>>   13   value_13 = 13" in report
    assert "     Position:   \U0001f4cd anchored  \u2014 line is inside a hunk" in report
    final = plain[2][0]
    assert "left out" not in final and "[1] HIGH \u2014 app.py:13  (ruvak)" in final.splitlines()

    row = all_rows_at_once()
    apply_row(repo, row)
    assert review(repo, jobs, row) == plain


# File attributes are the repository's word on what a file is, not a diff
# setting: a file they mark binary stays a binary section, not reviewed.
# Each row names one place git reads attributes from.
ATTRIBUTE_SOURCES = {
    "none": {},
    ".gitattributes": {"committed": {".gitattributes": "data.txt binary\n"}},
    "info/attributes": {"git_files": {"info/attributes": "data.txt -diff\n"}},
    # a global setting, for this test only: the suite's git sees none
    "core.attributesFile": {"global": "data.txt binary\n"},
}


@pytest.mark.parametrize("source", ATTRIBUTE_SOURCES)
def test_file_attributes_still_mark_a_file_binary(git_repo, tmp_path, source):
    row = ATTRIBUTE_SOURCES[source]
    for rel, content in row.get("committed", {}).items():
        git_repo.write(rel, content)
    git_repo.write("app.py", "a = 1\n")
    git_repo.write("data.txt", "row 1\n")
    git_repo.commit_all("base")
    git_repo.write("app.py", "a = 2\n")
    git_repo.write("data.txt", "row 2\n")
    apply_row(git_repo, row)
    env = None
    if "global" in row:
        attributes = tmp_path / "attributes"
        attributes.write_text(row["global"])
        config = tmp_path / "gitconfig"
        config.write_text(f"[core]\n\tattributesFile = {attributes}\n")
        env = {"GIT_CONFIG_GLOBAL": str(config)}
    jobs = tmp_path / "jobs"
    proc = run_critix("prepare", "--jobs-dir", jobs, cwd=git_repo.path, env=env)
    assert proc.returncode == 0, proc.stderr
    diff_map = json.loads((jobs / "diff_by_file.json").read_text())
    diff_text = json.loads((jobs / "ruvak.json").read_text())["diff_text"]
    reviewed = [x[6:].split(" (")[0] for x in diff_text.splitlines() if x.startswith("File: ")]
    binary = "Binary files a/data.txt and b/data.txt differ\n"
    if source == "none":
        assert "+row 2\n" in diff_map["data.txt"] and reviewed == ["app.py", "data.txt"]
    else:
        assert diff_map["data.txt"].endswith(binary) and reviewed == ["app.py"]
