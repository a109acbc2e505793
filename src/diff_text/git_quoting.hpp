// How git writes file names in diff headers: C-quoted when they hold special
// or non-ASCII characters. Shared by the diff-map key rule and the position
// commands' header matching.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

namespace py = pybind11;

namespace critix::diff_text {

// Parses the C-quoted string that starts at text[pos] (a '"'). Returns the
// unquoted bytes and the position after the closing quote, or nothing when
// it is not well formed.
std::optional<std::pair<std::string, size_t>> unquote_c_string(const std::string& text, size_t pos);

// UTF-8 bytes of a str: surrogateescape gives back the bytes of a name that
// was decoded with it (argv, file names); other lone surrogates still encode.
std::string utf8_bytes(py::handle text);

}  // namespace critix::diff_text
