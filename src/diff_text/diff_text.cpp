#include "diff_text/diff_text.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "common/pyutil.hpp"
#include "diff_text/git_quoting.hpp"

namespace critix::diff_text {

namespace {

py::object substr(py::handle s, Py_ssize_t from, Py_ssize_t to = PY_SSIZE_T_MAX) {
  PyObject* r = PyUnicode_Substring(s.ptr(), from, to);
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

bool starts_at(py::handle s, Py_ssize_t at, std::string_view prefix) {
  py::str p(prefix.data(), prefix.size());
  const int r = PyUnicode_Tailmatch(s.ptr(), p.ptr(), at, PY_SSIZE_T_MAX, -1);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Bytes of a file name back to str as the interpreter decodes file names.
py::object fs_text(const std::string& bytes) {
  return py::bytes(bytes).attr("decode")("utf-8", "surrogateescape");
}

template <typename Char>
struct Scan {
  const Char* data;
  Py_ssize_t length;

  bool header_at(Py_ssize_t i) const {
    if (i + static_cast<Py_ssize_t>(kFileHeader.size()) > length) return false;
    for (size_t k = 0; k < kFileHeader.size(); ++k)
      if (static_cast<Py_UCS4>(data[i + k]) != static_cast<Py_UCS4>(kFileHeader[k])) return false;
    return true;
  }

  // Start of the next line after position i (length when none). git starts
  // a line, and so a file header, only after a line feed: a form feed or a
  // separator in a changed line is a character of that line, so no content
  // of a change can open, cut or replace a file's section.
  Py_ssize_t next_line(Py_ssize_t i) const {
    if constexpr (sizeof(Char) == 1) {
      const void* lf = std::memchr(data + i, '\n', static_cast<size_t>(length - i));
      return lf == nullptr ? length : static_cast<const Char*>(lf) - data + 1;
    } else {
      for (; i < length; ++i)
        if (data[i] == '\n') return i + 1;
      return length;
    }
  }

  // Sections are cut between header positions, so the work is one pass over
  // the text whatever the number of lines.
  std::vector<Section> cut() const {
    std::vector<Section> out;
    for (Py_ssize_t line = 0; line < length;) {
      if (header_at(line)) {
        if (!out.empty()) out.back().end = line;
        out.push_back({line, length});
      }
      line = next_line(line);
    }
    return out;
  }

  // End of the header line, before its line feed and a carriage return
  // right before that.
  Py_ssize_t header_end() const {
    Py_ssize_t end = 0;
    while (end < length && data[end] != '\n') ++end;
    if (end > 0 && data[end - 1] == '\r') --end;
    return end;
  }
};

template <typename F>
auto with_scan(py::handle text, F&& f) {
  PyObject* s = text.ptr();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: return f(Scan<Py_UCS1>{PyUnicode_1BYTE_DATA(s), n});
    case PyUnicode_2BYTE_KIND: return f(Scan<Py_UCS2>{PyUnicode_2BYTE_DATA(s), n});
    default: return f(Scan<Py_UCS4>{PyUnicode_4BYTE_DATA(s), n});
  }
}

void require_str(py::handle text, const char* what) {
  if (PyUnicode_Check(text.ptr())) return;
  throw py::type_error(std::string(what) + " must be str, not " +
                       py::str(py::type::handle_of(text).attr("__name__")).cast<std::string>());
}

// --- the header line's own key ------------------------------------------------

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

py::object without_b_prefix(py::object token) {
  if (token.attr("startswith")("b/").cast<bool>()) token = substr(token, 2);
  if (py::len(token) == 0) return py::none();
  return token;
}

py::object header_line_of(py::handle section) {
  return substr(section, 0, with_scan(section, [](const auto& scan) { return scan.header_end(); }));
}

// --- the section's path lines -------------------------------------------------

// What the lines between the header and the first hunk say of the paths.
struct PathLines {
  py::object renamed_to, renamed_from;  // "rename/copy to/from " values
  py::object minus, plus;               // "--- " / "+++ " values
  bool any() const { return !(renamed_to.is_none() && renamed_from.is_none() && minus.is_none() && plus.is_none()); }
};

// A path as a path line writes it: C-quoted, or bare; git ends a bare name
// that holds a blank with a tab on the "---" and "+++" lines.
py::object path_value(py::handle line, Py_ssize_t from, bool tab_ended) {
  py::object rest = substr(line, from);
  if (starts_at(rest, 0, "\"")) {
    const std::string bytes = utf8_bytes(rest);
    auto parsed = unquote_c_string(bytes, 0);
    if (parsed && (parsed->second == bytes.size() || (tab_ended && bytes.substr(parsed->second) == "\t")))
      return fs_text(parsed->first);
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(rest.ptr());
  if (tab_ended && n > 0 && PyUnicode_READ_CHAR(rest.ptr(), n - 1) == '\t') return substr(rest, 0, n - 1);
  return rest;
}

py::object strip_side(py::object path, const char* prefix) {
  if (path.is_none() || !starts_at(path, 0, prefix)) return py::none();
  py::object bare = substr(path, 2);
  return py::len(bare) ? bare : py::object(py::none());
}

PathLines path_lines(py::handle section) {
  PathLines found;
  found.renamed_to = found.renamed_from = found.minus = found.plus = py::none();
  PyObject* s = section.ptr();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  Py_ssize_t at = PyUnicode_FindChar(s, '\n', 0, n, 1);
  while (at >= 0 && at + 1 < n) {
    const Py_ssize_t start = at + 1;
    Py_ssize_t end = PyUnicode_FindChar(s, '\n', start, n, 1);
    if (end == -2) throw py::error_already_set();
    at = end;
    if (end < 0) end = n;
    // Hunks (and a binary patch) end the path lines: inside them "+++ " is a
    // changed line's text.
    if (starts_at(section, start, "@@") || starts_at(section, start, "GIT binary patch")) break;
    if (end > start && PyUnicode_READ_CHAR(s, end - 1) == '\r') --end;
    py::object line = substr(section, start, end);
    if (starts_at(line, 0, "rename to ")) found.renamed_to = path_value(line, 10, false);
    else if (starts_at(line, 0, "copy to ")) found.renamed_to = path_value(line, 8, false);
    else if (starts_at(line, 0, "rename from ")) found.renamed_from = path_value(line, 12, false);
    else if (starts_at(line, 0, "copy from ")) found.renamed_from = path_value(line, 10, false);
    else if (starts_at(line, 0, "--- ")) found.minus = path_value(line, 4, true);
    else if (starts_at(line, 0, "+++ ")) found.plus = path_value(line, 4, true);
  }
  if (at == -2) throw py::error_already_set();
  return found;
}

py::object new_path(const PathLines& lines) {
  if (!lines.renamed_to.is_none() && py::len(lines.renamed_to) > 0) return lines.renamed_to;
  py::object plus = strip_side(lines.plus, "b/");
  if (!plus.is_none()) return plus;
  if (!lines.plus.is_none() && lines.plus.equal(py::str("/dev/null"))) return strip_side(lines.minus, "a/");
  return py::none();
}

py::object old_path(const PathLines& lines) {
  if (!lines.renamed_from.is_none() && py::len(lines.renamed_from) > 0) return lines.renamed_from;
  return strip_side(lines.minus, "a/");
}

// --- the header's two paths, for a section without path lines ----------------

std::string strip_prefix(std::string path, std::string_view prefix) {
  if (path.compare(0, prefix.size(), prefix) == 0) path.erase(0, prefix.size());
  return path;
}

using PathPair = std::pair<std::string, std::string>;  // old, new (prefixes removed)

// Every reading of the header's two paths. Quoted sides are unambiguous;
// two unquoted sides with blanks can split at any " b/".
std::vector<PathPair> header_paths(const std::string& line) {
  std::vector<PathPair> pairs;
  if (line.compare(0, kFileHeaderPaths.size(), kFileHeaderPaths) != 0) return pairs;
  const std::string rest = line.substr(kFileHeaderPaths.size());
  if (rest.empty()) return pairs;
  auto add = [&](const std::string& old_side, const std::string& new_side) {
    pairs.emplace_back(strip_prefix(old_side, "a/"), strip_prefix(new_side, "b/"));
  };
  if (rest[0] == '"') {
    auto old_side = unquote_c_string(rest, 0);
    if (!old_side || old_side->second >= rest.size() || rest[old_side->second] != ' ') return pairs;
    size_t start = old_side->second + 1;
    if (start < rest.size() && rest[start] == '"') {
      auto new_side = unquote_c_string(rest, start);
      if (new_side && new_side->second == rest.size()) add(old_side->first, new_side->first);
    } else if (start < rest.size()) {
      add(old_side->first, rest.substr(start));
    }
    return pairs;
  }
  if (rest.back() == '"') {
    // An unquoted old side never holds a '"' (git would have quoted it),
    // so the first ` "` starts the quoted new side.
    size_t split = rest.find(" \"");
    if (split == std::string::npos) return pairs;
    auto new_side = unquote_c_string(rest, split + 1);
    if (new_side && new_side->second == rest.size()) add(rest.substr(0, split), new_side->first);
    return pairs;
  }
  if (rest.compare(0, 2, "a/") == 0) {
    for (size_t at = rest.find(" b/"); at != std::string::npos; at = rest.find(" b/", at + 1)) {
      add(rest.substr(0, at), rest.substr(at + 1));
    }
    return pairs;
  }
  // Without the a/ and b/ prefixes only a blank-free pair can be read.
  size_t space = rest.find(' ');
  if (space != std::string::npos && rest.find(' ', space + 1) == std::string::npos && space > 0 &&
      space + 1 < rest.size()) {
    pairs.emplace_back(rest.substr(0, space), rest.substr(space + 1));
  }
  return pairs;
}

bool has_escaped_byte(py::handle text, const Section& s) {
  PyObject* t = text.ptr();
  if (PyUnicode_KIND(t) == PyUnicode_1BYTE_KIND) return false;
  for (Py_ssize_t i = s.start; i < s.end; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(t, i);
    if (c >= 0xdc80 && c <= 0xdcff) return true;
  }
  return false;
}

}  // namespace

py::str windows_line_ends_to_lf(py::str text) {
  const Py_ssize_t found = PyUnicode_FindChar(text.ptr(), '\r', 0, PY_SSIZE_T_MAX, 1);
  if (found == -2) throw py::error_already_set();
  if (found == -1) return text;  // nearly every diff: nothing to do
  return text.attr("replace")("\r\n", "\n");
}

py::list numbered_lines(py::handle text) {
  py::list lines = text.attr("split")("\n");
  const Py_ssize_t n = PyList_GET_SIZE(lines.ptr());
  if (n > 0 && py::len(lines[n - 1]) == 0) {
    if (PyList_SetSlice(lines.ptr(), n - 1, n, nullptr) != 0) throw py::error_already_set();
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.ptr()); ++i) {
    PyObject* line = PyList_GET_ITEM(lines.ptr(), i);
    if (!PyUnicode_Check(line)) continue;
    const Py_ssize_t len = PyUnicode_GET_LENGTH(line);
    if (len > 0 && PyUnicode_READ_CHAR(line, len - 1) == '\r') lines[i] = substr(line, 0, len - 1);
  }
  return lines;
}

std::vector<Section> sections(py::handle text) {
  require_str(text, "diff text");
  return with_scan(text, [](const auto& scan) { return scan.cut(); });
}

py::object header_key(py::handle header_line) {
  py::str line = py::str(header_line);
  py::list tokens = line.attr("split")();
  if (py::len(tokens) < 4) return py::none();

  py::object bare = header_line_of(line);
  if (starts_at(bare, 0, kFileHeaderPaths)) {
    py::object rest = substr(bare, static_cast<Py_ssize_t>(kFileHeaderPaths.size()));
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(rest));
    // "a/P b/P": the halves around the middle blank name the same path.
    if (n % 2 == 1 && n >= 7) {  // at least "a/P b/P" with a one-character P
      const Py_ssize_t half = n / 2;
      py::object old_half = substr(rest, 0, half);
      py::object new_half = substr(rest, half + 1);
      if (substr(rest, half, half + 1).equal(py::str(" ")) && starts_at(old_half, 0, "a/") &&
          starts_at(new_half, 0, "b/") && substr(old_half, 2).equal(substr(new_half, 2))) {
        return substr(new_half, 2);
      }
    }
    if (auto path = quoted_new_path(utf8_bytes(rest))) {
      return without_b_prefix(fs_text(*path));
    }
  }
  return without_b_prefix(tokens[py::len(tokens) - 1]);
}

py::object section_key(py::handle section) {
  require_str(section, "diff section");
  py::object key = new_path(path_lines(section));
  return key.is_none() ? header_key(header_line_of(section)) : key;
}

namespace {

// How a section names file_path: by its key, or only by its old path.
enum class Match { none, old_path, key };

Match section_match(py::handle section, py::handle file_path) {
  require_str(section, "diff section");
  const PathLines lines = path_lines(section);
  py::object header = header_line_of(section);
  if (lines.any()) {
    py::object key = new_path(lines);
    if (key.is_none()) key = header_key(header);
    if (!key.is_none() && key.equal(file_path)) return Match::key;
    py::object old = old_path(lines);
    return !old.is_none() && old.equal(file_path) ? Match::old_path : Match::none;
  }
  py::object key = header_key(header);
  if (!key.is_none() && key.equal(file_path)) return Match::key;
  const std::string wanted = utf8_bytes(file_path);
  Match found = Match::none;
  for (const auto& [old_side, new_side] : header_paths(utf8_bytes(header))) {
    if (new_side == wanted) return Match::key;
    if (old_side == wanted) found = Match::old_path;
  }
  return found;
}

}  // namespace

py::object find_section(py::handle diff, py::handle file_path, bool last) {
  py::object own = py::str(""), by_old_path = py::str("");
  for (const Section& s : sections(diff)) {
    py::object section = substr(diff, s.start, s.end);
    const Match m = section_match(section, file_path);
    py::object& slot = m == Match::key ? own : by_old_path;
    if (m == Match::none || (!last && truthy(slot))) continue;
    slot = section;
    if (m == Match::key && !last) break;
  }
  return truthy(own) ? own : by_old_path;
}

DecodedDiff decode(const std::string& raw) {
  try {
    return {decode_default(raw), py::list()};
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
  }
  // The bad bytes, kept as lone surrogates, tell which sections held them;
  // the text shown has U+FFFD for them. Both decodings keep every line
  // boundary, so their sections correspond one to one.
  py::str escaped = decode_default(raw, "surrogateescape");
  py::str replaced = decode_default(raw, "replace");
  const std::vector<Section> bad = sections(escaped), shown = sections(replaced);
  py::list keys;
  for (size_t i = 0; i < bad.size() && i < shown.size(); ++i) {
    if (!has_escaped_byte(escaped, bad[i])) continue;
    py::object key = section_key(substr(replaced, shown[i].start, shown[i].end));
    if (!key.is_none()) keys.append(key);
  }
  return {replaced, keys};
}

}  // namespace critix::diff_text
