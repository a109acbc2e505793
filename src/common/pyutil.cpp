#include "common/pyutil.hpp"

#include "common/swar.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <utility>

namespace critix {

namespace {
py::object sys_attr(const char* name) { return py::module_::import("sys").attr(name); }

py::object json_module() { return py::module_::import("json"); }

// A text the stream cannot encode (a character outside a narrow console
// encoding) is written with those characters backslash-escaped, so a line is
// never lost to its content.
// Every text bound for the terminal passes escape_controls here, at the one
// edge: no caller can forget it.
void write_to(py::handle stream, py::handle raw) {
  py::str text = escape_controls(py::str(raw));
  try {
    stream.attr("write")(text);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeEncodeError)) throw;
    py::object encoding = py::getattr(stream, "encoding", py::none());
    if (!py::isinstance<py::str>(encoding)) encoding = py::str("utf-8");
    py::object safe = text.attr("encode")(encoding, "backslashreplace").attr("decode")(encoding, "replace");
    stream.attr("write")(safe);
  }
}

void print_to(const char* name, py::handle text) {
  // Looked up once, so the write and the flush reach the same object even if the write replaces
  // sys.stdout.
  py::object stream = sys_attr(name);
  write_to(stream, py::str(text) + py::str("\n"));
  stream.attr("flush")();
}
}  // namespace

void write_stdout(py::handle text) { write_to(sys_attr("stdout"), text); }
void write_stderr(py::handle text) { write_to(sys_attr("stderr"), text); }
void flush_stdout() { sys_attr("stdout").attr("flush")(); }
void flush_stderr() { sys_attr("stderr").attr("flush")(); }

void print_stdout(py::handle text) { print_to("stdout", text); }
void print_stderr(py::handle text) { print_to("stderr", text); }

py::str escape_controls(py::handle text) {
  PyObject* s = text.ptr();
  if (!PyUnicode_Check(s)) throw py::type_error("escape_controls: str expected");
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  const int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  // DEL too: a terminal takes it as a rub-out, not as a character to show.
  // The bidirectional controls reorder what follows them, so a line would
  // show other text than it holds. A lone surrogate (an agent's JSON, a file
  // name's byte that is not text) reaches a surrogateescape stream as a raw
  // byte, 0x9b among them. U+2028 and U+2029 end a line for str.splitlines
  // and many log readers, so text after one would read as a line of its own.
  auto is_control = [](Py_UCS4 c) {
    if (c < 0xA0) return (c < 0x20 && c != '\t' && c != '\n') || c >= 0x7F;
    return c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
  };
  Py_ssize_t first = 0;
  while (first < n && !is_control(PyUnicode_READ(kind, data, first))) ++first;
  if (first == n) return py::reinterpret_borrow<py::str>(text);  // the usual case: nothing to copy
  // repr's own escapes, without the quotes.
  py::list pieces;
  Py_ssize_t run = 0;
  for (Py_ssize_t i = first; i <= n; ++i) {
    if (i < n && !is_control(PyUnicode_READ(kind, data, i))) continue;
    PyObject* plain = PyUnicode_Substring(s, run, i);
    if (plain == nullptr) throw py::error_already_set();
    pieces.append(py::reinterpret_steal<py::str>(plain));
    if (i == n) break;
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    char escaped[8];
    if (c == '\r') {
      pieces.append(py::str("\\r"));
    } else {
      std::snprintf(escaped, sizeof escaped, c < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
      pieces.append(py::str(escaped));
    }
    run = i + 1;
  }
  return py::str("").attr("join")(pieces);
}

namespace {

// text with each line feed replaced; the usual text, one line, is not copied.
py::str replace_line_feeds(const py::str& text, const std::string& replacement) {
  const Py_ssize_t at = PyUnicode_FindChar(text.ptr(), '\n', 0, PY_SSIZE_T_MAX, 1);
  if (at == -2) throw py::error_already_set();
  if (at == -1) return text;
  return text.attr("replace")("\n", replacement);
}

}  // namespace

py::str on_one_line(py::handle value) { return replace_line_feeds(py::str(value), "\\n"); }

py::str indent_continuations(py::handle text, size_t width) {
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("indent_continuations: str expected");
  return replace_line_feeds(py::reinterpret_borrow<py::str>(text), "\n" + std::string(width, ' '));
}

py::str joined_on_one_line(py::handle texts) {
  py::list shown;
  for (py::handle text : texts) shown.append(on_one_line(text));
  return py::str(", ").attr("join")(shown);
}

namespace {

// Appends characters [from, to) escaped for JSON, with one instance per storage width of a str.
// Plain stretches are copied whole, and only a character that needs an escape ends a run. The
// output is pure ASCII, so it is valid in each encoding that ascii_compatible names.
template <typename Char>
void append_json_chars_of(std::string& out, const Char* data, Py_ssize_t from, Py_ssize_t to) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto unicode_escape = [&out](unsigned c) {
    const char e[6] = {'\\', 'u', kHex[(c >> 12) & 0xf], kHex[(c >> 8) & 0xf], kHex[(c >> 4) & 0xf], kHex[c & 0xf]};
    out.append(e, 6);
  };
  auto append_plain = [&](Py_ssize_t a, Py_ssize_t b) {
    if constexpr (sizeof(Char) == 1) {
      out.append(reinterpret_cast<const char*>(data) + a, static_cast<size_t>(b - a));
    } else {
      // A run holds only characters from 0x20 to 0x7e, so narrowing them to char loses nothing.
      for (Py_ssize_t k = a; k < b; ++k) out.push_back(static_cast<char>(data[k]));
    }
  };
  // Each character yields at least one byte, so this is the least the output will need; escapes
  // may still make it grow.
  out.reserve(out.size() + static_cast<size_t>(to - from));
  auto plain = [](Py_UCS4 c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
  Py_ssize_t run = from;  // start of the pending run of characters that stand as they are
  for (Py_ssize_t i = from; i < to; ++i) {
    if constexpr (sizeof(Char) == 1) {
      // Jumps to the next byte that needs an escape. The word test must flag every byte that plain
      // refuses, since an unflagged word is skipped unread; flagging too much only costs a
      // byte-by-byte look. If the two conditions drift apart, characters go out unescaped.
      i = static_cast<Py_ssize_t>(swar::skip_plain(
          data, static_cast<size_t>(i), static_cast<size_t>(to),
          [](uint64_t w) {
            return swar::below(w, 0x20) | swar::equal(w, '"') | swar::equal(w, '\\') | swar::equal(w, 0x7f) |
                   (w & swar::kHighs);
          },
          plain));
      if (i == to) break;
    }
    const Py_UCS4 c = data[i];
    if (plain(c)) continue;
    append_plain(run, i);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      default:
        if (c >= 0x10000) {
          const unsigned v = c - 0x10000;
          unicode_escape(0xd800 | (v >> 10));
          unicode_escape(0xdc00 | (v & 0x3ff));
        } else {
          unicode_escape(c);
        }
    }
  }
  append_plain(run, to);
}

// The characters [from, to) of s as json.dumps writes them inside the quotes.
void append_json_chars(std::string& out, PyObject* s, Py_ssize_t from, Py_ssize_t to) {
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: return append_json_chars_of(out, PyUnicode_1BYTE_DATA(s), from, to);
    case PyUnicode_2BYTE_KIND: return append_json_chars_of(out, PyUnicode_2BYTE_DATA(s), from, to);
    default: return append_json_chars_of(out, PyUnicode_4BYTE_DATA(s), from, to);
  }
}

// The pointer returned is borrowed: it is good only while the caller keeps text alive.
PyObject* checked_str(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("JSON text: str expected");
  return text.ptr();
}

}  // namespace

py::str json_file_text(py::handle obj) {
  return json_module().attr("dumps")(obj, py::arg("indent") = 2, py::arg("ensure_ascii") = true);
}

py::str json_one_line(py::handle obj) {
  return json_module().attr("dumps")(obj, py::arg("ensure_ascii") = true);
}

py::object read_all_and_close(py::object fh) {
  py::object content;
  try {
    content = fh.attr("read")();
  } catch (...) {
    // Closing comes before the rethrow, so a failed read or decode does not leave the file open
    // until garbage collection.
    fh.attr("close")();
    throw;
  }
  fh.attr("close")();
  return content;
}

py::str read_and_close(py::object fh) { return read_all_and_close(std::move(fh)); }

namespace {

// OSError(err, strerror, filename): the interpreter picks the subclass for err.
[[noreturn]] void raise_os_error_for(int err, py::handle filename, py::handle strerror) {
  py::object exc = builtins().attr("OSError")(err, strerror, filename);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_os_error_for(int err, py::handle filename) {
  raise_os_error_for(err, filename, py::module_::import("os").attr("strerror")(err));
}

// Drops hyphens and underscores and lowers the case, so "ISO-8859-1" and "iso8859_1" both become
// "iso88591".
std::string normalised_encoding(const std::string& encoding) {
  std::string e;
  for (char c : encoding)
    if (c != '-' && c != '_') e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Names the encodings in which an ASCII str is stored byte for byte as it is. One that is not
// listed merely costs an encoded copy, but listing one such as UTF-16 would write wrong bytes.
bool ascii_compatible(const std::string& encoding) {
  const std::string e = normalised_encoding(encoding);
  return e == "utf8" || e == "ascii" || e == "usascii" || e == "latin1" || e == "iso88591" || e == "cp1252";
}

}  // namespace

// write may accept only part of the data, so the loop moves on by what was taken until nothing is
// left. Empty data makes no system call.
void write_all(int fd, std::string_view data, py::handle filename) {
  const char* at = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_os_error_for(errno, filename);
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
}

namespace {
constexpr size_t kWriteChunk = 1 << 20;  // many small pieces reach the file in few writes
}

ReplacementFile::ReplacementFile(py::handle path) {
  display_ = py::module_::import("os").attr("fspath")(path);
  target_ = fs_bytes(display_);
  const size_t slash = target_.rfind('/');
  // The temporary file shares the target's directory because rename cannot cross file systems.
  // "out/a.json" gets a name like "out/.a.json.", then 16 hex digits and ".tmp"; a bare name has
  // an empty dir and stays relative to the current directory.
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::random_device seed;
  std::mt19937_64 gen((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ static_cast<uint64_t>(::getpid()));
  for (int attempt = 0;; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(gen()));
    const std::string name = dir + "." + base + suffix + ".tmp";
    // O_EXCL: a name no one else has, and never a link planted under it.
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0) {
      // Set only once the file is ours, so no cleanup can unlink a file that another process made.
      temp_ = name;
      return;
    }
    // Only a name collision is worth another random name; any other error, or a collision on the
    // 101st try, is raised.
    if (errno != EEXIST || attempt >= 100) raise_os_error_for(errno, display_);
  }
}

// After a successful commit() fd_ is -1 and temp_ is empty, so nothing happens here. Otherwise the
// half-written file is closed and removed.
ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

// Flushes first when data would take the buffer past kWriteChunk, which also keeps the bytes in
// order when a large piece skips the buffer. With 600000 bytes waiting, a piece of 500000 exceeds
// 1048576: the old bytes go out and the new ones are buffered.
void ReplacementFile::write(std::string_view data) {
  if (buffer_.size() + data.size() > kWriteChunk) {
    flush();
    if (data.size() > kWriteChunk) {
      write_all(fd_, data, display_);
      written_ += data.size();
      return;
    }
  }
  buffer_.append(data);
}

void ReplacementFile::write_json_string(py::handle text) {
  PyObject* s = checked_str(text);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  buffer_.push_back('"');
  // A piece at a time: a large text never has a whole escaped copy in memory.
  for (Py_ssize_t from = 0; from < n; from += kWriteChunk) {
    // Pieces are cut between whole characters, and a character beyond U+FFFF is a single element
    // of a str, so no surrogate pair is split. One piece may grow well past kWriteChunk when
    // escaped, up to 12 bytes a character, before the flush below.
    append_json_chars(buffer_, s, from, std::min<Py_ssize_t>(n, from + kWriteChunk));
    if (buffer_.size() > kWriteChunk) flush();
  }
  buffer_.push_back('"');
}

void ReplacementFile::copy_from(const std::string& source, uint64_t offset, uint64_t length) {
  // The copy goes straight to fd_, so bytes still in the buffer must reach the file first or they
  // would land after it.
  flush();
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) raise_os_error_for(errno, py::str(py::bytes(source)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  auto in_offset = static_cast<off_t>(offset);
  uint64_t left = length;
  // The kernel copies between the files: the bytes never pass through here.
  while (left > 0) {
    // The kernel advances in_offset by what it copied, while the null offset makes fd_ use and
    // move its own position. The fallback below can therefore take over midway without repeating
    // or skipping bytes.
    const ssize_t n = ::copy_file_range(in, &in_offset, fd_, nullptr, left, 0);
    if (n > 0) {
      left -= static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero means no progress, not yet an error: the plain reads decide whether the source has
    // really ended.
    if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    raise_os_error_for(errno, display_);
  }
  // Where the kernel cannot (another file system, an old kernel): plain reads.
  std::string chunk;
  while (left > 0) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(left, kWriteChunk)));
    const ssize_t n = ::pread(in, chunk.data(), chunk.size(), in_offset);
    if (n < 0 && errno == EINTR) continue;
    // End of file before length bytes are copied is raised as EIO, so a source that is too short
    // never passes as a full copy.
    if (n <= 0) raise_os_error_for(n < 0 ? errno : EIO, display_);
    write_all(fd_, std::string_view(chunk.data(), static_cast<size_t>(n)), display_);
    in_offset += n;
    left -= static_cast<uint64_t>(n);
  }
  written_ += length;
}

// Moves the buffered count into written_, so size() gives the same total before and after.
void ReplacementFile::flush() {
  write_all(fd_, buffer_, display_);
  written_ += buffer_.size();
  buffer_.clear();
}

void ReplacementFile::commit() {
  flush();
  const int fd = fd_;
  // Given up before close, which must not be repeated by the destructor even when it fails.
  fd_ = -1;
  // Some file systems report a failed write only at close, so this is checked before the target is
  // replaced.
  if (::close(fd) != 0) raise_os_error_for(errno, display_);
  // rename replaces a link that stands at the target; it never writes through it.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) raise_os_error_for(errno, display_);
  // Cleared only after the rename, so a failure above still lets the destructor remove the file.
  temp_.clear();
}

// If a write or the commit throws, unwinding destroys file, and its temporary file goes with it.
void replace_file(py::handle path, std::initializer_list<std::string_view> pieces) {
  ReplacementFile file(path);
  for (std::string_view piece : pieces) file.write(piece);
  file.commit();
}

EncodedText::EncodedText(py::handle text) : EncodedText(text, default_encoding().cast<std::string>()) {}

EncodedText::EncodedText(py::handle text, const std::string& encoding) {
  PyObject* s = text.ptr();
  if (!PyUnicode_Check(s)) throw py::type_error("text to write must be str");
  // ASCII text is its own encoding in every encoding we meet: the
  // interpreter's buffer is written as it is, without a copy of a large text.
  if (PyUnicode_IS_ASCII(s) && ascii_compatible(encoding)) {
    keep_ = py::reinterpret_borrow<py::object>(text);
    // Points into the str's own storage, which keep_ holds alive: the view must not outlive this
    // object.
    view_ = std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), static_cast<size_t>(PyUnicode_GET_LENGTH(s)));
    return;
  }
  keep_ = text.attr("encode")(encoding, "strict");
  char* buffer = nullptr;
  Py_ssize_t length = 0;
  // buffer points into the bytes object in keep_; taking the length as well lets the text contain
  // NULs.
  if (PyBytes_AsStringAndSize(keep_.ptr(), &buffer, &length) != 0) throw py::error_already_set();
  view_ = std::string_view(buffer, static_cast<size_t>(length));
}

// The temporary EncodedText lives until the full expression ends, so its view stays valid
// throughout replace_file.
void write_text_file(py::handle path, py::handle text) { replace_file(path, {EncodedText(text).view()}); }

void write_json_file(py::handle path, py::handle obj) {
  // Serialise first: a value that cannot be written leaves no truncated file.
  py::str text = json_file_text(obj);
  write_text_file(path, text);
}

py::str read_text_file(py::handle path, py::handle newline) {
  return read_and_close(py::module_::import("builtins").attr("open")(path, "r", py::arg("newline") = newline));
}

py::object read_json_file(py::handle path) { return json_module().attr("loads")(read_text_file(path)); }

namespace {

// The system's name for a path: its file-system bytes, which must hold no
// NUL (the call would see a shorter name than the one given).
std::string system_name(py::handle name) {
  std::string bytes = fs_bytes(name);
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return bytes;
}

// open()'s opener for read_regular_text_file: the descriptor of a regular
// file, opened with open()'s flags, else the error that refuses it.
int open_regular_file(py::handle name, int flags) {
  const std::string bytes = system_name(name);
  int fd;
  // O_NONBLOCK: a named pipe without a writer opens at once instead of
  // waiting for one. O_NOCTTY: a terminal opened here never becomes ours.
  do fd = ::open(bytes.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) raise_os_error_for(errno, name);
  struct stat st;
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && S_ISREG(st.st_mode)) {
    // Back to blocking reads, as open() itself would read the file.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) err = errno;
    if (err == 0) return fd;
  }
  ::close(fd);
  if (err != 0) raise_os_error_for(err, name);
  if (S_ISDIR(st.st_mode)) raise_os_error_for(EISDIR, name);  // what open() says of a directory
  raise_os_error_for(EINVAL, name, py::str("Not a regular file"));
}

}  // namespace

py::str read_regular_text_file(py::handle path, py::handle newline) {
  // os.fspath first: an integer would be taken by open() as a descriptor.
  py::object name = py::module_::import("os").attr("fspath")(path);
  py::cpp_function opener([](py::object file, int flags) { return open_regular_file(file, flags); });
  return read_and_close(
      builtins().attr("open")(name, "r", py::arg("newline") = newline, py::arg("opener") = opener));
}

py::object read_regular_json_file(py::handle path) {
  return json_module().attr("loads")(read_regular_text_file(path));
}

void make_real_directory(py::handle path) {
  py::object dir = make_path(path);
  py::object display = py::module_::import("os").attr("fspath")(dir);
  const std::string name = system_name(display);
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(name.c_str()) != 0 && errno != ENOENT)
    raise_os_error_for(errno, display);
  dir.attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
  // mkdir is content with a link to a directory; one planted since is refused.
  if (::lstat(name.c_str(), &st) != 0) raise_os_error_for(errno, display);
  if (!S_ISDIR(st.st_mode)) raise_os_error_for(EEXIST, display);
}

py::str default_encoding() {
  return py::module_::import("locale").attr("getpreferredencoding")(false);
}

bool is_utf8_encoding(const std::string& encoding) { return normalised_encoding(encoding) == "utf8"; }

py::str decode_default(const std::string& raw, const char* errors) {
  const std::string encoding = default_encoding().cast<std::string>();
  // Straight from the captured buffer: no bytes object in between.
  PyObject* decoded = is_utf8_encoding(encoding)
                          ? PyUnicode_DecodeUTF8(raw.data(), static_cast<Py_ssize_t>(raw.size()), errors)
                          : PyUnicode_Decode(raw.data(), static_cast<Py_ssize_t>(raw.size()), encoding.c_str(), errors);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::str decode_process_text(const std::string& raw, const char* errors) {
  py::str text = decode_default(raw, errors);
  // Universal newlines, as text-mode capture gives them. Output without a CR
  // (nearly all) has none to translate.
  if (PyUnicode_FindChar(text.ptr(), '\r', 0, PY_SSIZE_T_MAX, 1) == -1) return text;
  return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

[[noreturn]] void raise_os_error(int err, const std::string& filename) {
  raise_os_error_for(err, py::str(filename));
}

bool truthy(py::handle value) {
  // Gives -1 with a Python error set when the object's __bool__ or __len__ raises.
  const int r = PyObject_IsTrue(value.ptr());
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

py::module_ builtins() { return py::module_::import("builtins"); }

std::string fs_bytes(py::handle text) { return py::module_::import("os").attr("fsencode")(text).cast<std::string>(); }

py::object make_path(py::handle x) { return py::module_::import("pathlib").attr("Path")(x); }

py::object join_path(py::handle dir, py::handle name) { return dir.attr("__truediv__")(name); }

bool path_exists(py::handle path) {
  return py::module_::import("os").attr("path").attr("exists")(path).cast<bool>();
}

bool older_than(py::handle path, py::handle reference) {
  py::object stat = py::module_::import("os").attr("stat");
  try {
    return stat(path).attr("st_mtime_ns").cast<long long>() < stat(reference).attr("st_mtime_ns").cast<long long>();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    return false;
  }
}

py::str percent_format(const char* fmt, py::tuple args) {
  // args is a tuple, so each element fills one conversion; a value that is itself a tuple must be
  // wrapped in another.
  return py::str(fmt).attr("__mod__")(args);
}

}  // namespace critix
