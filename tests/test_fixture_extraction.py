"""The fixture extractors' walk: which marked review comments become
records, in what order and shape, the limits, and what a failure leaves.
The clients' transports are replaced the way a developer's tooling may
replace them: by subclassing."""

import json

import pytest

from critix_skill.fixtures import bitbucket, github, gitlab

MARK = "[fixture-probe]"
HUNK = "@@ -1,2 +1,3 @@\n a\n+b\n c"
ABSENT = object()
BLANKS = {"reported_line": None, "replacement_line_count": 1, "expected_position": None,
          "expected_api_params": None}


def members(**fields):
    return {k: v for k, v in fields.items() if v is not ABSENT}


def gh_comment(path="src/a.py", line=5, body=MARK, **extra):
    return members(**{"body": body, "path": path, "line": line, "side": "RIGHT", "diff_hunk": HUNK, **extra})


def gl_note(path="src/a.py", line=5, body=MARK, **position):
    pos = members(**{"position_type": "text", "new_path": path, "new_line": line, "base_sha": "b1",
                     "head_sha": "h1", "start_sha": "s1", **position})
    return {"body": body, "position": pos}


def bb_comment(path="src/a.py", line=5, body=MARK, **inline):
    return {"content": {"raw": body}, "inline": members(**{"path": path, "to": line, "from": 4, **inline})}


class Platform:
    def __init__(self, module, cls, path, answer, comment, title):
        self.module, self.cls, self.path, self.answer, self.comment = module, cls, path, answer, comment
        self.title = title

    def client(self, requests, diff="DIFF"):
        """An instance whose requests are `requests` (number -> its comments);
        get() and file_diff() answer from them and log every call."""
        platform, calls = self, []
        answers = {platform.path(platform.cls, n): platform.answer(items) for n, items in requests.items()}

        class Canned(platform.cls):
            _PRS = _MRS = list(requests)

            def get(self, path):
                calls.append(("get", path))
                answer = answers[path]
                if isinstance(answer, Exception):
                    raise answer
                return answer

            def file_diff(self, number, file_path):
                calls.append(("file_diff", number, file_path))
                return diff

        client = Canned()
        client.calls = calls
        return client


GH = Platform(github, github.GitHubClient, lambda c, n: f"{c._REPO}/pulls/{n}/comments", lambda items: items,
              gh_comment, "GitHub")
GL = Platform(gitlab, gitlab.GitLabClient,
              lambda c, n: f"/projects/{c._PROJECT}/merge_requests/{n}/discussions?per_page=100",
              lambda items: [{"notes": [note]} for note in items], gl_note, "GitLab")
BB = Platform(bitbucket, bitbucket.BitbucketClient,
              lambda c, n: f"/repositories/{c._REPO}/pullrequests/{n}/comments?pagelen=100",
              lambda items: {"values": items}, bb_comment, "Bitbucket")
PLATFORMS = {"github": GH, "gitlab": GL, "bitbucket": BB}


@pytest.fixture
def written(monkeypatch):
    """The records each module's bound _write receives."""
    records = []
    for module in (github, gitlab, bitbucket):
        monkeypatch.setattr(module, "_write", lambda platform, index, record: records.append((platform, index, record)))
    return records


def paths_written(records):
    return [r["file_path"] for _, _, r in records]


# ------------------------------------------------------------ record shape


RECORDS = [
    ("github", gh_comment(body=MARK + " probe", side="LEFT"), [
        ("platform", "github"), ("source_pr", 7), ("file_path", "src/a.py"), ("diff_snippet", HUNK),
        ("posted_line", 5), ("posted_side", "LEFT"), ("comment_body_excerpt", MARK + " probe")]),
    ("gitlab", gl_note(body=MARK + " probe"), [
        ("platform", "gitlab"), ("source_mr", 7), ("file_path", "src/a.py"), ("diff_snippet", "DIFF"),
        ("posted_line", 5), ("posted_base_sha", "b1"), ("posted_head_sha", "h1"), ("posted_start_sha", "s1"),
        ("comment_body_excerpt", MARK + " probe")]),
    ("bitbucket", bb_comment(body=MARK + " probe"), [
        ("platform", "bitbucket"), ("source_pr", 7), ("file_path", "src/a.py"), ("diff_snippet", "DIFF"),
        ("posted_line_to", 5), ("posted_line_from", 4), ("comment_body_excerpt", MARK + " probe")]),
]


@pytest.mark.parametrize("platform,comment,fixed", RECORDS, ids=[r[0] for r in RECORDS])
def test_a_marked_anchored_comment_becomes_one_record_in_key_order(platform, comment, fixed, written, capsys):
    p = PLATFORMS[platform]
    client = p.client({7: [comment]})
    assert client.extract() is None
    expected = dict(fixed)
    expected.update(BLANKS)
    assert [(w[0], w[1], json.dumps(w[2])) for w in written] == [(platform, 1, json.dumps(expected))]
    assert capsys.readouterr().out == f"\n\u2500\u2500 {p.title} \u2500\u2500\n  extracted 1 {p.title} fixtures\n"


@pytest.mark.parametrize("platform", PLATFORMS)
def test_blank_slots_merge_last_and_a_shared_key_keeps_its_place(platform, written, monkeypatch):
    p = PLATFORMS[platform]
    monkeypatch.setattr(p.module, "_blank_slots", lambda: {"zeta": 1, "file_path": "FILLED", "alpha": 2})
    p.client({3: [p.comment()]}).extract()
    record = written[0][2]
    keys = list(record)
    assert keys[2] == "file_path" and record["file_path"] == "FILLED"
    assert keys[-3:] == ["comment_body_excerpt", "zeta", "alpha"]


@pytest.mark.parametrize("slots,type_name", [(None, "NoneType"), ([("a", 1)], "list"), (5, "int")])
def test_blank_slots_that_are_not_a_mapping_end_the_call_before_any_write(slots, type_name, written, monkeypatch,
                                                                          capsys):
    monkeypatch.setattr(github, "_blank_slots", lambda: slots)
    with pytest.raises(TypeError) as caught:
        GH.client({3: [gh_comment()]}).extract()
    assert str(caught.value) == f"'{type_name}' object is not a mapping"
    assert written == []
    assert "extracted" not in capsys.readouterr().out


def test_excerpt_is_the_first_300_code_points_and_odd_text_survives(written):
    body = MARK + "\udc80\x00é" + "x" * 500
    GH.client({1: [gh_comment(body=body)]}).extract()
    assert written[0][2]["comment_body_excerpt"] == body[:300]


def test_gitlab_snippet_is_cut_to_3000_characters_and_bitbucket_takes_its_own_unchanged(written):
    GL.client({1: [gl_note()]}, diff="d" * 5000).extract()
    BB.client({1: [bb_comment()]}, diff="b" * 3500).extract()
    assert [len(r["diff_snippet"]) for _, _, r in written] == [3000, 3500]


# ------------------------------------------------------------ which comments


SKIPPED = [
    ("github", "unmarked", gh_comment(body="plain remark")),
    ("github", "no body", members(**{**gh_comment(), "body": ABSENT})),
    ("github", "null body", gh_comment(body=None)),
    ("github", "no path", gh_comment(path=ABSENT)),
    ("github", "line and original_line null", gh_comment(line=None, original_line=None)),
    ("github", "line 0, no original_line", gh_comment(line=0)),
    ("github", "no diff_hunk", members(**{**gh_comment(), "diff_hunk": ABSENT})),
    ("github", "not an object", "[fixture-probe] a string"),
    ("gitlab", "unmarked", gl_note(body="plain remark")),
    ("gitlab", "no position", {"body": MARK}),
    ("gitlab", "null position", {"body": MARK, "position": None}),
    ("gitlab", "image position", gl_note(position_type="image")),
    ("gitlab", "removed line", gl_note(line=None)),
    ("gitlab", "no new_path", gl_note(path=ABSENT)),
    ("gitlab", "not an object", "[fixture-probe] a string"),
    ("bitbucket", "unmarked", bb_comment(body="plain remark")),
    ("bitbucket", "general comment", {"content": {"raw": MARK}}),
    ("bitbucket", "null inline", {"content": {"raw": MARK}, "inline": None}),
    ("bitbucket", "null content", {"content": None, "inline": {"path": "a.py", "to": 3}}),
    ("bitbucket", "to null", bb_comment(line=None)),
    ("bitbucket", "empty path", bb_comment(path="")),
    ("bitbucket", "not an object", 5),
]


@pytest.mark.parametrize("platform,case,comment", SKIPPED, ids=[f"{p}: {c}" for p, c, _ in SKIPPED])
def test_comments_without_marker_or_complete_anchor_are_skipped(platform, case, comment, written, capsys):
    client = PLATFORMS[platform].client({1: [comment, PLATFORMS[platform].comment(path="kept.py")]})
    client.extract()
    assert paths_written(written) == ["kept.py"]
    assert not any(c[0] == "file_diff" and c[2] != "kept.py" for c in client.calls)


FIELD_DEFAULTS = [
    ("github", gh_comment(line=None, original_line=42), {"posted_line": 42}),
    ("github", gh_comment(line=0, original_line=42), {"posted_line": 42}),
    ("github", members(**{**gh_comment(), "side": ABSENT}), {"posted_side": "RIGHT"}),
    ("github", gh_comment(side=None), {"posted_side": None}),
    ("gitlab", gl_note(start_sha=ABSENT, head_sha=None), {"posted_start_sha": "", "posted_head_sha": None}),
    ("bitbucket", bb_comment(**{"from": ABSENT}), {"posted_line_from": None}),
    ("bitbucket", bb_comment(**{"from": None}), {"posted_line_from": None}),
    # Lines are taken as the platform gives them: no conversion.
    ("gitlab", gl_note(line="12"), {"posted_line": "12"}),
]


@pytest.mark.parametrize("platform,comment,fields", FIELD_DEFAULTS)
def test_posted_fields_take_the_defaults_of_absent_members(platform, comment, fields, written):
    PLATFORMS[platform].client({1: [comment]}).extract()
    assert {k: written[0][2][k] for k in fields} == fields


@pytest.mark.parametrize("platform", PLATFORMS)
def test_two_records_per_request_and_file_and_unmarked_ones_do_not_count(platform, written):
    p = PLATFORMS[platform]
    first = [p.comment(body="no marker"), p.comment(line=1), p.comment(path="other.py"), p.comment(line=2),
             p.comment(line=3)]
    p.client({5: first, 6: [p.comment(line=4)]}).extract()
    lines = [(r.get("source_pr", r.get("source_mr")), r["file_path"],
              r.get("posted_line", r.get("posted_line_to"))) for _, _, r in written]
    assert lines == [(5, "src/a.py", 1), (5, "other.py", 5), (5, "src/a.py", 2), (6, "src/a.py", 4)]
    assert [w[1] for w in written] == [1, 2, 3, 4]


def test_gitlab_reads_every_note_of_every_discussion_in_order(written):
    answer = [{"notes": [gl_note(path="a"), gl_note(path="b")]}, {"notes": None}, {}, "not a discussion",
              {"notes": [{"body": "x"}, gl_note(path="c")]}]

    class Client(gitlab.GitLabClient):
        _MRS = [1]

        def get(self, path):
            return answer

        def file_diff(self, number, file_path):
            return ""

    Client().extract()
    assert paths_written(written) == ["a", "b", "c"]


# ------------------------------------------------------------ limits


@pytest.mark.parametrize("platform", PLATFORMS)
@pytest.mark.parametrize("target", [0, -1])
def test_a_target_of_zero_or_less_fetches_nothing(platform, target, written, capsys):
    p = PLATFORMS[platform]
    client = p.client({1: [p.comment()]})
    client.extract(target)
    assert client.calls == [] and written == []
    assert capsys.readouterr().out.endswith(f"  extracted 0 {p.title} fixtures\n")


@pytest.mark.parametrize("platform", PLATFORMS)
def test_the_target_stops_reading_and_no_further_request_is_fetched(platform, written, monkeypatch):
    p = PLATFORMS[platform]
    searched = []

    class CountingMarker:
        def search(self, text):
            searched.append(text)
            return MARK in text

    monkeypatch.setattr(p.module, "FP_RE", CountingMarker())
    client = p.client({1: [p.comment(path=f"f{i}.py", body=f"{MARK} {i}") for i in range(4)],
                       2: [p.comment(path="next.py")]})
    client.extract(target=3)
    assert paths_written(written) == ["f0.py", "f1.py", "f2.py"]
    assert [c[0] for c in client.calls if c[0] == "get"] == ["get"]
    assert len(searched) == 3


def test_limit_reached_on_the_last_comment_of_a_request_skips_the_next_request(written):
    client = GH.client({1: [gh_comment(path="a"), gh_comment(path="b")], 2: [gh_comment(path="c")]})
    client.extract(2)
    assert client.calls == [("get", GH.path(GH.cls, 1))]


def test_a_second_call_starts_afresh(written):
    client = GH.client({1: [gh_comment(), gh_comment(), gh_comment()]})
    client.extract()
    client.extract()
    assert [w[1] for w in written] == [1, 2, 1, 2]


def test_order_of_effects_fetches_then_writes(written, monkeypatch):
    events = []
    monkeypatch.setattr(gitlab, "_write", lambda p, i, r: events.append(("write", i)))
    client = GL.client({1: [gl_note(path="a")], 2: [gl_note(path="b")]})
    real_get, real_diff = client.get, client.file_diff
    client.get = lambda path: (events.append(("get", path[-30:])), real_get(path))[1]
    client.file_diff = lambda n, f: (events.append(("file_diff", n, f)), real_diff(n, f))[1]
    client.extract()
    kinds = [e[0] for e in events]
    assert kinds == ["get", "file_diff", "get", "file_diff", "write", "write"]
    assert events[1] == ("file_diff", 1, "a")


# ------------------------------------------------------------ failures


def test_a_failing_request_writes_nothing_and_prints_no_count_line(written, capsys):
    boom = RuntimeError("gh api x: HTTP 502")
    with pytest.raises(RuntimeError) as caught:
        GH.client({1: [gh_comment(path="a")], 2: [gh_comment(path="b")], 3: boom}).extract()
    assert caught.value is boom
    assert written == []
    assert capsys.readouterr().out == "\n\u2500\u2500 GitHub \u2500\u2500\n"


# A listing that is not what the platform sends in its place is a failed
# request, never "no comments"; a good comment before it does not survive.
WRONG_SHAPES = [
    ("github", "null", None, "expected a list from {path}, got NoneType"),
    ("github", "text", "Not Found", "expected a list from {path}, got str"),
    ("gitlab", "object", {"message": "404 Not Found"}, "expected a list from {path}, got dict"),
    ("gitlab", "notes an object", [{"notes": [gl_note(path="a")]}, {"notes": {"body": MARK}}],
     "expected a list for 'notes' from {path}, got dict"),
    ("gitlab", "notes text", [{"notes": "[fixture-probe]"}], "expected a list for 'notes' from {path}, got str"),
    ("bitbucket", "list", [bb_comment()], "expected a dict from {path}, got list"),
    ("bitbucket", "values an object", {"values": {"0": bb_comment()}},
     "expected a list for 'values' from {path}, got dict"),
    ("bitbucket", "values a number", {"values": 3}, "expected a list for 'values' from {path}, got int"),
]


@pytest.mark.parametrize("platform,answer,message", [(c[0], c[2], c[3]) for c in WRONG_SHAPES],
                         ids=[f"{c[0]}: {c[1]}" for c in WRONG_SHAPES])
def test_a_listing_of_the_wrong_shape_fails_like_a_failed_request(platform, answer, message, written, capsys):
    p = PLATFORMS[platform]
    bad = p.path(p.cls, 1)
    answers = {p.path(p.cls, 2): p.answer([p.comment(path="first.py")]), bad: answer}

    class Client(p.cls):
        _PRS = _MRS = [2, 1]

        def get(self, path):
            return answers[path]

        def file_diff(self, number, file_path):
            return ""

    with pytest.raises(RuntimeError) as caught:
        Client().extract()
    assert str(caught.value) == message.format(path=bad)
    assert written == []
    assert capsys.readouterr().out == f"\n\u2500\u2500 {p.title} \u2500\u2500\n"


def test_a_failing_write_keeps_the_records_before_it(monkeypatch, capsys):
    stored = []

    def write(platform, index, record):
        if index == 2:
            raise OSError("disk full")
        stored.append(index)

    monkeypatch.setattr(bitbucket, "_write", write)
    with pytest.raises(OSError):
        BB.client({1: [bb_comment(path=p) for p in "abc"]}).extract()
    assert stored == [1]
    assert "extracted" not in capsys.readouterr().out


def test_settings_are_read_through_the_instance(written):
    seen = []

    class Elsewhere(github.GitHubClient):
        _REPO = "repos/someone/else"
        _PRS = [42, 41]

        def get(self, path):
            seen.append(path)
            return []

    Elsewhere().extract()
    assert seen == ["repos/someone/else/pulls/42/comments", "repos/someone/else/pulls/41/comments"]


def test_built_in_request_lists():
    assert github.GitHubClient._PRS == [11, 9, 8, 7, 6, 5, 4]
    assert gitlab.GitLabClient._MRS == [23, 14, 13, 11, 10, 9, 8]
    assert bitbucket.BitbucketClient._PRS == [133, 131, 130, 129, 119, 113, 112]
    assert gitlab.GitLabClient._BASE.endswith("/api/v4") and bitbucket.BitbucketClient._BASE.endswith("/2.0")
    assert "/" not in gitlab.GitLabClient._PROJECT and "%2F" in gitlab.GitLabClient._PROJECT
    assert github.GitHubClient._REPO.startswith("repos/") and not github.GitHubClient._REPO.endswith("/")
