/*
 * Orders git versions, marks the recommended runtime in a list and extracts credential helper
 * names from config output. The recommendation goes to the selected runtime if there is one, and
 * otherwise to the highest version. Versions are compared part by part as numbers, so 2.10 ranks
 * above 2.9.
 */
#include "git_domain/git_runtime.hpp"

#include "git_domain/auth_diagnostics.hpp"
#include "git_domain/text.hpp"

namespace git_domain {

namespace {

// The number formed by the leading digits of a version part; 0 without any.
// Saturates rather than wrapping, so an absurdly long part still orders high.
std::uint64_t leading_number(std::string_view part) {
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because afterwards the wrapped number could no longer be
    // told from a real one.
    if (n > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    n = n * 10 + digit;
  }
  return n;
}

// An empty text gives one empty part. The parts are views, so the text behind them must outlive
// the result.
std::vector<std::string_view> split_dots(std::string_view v) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = v.find('.', start);
    parts.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::strong_ordering compare_git_versions(std::string_view a, std::string_view b) {
  const auto pa = split_dots(a);
  const auto pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    // Only leading digits count, so "1-rc" equals "1" and a part such as "windows" counts as 0.
    // Equal order therefore does not mean equal text.
    const auto order = leading_number(pa[i]) <=> leading_number(pb[i]);
    if (order != 0) return order;
  }
  // With all shared parts equal, the longer version ranks higher: "2.39" comes before "2.39.0".
  return pa.size() <=> pb.size();
}

void complete_runtime_list(std::vector<GitRuntimeInfo>& runtimes, const std::optional<SelectedGitRuntime>& selected) {
  if (selected) {
    bool listed = false;
    for (const auto& r : runtimes) listed = listed || r.path == selected->path;
    // A selected runtime that the list lacks is added first, so that the loop below finds its path
    // to mark.
    if (!listed) {
      runtimes.push_back(GitRuntimeInfo{selected->path, selected->version, false,
                                        selected->source == GitRuntimeSource::Bundled});
    }
    for (auto& r : runtimes) r.recommended = r.path == selected->path;
    return;
  }
  for (auto& r : runtimes) r.recommended = false;
  if (runtimes.empty()) return;
  std::size_t best = 0;
  for (std::size_t i = 1; i < runtimes.size(); ++i) {
    // Strictly greater, so the first of several equal versions keeps the mark.
    if (compare_git_versions(runtimes[i].version, runtimes[best].version) > 0) best = i;
  }
  runtimes[best].recommended = true;
}

std::vector<std::string> credential_helpers_from_config(std::string_view output) {
  std::vector<std::string> helpers;
  std::size_t start = 0;
  // After a final newline start equals the size; that empty rest is read once more and skipped as
  // a blank line.
  while (start <= output.size()) {
    const std::size_t nl = output.find('\n', start);
    const std::string_view line =
        text::trim(output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty()) helpers.push_back(safe_helper_name(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return helpers;
}

}  // namespace git_domain
