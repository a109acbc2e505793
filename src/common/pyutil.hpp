// Small helpers shared by every extension module: console output through the
// interpreter's own streams, the project's JSON file convention, text files in
// the platform's default encoding.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace critix {

// sys.stdout / sys.stderr are looked up at every call, so a stream that
// replaces them later (a test's capture, a pipe wrapper) gets the output.
void write_stdout(py::handle text);
void write_stderr(py::handle text);
void flush_stdout();
void flush_stderr();
// text + "\n", then flush.
void print_stdout(py::handle text);
void print_stderr(py::handle text);
inline void print_stdout(const std::string& text) { print_stdout(py::str(text)); }
inline void print_stderr(const std::string& text) { print_stderr(py::str(text)); }

// json.dumps with the file convention: two-space indent, ASCII escapes,
// insertion order, no trailing newline.
py::str json_file_text(py::handle obj);
// One-line JSON: ", " and ": " separators, ASCII escapes.
py::str json_one_line(py::handle obj);
// Writes json_file_text(obj) whole into path (created or truncated).
void write_json_file(py::handle path, py::handle obj);
// Reads a whole file in the default encoding and parses it with json.loads.
py::object read_json_file(py::handle path);
// Whole file as str, default encoding, strict decoding. newline is open()'s:
// None translates line ends, "" keeps them as the file has them.
py::str read_text_file(py::handle path, py::handle newline = py::none());
void write_text_file(py::handle path, py::handle text);
// Read or write the whole text of an open file object, closing it also when
// that fails.
py::str read_and_close(py::object fh);
// The same for whatever read() gives (bytes from a binary stream).
py::object read_all_and_close(py::object fh);
void write_and_close(py::object fh, py::handle text);

// locale.getpreferredencoding(False): what open() and subprocess text mode use.
py::str default_encoding();
// Strictly decodes child-process output in the default encoding; every CR LF
// and every lone CR becomes LF.
py::str decode_process_text(const std::string& raw);

// Raises the OSError subclass that the interpreter picks for err (FileNotFoundError
// for ENOENT, ...), as the interpreter's own process start would.
[[noreturn]] void raise_os_error(int err, const std::string& filename);

// The interpreter's truth test; an error it raises propagates.
bool truthy(py::handle value);

// The builtins module, for isinstance, getattr, int, ...
py::module_ builtins();

// pathlib.Path(x)
py::object make_path(py::handle x);

// "%"-formatting with Python semantics: fmt % args.
py::str percent_format(const char* fmt, py::tuple args);

}  // namespace critix
