/*
 * Looks up one attribute of an imported module and rewrites only the missing-attribute case into
 * the ImportError that an import statement would give.
 */
#include "common/imports.hpp"

namespace critix {

py::object import_name(const char* module_name, const char* name) {
  py::module_ source = py::module_::import(module_name);
  PyObject* found = PyObject_GetAttrString(source.ptr(), name);
  if (found != nullptr) return py::reinterpret_steal<py::object>(found);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  // The AttributeError has to go before further Python calls are made, since they expect no
  // pending error.
  PyErr_Clear();

  // The interpreter's wording for a failed `from ... import`.
  py::object file = py::getattr(source, "__file__", py::none());
  // A module may have no __file__, or one that is not a str; the error then carries no path.
  const bool located = PyUnicode_Check(file.ptr());
  py::str where = located ? py::str(file) : py::str("unknown location");
  py::str msg = py::str("cannot import name {!r} from {!r} ({})").format(name, module_name, where);
  py::str pkg(module_name);
  PyErr_SetImportError(msg.ptr(), pkg.ptr(), located ? file.ptr() : nullptr);
  throw py::error_already_set();
}

}  // namespace critix
