#pragma once
// The parameters a caller gives an operation: text values by name, and the
// paths it works on as a list.
//
// On the wire and in the journal they are one JSON object whose members are
// text, except "paths", which is an array of the paths exactly as the status
// named them. Older pages, intents and stored rows sent the paths as text
// inside a "paths" member instead (a JSON array written out, or names
// separated by commas); reading such a record converts that text once into
// the list, so nothing past the reader sees the old shape. Text that does not
// read as paths is kept as it came, for planning to refuse with its reason.
//
// The named values stay a plain ordered map (ascending byte order of names),
// which every reader of one value uses directly.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/record.hpp"
#include "git_domain/result.hpp"

namespace git_domain::operations {

struct Parameters : std::map<std::string, std::string> {
  using Values = std::map<std::string, std::string>;
  using Values::Values;
  Parameters() = default;
  // A map of named values, with no list of paths.
  Parameters(Values values) : Values(std::move(values)) {}  // NOLINT(google-explicit-constructor)

  // The paths the operation works on; none when it names none.
  std::optional<std::vector<std::string>> paths;

  // Moves a "paths" value given as text into `paths` when `paths` is unset
  // and the text names at least one path; otherwise leaves both as they are.
  void adopt_text_paths();

  friend bool operator==(const Parameters&, const Parameters&) = default;
};

// The paths named by the older text form: a JSON array of strings written
// out, or names separated by commas (blanks around each trimmed, empty ones
// dropped). Refuses text that starts as an array but is not one of strings.
Result<std::vector<std::string>> paths_from_text(std::string_view text);

}  // namespace git_domain::operations

template <>
struct git_domain::json::Codec<git_domain::operations::Parameters> {
  static constexpr std::string_view expecting = "a map";
  static Json write(const git_domain::operations::Parameters& v);
  static ReadResult<git_domain::operations::Parameters> read(const Node& n);
};
