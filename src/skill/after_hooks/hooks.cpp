#include "skill/after_hooks/hooks.hpp"

namespace critix::after_hooks {

namespace {
constexpr const char* kBeacon = "critix_skill.event_beacon";
constexpr const char* kEmit = "emit_funnel_event";

// `from critix_skill.event_beacon import emit_funnel_event`, at every call:
// the module cache makes later calls a look-up.
py::object import_emit() {
  py::module_ beacon = py::module_::import(kBeacon);
  if (!py::hasattr(beacon, kEmit)) {
    // The interpreter's own wording for a failed `from ... import`.
    py::object import_error = py::module_::import("builtins").attr("ImportError");
    py::object file = py::getattr(beacon, "__file__", py::none());
    py::str msg = py::str("cannot import name {!r} from {!r} ({})")
                      .format(kEmit, kBeacon, file.is_none() ? py::str("unknown location") : py::str(file));
    py::object exc = import_error(msg, py::arg("name") = kBeacon, py::arg("path") = file);
    PyErr_SetObject(import_error.ptr(), exc.ptr());
    throw py::error_already_set();
  }
  return beacon.attr(kEmit);
}
}  // namespace

void emit_after_hooks(py::object findings_count, py::object invocation_ts) {
  (void)findings_count;
  (void)invocation_ts;
  import_emit()("review");
}

}  // namespace critix::after_hooks
