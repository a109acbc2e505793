// How this system reads a unified diff, in one place: where a file's section
// starts, which path names it, where a line ends, and how the diff's bytes
// become text. prepare, the per-file map, the findings report, the position
// commands and the Bitbucket extractor all read diffs by these rules, so a
// file has one name and a line one number wherever it is shown.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace critix::diff_text {

// A file's section begins with a line that starts with these characters...
inline constexpr std::string_view kFileHeader = "diff --git";
// ...followed by one blank and the file's two paths.
inline constexpr std::string_view kFileHeaderPaths = "diff --git ";

// --- lines -------------------------------------------------------------------
// git ends a line at a line feed and nowhere else. A carriage return right
// before one is a Windows line end; every other carriage return (old-Mac line
// ends, escape sequences pasted into text) is a character of its line.

// text with every CR LF pair made one LF; a lone CR stays.
py::str windows_line_ends_to_lf(py::str text);
// The lines of a section as git numbers them: cut at line feeds, a CR right
// before the line feed left out, no empty line after a final line feed.
py::list numbered_lines(py::handle text);

// --- sections ----------------------------------------------------------------
// [start, end) of one file's section, in code points of the diff text. A
// header starts at the text's start or right after a line feed, as git
// writes it; text before the first header is in no section.
struct Section {
  Py_ssize_t start, end;
};
std::vector<Section> sections(py::handle text);

// The file's name in a section (str), or None. The new path as git names
// it: the "rename to " or "copy to " line, else the "+++ b/" line (a deletion
// keeps its old path from "--- a/"), else the header line's key. Quoted
// names are unquoted.
py::object section_key(py::handle section);
// The key of a header line alone (up to its line feed), or None:
// fewer than four tokens give none; "a/P b/P" with equal halves gives P; a
// C-quoted new path is unquoted; otherwise the last token less one "b/".
py::object header_key(py::handle header_line);
// file_path's section of the diff: the one it is the key of, else one that
// names it as its old path (a renamed or copied file's source), so a file's
// own section wins; the first of its kind, or the last with `last`. A
// section without path lines (a mode change, a binary file) is matched by
// the paths of its header line. "" when no section names the file.
py::object find_section(py::handle diff, py::handle file_path, bool last);

// --- bytes to text -----------------------------------------------------------
struct DecodedDiff {
  py::str text;
  py::list undecodable;  // keys of the sections that held bytes that are not text
};
// A diff's bytes as text in the platform's default encoding. Bytes that are
// not valid text become U+FFFD instead of failing the whole diff, and the
// sections that held them are named; a real U+FFFD counts for nothing.
DecodedDiff decode(const std::string& raw);

}  // namespace critix::diff_text
