// The prepare phase: the diff of the working tree against the base, the
// reviewed files, one job file per reviewer agent, the per-file diff map and
// the manifest, then the drift job.
#include <string>
#include <utility>
#include <vector>

#include "common/process.hpp"
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/prepare.hpp"

namespace critix::desk_review {

namespace {

// Host name of the AI vendor's API that reviewer forks must not call.
constexpr const char* kVendorApiHost = "api.anthropic.com";

constexpr const char* kSystemPromptPrefix = "The code diff above is what you must review. ";
constexpr const char* kUserPromptOpening =
    "Carefully review the code diff for bugs, security issues, performance problems, and code quality concerns. ";

constexpr const char* kToolScopeOpening =
    "Available tools: Read, Grep, Glob (read-only) plus Write for your output file. Focus your review on the "
    "file paths listed below (the files modified in this PR) and anchor every finding to one of them; findings "
    "against paths outside this list are invalid. You may read other repository paths for read-only verification "
    "where guard_rails.md requires it (missing-symbol claims, cross-file impact).";

std::string closing_rules() {
  return std::string(
             "\n\nIMPORTANT: Your ONLY task is to review the diff above and output the three-state JSON envelope "
             "(findings | clean | error) per the contract above. Do NOT emit a bare findings array \u2014 that is "
             "the legacy shape and will be rejected as invalid_response_schema. Do NOT use the Agent tool. Do NOT "
             "spawn other agents. Do NOT make any HTTP requests to") +
         " " + kVendorApiHost + " " +
         "or any other external API. Produce your output using only the diff text provided above, then write "
         "your JSON envelope to the output file using the Write tool.\n\n";
}

py::object truediv(py::handle path, py::handle name) { return path.attr("__truediv__")(name); }

// `value or fallback`, as the phase settles its defaults.
py::object or_default(py::object value, py::object fallback) {
  return py::bool_(value) ? value : fallback;
}

void info(py::handle log, const char* fmt) { log.attr("pipeline").attr("info")(fmt); }
template <typename... Args>
void info(py::handle log, const char* fmt, Args&&... args) {
  log.attr("pipeline").attr("info")(fmt, std::forward<Args>(args)...);
}

// Bytes for the child's argv and cwd, as the interpreter passes str to exec.
std::string fs_bytes(py::handle text) {
  return py::module_::import("os").attr("fsencode")(text).cast<std::string>();
}

// The client handed to the agent loader, which never calls it: a class of
// the call's own, so nothing outside this phase shares it.
py::object make_stub_client() {
  py::object type = py::module_::import("builtins").attr("type");
  py::dict ns;
  ns["__module__"] = mod_attr("__name__");
  ns["__qualname__"] = "cmd_prepare.<locals>._StubClient";
  py::object cls = type("_StubClient", py::make_tuple(), ns);
  cls.attr("complete") = py::cpp_function(
      [](py::object /*self*/, py::args /*args*/, py::kwargs /*kwargs*/) -> py::object {
        throw std::runtime_error("stub \u2014 must not be called in prepare mode");
      },
      py::name("complete"), py::is_method(cls));
  return cls();
}

// Python's `a, b = value` for the (kept, excluded) pair.
std::pair<py::object, py::object> unpack_pair(py::handle value) {
  py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(value.ptr()));
  if (!items) throw py::error_already_set();
  const size_t n = items.size();
  if (n < 2) throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(n) + ")");
  if (n > 2) throw py::value_error("too many values to unpack (expected 2)");
  return {items[0], items[1]};
}

// git's diff of the working tree against base. A git that fails (unknown
// base, no repository) is reported as a failure, never as "no changes".
struct DiffOutcome {
  bool ok;
  py::object text;  // the decoded diff, or the failure's first line
};

DiffOutcome git_diff(py::handle base) {
  py::object root = py::str(mod_attr("REPO_ROOT"));
  ProcessResult r;
  try {
    // --end-of-options: a base such as "--output=FILE" stays a revision.
    // --no-color / --no-ext-diff: a user's color.ui=always or external diff
    // tool must not turn the diff into something the parser cannot read.
    r = run_process({"git", "diff", "--no-color", "--no-ext-diff", "--end-of-options", fs_bytes(base), "--"},
                    fs_bytes(root));
  } catch (const SpawnError& e) {
    raise_os_error(e.code().value(), e.filename());
  }
  py::str out = decode_process_text(r.out);
  py::str err = decode_process_text(r.err);
  if (r.exit_status == 0) return {true, out};
  py::list lines = err.attr("strip")().attr("splitlines")();
  py::object first = py::len(lines) ? py::object(lines[0])
                                    : py::object(py::str("exit status " + std::to_string(r.exit_status)));
  return {false, first};
}

// Writes the diff to a new private file named *.diff in the temporary
// directory and returns its absolute path. The file is kept: the parser
// reads it back, and a later look at it explains a review.
py::object write_temp_diff(py::handle raw) {
  py::module_ os = py::module_::import("os");
  py::tuple made = py::module_::import("tempfile").attr("mkstemp")(py::arg("suffix") = ".diff");
  py::object fd = made[0];
  py::object path = made[1];
  py::object fh;
  try {
    fh = os.attr("fdopen")(fd, "w");
  } catch (...) {
    os.attr("close")(fd);
    throw;
  }
  write_and_close(fh, raw);
  return path;
}

py::list keep_matching(py::handle changes, py::handle patterns) {
  py::object fnmatchcase = py::module_::import("fnmatch").attr("fnmatchcase");
  py::list pats = py::module_::import("builtins").attr("list")(patterns);
  py::list kept;
  for (py::handle change : changes) {
    py::object path = change.attr("file_path");
    for (py::handle p : pats) {
      if (fnmatchcase(path, p).cast<bool>()) {
        kept.append(change);
        break;
      }
    }
  }
  return kept;
}

py::int_ cmd_prepare(py::object args) {
  py::object log = import_name("critix_core.core.log_lanes", "Log");
  mod_attr("_setup_local_logging")();

  py::object base = or_default(args.attr("base"), py::str("main"));
  py::object platform = or_default(args.attr("platform"), py::str("github"));
  py::object filters = or_default(args.attr("files"), py::list());

  py::object jobs_dir = make_path(args.attr("jobs_dir"));
  jobs_dir.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);

  py::object parse_diff_file = import_name("critix_core.core.diff_parser", "parse_diff_file");
  py::object filter_changes = import_name("critix_core.core.diff_parser", "filter_changes");
  py::object load_agents_from_dir = import_name("critix_core.core.agent_loader", "load_agents_from_dir");
  py::object build_diff_text = import_name("critix_core.core.agent_loader", "_build_diff_text");
  py::object review_instructions = import_name("critix_core.core.agent_loader", "_REVIEW_INSTRUCTIONS");

  info(log, "[critix] prepare  diffing against %s ...", base);
  DiffOutcome diff = git_diff(base);
  if (!diff.ok) {
    print_stderr(py::str("error: git diff against {} failed: {}").format(base, diff.text));
    return 1;
  }
  py::object raw = diff.text;
  if (py::len(raw.attr("strip")()) == 0) {
    info(log, "[critix] prepare  no changes relative to %s", base);
    return 0;
  }

  py::object diff_by_file = mod_attr("_build_diff_by_file")(raw);
  py::object diff_path = write_temp_diff(raw);
  py::object all_changes = parse_diff_file(diff_path);
  auto [changes, excluded] = unpack_pair(filter_changes(all_changes, py::arg("ignore_patterns") = py::list()));

  if (py::bool_(filters)) {
    changes = keep_matching(changes, filters);
    const size_t left = py::len(changes);
    info(log, "[critix] prepare  %d file(s) matched filters  (%d skipped)", left,
         static_cast<long long>(py::len(all_changes)) - static_cast<long long>(left));
  } else {
    info(log, "[critix] prepare  %d file(s) to review  (%d excluded)", py::len(changes), py::len(excluded));
  }
  if (py::len(changes) == 0) {
    info(log, "[critix] prepare  nothing to review");
    return 0;
  }

  py::object agents_dir = py::str(truediv(mod_attr("WHEEL_ASSETS_DIR"), py::str("_critix/agents")));
  py::object loaded = load_agents_from_dir(agents_dir, make_stub_client(), py::arg("max_tokens") = 4096);
  py::object review_names = mod_attr("_REVIEW_AGENTS");
  py::list review_agents;
  for (py::handle agent : loaded) {
    if (review_names.contains(agent.attr("name"))) review_agents.append(agent);
  }

  py::object diff_text = build_diff_text(changes);
  py::object sorted_files = py::module_::import("builtins").attr("sorted")(diff_by_file.attr("keys")());
  py::object tool_scope = mod_attr("_build_tool_scope_constraint")(sorted_files);
  py::object user_prompt = py::str(kUserPromptOpening) + review_instructions + py::str(closing_rules()) + tool_scope;

  py::list entries;
  for (py::handle agent : review_agents) {
    py::object name = agent.attr("name");
    py::object system_prompt = py::str(kSystemPromptPrefix) + agent.attr("definition").attr("system_prompt");
    py::object job_path = truediv(jobs_dir, name + py::str(".json"));
    py::dict job;
    job["agent_name"] = name;
    job["system_prompt"] = system_prompt;
    job["diff_text"] = diff_text;
    job["user_prompt"] = user_prompt;
    write_json_file(job_path, job);
    py::object output_path = truediv(jobs_dir, name + py::str("_output.json"));
    py::dict entry;
    entry["agent"] = name;
    entry["job_file"] = py::str(job_path);
    entry["output_file"] = py::str(output_path);
    entries.append(entry);
    info(log, "[critix] prepare  agent=%s  job=%s  output=%s", name, job_path.attr("name"), output_path.attr("name"));
  }

  write_json_file(truediv(jobs_dir, py::str("diff_by_file.json")), diff_by_file);
  py::dict manifest;
  manifest["base"] = base;
  manifest["platform"] = platform;
  manifest["files_reviewed"] = py::len(changes);
  manifest["agents"] = entries;
  write_json_file(truediv(jobs_dir, py::str("manifest.json")), manifest);

  mod_attr("_prepare_drift_job")(py::arg("jobs_dir") = jobs_dir, py::arg("changes") = changes,
                                 py::arg("intent_file") = py::getattr(args, "intent_file", py::none()),
                                 py::arg("log") = log);

  info(log, "[critix] prepare  done  jobs_dir=%s  agents=%d  files=%d", py::str(jobs_dir), py::len(entries),
       py::len(changes));
  return 0;
}

}  // namespace

py::str build_tool_scope_constraint(py::handle diff_files) {
  py::list pieces;
  pieces.append(py::str(kToolScopeOpening));
  bool any = false;
  for (py::handle path : diff_files) {
    pieces.append(py::str(any ? "\n  - " : "\n\nFiles modified in this PR:\n  - "));
    pieces.append(py::str(path));
    any = true;
  }
  if (!any) pieces.append(py::str("\n\nFiles modified in this PR: (none)"));
  return py::str("").attr("join")(pieces);
}

void define_prepare(py::module_& m) {
  m.def("_build_diff_by_file", &build_diff_by_file, py::arg("full_diff"),
        "Per-file diff map: path -> that file's section of the unified diff.");
  m.def("_build_tool_scope_constraint", &build_tool_scope_constraint, py::arg("diff_files"),
        "The reviewer tool-scope text listing diff_files.");
  define_drift_job(m);
  m.def("cmd_prepare", &cmd_prepare, py::arg("args"),
        "Phase 1: write the reviewer agent job files, diff_by_file.json and manifest.json.");
}

}  // namespace critix::desk_review
