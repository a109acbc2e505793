#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

void define_consolidation(py::module_& /*m*/) {}

}  // namespace critix::desk_review
