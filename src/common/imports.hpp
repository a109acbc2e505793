// `from module import name` for names a module binds while it loads.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix {

// Imports module_name and returns its attribute name. A missing name raises
// ImportError with the import statement's own wording ("cannot import name
// ..."), never AttributeError; any other error of the lookup passes as it is.
py::object import_name(const char* module_name, const char* name);

// The module that a binding file defines, held for the life of the process:
// its replaceable attributes are read from it when a function runs, as a
// Python module's globals are.
class ModuleSelf {
 public:
  // The reference is never given back: a static's destructor would run after
  // the interpreter is gone.
  void bind(const py::module_& m) { ptr_ = m.inc_ref().ptr(); }
  py::module_ get() const { return py::reinterpret_borrow<py::module_>(ptr_); }
  py::object attr(const char* name) const { return get().attr(name); }

 private:
  PyObject* ptr_ = nullptr;
};

}  // namespace critix
