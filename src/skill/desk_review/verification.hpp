// The verified review: the findings snapshot, the verification jobs of the
// job phase, the verdicts, the post-processor chain and the drift block of
// the finalisation. Plain C++; module.cpp binds it.
#pragma once

#include <cstddef>

#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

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
// True for errors of the ordinary Exception family; an interrupt or a
// request to exit is never swallowed.
inline bool ordinary(const py::error_already_set& e) { return e.matches(PyExc_Exception); }
bool path_exists(py::handle path);
// "dorvo_job_<i>.json" / "dorvo_verdict_<i>.json" under jobs_dir/dorvo_jobs.
py::object dorvo_jobs_dir(py::handle jobs_dir);
py::object dorvo_file(py::handle jobs_dir, const char* prefix, std::size_t index);

}  // namespace critix::desk_review
