#pragma once
// How the lost-work scans read git's formatted output.
//
// Names, subjects and reflog messages are outside input: an author can put
// any byte into them, including a separator. So every record is read with
// the fields git prints in a fixed form (commit ids, strict ISO-8601 times)
// first, each checked, and at most one free text after them, which takes
// the rest of the record whatever bytes it holds.

#include <optional>
#include <string_view>
#include <vector>

namespace lost_work::detail {

// A full commit id: 40 (SHA-1) or 64 (SHA-256) hexadecimal digits.
bool is_full_commit_id(std::string_view text);

// One line of the reflog or stash list read with `%H %cI %gs` and `-z`:
// the commit, the committer time and the reflog message (the rest).
struct ReflogRecord {
  std::string_view oid;
  std::string_view time;
  std::string_view message;
};
std::optional<ReflogRecord> reflog_record(std::string_view record);

// The facts of one commit read with `%aI%x00%an%x00%s%x00`. The time is
// checked on its own, so a name can never move it; name and subject are
// kept only when the record has exactly its three fields.
struct CommitFacts {
  std::string_view time;
  std::optional<std::string_view> author;
  std::optional<std::string_view> subject;
};
std::optional<CommitFacts> commit_facts(std::string_view output);

}  // namespace lost_work::detail
