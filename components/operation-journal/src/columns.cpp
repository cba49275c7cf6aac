#include "operation_journal/columns.hpp"

#include <cstdio>

namespace operation_journal {

std::string operation_status_string(git_domain::operations::OperationStatus status) { return enum_column(status); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

git_domain::Result<git_domain::operations::OperationStatus> parse_operation_status(std::string_view stored,
                                                                                   std::string_view operation_id) {
  if (auto status = parse_json_string<git_domain::operations::OperationStatus>(stored)) return *status;
  return git_domain::fail(git_domain::KvrError::store("operation " + std::string(operation_id) +
                                                      " has an unknown lifecycle status " + quoted(stored)));
}

}  // namespace operation_journal
