// What the bridge reaches when it runs: desk_review, imported by its package
// name at every call, and the main found on it then.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::entry_bridge::seams {

// The module cache makes only the first import run desk_review's start-up;
// a module put in its place under that name is the one called.
inline py::object import_desk_review() {
  return py::module_::import("importlib").attr("import_module")("critix_skill.skill.desk_review");
}
// desk_review's main as the module holds it now.
inline py::object desk_review_main(py::handle desk_review, py::handle argv) {
  return desk_review.attr("main")(py::arg("argv") = argv);
}

}  // namespace critix::entry_bridge::seams
