#include "skill/desk_review/position_headers.hpp"

#include "skill/desk_review/diff_keys.hpp"
#include "skill/desk_review/git_quoting.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace critix::desk_review {

namespace {

constexpr std::string_view kHeaderPrefix = "diff --git ";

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

}  // namespace

bool header_names_path(py::handle header_line, py::handle file_path) {
  // The name the diff map and the file list give the file always finds it.
  py::object key = diff_header_key(header_line);
  if (!key.is_none() && key.equal(file_path)) return true;
  const std::string wanted = utf8_bytes(file_path);
  for (const auto& [old_path, new_path] : header_paths(utf8_bytes(header_line))) {
    if (old_path == wanted || new_path == wanted) return true;
  }
  return false;
}

}  // namespace critix::desk_review
