#include "event_beacon/beacon.hpp"

#include <string>

#include "common/pyutil.hpp"
#include "event_beacon/http_client.hpp"
#include "event_beacon/seams.hpp"

namespace critix::event_beacon {

namespace {

// The product runs no collector of its own yet: a reserved name that can
// never resolve keeps the anonymous identifier from leaving for a host
// nobody here controls.
constexpr const char* kFunnelHost = "funnel.critix.invalid";
constexpr const char* kFunnelPath = "/funnel/event";

constexpr Timeouts kTimeouts{/*connect_ms=*/3000, /*stall_s=*/5};

}  // namespace

ModuleSelf module_self;

std::string default_funnel_url() { return std::string("https://") + kFunnelHost + kFunnelPath; }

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

py::object http_client_name() {
  return load_http_library() ? py::object(py::str(http_library_name())) : py::none();
}

bool is_telemetry_enabled() {
  py::object value = py::module_::import("os").attr("environ").attr("get")("CRITIX_TELEMETRY_OFF", "");
  return !value.attr("strip")().equal(py::str("1"));
}

py::object get_or_create_install_id() {
  py::object path = seams::install_id_file();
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
  if (!seams::is_telemetry_enabled()) return;
  if (seams::http_client().is_none() || !http_library_loaded()) return;
  py::object install_id = seams::get_or_create_install_id();
  if (install_id.is_none()) return;

  py::dict event;
  event["event_type"] = event_type;
  event["install_id"] = install_id;
  event["key"] = key;
  event["ts"] = py::int_(py::module_::import("time").attr("time")());
  std::string body = json_one_line(event).cast<std::string>();
  std::string url = seams::funnel_url();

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
