/*
 * Sorts git's two-letter codes for unmerged paths into kinds of conflict.
 */
#include "git_domain/file_change.hpp"

namespace git_domain {

std::optional<ConflictKind> conflict_kind_for_code(std::string_view xy, bool is_submodule) {
  // The flag wins over the code, whatever the code is. Without it, an unlisted code gives nothing.
  if (is_submodule) return ConflictKind::Submodule;
  if (xy == "UU") return ConflictKind::Content;
  if (xy == "AA") return ConflictKind::AddAdd;
  if (xy == "DD" || xy == "AU" || xy == "UD" || xy == "UA" || xy == "DU") return ConflictKind::DeleteModify;
  return std::nullopt;
}

}  // namespace git_domain
