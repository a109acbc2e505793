// Binding file of critix_skill.skill.desk_review: load order of the module.
#include "common/module.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/verification.hpp"

namespace critix::desk_review {

namespace {
PyObject* g_module = nullptr;  // borrowed for the life of the process
}

py::module_ module() { return py::reinterpret_borrow<py::module_>(g_module); }
py::object mod_attr(const char* name) { return module().attr(name); }

}  // namespace critix::desk_review

// A load-time failure (a missing deliverable, a vanished working directory)
// leaves the import as that very exception.
CRITIX_MODULE(desk_review, m) {
  using namespace critix::desk_review;
  g_module = m.ptr();
  m.doc() = kModuleDescription;
  define_startup_values(m);
  define_cli(m);
  define_run_logging(m);
  define_position(m);
  define_prepare(m);
  // The after-review hook is bound after the position commands and the
  // prepare phase and before the consolidation that calls it.
  m.attr("_emit_after_hooks") = import_name("critix_skill.skill.after_hooks", "emit_after_hooks");
  define_consolidation(m);
  m.attr("_DRIFT_INTENT_FILE") = "drift_intent.json";
  m.attr("_DRIFT_JOB_FILE") = "drift_job.json";
  m.attr("_DRIFT_OUTPUT_FILE") = "drift_output.json";

  // --- verified review ---------------------------------------------------------
  // Findings snapshot: the job phase writes it, the finalisation rebuilds from it.
  m.def("_serialise_finding", &serialise_finding, py::arg("finding"));
  m.def("_deserialise_finding", &deserialise_finding, py::arg("data"));
  // Phase 3a: verification jobs for the findings that propose a replacement.
  m.def("_read_repo_file_safely", &read_repo_file_safely, py::arg("repo_root"), py::arg("file_path"));
  m.def("_build_dorvo_prompts", &build_dorvo_prompts, py::kw_only(), py::arg("file_content"), py::arg("finding"));
  m.def("_build_dorvo_job_manifest", &build_dorvo_job_manifest, py::kw_only(), py::arg("findings"),
        py::arg("repo_root"), py::arg("jobs_dir"), py::arg("max_dorvo_forks") = py::none(),
        "Writes the verification jobs and returns their manifest; max_dorvo_forks defaults to "
        "DEFAULT_MAX_DORVO_FORKS.");
  m.def("cmd_classify_and_build_dorvo_jobs", &cmd_classify_and_build_dorvo_jobs, py::arg("args"));
  // Phase 3c: verdicts by finding index, then the post-processor chain.
  m.def("_coerce_verdict", &coerce_verdict, py::arg("verdict_payload"));
  m.def("_apply_dorvo_verdict_to_finding", &apply_dorvo_verdict_to_finding, py::arg("finding"),
        py::arg("verdict_payload"));
  py::class_<DorvoAlreadyAppliedSentinel>(m, "_DorvoAlreadyAppliedSentinel")
      .def(py::init<>())
      .def("process", [](DorvoAlreadyAppliedSentinel&, py::object finding) {
        return DorvoAlreadyAppliedSentinel::process(finding);
      }, py::arg("finding"));
  m.def("_apply_verdicts_and_finalise", &apply_verdicts_and_finalise, py::kw_only(), py::arg("findings"),
        py::arg("verdicts_by_index"), py::arg("diff_by_file"), py::arg("repo_root"));
  // Phase 3c: the drift block after the report.
  py::class_<DriftJsonClient>(m, "_DriftJsonClient")
      .def(py::init([](py::object raw) { return DriftJsonClient{std::move(raw)}; }), py::arg("raw"))
      .def_readonly("_raw", &DriftJsonClient::raw)
      .def("complete", [](const DriftJsonClient& self, py::args, py::kwargs) { return self.complete(); });
  m.def("_build_drift_result", &build_drift_result, py::arg("jobs_dir"));
  m.def("_maybe_render_local_drift", &maybe_render_local_drift, py::arg("jobs_dir"));
  m.def("cmd_apply_verdicts_and_finalize", &cmd_apply_verdicts_and_finalize, py::arg("args"));
}
