// The JSON Schema documents of what a reviewer agent may answer, and the
// wrappers that put them into the structured-output parameters of the
// Anthropic Messages and OpenAI chat-completions interfaces.
#pragma once

#include <pybind11/pybind11.h>

#include "common/imports.hpp"
#include "corelib/report_shape/read_only.hpp"

namespace py = pybind11;

namespace critix::report_shape {

// The loaded module; its replaceable names are read through seams.hpp.
extern ModuleSelf module_self;

// Every schema document and value set, read-only, each built from the ones
// before it; the comment names the module constant that holds it.
struct Documents {
  py::object severity_values;  // _SEVERITY_VALUES
  py::object category_values;  // _CATEGORY_VALUES
  py::object finding_item;  // FINDING_ITEM
  py::object findings_schema;  // FINDINGS_SCHEMA
  py::object error_codes;  // ERROR_CODES
  py::object findings_branch;  // _FINDINGS_BRANCH
  py::object clean_branch;  // _CLEAN_BRANCH
  py::object error_detail;  // _ERROR_DETAIL
  py::object error_branch;  // _ERROR_BRANCH
  py::object three_state_schema;  // THREE_STATE_SCHEMA
  py::object drift_verdict_values;  // _DRIFT_VERDICT_VALUES
  py::object intent_quality_values;  // _INTENT_QUALITY_VALUES
  py::object drift_ac_item;  // _DRIFT_AC_ITEM
  py::object drift_aggregate_schema;  // DRIFT_AGGREGATE_SCHEMA
};
Documents build_documents(const ReadOnlyTypes& ro);

// The provider request parameters; the three-state ones carry a schema copy
// of the caller's own.
py::dict output_config_for_findings();
py::dict openai_response_format_for_findings();
py::dict output_config_for_three_state();
py::dict openai_response_format_for_three_state();

}  // namespace critix::report_shape
