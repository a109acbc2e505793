"""The fixture extractors' transports against local fakes: `gh` on PATH for
GitHub, an HTTP server on 127.0.0.1 for GitLab and Bitbucket; the helpers
stand-in's store; and a harvested fixture passing `position`."""

import base64
import json
import shutil
import urllib.error
from pathlib import Path

import pytest

from conftest import package_root_without, run_critix, run_python
from critix_skill.fixtures import bitbucket, github, gitlab, helpers
from platform_fakes import api, fake_gh, no_proxy, other_api  # noqa: F401  (fixtures)

MARK = "[fixture-probe]"


# ------------------------------------------------------------ GitHub: gh


def test_get_runs_gh_api_with_one_argument_vector(fake_gh):
    path = "repos/o/r/pulls/1/comments?x=$(touch pwned) ;|&"
    fake_gh.json(path, [])
    assert github.GitHubClient().get(path) == []
    assert fake_gh.calls() == [["api", path, "--paginate"]]


def test_every_page_that_gh_prints_is_returned_in_one_list(fake_gh):
    fake_gh.answer("p", '[{"id": 1}, {"id": 2}]\n[{"id": 3}]  [] [{"id": 4}]\n')
    assert github.GitHubClient().get("p") == [{"id": 1}, {"id": 2}, {"id": 3}, {"id": 4}]


def test_a_single_object_answer_comes_back_as_it_is(fake_gh):
    fake_gh.answer("p", '{"a": [1, NaN, 123456789012345678901234567890]}')
    value = github.GitHubClient().get("p")
    assert value["a"][2] == 123456789012345678901234567890 and value["a"][1] != value["a"][1]


GH_FAILURES = [
    ("one stderr line", dict(stderr="gh: Not Found (HTTP 404)\n", exit=1), RuntimeError,
     "gh api P: gh: Not Found (HTTP 404)"),
    ("silent failure", dict(stdout="[]", exit=4), RuntimeError, "gh api P: "),
    ("not JSON", dict(stdout="<html>rate limited</html>"), json.JSONDecodeError, None),
    ("empty output", dict(stdout=""), json.JSONDecodeError, None),
    ("object after a page", dict(stdout='[1] {"a": 2}'), json.JSONDecodeError, None),
    ("not UTF-8", dict(stdout=b'["\xff\xfe"]'), UnicodeDecodeError, None),
]


@pytest.mark.parametrize("answer,error,message", [c[1:] for c in GH_FAILURES], ids=[c[0] for c in GH_FAILURES])
def test_gh_failures_reach_the_caller(answer, error, message, fake_gh):
    fake_gh.answer("P", **answer)
    with pytest.raises(error) as caught:
        github.GitHubClient().get("P")
    if message is not None:
        assert type(caught.value) is error and str(caught.value) == message


def test_gh_not_installed_gives_the_start_error(monkeypatch, tmp_path):
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(FileNotFoundError) as caught:
        github.GitHubClient().get("repos/o/r/pulls/1/comments")
    assert caught.value.filename == "gh"


def test_github_extraction_through_gh_reads_both_pages(fake_gh, tmp_path, monkeypatch, capsys):
    monkeypatch.setenv(helpers.FIXTURES_DIR_ENV, str(tmp_path / "fixtures"))

    class Client(github.GitHubClient):
        _REPO = "repos/o/r"
        _PRS = [3]

    page1 = [{"body": "no", "path": "x.py", "line": 1, "diff_hunk": "@@"}]
    page2 = [{"body": f"{MARK} second page", "path": "src/b.py", "line": 2, "diff_hunk": "@@ -1 +1,2 @@\n a\n+b"}]
    fake_gh.json("repos/o/r/pulls/3/comments", page1, page2)
    Client().extract()
    record = json.loads((tmp_path / "fixtures" / "github" / "fixture_github_01.json").read_text())
    assert record["file_path"] == "src/b.py" and record["posted_line"] == 2
    assert capsys.readouterr().out.endswith("  extracted 1 GitHub fixtures\n")


# ------------------------------------------------------------ GitLab


def gitlab_client(api, project="g%2Fp"):
    class Client(gitlab.GitLabClient):
        _BASE = api.root + "/api/v4"
        _PROJECT = project
    return Client()


def test_gitlab_get_sends_the_token_in_its_own_header(api, monkeypatch):
    monkeypatch.setenv("GITLAB_TOKEN", "glpat-secret")
    api.json("/api/v4/projects/g%2Fp/merge_requests/9/discussions?per_page=100", [{"notes": []}])
    assert gitlab_client(api).get("/projects/g%2Fp/merge_requests/9/discussions?per_page=100") == [{"notes": []}]
    assert api.header_of(0, "PRIVATE-TOKEN") == "glpat-secret"
    assert api.header_of(0, "Authorization") is None


def test_gitlab_without_token_fails_before_sending(api, monkeypatch):
    monkeypatch.delenv("GITLAB_TOKEN", raising=False)
    with pytest.raises(KeyError) as caught:
        gitlab_client(api).get("/x")
    assert caught.value.args == ("GITLAB_TOKEN",)
    assert gitlab_client(api).file_diff(1, "a.py") == ""
    assert api.requests == []


def test_gitlab_http_errors_reach_the_caller_of_get(api, monkeypatch):
    monkeypatch.setenv("GITLAB_TOKEN", "t")
    with pytest.raises(urllib.error.HTTPError) as caught:
        gitlab_client(api).get("/missing")
    assert caught.value.code == 404


DIFFS = "/api/v4/projects/g%2Fp/merge_requests/4/diffs?per_page=100"
GITLAB_DIFFS = [
    ("by new path", [{"old_path": "a.py", "new_path": "a.py", "diff": "A"}], "a.py", "A"),
    ("renamed, by old path", [{"old_path": "a.py", "new_path": "b.py", "diff": "R"}], "a.py", "R"),
    ("answer order beats the member", [{"old_path": "a.py", "new_path": "z.py", "diff": "OLD"},
                                       {"new_path": "a.py", "diff": "NEW"}], "a.py", "OLD"),
    ("first of two", [{"new_path": "a.py", "diff": "1"}, {"new_path": "a.py", "diff": "2"}], "a.py", "1"),
    ("wrapped in diffs", {"diffs": [{"new_path": "a.py", "diff": "W"}]}, "a.py", "W"),
    ("map without diffs", {"message": "x"}, "a.py", ""),
    ("empty list", [], "a.py", ""),
    ("case differs", [{"new_path": "A.py", "diff": "x"}], "a.py", ""),
    ("leading slash", [{"new_path": "a.py", "diff": "x"}], "/a.py", ""),
    ("null diff", [{"new_path": "a.py", "diff": None}], "a.py", ""),
    ("diff not text", [{"new_path": "a.py", "diff": 7}], "a.py", ""),
    ("entry not an object", ["a.py"], "a.py", ""),
    ("answer a number", 5, "a.py", ""),
    ("missing members never match None", [{"diff": "x"}], None, ""),
]


@pytest.mark.parametrize("answer,file_path,expected", [c[1:] for c in GITLAB_DIFFS], ids=[c[0] for c in GITLAB_DIFFS])
def test_gitlab_file_diff_picks_the_files_entry(answer, file_path, expected, api, monkeypatch):
    monkeypatch.setenv("GITLAB_TOKEN", "t")
    api.json(DIFFS, answer)
    assert gitlab_client(api).file_diff(4, file_path) == expected


def test_gitlab_file_diff_of_a_missing_merge_request_is_empty(api, monkeypatch):
    monkeypatch.setenv("GITLAB_TOKEN", "t")
    assert gitlab_client(api).file_diff(404, "a.py") == ""


def test_a_redirect_on_the_same_origin_keeps_the_token(api, monkeypatch):
    monkeypatch.setenv("GITLAB_TOKEN", "glpat-secret")
    api.redirect("/api/v4/old", api.root + "/api/v4/new")
    api.json("/api/v4/new", {"ok": True})
    assert gitlab_client(api).get("/old") == {"ok": True}
    assert [r[0] for r in api.requests] == ["/api/v4/old", "/api/v4/new"]
    assert api.header_of(1, "PRIVATE-TOKEN") == "glpat-secret"


def test_a_redirect_to_another_origin_arrives_without_credentials(api, other_api, monkeypatch):
    monkeypatch.setenv("GITLAB_TOKEN", "glpat-secret")
    monkeypatch.setenv("BITBUCKET_USERNAME", "dev")
    monkeypatch.setenv("BITBUCKET_API_TOKEN", "bb-secret")
    api.redirect("/api/v4/moved", other_api.root + "/landing")
    api.redirect("/2.0/moved", other_api.root + "/landing")
    other_api.json("/landing", {"ok": True})
    assert gitlab_client(api).get("/moved") == {"ok": True}
    assert bitbucket_client(api).get("/moved") == {"ok": True}
    assert bitbucket_client(api).get_raw("/moved") == '{"ok": true}'
    assert len(other_api.requests) == 3
    for i in range(3):
        sent = {k.lower() for k in other_api.requests[i][1]}
        assert not sent & {"authorization", "private-token"}
    # ...while the first hop carried them.
    assert api.header_of(0, "PRIVATE-TOKEN") == "glpat-secret" and api.header_of(1, "Authorization")


# ------------------------------------------------------------ Bitbucket


def bitbucket_client(api, repo="ws/repo"):
    class Client(bitbucket.BitbucketClient):
        _BASE = api.root + "/2.0"
        _REPO = repo
    return Client()


@pytest.fixture
def bb_login(monkeypatch):
    monkeypatch.setenv("BITBUCKET_USERNAME", "dév")
    monkeypatch.setenv("BITBUCKET_API_TOKEN", "tok:en")


def test_auth_is_basic_over_the_utf8_credentials(bb_login):
    expected = "Basic " + base64.b64encode("dév:tok:en".encode()).decode()
    assert bitbucket.BitbucketClient()._auth() == {"Authorization": expected}


@pytest.mark.parametrize("unset,named", [(("BITBUCKET_USERNAME", "BITBUCKET_API_TOKEN"), "BITBUCKET_USERNAME"),
                                         (("BITBUCKET_API_TOKEN",), "BITBUCKET_API_TOKEN")])
def test_missing_credentials_fail_before_sending(unset, named, bb_login, api, monkeypatch):
    for name in unset:
        monkeypatch.delenv(name)
    client = bitbucket_client(api)
    for call in (client._auth, lambda: client.get("/x"), lambda: client.get_raw("/x")):
        with pytest.raises(KeyError) as caught:
            call()
        assert caught.value.args == (named,)
    assert client.file_diff(1, "a.py") == ""
    assert api.requests == []


def test_get_returns_the_parsed_answer_with_basic_auth(bb_login, api):
    api.json("/2.0/repositories/ws/repo/pullrequests/5/comments?pagelen=100", {"values": []})
    assert bitbucket_client(api).get("/repositories/ws/repo/pullrequests/5/comments?pagelen=100") == {"values": []}
    assert api.header_of(0, "Authorization").startswith("Basic ")


def test_get_raw_keeps_line_ends_and_replaces_invalid_utf8(bb_login, api):
    api.raw("/2.0/raw", b"one\r\ntwo \xff\xfe end\r\n\xe2\x82")
    assert bitbucket_client(api).get_raw("/raw") == "one\r\ntwo \ufffd\ufffd end\r\n\ufffd"


def test_get_raw_raises_the_http_error_of_a_missing_resource(bb_login, api):
    with pytest.raises(urllib.error.HTTPError) as caught:
        bitbucket_client(api).get_raw("/nothing")
    assert caught.value.code == 404
    assert "tok" not in str(caught.value)


def section(path, body):
    return f"diff --git a/{path} b/{path}\r\n--- a/{path}\r\n+++ b/{path}\r\n{body}"


BB_DIFFS = [
    ("own section, not data.py's", section("data.py", "+d\n") + section("a.py", "+a\n") + section("src/data.py", "x\n"),
     "a.py", section("a.py", "+a\n")),
    ("not found", section("b.py", "+b\n"), "a.py", ""),
    ("later of two headers", section("a.py", "1\n") + section("z.py", "z\n") + section("a.py", "2\n"), "a.py",
     section("a.py", "2\n")),
    ("earlier section survives an unmatched header", section("a.py", "1\n") + section("z.py", "z\n"), "a.py",
     section("a.py", "1\n")),
    ("header text later in a line is content", section("a.py", " x diff --git a/b b/b\n+y\n"), "a.py",
     section("a.py", " x diff --git a/b b/b\n+y\n")),
    ("renamed file, by old path", "diff --git a/old.py b/new.py\n+n\n", "old.py", "diff --git a/old.py b/new.py\n+n\n"),
    ("cut at 3000 characters", section("a.py", "+" + "x" * 4000 + "\n"), "a.py",
     section("a.py", "+" + "x" * 4000 + "\n")[:3000]),
]


@pytest.mark.parametrize("diff,file_path,expected", [c[1:] for c in BB_DIFFS], ids=[c[0] for c in BB_DIFFS])
def test_bitbucket_file_diff_cuts_the_files_section(diff, file_path, expected, bb_login, api):
    api.raw("/2.0/repositories/ws/repo/pullrequests/8/diff", diff.encode())
    assert bitbucket_client(api).file_diff(8, file_path) == expected


def test_bitbucket_file_diff_of_a_missing_pull_request_is_empty(bb_login, api):
    assert bitbucket_client(api).file_diff(999, "a.py") == ""


def test_bitbucket_extraction_end_to_end(bb_login, api, tmp_path, monkeypatch, capsys):
    monkeypatch.setenv(helpers.FIXTURES_DIR_ENV, str(tmp_path))

    class Client(bitbucket.BitbucketClient):
        _BASE = api.root + "/2.0"
        _REPO = "ws/repo"
        _PRS = [2, 1]

    comments = {"values": [{"content": {"raw": MARK}, "inline": {"path": "a.py", "to": 3}},
                           {"content": {"raw": "chat"}, "inline": {"path": "a.py", "to": 4}}]}
    api.json("/2.0/repositories/ws/repo/pullrequests/2/comments?pagelen=100", comments)
    api.raw("/2.0/repositories/ws/repo/pullrequests/2/diff", (section("data.py", "d\n") + section("a.py", "+a\n")).encode())
    api.json("/2.0/repositories/ws/repo/pullrequests/1/comments?pagelen=100", {"values": None})
    Client().extract()
    record = json.loads((tmp_path / "bitbucket" / "fixture_bitbucket_01.json").read_text())
    assert record["diff_snippet"] == section("a.py", "+a\n")
    assert (record["posted_line_to"], record["posted_line_from"]) == (3, None)
    assert "bb-secret" not in capsys.readouterr().out


# ------------------------------------------------------------ answers of the wrong shape


def wrong_shape_client(platform, api, fake_gh):
    """A client of `platform` whose one request (number 4) is answered with a
    JSON value of the other container type, through its real transport."""
    if platform == "github":
        class Client(github.GitHubClient):
            _REPO = "repos/o/r"
            _PRS = [4]
        path = "repos/o/r/pulls/4/comments"
        fake_gh.answer(path, '{"message": "Not Found", "documentation_url": "https://docs"}')
        return Client(), path, "a list", "dict"
    if platform == "gitlab":
        class Client(gitlab.GitLabClient):
            _BASE = api.root + "/api/v4"
            _PROJECT = "g%2Fp"
            _MRS = [4]
        path = "/projects/g%2Fp/merge_requests/4/discussions?per_page=100"
        api.json("/api/v4" + path, {"message": "401 Unauthorized"})
        return Client(), path, "a list", "dict"

    class Client(bitbucket.BitbucketClient):
        _BASE = api.root + "/2.0"
        _REPO = "ws/repo"
        _PRS = [4]
    path = "/repositories/ws/repo/pullrequests/4/comments?pagelen=100"
    api.json("/2.0" + path, [{"content": {"raw": MARK}, "inline": {"path": "a.py", "to": 1}}])
    return Client(), path, "a dict", "list"


@pytest.mark.parametrize("platform", ["github", "gitlab", "bitbucket"])
def test_an_answer_of_the_wrong_shape_fails_the_extraction_naming_request_and_type(
        platform, api, fake_gh, bb_login, tmp_path, monkeypatch, capsys):
    monkeypatch.setenv(helpers.FIXTURES_DIR_ENV, str(tmp_path / "fixtures"))
    monkeypatch.setenv("GITLAB_TOKEN", "glpat-secret")
    client, path, expected, got = wrong_shape_client(platform, api, fake_gh)
    with pytest.raises(RuntimeError) as caught:
        client.extract()
    assert str(caught.value) == f"expected {expected} from {path}, got {got}"
    assert "secret" not in str(caught.value) and "tok" not in str(caught.value)
    assert not (tmp_path / "fixtures").exists()
    assert "extracted" not in capsys.readouterr().out


# ------------------------------------------------------------ the store


def test_write_stores_the_project_json_layout_by_platform_and_index(tmp_path, monkeypatch):
    monkeypatch.setenv(helpers.FIXTURES_DIR_ENV, str(tmp_path))
    record = {"platform": "gitlab", "comment_body_excerpt": "é ../../etc \udc80", "n": float("nan")}
    path = helpers._write("gitlab", 3, record)
    assert path == tmp_path / "gitlab" / "fixture_gitlab_03.json"
    assert path.read_text() == json.dumps(record, indent=2)
    assert sorted(p.name for p in (tmp_path / "gitlab").iterdir()) == ["fixture_gitlab_03.json"]


def test_write_replaces_a_link_in_the_way_instead_of_following_it(tmp_path, monkeypatch):
    monkeypatch.setenv(helpers.FIXTURES_DIR_ENV, str(tmp_path))
    outside = tmp_path / "outside.json"
    outside.write_text("keep")
    (tmp_path / "github").mkdir()
    (tmp_path / "github" / "fixture_github_01.json").symlink_to(outside)
    helpers._write("github", 1, {"a": 1})
    assert outside.read_text() == "keep"
    assert not (tmp_path / "github" / "fixture_github_01.json").is_symlink()


def test_write_that_cannot_land_leaves_no_stray_file(tmp_path, monkeypatch):
    monkeypatch.setenv(helpers.FIXTURES_DIR_ENV, str(tmp_path))
    (tmp_path / "bitbucket" / "fixture_bitbucket_01.json").mkdir(parents=True)
    with pytest.raises(OSError):
        helpers._write("bitbucket", 1, {"a": 1})
    assert [p.name for p in (tmp_path / "bitbucket").iterdir()] == ["fixture_bitbucket_01.json"]


@pytest.mark.parametrize("platform,index", [("../github", 1), ("github", "1/../../x"), ("github", 0), ("github", True)])
def test_write_refuses_names_that_are_not_a_platform_and_an_index(platform, index, tmp_path, monkeypatch):
    monkeypatch.setenv(helpers.FIXTURES_DIR_ENV, str(tmp_path))
    with pytest.raises(ValueError):
        helpers._write(platform, index, {})
    assert list(tmp_path.iterdir()) == []


# ------------------------------------------------------------ module make-up


@pytest.mark.parametrize("module,names", [("github", ["FP_RE", "_blank_slots", "_write"]),
                                          ("gitlab", ["FP_RE", "_blank_slots", "_http_get", "_write"]),
                                          ("bitbucket", ["FP_RE", "_blank_slots", "_http_get", "_write"])])
def test_loading_without_a_helpers_name_fails_with_the_import_error(module, names, tmp_path):
    root = package_root_without(tmp_path / "root", "helpers")
    source = Path(helpers.__file__).read_text()
    (root / "critix_skill" / "fixtures" / "helpers.py").write_text(source + f"\ndel {names[-1]}\n")
    proc = run_python(f"import critix_skill.fixtures.{module}", pythonpath=[root])
    assert f"ImportError: cannot import name '{names[-1]}' from 'critix_skill.fixtures.helpers'" in proc.stderr
    proc = run_python(f"import critix_skill.fixtures.{module} as m; print(all(getattr(m, n) is getattr("
                      f"__import__('critix_skill.fixtures.helpers').fixtures.helpers, n) for n in {names!r}))")
    assert proc.stdout == "True\n", proc.stderr


OTHER_HELPERS = """
import re
FP_RE = re.compile("OTHER-MARK")
calls = []
def _blank_slots():
    return {"slot": "other"}
def _http_get(url, headers):
    calls.append(("helpers._http_get", url))
    return {"values": []}
def _write(platform, index, record):
    calls.append(("helpers._write", platform))
"""

# The built extractors under another package, names replaced on the module
# objects as a test's monkeypatch replaces them; importing critix_skill fails.
OTHER_PACKAGE_RUN = """
import json, sys
sys.modules["critix_skill"] = None
from otherpkg.fixtures import bitbucket, github, gitlab, helpers
seen = []
note = {"body": "OTHER-MARK", "position": {"position_type": "text", "new_path": "b.py", "new_line": 2}}
answers = {"/projects/g/merge_requests/1/discussions?per_page=100": [{"notes": [note]}],
           "/projects/g/merge_requests/1/diffs?per_page=100": [{"new_path": "b.py", "diff": "D"}]}
gitlab._http_get = lambda url, headers: (seen.append(("gitlab._http_get", url)), answers[url[len("L"):]])[1]
for module in (github, gitlab):
    module._write = lambda platform, index, record: seen.append(("_write", platform, index, record))

class GH(github.GitHubClient):
    _PRS = [1]
    def get(self, path):
        return [{"body": "[fixture-probe]", "path": "skipped.py", "line": 1, "diff_hunk": "@@"},
                {"body": "OTHER-MARK", "path": "a.py", "line": 1, "diff_hunk": "@@"}]

class GL(gitlab.GitLabClient):
    _BASE, _PROJECT, _MRS = "L", "g", [1]

class BB(bitbucket.BitbucketClient):
    _BASE, _REPO, _PRS = "B", "r", [1]

for client in (GH(), GL(), BB()):
    client.extract()
print(json.dumps({"seen": seen, "helpers": helpers.calls}))
"""


def test_extractors_loaded_under_another_package_call_their_own_names(tmp_path):
    package = tmp_path / "otherpkg" / "fixtures"
    package.mkdir(parents=True)
    (package.parent / "__init__.py").write_text("")
    (package / "__init__.py").write_text("")
    (package / "helpers.py").write_text(OTHER_HELPERS)
    for built in Path(github.__file__).parent.glob("*.so"):
        shutil.copy(built, package / built.name)
    env = {"GITLAB_TOKEN": "t", "BITBUCKET_USERNAME": "u", "BITBUCKET_API_TOKEN": "t"}
    proc = run_python(OTHER_PACKAGE_RUN, cwd=tmp_path, env=env, pythonpath=[tmp_path])
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout.splitlines()[-1])
    assert out["seen"] == [
        ["_write", "github", 1, {"platform": "github", "source_pr": 1, "file_path": "a.py", "diff_snippet": "@@",
                                 "posted_line": 1, "posted_side": "RIGHT",
                                 "comment_body_excerpt": "OTHER-MARK", "slot": "other"}],
        ["gitlab._http_get", "L/projects/g/merge_requests/1/discussions?per_page=100"],
        ["gitlab._http_get", "L/projects/g/merge_requests/1/diffs?per_page=100"],
        ["_write", "gitlab", 1, {"platform": "gitlab", "source_mr": 1, "file_path": "b.py", "diff_snippet": "D",
                                 "posted_line": 2, "posted_base_sha": "", "posted_head_sha": "",
                                 "posted_start_sha": "", "comment_body_excerpt": "OTHER-MARK", "slot": "other"}],
    ]
    # Bitbucket kept the helpers' own _http_get; nothing else reached them.
    assert out["helpers"] == [["helpers._http_get", "B/repositories/r/pullrequests/1/comments?pagelen=100"]]


def test_an_extracted_fixture_completed_by_hand_passes_position(fake_gh, tmp_path):
    hunk = "@@ -1,3 +1,4 @@\n one\n+two\n three\n four"
    fake_gh.json("repos/o/r/pulls/5/comments", [{"body": MARK, "path": "src/app.py", "line": 2, "diff_hunk": hunk}])
    code = ("from critix_skill.fixtures import github\n"
            "class C(github.GitHubClient):\n    _REPO = 'repos/o/r'\n    _PRS = [5]\n"
            "C().extract()\n")
    env = {"PATH": f"{fake_gh.bin}:/usr/bin:/bin", "FAKE_GH_LOG": str(fake_gh.log),
           "FAKE_GH_TABLE": str(fake_gh.dir / "table.json"), helpers.FIXTURES_DIR_ENV: str(tmp_path)}
    proc = run_python(code, env=env)
    assert proc.returncode == 0, proc.stderr
    path = tmp_path / "github" / "fixture_github_01.json"
    record = json.loads(path.read_text())
    record.update(reported_line=2, expected_position={"start_line": 2, "end_line": 2},
                  expected_api_params={"path": "src/app.py", "side": "RIGHT", "line": 2})
    path.write_text(json.dumps(record, indent=2))
    checked = run_critix("position", path, cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert checked.stdout.startswith("\u2705 github/fixture_github_01.json")
