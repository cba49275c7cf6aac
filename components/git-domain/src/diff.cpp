/*
 * Checks the context size of a diff against the accepted values and tells whether the options
 * differ from the defaults.
 */
#include "git_domain/diff.hpp"

namespace git_domain {

Result<DiffDisplayOptions> DiffDisplayOptions::validated() const {
  // An unset context is valid.
  if (!context_lines) return *this;
  switch (*context_lines) {
    case 3:
    case 10:
    case 20:
      return *this;
    default:
      return fail(KvrError::invalid_input("diff context must be 3, 10, or 20 lines"));
  }
}

// A context of 3 counts as default, just as an unset one does.
bool DiffDisplayOptions::is_non_default() const {
  return whitespace != DiffWhitespaceMode::Show || (context_lines && *context_lines != 3);
}

}  // namespace git_domain
