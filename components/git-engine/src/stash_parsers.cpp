#include "git_engine/stash_parsers.hpp"

#include <array>
#include <limits>

#include "scan.hpp"

namespace parsers {

using detail::for_each_token;
using detail::is_full_oid;

namespace {

// "On <branch>: <message>" or "WIP on <branch>: <message>".
bool split_branch(std::string_view subject, std::string_view prefix, git_domain::StashEntry& entry) {
  if (!subject.starts_with(prefix)) return false;
  const std::string_view rest = subject.substr(prefix.size());
  const std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos) return false;
  entry.branch = std::string(rest.substr(0, colon));
  entry.message = std::string(rest.substr(colon + 2));
  return true;
}

}  // namespace

std::vector<git_domain::StashEntry> stash_list(std::string_view input) {
  const detail::Utf8Text text(input);
  std::vector<git_domain::StashEntry> out;
  detail::Splitter records(text.view(), '\0');
  while (auto record = records.next()) {
    // Selector, id, parents and date on lines of their own, the message
    // last: a message cannot move a field or start another stash.
    std::string_view rest = *record;
    while (rest.starts_with('\n')) rest.remove_prefix(1);
    if (rest.empty()) continue;
    std::array<std::string_view, 5> f;
    bool complete = true;
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) {
        complete = false;
        break;
      }
      f[i] = rest.substr(0, end);
      rest.remove_prefix(end + 1);
    }
    if (!complete) continue;
    f[4] = detail::trim_newlines(rest);
    if (!f[0].starts_with("stash@{") || !f[0].ends_with('}') || !detail::is_full_oid(f[1])) continue;
    // The old field order: selector, id, parents, message, date.
    std::swap(f[3], f[4]);

    git_domain::StashEntry entry;
    std::string_view selector = f[0];
    while (selector.starts_with("stash@{")) selector.remove_prefix(7);
    while (selector.ends_with('}')) selector.remove_suffix(1);
    entry.index = detail::parse_unsigned<std::uint32_t>(selector).value_or(0);
    if (!split_branch(f[3], "On ", entry) && !split_branch(f[3], "WIP on ", entry)) {
      entry.message = std::string(f[3]);
    }
    entry.oid = std::string(f[1]);
    entry.created_at = std::string(f[4]);
    std::size_t parents = 0;
    for_each_token(f[2], [&](std::string_view parent) {
      if (parents++ == 0) entry.base_oid = std::string(parent);
      return true;
    });
    // A stash made with --include-untracked has a third parent holding the
    // untracked files.
    entry.includes_untracked = parents > 2;
    out.push_back(std::move(entry));
  }
  return out;
}

std::map<std::string, StashDiffSummary> stash_file_counts(std::string_view input) {
  // Keys are checked to be hexadecimal, so only the file lines (which are
  // only counted) could hold bytes that are not UTF-8; no decoding needed.
  std::map<std::string, StashDiffSummary> out;
  detail::Splitter blocks(input, '\0');
  while (auto block = blocks.next()) {
    detail::LineSplitter lines(*block);
    std::optional<std::string_view> header;
    while (auto line = lines.next()) {
      if (!git_domain::text::trim(*line).empty()) {
        header = line;
        break;
      }
    }
    if (!header) continue;

    std::string_view key;
    std::optional<std::string_view> untracked;
    int index = 0;
    for_each_token(*header, [&](std::string_view token) {
      if (index == 0) key = token;
      if (index == 3) untracked = token;
      return ++index <= 3;
    });
    if (!is_full_oid(key)) continue;

    StashDiffSummary summary;
    if (untracked && is_full_oid(*untracked)) summary.untracked_oid = std::string(*untracked);
    while (auto line = lines.next()) {
      if (git_domain::text::trim(*line).empty()) continue;
      if (summary.changed_files < std::numeric_limits<std::uint32_t>::max()) ++summary.changed_files;
    }
    out.insert_or_assign(std::string(key), std::move(summary));
  }
  return out;
}

}  // namespace parsers
