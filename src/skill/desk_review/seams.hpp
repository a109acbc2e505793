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

// --- module operations --------------------------------------------------------
// Points the core library's log channels at standard output for the phase.
inline void setup_local_logging() { mod_attr("_setup_local_logging")(); }
// The findings report; a caller may swap the renderer.
inline void render_findings(py::handle findings, py::handle diff_by_file, py::handle platform) {
  mod_attr("_render_findings")(findings, diff_by_file, platform);
}
// The after-review hook, bound from after_hooks at load.
inline void emit_after_hooks(py::handle findings_count, py::handle invocation_ts) {
  mod_attr("_emit_after_hooks")(py::arg("findings_count") = findings_count, py::arg("invocation_ts") = invocation_ts);
}

// --- verification phases ------------------------------------------------------
// The verification cap's default; a caller may lower it for a whole run.
inline py::object default_max_dorvo_forks() { return mod_attr("DEFAULT_MAX_DORVO_FORKS"); }
// The drift files' names in the jobs directory.
inline py::object drift_intent_file() { return mod_attr("_DRIFT_INTENT_FILE"); }
inline py::object drift_output_file() { return mod_attr("_DRIFT_OUTPUT_FILE"); }

// Core-library names, imported when a phase runs: a phase process loads only
// what it uses, and a module put in sys.modules in its place is the one used.
inline py::object log_channels() { return import_name("critix_core.core.log_lanes", "Log"); }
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
// The drift pass and the renderer of its block.
inline py::object drift_pass() { return import_name("critix_core.core.drift_pass", "DriftPass"); }
inline py::object render_drift_block() {
  return import_name("critix_core.comments.summary_builder", "_render_drift_block");
}

}  // namespace critix::desk_review::seams
