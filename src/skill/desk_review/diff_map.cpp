// The per-file diff map: the unified diff cut into one section per file,
// keyed by the path git names the file by.
#include "diff_text/diff_text.hpp"
#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

py::dict build_diff_by_file(py::handle full_diff) {
  if (!PyUnicode_Check(full_diff.ptr())) {
    throw py::type_error("_build_diff_by_file: full_diff must be str, not " +
                         py::str(py::type::handle_of(full_diff).attr("__name__")).cast<std::string>());
  }
  py::dict map;
  for (const diff_text::Section& s : diff_text::sections(full_diff)) {
    PyObject* text = PyUnicode_Substring(full_diff.ptr(), s.start, s.end);
    if (text == nullptr) throw py::error_already_set();
    py::object section = py::reinterpret_steal<py::object>(text);
    py::object key = diff_text::section_key(section);
    if (!key.is_none()) map[key] = section;
  }
  return map;
}

}  // namespace critix::desk_review
