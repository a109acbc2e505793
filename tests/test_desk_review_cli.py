"""desk_review's command line: what each sub-command accepts, its defaults, its
usage errors and help, the position option checks and the dispatch."""

import argparse
import importlib

import pytest

from conftest import run_critix

HANDLERS = {
    "position": "cmd_position",
    "prepare": "cmd_prepare",
    "consolidate": "cmd_consolidate",
    "classify-and-build-dorvo-jobs": "cmd_classify_and_build_dorvo_jobs",
    "apply-verdicts-and-finalize": "cmd_apply_verdicts_and_finalize",
    "run": "cmd_run",
}


@pytest.fixture
def dr():
    return importlib.import_module("critix_skill.skill.desk_review")


@pytest.fixture
def calls(dr, monkeypatch):
    """Every handler replaced by a recorder that returns 7."""
    seen = []
    for handler in HANDLERS.values():
        def record(args, _name=handler):
            seen.append((_name, vars(args)))
            return 7
        monkeypatch.setattr(dr, handler, record, raising=False)
    return seen


PLATFORM_HELP = "Target platform for position params (default: github)"
OUTPUTS_HELP = "Directory containing manifest.json and <agent>_output.json files"
TELKA_HELP = "Path to Telka Task output JSON (optional; passthrough if omitted)"
FILES_HELP = "Glob patterns to limit which files are reviewed"
BASE_HELP = "Base branch to diff against (default: main)"
PLATFORMS = ("github", "gitlab", "bitbucket")

# sub-command: its help, then (flags, dest, default, metavar, help, extras) per option in order
EXPECTED = {
    "position": ("Test position calculator", [
        ((), "fixture", None, None, "Path to a single fixture JSON file", {"nargs": "?"}),
        (("--all",), "all", False, None, "Run all fixtures", {"nargs": 0}),
        (("--platform",), "platform", None, None, "Platform filter (--all) or target platform (--diff)",
         {"choices": PLATFORMS}),
        (("--diff",), "diff", None, "DIFF_FILE", "Path to a unified diff file", {}),
        (("--file",), "file", None, "FILE_PATH", "File path within the diff to test", {}),
        (("--line",), "line", None, "N", "Line number to resolve", {"type": int}),
    ]),
    "prepare": ("Build agent job files for in-session Task execution (no AI calls)", [
        (("--base",), "base", "main", "BRANCH", BASE_HELP, {}),
        (("--platform",), "platform", "github", None, "Target platform (default: github)", {"choices": PLATFORMS}),
        (("--files",), "files", None, "PATTERN", FILES_HELP, {"nargs": "+"}),
        (("--jobs-dir",), "jobs_dir", None, "DIR", "Directory to write job JSON files and manifest",
         {"required": True}),
        (("--intent-file",), "intent_file", None, "FILE",
         "Optional spec file whose acceptance criteria are checked for intent-drift (CRITIX-498). Parsed via "
         "PRDescription.parse; when omitted, drift is not run (mirrors CI with no PR description).", {}),
    ]),
    "consolidate": ("Parse agent Task outputs, group, synthesise, and display findings", [
        (("--jobs-dir",), "jobs_dir", None, "DIR", OUTPUTS_HELP, {"required": True}),
        (("--platform",), "platform", "github", None, PLATFORM_HELP, {"choices": PLATFORMS}),
        (("--telka-output",), "telka_output", None, "FILE", TELKA_HELP, {}),
    ]),
    "classify-and-build-dorvo-jobs": (
        "Phase 3a: classify agent outputs + consolidate + emit Dorvo job files (no AI calls; orchestrator "
        "runs Dorvo in Phase 3b)", [
            (("--jobs-dir",), "jobs_dir", None, "DIR", OUTPUTS_HELP, {"required": True}),
            (("--telka-output",), "telka_output", None, "FILE", TELKA_HELP, {}),
            (("--max-dorvo-forks",), "max_dorvo_forks", 20, "N",
             "Cap on Dorvo Agent forks per run (default: 20). Findings beyond the cap pass through unmodified "
             "with a stderr warning.", {"type": int}),
        ]),
    "apply-verdicts-and-finalize": (
        "Phase 3c: read Dorvo verdicts written by Phase-3b forks, apply via "
        "DorvoVerifyPostProcessor._apply_verdict, run OrphanLineGuard, render output", [
            (("--jobs-dir",), "jobs_dir", None, "DIR", "Directory containing the Phase-3a snapshot and Dorvo job "
             "verdicts", {"required": True}),
            (("--platform",), "platform", "github", None, PLATFORM_HELP, {"choices": PLATFORMS}),
        ]),
    "run": ("Legacy: prepare + passthrough consolidate (no agents run)", [
        (("--base",), "base", "main", "BRANCH", BASE_HELP, {}),
        (("--platform",), "platform", "github", None, PLATFORM_HELP, {"choices": PLATFORMS}),
        (("--model",), "model", "haiku", "MODEL", "Unused (kept for backwards compat)", {}),
        (("--files",), "files", None, "PATTERN", FILES_HELP, {"nargs": "+"}),
    ]),
}


def sub_commands(parser):
    (action,) = [a for a in parser._actions if isinstance(a, argparse._SubParsersAction)]
    return action


def test_top_level_parser(dr):
    parser = dr._build_parser()
    action = sub_commands(parser)
    assert parser.prog == "desk_review"
    assert parser.description == dr.__doc__
    assert parser.formatter_class is argparse.RawDescriptionHelpFormatter
    assert (action.dest, action.required) == ("cmd", True)
    assert [a.option_strings for a in parser._actions if a is not action] == [["-h", "--help"]]
    assert [(c.dest, c.help) for c in action._choices_actions] == [(n, e[0]) for n, e in EXPECTED.items()]


@pytest.mark.parametrize("name", EXPECTED)
def test_sub_command_options(dr, name):
    sub = sub_commands(dr._build_parser()).choices[name]
    options = [a for a in sub._actions if a.dest != "help"]
    seen = []
    for a in options:
        extras = {"nargs": a.nargs, "choices": a.choices, "type": a.type, "required": a.required}
        seen.append((tuple(a.option_strings), a.dest, a.default, a.metavar, a.help, extras))
    expected = []
    for flags, dest, default, metavar, help_text, extras in EXPECTED[name][1]:
        full = {"nargs": None, "choices": None, "type": None, "required": False, **extras}
        expected.append((flags, dest, default, metavar, help_text, full))
    assert seen == expected


def test_the_parser_follows_the_module_values_at_each_build(dr, monkeypatch, calls, capsys):
    monkeypatch.setattr(dr, "DEFAULT_MAX_DORVO_FORKS", 5)
    monkeypatch.setattr(dr, "PLATFORMS", ("gitlab",))
    assert dr.main(["classify-and-build-dorvo-jobs", "--jobs-dir", "j"]) == 7
    assert calls[-1][1]["max_dorvo_forks"] == 5
    with pytest.raises(SystemExit):
        dr.main(["classify-and-build-dorvo-jobs", "--help"])
    assert "(default: 5). Findings" in " ".join(capsys.readouterr().out.split())
    with pytest.raises(SystemExit) as ended:
        dr.main(["prepare", "--jobs-dir", "j", "--platform", "github"])
    assert ended.value.code == 2


PARSED = [
    (["prepare", "--jobs-dir", "j"],
     {"base": "main", "platform": "github", "files": None, "jobs_dir": "j", "intent_file": None}),
    (["prepare", "--jobs-dir", "j", "--base", "dev", "--platform", "bitbucket", "--files", "*.py", "src/**",
      "--intent-file", "intent.md"],
     {"base": "dev", "platform": "bitbucket", "files": ["*.py", "src/**"], "jobs_dir": "j",
      "intent_file": "intent.md"}),
    (["consolidate", "--jobs-dir", "j"], {"jobs_dir": "j", "platform": "github", "telka_output": None}),
    (["consolidate", "--jobs-dir", "j", "--platform", "gitlab", "--telka-output", "t.json"],
     {"jobs_dir": "j", "platform": "gitlab", "telka_output": "t.json"}),
    (["classify-and-build-dorvo-jobs", "--jobs-dir", "j"],
     {"jobs_dir": "j", "telka_output": None, "max_dorvo_forks": 20}),
    # the handler, not the parser, rejects a cap below 1
    (["classify-and-build-dorvo-jobs", "--jobs-dir", "j", "--max-dorvo-forks", "0"],
     {"jobs_dir": "j", "telka_output": None, "max_dorvo_forks": 0}),
    (["classify-and-build-dorvo-jobs", "--jobs-dir", "j", "--max-dorvo-forks", "-3"],
     {"jobs_dir": "j", "telka_output": None, "max_dorvo_forks": -3}),
    (["apply-verdicts-and-finalize", "--jobs-dir", "j"], {"jobs_dir": "j", "platform": "github"}),
    (["run"], {"base": "main", "platform": "github", "model": "haiku", "files": None}),
    (["run", "--model", "anything-at-all", "--files", "a.py"],
     {"base": "main", "platform": "github", "model": "anything-at-all", "files": ["a.py"]}),
    (["position", "--all"],
     {"fixture": None, "all": True, "platform": None, "diff": None, "file": None, "line": None}),
    (["position", "fixture_x.json", "--platform", "gitlab"],
     {"fixture": "fixture_x.json", "all": False, "platform": "gitlab", "diff": None, "file": None, "line": None}),
    # an empty --diff counts as absent, so --all satisfies the check
    (["position", "--diff", "", "--all"],
     {"fixture": None, "all": True, "platform": None, "diff": "", "file": None, "line": None}),
    # with --diff present, --all and the fixture are left to the handler
    (["position", "--diff", "d.diff", "--file", "a.py", "--line", "3", "--all", "fx.json"],
     {"fixture": "fx.json", "all": True, "platform": None, "diff": "d.diff", "file": "a.py", "line": 3}),
]


@pytest.mark.parametrize("argv, options", PARSED, ids=[" ".join(a) for a, _ in PARSED])
def test_each_sub_command_reaches_its_handler_once(dr, calls, capsys, argv, options):
    assert dr.main(argv=argv) == 7
    assert calls == [(HANDLERS[argv[0]], {"cmd": argv[0], **options})]
    assert capsys.readouterr() == ("", "")


EMPTY_JOBS_DIR = "desk_review: error: argument --jobs-dir: must name a directory, not be empty"
JOBS_DIR_PHASES = ["prepare", "consolidate", "classify-and-build-dorvo-jobs", "apply-verdicts-and-finalize"]

USAGE_ERRORS = [
    # (argv, start of the error line)
    ([], "desk_review: error: "),
    (["review"], "desk_review: error: "),
    (["prepare"], "desk_review prepare: error: "),
    (["prepare", "--jobs-dir", "j", "--files"], "desk_review prepare: error: "),
    (["prepare", "--jobs-dir", "j", "--platform", "azure"], "desk_review prepare: error: "),
    (["consolidate", "--jobs-dir", "j", "--platform", "azure"], "desk_review consolidate: error: "),
    (["consolidate", "--jobs-dir", "j", "--base", "dev"], "desk_review: error: unrecognized arguments: --base dev"),
    (["classify-and-build-dorvo-jobs", "--jobs-dir", "j", "--max-dorvo-forks", "many"],
     "desk_review classify-and-build-dorvo-jobs: error: "),
    (["apply-verdicts-and-finalize"], "desk_review apply-verdicts-and-finalize: error: "),
    (["apply-verdicts-and-finalize", "--jobs-dir", "j", "--telka-output", "t"],
     "desk_review: error: unrecognized arguments: --telka-output t"),
    (["run", "--platform", "azure"], "desk_review run: error: "),
    (["position", "--line", "three", "--all"], "desk_review position: error: "),
    # the position checks, reported through the top-level parser
    (["position"], "desk_review: error: position requires --all, a fixture path, or --diff/--file/--line"),
    (["position", "", "--platform", "gitlab"],
     "desk_review: error: position requires --all, a fixture path, or --diff/--file/--line"),
    (["position", "--diff", "d.diff", "--file", "a.py"], "desk_review: error: --diff requires --file and --line"),
    # an empty --jobs-dir (an unset shell variable) would name the working directory
    *[([phase, "--jobs-dir", ""], EMPTY_JOBS_DIR) for phase in JOBS_DIR_PHASES],
    (["position", "--diff", "d.diff", "--file", "", "--line", "3", "--all"],
     "desk_review: error: --diff requires --file and --line"),
]


@pytest.mark.parametrize("argv, error", USAGE_ERRORS, ids=[" ".join(a) or "(none)" for a, _ in USAGE_ERRORS])
def test_usage_errors_end_with_status_2_before_any_handler(dr, calls, capsys, argv, error):
    with pytest.raises(SystemExit) as ended:
        dr.main(argv)
    out, err = capsys.readouterr()
    assert ended.value.code == 2
    assert calls == [] and out == ""
    assert err.startswith("usage: desk_review")
    last = err.splitlines()[-1]
    assert last.startswith(error) and (error.endswith(": ") or last == error)


@pytest.mark.parametrize("argv", [["-h"], ["--help"], *[[name, "-h"] for name in EXPECTED]],
                         ids=lambda argv: " ".join(argv))
def test_help_goes_to_standard_output_with_status_0(dr, calls, capsys, argv):
    with pytest.raises(SystemExit) as ended:
        dr.main(argv)
    out, err = capsys.readouterr()
    assert (ended.value.code, err, calls) == (0, "", [])
    prog = "desk_review" if argv[0].startswith("-") else f"desk_review {argv[0]}"
    assert out.startswith(f"usage: {prog} ")


def test_top_level_help_shows_the_description_as_written(dr, capsys):
    with pytest.raises(SystemExit):
        dr.main(["--help"])
    assert dr.__doc__ in capsys.readouterr().out


def test_a_handler_exception_passes_through_main(dr, monkeypatch):
    def broken(args):
        raise KeyError("boom")
    monkeypatch.setattr(dr, "cmd_consolidate", broken)
    with pytest.raises(KeyError, match="boom"):
        dr.main(["consolidate", "--jobs-dir", "j"])


def test_a_command_no_handler_knows_is_a_usage_error(dr, monkeypatch, capsys):
    real_build = dr._build_parser

    def build_with_extra(quiet):
        parser = real_build()
        sub_commands(parser).add_parser("extra")
        if quiet:  # an error report that returns instead of ending the invocation
            parser.error = lambda message: print(message)
        return parser

    monkeypatch.setattr(dr, "_build_parser", lambda: build_with_extra(False))
    with pytest.raises(SystemExit) as ended:
        dr.main(["extra"])
    assert ended.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1] == "desk_review: error: unknown command: extra"

    monkeypatch.setattr(dr, "_build_parser", lambda: build_with_extra(True))
    assert dr.main(["extra"]) == 1
    assert capsys.readouterr().out == "unknown command: extra\n"


@pytest.mark.parametrize("args, code, out_start, err_last", [
    (["consolidate", "--jobs-dir", "j", "--platform", "azure"], 2, "",
     "desk_review consolidate: error: argument --platform: invalid choice: 'azure' "
     "(choose from 'github', 'gitlab', 'bitbucket')"),
    (["position", "--diff", "d.diff", "--line", "3"], 2, "", "desk_review: error: --diff requires --file and --line"),
    (["prepare", "--help"], 0, "usage: desk_review prepare ", None),
], ids=["bad platform", "position check", "help"])
def test_through_the_outer_command(tmp_path, args, code, out_start, err_last):
    proc = run_critix(*args, cwd=tmp_path)
    assert proc.returncode == code, proc.stderr
    assert proc.stdout.startswith(out_start) and (out_start or proc.stdout == "")
    if err_last is None:
        assert proc.stderr == ""
    else:
        assert proc.stderr.splitlines()[-1] == err_last


@pytest.mark.parametrize("phase,extra,code,err", [
    ("classify-and-build-dorvo-jobs", ["--max-dorvo-forks", "0"], 2,
     "error: --max-dorvo-forks must be ≥ 1 (got 0)\n"),
    ("apply-verdicts-and-finalize", ["--platform", "gitlab"], 1, ""),
])
def test_verification_phases_reach_their_handlers(tmp_path, phase, extra, code, err):
    proc = run_critix(phase, "--jobs-dir", tmp_path / "jobs", *extra, cwd=tmp_path)
    assert (proc.returncode, proc.stderr) == (code, err)
    assert not (tmp_path / "jobs").exists()


@pytest.mark.parametrize("phase", JOBS_DIR_PHASES)
def test_an_empty_jobs_directory_writes_nothing_into_the_work_tree(git_repo, phase):
    git_repo.write("README.md", "# sample, changed\n")
    before = sorted(p.name for p in git_repo.path.iterdir())
    proc = run_critix(phase, "--jobs-dir", "", cwd=git_repo.path)
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr.splitlines()[-1] == EMPTY_JOBS_DIR
    assert sorted(p.name for p in git_repo.path.iterdir()) == before
