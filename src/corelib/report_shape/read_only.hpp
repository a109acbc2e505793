// Read-only dict and list types for the schema documents: the documents are
// shared by every caller, yet must stay plain JSON to the interpreter's json
// encoder (which accepts dict and list subclasses) and compare equal to plain
// dicts and lists.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

namespace py = pybind11;

namespace critix::report_shape {

struct ReadOnlyTypes {
  py::object dict_type;
  py::object list_type;

  // Creates the two types, named as attributes of module m.
  static ReadOnlyTypes create(py::module_ m);

  // A read-only dict holding members in the given order.
  py::object object(std::initializer_list<std::pair<const char*, py::object>> members) const;
  // A read-only list holding items in the given order.
  py::object array(std::initializer_list<py::object> items) const;
  py::object strings(std::initializer_list<const char*> items) const;
};

}  // namespace critix::report_shape
