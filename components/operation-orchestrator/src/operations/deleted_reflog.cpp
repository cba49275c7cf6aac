#include "git_domain/git_layout.hpp"
#include "operations/deleted_reflog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "git_domain/atomic_file.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/whole_file.hpp"
#include "operations/reflog_of_deletion.hpp"

namespace operation_orchestrator::exec {

namespace fs = std::filesystem;
using git_domain::operations::ValidationResult;
using git_domain::text::textf;

namespace {

// A journal row holds the reflog whole; one past this size (tens of
// thousands of entries) is left to git, and the deletion says so.
constexpr std::uintmax_t kKeptReflogBytes = 4u << 20;

// A branch name that is a path below refs/heads and nothing else: no
// empty, "." or ".." part, no control character, no lock file's name.
bool plain_branch(std::string_view branch) {
  if (branch.empty() || git_domain::text::contains_control(branch) || branch.ends_with(".lock")) return false;
  for (const std::string_view part : git_domain::text::split(branch, '/')) {
    if (part.empty() || part.starts_with('.')) return false;
  }
  return true;
}

// A full ref name below "refs/" on the same terms.
bool plain_ref(std::string_view ref) { return ref.starts_with("refs/") && plain_branch(ref.substr(5)); }

std::optional<std::string> read_whole(const fs::path& file) {
  // Without waiting, from a regular file only (a pipe in a reflog's place
  // would hold the read for good).
  auto read = git_native_adapter::whole_file::read_small(file, std::size_t{1} << 32);
  if (!read) return std::nullopt;
  return std::move(*read);
}

struct Entry {
  std::string old_id, new_id, rest;  // rest: from the blank after the new id on
};

std::optional<std::vector<Entry>> entries_of(std::string_view log) {
  std::vector<Entry> out;
  for (const std::string_view line : git_domain::text::records(log, '\n')) {
    if (line.empty()) continue;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    Entry e{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
            std::string(line.substr(second))};
    if (!git_native_adapter::ops::is_full_oid(e.old_id) || !git_native_adapter::ops::is_full_oid(e.new_id)) {
      return std::nullopt;
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool all_zero(std::string_view id) { return id.find_first_not_of('0') == std::string_view::npos; }

// The ids among `ids` git no longer has; none when git cannot tell.
std::optional<std::set<std::string>> missing_of(const git_native_adapter::GitCli& git,
                                                const std::set<std::string>& ids) {
  std::string input;
  for (const std::string& id : ids) input += id + "\n";
  if (input.empty()) return std::set<std::string>{};
  auto checked = git.run_with_input_allow_failure({"cat-file", "--batch-check=%(objectname)"}, input);
  if (!checked || checked->exit_code != 0) return std::nullopt;
  std::set<std::string> missing;
  for (const std::string_view line : git_domain::text::records(checked->stdout, '\n')) {
    if (line.ends_with(" missing")) missing.insert(std::string(line.substr(0, line.find(' '))));
  }
  return missing;
}

std::optional<std::string> kept_text(const git_domain::operations::OperationTransaction& row, std::string_view name) {
  if (!row.observations.kept) return std::nullopt;
  const auto it = row.observations.kept->find(std::string(name));
  if (it == row.observations.kept->end()) return std::nullopt;
  return it->second.value;
}

// Writes `bytes` as the reflog `log` under the lock file `lock`, as git
// writes a reflog, and reads it back: an error text, or none when the file
// holds exactly those bytes.
std::optional<std::string> write_reflog(const fs::path& log, const fs::path& lock, std::string_view bytes) {
  git_native_adapter::UniqueFd held(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!held) return textf("it is locked ({})", std::string(std::strerror(errno)));
  auto written = git_domain::atomic_file::write(log, bytes, 0644);
  ::unlink(lock.c_str());
  if (!written) return written.error().message();
  const auto back = read_whole(log);
  if (!back || *back != bytes) return std::string("it did not read back as written");
  return std::nullopt;
}

}  // namespace

KeptReflog keep_ref_reflog(const fs::path& common_dir, std::string_view ref, std::string_view kind) {
  const fs::path log = git_domain::git_layout::reflog(common_dir, std::string(ref));
  std::error_code ec;
  const auto status = fs::symlink_status(log, ec);
  if (ec || !fs::exists(status)) return {};
  if (!plain_ref(ref)) return {std::nullopt, textf("its name is not a plain {} name", kind)};
  if (fs::is_symlink(status)) return {std::nullopt, "its reflog file is a symbolic link"};
  const auto size = fs::file_size(log, ec);
  if (ec) return {std::nullopt, textf("its reflog could not be read ({})", ec.message())};
  if (size == 0) return {};
  if (size > kKeptReflogBytes) {
    return {std::nullopt, textf("its reflog ({} bytes) is larger than the {} bytes a journal row keeps", size,
                                kKeptReflogBytes)};
  }
  auto bytes = read_whole(log);
  if (!bytes) return {std::nullopt, "its reflog could not be read"};
  return {std::move(bytes), std::nullopt};
}

KeptReflog keep_branch_reflog(const fs::path& common_dir, std::string_view branch) {
  return keep_ref_reflog(common_dir, "refs/heads/" + std::string(branch), "branch");
}

std::optional<std::string> kept_reflog(const git_domain::operations::OperationTransaction& row) {
  if (auto bytes = kept_text(row, kKeptReflog)) return bytes;
  return row.observations.ref_log;
}

std::optional<std::string> reflog_not_kept(const git_domain::operations::OperationTransaction& row) {
  return kept_text(row, kKeptReflogWhyNot);
}

ValidationResult give_back_reflog(const git_native_adapter::GitCli& git, const fs::path& common_dir,
                                  std::string_view branch,
                                  const git_domain::operations::OperationTransaction& deletion) {
  const std::string shown = git_domain::text::display_name(branch);
  const auto not_back = [&](const std::string& why) {
    return ValidationResult{textf("The earlier reflog of branch {} was not put back: {}", shown, why), false};
  };
  if (!plain_branch(branch)) return not_back("its name is not a plain branch name");
  if (const auto why = reflog_not_kept(deletion)) return not_back("the deletion did not keep it: " + *why);
  const auto kept_bytes = kept_reflog(deletion);
  if (!kept_bytes || kept_bytes->empty()) return not_back("the deletion kept none");
  return give_back_kept_reflog(git, common_dir, "refs/heads/" + std::string(branch), "branch", shown, *kept_bytes);
}

ValidationResult give_back_kept_reflog(const git_native_adapter::GitCli& git, const fs::path& common_dir,
                                       std::string_view ref, std::string_view kind, std::string_view name,
                                       std::string_view kept_bytes) {
  const std::string what = textf("{} {}", kind, name);
  const auto not_back = [&](const std::string& why) {
    return ValidationResult{textf("The earlier reflog of {} was not put back: {}", what, why), false};
  };
  if (!plain_ref(ref)) return not_back(textf("its name is not a plain {} name", kind));
  const auto kept = entries_of(kept_bytes);
  if (!kept) return not_back("the kept reflog does not read as one");

  const fs::path log = git_domain::git_layout::reflog(common_dir, std::string(ref));
  const auto now_text = read_whole(log);
  const auto now = now_text ? entries_of(*now_text) : std::nullopt;
  // Only the entry the creation just wrote: anything else is someone
  // else's and stays as it is.
  if (!now || now->size() != 1 || !all_zero(now->front().old_id)) {
    return not_back(textf("the {}'s reflog holds other entries now", kind));
  }

  std::set<std::string> ids;
  for (const Entry& e : *kept) {
    if (!all_zero(e.new_id)) ids.insert(e.new_id);
    if (!all_zero(e.old_id)) ids.insert(e.old_id);
  }
  const auto missing = missing_of(git, ids);
  if (!missing) return not_back("git could not say which of its commits it still has");
  // An entry whose commit is gone goes; the next one takes the previous
  // kept entry's value as its old one, as git's own rewrite of a reflog
  // leaves it. Every other entry comes back as the bytes it was.
  std::string wanted;
  std::size_t left_out = 0;
  std::optional<std::string> previous_new;
  for (const Entry& e : *kept) {
    if (missing->contains(e.new_id)) {
      ++left_out;
      continue;
    }
    const std::string old_id =
        missing->contains(e.old_id) ? previous_new.value_or(std::string(e.old_id.size(), '0')) : e.old_id;
    wanted += old_id + " " + e.new_id + e.rest + "\n";
    previous_new = e.new_id;
  }
  const Entry& made = now->front();
  // The creation's entry follows on from the kept ones.
  wanted += previous_new.value_or(made.old_id) + " " + made.new_id + made.rest + "\n";

  const fs::path lock =
      git_domain::git_layout::loose_ref(common_dir, std::string(ref) + std::string(git_domain::git_layout::kLockSuffix));
  if (auto failed = write_reflog(log, lock, wanted)) return not_back(*failed);
  const std::size_t back = kept->size() - left_out;
  if (left_out > 0) {
    return {textf("The earlier reflog of {} was put back without {} of its {} entries: their commits are no "
                  "longer in the repository",
                  what, left_out, kept->size()),
            false};
  }
  return {textf("The earlier reflog of {} was put back ({} entries)", what, back), true};
}

namespace {

// The lines of `log` without the trailing entries whose message is one of
// `messages`, at most `most` of them; none when fewer than `least` were
// there.
std::optional<std::string> without_trailing(std::string_view log, const std::set<std::string>& messages,
                                            std::size_t least, std::size_t most) {
  std::vector<std::string_view> lines;
  for (const std::string_view line : git_domain::text::records(log, '\n')) {
    if (!line.empty()) lines.push_back(line);
  }
  std::size_t taken = 0;
  while (!lines.empty() && taken < most) {
    const std::string_view line = lines.back();
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !messages.contains(std::string(line.substr(tab + 1)))) break;
    lines.pop_back();
    ++taken;
  }
  if (taken < least) return std::nullopt;
  std::string out;
  for (const std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// Whether every line of `left` is a line of `kept`, in the same order: what
// git's expiry of a reflog leaves of it.
bool lines_within(std::string_view left, std::string_view kept) {
  std::vector<std::string_view> from;
  for (const std::string_view line : git_domain::text::records(kept, '\n')) {
    if (!line.empty()) from.push_back(line);
  }
  std::size_t at = 0;
  for (const std::string_view line : git_domain::text::records(left, '\n')) {
    if (line.empty()) continue;
    while (at < from.size() && from[at] != line) ++at;
    if (at == from.size()) return false;
    ++at;
  }
  return true;
}

}  // namespace

ValidationResult take_out_rename_entries(const fs::path& common_dir, const fs::path& git_dir, std::string_view from,
                                         std::string_view to,
                                         const git_domain::operations::OperationTransaction& rename) {
  const std::string shown = git_domain::text::display_name(to);
  const auto not_back = [&](const std::string& why) {
    return ValidationResult{textf("The reflog of branch {} was not put back as it was before the rename: {}", shown, why),
                            false};
  };
  if (!plain_branch(to) || !plain_branch(from)) return not_back("its name is not a plain branch name");
  const std::string ref_to = "refs/heads/" + std::string(to);
  const std::string ref_from = "refs/heads/" + std::string(from);
  const std::set<std::string> messages = {textf("Branch: renamed {} to {}", ref_to, ref_from),
                                          textf("Branch: renamed {} to {}", ref_from, ref_to)};
  const fs::path log = git_domain::git_layout::reflog(common_dir, ref_to);
  const auto now = read_whole(log);
  if (!now) return not_back("it could not be read");
  const auto left = without_trailing(*now, messages, 1, 2);
  if (!left) return not_back("it does not end with the entries of the rename and its undo");
  if (const auto why = reflog_not_kept(rename)) return not_back("the rename did not keep it: " + *why);
  const std::string kept = kept_reflog(rename).value_or(std::string());
  // What is left is the rename's own or less of it (git's expiry since);
  // an entry that is neither was written by someone else and stays.
  if (*left != kept && !lines_within(*left, kept)) return not_back("it holds entries written since the rename");
  const fs::path lock =
      git_domain::git_layout::loose_ref(common_dir, ref_to + std::string(git_domain::git_layout::kLockSuffix));
  if (auto failed = write_reflog(log, lock, *left)) return not_back(*failed);

  // HEAD's reflog, when HEAD is on the branch: git wrote two entries to it
  // for each of the two renames.
  const auto head = read_whole(git_domain::git_layout::head(git_dir));
  if (head && git_domain::text::trim(*head) == "ref: " + ref_to) {
    const fs::path head_log = git_domain::git_layout::head_reflog(git_dir);
    const auto head_now = read_whole(head_log);
    const auto head_left = head_now ? without_trailing(*head_now, messages, 2, 4) : std::nullopt;
    if (!head_left) {
      return {textf("The reflog of branch {} is back as it was before the rename; HEAD's reflog keeps the rename's "
                    "entries: it does not end with them",
                    shown),
              false};
    }
    const fs::path head_lock = git_dir / (std::string(git_domain::git_layout::kHead) +
                                          std::string(git_domain::git_layout::kLockSuffix));
    if (auto failed = write_reflog(head_log, head_lock, *head_left)) {
      return {textf("The reflog of branch {} is back as it was before the rename; HEAD's reflog keeps the rename's "
                    "entries: {}",
                    shown, *failed),
              false};
    }
  }
  if (*left != kept) {
    return {textf("The reflog of branch {} is back as it was before the rename, without the entries git's cleanup "
                  "expired since",
                  shown),
            true};
  }
  return {textf("The reflog of branch {} is back as it was before the rename", shown), true};
}

}  // namespace operation_orchestrator::exec
