/*
 * Decides from a revision's spelling alone, without asking git, whether its answer may be kept.
 */
#include "ref_answers.hpp"

namespace operation_orchestrator::plan {

bool answer_kept_for(std::string_view revision) {
  return !revision.empty() && revision.find(':') == std::string_view::npos &&
         revision.find("@{") == std::string_view::npos;
}

}  // namespace operation_orchestrator::plan
