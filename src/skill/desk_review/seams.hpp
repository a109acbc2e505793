// The names a caller may replace. Each is looked up when it runs, on the
// loaded desk_review module (as a Python module's globals are) or in the host
// library, so a test or a caller that rebinds one is honoured. Every other
// call inside the module is a plain C++ call.
#pragma once

#include <pybind11/pybind11.h>

#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review::seams {

// --- module values ----------------------------------------------------------
// The work tree's top directory, fixed at load; tests point it elsewhere.
inline py::object repo_root() { return mod_attr("REPO_ROOT"); }
// Where the shipped agent definitions live.
inline py::object wheel_assets_dir() { return mod_attr("WHEEL_ASSETS_DIR"); }
// Where the position fixtures live, one folder per platform word.
inline py::object fixtures_dir() { return mod_attr("FIXTURES_DIR"); }
// The platform words, in the order the fixture folders are walked.
inline py::object platforms() { return mod_attr("PLATFORMS"); }
// The reviewer agents prepare keeps of the loaded definitions.
inline py::object review_agents() { return mod_attr("_REVIEW_AGENTS"); }
// The verification cap's default, read when the parser is built and when
// the job manifest is built without a cap.
inline py::object default_max_dorvo_forks() { return mod_attr("DEFAULT_MAX_DORVO_FORKS"); }
// The drift files' names in the jobs directory.
inline py::object drift_intent_file() { return mod_attr("_DRIFT_INTENT_FILE"); }
inline py::object drift_job_file() { return mod_attr("_DRIFT_JOB_FILE"); }
inline py::object drift_output_file() { return mod_attr("_DRIFT_OUTPUT_FILE"); }

// The outside position calculator and its status enumeration, bound at load.
inline py::object calculate(const py::kwargs& keywords) { return mod_attr("calculate")(**keywords); }
inline py::object anchored_status() { return mod_attr("PositionStatus").attr("ANCHORED"); }
// The shared position adapter of a platform word, or None for a word without one.
inline py::object adapter_for(py::handle platform) { return mod_attr("ADAPTERS").attr("get")(platform); }
// The hunk-header pattern of the findings report.
inline py::object hunk_re() { return mod_attr("_HUNK_RE"); }

// --- module operations --------------------------------------------------------
// Each phase and step below is a module function, found on the module when
// it is called, as the functions of a Python module find each other; tests
// and callers replace them.
// Points the core library's log channels at standard output for the phase.
inline void setup_local_logging() { mod_attr("_setup_local_logging")(); }
// The command line: the parser and the phase handlers main dispatches to.
inline py::object build_parser() { return mod_attr("_build_parser")(); }
inline py::object phase_handler(const char* name) { return mod_attr(name); }
// The position commands' steps.
inline py::object cmd_position_diff(py::handle diff_path, py::handle file_path, py::handle line,
                                    py::handle platform) {
  return mod_attr("cmd_position_diff")(py::arg("diff_path") = diff_path, py::arg("file_path") = file_path,
                                       py::arg("line") = line, py::arg("platform") = platform);
}
inline py::tuple check_fixture(py::handle path) { return mod_attr("_check_fixture")(path); }
inline py::object load_fixture(py::handle path) { return mod_attr("_load_fixture")(path); }
inline py::object label(py::handle path) { return mod_attr("_label")(path); }
inline py::object extract_file_diff(py::handle full_diff, py::handle file_path) {
  return mod_attr("_extract_file_diff")(full_diff, file_path);
}
// The prepare phase's steps.
inline py::object build_diff_by_file(py::handle full_diff) { return mod_attr("_build_diff_by_file")(full_diff); }
inline py::object build_tool_scope_constraint(py::handle diff_files) {
  return mod_attr("_build_tool_scope_constraint")(diff_files);
}
inline py::object source_declared_intent(py::handle intent_file) {
  return mod_attr("_source_declared_intent")(intent_file);
}
inline void prepare_drift_job(py::handle jobs_dir, py::handle changes, py::handle intent_file, py::handle log) {
  mod_attr("_prepare_drift_job")(py::arg("jobs_dir") = jobs_dir, py::arg("changes") = changes,
                                 py::arg("intent_file") = intent_file, py::arg("log") = log);
}
// The legacy run's two phases.
inline py::object cmd_prepare(py::handle args) { return mod_attr("cmd_prepare")(args); }
inline py::object cmd_consolidate(py::handle args) { return mod_attr("cmd_consolidate")(args); }
// The consolidation's steps and its local AI clients.
inline py::object classify_agent_output(py::handle raw) { return mod_attr("_classify_agent_output")(raw); }
inline void audit_finding_paths(py::handle agent_name, py::handle findings, py::handle diff_files) {
  mod_attr("_audit_finding_paths")(py::arg("agent_name") = agent_name, py::arg("findings") = findings,
                                   py::arg("diff_files") = diff_files);
}
inline py::object stub_client() { return mod_attr("_StubClient")(); }
inline py::object passthrough_client() { return mod_attr("_PassthroughClient")(); }
inline py::object telka_client(py::handle telka_raw) { return mod_attr("_TelkaClient")(telka_raw); }
// The turn classifier, bound from turn_verdict at load.
inline py::object classify_turn_verdict(const py::kwargs& keywords) {
  return mod_attr("classify_turn_verdict")(**keywords);
}
// The findings report; a caller may swap the renderer.
inline void render_findings(py::handle findings, py::handle diff_by_file, py::handle platform) {
  mod_attr("_render_findings")(findings, diff_by_file, platform);
}
// The after-review hook, bound from after_hooks at load.
inline void emit_after_hooks(py::handle findings_count, py::handle invocation_ts) {
  mod_attr("_emit_after_hooks")(py::arg("findings_count") = findings_count, py::arg("invocation_ts") = invocation_ts);
}

// --- the core library, imported when a phase runs ------------------------------
// A phase process loads only what it uses, and a module put in sys.modules in
// its place is the one used.
namespace core {
inline py::object log_channels() { return import_name("critix_core.core.log_lanes", "Log"); }
inline py::object critix_logger() { return import_name("critix_core.core.log", "CritixLogger"); }
inline py::object parse_diff_file() { return import_name("critix_core.core.diff_parser", "parse_diff_file"); }
inline py::object filter_changes() { return import_name("critix_core.core.diff_parser", "filter_changes"); }
inline py::object load_agents_from_dir() {
  return import_name("critix_core.core.agent_loader", "load_agents_from_dir");
}
inline py::object build_diff_text() { return import_name("critix_core.core.agent_loader", "_build_diff_text"); }
inline py::object review_instructions() {
  return import_name("critix_core.core.agent_loader", "_REVIEW_INSTRUCTIONS");
}
inline py::object pr_description() { return import_name("critix_core.core.pr_description_adapter", "PRDescription"); }
inline py::object drift_pass() { return import_name("critix_core.core.drift_pass", "DriftPass"); }
inline py::object drift_system_prompt() { return import_name("critix_core.core.drift_pass", "DRIFT_SYSTEM_PROMPT"); }
// The consolidation components.
inline py::object parse_finding_item() { return import_name("critix_core.comments.consolidator", "_parse_finding_item"); }
inline py::object air_to_agent_finding() {
  return import_name("critix_core.comments.consolidator", "_air_to_agent_finding");
}
inline py::object grouping_strategy() {
  return import_name("critix_core.comments.consolidator", "ProximityAndCountGroupingStrategy");
}
inline py::object synthesis_strategy() {
  return import_name("critix_core.comments.consolidator", "TelkaSingleShotStrategy");
}
inline py::module_ ai_client() { return py::module_::import("critix_core.core.ai_client"); }
// The finding records a snapshot is rebuilt into.
inline py::object consolidated_finding() { return import_name("critix_core.comments.models", "ConsolidatedFinding"); }
inline py::object attribution() { return import_name("critix_core.comments.models", "Attribution"); }
// The verifier: prompts, verdict records and the one applicator of a verdict.
inline py::object dorvo_verifier() { return import_name("critix_core.comments._verifier", "DorvoVerifier"); }
inline py::object dorvo_verdict() { return import_name("critix_core.comments._verifier", "DorvoVerdict"); }
inline py::object corrected_anchor() { return import_name("critix_core.comments._verifier", "CorrectedAnchor"); }
inline py::object valid_verdicts() { return import_name("critix_core.comments._verifier", "_VALID_VERDICTS"); }
inline py::object dorvo_correction_max_delta() {
  return import_name("critix_core.comments._verifier", "DORVO_CORRECTION_MAX_DELTA");
}
inline py::object dorvo_verify_post_processor() {
  return import_name("critix_core.comments._verifier", "DorvoVerifyPostProcessor");
}
// The post-processor chain and the stage types the finalisation admits.
inline py::object build_consolidation_postprocessors() {
  return import_name("critix_core.core.pipeline", "build_consolidation_postprocessors");
}
inline py::object noop_suggestion_dropper() {
  return import_name("critix_core.comments.consolidator", "NoOpSuggestionDropper");
}
inline py::object unanchored_finding_extractor() {
  return import_name("critix_core.comments.consolidator", "UnanchoredFindingExtractor");
}
inline py::object orphan_line_guard() {
  return import_name("critix_core.comments._orphan_line_guard", "OrphanLineGuardPostProcessor");
}
// The renderer of the drift block.
inline py::object render_drift_block() {
  return import_name("critix_core.comments.summary_builder", "_render_drift_block");
}
}  // namespace core

}  // namespace critix::desk_review::seams
