#pragma once
// Splitting git output at a separator byte.

#include <string_view>
#include <vector>

namespace git_domain::text {

// The pieces of `text` between separators, empty ones included: n separators
// give n + 1 pieces, and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

// The pieces of a listing whose every record ends in `separator` (the last
// one may lack it): empty records between separators are kept, but the end
// of the text after a final separator is not a record.
std::vector<std::string_view> terminated(std::string_view text, char separator);

// Only the non-empty pieces of `text`, for listings where an empty record
// means nothing (a blank line, a doubled separator).
std::vector<std::string_view> records(std::string_view text, char separator);

// The lines of a text as terminated() gives them at line feeds, each with a
// carriage return at its end removed.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace git_domain::text
