"""The prepare phase, run as the agent host runs it: `critix desk-review
prepare` in a real git work tree, checked through the files it leaves."""

import json
import os
import stat
import textwrap
from pathlib import Path

import pytest

from conftest import run_critix, run_python
from critix_core.core.agent_loader import _REVIEW_INSTRUCTIONS

REVIEWERS = ["pessa", "ruvak", "tivor", "yelta"]  # the loader's order: by file name

CLOSING = ("\n\nIMPORTANT: Your ONLY task is to review the diff above and output the three-state JSON envelope "
           "(findings | clean | error) per the contract above. Do NOT emit a bare findings array \u2014 that is the "
           "legacy shape and will be rejected as invalid_response_schema. Do NOT use the Agent tool. Do NOT spawn "
           "other agents. Do NOT make any HTTP requests to api.anthropic.com or any other external API. Produce "
           "your output using only the diff text provided above, then write your JSON envelope to the output file "
           "using the Write tool.\n\n")


def lines(proc):
    return proc.stdout.splitlines()


def prepare(repo, *args, tmpdir=None):
    env = {"TMPDIR": str(tmpdir)} if tmpdir else None
    return run_critix("prepare", *args, cwd=repo.path, env=env)


@pytest.fixture
def review_repo(git_repo):
    """Staged, unstaged, renamed, deleted, CRLF, non-ASCII and lock-file changes."""
    r = git_repo
    r.write("app/main.py", "def f():\n    return 1\n")
    r.write("app/util.py", "X = 1\n")
    r.write("old_name.py", "moved = True\n")
    r.write("gone.txt", "bye\n")
    r.write("win.txt", "a\r\nb\r\n", newline="")
    r.write("package-lock.json", "{}\n")
    r.write("notes/\u00e9t\u00e9.md", "caf\u00e9\n")
    r.commit_all("base")
    r.write("app/main.py", "def f():\n    return 2\n")
    r.git("add", "app/main.py")                       # staged
    r.write("app/util.py", "X = 2\n")                  # unstaged
    r.git("mv", "old_name.py", "new_name.py")
    r.git("rm", "-q", "gone.txt")
    r.write("win.txt", "a\r\nB\r\n", newline="")
    r.write("package-lock.json", '{"v": 2}\n')
    r.write("notes/\u00e9t\u00e9.md", "cr\u00e8me\n")
    return r


ALL_FILES = ["app/main.py", "app/util.py", "gone.txt", "new_name.py", "notes/\u00e9t\u00e9.md", "package-lock.json",
             "win.txt"]


def test_review_writes_job_files_map_and_manifest(review_repo, tmp_path):
    jobs = tmp_path / "jobs"
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    proc = prepare(review_repo, "--jobs-dir", jobs, tmpdir=tmpdir)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    assert lines(proc) == (
        ["[critix] prepare  diffing against main ...", "[critix] prepare  6 file(s) to review  (1 excluded)"]
        + [f"[critix] prepare  agent={a}  job={a}.json  output={a}_output.json" for a in REVIEWERS]
        + [f"[critix] prepare  done  jobs_dir={jobs}  agents=4  files=6"])

    entries = ",\n".join(f'    {{\n      "agent": "{a}",\n      "job_file": "{jobs}/{a}.json",\n'
                         f'      "output_file": "{jobs}/{a}_output.json"\n    }}' for a in REVIEWERS)
    manifest = (jobs / "manifest.json").read_bytes().decode("ascii")
    assert manifest == ('{\n  "base": "main",\n  "platform": "github",\n  "files_reviewed": 6,\n  "agents": [\n'
                        + entries + "\n  ]\n}")
    assert sorted(p.name for p in jobs.iterdir()) == sorted(
        ["manifest.json", "diff_by_file.json"] + [f"{a}.json" for a in REVIEWERS])

    # The parser's copy of the diff is gone once it has been read.
    raw = review_repo.git("diff", "main")
    assert list(tmpdir.iterdir()) == []

    by_file_text = (jobs / "diff_by_file.json").read_bytes().decode("ascii")
    assert not by_file_text.endswith("\n") and "\\u00e9" in by_file_text
    by_file = json.loads(by_file_text)
    assert sorted(by_file) == ALL_FILES
    assert "".join(by_file.values()) == raw
    assert "\r" not in by_file["win.txt"] and "-b\n+B\n" in by_file["win.txt"]

    jobs_read = {}
    for a in REVIEWERS:
        text = (jobs / f"{a}.json").read_bytes().decode("ascii")
        assert not text.endswith("\n") and text.startswith('{\n  "agent_name": ')
        jobs_read[a] = json.loads(text)
    first = jobs_read["pessa"]
    assert list(first) == ["agent_name", "system_prompt", "diff_text", "user_prompt"]
    for a, job in jobs_read.items():
        assert job["agent_name"] == a
        assert job["system_prompt"].startswith("The code diff above is what you must review. You are ")
        assert (job["diff_text"], job["user_prompt"]) == (first["diff_text"], first["user_prompt"])
    assert len({job["system_prompt"] for job in jobs_read.values()}) == 4

    # The diff text covers the reviewed files; the tool scope lists every file of the diff.
    assert "package-lock.json" not in first["diff_text"]
    assert "File: new_name.py (renamed from old_name.py)" in first["diff_text"]
    assert "+cr\u00e8me" in first["diff_text"]
    scope = first["user_prompt"].split(CLOSING)
    assert scope[0] == ("Carefully review the code diff for bugs, security issues, performance problems, and code "
                        "quality concerns. " + _REVIEW_INSTRUCTIONS)
    assert scope[1].endswith("\n\nFiles modified in this PR:\n" + "\n".join(f"  - {f}" for f in ALL_FILES))


def make_repo(git_repo, files):
    for path in files:
        git_repo.write(path, "v1\n")
    git_repo.commit_all("base")
    for path in files:
        git_repo.write(path, "v2\n")
    return git_repo


FILTER_FILES = ["src/a.py", "src/deep/b.py", "c.PY", "docs/x.md", "yarn.lock"]


@pytest.mark.parametrize("patterns, reviewed", [
    (["*.py"], ["src/a.py", "src/deep/b.py"]),               # a star crosses directories
    (["src/*"], ["src/a.py", "src/deep/b.py"]),
    (["*.PY"], ["c.PY"]),                                    # letter case must agree
    (["docs/?.md", "c.PY"], ["c.PY", "docs/x.md"]),
    (["[!s]*"], ["c.PY", "docs/x.md"]),
    (["*.lock"], []),                                        # patterns never bring back an excluded file
])
def test_file_filters(git_repo, tmp_path, patterns, reviewed):
    make_repo(git_repo, FILTER_FILES)
    jobs = tmp_path / "jobs"
    proc = prepare(git_repo, "--jobs-dir", jobs, "--files", *patterns)
    assert proc.returncode == 0, proc.stderr
    out = lines(proc)
    assert out[1] == f"[critix] prepare  {len(reviewed)} file(s) matched filters  ({5 - len(reviewed)} skipped)"
    assert not any("file(s) to review" in line for line in out)
    if not reviewed:
        assert out[2:] == ["[critix] prepare  nothing to review"]
        return
    assert out[-1].endswith(f"  files={len(reviewed)}")
    manifest = json.loads((jobs / "manifest.json").read_text())
    assert manifest["files_reviewed"] == len(reviewed)
    diff_text = json.loads((jobs / "ruvak.json").read_text())["diff_text"]
    assert [line[6:].split(" (")[0] for line in diff_text.splitlines() if line.startswith("File: ")] == reviewed


def test_without_filters_and_with_empty_base(git_repo, tmp_path):
    make_repo(git_repo, FILTER_FILES)
    proc = prepare(git_repo, "--jobs-dir", tmp_path / "j", "--base", "")
    assert lines(proc)[:2] == ["[critix] prepare  diffing against main ...",
                               "[critix] prepare  4 file(s) to review  (1 excluded)"]
    assert json.loads((tmp_path / "j" / "manifest.json").read_text())["base"] == "main"


@pytest.mark.parametrize("case", ["no changes", "nothing matched"])
def test_early_returns_write_nothing(git_repo, tmp_path, case):
    if case == "nothing matched":
        make_repo(git_repo, ["a.py", "b.py"])
    jobs = tmp_path / "deep" / "jobs"
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    proc = prepare(git_repo, "--jobs-dir", jobs, "--files", "*.rs", tmpdir=tmpdir)
    assert proc.returncode == 0 and proc.stderr == ""
    if case == "no changes":
        assert lines(proc) == ["[critix] prepare  diffing against main ...",
                               "[critix] prepare  no changes relative to main"]
        assert list(tmpdir.iterdir()) == []
    else:
        assert lines(proc) == ["[critix] prepare  diffing against main ...",
                               "[critix] prepare  0 file(s) matched filters  (2 skipped)",
                               "[critix] prepare  nothing to review"]
        assert list(tmpdir.iterdir()) == []
    assert jobs.is_dir() and list(jobs.iterdir()) == []


@pytest.mark.parametrize("case", ["no changes", "nothing matched", "failing base"])
def test_early_return_into_an_earlier_review_records_an_empty_one(git_repo, tmp_path, case):
    # The host reads manifest.json after prepare: an earlier review's jobs
    # must not read as this run's. A prepare that fails writes nothing.
    args = {"no changes": [], "nothing matched": ["--files", "*.rs"], "failing base": ["--base", "nope"]}[case]
    if case != "no changes":
        make_repo(git_repo, ["a.py"])
    jobs = tmp_path / "jobs"
    jobs.mkdir()
    (jobs / "manifest.json").write_text("earlier")
    (jobs / "diff_by_file.json").write_text("earlier map")
    (jobs / "ruvak_output.json").write_text("an earlier answer")
    proc = prepare(git_repo, "--jobs-dir", jobs, "--platform", "gitlab", *args)
    assert proc.returncode == (1 if case == "failing base" else 0)
    assert sorted(p.name for p in jobs.iterdir()) == ["diff_by_file.json", "manifest.json", "ruvak_output.json"]
    assert (jobs / "ruvak_output.json").read_text() == "an earlier answer"
    if case == "failing base":
        assert (jobs / "manifest.json").read_text() == "earlier"
        assert (jobs / "diff_by_file.json").read_text() == "earlier map"
        return
    assert (jobs / "manifest.json").read_text() == json.dumps(
        {"base": "main", "platform": "gitlab", "files_reviewed": 0, "agents": []}, indent=2)
    assert (jobs / "diff_by_file.json").read_text() == "{}"
    # the map first, as a normal run writes them
    assert os.stat(jobs / "diff_by_file.json").st_mtime_ns <= os.stat(jobs / "manifest.json").st_mtime_ns


@pytest.mark.parametrize("base, message", [
    ("nope", "fatal: bad revision 'nope'"),
    # the base is a revision, never an option that would make git write a file
    ("--output=OUT", "fatal: bad revision '--output=OUT'"),
    # a line feed stays inside the engine's own lines
    ("main\n[critix] prepare  forged", "fatal: bad revision 'main"),
])
def test_failing_git_diff_is_an_error(git_repo, tmp_path, base, message):
    make_repo(git_repo, ["a.py"])
    base = base.replace("OUT", str(tmp_path / "written"))
    message = message.replace("OUT", str(tmp_path / "written"))
    jobs = tmp_path / "jobs"
    proc = prepare(git_repo, "--jobs-dir", jobs, f"--base={base}")
    assert proc.returncode == 1
    shown = base.replace("\n", "\\n")
    assert proc.stderr == f"error: git diff against {shown} failed: {message}\n"
    assert lines(proc) == [f"[critix] prepare  diffing against {shown} ..."]
    assert jobs.is_dir() and list(jobs.iterdir()) == []
    assert not (tmp_path / "written").exists()


def test_a_diff_the_default_encoding_cannot_hold_leaves_no_temporary_file(git_repo, tmp_path):
    # ASCII text files: the diff's non-ASCII bytes become U+FFFD, which the
    # parser's temporary file cannot hold.
    make_repo(git_repo, ["a.py"])
    git_repo.write("a.py", "caf\u00e9 = 2\n")
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    proc = run_critix("prepare", "--jobs-dir", tmp_path / "jobs", cwd=git_repo.path,
                      env={"TMPDIR": str(tmpdir), "LC_ALL": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0"})
    assert proc.returncode == 1
    assert proc.stderr.startswith("error: desk-review prepare failed: 'ascii' codec can't encode")
    assert list(tmpdir.iterdir()) == []


def test_a_base_holding_a_nul_is_refused_not_cut_short(git_repo, tmp_path):
    # Only a direct caller can pass one; exec would silently drop the rest.
    make_repo(git_repo, ["a.py"])
    out, (rc, _) = run_prepare_child(
        git_repo, "", f"base='main\\0--output=x', platform=None, files=None, jobs_dir={str(tmp_path / 'j')!r}")
    assert rc == "raised ValueError: embedded null byte"
    assert not (git_repo.path / "x").exists()


def test_user_git_settings_do_not_change_the_diff(git_repo, tmp_path):
    make_repo(git_repo, ["a.py"])
    plain = tmp_path / "plain"
    assert prepare(git_repo, "--jobs-dir", plain).returncode == 0
    git_repo.git("config", "color.ui", "always")
    git_repo.git("config", "diff.external", "false")
    styled = tmp_path / "styled"
    proc = prepare(git_repo, "--jobs-dir", styled)
    assert proc.returncode == 0, proc.stderr
    assert (styled / "diff_by_file.json").read_text() == (plain / "diff_by_file.json").read_text()
    assert "\x1b" not in (styled / "diff_by_file.json").read_text()


def test_outside_a_repository_is_an_error(tmp_path):
    proc = run_critix("prepare", "--jobs-dir", tmp_path / "jobs", cwd=tmp_path)
    assert proc.returncode == 1
    assert proc.stderr == f"error: not inside a git work tree: {os.path.realpath(tmp_path)}\n"
    assert list((tmp_path / "jobs").iterdir()) == []


@pytest.mark.parametrize("parser_body, rc", [
    ("", 0),
    ("parser.parse_diff_file = lambda path: (_ for _ in ()).throw(OSError('parser broke'))",
     "raised OSError: parser broke"),
])
def test_the_parsers_copy_of_the_diff_is_removed(git_repo, tmp_path, parser_body, rc):
    make_repo(git_repo, ["a.py"])
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    out, (got, calls) = run_prepare_child(git_repo, parser_body + textwrap.dedent("""
        import os, stat
        _parse = parser.parse_diff_file
        def parse(path):
            # private to the user while it exists, and the diff as git wrote it
            CALLS.append([os.path.dirname(path), stat.S_IMODE(os.stat(path).st_mode), open(path).read()])
            return _parse(path)
        parser.parse_diff_file = parse
    """), f"base=None, platform=None, files=None, jobs_dir={str(tmp_path / 'j')!r}", env={"TMPDIR": str(tmpdir)})
    assert got == rc
    assert calls == [[str(tmpdir), 0o600, git_repo.git("diff", "main")]]
    assert list(tmpdir.iterdir()) == []


def test_relative_jobs_dir_stays_relative(git_repo):
    make_repo(git_repo, ["a.py"])
    proc = prepare(git_repo, "--jobs-dir", "out//./jobs/", "--platform", "gitlab")
    assert proc.returncode == 0, proc.stderr
    assert lines(proc)[-1] == "[critix] prepare  done  jobs_dir=out/jobs  agents=4  files=1"
    manifest = json.loads((git_repo.path / "out" / "jobs" / "manifest.json").read_text())
    assert manifest["platform"] == "gitlab"
    assert manifest["agents"][0] == {"agent": "pessa", "job_file": "out/jobs/pessa.json",
                                     "output_file": "out/jobs/pessa_output.json"}


def test_second_run_rewrites_and_keeps_the_rest(git_repo, tmp_path):
    make_repo(git_repo, ["a.py", "b.py"])
    jobs = tmp_path / "jobs"
    assert prepare(git_repo, "--jobs-dir", jobs).returncode == 0
    (jobs / "ruvak_output.json").write_text("answer")
    (jobs / "retired.json").write_text("old job")
    assert prepare(git_repo, "--jobs-dir", jobs, "--files", "a.py").returncode == 0
    assert json.loads((jobs / "manifest.json").read_text())["files_reviewed"] == 1
    assert "b.py" not in json.loads((jobs / "ruvak.json").read_text())["diff_text"]
    assert (jobs / "ruvak_output.json").read_text() == "answer"
    assert (jobs / "retired.json").read_text() == "old job"


@pytest.mark.parametrize("in_the_way, left, error", [
    ("", [], "[Errno 17] File exists"),                                  # the jobs directory itself is a file
    ("manifest.json", REVIEWERS + ["diff_by_file"], "[Errno 21] Is a directory"),  # earlier files stay
    ("diff_by_file.json", REVIEWERS, "[Errno 21] Is a directory"),
])
def test_a_write_that_fails_ends_the_phase(git_repo, tmp_path, in_the_way, left, error):
    make_repo(git_repo, ["a.py"])
    jobs = tmp_path / "jobs"
    if in_the_way:
        (jobs / in_the_way).mkdir(parents=True)
    else:
        jobs.write_text("a file")
    proc = prepare(git_repo, "--jobs-dir", jobs)
    assert proc.returncode == 1
    assert proc.stderr == f"error: desk-review prepare failed: {error}: '{jobs / in_the_way if in_the_way else jobs}'\n"
    if in_the_way:
        assert sorted(p.stem for p in jobs.iterdir() if p.is_file()) == sorted(left)


@pytest.mark.parametrize("planted", ["diff_by_file.json", "ruvak.json", "manifest.json"])
def test_a_link_planted_in_the_jobs_directory_is_replaced_never_followed(git_repo, tmp_path, planted):
    make_repo(git_repo, ["a.py"])
    jobs = tmp_path / "jobs"
    jobs.mkdir()
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "kept.txt").write_text("precious")
    (jobs / planted).symlink_to(outside / "kept.txt")
    (jobs / "yelta.json").symlink_to(outside / "created.txt")   # a dangling link is not followed either
    assert prepare(git_repo, "--jobs-dir", jobs).returncode == 0
    assert (outside / "kept.txt").read_text() == "precious"
    assert sorted(p.name for p in outside.iterdir()) == ["kept.txt"]
    for name in (planted, "yelta.json"):
        assert not (jobs / name).is_symlink()
        json.loads((jobs / name).read_text())
    # nothing half-written is left beside the files
    assert not [p.name for p in jobs.iterdir() if p.name.startswith(".")]


# ------------------------------------------------ the core library's side

_WITH_FAKES = """
import argparse, json, sys, types
import critix_skill.skill.desk_review as dr
import critix_core.core.agent_loader as loader
import critix_core.core.diff_parser as parser
CALLS = []
def agent(name):
    return types.SimpleNamespace(name=name, definition=types.SimpleNamespace(system_prompt="p-" + name))
"""


def run_prepare_child(repo, body, args, env=None):
    code = _WITH_FAKES + textwrap.dedent(body) + textwrap.dedent(f"""
        try:
            rc = dr.cmd_prepare(argparse.Namespace({args}))
        except Exception as e:
            rc = "raised %s: %s" % (type(e).__name__, e)
        print("RESULT", json.dumps([rc, CALLS]))
    """)
    proc = run_python(code, cwd=repo.path, env=env)
    assert "RESULT" in proc.stdout, proc.stderr
    out, result = proc.stdout.rsplit("RESULT ", 1)
    return out.splitlines(), json.loads(result)


def test_loader_gets_a_stub_client_that_must_not_be_called(git_repo, tmp_path):
    make_repo(git_repo, ["a.py"])
    out, (rc, calls) = run_prepare_child(git_repo, """
        def load(path, client, **kw):
            CALLS.append([path.endswith("/_critix/agents"), type(client).__name__, kw])
            client.complete("prompt", model="m")
        loader.load_agents_from_dir = load
    """, f"base=None, platform=None, files=None, jobs_dir={str(tmp_path / 'j')!r}")
    assert calls == [[True, "_StubClient", {"max_tokens": 4096}]]
    assert rc == "raised RuntimeError: stub \u2014 must not be called in prepare mode"


def test_only_reviewer_agents_get_jobs(git_repo, tmp_path):
    make_repo(git_repo, ["a.py"])
    jobs = tmp_path / "j"
    intent = tmp_path / "intent.md"
    intent.write_text("## Acceptance criteria\n- a.py says v2\n")
    out, (rc, _) = run_prepare_child(git_repo, """
        loader.load_agents_from_dir = lambda path, client, max_tokens: [agent("telka"), agent("dorvo")]
    """, f"base=None, platform=None, files=None, jobs_dir={str(jobs)!r}, intent_file={str(intent)!r}")
    assert rc == 0
    assert not any("agent=" in line for line in out)
    assert out[-1] == f"[critix] prepare  done  jobs_dir={jobs}  agents=0  files=1"
    assert json.loads((jobs / "manifest.json").read_text())["agents"] == []
    assert sorted(p.name for p in jobs.iterdir()) == ["diff_by_file.json", "drift_intent.json", "drift_job.json",
                                                     "manifest.json"]


def test_record_without_intent_file_and_custom_agent_order(git_repo, tmp_path):
    make_repo(git_repo, ["a.py"])
    jobs = tmp_path / "j"
    out, (rc, _) = run_prepare_child(git_repo, """
        loader.load_agents_from_dir = lambda path, client, max_tokens: [agent("yelta"), agent("x"), agent("ruvak")]
    """, f"base='main', platform='bitbucket', files=[], jobs_dir={str(jobs)!r}")
    assert rc == 0
    manifest = json.loads((jobs / "manifest.json").read_text())
    assert [e["agent"] for e in manifest["agents"]] == ["yelta", "ruvak"]
    assert json.loads((jobs / "yelta.json").read_text())["system_prompt"] == \
        "The code diff above is what you must review. p-yelta"
    assert not (jobs / "drift_intent.json").exists()


@pytest.mark.parametrize("returned, error", [
    ("[[], [], []]", "raised ValueError: too many values to unpack (expected 2)"),
    ("[[]]", "raised ValueError: not enough values to unpack (expected 2, got 1)"),
    ("None", "raised TypeError: 'NoneType' object is not iterable"),
])
def test_filter_changes_must_return_a_pair(git_repo, tmp_path, returned, error):
    make_repo(git_repo, ["a.py"])
    _, (rc, _) = run_prepare_child(git_repo, f"""
        parser.filter_changes = lambda changes, ignore_patterns: {returned}
    """, f"base=None, platform=None, files=None, jobs_dir={str(tmp_path / 'j')!r}")
    assert rc == error


def test_a_file_whose_diff_is_not_text_does_not_end_the_review(git_repo, tmp_path):
    git_repo.write("latin.txt", "plain\n")
    git_repo.write("ok.py", "x = 1\n")
    git_repo.commit_all("base")
    (git_repo.path / "latin.txt").write_bytes(b"caf\xe9 \xe2\n")
    git_repo.write("ok.py", "x = 2\n")
    jobs = tmp_path / "jobs"
    proc = prepare(git_repo, "--jobs-dir", jobs)
    assert proc.returncode == 0, proc.stderr
    assert ("[critix] prepare  bytes that are not valid text shown as U+FFFD in: latin.txt"
            in lines(proc)), proc.stdout
    diff_map = json.loads((jobs / "diff_by_file.json").read_bytes().decode("ascii"))
    assert sorted(diff_map) == ["latin.txt", "ok.py"]
    assert "+caf\ufffd \ufffd\n" in diff_map["latin.txt"]
    assert "\ufffd" not in diff_map["ok.py"]
    job = json.loads((jobs / "ruvak.json").read_bytes().decode("ascii"))
    assert "+caf\ufffd \ufffd" in job["diff_text"] and "ok.py" in job["diff_text"]
    assert json.loads((jobs / "manifest.json").read_text())["files_reviewed"] == 2


def test_git_that_cannot_start_ends_the_phase(git_repo, tmp_path):
    make_repo(git_repo, ["a.py"])
    jobs = tmp_path / "j"
    _, (rc, _) = run_prepare_child(git_repo, """
        from pathlib import Path
        dr.REPO_ROOT = Path("/nonexistent/root")
    """, f"base=None, platform=None, files=None, jobs_dir={str(jobs)!r}")
    assert rc == "raised FileNotFoundError: [Errno 2] No such file or directory: '/nonexistent/root'"
    assert list(jobs.iterdir()) == []


def test_every_file_is_written_exactly_as_json_writes_it(git_repo, tmp_path):
    tricky = 'q"uote\\back\tslash \x01\x1f\x7f caf\u00e9 \u4e2d \U0001F600 \u2028 end\r\n'
    git_repo.write("t\u00e9st \"x\".py", "old\n")
    git_repo.write("plain.py", "a = 1\n")
    git_repo.write("latin.py", "x\n")
    git_repo.commit_all("base")
    git_repo.write("t\u00e9st \"x\".py", tricky, newline="")
    git_repo.write("plain.py", "a = 2\n")
    # a section of Latin-1 text only, long enough to be read eight bytes at a time
    git_repo.write("latin.py", "caf\u00e9 \x7f \"q\" \\ \x01\x1f\ttab " * 20 + "\xff\x85\n", newline="")
    jobs = tmp_path / "jobs"
    assert prepare(git_repo, "--jobs-dir", jobs).returncode == 0
    written = sorted(jobs.iterdir())
    assert len(written) == 6
    for path in written:
        raw = path.read_bytes()
        assert raw == json.dumps(json.loads(raw), indent=2).encode("ascii"), path.name
    diff_map = json.loads((jobs / "diff_by_file.json").read_text())
    assert any("\U0001F600" in section for section in diff_map.values())
    assert diff_map["latin.py"].endswith("tab \xff\x85\n")
