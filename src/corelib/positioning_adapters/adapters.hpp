// Per-platform adapters that turn an anchored diff position into the
// parameters of the platform's inline review comment.
#pragma once

#include <pybind11/pybind11.h>

#include "common/imports.hpp"

namespace py = pybind11;

namespace critix::positioning_adapters {

// The loaded module; its replaceable names are read through seams.hpp.
extern ModuleSelf module_self;

// build_params of each platform: the api_params of an anchored result, else None.
py::object github_params(py::handle self, py::object result, py::object fixture_meta);
py::object gitlab_params(py::handle self, py::object result, py::object fixture_meta);
py::object bitbucket_params(py::handle self, py::object result, py::object fixture_meta);

// A class of module m without base, fields or constructor arguments.
py::object make_adapter_class(const py::module_& m, const char* name, const char* doc);
// The runtime-checkable PositionAdapter protocol, its operation declared with
// the calculator's types.
py::object make_protocol_class(const py::module_& m);

}  // namespace critix::positioning_adapters
