"""Channel registration at load and the comment-posted line."""

import textwrap

import pytest

from conftest import run_python

# Replaces the skill's Log (and optionally the glyph table) with recording
# stand-ins before log_lanes loads, so the load's calls can be seen.
RECORDING = textwrap.dedent("""
    import sys, types
    calls = []
    class Log:
        @classmethod
        def register(cls, name, glyph, level):
            calls.append((name, glyph, level))
            if name == FAIL_ON:
                raise RuntimeError("register refused " + name)
            return "ignored"
    log_mod = types.ModuleType("critix_skill.corelib.log")
    log_mod.Log = Log
    sys.modules["critix_skill.corelib.log"] = log_mod
    if EMOJIS is not None:
        disp = types.ModuleType("critix_skill.corelib.display")
        disp.AGENT_EMOJIS = EMOJIS
        sys.modules["critix_skill.corelib.display"] = disp
    try:
        import critix_skill.corelib.log_lanes
    except BaseException as e:
        print("LOAD FAILED", type(e).__name__, e)
    print(repr(calls))
""")


def load_with(fail_on=None, emojis=None):
    code = f"FAIL_ON = {fail_on!r}\nEMOJIS = {emojis!r}\n" + RECORDING
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.splitlines()


def test_load_registers_the_five_channels_in_order():
    lines = load_with(emojis={"telka": "T!", "other": "x"})
    assert lines == [repr([
        ("pipeline", "\U0001F527", 20),
        ("agent", "\U0001F916", 20),
        ("telka", "T!", 20),
        ("cli", "\U0001F4BB", 20),
        ("position", "\U0001F4CD", 20),
    ])]


def test_register_failure_fails_the_load_and_keeps_earlier_registrations():
    lines = load_with(fail_on="cli", emojis={"telka": "T"})
    assert lines[0] == "LOAD FAILED RuntimeError register refused cli"
    assert [c[0] for c in eval(lines[1])] == ["pipeline", "agent", "telka", "cli"]


def test_glyph_table_without_telka_fails_the_load_with_key_error():
    lines = load_with(emojis={"ruvak": "R"})
    assert lines[0] == "LOAD FAILED KeyError 'telka'"
    assert [c[0] for c in eval(lines[1])] == ["pipeline", "agent"]


def test_channels_are_reachable_on_the_real_log_class():
    code = textwrap.dedent("""
        import logging
        import critix_skill.corelib.log_lanes
        from critix_skill.corelib.log import Log
        from critix_skill.corelib.display import AGENT_EMOJIS
        for name in ("pipeline", "agent", "telka", "cli", "position"):
            ch = getattr(Log, name)
            assert ch.level == logging.INFO, name
            assert callable(ch.info) and callable(ch.warning) and callable(ch.error)
        assert Log.telka.glyph == AGENT_EMOJIS["telka"]
        print("ok")
    """)
    proc = run_python(code)
    assert proc.stdout == "ok\n", proc.stderr


POSTED = textwrap.dedent("""
    from critix_core.core.log import CritixLogger
    from critix_skill.corelib import log_lanes
    lines = []
    CritixLogger.shared().setup(on_log=lines.append)
""")


@pytest.mark.parametrize("call,line", [
    ("platform='gitlab', pr_id=7, comment_id=None, api_params={'new_line': 12}",
     "\u2705 post_review_comment_with_params: platform=gitlab pr_id=7 comment_id=None "
     "api_params={'new_line': 12}"),
    ("api_params={'path': 'a b', 'line': 3, 'side': 'RIGHT'}, comment_id='c-9', pr_id=42, "
     "platform='github'",
     "\u2705 post_review_comment_with_params: platform=github pr_id=42 comment_id=c-9 "
     "api_params={'path': 'a b', 'line': 3, 'side': 'RIGHT'}"),
])
def test_comment_posted_writes_one_cli_info_line(call, line):
    code = POSTED + f"print(repr(log_lanes.log_comment_posted({call})))\nprint(repr(lines))\n"
    proc = run_python(code)
    assert proc.stdout.splitlines() == ["None", repr([line])], proc.stderr


def test_comment_posted_refuses_positional_arguments():
    code = POSTED + textwrap.dedent("""
        try:
            log_lanes.log_comment_posted("github", 1, None, {})
        except TypeError:
            print("TypeError", lines)
    """)
    proc = run_python(code)
    assert proc.stdout == "TypeError []\n", proc.stderr


def test_comment_posted_looks_up_log_at_call_time_and_passes_its_errors_on():
    code = POSTED + textwrap.dedent("""
        class Cli:
            def info(self, fmt, *args):
                raise OSError("console gone")
        class FakeLog:
            cli = Cli()
        log_lanes.Log = FakeLog
        try:
            log_lanes.log_comment_posted(platform="bitbucket", pr_id=1, comment_id=None, api_params={})
        except OSError as e:
            print("OSError", e)
    """)
    proc = run_python(code)
    assert proc.stdout == "OSError console gone\n", proc.stderr
