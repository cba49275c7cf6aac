#include "git_engine/numstat.hpp"

#include <algorithm>
#include <limits>

#include "scan.hpp"

namespace parsers {
namespace {

using detail::Splitter;

// Reads the old and new path pieces of a rename or copy. Returns false when
// the input ends first; otherwise appends a row unless the new path is empty.
bool read_path_pair(Splitter& pieces, std::optional<std::uint64_t> added, std::optional<std::uint64_t> deleted,
                    std::vector<NumstatEntry>& out) {
  auto old_path = pieces.next();
  if (!old_path) return false;
  auto new_path = pieces.next();
  if (!new_path) return false;
  if (new_path->empty()) return true;
  NumstatEntry row{added, deleted, std::string(*new_path), std::nullopt};
  if (!old_path->empty()) row.old_path = std::string(*old_path);
  out.push_back(std::move(row));
  return true;
}

git_domain::ChangedFile to_changed_file(const NumstatEntry& row, bool binary) {
  git_domain::ChangedFile file;
  file.path = row.path;
  file.old_path = row.old_path;
  file.additions = row.additions.value_or(0);
  file.deletions = row.deletions.value_or(0);
  if (binary) file.is_binary = true;
  return file;
}

// Counts come from the repository; a hostile listing must not wrap a total
// around to a small number.
void add_saturating(std::uint64_t& total, std::uint64_t value) {
  total = value > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + value;
}

}  // namespace

std::vector<NumstatEntry> numstat_z(std::string_view bytes) {
  const detail::PathText text(bytes);
  Splitter pieces(text.view(), '\0');
  std::vector<NumstatEntry> out;
  // Every row ends with at least one NUL: reserving that many rows up front
  // allocates the list once instead of moving it into fresh memory at every
  // doubling, which on large outputs costs more than the parse itself.
  out.reserve(static_cast<std::size_t>(std::count(text.view().begin(), text.view().end(), '\0')) + 1);
  while (auto row = pieces.next()) {
    if (row->empty()) continue;
    const std::size_t tab1 = row->find('\t');
    if (tab1 == std::string_view::npos) continue;
    const std::size_t tab2 = row->find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) continue;
    const auto added = detail::parse_unsigned<std::uint64_t>(row->substr(0, tab1));
    const auto deleted = detail::parse_unsigned<std::uint64_t>(row->substr(tab1 + 1, tab2 - tab1 - 1));
    const std::string_view path = row->substr(tab2 + 1);
    if (!path.empty()) {
      out.push_back(NumstatEntry{added, deleted, std::string(path), std::nullopt});
      continue;
    }
    // An empty path field announces a rename or copy: old and new path follow
    // as pieces of their own.
    if (!read_path_pair(pieces, added, deleted, out)) break;
  }
  return out;
}

std::vector<NumstatEntry> name_status_z(std::string_view bytes) {
  const detail::Utf8Text text(bytes);
  Splitter pieces(text.view(), '\0');
  std::vector<NumstatEntry> out;
  while (auto status = pieces.next()) {
    if (status->empty()) continue;
    const char letter = status->front();
    if (letter == 'R' || letter == 'C') {
      if (!read_path_pair(pieces, std::nullopt, std::nullopt, out)) break;
      continue;
    }
    auto path = pieces.next();
    if (!path) break;
    if (!path->empty()) out.push_back(NumstatEntry{std::nullopt, std::nullopt, std::string(*path), std::nullopt});
  }
  return out;
}

std::vector<git_domain::ChangedFile> changed_file_for_commit(const std::vector<NumstatEntry>& rows,
                                                             const std::vector<NumstatEntry>& untracked_rows,
                                                             bool counts_omitted) {
  std::vector<git_domain::ChangedFile> out;
  out.reserve(rows.size() + untracked_rows.size());
  for (const auto* list : {&rows, &untracked_rows}) {
    for (const NumstatEntry& row : *list) out.push_back(to_changed_file(row, !row.additions && !counts_omitted));
  }
  return out;
}

std::vector<git_domain::ChangedFile> changed_file_for_compare(const std::vector<NumstatEntry>& rows,
                                                              std::uint64_t& total_additions,
                                                              std::uint64_t& total_deletions) {
  std::vector<git_domain::ChangedFile> out;
  out.reserve(rows.size());
  for (const NumstatEntry& row : rows) {
    out.push_back(to_changed_file(row, !row.additions));
    add_saturating(total_additions, out.back().additions);
    add_saturating(total_deletions, out.back().deletions);
  }
  return out;
}

}  // namespace parsers
