/*
 * Turns quoted path names from diff headers back into raw bytes, and Python strings into UTF-8
 * bytes, so that names can be compared byte for byte.
 */
#include "diff_text/git_quoting.hpp"

namespace critix::diff_text {

namespace {
bool is_octal(char c) { return c >= '0' && c <= '7'; }
}  // namespace

std::optional<std::pair<std::string, size_t>> unquote_c_string(const std::string& text, size_t pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::string out;
  size_t i = pos + 1;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') return std::make_pair(out, i + 1);
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    char e = text[i + 1];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default:
        // Three digits are required and the first stops at 3, so the value fits one byte: \303
        // gives 192 + 0 + 3 = 195. A non-ASCII character takes several escapes, so \303\251
        // becomes the two UTF-8 bytes of é.
        if (e >= '0' && e <= '3' && i + 3 < text.size() && is_octal(text[i + 2]) && is_octal(text[i + 3])) {
          out.push_back(static_cast<char>(((e - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
          i += 4;
          continue;
        }
        return std::nullopt;
    }
    i += 2;
  }
  return std::nullopt;
}

std::string utf8_bytes(py::handle text) {
  py::object s = py::str(text);
  py::object raw;
  try {
    raw = s.attr("encode")("utf-8", "surrogateescape");
  } catch (py::error_already_set& e) {
    // surrogateescape only maps U+DC80 to U+DCFF back to single bytes and raises on other
    // surrogates. The retry then encodes every surrogate in the string as three bytes, escaped
    // ones included.
    if (!e.matches(PyExc_UnicodeEncodeError)) throw;
    raw = s.attr("encode")("utf-8", "surrogatepass");
  }
  return raw.cast<std::string>();
}

}  // namespace critix::diff_text
