// CRITIX_MODULE(name, m): PYBIND11_MODULE, except that an exception raised
// while the module loads leaves the import as that very exception. (pybind11
// wraps it in ImportError("initialization failed"), which hides a KeyError
// or the name of a missing module from whoever imports us.)
#pragma once

#include <pybind11/pybind11.h>

#define CRITIX_MODULE(name, variable)                                                        \
  static ::pybind11::module_::module_def PYBIND11_CONCAT(critix_module_def_, name);        \
  static void PYBIND11_CONCAT(critix_init_, name)(::pybind11::module_&);                   \
  PYBIND11_PLUGIN_IMPL(name) {                                                             \
    PYBIND11_CHECK_PYTHON_VERSION                                                          \
    PYBIND11_ENSURE_INTERNALS_READY                                                        \
    auto m = ::pybind11::module_::create_extension_module(                                 \
        PYBIND11_TOSTRING(name), nullptr, &PYBIND11_CONCAT(critix_module_def_, name));      \
    try {                                                                                  \
      PYBIND11_CONCAT(critix_init_, name)(m);                                              \
      return m.ptr();                                                                      \
    } catch (::pybind11::error_already_set & e) {                                          \
      e.restore();                                                                         \
      return nullptr;                                                                      \
    } catch (::pybind11::builtin_exception & e) {                                          \
      e.set_error();                                                                       \
      return nullptr;                                                                      \
    } catch (const std::exception& e) {                                                    \
      PyErr_SetString(PyExc_ImportError, e.what());                                        \
      return nullptr;                                                                      \
    }                                                                                      \
  }                                                                                        \
  void PYBIND11_CONCAT(critix_init_, name)(::pybind11::module_ & (variable))
