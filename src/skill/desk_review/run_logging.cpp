// Run logging: where the core library's channel lines go. A phase points them
// at standard output; a block can send them (and the "critix" logger's
// records) to a file object for its duration.
#include "common/pyutil.hpp"
#include "skill/desk_review/desk_review.hpp"
#include "skill/desk_review/seams.hpp"

namespace critix::desk_review {

namespace {

py::object critix_logger_class() { return seams::core::critix_logger(); }

// Standard output is looked up per line, so a later replacement gets the
// later lines; flushed at once so a pipe reader sees progress as it happens.
void to_stdout(py::object message) { print_stdout(py::str(message)); }

}  // namespace

void setup_local_logging() {
  // Importing the channel module registers the named channels.
  seams::core::log_channels();
  py::object logger_class = critix_logger_class();
  py::cpp_function hook(&to_stdout, py::name("_to_stdout"), py::arg("message"));
  logger_class.attr("shared")().attr("setup")(py::arg("on_log") = hook);
}

void CaptureLogs::enter() {
  // Saved state is the only way back; a second entry would overwrite it.
  if (entered_) throw py::value_error("_capture_critix_logs: this block was already entered");
  py::object logger_class = critix_logger_class();
  py::module_ logging = py::module_::import("logging");
  logger_ = logging.attr("getLogger")("critix");

  handler_ = logging.attr("StreamHandler")(log_fh_);
  handler_.attr("setFormatter")(logging.attr("Formatter")("%(message)s"));
  logger_.attr("addHandler")(handler_);
  try {
    saved_propagate_ = logger_.attr("propagate");
    saved_level_ = logger_.attr("level");
    logger_.attr("propagate") = false;
    logger_.attr("setLevel")(logging.attr("INFO"));

    singleton_ = logger_class.attr("shared")();
    saved_hook_ = singleton_.attr("_proxy_hook");
    hook_saved_ = true;
    py::object fh = log_fh_;
    py::cpp_function hook(
        [fh](py::object message) {
          fh.attr("write")(message + py::str("\n"));
          fh.attr("flush")();
        },
        py::name("_log_to_fh"), py::arg("message"));
    singleton_.attr("setup")(py::arg("on_log") = hook);
  } catch (py::error_already_set&) {
    // The block does not run; leave the logger and the hook as they were.
    // Should putting them back fail too, the first error is the one raised.
    try {
      restore();
    } catch (py::error_already_set&) {
    }
    throw;
  }
  entered_ = true;
}

bool CaptureLogs::exit(const py::args&) {
  if (!entered_ || exited_) throw py::value_error("_capture_critix_logs: this block is not active");
  exited_ = true;
  restore();
  return false;  // an exception of the block propagates
}

void CaptureLogs::restore() {
  logger_.attr("removeHandler")(handler_);
  if (saved_propagate_) logger_.attr("propagate") = saved_propagate_;
  if (saved_level_) logger_.attr("setLevel")(saved_level_);
  // Put back directly: setup is not called again.
  if (hook_saved_) singleton_.attr("_proxy_hook") = saved_hook_;
}

}  // namespace critix::desk_review
