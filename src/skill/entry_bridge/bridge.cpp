#include "skill/entry_bridge/bridge.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "skill/entry_bridge/seams.hpp"

namespace critix::entry_bridge {

namespace {

// An error's text can quote a file's content (a key of a snapshot record, an
// agent's words): the stream writer shows its control characters escaped.
void print_error(py::handle text) { print_stderr(py::str(text)); }

py::object exit_code_of(const py::object& code) {
  if (code.is_none()) return py::int_(0);
  // bool is an int subclass and passes through as it is.
  if (PyLong_Check(code.ptr())) return code;
  print_error(code);
  return py::int_(1);
}

}  // namespace

py::object dispatch_desk_review(py::object subcommand, py::object args) {
  py::object desk_review;
  try {
    desk_review = seams::import_desk_review();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    print_error(py::str("error: could not import desk_review module: ") + py::str(e.value()));
    return py::int_(1);
  }

  py::list argv;
  argv.append(subcommand);
  for (py::handle item : args) argv.append(item);

  try {
    return seams::desk_review_main(desk_review, argv);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_SystemExit)) return exit_code_of(e.value().attr("code"));
    if (!is_ordinary_exception(e)) throw;  // KeyboardInterrupt and the like
    // The message can quote a file a fork rewrote: it stays on this one line.
    print_error(py::str("error: desk-review ") + on_one_line(subcommand) + py::str(" failed: ") +
                on_one_line(e.value()));
    return py::int_(1);
  }
}

}  // namespace critix::entry_bridge
