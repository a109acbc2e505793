#include "skill/entry_bridge/bridge.hpp"

#include "common/pyutil.hpp"

namespace critix::entry_bridge {

namespace {

constexpr const char* kDeskReview = "critix_skill.skill.desk_review";

py::object exit_code_of(const py::object& code) {
  if (code.is_none()) return py::int_(0);
  // bool is an int subclass and passes through as it is.
  if (PyLong_Check(code.ptr())) return code;
  print_stderr(py::str(code));
  return py::int_(1);
}

}  // namespace

py::object dispatch_desk_review(py::object subcommand, py::object args) {
  py::object desk_review;
  try {
    // Imported by name at every call: the module cache makes only the first
    // one run desk_review's start-up.
    desk_review = py::module_::import("importlib").attr("import_module")(kDeskReview);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    print_stderr(py::str("error: could not import desk_review module: ") + py::str(e.value()));
    return py::int_(1);
  }

  py::list argv;
  argv.append(subcommand);
  for (py::handle item : args) argv.append(item);

  try {
    return desk_review.attr("main")(py::arg("argv") = argv);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_SystemExit)) return exit_code_of(e.value().attr("code"));
    if (!e.matches(PyExc_Exception)) throw;  // KeyboardInterrupt and the like
    print_stderr(py::str("error: desk-review ") + py::str(subcommand) + py::str(" failed: ") +
                 py::str(e.value()));
    return py::int_(1);
  }
}

}  // namespace critix::entry_bridge
