#include "corelib/report_shape/read_only.hpp"

#include <cstring>

namespace critix::report_shape {

namespace {

constexpr const char* kReadOnlyMessage = "report_shape schema documents are read-only";

py::object builtin(PyTypeObject* type) { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type)); }

py::object new_type(py::module_ m, const char* name, py::handle base, const char* doc) {
  py::dict ns;
  ns["__slots__"] = py::tuple();
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  ns["__doc__"] = doc;
  return builtin(&PyType_Type)(name, py::make_tuple(base), ns);
}

// Every method of the base type that changes the container in place, plus
// __init__ (which would refill it); instances are made with base.__new__.
void refuse_mutation(py::handle cls, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // pybind11 takes a function named __init__ for a constructor of its own
    // classes, so that one goes under another name.
    const char* function_name = std::strcmp(name, "__init__") == 0 ? "refuse_init" : name;
    cls.attr(name) = py::cpp_function(
        [](py::handle, py::args, py::kwargs) { throw py::type_error(kReadOnlyMessage); }, py::name(function_name),
        py::is_method(cls));
  }
}

}  // namespace

ReadOnlyTypes ReadOnlyTypes::create(py::module_ m) {
  py::object dict_base = builtin(&PyDict_Type);
  py::object list_base = builtin(&PyList_Type);
  ReadOnlyTypes t;
  t.dict_type = new_type(m, "_ReadOnlyDict", dict_base, "A JSON object of a schema document; it cannot be changed.");
  t.list_type = new_type(m, "_ReadOnlyList", list_base, "A JSON array of a schema document; it cannot be changed.");
  refuse_mutation(t.dict_type,
                  {"__init__", "__setitem__", "__delitem__", "__ior__", "clear", "pop", "popitem", "setdefault", "update"});
  refuse_mutation(t.list_type, {"__init__", "__setitem__", "__delitem__", "__iadd__", "__imul__", "append", "extend",
                                "insert", "pop", "remove", "clear", "sort", "reverse"});
  // copy, deepcopy and pickle go through __reduce__: they yield plain, mutable
  // dicts and lists, which is what a caller who copies a document wants.
  t.dict_type.attr("__reduce__") = py::cpp_function(
      [dict_base](py::handle self) {
        PyObject* plain = PyDict_Copy(self.ptr());
        if (plain == nullptr) throw py::error_already_set();
        return py::make_tuple(dict_base, py::make_tuple(py::reinterpret_steal<py::object>(plain)));
      },
      py::name("__reduce__"), py::is_method(t.dict_type));
  t.list_type.attr("__reduce__") = py::cpp_function(
      [list_base](py::handle self) {
        PyObject* plain = PySequence_List(self.ptr());
        if (plain == nullptr) throw py::error_already_set();
        return py::make_tuple(list_base, py::make_tuple(py::reinterpret_steal<py::object>(plain)));
      },
      py::name("__reduce__"), py::is_method(t.list_type));
  return t;
}

py::object ReadOnlyTypes::object(std::initializer_list<std::pair<const char*, py::object>> members) const {
  py::object d = builtin(&PyDict_Type).attr("__new__")(dict_type);
  for (const auto& [key, value] : members) {
    if (PyDict_SetItemString(d.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
  }
  return d;
}

py::object ReadOnlyTypes::array(std::initializer_list<py::object> items) const {
  py::object l = builtin(&PyList_Type).attr("__new__")(list_type);
  for (const auto& item : items) {
    if (PyList_Append(l.ptr(), item.ptr()) != 0) throw py::error_already_set();
  }
  return l;
}

py::object ReadOnlyTypes::strings(std::initializer_list<const char*> items) const {
  py::object l = builtin(&PyList_Type).attr("__new__")(list_type);
  for (const char* item : items) {
    if (PyList_Append(l.ptr(), py::str(item).ptr()) != 0) throw py::error_already_set();
  }
  return l;
}

}  // namespace critix::report_shape
