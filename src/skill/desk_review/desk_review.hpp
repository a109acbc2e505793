// Shared declarations of the desk_review extension module. Each phase lives in
// its own file; the binding file (module.cpp) defines them in load order.
#pragma once

#include <pybind11/pybind11.h>

#include "common/imports.hpp"  // import_name

namespace py = pybind11;

namespace critix::desk_review {

using critix::import_name;

// The loaded desk_review module. Module values (REPO_ROOT, PLATFORMS, ...) and
// sibling operations are looked up on it when a function runs, so a test or
// a caller that replaces one is honoured.
py::module_ module();
py::object mod_attr(const char* name);

// The module description, also the argument parser's description.
extern const char* const kModuleDescription;

void define_startup_values(py::module_& m);    // WHEEL_ASSETS_DIR, REPO_ROOT, bound names, constants
void define_cli(py::module_& m);               // _build_parser, main
void define_run_logging(py::module_& m);       // _setup_local_logging, _capture_critix_logs
void define_position(py::module_& m);          // position sub-command
void define_prepare(py::module_& m);           // prepare phase, diff map, job files, drift job
void define_consolidation(py::module_& m);     // consolidation core, report, consolidate, run
void define_verification(py::module_& m);      // the two verification phases

}  // namespace critix::desk_review
