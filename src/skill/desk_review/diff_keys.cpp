#include "skill/desk_review/diff_keys.hpp"

#include "skill/desk_review/git_quoting.hpp"

#include <optional>
#include <string>

namespace critix::desk_review {

namespace {

constexpr const char* kHeader = "diff --git ";

// The unquoted bytes of the C-quoted string at text[pos] when it ends exactly
// at the end of text.
std::optional<std::string> unquote_to_end(const std::string& text, size_t pos) {
  auto parsed = unquote_c_string(text, pos);
  if (!parsed || parsed->second != text.size()) return std::nullopt;
  return parsed->first;
}

// The new path of a header whose last part is C-quoted: the first quote that
// starts a part (at the start or after a blank) and closes at the very end.
std::optional<std::string> quoted_new_path(const std::string& rest) {
  if (rest.empty() || rest.back() != '"') return std::nullopt;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '"' || (i > 0 && rest[i - 1] != ' ')) continue;
    if (i == 0) {
      // The old path is quoted too: skip past it unless it is the whole text.
      if (unquote_to_end(rest, 0)) return std::nullopt;
      continue;
    }
    if (auto path = unquote_to_end(rest, i)) return path;
  }
  return std::nullopt;
}

// Bytes of a file name back to str as the interpreter decodes file names.
py::object fs_text(const std::string& bytes) {
  return py::bytes(bytes).attr("decode")("utf-8", "surrogateescape");
}

py::object substr(py::handle s, Py_ssize_t from, Py_ssize_t to = PY_SSIZE_T_MAX) {
  PyObject* r = PySequence_GetSlice(s.ptr(), from, to);
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::object without_b_prefix(py::object token) {
  if (token.attr("startswith")("b/").cast<bool>()) token = substr(token, 2);
  if (py::len(token) == 0) return py::none();
  return token;
}

}  // namespace

py::object diff_header_key(py::handle header_line) {
  py::str line = py::str(header_line);
  py::list tokens = line.attr("split")();
  if (py::len(tokens) < 4) return py::none();

  // The header line without its terminator (whatever line boundary ended it).
  py::list pieces = line.attr("splitlines")();
  py::object bare = py::len(pieces) ? py::object(pieces[0]) : py::object(py::str(""));
  if (bare.attr("startswith")(kHeader).cast<bool>()) {
    py::object rest = substr(bare, 11);
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(rest));
    // "a/P b/P": the halves around the middle blank name the same path.
    if (n % 2 == 1 && n >= 7) {  // at least "a/P b/P" with a one-character P
      const Py_ssize_t half = n / 2;
      py::object old_half = substr(rest, 0, half);
      py::object new_half = substr(rest, half + 1);
      if (substr(rest, half, half + 1).equal(py::str(" ")) && old_half.attr("startswith")("a/").cast<bool>() &&
          new_half.attr("startswith")("b/").cast<bool>() && substr(old_half, 2).equal(substr(new_half, 2))) {
        return substr(new_half, 2);
      }
    }
    if (auto path = quoted_new_path(utf8_bytes(rest))) {
      return without_b_prefix(fs_text(*path));
    }
  }
  return without_b_prefix(tokens[py::len(tokens) - 1]);
}

}  // namespace critix::desk_review
