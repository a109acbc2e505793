// What after_hooks reaches when the hook runs: the telemetry entry point,
// imported by name at every call as `from ... import` would.
#pragma once

#include <pybind11/pybind11.h>

#include "common/imports.hpp"

namespace critix::after_hooks::seams {

// `from critix_skill.event_beacon import emit_funnel_event`, then the call; the
// module cache makes later imports a look-up, and a replaced module is honoured.
inline void emit_funnel_event(const char* event_type) {
  import_name("critix_skill.event_beacon", "emit_funnel_event")(event_type);
}

}  // namespace critix::after_hooks::seams
