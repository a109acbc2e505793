// The per-file diff map: the unified diff cut into one section per file,
// keyed by the path its "diff --git" line names.
#include <Python.h>

#include "common/swar.hpp"
#include "skill/desk_review/diff_keys.hpp"
#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

namespace {

// The line boundaries of str.splitlines: a header line can only start at
// the text's start or right after one of them.
bool is_boundary(Py_UCS4 c) {
  switch (c) {
    case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x1c: case 0x1d: case 0x1e:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

constexpr char kHeader[] = "diff --git";
constexpr Py_ssize_t kHeaderLen = 10;

template <typename Char>
struct Scan {
  PyObject* text;
  const Char* data;
  Py_ssize_t length;

  Py_UCS4 at(Py_ssize_t i) const { return data[i]; }

  bool header_at(Py_ssize_t i) const {
    if (i + kHeaderLen > length) return false;
    for (Py_ssize_t k = 0; k < kHeaderLen; ++k)
      if (at(i + k) != static_cast<Py_UCS4>(kHeader[k])) return false;
    return true;
  }

  // Start of the next line after position i (length when none).
  Py_ssize_t next_line(Py_ssize_t i) const {
    if constexpr (sizeof(Char) == 1) {
      // Straight to the first byte that may end the line.
      i = static_cast<Py_ssize_t>(swar::skip_plain(
          data, static_cast<size_t>(i), static_cast<size_t>(length),
          [](uint64_t w) { return swar::below(w, 0x20) | (w & swar::kHighs); },
          [](unsigned char c) { return c >= 0x20 && c != 0x85; }));
    }
    while (i < length) {
      Py_UCS4 c = at(i++);
      if (c >= 0x20 && c != 0x85 && c != 0x2028 && c != 0x2029) continue;  // ordinary text
      if (c == 0x0d && i < length && at(i) == 0x0a) return i + 1;
      if (is_boundary(c)) return i;
    }
    return length;
  }

  py::object slice(Py_ssize_t from, Py_ssize_t to) const {
    PyObject* s = PyUnicode_Substring(text, from, to);
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
  }

  // Sections are cut as slices between header positions, so the work is one
  // pass over the text whatever the number of lines.
  void cut_into(py::dict& map) const {
    py::object open_key = py::none();
    Py_ssize_t open_start = -1;
    auto close_section = [&](Py_ssize_t end) {
      if (open_start >= 0 && !open_key.is_none()) map[open_key] = slice(open_start, end);
    };
    for (Py_ssize_t line = 0; line < length;) {
      Py_ssize_t next = next_line(line);
      if (header_at(line)) {
        close_section(line);
        open_start = line;
        open_key = diff_header_key(slice(line, next));
      }
      line = next;
    }
    close_section(length);
  }
};

}  // namespace

py::dict build_diff_by_file(py::handle full_diff) {
  if (!PyUnicode_Check(full_diff.ptr())) {
    throw py::type_error("_build_diff_by_file: full_diff must be str, not " +
                         py::str(py::type::handle_of(full_diff).attr("__name__")).cast<std::string>());
  }
  py::dict map;
  PyObject* text = full_diff.ptr();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: Scan<Py_UCS1>{text, PyUnicode_1BYTE_DATA(text), n}.cut_into(map); break;
    case PyUnicode_2BYTE_KIND: Scan<Py_UCS2>{text, PyUnicode_2BYTE_DATA(text), n}.cut_into(map); break;
    default: Scan<Py_UCS4>{text, PyUnicode_4BYTE_DATA(text), n}.cut_into(map); break;
  }
  return map;
}

}  // namespace critix::desk_review
