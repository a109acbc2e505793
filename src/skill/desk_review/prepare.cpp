// The prepare phase: the diff of the working tree against the base, the
// reviewed files, one job file per reviewer agent, the per-file diff map and
// the manifest, then the drift job.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/process.hpp"
#include "common/pyutil.hpp"
#include "diff_text/diff_text.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/layout.hpp"
#include "skill/desk_review/seams.hpp"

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

// The client handed to the agent loader, which never calls it: a class of
// the call's own, so nothing outside this phase shares it.
py::object make_stub_client() {
  py::object type = builtins().attr("type");
  py::dict ns;
  ns["__module__"] = module().attr("__name__");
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
  py::object text;        // the decoded diff, or the failure's first line
  py::list undecodable;   // keys of the files whose sections held bytes that are not text
};

// The platforms show git's default diff, so the review reads that one: every
// setting of the user's that would change its text is pinned here, with
// options git 2.39 knows (--end-of-options keeps a base such as
// "--output=FILE" a revision).
const std::vector<std::string> kPinnedDiff = {
    "git",
    "-c", "core.quotePath=true",
    "-c", "core.abbrev=auto",
    "-c", "diff.suppressBlankEmpty=false",
    "diff",
    "--no-color",
    "--no-ext-diff",
    "--no-textconv",
    "--src-prefix=a/",
    "--dst-prefix=b/",
    "--unified=3",
    "--inter-hunk-context=0",
    "--find-renames",
    "--diff-algorithm=myers",
    "--indent-heuristic",
    "--submodule=short",
    "--ignore-submodules=none",
    "--no-relative",
    "-O/dev/null",
    "--end-of-options",
};
// It outranks --unified; taken out of git's environment only.
const std::vector<std::string> kDiffEnvironmentLeftOut = {"GIT_DIFF_OPTS"};

DiffOutcome git_diff(py::handle base) {
  py::object root = py::str(seams::repo_root());
  std::vector<std::string> argv = kPinnedDiff;
  argv.push_back(fs_bytes(base));
  argv.push_back("--");
  // A git that cannot start leaves as the interpreter's OSError.
  ProcessResult r = run_process(argv, fs_bytes(root), kDiffEnvironmentLeftOut);
  // A file whose diff is not valid text (a binary git takes for text) must
  // not end the review of every other file: its bytes become U+FFFD.
  if (r.exit_status == 0) {
    diff_text::DecodedDiff decoded = diff_text::decode(r.out);
    return {true, diff_text::windows_line_ends_to_lf(std::move(decoded.text)), std::move(decoded.undecodable)};
  }
  py::str err = decode_process_text(r.err, "replace");
  py::list lines = err.attr("strip")().attr("splitlines")();
  py::object first = py::len(lines) ? py::object(lines[0])
                                    : py::object(py::str("exit status " + std::to_string(r.exit_status)));
  return {false, first, py::list()};
}

// Whether git sees a work tree at root: a diff that failed outside one is
// told as that, not in git's wording for a comparison of two paths.
bool inside_work_tree(const py::object& root) {
  ProcessResult r = run_process({"git", "rev-parse", "--is-inside-work-tree"}, fs_bytes(root));
  return r.exit_status == 0 && r.out.rfind("true", 0) == 0;
}

// Writes the diff to a new private file named *.diff in the temporary
// directory and returns its absolute path, for the parser to read back.
py::object write_temp_diff(py::handle raw) {
  py::tuple made = py::module_::import("tempfile").attr("mkstemp")(py::arg("suffix") = ".diff");
  const int fd = made[0].cast<int>();
  py::object path = made[1];
  try {
    write_all(fd, EncodedText(raw).view(), path);
  } catch (...) {
    // A diff the default encoding cannot hold leaves no empty file behind.
    ::close(fd);
    ::unlink(fs_bytes(path).c_str());
    throw;
  }
  if (::close(fd) != 0) raise_os_error(errno, path.cast<std::string>());
  return path;
}

// str.strip() would be empty, without making the stripped copy.
bool blank(py::handle text) {
  PyObject* s = text.ptr();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i))) return false;
  return true;
}

py::list keep_matching(py::handle changes, py::handle patterns) {
  py::object fnmatchcase = py::module_::import("fnmatch").attr("fnmatchcase");
  py::list pats = builtins().attr("list")(patterns);
  py::list kept;
  for (py::handle change : changes) {
    py::object path = change.attr("file_path");
    for (py::handle p : pats) {
      if (truthy(fnmatchcase(path, p))) {
        kept.append(change);
        break;
      }
    }
  }
  return kept;
}

// `value or fallback`, as the phase settles its defaults.
py::object or_default(py::object value, const char* fallback) {
  return truthy(value) ? value : py::str(fallback);
}

struct Options {
  py::object base;
  py::object platform;
  py::object filters;
  py::object jobs_dir;
  py::object intent_file;

  static Options of(py::handle args) {
    py::object filters = args.attr("files");
    return {or_default(args.attr("base"), layout::kDefaultBase),
            or_default(args.attr("platform"), layout::kDefaultPlatform),
            truthy(filters) ? filters : py::list(),
            make_path(args.attr("jobs_dir")),
            py::getattr(args, "intent_file", py::none())};
  }
};

// The core library's part in the phase, imported before the diff is taken
// so a missing library ends the phase before any work.
struct Core {
  py::object parse_diff_file = seams::core::parse_diff_file();
  py::object filter_changes = seams::core::filter_changes();
  py::object load_agents_from_dir = seams::core::load_agents_from_dir();
  py::object build_diff_text = seams::core::build_diff_text();
  py::object review_instructions = seams::core::review_instructions();
};

struct Pipeline {
  py::object channel;
  template <typename... Args>
  void info(const char* fmt, Args&&... args) const {
    channel.attr("info")(fmt, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warning(const char* fmt, Args&&... args) const {
    channel.attr("warning")(fmt, std::forward<Args>(args)...);
  }
};

// The reviewed changes and the per-file map of the whole diff.
struct Selection {
  // diff_by_file.json, written as soon as the map is made so its sections
  // need not be held beside the parsed changes; it takes its name after the
  // job files, in the phase's order.
  std::unique_ptr<ReplacementFile> diff_map_file;
  py::object diff_files;  // the map's keys, sorted
  py::object all_changes;
  py::object changes;
  py::object excluded;
};

// The map as json.dumps(map, indent=2) writes it, one section at a time, so
// no second copy of the whole diff is made to escape it.
std::unique_ptr<ReplacementFile> write_diff_map(const py::object& jobs_dir, py::handle diff_by_file) {
  auto file = std::make_unique<ReplacementFile>(join_path(jobs_dir, layout::kDiffByFileFile));
  bool plain = PyDict_CheckExact(diff_by_file.ptr());
  if (plain) {
    for (auto item : py::reinterpret_borrow<py::dict>(diff_by_file)) {
      if (PyUnicode_Check(item.first.ptr()) && PyUnicode_Check(item.second.ptr())) continue;
      plain = false;
      break;
    }
  }
  if (!plain || py::len(diff_by_file) == 0) {
    file->write(EncodedText(json_file_text(diff_by_file)).view());
    return file;
  }
  const char* separator = "{\n  ";
  for (auto item : py::reinterpret_borrow<py::dict>(diff_by_file)) {
    file->write(separator);
    file->write_json_string(item.first);
    file->write(": ");
    file->write_json_string(item.second);
    separator = ",\n  ";
  }
  file->write("\n}");
  return file;
}

// Step 2: the diff map, the parsed changes, the change filter and the
// --files patterns. The diff text is dropped once the parser has its file.
Selection select_changes(const Core& core, py::object raw, const Options& options, const Pipeline& log) {
  Selection sel;
  {
    py::object diff_by_file = seams::build_diff_by_file(raw);
    sel.diff_files = builtins().attr("sorted")(diff_by_file.attr("keys")());
    sel.diff_map_file = write_diff_map(options.jobs_dir, diff_by_file);
  }
  py::object diff_path = write_temp_diff(raw);
  raw = py::object();
  {
    // Nothing reads the copy after the parser: prepare leaves nothing
    // outside the jobs directory, also when the parser fails.
    const std::string copy = fs_bytes(diff_path);
    struct Remove {
      const std::string& path;
      ~Remove() { ::unlink(path.c_str()); }
    } remove{copy};
    sel.all_changes = core.parse_diff_file(diff_path);
  }
  std::tie(sel.changes, sel.excluded) =
      unpack_pair(core.filter_changes(sel.all_changes, py::arg("ignore_patterns") = py::list()));
  if (truthy(options.filters)) {
    sel.changes = keep_matching(sel.changes, options.filters);
    const size_t left = py::len(sel.changes);
    log.info("[critix] prepare  %d file(s) matched filters  (%d skipped)", left,
             static_cast<long long>(py::len(sel.all_changes)) - static_cast<long long>(left));
  } else {
    log.info("[critix] prepare  %d file(s) to review  (%d excluded)", py::len(sel.changes), py::len(sel.excluded));
  }
  return sel;
}

// Step 3: the loaded definitions of the reviewer agents, in the loader's order.
py::list load_reviewer_agents(const Core& core) {
  py::object agents_dir = py::str(join_path(seams::wheel_assets_dir(), layout::kAgentsSubdir));
  py::object loaded =
      core.load_agents_from_dir(agents_dir, make_stub_client(), py::arg("max_tokens") = layout::kAgentLoaderMaxTokens);
  py::object names = seams::review_agents();
  py::list reviewers;
  for (py::handle agent : loaded)
    if (names.contains(agent.attr("name"))) reviewers.append(agent);
  return reviewers;
}

// Where the first job file holds the escaped diff and user prompt, which
// are the same in every job: the later job files copy those bytes instead
// of escaping the texts again.
struct Span {
  uint64_t at = 0, length = 0;
};
struct SharedJobText {
  std::string source;
  Span diff, prompt;
};

// The text's JSON written into file, or its bytes copied from the first job
// file; returns where it stands in file.
Span write_shared(ReplacementFile& file, py::handle text, const std::optional<SharedJobText>& shared,
                  Span SharedJobText::*which) {
  const uint64_t start = file.size();
  if (shared) {
    const Span& from = (*shared).*which;
    file.copy_from(shared->source, from.at, from.length);
  } else {
    file.write_json_string(text);
  }
  return {start, file.size() - start};
}

// One job document, byte for byte as json.dumps(job, indent=2) writes it.
void write_agent_job(py::handle path, py::handle name, py::handle system_prompt, py::handle diff_text,
                     py::handle user_prompt, std::optional<SharedJobText>& shared) {
  const bool all_text = PyUnicode_Check(name.ptr()) && PyUnicode_Check(system_prompt.ptr()) &&
                        PyUnicode_Check(diff_text.ptr()) && PyUnicode_Check(user_prompt.ptr());
  if (!all_text) {
    // Not the loader's usual text values: json lays the document out.
    py::dict job;
    job["agent_name"] = name;
    job["system_prompt"] = system_prompt;
    job["diff_text"] = diff_text;
    job["user_prompt"] = user_prompt;
    write_json_file(path, job);
    return;
  }
  ReplacementFile file(path);
  file.write("{\n  \"agent_name\": ");
  file.write_json_string(name);
  file.write(",\n  \"system_prompt\": ");
  file.write_json_string(system_prompt);
  file.write(",\n  \"diff_text\": ");
  const Span diff = write_shared(file, diff_text, shared, &SharedJobText::diff);
  file.write(",\n  \"user_prompt\": ");
  const Span prompt = write_shared(file, user_prompt, shared, &SharedJobText::prompt);
  file.write("\n}");
  file.commit();
  if (!shared) shared = SharedJobText{file.target(), diff, prompt};
}

// Step 4: one job file per reviewer agent; returns the manifest entries.
py::list write_agent_jobs(const Core& core, const py::object& jobs_dir, const py::list& reviewers,
                          const Selection& sel, const Pipeline& log) {
  py::object diff_text = core.build_diff_text(sel.changes);
  py::object tool_scope = seams::build_tool_scope_constraint(sel.diff_files);
  py::object user_prompt = py::str(kUserPromptOpening) + core.review_instructions + py::str(closing_rules()) + tool_scope;
  std::optional<SharedJobText> shared;

  py::list entries;
  for (py::handle agent : reviewers) {
    py::object name = agent.attr("name");
    py::object system_prompt = py::str(kSystemPromptPrefix) + agent.attr("definition").attr("system_prompt");
    py::object job_path = join_path(jobs_dir, name + py::str(layout::kAgentJobSuffix));
    write_agent_job(job_path, name, system_prompt, diff_text, user_prompt, shared);
    py::object output_path = join_path(jobs_dir, name + py::str(layout::kAgentOutputSuffix));
    py::dict entry;
    entry["agent"] = name;
    entry["job_file"] = py::str(job_path);
    entry["output_file"] = py::str(output_path);
    entries.append(entry);
    log.info("[critix] prepare  agent=%s  job=%s  output=%s", name, job_path.attr("name"), output_path.attr("name"));
  }
  return entries;
}

py::dict manifest_of(const Options& options, size_t files_reviewed, const py::list& entries) {
  py::dict manifest;
  manifest["base"] = options.base;
  manifest["platform"] = options.platform;
  manifest["files_reviewed"] = files_reviewed;
  manifest["agents"] = entries;
  return manifest;
}

// Step 5: the diff map and the manifest the host reads.
void write_manifest(const py::object& jobs_dir, const Options& options, Selection& sel, const py::list& entries) {
  sel.diff_map_file->commit();
  write_json_file(join_path(jobs_dir, layout::kManifestFile), manifest_of(options, py::len(sel.changes), entries));
}

// An early end into a directory holding an earlier review's manifest: the
// host and the later phases would take that review's jobs and answers for
// this run's, so an empty review is recorded, in the usual order. A fresh
// directory stays empty: no manifest there means nothing to review.
void record_empty_review_over_an_earlier_one(const Options& options) {
  py::object manifest_path = join_path(options.jobs_dir, layout::kManifestFile);
  if (!path_exists(manifest_path)) return;
  write_json_file(join_path(options.jobs_dir, layout::kDiffByFileFile), py::dict());
  write_json_file(manifest_path, manifest_of(options, 0, py::list()));
}

}  // namespace

py::int_ cmd_prepare(py::object args) {
  py::object log = seams::core::log_channels();
  const Pipeline pipeline{log.attr("pipeline")};
  seams::setup_local_logging();
  const Options options = Options::of(args);
  options.jobs_dir.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
  const Core core;

  // Step 1: the diff.
  pipeline.info("[critix] prepare  diffing against %s ...", on_one_line(options.base));
  DiffOutcome diff = git_diff(options.base);
  if (!diff.ok) {
    py::object root = py::str(seams::repo_root());
    if (!inside_work_tree(root)) {
      print_stderr(py::str("error: not inside a git work tree: {}").format(on_one_line(root)));
    } else {
      print_stderr(py::str("error: git diff against {} failed: {}").format(on_one_line(options.base), diff.text));
    }
    return 1;
  }
  if (py::len(diff.undecodable) > 0) {
    pipeline.warning("[critix] prepare  bytes that are not valid text shown as U+FFFD in: %s",
                     joined_on_one_line(diff.undecodable));
  }
  if (blank(diff.text)) {
    pipeline.info("[critix] prepare  no changes relative to %s", on_one_line(options.base));
    record_empty_review_over_an_earlier_one(options);
    return 0;
  }

  Selection sel = select_changes(core, std::move(diff.text), options, pipeline);
  if (py::len(sel.changes) == 0) {
    pipeline.info("[critix] prepare  nothing to review");
    sel.diff_map_file.reset();  // this run's map names files nobody reviews
    record_empty_review_over_an_earlier_one(options);
    return 0;
  }
  const py::list reviewers = load_reviewer_agents(core);
  const py::list entries = write_agent_jobs(core, options.jobs_dir, reviewers, sel, pipeline);
  write_manifest(options.jobs_dir, options, sel, entries);
  seams::prepare_drift_job(options.jobs_dir, sel.changes, options.intent_file, log);

  pipeline.info("[critix] prepare  done  jobs_dir=%s  agents=%d  files=%d", on_one_line(options.jobs_dir),
                py::len(entries), py::len(sel.changes));
  return 0;
}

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

}  // namespace critix::desk_review
