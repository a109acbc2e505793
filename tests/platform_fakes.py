"""Stand-ins for the code-hosting platforms the fixture extractors read: a
fake `gh` first on PATH and an HTTP server of the test's own on 127.0.0.1.
Nothing here leaves the machine."""

import base64
import http.server
import json
import os
import sys
import textwrap
import threading
from pathlib import Path

import pytest

PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")

_FAKE_GH = textwrap.dedent("""\
    import base64, json, os, sys
    with open(os.environ["FAKE_GH_LOG"], "a") as log:
        log.write(json.dumps(sys.argv[1:]) + "\\n")
    table = json.load(open(os.environ["FAKE_GH_TABLE"]))
    answer = table.get(sys.argv[2] if len(sys.argv) > 2 else "", {"stderr": "gh: Not Found (HTTP 404)\\n", "exit": 1})
    sys.stdout.buffer.write(base64.b64decode(answer.get("stdout", "")))
    sys.stderr.write(answer.get("stderr", ""))
    sys.exit(answer.get("exit", 0))
""")


class FakeGh:
    """`gh` as a table from the API path (its second argument) to what it
    prints and its exit status; every argument vector is logged."""

    def __init__(self, directory):
        self.dir = Path(directory)
        self.table = {}
        self.log = self.dir / "argv.log"
        script = self.dir / "bin" / "gh"
        script.parent.mkdir(parents=True)
        script.write_text(f"#!{sys.executable}\n" + _FAKE_GH)
        script.chmod(0o755)
        self.bin = script.parent

    def answer(self, path, stdout=b"", stderr="", exit=0):
        raw = stdout if isinstance(stdout, bytes) else stdout.encode()
        self.table[path] = {"stdout": base64.b64encode(raw).decode(), "stderr": stderr, "exit": exit}
        (self.dir / "table.json").write_text(json.dumps(self.table))

    def json(self, path, *pages):
        """Answers with each page printed as gh --paginate prints it: one
        array after the other."""
        self.answer(path, "".join(json.dumps(p) for p in pages))

    def calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]


@pytest.fixture
def fake_gh(tmp_path, monkeypatch):
    gh = FakeGh(tmp_path / "gh")
    (gh.dir / "table.json").write_text("{}")
    monkeypatch.setenv("PATH", f"{gh.bin}{os.pathsep}{os.environ.get('PATH', '')}")
    monkeypatch.setenv("FAKE_GH_LOG", str(gh.log))
    monkeypatch.setenv("FAKE_GH_TABLE", str(gh.dir / "table.json"))
    return gh


class ApiServer:
    """Answers GETs from a table: path (with its query) to (status, headers,
    body). Every request is logged as (path, headers)."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((self.path, dict(self.headers)))
                status, headers, body = server.routes.get(self.path, (404, {}, b'{"error": "not found"}'))
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.root = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, args=(0.01,), daemon=True)
        self.thread.start()

    def json(self, path, value, status=200):
        self.routes[path] = (status, {"Content-Type": "application/json"}, json.dumps(value).encode())

    def raw(self, path, body, status=200):
        self.routes[path] = (status, {"Content-Type": "text/plain"}, body)

    def redirect(self, path, location, status=302):
        self.routes[path] = (status, {"Location": location}, b"")

    def header_of(self, index, name):
        """A logged request's header, whatever case it was sent in."""
        return {k.lower(): v for k, v in self.requests[index][1].items()}.get(name.lower())

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def no_proxy(monkeypatch):
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.upper(), raising=False)


@pytest.fixture
def api(no_proxy):
    server = ApiServer()
    yield server
    server.close()


@pytest.fixture
def other_api(no_proxy):
    """A second server: another port, so another origin."""
    server = ApiServer()
    yield server
    server.close()
