#pragma once
// The ref listing behind the branch list and HEAD's reflog.

#include <optional>
#include <string_view>
#include <vector>

#include "git_domain/refs.hpp"

namespace parsers {

// Refs of "for-each-ref --format=%(refname)%00%(objectname)%00%(upstream)
// %00%(upstream:track)" in output order; refs outside heads, remotes, tags,
// notes and the stash are skipped.
std::vector<git_domain::GitRef> for_each_ref(std::string_view text);

// The reflog record: id and selector on lines of their own, the message
// last, used with "-z" and "--date=iso-strict" so that a message can add
// neither fields nor records.
inline constexpr std::string_view kReflogRecordFormat = "--format=%H%n%gD%n%gs";

// Entries of "reflog show --date=iso-strict -z" with that format, in output
// order; records that cannot be read are skipped.
std::vector<git_domain::ReflogEntry> reflog_records(std::string_view text);

// One record of that listing (the text between two NUL bytes).
std::optional<git_domain::ReflogEntry> reflog_record(std::string_view record);

}  // namespace parsers
