// The one error boundary between the modules' C++ and the interpreter.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix {

// True for the ordinary Exception family; false for KeyboardInterrupt,
// SystemExit, GeneratorExit, which must always reach the caller.
bool is_ordinary_exception(const py::error_already_set& e);

// Registers, for the module being loaded, the translator that turns a
// SpawnError leaving one of its functions into the OSError the interpreter
// picks for its errno. Called once per module by CRITIX_MODULE.
void register_error_translators();

// Sets the Python error for the exception in flight while a module loads:
// a Python error stays itself, a SpawnError becomes its OSError, any other
// C++ exception an ImportError carrying its text.
void set_load_error() noexcept;

}  // namespace critix
