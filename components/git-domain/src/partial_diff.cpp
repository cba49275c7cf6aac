/*
 * Reads a partial-diff request from JSON text, turning both bad size and bad content into
 * invalid-input errors.
 */
#include "git_domain/partial_diff.hpp"

namespace git_domain {

Result<PartialDiffMutationRequest> read_partial_diff_parameter(std::string_view text) {
  // Checked before parsing, so oversized text never reaches the JSON reader.
  if (text.empty() || text.size() > kMaxPartialDiffParameterBytes) {
    return fail(KvrError::invalid_input("partialDiff must be a bounded partial-diff selection request"));
  }
  auto request = json::read_text<PartialDiffMutationRequest>(text);
  if (!request) return fail(KvrError::invalid_input("partialDiff is invalid: " + request.error().to_string()));
  return std::move(*request);
}

}  // namespace git_domain
