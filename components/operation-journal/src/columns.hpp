#pragma once
// How the journal spreads the operation model over text columns.
//
// Enumeration columns hold the value's text form without JSON quotes
// ("awaiting-confirmation"); columns ending in "_json" hold compact JSON with
// keys in declared order.

#include <optional>
#include <string>
#include <string_view>

#include "git_domain/enum_table.hpp"
#include "git_domain/json.hpp"
#include "git_domain/operations/operation_status.hpp"
#include "git_domain/record.hpp"
#include "git_domain/result.hpp"

namespace operation_journal {

// The stored text of an enumeration value.
template <git_domain::json::JsonEnum E>
std::string enum_column(E value) {
  return std::string(git_domain::json::to_text(value));
}

// The value of a stored enumeration text, or nothing when the text is not
// exactly one of the vocabulary's text forms (other case, blanks, quotes and
// the empty text all give nothing).
template <git_domain::json::JsonEnum E>
std::optional<E> parse_json_string(std::string_view stored) {
  auto value = git_domain::read_stored_text<E>(stored);
  if (!value) return std::nullopt;
  return *value;
}

// The compact JSON text of a value; failure: "cannot serialize: {}".
template <class T>
git_domain::Result<std::string> json(const T& value) {
  try {
    return git_domain::json::write_text(value);
  } catch (const std::exception& e) {
    return git_domain::fail(git_domain::KvrError::store(std::string("cannot serialize: ") + e.what()));
  }
}

std::string operation_status_string(git_domain::operations::OperationStatus status);

// Failure: "operation {id} has an unknown lifecycle status {text}" with the
// text quoted and escaped.
git_domain::Result<git_domain::operations::OperationStatus> parse_operation_status(std::string_view stored,
                                                                                   std::string_view operation_id);


}  // namespace operation_journal
