#include "report_shape.hpp"

#include "read_only.hpp"

namespace critix::report_shape {

namespace {

using Members = std::initializer_list<std::pair<const char*, py::object>>;

class Schemas {
 public:
  const ReadOnlyTypes& types() const { return ro_; }

  explicit Schemas(py::module_ m) : m_(m), ro_(ReadOnlyTypes::create(m)) {}

  void build() {
    // Each constant is set on the module as soon as it exists, so the module's
    // namespace lists them in the order they are built.
    py::object severity = set("_SEVERITY_VALUES", ro_.strings({"high", "medium", "low", "info"}));
    py::object category =
        set("_CATEGORY_VALUES", ro_.strings({"architecture", "security", "performance", "code-quality"}));
    py::object finding_item = set(
        "FINDING_ITEM",
        object_schema(
            {
                {"file_path", typed("string")},
                {"line_number", typed("integer")},
                {"severity", enumerated(severity)},
                {"issue", typed("string")},
                {"suggestion", typed("string")},
                {"confidence", typed("number")},
                {"category", enumerated(category)},
                {"code_replacement", array_of(typed("string"))},
                {"replacement_line_count", typed("integer")},
            },
            {"file_path", "line_number", "severity", "issue", "suggestion", "confidence", "category"}));
    set("FINDINGS_SCHEMA", object_schema({{"findings", array_of(finding_item)}}, {"findings"}));
    py::object error_codes = set("ERROR_CODES", ro_.strings({"max_iterations_no_verdict", "invalid_response_schema",
                                                             "tool_unavailable", "model_refusal", "internal_error"}));
    py::object findings_branch = set("_FINDINGS_BRANCH", object_schema(
                                                             {
                                                                 {"status", status_const("findings")},
                                                                 {"findings", array_of(finding_item)},
                                                                 {"summary", typed("string")},
                                                             },
                                                             {"status", "findings"}));
    py::object clean_branch = set("_CLEAN_BRANCH", object_schema(
                                                       {
                                                           {"status", status_const("clean")},
                                                           {"summary", typed("string")},
                                                           {"confidence", typed("number")},
                                                       },
                                                       {"status", "summary", "confidence"}));
    py::object error_detail = set("_ERROR_DETAIL", object_schema(
                                                       {
                                                           {"code", enumerated(error_codes)},
                                                           {"message", typed("string")},
                                                           {"iterations_used", typed("integer")},
                                                       },
                                                       {"code", "message"}));
    py::object error_branch = set("_ERROR_BRANCH", object_schema(
                                                       {
                                                           {"status", status_const("error")},
                                                           {"error", error_detail},
                                                       },
                                                       {"status", "error"}));
    set("THREE_STATE_SCHEMA", ro_.object({{"anyOf", ro_.array({findings_branch, clean_branch, error_branch})}}));
    py::object drift_verdicts =
        set("_DRIFT_VERDICT_VALUES", ro_.strings({"aligned", "partial", "contradicts", "unaddressed"}));
    py::object intent_quality = set("_INTENT_QUALITY_VALUES", ro_.strings({"strong", "weak", "missing"}));
    py::object ac_item = set("_DRIFT_AC_ITEM", object_schema(
                                                   {
                                                       {"ac_id", typed("string")},
                                                       {"verdict", enumerated(drift_verdicts)},
                                                       {"evidence", typed("string")},
                                                   },
                                                   {"ac_id", "verdict", "evidence"}));
    set("DRIFT_AGGREGATE_SCHEMA",
        object_schema(
            {
                {"intent_quality", enumerated(intent_quality)},
                {"intent_quality_coaching", typed("string")},
                {"na", typed("boolean")},
                {"drift_score", ro_.object({{"type", ro_.strings({"number", "null"})}})},
                {"per_ac", array_of(ac_item)},
                {"summary", typed("string")},
            },
            {"intent_quality", "intent_quality_coaching", "na", "drift_score", "per_ac", "summary"}));
  }

 private:
  py::object set(const char* name, py::object value) {
    m_.attr(name) = value;
    return value;
  }

  py::object typed(const char* type) const { return ro_.object({{"type", py::str(type)}}); }
  py::object enumerated(py::object values) const { return ro_.object({{"type", py::str("string")}, {"enum", values}}); }
  py::object array_of(py::object items) const { return ro_.object({{"type", py::str("array")}, {"items", items}}); }
  py::object status_const(const char* value) const {
    return ro_.object({{"type", py::str("string")}, {"const", py::str(value)}});
  }
  // Every object schema is closed: an undeclared member makes a document fail.
  py::object object_schema(Members properties, std::initializer_list<const char*> required) const {
    return ro_.object({
        {"type", py::str("object")},
        {"additionalProperties", py::bool_(false)},
        {"properties", ro_.object(properties)},
        {"required", ro_.strings(required)},
    });
  }

  py::module_ m_;
  ReadOnlyTypes ro_;
};

py::dict json_schema_format(py::object schema) {
  py::dict format;
  format["type"] = "json_schema";
  format["schema"] = schema;
  py::dict config;
  config["format"] = format;
  return config;
}

py::dict openai_response_format(const char* name, py::object schema) {
  py::dict inner;
  inner["name"] = name;
  inner["strict"] = true;
  inner["schema"] = schema;
  py::dict outer;
  outer["type"] = "json_schema";
  outer["json_schema"] = inner;
  return outer;
}

// The caller owns a three-state schema it is handed and may change it; the
// read-only documents deep-copy into plain dicts and lists.
py::object three_state_copy(py::handle m) {
  return py::module_::import("copy").attr("deepcopy")(m.attr("THREE_STATE_SCHEMA"));
}

}  // namespace

void install(py::module_ m) {
  Schemas schemas(m);
  schemas.build();
  // The module object lives as long as the interpreter; the wrappers read the
  // constants from it at each call.
  py::handle mod = m.inc_ref();
  // The findings schema is handed out as the one shared document, so every
  // reviewer request carries an identical schema (the provider caches its
  // compiled grammar keyed on it).
  m.def(
      "output_config_for_findings", [mod]() { return json_schema_format(mod.attr("FINDINGS_SCHEMA")); },
      "The Anthropic output_config parameter for a findings answer.");
  m.def(
      "openai_response_format_for_findings",
      [mod]() { return openai_response_format("findings_response", mod.attr("FINDINGS_SCHEMA")); },
      "The OpenAI response_format parameter for a findings answer.");
  m.def(
      "output_config_for_three_state", [mod]() { return json_schema_format(three_state_copy(mod)); },
      "The Anthropic output_config parameter for a three-state answer, with a schema copy of the caller's own.");
  m.def(
      "openai_response_format_for_three_state",
      [mod]() { return openai_response_format("three_state_response", three_state_copy(mod)); },
      "The OpenAI response_format parameter for a three-state answer, with a schema copy of the caller's own.");
  m.attr("_ReadOnlyDict") = schemas.types().dict_type;
  m.attr("_ReadOnlyList") = schemas.types().list_type;
}

}  // namespace critix::report_shape
