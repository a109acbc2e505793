// Command line: the argument parser of the six sub-commands and the dispatch
// to exactly one phase handler.
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/layout.hpp"
#include "skill/desk_review/seams.hpp"

namespace critix::desk_review {

namespace {

// Builds the argparse parser for the module's sub-commands and turns one argument list into one
// handler call. The small helpers each add an option that sub-commands share, so its flag, metavar
// and value rules stay the same wherever it appears. main_entry fetches the parser through the
// seams, parses, makes the checks argparse is not set up to make, then looks the handler up by its
// Python name and passes it the whole namespace. The sub-command names are written both in
// build_parser and in main_entry, and the two places must agree.
constexpr const char* kPlatformHelp = "Target platform for position params (default: github)";
constexpr const char* kJobsDirOutputsHelp = "Directory containing manifest.json and <agent>_output.json files";
constexpr const char* kTelkaOutputHelp = "Path to Telka Task output JSON (optional; passthrough if omitted)";
constexpr const char* kFilesHelp = "Glob patterns to limit which files are reviewed";
constexpr const char* kBaseHelp = "Base branch to diff against (default: main)";

// argparse calls this on the option's text: "12" becomes 12, while "abc" ends in a usage error
// before a handler runs.
py::object builtin_int() { return builtins().attr("int"); }

// argparse checks choices against what the user typed, not against the default, so None may be the
// default without being one of the platforms.
void add_platform(py::object& sub, py::object platforms, py::object default_value, const char* help) {
  sub.attr("add_argument")("--platform", py::arg("choices") = platforms, py::arg("default") = default_value,
                           py::arg("help") = help);
}

// required only makes sure the option is given; an empty value still satisfies it, which is why
// main_entry tests for one.
void add_jobs_dir(py::object& sub, const char* help) {
  sub.attr("add_argument")("--jobs-dir", py::arg("required") = true, py::arg("metavar") = "DIR",
                           py::arg("help") = help);
}

void add_base(py::object& sub) {
  sub.attr("add_argument")("--base", py::arg("default") = layout::kDefaultBase, py::arg("metavar") = "BRANCH",
                           py::arg("help") = kBaseHelp);
}

// "+" takes one or more patterns up to the next option and yields a list; without the option the
// attribute is None, not an empty list.
void add_files(py::object& sub) {
  sub.attr("add_argument")("--files", py::arg("nargs") = "+", py::arg("metavar") = "PATTERN",
                           py::arg("help") = kFilesHelp);
}

void add_telka_output(py::object& sub) {
  sub.attr("add_argument")("--telka-output", py::arg("default") = py::none(), py::arg("metavar") = "FILE",
                           py::arg("help") = kTelkaOutputHelp);
}

}  // namespace

py::object build_parser() {
  py::module_ argparse = py::module_::import("argparse");
  // Looked up now, so a replaced value shapes the next parser.
  py::object platforms = seams::platforms();
  // Read once and used twice below, as the option's default and in its help text, so the two
  // cannot disagree.
  py::object default_forks = seams::default_max_dorvo_forks();
  py::str default_platform(layout::kDefaultPlatform);

  py::object parser = argparse.attr("ArgumentParser")(
      py::arg("prog") = "desk_review", py::arg("description") = kModuleDescription,
      py::arg("formatter_class") = argparse.attr("RawDescriptionHelpFormatter"));
  // The chosen name is stored as args.cmd, which main_entry dispatches on. With required set, a
  // call without a sub-command is a usage error.
  py::object subparsers = parser.attr("add_subparsers")(py::arg("dest") = "cmd", py::arg("required") = true);
  auto add_parser = [&](const char* name, const char* help) {
    return subparsers.attr("add_parser")(name, py::arg("help") = help);
  };

  py::object position = add_parser("position", "Test position calculator");
  // "?" makes the path optional, so --all or --diff can be used without a fixture.
  position.attr("add_argument")("fixture", py::arg("nargs") = "?", py::arg("default") = py::none(),
                                py::arg("help") = "Path to a single fixture JSON file");
  position.attr("add_argument")("--all", py::arg("action") = "store_true", py::arg("help") = "Run all fixtures");
  // None rather than the default platform, so the handler can tell that no platform was asked for.
  add_platform(position, platforms, py::none(), "Platform filter (--all) or target platform (--diff)");
  position.attr("add_argument")("--diff", py::arg("metavar") = "DIFF_FILE",
                                py::arg("help") = "Path to a unified diff file");
  position.attr("add_argument")("--file", py::arg("metavar") = "FILE_PATH",
                                py::arg("help") = "File path within the diff to test");
  // No default is set, so an omitted line is None and stays distinct from a given 0.
  position.attr("add_argument")("--line", py::arg("type") = builtin_int(), py::arg("metavar") = "N",
                                py::arg("help") = "Line number to resolve");

  py::object prepare =
      add_parser("prepare", "Build agent job files for in-session Task execution (no AI calls)");
  add_base(prepare);
  add_platform(prepare, platforms, default_platform, "Target platform (default: github)");
  add_files(prepare);
  add_jobs_dir(prepare, "Directory to write job JSON files and manifest");
  prepare.attr("add_argument")(
      "--intent-file", py::arg("metavar") = "FILE",
      py::arg("help") = "Optional spec file whose acceptance criteria are checked for intent-drift "
                        "(CRITIX-498). Parsed via PRDescription.parse; when omitted, drift is not run "
                        "(mirrors CI with no PR description).");

  py::object consolidate =
      add_parser("consolidate", "Parse agent Task outputs, group, synthesise, and display findings");
  add_jobs_dir(consolidate, kJobsDirOutputsHelp);
  add_platform(consolidate, platforms, default_platform, kPlatformHelp);
  add_telka_output(consolidate);

  py::object classify = add_parser("classify-and-build-dorvo-jobs",
                                   "Phase 3a: classify agent outputs + consolidate + emit Dorvo job files "
                                   "(no AI calls; orchestrator runs Dorvo in Phase 3b)");
  add_jobs_dir(classify, kJobsDirOutputsHelp);
  add_telka_output(classify);
  // Joined as Python strings because the default is a Python object: a value of 5 would read
  // "(default: 5)".
  py::str forks_help = py::str("Cap on Dorvo Agent forks per run (default: ") + py::str(default_forks) +
                       py::str("). Findings beyond the cap pass through unmodified with a stderr warning.");
  classify.attr("add_argument")("--max-dorvo-forks", py::arg("type") = builtin_int(),
                                py::arg("default") = default_forks, py::arg("metavar") = "N",
                                py::arg("help") = forks_help);

  py::object apply = add_parser("apply-verdicts-and-finalize",
                                "Phase 3c: read Dorvo verdicts written by Phase-3b forks, apply via "
                                "DorvoVerifyPostProcessor._apply_verdict, run OrphanLineGuard, render output");
  add_jobs_dir(apply, "Directory containing the Phase-3a snapshot and Dorvo job verdicts");
  add_platform(apply, platforms, default_platform, kPlatformHelp);

  py::object run = add_parser("run", "Legacy: prepare + passthrough consolidate (no agents run)");
  add_base(run);
  add_platform(run, platforms, default_platform, kPlatformHelp);
  run.attr("add_argument")("--model", py::arg("default") = "haiku", py::arg("metavar") = "MODEL",
                           py::arg("help") = "Unused (kept for backwards compat)");
  add_files(run);

  return parser;
}

// An argv of None makes argparse read sys.argv. Usage errors and --help normally leave as
// SystemExit, which passes through here as a Python exception; otherwise the handler's own result
// is returned unchanged.
py::object main_entry(py::object argv) {
  py::object parser = seams::build_parser();
  py::object args = parser.attr("parse_args")(argv);
  py::object cmd = args.attr("cmd");
  // An empty --jobs-dir (an unset shell variable) would name the working
  // directory, the user's work tree: a usage error, before anything is written.
  py::object jobs_dir = py::getattr(args, "jobs_dir", py::none());
  // Sub-commands without the option give None here, which has no length, so the string check must
  // come first.
  if (PyUnicode_Check(jobs_dir.ptr()) && py::len(jobs_dir) == 0) {
    parser.attr("error")("argument --jobs-dir: must name a directory, not be empty");
  }

  // Handled apart from the table because its arguments depend on each other: one of three input
  // forms must be complete before the handler is called.
  if (cmd.equal(py::str("position"))) {
    // An empty path counts as absent; a given line is a given line, 0 and
    // negative ones included, and the calculator says they are invalid.
    if (truthy(args.attr("diff"))) {
      if (!truthy(args.attr("file")) || args.attr("line").is_none()) {
        parser.attr("error")("--diff requires --file and --line");
      }
    } else if (!truthy(args.attr("all")) && !truthy(args.attr("fixture"))) {
      parser.attr("error")("position requires --all, a fixture path, or --diff/--file/--line");
    }
    return seams::phase_handler("cmd_position")(args);
  }

  // Pairs of sub-command name and the Python name of its handler. A sub-command added to the
  // parser needs a row here too, or it ends in the unknown-command error below.
  static constexpr const char* kHandlers[][2] = {
      {"prepare", "cmd_prepare"},
      {"consolidate", "cmd_consolidate"},
      {"classify-and-build-dorvo-jobs", "cmd_classify_and_build_dorvo_jobs"},
      {"apply-verdicts-and-finalize", "cmd_apply_verdicts_and_finalize"},
      {"run", "cmd_run"},
  };
  for (const auto& [name, handler] : kHandlers) {
    // The handler is looked up only once its name matches, so the other handlers are not touched.
    if (cmd.equal(py::str(name))) return seams::phase_handler(handler)(args);
  }

  // argparse already rejects names it does not know, so this is reached when the parser accepts a
  // sub-command that has no row in the table.
  parser.attr("error")(py::str("unknown command: ") + py::str(cmd));
  return py::int_(1);  // only when error() returns instead of ending the invocation
}

}  // namespace critix::desk_review
