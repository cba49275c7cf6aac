/*
 * Captures index entries as NUL-ended text records and turns them back into input that git can
 * replay. The listing comes straight from the index file when it can be read there, otherwise from
 * git's debug listing. The undo's parameters carry the listings as base64, and reading them back
 * checks that all three are there. The earlier listing is then split in two: what "update-index"
 * can write, and the paths that need "add -N". Nothing is shared between calls; the functions
 * agree only on the record's shape, an optional mark in front and the path after the first tab.
 */
#include "operations/index_entries.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "git_domain/bytes.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/nul_fields.hpp"

namespace operation_orchestrator::operations {

namespace {

// A journal row keeps the entries whole; a change of more (a whole large
// tree staged at once) keeps none and offers no undo of its own.
constexpr std::size_t kKeptEntryBytes = 1u << 20;

constexpr std::string_view kEntries = "indexEntries";
constexpr std::string_view kLeft = "expectedEntries";
constexpr std::string_view kFiles = "expectedFiles";

// An entry without its intent-to-add mark: "mode oid stage<TAB>path".
std::string_view unmarked(std::string_view entry) {
  if (entry.starts_with(kIntentToAddEntry)) entry.remove_prefix(kIntentToAddEntry.size());
  return entry;
}

std::string_view path_of(std::string_view entry) {
  // The first tab ends the metadata, so a path that itself holds tabs comes back whole. A record
  // without a tab gives an empty path, which entry_paths_of leaves out.
  const std::size_t tab = entry.find('\t');
  return tab == std::string_view::npos ? std::string_view() : entry.substr(tab + 1);
}

}  // namespace

std::optional<std::string> index_entries_of(const git_native_adapter::GitCli& git,
                                            const std::vector<std::string>& paths, const commands::IndexFile* index) {
  if (index != nullptr) {
    // An empty result here falls through to git. A listing over the limit returns at once instead,
    // since git would list the same entries.
    if (auto listed = git_native_adapter::index_stat::staged_listing_at_or_under(index->path, paths, index->hash_bytes,
                                                                                 kIntentToAddEntry)) {
      if (listed->size() > kKeptEntryBytes) return std::nullopt;
      return listed;
    }
  }
  // The entries' cached data tells which are marked intent-to-add.
  std::vector<std::string> args = {std::string(commands::kLiteralPathspecs), "ls-files", "--stage", "--debug", "-z",
                                   "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto listed = git.run_allow_failure(args);
  // A cut listing would look like a complete but shorter one, and an undo built on it would lose
  // entries, so it counts as a failure.
  if (!listed || !listed->success() || listed->stdout_cut()) return std::nullopt;
  std::string out;
  for (const auto& entry : repo_reads::split_debug_listing(listed->stdout)) {
    if (entry.intent_to_add) out += kIntentToAddEntry;
    out += entry.name;
    out += '\0';
    // Tested after each entry, so the text outgrows the limit by one record at most before the
    // listing is given up.
    if (out.size() > kKeptEntryBytes) return std::nullopt;
  }
  return out;
}

std::string entries_at(std::string_view listing, std::string_view path) {
  std::string out;
  for (const std::string_view entry : git_domain::text::records(listing, '\0')) {
    // The whole path must match, so a directory finds nothing beneath it. A conflicted path has
    // one record per stage, and all of them are returned.
    if (path_of(entry) == path) {
      out += entry;
      out += '\0';
    }
  }
  return out;
}

std::vector<std::string> entry_paths_of(std::string_view a, std::string_view b) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string_view listing : {a, b}) {
    for (const std::string_view entry : git_domain::text::records(listing, '\0')) {
      const std::string_view path = path_of(entry);
      // With x and y in the first listing and y and z in the second, the result is x, y, z.
      if (!path.empty() && seen.insert(std::string(path)).second) out.emplace_back(path);
    }
  }
  return out;
}

std::string file_identities(const git_native_adapter::GitCli& git, const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) {
    struct stat st {};
    std::string identity = "-";
    // lstat describes a symbolic link itself, not its target. A path that cannot be read for
    // whatever reason keeps "-".
    if (::lstat((git.cwd() / path).c_str(), &st) == 0) {
      // Nanoseconds are padded to nine digits, so 5 ns reads ".000000005" and cannot be confused
      // with half a second. The mode is octal: a plain file gives "100644".
      identity = git_domain::text::textf("{:o} {} {}.{:09} {}", static_cast<unsigned>(st.st_mode),
                                         static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                                         static_cast<long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_ino));
    }
    out += path;
    out += '\0';
    out += identity;
    out += '\0';
  }
  return out;
}

std::string identity_at(std::string_view identities, std::string_view path) {
  const auto pieces = git_domain::text::terminated(identities, '\0');
  // Pieces alternate between path and identity; stepping by two keeps an identity from being
  // matched as a path. A path not listed gives the same "-" as a missing file.
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (pieces[i] == path) return std::string(pieces[i + 1]);
  }
  return "-";
}

git_domain::Result<std::optional<EntriesBack>> entries_back(const repo_reads::Params& params) {
  const auto entries = params.find(std::string(kEntries));
  // This one parameter decides whether the request is such an undo at all. Without it the answer
  // is a success holding nothing; with it, the other two and the paths become mandatory.
  if (entries == params.end()) return std::optional<EntriesBack>{};
  const auto left = params.find(std::string(kLeft));
  const auto files = params.find(std::string(kFiles));
  const auto refused = [] {
    return git_domain::fail(git_domain::KvrError::invalid_input(
        "indexEntries, expectedEntries and expectedFiles must be the base64 records a stage or unstage kept"));
  };
  if (left == params.end() || files == params.end() || !params.paths || params.paths->empty()) return refused();
  auto before = git_domain::base64_decode(entries->second);
  auto as_left = git_domain::base64_decode(left->second);
  auto as_files = git_domain::base64_decode(files->second);
  if (!before || !as_left || !as_files) return refused();
  return std::optional<EntriesBack>{EntriesBack{*params.paths, std::move(*before), std::move(*as_left), std::move(*as_files)}};
}

repo_reads::Params entries_back_parameters(const std::vector<std::string>& paths, std::string_view before,
                                       std::string_view left, std::string_view files) {
  repo_reads::Params params;
  params[std::string(kEntries)] = git_domain::base64_encode(before);
  params[std::string(kLeft)] = git_domain::base64_encode(left);
  params[std::string(kFiles)] = git_domain::base64_encode(files);
  params.paths = paths;
  return params;
}

std::vector<std::string> entry_paths(const EntriesBack& back) { return entry_paths_of(back.before, back.left); }

std::string index_info_input(const EntriesBack& back) {
  // The null id of the repository's hash, from any entry.
  std::size_t id_length = 40;
  // In "100644 <id> 0" the spaces stand at 6 and 47, so the id is 47 - 6 - 1 = 40 long; a SHA-256
  // id gives 64. If both listings are empty no removal line is written, and the default goes
  // unused.
  for (const std::string_view listing : {std::string_view(back.before), std::string_view(back.left)}) {
    for (const std::string_view marked : git_domain::text::records(listing, '\0')) {
      const std::string_view entry = unmarked(marked);
      const std::size_t first = entry.find(' ');
      const std::size_t second = first == std::string_view::npos ? first : entry.find(' ', first + 1);
      if (second != std::string_view::npos) id_length = second - first - 1;
    }
  }
  std::string out;
  for (const std::string& path : entry_paths(back)) {
    // Mode 0 removes the path from the index. These lines must precede the entries, or they would
    // remove what was just restored. A path found only in the later listing is removed and not
    // written again.
    out += "0 " + std::string(id_length, '0') + "\t" + path;
    out += '\0';
  }
  for (const std::string_view entry : git_domain::text::records(back.before, '\0')) {
    if (entry.empty() || entry.starts_with(kIntentToAddEntry)) continue;
    out += entry;
    out += '\0';
  }
  return out;
}

std::vector<std::string> intent_to_add_paths(const EntriesBack& back) {
  std::vector<std::string> out;
  for (const std::string_view entry : git_domain::text::records(back.before, '\0')) {
    if (entry.starts_with(kIntentToAddEntry)) out.emplace_back(path_of(entry));
  }
  return out;
}

}  // namespace operation_orchestrator::operations
