// Binding file of the turn_verdict extension module: its whole Python surface.
#include <pybind11/pybind11.h>

#include "common/imports.hpp"
#include "common/module.hpp"
#include "common/pyutil.hpp"
#include "corelib/turn_verdict/turn_verdict.hpp"

namespace py = pybind11;
namespace tv = critix::turn_verdict;

// Statement order matters here: the record, the functions and the handler table each use something
// set earlier in this body.
CRITIX_MODULE(turn_verdict, m) {
  // seams.hpp reads the replaceable names through module_self, so it is bound before anything
  // else.
  tv::module_self.bind(m);
  m.doc() = "Classifier of a reviewer turn's final text into findings, clean or error.";

  // --- names bound at load ------------------------------------------------------
  m.attr("json") = py::module_::import("json");
  // Resolved while the module loads, so if report_shape cannot be imported, importing turn_verdict
  // fails as well.
  m.attr("ERROR_CODES") = critix::import_name("critix_skill.corelib.report_shape", "ERROR_CODES");

  // --- the record -----------------------------------------------------------------
  py::object classmethod = critix::builtins().attr("classmethod");
  // Collects the class namespace. It has to be filled completely before make_record_type receives
  // it below.
  py::dict record_ns;
  record_ns["__doc__"] =
      "One classified reviewer turn: state is findings, clean or error; payload is the envelope as accepted.";
  // classmethod passes the class as the first argument, so TurnVerdict.findings(p) runs
  // cls("findings", p), and a call on a subclass builds that subclass.
  record_ns["findings"] = classmethod(py::cpp_function(
      [](py::object cls, py::object payload) { return cls(py::str("findings"), payload); }, py::name("findings"),
      py::arg("cls"), py::arg("payload"), "A findings verdict carrying payload unchanged."));
  record_ns["clean"] = classmethod(py::cpp_function(
      [](py::object cls, py::object payload) { return cls(py::str("clean"), payload); }, py::name("clean"),
      py::arg("cls"), py::arg("payload"), "A clean verdict carrying payload unchanged."));
  // iterations_used can be given by keyword only; when it is left out, make_error receives None.
  record_ns["error"] = classmethod(py::cpp_function(
      &tv::make_error, py::name("error"), py::arg("cls"), py::arg("code"), py::arg("message"), py::kw_only(),
      py::arg("iterations_used") = py::none(), "An error verdict with a fresh payload; the code is always a known one."));
  m.attr("TurnVerdict") = tv::make_record_type(m, record_ns);

  // --- parsing and the branch checks ------------------------------------------------
  m.def("_strip_markdown_fence", &tv::strip_markdown_fence, py::arg("text"),
        "Removes one Markdown code fence line at each end of text, and surrounding whitespace.");
  m.def("_try_parse_json", &tv::try_parse_json, py::arg("text"), "The JSON object text holds, or None.");
  m.def("_handle_findings", &tv::handle_findings, py::arg("parsed"), "Checks a status=findings envelope.");
  m.def("_handle_clean", &tv::handle_clean, py::arg("parsed"), "Checks a status=clean envelope.");
  m.def("_handle_error", &tv::handle_error, py::arg("parsed"), "Checks a status=error envelope.");

  // The one list of accepted statuses: a new branch is one more entry here.
  py::dict handlers;
  // The table keeps the function objects themselves, so the m.def calls above must come first.
  // Assigning a new _handle_findings to the module later does not change this entry; to swap a
  // branch in the table, replace the entry in _BRANCH_HANDLERS.
  handlers["findings"] = m.attr("_handle_findings");
  handlers["clean"] = m.attr("_handle_clean");
  handlers["error"] = m.attr("_handle_error");
  m.attr("_BRANCH_HANDLERS") = handlers;

  // --- the classifier -----------------------------------------------------------------
  m.def("classify_turn_verdict", &tv::classify_turn_verdict, py::kw_only(), py::arg("raw_text"),
        py::arg("stop_reason"), py::arg("iterations_used"), py::arg("max_iterations"), py::arg("hit_iteration_cap"),
        "Classifies the final text of a reviewer turn into a TurnVerdict; never raises for a str text.");
}
