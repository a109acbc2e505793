// The JSON Schema documents of what a reviewer agent may answer, and the
// wrappers that put them into the structured-output parameters of the
// Anthropic Messages and OpenAI chat-completions interfaces.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace critix::report_shape {

// Builds every document (in dependency order) and defines the wrappers on m.
void install(py::module_ m);

}  // namespace critix::report_shape
