/*
 * Forwards a completed review to the telemetry entry point under one fixed event name.
 */
#include "skill/after_hooks/hooks.hpp"

#include "skill/after_hooks/seams.hpp"

namespace critix::after_hooks {

void emit_after_hooks(py::object findings_count, py::object invocation_ts) {
  (void)findings_count;
  (void)invocation_ts;
  seams::emit_funnel_event("review");
}

}  // namespace critix::after_hooks
