"""The command bridge: every way desk_review's main ends becomes an exit code.

Most cases run against a small Python desk_review written into a throw-away
package root, so each ending can be produced on purpose; the last ones go
through the real module and the outer `critix` command."""

import shutil
import textwrap

import pytest

from conftest import PKG_ROOT, package_root_without, run_critix, run_python

# The child calls the bridge in-process and prints what it returned, so the
# value itself (not only the process status) can be checked.
DRIVER = textwrap.dedent("""
    import sys
    from critix_skill.skill.entry_bridge import dispatch_desk_review
    args = sys.argv[2:]
    result = dispatch_desk_review(sys.argv[1], args)
    print("RESULT=" + repr(result))
    print("ARGS=" + repr(args))
""")


def make_root(tmp_path, desk_review_source):
    """A package root holding the bridge and, unless None, this desk_review."""
    root = tmp_path / "root"
    skill = root / "critix_skill" / "skill"
    skill.mkdir(parents=True)
    for rel in ("critix_skill/__init__.py", "critix_skill/skill/__init__.py"):
        shutil.copy(PKG_ROOT / rel, root / rel)
    shutil.copytree(PKG_ROOT / "critix", root / "critix")
    (so,) = (PKG_ROOT / "critix_skill" / "skill").glob("entry_bridge*.so")
    (skill / so.name).symlink_to(so)
    if desk_review_source is not None:
        (skill / "desk_review.py").write_text(textwrap.dedent(desk_review_source))
    return root


def bridge(tmp_path, source, subcommand="prepare", *args):
    root = make_root(tmp_path, source)
    return run_python(DRIVER, pythonpath=[root], args=[subcommand, *args])


def result_of(proc):
    lines = [l for l in proc.stdout.splitlines() if l.startswith("RESULT=")]
    assert lines, proc.stderr
    return lines[0][len("RESULT="):]


ENDINGS = [
    # (main's body, stderr the bridge leaves, repr of the result)
    ("return 0", "", "0"),
    ("return 2", "", "2"),
    ("return 'odd'", "", "'odd'"),
    ("raise SystemExit(None)", "", "0"),
    ("raise SystemExit(0)", "", "0"),
    ("raise SystemExit(7)", "", "7"),
    ("raise SystemExit(True)", "", "True"),
    ("raise SystemExit('stopped here')", "stopped here\n", "1"),
    ("raise SystemExit(['x', 3])", "['x', 3]\n", "1"),
    # a terminal's title and bell stay text
    ("raise SystemExit('\\x1b]0;owned\\x07\\tend')", "\\x1b]0;owned\\x07\tend\n", "1"),
    ("raise RuntimeError('disk on fire')", "error: desk-review prepare failed: disk on fire\n", "1"),
    ("import no_such_phase_module",
     "error: desk-review prepare failed: No module named 'no_such_phase_module'\n", "1"),
    ("raise KeyError('k')", "error: desk-review prepare failed: 'k'\n", "1"),
]


@pytest.mark.parametrize("body,stderr,result", ENDINGS)
def test_each_ending_of_main_becomes_an_exit_code(tmp_path, body, stderr, result):
    proc = bridge(tmp_path, f"def main(argv=None):\n    {body}\n")
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == stderr
    assert result_of(proc) == result


def test_usage_error_of_the_parser_gives_2_with_only_the_parsers_report(tmp_path):
    source = """
        import argparse
        def main(argv=None):
            p = argparse.ArgumentParser(prog="desk_review")
            p.add_argument("cmd", choices=["prepare"])
            p.parse_args(argv)
            return 0
    """
    proc = bridge(tmp_path, source, "nonsense")
    assert result_of(proc) == "2"
    assert proc.stderr.startswith("usage: desk_review")
    assert "desk_review: error: argument cmd: invalid choice: 'nonsense'" in proc.stderr
    assert "desk-review" not in proc.stderr


@pytest.mark.parametrize("args,argv", [
    ((), "['consolidate']"),
    (("--jobs-dir", "j d", "--x"), "['consolidate', '--jobs-dir', 'j d', '--x']"),
])
def test_main_gets_a_new_argv_of_subcommand_then_args(tmp_path, args, argv):
    source = """
        def main(argv=None):
            print("ARGV=" + repr(argv))
            argv.append("added by main")
            return 0
    """
    proc = bridge(tmp_path, source, "consolidate", *args)
    assert f"ARGV={argv}" in proc.stdout.splitlines()
    # The caller's list is neither handed over nor changed.
    assert f"ARGS={list(args)!r}" in proc.stdout.splitlines()


def test_missing_desk_review_is_reported_without_calling_anything(tmp_path):
    proc = bridge(tmp_path, None)
    assert proc.stderr == ("error: could not import desk_review module: "
                           "No module named 'critix_skill.skill.desk_review'\n")
    assert result_of(proc) == "1"


def test_import_error_inside_desk_review_is_reported_as_an_import_failure(tmp_path):
    source = """
        import missing_core_library
        def main(argv=None):
            print("MAIN RAN")
            return 0
    """
    proc = bridge(tmp_path, source)
    assert proc.stderr == ("error: could not import desk_review module: "
                           "No module named 'missing_core_library'\n")
    assert result_of(proc) == "1"
    assert "MAIN RAN" not in proc.stdout


def test_desk_review_without_main_is_a_phase_failure(tmp_path):
    proc = bridge(tmp_path, "VALUE = 1\n", "run")
    assert proc.stderr == ("error: desk-review run failed: "
                           "module 'critix_skill.skill.desk_review' has no attribute 'main'\n")
    assert result_of(proc) == "1"


@pytest.mark.parametrize("source,exc", [
    # Not an ImportError while loading: passes to the caller.
    ("raise ValueError('bad start-up')\n", "ValueError: bad start-up"),
    # Outside the Exception family while a phase runs: passes too.
    ("def main(argv=None):\n    raise KeyboardInterrupt\n", "KeyboardInterrupt"),
])
def test_other_failures_propagate_to_the_caller(tmp_path, source, exc):
    proc = bridge(tmp_path, source)
    assert "RESULT=" not in proc.stdout
    assert proc.returncode != 0
    assert proc.stderr.rstrip().splitlines()[-1] == exc
    assert "error: " not in proc.stderr.splitlines()[0]


def test_loading_the_bridge_does_not_import_desk_review_and_each_call_reuses_it(tmp_path):
    source = """
        import builtins
        builtins.LOADS = getattr(builtins, "LOADS", 0) + 1
        def main(argv=None):
            return builtins.LOADS
    """
    root = make_root(tmp_path, source)
    code = textwrap.dedent("""
        import sys
        from critix_skill.skill import entry_bridge
        print("LOADED_EARLY", "critix_skill.skill.desk_review" in sys.modules)
        print("RESULTS", entry_bridge.dispatch_desk_review("prepare", []),
              entry_bridge.dispatch_desk_review("prepare", []))
    """)
    proc = run_python(code, pythonpath=[root])
    assert proc.stdout.splitlines() == ["LOADED_EARLY False", "RESULTS 1 1"], proc.stderr


def test_outer_command_exits_with_the_bridge_result(tmp_path):
    root = make_root(tmp_path, "def main(argv=None):\n    return 5\n")
    proc = run_critix("prepare", pythonpath=[root])
    assert proc.returncode == 5
    assert proc.stderr == ""


# Through the real desk_review module.

def test_real_desk_review_usage_error_gives_2(tmp_path):
    proc = run_critix("prepare", cwd=tmp_path)
    assert proc.returncode == 2
    assert proc.stdout == ""
    assert "desk_review prepare: error:" in proc.stderr
    assert "--jobs-dir" in proc.stderr
    assert "error: desk-review" not in proc.stderr


def test_real_desk_review_help_gives_0_on_stdout(tmp_path):
    proc = run_critix("consolidate", "--help", cwd=tmp_path)
    assert proc.returncode == 0
    assert proc.stderr == ""
    assert "--telka-output" in proc.stdout


def test_real_desk_review_with_a_load_time_import_missing_reports_its_name(tmp_path):
    # Links to the built package root, without the after-review hook.
    root = package_root_without(tmp_path / "root", "after_hooks")
    proc = run_critix("prepare", "--jobs-dir", tmp_path / "jobs", cwd=tmp_path, pythonpath=[root])
    assert proc.returncode == 1
    assert proc.stderr == ("error: could not import desk_review module: "
                           "No module named 'critix_skill.skill.after_hooks'\n")
    assert not (tmp_path / "jobs").exists()
