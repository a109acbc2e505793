/*
 * Turns C++ exceptions into the pending Python error at the two points where they would leave an
 * extension: a call of a bound function and the loading of a module.
 */
#include "common/errors.hpp"

#include <exception>

#include "common/process.hpp"
#include "common/pyutil.hpp"

namespace critix {

namespace {

// raise_os_error builds the exception the way the interpreter does; here it
// is left set instead of thrown.
void set_os_error(const SpawnError& e) {
  try {
    raise_os_error(e.code().value(), e.filename());
  } catch (py::error_already_set& raised) {
    raised.restore();
  }
}

void translate_spawn_error(std::exception_ptr p) {
  try {
    // Anything but a SpawnError leaves from here, and pybind11 offers it to the next translator.
    if (p) std::rethrow_exception(p);
  } catch (const SpawnError& e) {
    set_os_error(e);
  }
}

}  // namespace

bool is_ordinary_exception(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

void register_error_translators() { py::register_local_exception_translator(&translate_spawn_error); }

void set_load_error() noexcept {
  try {
    // Valid only inside a catch block: with no exception in flight, this terminates the process.
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (const SpawnError& e) {
    // Must come before std::exception, the base of SpawnError, or the errno would be lost.
    set_os_error(e);
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "unknown C++ exception while loading the module");
  }
}

}  // namespace critix
