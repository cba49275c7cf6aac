#pragma once
// One line of "submodule status --recursive".

#include <optional>
#include <string>
#include <string_view>

namespace parsers {

struct SubmoduleStatusEntry {
  // ' ' checked out at the recorded commit, '+' at another commit, '-' not
  // initialised, 'U' merge conflict.
  char state = ' ';
  std::string oid;
  std::string path;

  bool operator==(const SubmoduleStatusEntry&) const = default;
};

// Nothing for an empty line, an unknown state character, or a line without
// an id followed by a blank and a path.
std::optional<SubmoduleStatusEntry> submodule_status_line(std::string_view line);

}  // namespace parsers
