"""Position adapters: the api_params each platform gets for an anchored
position, key order included, and None for anything else."""

import json
import typing

import pytest

from conftest import package_root_without
from critix_skill.corelib import positioning_adapters as pa
from critix_skill.corelib.position_adapter import PositionResult, PositionStatus

SHAS = {"posted_base_sha": "b1", "posted_head_sha": "h2", "posted_start_sha": "s3"}


def anchored(start, end, path="src/app.py"):
    return PositionResult(PositionStatus.ANCHORED, "inside a hunk", path, start, end)


CASES = [
    ("github", anchored(7, 7), {}, {"path": "src/app.py", "side": "RIGHT", "line": 7}),
    ("github", anchored(10, 12), {}, {"path": "src/app.py", "side": "RIGHT", "line": 12, "start_line": 10,
                                      "start_side": "RIGHT"}),
    ("github", anchored(12, 10), {}, {"path": "src/app.py", "side": "RIGHT", "line": 10, "start_line": 12,
                                      "start_side": "RIGHT"}),
    ("gitlab", anchored(7, 7), SHAS, {"position_type": "text", "base_sha": "b1", "head_sha": "h2", "start_sha": "s3",
                                      "new_path": "src/app.py", "old_path": "src/app.py", "new_line": 7}),
    ("gitlab", anchored(10, 12), {}, {"position_type": "text", "base_sha": "", "head_sha": "", "start_sha": "",
                                      "new_path": "src/app.py", "old_path": "src/app.py", "new_line": 10}),
    ("gitlab", anchored(3, 3), {"posted_base_sha": None, "platform": "gitlab", "posted_line": 3},
     {"position_type": "text", "base_sha": None, "head_sha": "", "start_sha": "",
      "new_path": "src/app.py", "old_path": "src/app.py", "new_line": 3}),
    ("bitbucket", anchored(7, 7), SHAS, {"inline": {"path": "src/app.py", "to": 7}}),
    ("bitbucket", anchored(10, 12), {}, {"inline": {"path": "src/app.py", "to": 12, "from": 10}}),
    ("bitbucket", anchored(12, 10), {}, {"inline": {"path": "src/app.py", "to": 10, "from": 12}}),
]


@pytest.mark.parametrize("platform,result,meta,expected", CASES)
def test_anchored_positions(platform, result, meta, expected):
    params = pa.ADAPTERS[platform].build_params(result, meta)
    # Key order is what the JSON output shows.
    assert json.dumps(params) == json.dumps(expected)


def test_each_call_builds_a_new_dict():
    adapter = pa.ADAPTERS["bitbucket"]
    first = adapter.build_params(result=anchored(1, 1), fixture_meta={})
    first["inline"]["to"] = 99
    assert adapter.build_params(anchored(1, 1), {}) == {"inline": {"path": "src/app.py", "to": 1}}


class StatusOnly:
    """A result that fails on any field but its status."""

    def __init__(self, status):
        self.status = status

    def __getattr__(self, name):
        raise AssertionError(f"read {name}")


class Exploding(dict):
    def get(self, *args):
        raise AssertionError("fixture_meta read")


@pytest.mark.parametrize("platform", ["github", "gitlab", "bitbucket"])
@pytest.mark.parametrize("status", [s for s in PositionStatus if s is not PositionStatus.ANCHORED] + ["anchored", None])
def test_not_anchored_gives_none_reading_nothing_else(platform, status):
    assert pa.ADAPTERS[platform].build_params(StatusOnly(status), Exploding(SHAS)) is None


@pytest.mark.parametrize("platform", ["github", "gitlab", "bitbucket"])
def test_missing_result_field_is_not_caught(platform):
    with pytest.raises(AssertionError, match="read"):
        pa.ADAPTERS[platform].build_params(StatusOnly(PositionStatus.ANCHORED), {})


def test_status_member_is_looked_up_when_called(monkeypatch):
    class Statuses:
        ANCHORED = "pinned"

    monkeypatch.setattr(pa, "PositionStatus", Statuses)
    result = PositionResult("pinned", "r", "a.py", 2, 2)
    assert pa.ADAPTERS["github"].build_params(result, {}) == {"path": "a.py", "side": "RIGHT", "line": 2}
    assert pa.ADAPTERS["github"].build_params(anchored(2, 2), {}) is None


def test_adapters_table():
    assert list(pa.ADAPTERS) == ["github", "gitlab", "bitbucket"]
    assert [type(a) for a in pa.ADAPTERS.values()] == [
        pa.GitHubPositionAdapter, pa.GitLabPositionAdapter, pa.BitbucketPositionAdapter]
    assert pa.ADAPTERS.get("github") is pa.ADAPTERS.get("github")
    assert pa.ADAPTERS.get("gitea") is None
    assert pa.ADAPTERS.get("GitHub") is None


def test_adapter_classes_and_protocol():
    for cls in (pa.GitHubPositionAdapter, pa.GitLabPositionAdapter, pa.BitbucketPositionAdapter):
        assert cls.__bases__ == (object,)
        assert isinstance(cls(), pa.PositionAdapter)
    assert pa.PositionResult is PositionResult and pa.PositionStatus is PositionStatus
    hints = typing.get_type_hints(pa.PositionAdapter.build_params)
    assert hints == {"result": PositionResult, "fixture_meta": dict, "return": typing.Optional[dict]}

    class Custom:
        def build_params(self, result, fixture_meta):
            return {}

    assert isinstance(Custom(), pa.PositionAdapter)
    assert not isinstance(object(), pa.PositionAdapter)


def test_load_fails_without_the_position_calculator(tmp_path, python_child):
    copy_root = package_root_without(tmp_path / "root", "position_adapter.py")
    code = ("try:\n    import critix_skill.corelib.positioning_adapters\n"
            "except BaseException as e:\n    print(type(e).__name__, e.name)\n")
    result = python_child(code, cwd=tmp_path, pythonpath=[copy_root])
    assert result.stdout == "ModuleNotFoundError critix_skill.corelib.position_adapter\n", result.stderr
