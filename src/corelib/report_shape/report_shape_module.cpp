// Binding file of the report_shape extension module: its whole Python surface.
#include <pybind11/pybind11.h>

#include "common/module.hpp"
#include "corelib/report_shape/read_only.hpp"
#include "corelib/report_shape/report_shape.hpp"

namespace py = pybind11;
namespace rs = critix::report_shape;

// Runs when the extension is imported. The types come first, then the documents made from them,
// then the attributes that the wrappers look up by name.
CRITIX_MODULE(report_shape, m) {
  rs::module_self.bind(m);
  m.doc() = "JSON Schema documents of reviewer answers and their provider request wrappers.";

  // --- schema documents, in the order they are built --------------------------------
  const rs::ReadOnlyTypes types = rs::ReadOnlyTypes::create(m);
  // Both locals end with this function; the documents live on because the module attributes below
  // hold their own references.
  const rs::Documents d = rs::build_documents(types);
  m.attr("_SEVERITY_VALUES") = d.severity_values;
  m.attr("_CATEGORY_VALUES") = d.category_values;
  m.attr("FINDING_ITEM") = d.finding_item;
  // The findings wrappers look up this name on each call, so rebinding it changes what later
  // requests carry.
  m.attr("FINDINGS_SCHEMA") = d.findings_schema;
  m.attr("ERROR_CODES") = d.error_codes;
  m.attr("_FINDINGS_BRANCH") = d.findings_branch;
  // Rebinding a branch does not alter THREE_STATE_SCHEMA, which already holds the original branch
  // object.
  m.attr("_CLEAN_BRANCH") = d.clean_branch;
  m.attr("_ERROR_DETAIL") = d.error_detail;
  m.attr("_ERROR_BRANCH") = d.error_branch;
  m.attr("THREE_STATE_SCHEMA") = d.three_state_schema;
  m.attr("_DRIFT_VERDICT_VALUES") = d.drift_verdict_values;
  m.attr("_INTENT_QUALITY_VALUES") = d.intent_quality_values;
  m.attr("_DRIFT_AC_ITEM") = d.drift_ac_item;
  m.attr("DRIFT_AGGREGATE_SCHEMA") = d.drift_aggregate_schema;

  // --- provider request wrappers; each reads the documents when called ---------------
  m.def("output_config_for_findings", &rs::output_config_for_findings,
        "The Anthropic output_config parameter for a findings answer.");
  // Returns a new outer dict around the shared read-only schema, so a caller can edit the wrapper
  // but gets a TypeError on changing the schema through its methods.
  m.def("openai_response_format_for_findings", &rs::openai_response_format_for_findings,
        "The OpenAI response_format parameter for a findings answer.");
  m.def("output_config_for_three_state", &rs::output_config_for_three_state,
        "The Anthropic output_config parameter for a three-state answer, with a schema copy of the caller's own.");
  m.def("openai_response_format_for_three_state", &rs::openai_response_format_for_three_state,
        "The OpenAI response_format parameter for a three-state answer, with a schema copy of the caller's own.");

  // --- the read-only container types --------------------------------------------------
  m.attr("_ReadOnlyDict") = types.dict_type;
  // Creating the types only records the module's name on them; these assignments make them
  // reachable under their own names.
  m.attr("_ReadOnlyList") = types.list_type;
}
