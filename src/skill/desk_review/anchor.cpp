/*
 * Runs the calculator, then hands its result to the adapter, and returns both together with the
 * status test.
 */
#include "skill/desk_review/anchor.hpp"

#include "skill/desk_review/seams.hpp"

namespace critix::desk_review {

Anchoring anchor_position(const py::kwargs& calculate_args, py::handle adapter, py::handle fixture_meta) {
  Anchoring a;
  a.result = seams::calculate(calculate_args);
  a.status = a.result.attr("status");
  a.anchored = a.status.equal(seams::anchored_status());
  // The adapter is called whatever the status, so build_params also receives unanchored results.
  a.api_params = adapter.is_none() ? py::none() : adapter.attr("build_params")(a.result, fixture_meta);
  return a;
}

}  // namespace critix::desk_review
