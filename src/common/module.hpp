// CRITIX_MODULE(name, m): PYBIND11_MODULE, except that an exception raised
// while the module loads leaves the import as that very exception. (pybind11
// wraps it in ImportError("initialization failed"), which hides a KeyError
// or the name of a missing module from whoever imports us.) Every module also
// gets the shared exception translators before its binding block runs.
#pragma once

#include <pybind11/pybind11.h>

#include "common/errors.hpp"

// The macro below repeats what PYBIND11_MODULE expands to in this release;
// another release may change those internals, so it must be checked again.
static_assert(PYBIND11_VERSION_MAJOR == 2 && PYBIND11_VERSION_MINOR == 10,
              "CRITIX_MODULE mirrors PYBIND11_MODULE of pybind11 2.10; compare it with this release's");

#define CRITIX_MODULE(name, variable)                                                        \
  static ::pybind11::module_::module_def PYBIND11_CONCAT(critix_module_def_, name);        \
  static void PYBIND11_CONCAT(critix_init_, name)(::pybind11::module_&);                   \
  PYBIND11_PLUGIN_IMPL(name) {                                                             \
    PYBIND11_CHECK_PYTHON_VERSION                                                          \
    PYBIND11_ENSURE_INTERNALS_READY                                                        \
    auto m = ::pybind11::module_::create_extension_module(                                 \
        PYBIND11_TOSTRING(name), nullptr, &PYBIND11_CONCAT(critix_module_def_, name));      \
    try {                                                                                  \
      ::critix::register_error_translators();                                              \
      PYBIND11_CONCAT(critix_init_, name)(m);                                              \
      return m.ptr();                                                                      \
    } catch (...) {                                                                        \
      ::critix::set_load_error();                                                          \
      return nullptr;                                                                      \
    }                                                                                      \
  }                                                                                        \
  void PYBIND11_CONCAT(critix_init_, name)(::pybind11::module_ & (variable))
