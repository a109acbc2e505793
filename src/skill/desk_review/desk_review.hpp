// What each phase file of desk_review exports. The binding file
// (desk_review_module.cpp) binds these under their Python names; the phases
// reach the names a caller may replace through seams.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

#include "common/imports.hpp"  // import_name
#include "common/pyutil.hpp"   // older_than, path_exists

namespace py = pybind11;

namespace critix::desk_review {

using critix::import_name;

// The loaded desk_review module, for the seams.
py::module_ module();
py::object mod_attr(const char* name);

// --- start-up (startup.cpp) -------------------------------------------------
// The module description, also the argument parser's description.
extern const char* const kModuleDescription;
py::object wheel_assets_dir();
py::object repo_root();

// --- command line (cli.cpp) -------------------------------------------------
py::object build_parser();
py::object main_entry(py::object argv);

// --- run logging (run_logging.cpp) ------------------------------------------
void setup_local_logging();
// The `with _capture_critix_logs(fh):` block.
class CaptureLogs {
 public:
  explicit CaptureLogs(py::object log_fh) : log_fh_(std::move(log_fh)) {}
  void enter();
  bool exit(const py::args&);

 private:
  void restore();

  py::object log_fh_;
  py::object logger_;
  py::object handler_;
  py::object saved_propagate_;
  py::object saved_level_;
  py::object singleton_;
  py::object saved_hook_;
  bool hook_saved_ = false;
  bool entered_ = false;
  bool exited_ = false;
};

// --- position commands (position.cpp) ---------------------------------------
py::object cmd_position(py::object args);
int cmd_position_diff(py::object diff_path, py::object file_path, py::object line, py::object platform);
py::tuple check_fixture(py::object path);
py::object load_fixture(py::object path);
py::str label(py::object path);
py::str extract_file_diff(py::str full_diff, py::object file_path);

// --- prepare phase (prepare.cpp, diff_map.cpp, drift_job.cpp) ---------------
py::int_ cmd_prepare(py::object args);
// Per-file diff map: path -> that file's section of the unified diff.
py::dict build_diff_by_file(py::handle full_diff);
// The reviewer tool-scope text listing diff_files.
py::str build_tool_scope_constraint(py::handle diff_files);
// The intent file parsed by the core library, or None when drift was not requested.
py::object source_declared_intent(py::object intent_file);
// Writes drift_intent.json and, with acceptance criteria, drift_job.json.
void prepare_drift_job(py::object jobs_dir, py::object changes, py::object intent_file, py::object log);

// --- consolidation (consolidation.cpp) ---------------------------------------
// The local AI clients of the consolidation.
struct StubClient {};          // handed to the agent loader, which must not call it
struct PassthroughClient {};   // "[]": every group passes through
struct TelkaClient {           // replays the Telka fork's answer for every group
  py::object telka_raw;
};
// A completion result of the AI-client protocol carrying text.
py::object completion_of(py::object text);
py::object classify_agent_output(py::object raw_text);
py::list audit_finding_paths(py::object agent_name, py::object findings, py::object diff_files);
py::tuple consolidate_from_manifest(py::object jobs_dir, py::object telka_output);
int cmd_consolidate(py::object args);
int cmd_run(py::object args);

// --- findings report (report.cpp) -------------------------------------------
// The hunk-header pattern, bound as _HUNK_RE.
extern const char* const kHunkPattern;
void render_findings(py::object findings, py::object diff_by_file, py::object platform);

// --- verified review ----------------------------------------------------------
// --- findings snapshot (snapshot.cpp) ---------------------------------------
py::dict serialise_finding(py::handle finding);
py::object deserialise_finding(py::handle data);

// --- verification jobs (dorvo_jobs.cpp) -------------------------------------
// The file's text, or None when it cannot be read or lies outside repo_root.
py::object read_repo_file_safely(py::handle repo_root, py::handle file_path);
py::tuple build_dorvo_prompts(py::object file_content, py::object finding);
// max_dorvo_forks None takes DEFAULT_MAX_DORVO_FORKS as it is when called.
py::dict build_dorvo_job_manifest(py::object findings, py::object repo_root, py::object jobs_dir,
                                  py::object max_dorvo_forks);
int cmd_classify_and_build_dorvo_jobs(py::object args);

// --- verdicts and the post-processor chain (verdicts.cpp) -------------------
py::object coerce_verdict(py::object verdict_payload);
py::object apply_dorvo_verdict_to_finding(py::object finding, py::object verdict_payload);
py::list apply_verdicts_and_finalise(py::object findings, py::object verdicts_by_index, py::object diff_by_file,
                                     py::object repo_root);
// Holds the Dorvo slot of the chain: the verdicts were applied from files.
struct DorvoAlreadyAppliedSentinel {
  static py::object process(py::object finding) { return finding; }
};

// --- finalisation (finalise.cpp) --------------------------------------------
int cmd_apply_verdicts_and_finalize(py::object args);

// --- drift block (drift_block.cpp) ------------------------------------------
// Hands the drift fork's answer to the drift pass in place of an AI service.
struct DriftJsonClient {
  py::object raw;
  py::object complete() const;
};
py::object build_drift_result(py::object jobs_dir);
void maybe_render_local_drift(py::object jobs_dir);

// --- shared by the two phases -----------------------------------------------
// "dorvo_job_<i>.json" / "dorvo_verdict_<i>.json" under jobs_dir/dorvo_jobs.
py::object dorvo_jobs_dir(py::handle jobs_dir);
py::object dorvo_file(py::handle jobs_dir, const char* prefix, std::size_t index);
// A jobs-directory file that answers another (an answer its job, a
// snapshot the manifest) is set aside when it was written before that one:
// it belongs to an earlier review of the directory. Each caller says which
// of the two ways a file is not used, so the user learns why.
enum class Found { missing, older, usable };
inline Found found_after(py::handle path, py::handle reference) {
  if (!path_exists(path)) return Found::missing;
  return older_than(path, reference) ? Found::older : Found::usable;
}
// A manifest entry's answer (or verdict) against the entry's job file.
inline Found answer_of_entry(py::handle entry, py::handle answer) {
  return found_after(answer, entry.attr("get")("job_file"));
}

}  // namespace critix::desk_review
