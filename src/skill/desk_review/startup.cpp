#include "skill/desk_review/desk_review.hpp"

namespace critix::desk_review {

const char* const kModuleDescription = "";

void define_startup_values(py::module_& /*m*/) {}

}  // namespace critix::desk_review
