#include "skill/desk_review/position_headers.hpp"

#include "skill/desk_review/diff_keys.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace critix::desk_review {

namespace {

constexpr std::string_view kHeaderPrefix = "diff --git ";

// Paths are compared as bytes. surrogateescape gives back the bytes of a
// path that was decoded with it (argv, file names); a str that holds other
// lone surrogates still encodes, consistently on both sides.
std::string to_bytes(py::handle text) {
  py::object s = py::str(text);
  py::object raw;
  try {
    raw = s.attr("encode")("utf-8", "surrogateescape");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeEncodeError)) throw;
    raw = s.attr("encode")("utf-8", "surrogatepass");
  }
  return raw.cast<std::string>();
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Parses the C-quoted string that starts at text[pos] (a '"'), as git
// writes paths with special characters. Returns the unquoted bytes and the
// position after the closing quote, or nothing when it is not well formed.
std::optional<std::pair<std::string, size_t>> unquote_at(const std::string& text, size_t pos) {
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

std::string strip_prefix(std::string path, std::string_view prefix) {
  if (path.compare(0, prefix.size(), prefix) == 0) path.erase(0, prefix.size());
  return path;
}

using PathPair = std::pair<std::string, std::string>;  // old, new (prefixes removed)

// Every reading of the header's two paths. Quoted sides are unambiguous;
// two unquoted sides with blanks can split at any " b/".
std::vector<PathPair> header_paths(const std::string& line) {
  std::vector<PathPair> pairs;
  if (line.compare(0, kHeaderPrefix.size(), kHeaderPrefix) != 0) return pairs;
  const std::string rest = line.substr(kHeaderPrefix.size());
  if (rest.empty()) return pairs;
  auto add = [&](const std::string& old_side, const std::string& new_side) {
    pairs.emplace_back(strip_prefix(old_side, "a/"), strip_prefix(new_side, "b/"));
  };
  if (rest[0] == '"') {
    auto old_side = unquote_at(rest, 0);
    if (!old_side || old_side->second >= rest.size() || rest[old_side->second] != ' ') return pairs;
    size_t start = old_side->second + 1;
    if (start < rest.size() && rest[start] == '"') {
      auto new_side = unquote_at(rest, start);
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
    auto new_side = unquote_at(rest, split + 1);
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

}  // namespace

bool header_names_path(py::handle header_line, py::handle file_path) {
  // The name the diff map and the file list give the file always finds it.
  py::object key = diff_header_key(header_line);
  if (!key.is_none() && key.equal(file_path)) return true;
  const std::string wanted = to_bytes(file_path);
  for (const auto& [old_path, new_path] : header_paths(to_bytes(header_line))) {
    if (old_path == wanted || new_path == wanted) return true;
  }
  return false;
}

}  // namespace critix::desk_review
