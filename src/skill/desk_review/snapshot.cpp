// The findings snapshot: twelve named fields per consolidated finding, so the
// file stays the same when the core library's record gains a field, and the
// array index stays the finding index from the job phase to the finalisation.
#include "common/pyutil.hpp"
#include "skill/desk_review/seams.hpp"
#include "skill/desk_review/desk_review.hpp"

#include <string>

namespace critix::desk_review {

namespace {

// Written and read as they are, in this order, before the attribution.
constexpr const char* kLeadingFields[] = {"file_path", "line_number", "severity", "issue",
                                          "suggestion", "confidence", "category"};

// data[key] with the lookup's own error (a KeyError naming the key, a
// TypeError for an element that is not an object).
py::object required(py::handle data, const char* key) { return data[py::str(key)]; }

py::object optional(py::handle data, const char* key, py::object fallback) {
  if (PyDict_Check(data.ptr()) && py::reinterpret_borrow<py::dict>(data).contains(key)) return data[py::str(key)];
  return fallback;
}

// A new list of the elements (py::list(x) would share a list it is given).
py::list new_list(py::handle sequence) {
  PyObject* copy = PySequence_List(sequence.ptr());
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(copy);
}

}  // namespace

py::dict serialise_finding(py::handle finding) {
  py::dict record;
  for (const char* key : kLeadingFields) record[key] = finding.attr(key);
  py::list attribution;
  for (py::handle share : finding.attr("attribution")) {
    py::dict item;
    item["agent_name"] = share.attr("agent_name");
    item["category"] = share.attr("category");
    attribution.append(item);
  }
  record["attribution"] = attribution;
  // An empty replacement is stored as none: there is nothing to apply.
  py::object replacement = finding.attr("code_replacement");
  record["code_replacement"] =
      (replacement.is_none() || !truthy(replacement)) ? py::object(py::none()) : py::object(new_list(replacement));
  for (const char* key : {"replacement_line_count", "snippet", "group_type"}) record[key] = finding.attr(key);
  return record;
}

py::object deserialise_finding(py::handle data) {
  py::object finding_cls = seams::core::consolidated_finding();
  py::object attribution_cls = seams::core::attribution();
  py::dict fields;
  for (const char* key : kLeadingFields) fields[key] = required(data, key);
  py::object shares = required(data, "attribution");
  py::list attribution;
  for (py::handle share : shares) {
    if (!PyDict_Check(share.ptr())) {
      throw py::type_error(std::string("snapshot attribution element must be an object, not ") +
                           Py_TYPE(share.ptr())->tp_name);
    }
    attribution.append(attribution_cls(**py::reinterpret_borrow<py::dict>(share)));
  }
  fields["attribution"] = attribution;
  py::object replacement = required(data, "code_replacement");
  fields["code_replacement"] = PyList_Check(replacement.ptr()) ? py::object(new_list(replacement)) : replacement;
  fields["replacement_line_count"] = required(data, "replacement_line_count");
  fields["snippet"] = optional(data, "snippet", py::str(""));
  fields["group_type"] = optional(data, "group_type", py::str("singleton"));
  return finding_cls(**fields);
}

}  // namespace critix::desk_review
