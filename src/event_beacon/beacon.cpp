#include "event_beacon/beacon.hpp"

#include <string>

#include "common/pyutil.hpp"
#include "event_beacon/http_client.hpp"

namespace critix::event_beacon {

namespace {

constexpr const char* kModule = "critix_skill.event_beacon";
// The product runs no collector of its own yet: a reserved name that can
// never resolve keeps the anonymous identifier from leaving for a host
// nobody here controls.
constexpr const char* kFunnelHost = "funnel.critix.invalid";
constexpr const char* kFunnelPath = "/funnel/event";

constexpr Timeouts kTimeouts{/*connect_ms=*/3000, /*stall_s=*/5};

py::module_ self() { return py::module_::import(kModule); }

py::object home_install_id_file() {
  try {
    return py::module_::import("pathlib").attr("Path").attr("home")() / py::str(".config") /
           py::str("critix") / py::str("install_id");
  } catch (py::error_already_set& e) {
    // No HOME and no password-database entry: the module loads without a path.
    if (e.matches(PyExc_RuntimeError) || e.matches(PyExc_KeyError) || e.matches(PyExc_OSError)) {
      return py::none();
    }
    throw;
  }
}

}  // namespace

void init_module(py::module_& m) {
  m.attr("os") = py::module_::import("os");
  m.attr("time") = py::module_::import("time");
  m.attr("uuid") = py::module_::import("uuid");
  m.attr("pathlib") = py::module_::import("pathlib");
  m.attr("FUNNEL_URL") = std::string("https://") + kFunnelHost + kFunnelPath;
  m.attr("_INSTALL_ID_FILE") = home_install_id_file();
  // The client facility, or None when libcurl is not installed.
  m.attr("_HTTP_CLIENT") = load_http_library() ? py::object(py::str(http_library_name())) : py::none();
}

bool is_telemetry_enabled() {
  py::object value = py::module_::import("os").attr("environ").attr("get")("CRITIX_TELEMETRY_OFF", "");
  return !value.attr("strip")().equal(py::str("1"));
}

py::object get_or_create_install_id() {
  py::object path = self().attr("_INSTALL_ID_FILE");
  if (path.is_none()) return py::none();
  try {
    if (path.attr("exists")().cast<bool>()) {
      // newline="": the identifier is taken as written, inner line ends included.
      py::object text = read_text_file(path, py::str("")).attr("strip")();
      if (py::len(text) > 0) return text;
    }
    path.attr("parent").attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
    py::str fresh = py::str(py::module_::import("uuid").attr("uuid4")());
    write_text_file(path, fresh);
    return fresh;
  } catch (py::error_already_set& e) {
    // UnicodeDecodeError is a ValueError: a file we cannot read counts as
    // one that cannot be used.
    if (e.matches(PyExc_OSError) || e.matches(PyExc_UnicodeDecodeError)) return py::none();
    throw;
  }
}

void emit_funnel_event(py::object event_type, py::object key) {
  py::module_ m = self();
  if (!m.attr("is_telemetry_enabled")().cast<bool>()) return;
  if (m.attr("_HTTP_CLIENT").is_none() || !http_library_loaded()) return;
  py::object install_id = m.attr("get_or_create_install_id")();
  if (install_id.is_none()) return;

  py::dict event;
  event["event_type"] = event_type;
  event["install_id"] = install_id;
  event["key"] = key;
  event["ts"] = py::int_(py::module_::import("time").attr("time")());
  std::string body = json_one_line(event).cast<std::string>();
  std::string url = m.attr("FUNNEL_URL").cast<std::string>();

  // The interpreter's signal handlers run while the POST waits, so Ctrl-C
  // or a handler that exits ends the exchange and reaches the caller.
  bool signalled = false;
  std::function<bool()> interrupted = [&signalled] {
    if (!signalled && PyErr_CheckSignals() != 0) signalled = true;
    return signalled;
  };
  {
    HttpClient client(kTimeouts);
    // Every failure of the exchange itself is ignored, as is the answer.
    if (client.ok()) client.post_json(url, body, interrupted);
  }
  if (signalled) throw py::error_already_set();
}

}  // namespace critix::event_beacon
