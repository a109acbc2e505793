/*
 * Builds the JSON Schema documents for reviewer answers once, then wraps two of them in provider
 * request parameters on demand. Builder creates small value sets first and embeds them in larger
 * schemas, so the documents share nested objects instead of repeating them. The wrappers do not
 * use the Documents struct: they read the schema currently bound on the module, so module_self
 * must be bound and the documents published before a wrapper is called. Findings wrappers pass on
 * the shared read-only schema, while three-state wrappers pass on a fresh mutable copy.
 */
#include "corelib/report_shape/report_shape.hpp"

#include "corelib/report_shape/seams.hpp"

namespace critix::report_shape {

namespace {

using Members = std::initializer_list<std::pair<const char*, py::object>>;

// Stores the document in its slot and returns the same Python object, not a copy. A later schema
// that embeds the return value therefore contains the very object published under its own name.
py::object keep(py::object& slot, py::object value) {
  slot = value;
  return value;
}

// Builds every document in dependency order; each refers to the ones before.
class Builder {
 public:
  // Only a reference is kept, so the ReadOnlyTypes passed in must outlive the builder.
  explicit Builder(const ReadOnlyTypes& ro) : ro_(ro) {}

  // The statement order matters: each local must exist before a later schema embeds it, and every
  // field of Documents has to be filled here, since a default-constructed py::object is a null
  // handle.
  Documents build() const {
    Documents d;
        py::object severity = keep(d.severity_values, ro_.strings({"high", "medium", "low", "info"}));
    py::object category =
        keep(d.category_values, ro_.strings({"architecture", "security", "performance", "code-quality"}));
    // Seven of the nine members are required. code_replacement and replacement_line_count may be
    // left out, so a finding without a concrete replacement still validates.
    py::object finding_item = keep(d.finding_item,
        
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
    keep(d.findings_schema, object_schema({{"findings", array_of(finding_item)}}, {"findings"}));
    // turn_verdict checks codes against this set and turns an unlisted one into internal_error.
    // Removing a code that it emits itself, such as model_refusal, would make those verdicts
    // report internal_error instead.
    py::object error_codes = keep(d.error_codes, ro_.strings({"max_iterations_no_verdict", "invalid_response_schema",
                                                             "tool_unavailable", "model_refusal", "internal_error"}));
    // summary is optional here but required in the clean branch, and an empty findings array is
    // accepted because no minimum length is set.
    py::object findings_branch = keep(d.findings_branch, object_schema(
                                                             {
                                                                 {"status", status_const("findings")},
                                                                 {"findings", array_of(finding_item)},
                                                                 {"summary", typed("string")},
                                                             },
                                                             {"status", "findings"}));
    // turn_verdict's clean handler also insists on summary and confidence, so changing the
    // required list on one side calls for the same change on the other.
    py::object clean_branch = keep(d.clean_branch, object_schema(
                                                       {
                                                           {"status", status_const("clean")},
                                                           {"summary", typed("string")},
                                                           {"confidence", typed("number")},
                                                       },
                                                       {"status", "summary", "confidence"}));
    // iterations_used may be omitted; the code and the message may not.
    py::object error_detail = keep(d.error_detail, object_schema(
                                                       {
                                                           {"code", enumerated(error_codes)},
                                                           {"message", typed("string")},
                                                           {"iterations_used", typed("integer")},
                                                       },
                                                       {"code", "message"}));
    py::object error_branch = keep(d.error_branch, object_schema(
                                                       {
                                                           {"status", status_const("error")},
                                                           {"error", error_detail},
                                                       },
                                                       {"status", "error"}));
    // The closed branches and their differing status constants make the alternatives exclusive.
    // For example, {"status": "clean", "findings": []} fails the clean branch on the undeclared
    // member and the missing fields, and fails the other two on the status.
    keep(d.three_state_schema, ro_.object({{"anyOf", ro_.array({findings_branch, clean_branch, error_branch})}}));
    py::object drift_verdicts =
        keep(d.drift_verdict_values, ro_.strings({"aligned", "partial", "contradicts", "unaddressed"}));
    py::object intent_quality = keep(d.intent_quality_values, ro_.strings({"strong", "weak", "missing"}));
    // One entry of per_ac below. All three members are required, so even an unaddressed verdict
    // needs an evidence string.
    py::object ac_item = keep(d.drift_ac_item, object_schema(
                                                   {
                                                       {"ac_id", typed("string")},
                                                       {"verdict", enumerated(drift_verdicts)},
                                                       {"evidence", typed("string")},
                                                   },
                                                   {"ac_id", "verdict", "evidence"}));
    // Every member is required, so a missing score is written as drift_score: null, which the
    // two-type list permits, and not by leaving the key out.
    keep(d.drift_aggregate_schema,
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
    return d;
  }

 private:
  py::object typed(const char* type) const { return ro_.object({{"type", py::str(type)}}); }
  py::object enumerated(py::object values) const { return ro_.object({{"type", py::str("string")}, {"enum", values}}); }
  py::object array_of(py::object items) const { return ro_.object({{"type", py::str("array")}, {"items", items}}); }
  // const pins the member to a single string, which is what lets a validator tell the three
  // branches apart by status.
  py::object status_const(const char* value) const {
    return ro_.object({{"type", py::str("string")}, {"const", py::str(value)}});
  }
  // Every object schema is closed: an undeclared member makes a document fail.
  py::object object_schema(Members properties, std::initializer_list<const char*> required) const {
    // Nothing checks required against properties. A name listed only in required could never be
    // satisfied, because additionalProperties is false and would reject it when present.
    return ro_.object({
        {"type", py::str("object")},
        {"additionalProperties", py::bool_(false)},
        {"properties", ro_.object(properties)},
        {"required", ro_.strings(required)},
    });
  }


  // Not owned; the builder lives only for the one expression in build_documents, within the
  // lifetime of the caller's object.
  const ReadOnlyTypes& ro_;
};

// Gives {"format": {"type": "json_schema", "schema": ...}}. Both dicts are new on each call, so a
// caller may add keys to them without affecting another request; the schema is placed inside as
// the same object it was handed.
py::dict json_schema_format(py::object schema) {
  py::dict format;
  format["type"] = "json_schema";
  format["schema"] = schema;
  py::dict config;
  config["format"] = format;
  return config;
}

// Here the schema sits one level down, beside name and strict: {"type": "json_schema",
// "json_schema": {"name": ..., "strict": true, "schema": ...}}.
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
py::object three_state_copy() { return py::module_::import("copy").attr("deepcopy")(seams::three_state_schema()); }

}  // namespace

ModuleSelf module_self;

Documents build_documents(const ReadOnlyTypes& ro) { return Builder(ro).build(); }

// The findings schema is handed out as the one shared document, so every
// reviewer request carries an identical schema (the provider caches its
// compiled grammar keyed on it).
py::dict output_config_for_findings() { return json_schema_format(seams::findings_schema()); }
py::dict openai_response_format_for_findings() {
  return openai_response_format("findings_response", seams::findings_schema());
}
// The deep copy goes through __reduce__ of the read-only types at every level, so nested objects
// and arrays become mutable too. Two calls return equal but separate schemas.
py::dict output_config_for_three_state() { return json_schema_format(three_state_copy()); }
py::dict openai_response_format_for_three_state() {
  return openai_response_format("three_state_response", three_state_copy());
}

}  // namespace critix::report_shape
