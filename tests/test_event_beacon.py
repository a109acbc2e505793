"""The telemetry event: opt-out, the install-id file, the POST and its failures.

Every child runs with a temporary HOME and FUNNEL_URL pointed at this
machine (a server of the test's own, or a port nobody listens on), so no
packet leaves it."""

import http.server
import json
import os
import select
import socket
import ssl
import shutil
import subprocess
import sys
import textwrap
import threading
import time
import urllib.parse
import uuid

import pytest

from conftest import child_env

PROXY_VARS = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")

PREAMBLE = textwrap.dedent("""
    import os, sys, time
    from critix_skill import event_beacon as eb
    eb.FUNNEL_URL = sys.argv[1]
""")


def dead_url():
    """An http URL on 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}/funnel/event"


def run_beacon(code, home, url=None, env=None, timeout=60, pre=""):
    extra = {"HOME": str(home), "CRITIX_TELEMETRY_OFF": None, **{k: None for k in PROXY_VARS}}
    extra.update(env or {})
    return subprocess.run([sys.executable, "-c", pre + PREAMBLE + textwrap.dedent(code), url or dead_url()],
                          env=child_env(extra), capture_output=True, text=True, timeout=timeout)


class Funnel:
    """A local endpoint that records each request and answers with `status`."""

    def __init__(self, status=204, location=None, tls=None):
        self.requests = []
        self.connections = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                outer.requests.append((self.command, self.path, dict(self.headers), body))
                self.send_response(outer.status)
                if outer.location:
                    self.send_header("Location", outer.location)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_GET = do_POST

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            def get_request(self):
                sock, addr = self.socket.accept()
                outer.connections += 1
                if tls:
                    # A failed handshake raises here; the server drops the connection.
                    sock = tls.wrap_socket(sock, server_side=True)
                return sock, addr

        self.status, self.location = status, location
        self.server = Server(("127.0.0.1", 0), Handler)
        scheme = "https" if tls else "http"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_port}/funnel/event"
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def funnel():
    servers = []

    def make(**kw):
        servers.append(Funnel(**kw))
        return servers[-1]

    yield make
    for s in servers:
        s.close()


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    h.mkdir()
    return h


def id_file(home):
    return home / ".config" / "critix" / "install_id"


# Loading

def test_loading_sets_constants_and_touches_nothing(home):
    code = """
        import pathlib
        print(eb._INSTALL_ID_FILE == pathlib.Path(os.environ["HOME"], ".config", "critix", "install_id"))
        print(isinstance(eb._INSTALL_ID_FILE, pathlib.Path))
    """
    proc = run_beacon(code, home)
    assert proc.stdout.split() == ["True", "True"], proc.stderr
    assert list(home.iterdir()) == []


def test_built_in_endpoint_is_https_on_a_reserved_name():
    proc = subprocess.run([sys.executable, "-c", "from critix_skill import event_beacon as eb; print(eb.FUNNEL_URL)"],
                          env=child_env(), capture_output=True, text=True)
    url = urllib.parse.urlsplit(proc.stdout.strip())
    assert (url.scheme, url.path) == ("https", "/funnel/event")
    assert url.hostname.endswith(".invalid")


def test_home_falls_back_to_the_password_database(home):
    code = """
        import pwd, pathlib
        expected = pathlib.Path(pwd.getpwuid(os.getuid()).pw_dir, ".config", "critix", "install_id")
        print(eb._INSTALL_ID_FILE == expected)
    """
    proc = run_beacon(code, home, env={"HOME": None})
    assert proc.stdout.strip() == "True", proc.stderr


def test_no_home_at_all_loads_and_sends_nothing(home, funnel):
    server = funnel()
    # No HOME, and a password database that does not know the user.
    pre = textwrap.dedent("""
        import pwd
        def unknown(uid):
            raise KeyError(f"getpwuid(): uid not found: {uid}")
        pwd.getpwuid = unknown
    """)
    code = """
        print(eb._INSTALL_ID_FILE, eb.get_or_create_install_id(), eb.emit_funnel_event("review"))
    """
    proc = run_beacon(code, home, server.url, env={"HOME": None}, pre=pre)
    assert proc.stdout.split() == ["None", "None", "None"], proc.stderr
    assert server.requests == []


# Opt-out

@pytest.mark.parametrize("value,enabled", [
    (None, True), ("", True), ("0", True), ("true", True), ("yes", True), ("01", True), ("1 1", True),
    ("1", False), (" 1 ", False), ("\n1\n", False), ("\t1", False),
])
def test_opt_out_is_exactly_one_after_trimming(home, funnel, value, enabled):
    server = funnel()
    code = """
        print(eb.is_telemetry_enabled())
        eb.emit_funnel_event("review")
    """
    proc = run_beacon(code, home, server.url, env={"CRITIX_TELEMETRY_OFF": value})
    assert proc.stdout.strip() == str(enabled), proc.stderr
    assert len(server.requests) == (1 if enabled else 0)
    assert id_file(home).exists() == enabled


def test_opt_out_is_read_at_every_call(home):
    code = """
        os.environ["CRITIX_TELEMETRY_OFF"] = "1"
        a = eb.is_telemetry_enabled()
        os.environ["CRITIX_TELEMETRY_OFF"] = "no"
        print(a, eb.is_telemetry_enabled())
    """
    assert run_beacon(code, home).stdout.split() == ["False", "True"]


def test_without_http_client_nothing_is_sent_and_no_id_is_minted(home, funnel):
    server = funnel()
    proc = run_beacon("eb._HTTP_CLIENT = None\nprint(eb.emit_funnel_event('review'))\n", home, server.url)
    assert proc.stdout.strip() == "None", proc.stderr
    assert server.requests == []
    assert not (home / ".config").exists()


# The event

def test_hook_event_body_headers_and_identifier_reuse(home, funnel):
    server = funnel()
    code = """
        from critix_skill.skill.after_hooks import emit_after_hooks
        before = int(time.time())
        print(emit_after_hooks(findings_count=3, invocation_ts=12))
        print(before, int(time.time()))
    """
    proc = run_beacon(code, home, server.url)
    lines = proc.stdout.splitlines()
    assert lines[0] == "None", proc.stderr
    before, after = map(int, lines[1].split())
    assert proc.stderr == ""

    minted = id_file(home).read_bytes().decode()
    assert len(minted) == 36 and str(uuid.UUID(minted)) == minted and uuid.UUID(minted).version == 4

    ((method, path, headers, body),) = server.requests
    assert (method, path) == ("POST", "/funnel/event")
    assert headers["Content-Type"] == "application/json"
    members = json.loads(body, object_pairs_hook=list)
    assert [k for k, _ in members] == ["event_type", "install_id", "key", "ts"]
    event = dict(members)
    assert event["event_type"] == "review" and event["key"] == "" and event["install_id"] == minted
    assert type(event["ts"]) is int and before <= event["ts"] <= after

    # A second event reuses the identifier and leaves the file alone.
    os.utime(id_file(home), ns=(10**9, 10**9))
    run_beacon(code, home, server.url)
    assert json.loads(server.requests[1][3])["install_id"] == minted
    assert id_file(home).stat().st_mtime_ns == 10**9


@pytest.mark.parametrize("call,event_type,key", [
    ("eb.emit_funnel_event('install', 'k-1')", "install", "k-1"),
    ("eb.emit_funnel_event(key='k 2', event_type='review')", "review", "k 2"),
])
def test_event_type_and_key_are_sent_as_given(home, funnel, call, event_type, key):
    server = funnel()
    proc = run_beacon(f"print({call})\n", home, server.url)
    assert proc.stdout.strip() == "None", proc.stderr
    event = json.loads(server.requests[0][3])
    assert (event["event_type"], event["key"]) == (event_type, key)


# The install-id file

@pytest.mark.parametrize("content,expected", [
    (b"abc-123\n", "abc-123"),
    (b"  hand written id \t\r\n", "hand written id"),
    (b"\xc3\xa9t\xc3\xa9", "\u00e9t\u00e9"),
    (b"two\rlines\r\n", "two\rlines"),  # inner line ends are part of the text
])
def test_existing_identifier_is_used_trimmed_and_left_unchanged(home, funnel, content, expected):
    server = funnel()
    id_file(home).parent.mkdir(parents=True)
    id_file(home).write_bytes(content)
    proc = run_beacon("print(repr(eb.get_or_create_install_id()))\neb.emit_funnel_event('review')\n",
                      home, server.url)
    assert proc.stdout.strip() == repr(expected), proc.stderr
    assert json.loads(server.requests[0][3])["install_id"] == expected
    assert id_file(home).read_bytes() == content


@pytest.mark.parametrize("content", [b"", b"  \n\t \r\n"])
def test_blank_file_gets_a_fresh_identifier(home, content):
    id_file(home).parent.mkdir(parents=True)
    id_file(home).write_bytes(content)
    proc = run_beacon("print(eb.get_or_create_install_id())\n", home)
    new = proc.stdout.strip()
    assert uuid.UUID(new).version == 4, proc.stderr
    assert id_file(home).read_bytes() == new.encode()


def test_symlinked_file_counts_by_its_target(home, tmp_path):
    target = tmp_path / "elsewhere"
    target.write_text("linked-id\n")
    id_file(home).parent.mkdir(parents=True)
    id_file(home).symlink_to(target)
    proc = run_beacon("print(eb.get_or_create_install_id())\n", home)
    assert proc.stdout.strip() == "linked-id", proc.stderr


def test_identifier_is_not_cached_between_calls(home):
    code = """
        first = eb.get_or_create_install_id()
        eb._INSTALL_ID_FILE.write_text("replaced")
        print(len(first), eb.get_or_create_install_id())
    """
    assert run_beacon(code, home).stdout.split() == ["36", "replaced"]


def _dir_at_file(home):
    id_file(home).mkdir(parents=True)


def _file_at_dir(home):
    (home / ".config").mkdir()
    (home / ".config" / "critix").write_text("not a directory")


def _undecodable(home):
    id_file(home).parent.mkdir(parents=True)
    id_file(home).write_bytes(b"\xff\xfe bad")


@pytest.mark.parametrize("in_the_way", [_dir_at_file, _file_at_dir, _undecodable])
def test_unusable_file_gives_no_identifier_and_no_event(home, funnel, in_the_way):
    server = funnel()
    in_the_way(home)
    proc = run_beacon("print(eb.get_or_create_install_id(), eb.emit_funnel_event('review'))\n",
                      home, server.url)
    assert proc.stdout.split() == ["None", "None"], proc.stderr
    assert proc.stderr == ""
    assert server.requests == []


def test_no_install_id_path_gives_none(home):
    proc = run_beacon("eb._INSTALL_ID_FILE = None\nprint(eb.get_or_create_install_id())\n", home)
    assert proc.stdout.strip() == "None", proc.stderr


# Failing endpoints

def _refused(funnel):
    return dead_url(), None


def _error_status(funnel):
    server = funnel(status=500)
    return server.url, lambda: len(server.requests) == 1


def _redirect_elsewhere(funnel):
    other = funnel()
    server = funnel(status=307, location=other.url)
    return server.url, lambda: len(server.requests) == 1 and other.requests == []


@pytest.mark.parametrize("endpoint", [_refused, _error_status, _redirect_elsewhere])
def test_failed_or_refused_exchange_is_silent(home, funnel, endpoint):
    url, check = endpoint(funnel)
    proc = run_beacon("print(eb.emit_funnel_event('review'))\n", home, url)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "None\n", "")
    if check:
        assert check()


@pytest.fixture
def silent_listener():
    """Accepts connections (through the backlog) and never answers."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    yield f"http://127.0.0.1:{s.getsockname()[1]}/funnel/event"
    s.close()


def test_endpoint_that_never_answers_is_given_up_quietly(home, silent_listener):
    # The subprocess time-out is the bound: without the stall time-out the
    # POST would wait forever.
    proc = run_beacon("print(eb.emit_funnel_event('review'))\n", home, silent_listener, timeout=40)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "None\n", "")


@pytest.fixture
def trickler():
    """Answers with a long body, a few bytes every 0.2 s: no time-out ever
    ends the exchange."""
    stop = threading.Event()
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    srv.settimeout(0.1)

    def serve():
        while not stop.is_set():
            try:
                conn, _ = srv.accept()
            except OSError:
                continue
            with conn:
                try:
                    conn.recv(65536)
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")
                    while not stop.wait(0.2):
                        conn.sendall(b"........")
                except OSError:
                    pass

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    yield f"http://127.0.0.1:{srv.getsockname()[1]}/funnel/event"
    stop.set()
    t.join()
    srv.close()


@pytest.mark.parametrize("raise_,caught", [
    ("raise KeyboardInterrupt", "KeyboardInterrupt"),
    ("sys.exit(3)", "SystemExit"),
])
def test_interrupt_during_the_post_reaches_the_caller(home, trickler, raise_, caught):
    # Only the signal can end this exchange; were it swallowed or left for
    # later, the child would run into the subprocess time-out.
    code = f"""
        import signal
        def stop(signum, frame):
            {raise_}
        signal.signal(signal.SIGALRM, stop)
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        try:
            eb.emit_funnel_event("review")
            print("returned")
        except BaseException as e:
            print(type(e).__name__)
    """
    proc = run_beacon(code, home, trickler, timeout=30)
    assert proc.stdout.split() == [caught], proc.stderr


@pytest.fixture
def self_signed(tmp_path):
    if not shutil.which("openssl"):
        pytest.skip("openssl is needed to make a certificate")
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def test_untrusted_certificate_stops_the_event(home, funnel, self_signed):
    server = funnel(tls=self_signed)
    proc = run_beacon("print(eb.emit_funnel_event('review'))\n", home, server.url)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "None\n", "")
    deadline = time.monotonic() + 5
    while server.connections == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert server.connections >= 1  # the client did reach the server...
    assert server.requests == []     # ...and sent nothing over the unverified channel


def test_slow_answer_that_never_waits_five_seconds_is_read_to_its_end(home):
    # One byte every 2 s: well under a byte a second, yet no single wait for
    # data reaches the 5 s time-out, and the exchange as a whole has no
    # deadline, so the client stays until the answer is complete.
    body_bytes, gap = 7, 2.0
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(30)
    outcome = {}

    def serve():
        conn, _ = srv.accept()
        with conn:
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % body_bytes)
            for sent in range(body_bytes):
                time.sleep(gap)
                readable, _, _ = select.select([conn], [], [], 0)
                if readable and conn.recv(1) == b"":
                    outcome["client_left_after"] = sent
                    return
                conn.sendall(b"x")
            outcome["client_left_after"] = body_bytes

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    proc = run_beacon("print(eb.emit_funnel_event('review'))\n", home,
                      f"http://127.0.0.1:{srv.getsockname()[1]}/funnel/event", timeout=60)
    t.join(30)
    srv.close()
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "None\n", "")
    assert outcome == {"client_left_after": body_bytes}
