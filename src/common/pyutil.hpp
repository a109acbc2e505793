// Small helpers shared by every extension module: console output through the
// interpreter's own streams, the project's JSON file convention, text files in
// the platform's default encoding.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace critix {

// sys.stdout / sys.stderr are looked up at every call, so a stream that
// replaces them later (a test's capture, a pipe wrapper) gets the output.
// What they write passes escape_controls: a terminal line never holds a raw
// control or bidirectional control character.
void write_stdout(py::handle text);
void write_stderr(py::handle text);
void flush_stdout();
void flush_stderr();
// text + "\n", then flush.
void print_stdout(py::handle text);
void print_stderr(py::handle text);
inline void print_stdout(const std::string& text) { print_stdout(py::str(text)); }
inline void print_stderr(const std::string& text) { print_stderr(py::str(text)); }

// text with every C0 and C1 control character other than tab and line feed,
// DEL, the bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) and lone surrogates written as repr writes them ("\\r",
// "\\x1b", "\\u202e", "\\udc9b"), quotes left out: outside text must not
// retitle, clear or rewrite the user's terminal, nor show reordered.
py::str escape_controls(py::handle text);
// The value's text form (str() of it, as "%s" shows it) with each line feed
// written as a backslash and "n": a path or an agent's words shown inside one
// line of output (a report header, a log record, a list of places) keeps that
// line whole. Files keep the real text; escape_controls does the rest.
py::str on_one_line(py::handle value);
// The texts (paths, places) joined by ", ", each on_one_line: a list shown
// inside one line of output.
py::str joined_on_one_line(py::handle texts);
// text with each line after the first indented by `width` spaces: a text of
// several lines shown after a label keeps its lines under its first one.
py::str indent_continuations(py::handle text, size_t width);

// json.dumps with the file convention: two-space indent, ASCII escapes,
// insertion order, no trailing newline.
py::str json_file_text(py::handle obj);
// One-line JSON: ", " and ": " separators, ASCII escapes.
py::str json_one_line(py::handle obj);
// Writes the pieces into a new file beside path and renames it over path: a link
// planted at path is replaced, never followed, and a reader never sees half
// a file. Errors raise the interpreter's OSError naming path.
void replace_file(py::handle path, std::initializer_list<std::string_view> pieces);
// The same in steps: a new file beside path, written piece by piece and
// renamed over path by commit(). Dropped uncommitted, it leaves nothing.
class ReplacementFile {
 public:
  explicit ReplacementFile(py::handle path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  void write(std::string_view data);
  // What json.dumps(text) writes for a str, byte for byte (quotes, ASCII
  // escapes, surrogate pairs), a piece at a time: a large text never has a
  // whole escaped copy in memory.
  void write_json_string(py::handle text);
  // length bytes of the file source (a file system path) from offset on.
  void copy_from(const std::string& source, uint64_t offset, uint64_t length);
  // Bytes written so far.
  uint64_t size() const { return written_ + buffer_.size(); }
  // The path the file takes at commit, as the file system names it.
  const std::string& target() const { return target_; }
  void commit();

 private:
  void flush();
  py::object display_;  // path as the error messages name it
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::string buffer_;
  uint64_t written_ = 0;
};
// Writes all of data to fd; an error raises OSError naming filename.
void write_all(int fd, std::string_view data, py::handle filename);

// A str in the default encoding, strictly: the interpreter's own buffer for
// ASCII text (JSON with ASCII escapes, most diffs), else one encoded copy.
class EncodedText {
 public:
  explicit EncodedText(py::handle text);
  // With the default encoding already looked up, for many small texts.
  EncodedText(py::handle text, const std::string& encoding);
  std::string_view view() const { return view_; }

 private:
  py::object keep_;  // what view_ points into
  std::string_view view_;
};
// Writes json_file_text(obj) whole into path, as replace_file does.
void write_json_file(py::handle path, py::handle obj);
// Reads a whole file in the default encoding and parses it with json.loads.
py::object read_json_file(py::handle path);
// Whole file as str, default encoding, strict decoding. newline is open()'s:
// None translates line ends, "" keeps them as the file has them.
py::str read_text_file(py::handle path, py::handle newline = py::none());
// The same for a file that an agent or an earlier run left, which may be
// anything: only a regular file is read. A named pipe, a device or a socket
// raises OSError at once (it is opened without waiting for a writer and
// never becomes the controlling terminal), a directory IsADirectoryError,
// so a planted one cannot hold the phase in open() or read().
py::str read_regular_text_file(py::handle path, py::handle newline = py::none());
// read_regular_text_file parsed with json.loads.
py::object read_regular_json_file(py::handle path);
// Makes path a directory of its own, with any missing parents, unless one
// stands there. A link at path (dangling or not) is removed, the link and
// never what it names, and replaced, so nothing written below path lands
// elsewhere; a file in the way raises FileExistsError as Path.mkdir does.
void make_real_directory(py::handle path);
// The text in the default encoding, strictly, as replace_file writes.
void write_text_file(py::handle path, py::handle text);
// Reads the whole text of an open file object, closing it also when that
// fails.
py::str read_and_close(py::object fh);
// The same for whatever read() gives (bytes from a binary stream).
py::object read_all_and_close(py::object fh);

// locale.getpreferredencoding(False): what open() and subprocess text mode use.
py::str default_encoding();
// Bytes as text in the default encoding with the codec error handler `errors`.
py::str decode_default(const std::string& raw, const char* errors = "strict");
// Decodes child-process output in the default encoding with the codec
// error handler `errors` ("strict" raises UnicodeDecodeError, "replace"
// puts U+FFFD); every CR LF and every lone CR becomes LF.
py::str decode_process_text(const std::string& raw, const char* errors = "strict");
// True for the names the interpreter gives UTF-8 ("utf-8", "UTF8", ...).
bool is_utf8_encoding(const std::string& encoding);

// Raises the OSError subclass that the interpreter picks for err (FileNotFoundError
// for ENOENT, ...), as the interpreter's own process start would.
[[noreturn]] void raise_os_error(int err, const std::string& filename);

// The interpreter's truth test; an error it raises propagates.
bool truthy(py::handle value);

// The builtins module, for isinstance, getattr, int, ...
py::module_ builtins();

// os.fsencode(text): a path or argument as the interpreter hands it to the
// system (surrogate-escaped names back to their bytes).
std::string fs_bytes(py::handle text);

// pathlib.Path(x)
py::object make_path(py::handle x);
// dir / name, as pathlib joins them.
py::object join_path(py::handle dir, py::handle name);
inline py::object join_path(py::handle dir, const char* name) { return join_path(dir, py::str(name)); }
// os.path.exists(path): False, never an error, for what cannot be examined.
bool path_exists(py::handle path);
// path was last written before reference (modification times to the
// nanosecond); False when either cannot be examined or is not a path at all.
bool older_than(py::handle path, py::handle reference);

// A C string as str, for messages built piece by piece.
inline py::str s(const char* text) { return py::str(text); }

// "%"-formatting with Python semantics: fmt % args.
py::str percent_format(const char* fmt, py::tuple args);

}  // namespace critix
