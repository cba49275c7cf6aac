#include "git_engine/submodule_status.hpp"

#include "scan.hpp"

namespace parsers {

std::optional<SubmoduleStatusEntry> submodule_status_line(std::string_view input) {
  const detail::Utf8Text text(input);
  const std::string_view line = text.view();
  if (line.empty()) return std::nullopt;
  const char state = line.front();
  if (state != ' ' && state != '+' && state != '-' && state != 'U') return std::nullopt;
  const std::string_view rest = line.substr(1);
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view oid = rest.substr(0, blank);
  std::string_view path = rest.substr(blank + 1);
  if (oid.empty() || path.empty()) return std::nullopt;
  // For checked-out submodules git appends " (" with the described commit and
  // ")"; a path may itself hold " (", so only the last one is the description.
  if (state == ' ' || state == '+') {
    const std::size_t open = path.rfind(" (");
    if (open != std::string_view::npos && path.substr(open + 2).ends_with(')')) path = path.substr(0, open);
  }
  if (path.empty()) return std::nullopt;
  return SubmoduleStatusEntry{state, std::string(oid), std::string(path)};
}

}  // namespace parsers
