// The drift block of the finalisation: the drift fork's answer run through
// the core library's drift pass and printed by its renderer. Every drift
// problem skips only the block; the phase goes on to the after-review hook.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/layout.hpp"
#include "skill/desk_review/seams.hpp"

namespace critix::desk_review {

namespace {

constexpr size_t kDriftContinuationStep = 3;

size_t leading_blanks(py::handle text) {
  py::str rest = text.attr("lstrip")(" ");
  return static_cast<size_t>(py::len(text) - py::len(rest));
}

// The declared intent object, or None when drift was not requested or its
// file is unusable; the user never opted in then, so nothing is said.
py::object requested_intent(py::handle intent_path) {
  if (!path_exists(intent_path)) return py::none();
  py::object intent;
  try {
    intent = read_regular_json_file(intent_path);
  } catch (py::error_already_set& e) {
    if (!is_ordinary_exception(e)) throw;
    return py::none();  // an unreadable intent file is one the user never declared drift in
  }
  if (!PyDict_Check(intent.ptr())) return py::none();
  if (!truthy(intent.attr("get")("requested"))) return py::none();
  return intent;
}

// The criteria unchanged when they are text; any false value gives "".
py::object criteria_of(py::handle intent) {
  py::object value = intent.attr("get")("acceptance_criteria");
  if (!truthy(value)) return py::str("");
  return PyUnicode_Check(value.ptr()) ? value : py::object(py::str(value));
}

}  // namespace

py::object DriftJsonClient::complete() const { return completion_of(raw); }

py::object build_drift_result(py::object jobs_dir) {
  py::object log = seams::core::log_channels();
  py::object dir = make_path(jobs_dir);
  py::object intent_path = join_path(dir, seams::drift_intent_file());
  // prepare writes the intent after the manifest; one older than the
  // manifest was declared for an earlier run, not for this review.
  if (older_than(intent_path, join_path(dir, layout::kManifestFile))) return py::none();
  py::object intent = requested_intent(intent_path);
  if (intent.is_none()) return py::none();
  py::object criteria = criteria_of(intent);
  const bool blank = !truthy(criteria.attr("strip")());

  py::object output_path = join_path(dir, seams::drift_output_file());
  // An answer older than the drift job answers an earlier run's job.
  const Found found = found_after(output_path, join_path(dir, seams::drift_job_file()));
  const bool answered = found == Found::usable;
  if (!blank && !answered) {
    log.attr("pipeline").attr("warning")(
        found == Found::older
            ? "[critix] drift  drift output at %s is older than the drift job \u2014 skipping drift block"
            : "[critix] drift  intent declared but no drift output at %s \u2014 skipping drift block",
        on_one_line(output_path));
    return py::none();
  }
  try {
    // Blank criteria need no answer; one that exists is handed on all the same.
    py::object answer = answered ? py::object(read_regular_text_file(output_path)) : py::object(py::str(""));
    py::object client = py::cast(DriftJsonClient{answer});
    return seams::core::drift_pass()(client).attr("analyze")(py::list(), criteria);
  } catch (py::error_already_set& e) {
    if (!is_ordinary_exception(e)) throw;
    log.attr("pipeline").attr("warning")("[critix] drift  build failed (%s) \u2014 skipping drift block",
                                         on_one_line(e.value()));
    return py::none();
  }
}

void maybe_render_local_drift(py::object jobs_dir) {
  py::object result = build_drift_result(jobs_dir);
  if (result.is_none()) return;
  py::object info = seams::core::log_channels().attr("cli").attr("info");
  // "%s" with the line as its argument: a "%" in a line is printed as it is.
  // A line holding the drift agent's line feeds keeps them, each following
  // line indented one step past the line's own indent, so only the block
  // starts a line at the left margin.
  for (py::handle line : seams::core::render_drift_block()(result)) {
    py::str text(line);
    info("%s", indent_continuations(text, leading_blanks(text) + kDriftContinuationStep));
  }
}

}  // namespace critix::desk_review
