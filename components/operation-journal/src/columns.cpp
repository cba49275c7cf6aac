/*
 * Turns an operation's lifecycle status into its column text and back. An unknown text becomes a
 * store error that names the operation and quotes the text, where `parse_json_string` would only
 * give nothing, so callers cannot mistake a damaged status for a valid one.
 */
#include "columns.hpp"

#include "git_domain/text.hpp"

namespace operation_journal {

std::string operation_status_string(git_domain::operations::OperationStatus status) { return enum_column(status); }

git_domain::Result<git_domain::operations::OperationStatus> parse_operation_status(std::string_view stored,
                                                                                   std::string_view operation_id) {
  if (auto status = parse_json_string<git_domain::operations::OperationStatus>(stored)) return *status;
  return git_domain::fail(git_domain::KvrError::store("operation " + std::string(operation_id) +
                                                      " has an unknown lifecycle status " + git_domain::text::debug_quoted(stored)));
}

}  // namespace operation_journal
