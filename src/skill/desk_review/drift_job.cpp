// The drift job: the acceptance criteria of the intent file named by
// --intent-file, recorded for the finalisation, and the drift fork's prompts.
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/seams.hpp"

namespace critix::desk_review {

// The parsed intent, or None when drift was not requested: no intent file
// named, or one that cannot be read (reported, since the user opted in).
py::object source_declared_intent(py::object intent_file) {
  if (intent_file.is_none() || !truthy(intent_file)) return py::none();
  py::object description = seams::core::pr_description();
  py::object text;
  try {
    text = read_text_file(intent_file);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError) && !e.matches(PyExc_UnicodeDecodeError)) throw;
    py::object kind = py::type::handle_of(e.value()).attr("__name__");
    write_stderr(py::str("warning: intent file unreadable (") + kind + py::str(") \u2014 drift will NOT run: ") +
                 on_one_line(intent_file) + py::str("\n"));
    flush_stderr();
    return py::none();
  }
  return description.attr("parse")(py::arg("title") = "", py::arg("body") = text);
}

void prepare_drift_job(py::object jobs_dir, py::object changes, py::object intent_file, py::object log) {
  py::object intent = seams::source_declared_intent(intent_file);
  if (intent.is_none()) return;
  py::object drift_pass = seams::core::drift_pass();
  py::object system_prompt = seams::core::drift_system_prompt();

  py::object criteria = intent.attr("acceptance_criteria");
  if (!truthy(criteria)) criteria = py::str("");
  py::object dir = make_path(jobs_dir);

  py::dict drift_intent;
  drift_intent["requested"] = true;
  drift_intent["acceptance_criteria"] = criteria;
  write_json_file(join_path(dir, seams::drift_intent_file()), drift_intent);

  py::object stripped = criteria.attr("strip")();
  if (!truthy(stripped)) {
    log.attr("pipeline").attr("info")("[critix] prepare  drift requested but no usable intent \u2014 honest N/A");
    return;
  }
  py::object diff_text = drift_pass.attr("assemble_diff")(changes);
  py::object user_prompt = drift_pass.attr("build_user_prompt")(diff_text, stripped);
  py::object job_name = seams::drift_job_file();
  py::object output_file = join_path(dir, seams::drift_output_file());

  py::dict job;
  job["system_prompt"] = system_prompt;
  job["user_prompt"] = user_prompt;
  job["output_file"] = py::str(output_file);
  write_json_file(join_path(dir, job_name), job);
  log.attr("pipeline").attr("info")("[critix] prepare  drift job=%s  output=%s", job_name, output_file.attr("name"));
}

}  // namespace critix::desk_review
