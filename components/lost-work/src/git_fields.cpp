// Reading git's formatted output for the lost-work scans.

#include "git_fields.hpp"

#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"

namespace lost_work::detail {

// The length test runs first, so hexadecimal text of another length, such as a 12-digit
// abbreviation, is refused.
bool is_full_commit_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && git_domain::text::is_hex(text);
}

std::optional<ReflogRecord> reflog_record(std::string_view record) {
  const std::size_t first = record.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = record.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The first two spaces alone separate fields, so a message such as "reset: moving to HEAD~1"
  // keeps its own. The views point into the caller's buffer, which must outlive the result.
  ReflogRecord out{record.substr(0, first), record.substr(first + 1, second - first - 1), record.substr(second + 1)};
  if (!is_full_commit_id(out.oid) || !git_domain::time::parse_iso8601(out.time)) return std::nullopt;
  return out;
}

std::optional<CommitFacts> commit_facts(std::string_view output) {
  // `show -s --format=` ends its one record with a line feed.
  if (output.ends_with('\n')) output.remove_suffix(1);
  const std::vector<std::string_view> fields = git_domain::text::split(output, '\0');
  if (fields.empty() || !git_domain::time::parse_iso8601(fields[0])) return std::nullopt;
  CommitFacts facts{fields[0], std::nullopt, std::nullopt};
  // A whole record ends in NUL and splits into time, name, subject and an empty fourth piece. One
  // stray NUL makes five pieces, and just the time is kept.
  if (fields.size() == 4 && fields[3].empty()) {
    facts.author = fields[1];
    facts.subject = fields[2];
  }
  return facts;
}

}  // namespace lost_work::detail
