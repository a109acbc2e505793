#include "common/pyutil.hpp"

#include <utility>

namespace critix {

namespace {
py::object sys_attr(const char* name) { return py::module_::import("sys").attr(name); }

py::object json_module() { return py::module_::import("json"); }
}  // namespace

void write_stdout(py::handle text) { sys_attr("stdout").attr("write")(text); }
void write_stderr(py::handle text) { sys_attr("stderr").attr("write")(text); }
void flush_stdout() { sys_attr("stdout").attr("flush")(); }
void flush_stderr() { sys_attr("stderr").attr("flush")(); }

void print_stdout(py::handle text) {
  py::object out = sys_attr("stdout");
  out.attr("write")(py::str(text) + py::str("\n"));
  out.attr("flush")();
}

void print_stderr(py::handle text) {
  py::object err = sys_attr("stderr");
  err.attr("write")(py::str(text) + py::str("\n"));
  err.attr("flush")();
}

py::str json_file_text(py::handle obj) {
  return json_module().attr("dumps")(obj, py::arg("indent") = 2, py::arg("ensure_ascii") = true);
}

py::str json_one_line(py::handle obj) {
  return json_module().attr("dumps")(obj, py::arg("ensure_ascii") = true);
}

void write_and_close(py::object fh, py::handle text) {
  try {
    fh.attr("write")(text);
  } catch (...) {
    fh.attr("close")();
    throw;
  }
  fh.attr("close")();
}

py::object read_all_and_close(py::object fh) {
  py::object content;
  try {
    content = fh.attr("read")();
  } catch (...) {
    fh.attr("close")();
    throw;
  }
  fh.attr("close")();
  return content;
}

py::str read_and_close(py::object fh) { return read_all_and_close(std::move(fh)); }

void write_text_file(py::handle path, py::handle text) {
  write_and_close(py::module_::import("builtins").attr("open")(path, "w"), text);
}

void write_json_file(py::handle path, py::handle obj) {
  // Serialise first: a value that cannot be written leaves no truncated file.
  py::str text = json_file_text(obj);
  write_text_file(path, text);
}

py::str read_text_file(py::handle path, py::handle newline) {
  return read_and_close(py::module_::import("builtins").attr("open")(path, "r", py::arg("newline") = newline));
}

py::object read_json_file(py::handle path) { return json_module().attr("loads")(read_text_file(path)); }

py::str default_encoding() {
  return py::module_::import("locale").attr("getpreferredencoding")(false);
}

py::str decode_process_text(const std::string& raw) {
  py::object text = py::bytes(raw).attr("decode")(default_encoding(), "strict");
  return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

[[noreturn]] void raise_os_error(int err, const std::string& filename) {
  py::object strerror = py::module_::import("os").attr("strerror")(err);
  py::object exc = py::module_::import("builtins").attr("OSError")(err, strerror, filename);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

bool truthy(py::handle value) {
  const int r = PyObject_IsTrue(value.ptr());
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

py::module_ builtins() { return py::module_::import("builtins"); }

py::object make_path(py::handle x) { return py::module_::import("pathlib").attr("Path")(x); }

py::str percent_format(const char* fmt, py::tuple args) {
  return py::str(fmt).attr("__mod__")(args);
}

}  // namespace critix
