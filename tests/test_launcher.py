"""scripts/critix and scripts/harvest-fixtures: run the interpreter the
build recorded, else the one find-python.sh finds (always that one when
$PYTHON is set), with the built package root on the path. Driven on a copy
of the scripts beside a build directory made for the test, with a PATH that
holds no interpreter; the harvest also for real, against local stand-ins of
the platforms."""

import os
import shutil
import subprocess
import sys
import urllib.parse

import pytest

from conftest import REPO
from critix_skill.fixtures import bitbucket, github, gitlab
from platform_fakes import api, fake_gh, no_proxy  # noqa: F401  (fixtures)

# Stands in for an interpreter that is not 3.12 (the version check, run
# with -c, fails): shows how it was started.
STUB = '#!/bin/sh\n[ "$1" = -c ] && exit 1\necho "stub $* PYTHONPATH=$PYTHONPATH"\n'
USAGE = "usage: critix desk-review <subcommand> [args...]\n"


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "tree"
    (root / "scripts").mkdir(parents=True)
    for name in ("critix", "harvest-fixtures", "env.sh", "find-python.sh"):
        shutil.copy2(REPO / "scripts" / name, root / "scripts" / name)
    (root / "build" / "python").mkdir(parents=True)
    stub = tmp_path / "stub-python"
    stub.write_text(STUB)
    stub.chmod(0o755)
    tools = tmp_path / "tools"
    tools.mkdir()
    for tool in ("bash", "dirname"):
        (tools / tool).symlink_to(shutil.which(tool))
    return root, stub, tools


def launch(root, tools, python=None):
    env = {"PATH": str(tools), "HOME": str(root), "CRITIX_TELEMETRY_OFF": "1"}
    if python is not None:
        env["PYTHON"] = python
    return subprocess.run([str(root / "scripts" / "critix"), "--help"], env=env,
                          capture_output=True, text=True)


@pytest.mark.parametrize("record, python, expected", [
    ("stub", None, "stub -m critix --help PYTHONPATH={root}/build/python\n"),
    ("stub", "real", USAGE),
    ("missing", "real", USAGE),
    (None, "real", USAGE),
    ("empty", "real", USAGE),
], ids=["recorded", "PYTHON-wins", "record-names-nothing", "no-record", "empty-record"])
def test_runs_the_recorded_interpreter_unless_python_is_set(tree, record, python, expected):
    root, stub, tools = tree
    paths = {"stub": str(stub), "missing": str(root / "gone" / "python3.12"), "empty": ""}
    if record is not None:
        (root / "build" / "python-path").write_text(paths[record] + "\n")
    # The real interpreter answers --help from the outer command alone,
    # found through the test's package root.
    shutil.copytree(REPO / "host" / "critix", root / "build" / "python" / "critix")
    proc = launch(root, tools, sys.executable if python == "real" else python)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, expected.format(root=root), "")


@pytest.mark.parametrize("record, python, error", [
    ("missing", None, "error: no CPython 3.12 found (set PYTHON, put python3.12 on PATH, or install it with pyenv)\n"),
    ("stub", "stub", "error: PYTHON={stub} is not a working CPython 3.12\n"),
], ids=["nothing-found", "PYTHON-not-3.12"])
def test_without_a_usable_interpreter_says_so(tree, record, python, error):
    root, stub, tools = tree
    (root / "build" / "python-path").write_text((str(stub) if record == "stub" else str(root / "gone")) + "\n")
    proc = launch(root, tools, str(stub) if python == "stub" else None)
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, "", error.format(stub=stub))


def test_build_records_the_interpreter_it_built_for():
    # The build of this test run wrote it; scripts/build.sh is what ran.
    build_dir = REPO / os.environ.get("BUILD_DIR", "build")
    recorded = (build_dir / "python-path").read_text()
    assert recorded.endswith("\n") and os.path.samefile(recorded[:-1], sys.executable)


# ------------------------------------------------------------ harvest-fixtures

HARVEST_USAGE = "usage: harvest-fixtures github|gitlab|bitbucket\n"


@pytest.mark.parametrize("args, error", [
    ([], "name the platform to harvest"),
    (["svn"], "unknown platform 'svn'"),
    (["GitHub"], "unknown platform 'GitHub'"),
    (["github", "gitlab"], "one platform at a time"),
], ids=["none", "unknown", "letter-case", "two"])
def test_harvest_without_one_known_platform_is_a_usage_error(tree, args, error):
    root, stub, tools = tree
    (root / "build" / "python-path").write_text(f"{stub}\n")
    proc = subprocess.run([str(root / "scripts" / "harvest-fixtures"), *args], env={"PATH": str(tools)},
                          capture_output=True, text=True)
    # The stub would have printed had an interpreter been started.
    assert (proc.returncode, proc.stdout, proc.stderr) == (2, "", f"{HARVEST_USAGE}error: {error}\n")


def test_harvest_runs_the_recorded_interpreter_on_the_built_package(tree):
    root, _, tools = tree
    # This stand-in answers -c too: it only shows how it was started.
    recorded = root.parent / "recorded-python"
    recorded.write_text('#!/bin/sh\necho "recorded $* PYTHONPATH=$PYTHONPATH"\n')
    recorded.chmod(0o755)
    (root / "build" / "python-path").write_text(f"{recorded}\n")
    proc = subprocess.run([str(root / "scripts" / "harvest-fixtures"), "gitlab"], env={"PATH": str(tools)},
                          capture_output=True, text=True)
    code = "from critix_skill.fixtures.gitlab import GitLabClient; GitLabClient().extract()"
    expected = f"recorded -c {code} PYTHONPATH={root}/build/python\n"
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, expected, "")


def _empty_listings(platform, fake_gh, api, site):
    """Every built-in test request of the platform answered with an empty
    listing: through the fake gh, or by the test's server, to which a
    sitecustomize module points the client's built-in API root."""
    if platform == "github":
        client = github.GitHubClient
        for number in client._PRS:
            fake_gh.json(f"{client._REPO}/pulls/{number}/comments", [])
        return len(client._PRS)
    client = gitlab.GitLabClient if platform == "gitlab" else bitbucket.BitbucketClient
    prefix = urllib.parse.urlsplit(client._BASE).path
    if platform == "gitlab":
        for number in client._MRS:
            api.json(f"{prefix}/projects/{client._PROJECT}/merge_requests/{number}/discussions?per_page=100", [])
    else:
        for number in client._PRS:
            api.json(f"{prefix}/repositories/{client._REPO}/pullrequests/{number}/comments?pagelen=100",
                     {"values": []})
    site.mkdir()
    (site / "sitecustomize.py").write_text(f"from critix_skill.fixtures import {platform}\n"
                                           f"{platform}.{client.__name__}._BASE = {api.root + prefix!r}\n")
    return len(api.routes)


@pytest.mark.parametrize("platform, title", [("github", "GitHub"), ("gitlab", "GitLab"), ("bitbucket", "Bitbucket")])
def test_harvest_reads_every_test_request_of_the_platform(platform, title, fake_gh, api, tmp_path):
    requests = _empty_listings(platform, fake_gh, api, tmp_path / "site")
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "site"), CRITIX_FIXTURES_DIR=str(tmp_path / "fixtures"),
               GITLAB_TOKEN="t", BITBUCKET_USERNAME="u", BITBUCKET_API_TOKEN="t")
    env.pop("PYTHON", None)  # the interpreter the build recorded
    # Should the root not be replaced, the platform's own https root meets a
    # closed local port instead of the network.
    env.update(https_proxy="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
    proc = subprocess.run([str(REPO / "scripts" / "harvest-fixtures"), platform], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout == f"\n\u2500\u2500 {title} \u2500\u2500\n  extracted 0 {title} fixtures\n"
    assert len(fake_gh.calls() if platform == "github" else api.requests) == requests
