#include "corelib/turn_verdict/turn_verdict.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "corelib/turn_verdict/seams.hpp"

#include <climits>

namespace critix::turn_verdict {

namespace {

constexpr const char* kInvalidSchema = "invalid_response_schema";
constexpr const char* kNoStatus = "response was empty, not JSON, or missing the 'status' discriminator";
constexpr const char* kNoVerdict = "tool loop ran out of iterations before the model emitted a structured verdict";

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

bool has_key(py::handle mapping, const char* key) {
  int r = PySequence_Contains(mapping.ptr(), py::str(key).ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The value under key, or a null object when the key is absent.
py::object value_of(py::handle mapping, const char* key) {
  if (!has_key(mapping, key)) return py::object();
  return mapping[py::str(key)];
}

// repr()/str() of a parsed value for a message. A value nested nearly as deep
// as the JSON reader allows can still exceed the interpreter's recursion limit
// here; the classifier must not raise, so such a value is named, not shown.
py::str show(py::handle value, bool use_repr) {
  try {
    return use_repr ? py::repr(value) : py::str(value);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_RecursionError)) throw;
    return py::str("<" + std::string(Py_TYPE(value.ptr())->tp_name) + " nested too deeply to show>");
  }
}

py::object error_verdict(py::object code, py::object message, py::object iterations_used = py::none()) {
  return seams::verdict_error(code, message, iterations_used);
}

py::object schema_error(const char* message) { return error_verdict(py::str(kInvalidSchema), py::str(message)); }

}  // namespace

ModuleSelf module_self;

// TurnVerdict.error: a code outside the closed set becomes internal_error and
// the message keeps the agent's own code.
py::object make_error(py::object cls, py::object code, py::object message, py::object iterations_used) {
  py::object codes = seams::error_codes();
  int known = PySequence_Contains(codes.ptr(), code.ptr());
  if (known < 0) throw py::error_already_set();
  if (known == 0) {
    message = message + py::str(" (original code: ") + py::repr(code) + py::str(")");
    code = py::str("internal_error");
  }
  py::dict detail;
  detail["code"] = code;
  detail["message"] = message;
  if (!iterations_used.is_none()) detail["iterations_used"] = iterations_used;
  py::dict payload;
  payload["status"] = "error";
  payload["error"] = detail;
  return cls(py::str("error"), payload);
}

py::object make_record_type(const py::module_& m, py::dict ns) {
  py::object typing = py::module_::import("typing");
  py::list fields;
  fields.append(py::make_tuple("state", builtin("str")));
  fields.append(py::make_tuple("payload", builtin("dict")[py::make_tuple(builtin("str"), typing.attr("Any"))]));
  // A frozen dataclass gives the record semantics wanted: equality only with
  // the same class, hash over (state, payload), no assignment or deletion.
  return py::module_::import("dataclasses")
      .attr("make_dataclass")("TurnVerdict", fields, py::arg("namespace") = ns, py::arg("frozen") = true,
                              py::arg("module") = m.attr("__name__"));
}

py::object strip_markdown_fence(py::object text) {
  const py::str fence("```");
  const py::str lf("\n");
  py::object t = text.attr("strip")();
  // The whole opening line goes, with any language tag on it.
  if (truthy(t.attr("startswith")(fence))) {
    py::object lines = t.attr("split")(lf);
    t = lf.attr("join")(py::reinterpret_steal<py::object>(PySequence_GetSlice(lines.ptr(), 1, PY_SSIZE_T_MAX)));
  }
  if (truthy(t.attr("endswith")(fence))) {
    py::object lines = t.attr("split")(lf);
    Py_ssize_t n = py::len(lines);
    t = lf.attr("join")(py::reinterpret_steal<py::object>(PySequence_GetSlice(lines.ptr(), 0, n - 1)));
  }
  return t.attr("strip")();
}

py::object try_parse_json(py::object text) {
  if (py::len(text) == 0) return py::none();
  py::object parsed;
  try {
    parsed = seams::json_loads(text);
  } catch (py::error_already_set& e) {
    // Malformed text, a leading BOM, an over-long integer (ValueError) and
    // nesting beyond the reader's limit (RecursionError) all mean "no JSON".
    if (!is_ordinary_exception(e)) throw;
    return py::none();
  }
  if (!PyDict_Check(parsed.ptr())) return py::none();
  return parsed;
}

py::object handle_findings(py::object parsed) {
  py::object findings = value_of(parsed, "findings");
  if (!findings || !PyList_Check(findings.ptr())) {
    return schema_error("response carries status=findings but no findings array — the schema requires both");
  }
  if (has_key(parsed, "error")) {
    return schema_error(
        "response carries both status=findings and an error block; the three-state contract is exclusive");
  }
  return seams::verdict_findings(parsed);
}

py::object handle_clean(py::object parsed) {
  py::object summary = value_of(parsed, "summary");
  if (!summary || !PyUnicode_Check(summary.ptr()) || !truthy(summary.attr("strip")())) {
    return schema_error(
        "status=clean response missing required 'summary' field; a bare clean is indistinguishable from a silent "
        "bail-out");
  }
  py::object confidence = value_of(parsed, "confidence");
  if (!confidence || PyBool_Check(confidence.ptr()) ||
      !(PyLong_Check(confidence.ptr()) || PyFloat_Check(confidence.ptr()))) {
    return schema_error("status=clean response missing required numeric 'confidence' field");
  }
  if (has_key(parsed, "findings") || has_key(parsed, "error")) {
    return schema_error("status=clean response carries other branch fields");
  }
  return seams::verdict_clean(parsed);
}

py::object handle_error(py::object parsed) {
  py::object error = value_of(parsed, "error");
  if (!error || !PyDict_Check(error.ptr())) return schema_error("status=error response missing required 'error' object");
  py::object code = value_of(error, "code");
  if (!code || !PyUnicode_Check(code.ptr())) return schema_error("error.code must be a string from the closed set");

  py::object raw_message = value_of(error, "message");
  py::object message = py::str("");
  if (raw_message && truthy(raw_message)) {
    message = PyUnicode_Check(raw_message.ptr()) ? raw_message : py::object(show(raw_message, false));
  }
  // bool is an int here and passes unchanged; 3.0, strings and null do not.
  py::object iterations = value_of(error, "iterations_used");
  if (!iterations || !PyLong_Check(iterations.ptr())) iterations = py::none();
  return error_verdict(code, message, iterations);
}

py::object classify_turn_verdict(py::object raw_text, py::object stop_reason, py::object iterations_used,
                    py::object /*max_iterations*/, py::object hit_iteration_cap) {
  if (stop_reason.equal(py::str("refusal"))) {
    return error_verdict(py::str("model_refusal"), py::str("model returned stop_reason=refusal"), iterations_used);
  }
  py::object parsed = seams::try_parse_json(seams::strip_markdown_fence(raw_text));
  if (parsed.is_none() || !has_key(parsed, "status")) {
    // An exhausted tool loop is triaged apart from a plain schema mismatch.
    if (truthy(hit_iteration_cap)) {
      return error_verdict(py::str("max_iterations_no_verdict"), py::str(kNoVerdict), iterations_used);
    }
    return error_verdict(py::str(kInvalidSchema), py::str(kNoStatus), iterations_used);
  }
  py::object status = parsed[py::str("status")];
  py::object handlers = seams::branch_handlers();
  // Only exact strings name a branch; other JSON values (arrays and objects
  // are unhashable) are simply unrecognised.
  py::object handler = py::none();
  if (PyUnicode_Check(status.ptr())) handler = handlers.attr("get")(status);
  if (handler.is_none()) {
    py::object message = py::str("response.status=") + show(status, true) + py::str(" is not one of ") +
                         py::repr(builtin("sorted")(handlers));
    return error_verdict(py::str(kInvalidSchema), message, iterations_used);
  }
  return handler(parsed);
}

}  // namespace critix::turn_verdict
