// Binding file of critix_skill.skill.desk_review: the module's whole Python
// surface, in load order. The work is in the phase files beside it.
#include "common/module.hpp"
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/layout.hpp"

namespace critix::desk_review {

namespace {
// Fills a Python module with the constants, functions and small client classes of a review that
// runs in phases. The phases hand data on through files in a jobs directory: the job phase stops
// unless the diff map is there, then writes a findings snapshot and verification jobs, and the
// drift step reads its intent and answer from the same place. The state shared here is
// module_self, which ties the C++ code to the module object and so is bound first. Order also
// matters where a line reads an attribute that an earlier line set.
ModuleSelf module_self;
}

py::module_ module() { return module_self.get(); }
py::object mod_attr(const char* name) { return module_self.attr(name); }

}  // namespace critix::desk_review

// A load-time failure (a missing deliverable, a vanished working directory)
// leaves the import as that very exception.
CRITIX_MODULE(desk_review, m) {
  using namespace critix::desk_review;
  namespace layout = critix::desk_review::layout;
  // Comes before the other bindings so that module() and mod_attr() have a module to answer from.
  module_self.bind(m);
  m.doc() = kModuleDescription;

  // --- start-up: standard facilities, shared values, bound deliverables --------
  // Bound as a Python module of this kind binds them, so a caller finds (and
  // may replace) them here.
  for (const char* name : {"argparse", "json", "logging", "os", "re", "subprocess", "sys", "tempfile", "datetime",
                           "time"})
    m.attr(name) = py::module_::import(name);
  m.attr("contextmanager") = import_name("contextlib", "contextmanager");
  m.attr("Path") = import_name("pathlib", "Path");
  m.attr("WHEEL_ASSETS_DIR") = wheel_assets_dir();
  m.attr("REPO_ROOT") = repo_root();
  for (const char* name : {"calculate", "PositionStatus"})
    m.attr(name) = import_name("critix_skill.corelib.position_adapter", name);
  for (const char* name : {"TurnVerdict", "classify_turn_verdict"})
    m.attr(name) = import_name("critix_skill.corelib.turn_verdict", name);
  m.attr("ADAPTERS") = import_name("critix_skill.corelib.positioning_adapters", "ADAPTERS");
  // Must precede the binding of _build_dorvo_job_manifest, which reads this attribute for its
  // default argument while the module loads.
  m.attr("DEFAULT_MAX_DORVO_FORKS") = layout::kDefaultMaxDorvoForks;
  // Reads REPO_ROOT back from the module, so that attribute must already be set. The path is
  // computed once: replacing REPO_ROOT later does not move it.
  m.attr("FIXTURES_DIR") = critix::join_path(m.attr("REPO_ROOT"), layout::kFixturesSubdir);
  py::list platforms;
  for (const char* word : layout::kPlatforms) platforms.append(word);
  // A tuple keeps the order of kPlatforms and cannot be changed in place.
  m.attr("PLATFORMS") = py::tuple(platforms);
  py::set agents;
  for (const char* name : layout::kReviewAgents) agents.add(name);
  m.attr("_REVIEW_AGENTS") = py::frozenset(agents);

  // --- command line ------------------------------------------------------------
  m.def("_build_parser", &build_parser);
  m.def("main", &main_entry, py::arg("argv") = py::none());

  // --- run logging -------------------------------------------------------------
  m.def("_setup_local_logging", &setup_local_logging);
  // The __enter__ lambda returns nothing, so a name bound with "as" in a with statement is None.
  py::class_<CaptureLogs>(m, "_capture_critix_logs")
      .def(py::init<py::object>(), py::arg("log_fh"))
      .def("__enter__", [](CaptureLogs& self) { self.enter(); })
      .def("__exit__", &CaptureLogs::exit);

  // --- position commands -------------------------------------------------------
  m.def("cmd_position", &cmd_position, py::arg("args"));
  m.def("cmd_position_diff", &cmd_position_diff, py::arg("diff_path"), py::arg("file_path"), py::arg("line"),
        py::arg("platform"));
  m.def("_check_fixture", &check_fixture, py::arg("path"));
  m.def("_load_fixture", &load_fixture, py::arg("path"));
  m.def("_label", &label, py::arg("path"));
  m.def("_extract_file_diff", &extract_file_diff, py::arg("full_diff"), py::arg("file_path"));

  // --- prepare phase -------------------------------------------------------------
  m.def("_build_diff_by_file", &build_diff_by_file, py::arg("full_diff"),
        "Per-file diff map: path -> that file's section of the unified diff.");
  m.def("_build_tool_scope_constraint", &build_tool_scope_constraint, py::arg("diff_files"),
        "The reviewer tool-scope text listing diff_files.");
  m.def("_source_declared_intent", &source_declared_intent, py::arg("intent_file"),
        "The intent file parsed by the core library, or None when drift was not requested.");
  // pybind11 pairs these names with the C++ parameters by position, so both orders must change
  // together. Without a declared intent nothing is written; blank criteria write the intent file
  // but no job.
  m.def("_prepare_drift_job", &prepare_drift_job, py::kw_only(), py::arg("jobs_dir"), py::arg("changes"),
        py::arg("intent_file"), py::arg("log"),
        "Writes drift_intent.json and, with acceptance criteria, drift_job.json.");
  m.def("cmd_prepare", &cmd_prepare, py::arg("args"),
        "Phase 1: write the reviewer agent job files, diff_by_file.json and manifest.json.");

  // The after-review hook is bound after the position commands and the
  // prepare phase and before the consolidation that calls it.
  m.attr("_emit_after_hooks") = import_name("critix_skill.skill.after_hooks", "emit_after_hooks");

  // --- consolidation, findings report, consolidate, run ---------------------------
  py::class_<StubClient>(m, "_StubClient")
      .def(py::init<>())
      .def("complete", [](StubClient&, py::args, py::kwargs) -> py::object { throw std::runtime_error("stub"); });
  // Answers every call with an empty JSON list whatever the arguments, where the stub above raises
  // RuntimeError.
  py::class_<PassthroughClient>(m, "_PassthroughClient")
      .def(py::init<>())
      .def("complete", [](PassthroughClient&, py::args, py::kwargs) { return completion_of(py::str("[]")); });
  // Holds one raw answer, read-only from Python, and wraps that same answer on each complete call;
  // the call's arguments are ignored.
  py::class_<TelkaClient>(m, "_TelkaClient")
      .def(py::init([](py::object telka_raw) { return TelkaClient{std::move(telka_raw)}; }), py::arg("telka_raw"))
      .def_readonly("telka_raw", &TelkaClient::telka_raw)
      .def("complete", [](TelkaClient& self, py::args, py::kwargs) { return completion_of(self.telka_raw); });
  m.def("_classify_agent_output", &classify_agent_output, py::arg("raw_text"));
  m.def("_audit_finding_paths", &audit_finding_paths, py::kw_only(), py::arg("agent_name"), py::arg("findings"),
        py::arg("diff_files"));
  // The job phase takes item 0 of the result as the findings, and passes None for telka_output
  // when its args lack that attribute.
  m.def("_consolidate_from_manifest", &consolidate_from_manifest, py::arg("jobs_dir"), py::arg("telka_output"));
  m.attr("_HUNK_RE") = py::module_::import("re").attr("compile")(kHunkPattern);
  m.def("_render_findings", &render_findings, py::arg("findings"), py::arg("diff_by_file"), py::arg("platform"));
  m.def("cmd_consolidate", &cmd_consolidate, py::arg("args"));
  m.def("cmd_run", &cmd_run, py::arg("args"));

  // --- verified review ---------------------------------------------------------
  // Findings snapshot: the job phase writes it, the finalisation rebuilds from it.
  m.def("_serialise_finding", &serialise_finding, py::arg("finding"));
  // The snapshot is written in the order of the consolidated findings, so entry i is the finding
  // that the jobs call finding_index i.
  m.def("_deserialise_finding", &deserialise_finding, py::arg("data"));
  // Phase 3a: verification jobs for the findings that propose a replacement.
  m.def("_read_repo_file_safely", &read_repo_file_safely, py::arg("repo_root"), py::arg("file_path"));
  m.def("_build_dorvo_prompts", &build_dorvo_prompts, py::kw_only(), py::arg("file_content"), py::arg("finding"));
  // The default cap is captured at import, while an explicit None is looked up at call time. With
  // a cap of 2 and replacements on findings 1, 3 and 4, jobs go to 1 and 3, and 4 lands in
  // skipped_indices. If finding 1's file is unreadable or a symbolic link, it gets a warning but
  // no job, is not listed as skipped, and its place does not pass to 4.
  m.def("_build_dorvo_job_manifest", &build_dorvo_job_manifest, py::kw_only(), py::arg("findings"),
        py::arg("repo_root"), py::arg("jobs_dir"), py::arg("max_dorvo_forks") = m.attr("DEFAULT_MAX_DORVO_FORKS"),
        "Writes the verification jobs and returns their manifest.");
  // Returns 2, before any job is written, for a cap below 1 or a missing diff map, and 0 once the
  // manifest is on disk.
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
  // Wraps the answer in a DriftJsonClient, and that cast works only because the class is
  // registered above. Gives None when the intent is older than the run's manifest. Blank criteria
  // need no answer file and go on with empty text.
  m.def("_build_drift_result", &build_drift_result, py::arg("jobs_dir"));
  // Prints nothing for a None result. Continuation lines are indented three past the line's own
  // blanks, so a line starting with 2 blanks continues at 5.
  m.def("_maybe_render_local_drift", &maybe_render_local_drift, py::arg("jobs_dir"));
  m.def("cmd_apply_verdicts_and_finalize", &cmd_apply_verdicts_and_finalize, py::arg("args"));

  // --- drift file names --------------------------------------------------------------
  m.attr("_DRIFT_INTENT_FILE") = layout::kDriftIntentFile;
  // The job file's age counts too: a drift answer older than it belongs to an earlier run and is
  // not used.
  m.attr("_DRIFT_JOB_FILE") = layout::kDriftJobFile;
  // The prepare phase puts this name into the job's output path and the drift step looks for the
  // answer under it, so both must see the same value.
  m.attr("_DRIFT_OUTPUT_FILE") = layout::kDriftOutputFile;
}
