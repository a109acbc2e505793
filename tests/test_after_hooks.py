"""The after-review hook, alone and at the end of the closing phases."""

import http.server
import json
import socket
import subprocess
import sys
import textwrap
import threading

import pytest

from conftest import child_env, package_root_without, run_python

# A recording event_beacon put in place of the real one.
FAKE_BEACON = textwrap.dedent("""
    import sys, types
    calls = []
    def fake_module(tag):
        mod = types.ModuleType("critix_skill.event_beacon")
        def emit_funnel_event(*args, **kwargs):
            calls.append((tag, args, kwargs))
            return "ignored"
        mod.emit_funnel_event = emit_funnel_event
        return mod
    from critix_skill.skill.after_hooks import emit_after_hooks
""")


def test_hook_sends_review_through_the_beacon_imported_at_each_call():
    code = FAKE_BEACON + textwrap.dedent("""
        sys.modules["critix_skill.event_beacon"] = fake_module("first")
        r1 = emit_after_hooks(findings_count=0, invocation_ts=1700000000)
        sys.modules["critix_skill.event_beacon"] = fake_module("second")
        r2 = emit_after_hooks(4, 1)
        print(r1, r2, calls)
    """)
    proc = run_python(code)
    assert proc.stdout.strip() == "None None [('first', ('review',), {}), ('second', ('review',), {})]", \
        proc.stderr


def test_loading_the_hook_imports_no_beacon():
    proc = run_python("import sys\nimport critix_skill.skill.after_hooks\n"
                      "print('critix_skill.event_beacon' in sys.modules)\n")
    assert proc.stdout.strip() == "False", proc.stderr


@pytest.mark.parametrize("setup,exc", [
    ('sys.modules["critix_skill.event_beacon"] = None', "ModuleNotFoundError"),
    ('m = fake_module("x"); del m.emit_funnel_event; sys.modules["critix_skill.event_beacon"] = m',
     "ImportError: cannot import name 'emit_funnel_event' from 'critix_skill.event_beacon'"),
    ('m = fake_module("x"); m.emit_funnel_event = lambda *a: 1 / 0; '
     'sys.modules["critix_skill.event_beacon"] = m', "ZeroDivisionError"),
])
def test_hook_catches_nothing(setup, exc):
    code = FAKE_BEACON + setup + textwrap.dedent("""
        try:
            emit_after_hooks(findings_count=1, invocation_ts=2)
        except Exception as e:
            print(type(e).__name__ + ": " + str(e))
    """)
    proc = run_python(code)
    assert proc.stdout.startswith(exc), proc.stderr


# Closing phases, through the bridge, with FUNNEL_URL on this machine.

DRIVER = textwrap.dedent("""
    import sys
    try:
        from critix_skill import event_beacon
        event_beacon.FUNNEL_URL = sys.argv[1]
    except ImportError:
        pass
    from critix_skill.skill.entry_bridge import dispatch_desk_review
    sys.exit(dispatch_desk_review(sys.argv[2], sys.argv[3:]))
""")


class Funnel:
    def __init__(self):
        self.bodies = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                outer.bodies.append(self.rfile.read(int(self.headers["Content-Length"])))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/funnel/event"
        threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True).start()


@pytest.fixture
def funnel():
    f = Funnel()
    yield f
    f.server.shutdown()
    f.server.server_close()


@pytest.fixture
def jobs(tmp_path):
    """A jobs directory whose review has no agent output: the no-findings ending."""
    j = tmp_path / "jobs"
    j.mkdir()
    (j / "manifest.json").write_text(json.dumps(
        {"base": "main", "platform": "github", "files_reviewed": 0, "agents": []}))
    (j / "diff_by_file.json").write_text("{}")
    return j


def phase(tmp_path, url, *argv, telemetry=True, pythonpath=None):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env = {"HOME": str(home), "CRITIX_TELEMETRY_OFF": None if telemetry else "1",
           "http_proxy": None, "HTTP_PROXY": None}
    return subprocess.run([sys.executable, "-c", DRIVER, url, *map(str, argv)], cwd=tmp_path,
                          env=child_env(env, pythonpath), capture_output=True, text=True, timeout=60)


def dead_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}/funnel/event"


NO_FINDINGS = "[critix] consolidate  no findings from any agent"


@pytest.mark.parametrize("telemetry,events", [(True, 1), (False, 0)])
def test_consolidate_ends_with_one_event_unless_opted_out(tmp_path, funnel, jobs, telemetry, events):
    proc = phase(tmp_path, funnel.url, "consolidate", "--jobs-dir", jobs, telemetry=telemetry)
    assert proc.returncode == 0, proc.stderr
    assert NO_FINDINGS in proc.stdout.splitlines()
    assert len(funnel.bodies) == events
    if events:
        event = json.loads(funnel.bodies[0])
        assert (event["event_type"], event["key"]) == ("review", "")


def test_unreachable_endpoint_leaves_the_phase_result_alone(tmp_path, jobs):
    proc = phase(tmp_path, dead_url(), "consolidate", "--jobs-dir", jobs)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert (tmp_path / "home" / ".config" / "critix" / "install_id").is_file()


def test_missing_beacon_fails_the_phase_after_its_report(tmp_path, jobs):
    # A package root of links to the built one, without event_beacon.
    root = package_root_without(tmp_path / "root", "event_beacon")
    proc = phase(tmp_path, dead_url(), "consolidate", "--jobs-dir", jobs, pythonpath=[root])
    assert proc.returncode == 1
    assert NO_FINDINGS in proc.stdout.splitlines()
    assert proc.stderr == ("error: desk-review consolidate failed: "
                           "No module named 'critix_skill.event_beacon'\n")


def test_verification_road_sends_exactly_one_event(tmp_path, funnel, jobs):
    first = phase(tmp_path, funnel.url, "classify-and-build-dorvo-jobs", "--jobs-dir", jobs)
    assert first.returncode == 0, first.stderr
    assert funnel.bodies == []
    last = phase(tmp_path, funnel.url, "apply-verdicts-and-finalize", "--jobs-dir", jobs)
    assert last.returncode == 0, last.stderr
    assert len(funnel.bodies) == 1
