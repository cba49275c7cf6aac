// Reading, hashing and comparing repository states.

#include "flight_recorder/state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "git_domain/git_layout.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/sha256.hpp"
#include "git_domain/text.hpp"
#include "git_engine/worktree_list.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/in_progress.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace git_layout = git_domain::git_layout;

namespace flight_recorder::state {

namespace fs = std::filesystem;

namespace {

// Far above any real ref or worktree listing; the reading is marked unread
// rather than cut short beyond it.
constexpr std::uint64_t kRefListingCap = 256ULL * 1024 * 1024;

std::optional<std::string> success_output(const git_native_adapter::GitCli& git,
                                          const std::vector<std::string>& args) {
  auto out = git.run_allow_failure(args);
  if (!out || !out->success()) return std::nullopt;
  return std::string(git_domain::text::trim(out->text()));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

// What identifies the index's content. Git ends the file with a checksum
// of everything before it, so its last bytes (and its size) tell one content
// from another as a hash of the whole file would, without reading the
// megabytes of a large tree's index on every reading. An index written
// without that checksum (all zeros) is hashed whole.
std::optional<std::string> index_identity(const fs::path& path) {
  constexpr std::size_t kTail = 32;  // the longest checksum git writes
  constexpr std::size_t kShortest = 20;
  // Without waiting, and of a regular file only: a pipe in the index's
  // place must not hold the recorder for good.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string tail(kTail, '\0');
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular) {
    ::close(fd);
    return std::nullopt;
  }
  const bool read = st.st_size >= static_cast<off_t>(12 + kTail) &&
                    ::pread(fd, tail.data(), kTail, st.st_size - static_cast<off_t>(kTail)) ==
                        static_cast<ssize_t>(kTail);
  ::close(fd);
  const bool checksummed =
      read && std::ranges::any_of(tail.substr(kTail - kShortest), [](char c) { return c != '\0'; });
  if (!checksummed) {
    auto whole = git_domain::sha256::sha256_hex_file(path);
    if (!whole) return std::nullopt;
    return std::move(*whole);
  }
  return "tail:" + std::to_string(st.st_size) + ":" + git_domain::text::to_hex(tail);
}

void read_refs(const git_native_adapter::GitCli& git, RepoState& state) {
  git_native_adapter::RunOptions listing;
  listing.stdout_cap = kRefListingCap;
  if (auto refs = git.run_with_options({"for-each-ref", "--format=%(refname)%00%(objectname)"}, listing)) {
    const std::string text = refs->text();
    for (std::string_view line : split_lines(text)) {
      const auto nul = line.find('\0');
      if (nul == std::string_view::npos) continue;
      // A checkpoint's hold on its history is the program's bookkeeping,
      // not a change of the user's refs.
      if (git_domain::is_checkpoint_ref(line.substr(0, nul))) continue;
      state.refs.insert_or_assign(std::string(line.substr(0, nul)), std::string(line.substr(nul + 1)));
    }
  } else {
    state.refs_unread = true;
  }
}

// A small file of the Git directory, whole; none when it cannot be read.
std::optional<std::string> read_small_file(const fs::path& path) {
  // Without waiting, from a regular file only (see whole_file::read_small).
  auto text = git_native_adapter::whole_file::read_small(path, 64 * 1024);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The main repository's Git directory: a linked worktree's names it in its
// "commondir" file.
fs::path common_dir_of(const fs::path& git_dir) {
  const auto named = read_small_file(git_layout::commondir(git_dir));
  if (!named) return git_dir;
  fs::path common(std::string(git_domain::text::trim(*named)));
  if (common.empty()) return git_dir;
  if (common.is_relative()) common = git_dir / common;
  return common.lexically_normal();
}

// Each linked worktree's name with the checkout path its "gitdir" file
// records, by name: what `git worktree list` reports the paths from.
std::string worktree_records_of(const fs::path& common_dir) {
  std::vector<std::string> records;
  std::error_code ec;
  fs::directory_iterator it(git_layout::worktrees(common_dir), ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return "unreadable";
    std::string record = it->path().filename().string();
    record.push_back('\0');
    record += read_small_file(git_layout::registration_gitdir(it->path())).value_or("(none)");
    records.push_back(std::move(record));
  }
  std::ranges::sort(records);
  return join(records, '\n');
}

void read_markers(const fs::path& git_dir, RepoState& state) {
  state.markers = git_native_adapter::ops::in_progress(git_dir).sorted_names();
}

void read_stash_with_git(const git_native_adapter::GitCli& git, RepoState& state) {
  if (auto stash = git.run_allow_failure({"stash", "list", "--format=%H"})) {
    const std::string text = stash->text();
    for (std::string_view line : split_lines(text)) {
      const std::string_view id = git_domain::text::trim(line);
      if (!id.empty()) state.stash.emplace_back(id);
    }
  }
}

// The stash entries are the new values of the stash ref's log, newest
// last; none when the log cannot be read as one.
std::optional<std::vector<std::string>> stash_from_log(const fs::path& common_dir) {
  const auto log = read_small_file(git_layout::stash_reflog(common_dir));
  if (!log) return std::nullopt;
  std::vector<std::string> entries;
  for (std::string_view line : split_lines(*log)) {
    if (line.empty()) continue;
    const auto first = line.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view after = line.substr(first + 1, second - first - 1);
    if ((after.size() != 40 && after.size() != 64) || !git_domain::text::is_hex(after)) return std::nullopt;
    if (after.find_first_not_of('0') == std::string_view::npos) continue;
    entries.emplace_back(after);
  }
  std::ranges::reverse(entries);
  return entries;
}

void read_worktrees_with_git(const git_native_adapter::GitCli& git, RepoState& state) {
  git_native_adapter::RunOptions listing;
  listing.stdout_cap = kRefListingCap;
  if (auto worktrees = git.run_with_options({"worktree", "list", "--porcelain", "-z"}, listing)) {
    for (auto& entry : parsers::worktree_list(worktrees->text())) state.worktrees.push_back(std::move(entry.path));
  } else {
    state.worktrees_unread = true;
  }
}

// The worktree paths git lists come from the records of the Git directory
// (and the main worktree's place): while those are as the baseline saw
// them, so is the list.
void take_or_read_worktrees(const git_native_adapter::GitCli& git, const RepoState* baseline, RepoState& state) {
  if (baseline != nullptr && !baseline->worktrees_unread && state.worktree_records != "unreadable" &&
      baseline->worktree_records == state.worktree_records) {
    state.worktrees = baseline->worktrees;
  } else {
    read_worktrees_with_git(git, state);
  }
}

}  // namespace

RepoState RepoState::capture_refs(const git_native_adapter::GitCli& git) {
  RepoState state;
  read_refs(git, state);
  return state;
}

git_domain::Result<RepoState> RepoState::capture(const git_native_adapter::GitCli& git,
                                                 std::optional<StatusReading> given, WorkingTree working_tree,
                                                 const RepoState* baseline) {
  RepoState state;
  fs::path git_dir;
  if (given && given->located) {
    state.head = std::move(given->located->head);
    state.head_ref = std::move(given->located->head_ref);
    git_dir = std::move(given->located->git_dir);
  } else {
    state.head = success_output(git, {"rev-parse", "--verify", "--quiet", "HEAD"});
    state.head_ref = success_output(git, {"symbolic-ref", "--quiet", "HEAD"});
  }

  read_refs(git, state);
  if (git_dir.empty()) {
    KVR_TRY(git_dir, git.absolute_git_dir());
  }

  // Hashed as it streams in: the index of a large tree is megabytes.
  if (auto index = index_identity(git_layout::index(git_dir))) state.index_hash = std::move(*index);
  if (given) {
    state.status_hash = std::move(given->status_hash);
    state.stash = std::move(given->stash);
  } else if (working_tree == WorkingTree::Skip) {
    state.status_unread = true;
  } else if (auto status = git.status_porcelain_v2_read_only(false)) {
    state.status_hash = git_domain::sha256::sha256_hex(status->stdout);
  }
  if (!given) read_stash_with_git(git, state);
  state.worktree_records = worktree_records_of(common_dir_of(git_dir));
  take_or_read_worktrees(git, baseline, state);
  read_markers(git_dir, state);
  return state;
}

RepoState RepoState::from_refs_reading(const git_native_adapter::GitCli& git, RefsReading reading,
                                       const RepoState* baseline) {
  RepoState state;
  state.head = std::move(reading.head);
  state.head_ref = std::move(reading.head_ref);
  state.refs = std::move(reading.refs);
  state.refs_unread = reading.refs_unread;
  if (auto index = index_identity(git_layout::index(reading.git_dir))) {
    state.index_hash = std::move(*index);
  }
  state.status_unread = true;

  // A repository whose refs live outside plain files keeps the stash's log
  // there too; then, or when the listing failed, git is asked.
  std::error_code ec;
  const bool files_backend = !fs::exists(reading.common_dir / "reftable", ec) && !ec;
  if (!state.refs_unread && files_backend && !state.refs.contains("refs/stash")) {
    // No stash ref, no entries.
  } else if (auto logged = files_backend && !state.refs_unread ? stash_from_log(reading.common_dir) : std::nullopt) {
    state.stash = std::move(*logged);
  } else {
    read_stash_with_git(git, state);
  }

  state.worktree_records = worktree_records_of(reading.common_dir);
  take_or_read_worktrees(git, baseline, state);
  read_markers(reading.git_dir, state);
  return state;
}

void RepoState::keep_unread_from(const RepoState& baseline) {
  if (refs_unread) {
    refs = baseline.refs;
    refs_unread = baseline.refs_unread;
  }
  if (worktrees_unread) {
    worktrees = baseline.worktrees;
    worktrees_unread = baseline.worktrees_unread;
  }
  if (status_unread) {
    status_hash = baseline.status_hash;
    status_unread = baseline.status_unread;
  }
}

std::string RepoState::hash_text() const {
  std::string text = "v1\n";
  text += head.value_or("none") + "\n";
  text += head_ref.value_or("detached") + "\n";
  for (const auto& [name, oid] : refs) text += name + "=" + oid + "\n";
  text += "index=" + index_hash + "\n";
  text += "status=" + status_hash + "\n";
  text += "stash=" + join(stash, ',') + "\n";
  text += "worktrees=" + join(worktrees, ',') + "\n";
  text += "markers=" + join(markers, ',') + "\n";
  return text;
}

std::string RepoState::state_hash() const { return git_domain::sha256::sha256_hex(hash_text()); }

std::vector<StateChange> RepoState::diff(const RepoState& baseline) const {
  std::vector<StateChange> changes;
  for (const auto& [name, oid] : refs) {
    const auto before = baseline.refs.find(name);
    if (before == baseline.refs.end()) {
      changes.emplace_back(RefCreated{name, oid});
    } else if (before->second != oid) {
      changes.emplace_back(RefUpdated{name, before->second, oid});
    }
  }
  for (const auto& [name, oid] : baseline.refs) {
    if (!refs.contains(name)) changes.emplace_back(RefDeleted{name, oid});
  }
  if (head_ref != baseline.head_ref) {
    changes.emplace_back(HeadSwitched{baseline.head_ref, head_ref});
  } else if (head != baseline.head) {
    changes.emplace_back(HeadMoved{baseline.head, head});
  }
  if (index_hash != baseline.index_hash) changes.emplace_back(IndexChanged{});
  if (stash != baseline.stash) changes.emplace_back(StashChanged{});
  if (worktrees != baseline.worktrees) changes.emplace_back(WorktreesChanged{});
  if (markers != baseline.markers) changes.emplace_back(OperationStateChanged{});
  return changes;
}

std::string short_ref_name(std::string_view name) {
  for (std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/tags/"}) {
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

std::string short_oid(std::string_view oid) { return std::string(oid.substr(0, std::min<std::size_t>(7, oid.size()))); }

}  // namespace flight_recorder::state
