/*
 * Reads the reflog of a ref as raw text, and later writes such text back for a ref that has been
 * created again. For a branch, give_back_reflog takes the text from the deletion's observations
 * and passes it on with the full ref name to give_back_kept_reflog, which does the work for any
 * ref. That function cuts the text into entries, asks git which commits still exist, joins what is
 * left to the creation's entry and replaces the log under the ref's lock. It has to run after the
 * ref is created and before anything else is logged for it.
 */
#include "git_domain/git_layout.hpp"
#include "orchestrator/deleted_reflog.hpp"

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

namespace operation_orchestrator::exec {

namespace fs = std::filesystem;
using git_domain::operations::ValidationResult;
using git_domain::text::textf;

namespace {

// A journal row holds the reflog whole; one past this size (tens of
// thousands of entries) is left to git, as a deletion without an undo of
// its reflog.
constexpr std::uintmax_t kKeptReflogBytes = 4u << 20;

// A branch name that is a path below refs/heads and nothing else: no
// empty, "." or ".." part, no control character, no lock file's name.
bool plain_branch(std::string_view branch) {
  if (branch.empty() || git_domain::text::contains_control(branch) || branch.ends_with(".lock")) return false;
  // The name is later joined to a path inside the repository, so a part such as ".." must not get
  // through. Any part with a leading dot is refused, ".x" included.
  for (const std::string_view part : git_domain::text::split(branch, '/')) {
    if (part.empty() || part.starts_with('.')) return false;
  }
  return true;
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives no value, while an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

// The rest keeps its leading blank, so old id, one blank, new id and rest put together give the
// line back byte for byte.
struct Entry {
  std::string old_id, new_id, rest;  // rest: from the blank after the new id on
};

// One line that does not parse rejects the whole log, so a damaged reflog is never put back in
// part. Empty lines are skipped.
std::optional<std::vector<Entry>> entries_of(std::string_view log) {
  std::vector<Entry> out;
  for (const std::string_view line : git_domain::text::records(log, '\n')) {
    if (line.empty()) continue;
    const std::size_t first = line.find(' ');
    // With 40-digit ids first is 40 and second is 81, so the new id is the 40 characters from
    // offset 41 and the rest starts at 81. A missing first blank carries over as npos and fails
    // the next test.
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

// Git writes an id of zeros where there is no object, as for the old value of a ref that was just
// created.
bool all_zero(std::string_view id) { return id.find_first_not_of('0') == std::string_view::npos; }

// The ids among `ids` git no longer has; none when git cannot tell.
std::optional<std::set<std::string>> missing_of(const git_native_adapter::GitCli& git,
                                                const std::set<std::string>& ids) {
  // All ids go to a single cat-file run, one on each line, instead of one process for each id.
  std::string input;
  for (const std::string& id : ids) input += id + "\n";
  if (input.empty()) return std::set<std::string>{};
  auto checked = git.run_with_input_allow_failure({"cat-file", "--batch-check=%(objectname)"}, input);
  if (!checked || checked->exit_code != 0) return std::nullopt;
  std::set<std::string> missing;
  for (const std::string_view line : git_domain::text::records(checked->stdout, '\n')) {
    // For an object it does not have, git prints the id followed by "missing"; for the others the
    // format prints just the id, so those lines do not match.
    if (line.ends_with(" missing")) missing.insert(std::string(line.substr(0, line.find(' '))));
  }
  return missing;
}

}  // namespace

std::optional<std::string> branch_reflog(const fs::path& common_dir, std::string_view branch) {
  if (!plain_branch(branch)) return std::nullopt;
  return kept_reflog(common_dir, "refs/heads/" + std::string(branch));
}

std::optional<std::string> kept_reflog(const fs::path& common_dir, std::string_view ref) {
  // The check applies to what follows "refs/", so "refs/heads/a" is tested as "heads/a".
  if (!ref.starts_with("refs/") || !plain_branch(ref.substr(5))) return std::nullopt;
  const fs::path log = git_domain::git_layout::reflog(common_dir, std::string(ref));
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  // A log of exactly 4194304 bytes is still kept. The link test stands on its own because
  // file_size follows links and would report the target's size.
  if (ec || size == 0 || size > kKeptReflogBytes || fs::is_symlink(log, ec)) return std::nullopt;
  return read_whole(log);
}

ValidationResult give_back_reflog(const git_native_adapter::GitCli& git, const fs::path& common_dir,
                                  std::string_view branch,
                                  const git_domain::operations::OperationTransaction& deletion) {
  const std::string what = "branch " + git_domain::text::display_name(branch);
  if (!plain_branch(branch)) {
    return {textf("The earlier reflog of {} was not put back: its name is not a plain branch name", what), false};
  }
  // A deletion that kept no reflog gets a message of its own and leaves the present log untouched.
  const auto& kept_text = deletion.observations.ref_log;
  if (!kept_text || kept_text->empty()) {
    return {textf("The earlier reflog of {} was not put back: the deletion kept none", what), false};
  }
  return give_back_kept_reflog(git, common_dir, "refs/heads/" + std::string(branch), "branch",
                               git_domain::text::display_name(branch), *kept_text);
}

ValidationResult give_back_kept_reflog(const git_native_adapter::GitCli& git, const fs::path& common_dir,
                                       std::string_view ref, std::string_view kind, std::string_view name,
                                       std::string_view kept_text) {
  const std::string what = textf("{} {}", kind, name);
  const auto not_back = [&](const std::string& why) {
    return ValidationResult{textf("The earlier reflog of {} was not put back: {}", what, why), false};
  };
  if (!ref.starts_with("refs/") || !plain_branch(ref.substr(5))) return not_back("its name is not a plain ref name");
  const auto kept = entries_of(kept_text);
  if (!kept) return not_back("the kept reflog does not read as one");

  // The present log is read and judged before anything is written. A log that is missing or does
  // not parse is treated like one with foreign entries.
  const fs::path log = git_domain::git_layout::reflog(common_dir, std::string(ref));
  const auto now_text = read_whole(log);
  const auto now = now_text ? entries_of(*now_text) : std::nullopt;
  // Only the entry the creation just wrote: anything else is someone
  // else's and stays as it is.
  if (!now || now->size() != 1 || !all_zero(now->front().old_id)) {
    return not_back(textf("the {}'s reflog holds other entries now", kind));
  }

  // Neighbouring entries share ids, and the set has each asked about once. Zero ids stay out,
  // since git would call them missing and the first entry of the log would look damaged.
  std::set<std::string> ids;
  for (const Entry& e : *kept) {
    if (!all_zero(e.new_id)) ids.insert(e.new_id);
    if (!all_zero(e.old_id)) ids.insert(e.old_id);
  }
  const auto missing = missing_of(git, ids);
  if (!missing) return not_back("git could not say which of its commits it still has");
  // An entry whose commit is gone goes; the next one takes the previous
  // kept entry's value as its old one, as git's own rewrite of a reflog
  // leaves it.
  std::string wanted;
  std::size_t left_out = 0;
  std::optional<std::string> previous_new;
  for (const Entry& e : *kept) {
    // Only a missing new id drops an entry; a missing old id is replaced below. With entries 0 to
    // A, A to B and B to C and B gone, the second is dropped and the third becomes A to C.
    if (missing->contains(e.new_id)) {
      ++left_out;
      continue;
    }
    // When no entry has been kept yet, the old id becomes zeros of the same length, so the log
    // starts like that of a new ref.
    const std::string old_id =
        missing->contains(e.old_id) ? previous_new.value_or(std::string(e.old_id.size(), '0')) : e.old_id;
    wanted += old_id + " " + e.new_id + e.rest + "\n";
    previous_new = e.new_id;
  }
  // If the last kept entry ends at C and the creation logged 0 to C, that entry becomes C to C.
  // With nothing kept it retains its own old id.
  const Entry& made = now->front();
  // The creation's entry follows on from the kept ones.
  wanted += previous_new.value_or(made.old_id) + " " + made.new_id + made.rest + "\n";

  // Under the branch's own lock, as git writes a reflog.
  const fs::path lock = git_domain::git_layout::loose_ref(common_dir, std::string(ref) +
                                                                   std::string(git_domain::git_layout::kLockSuffix));
  // O_EXCL makes the open fail when the lock file already exists, so a ref another process is
  // updating is reported as locked and its log is left alone.
  git_native_adapter::UniqueFd held(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!held) return not_back(textf("the {} is locked ({})", kind, std::string(std::strerror(errno))));
  // The result is tested only after the unlink, so the lock also goes when the write fails; left
  // in place, it would stop git from updating the ref.
  auto written = git_domain::atomic_file::write(log, wanted, 0644);
  ::unlink(lock.c_str());
  if (!written) return not_back(written.error().message());
  const std::size_t back = kept->size() - left_out;
  // A partial return counts as not passed although the log was written: with 5 kept entries and 2
  // dropped, the message names 2 of 5.
  if (left_out > 0) {
    return {textf("The earlier reflog of {} was put back without {} of its {} entries: their commits are no "
                  "longer in the repository",
                  what, left_out, kept->size()),
            false};
  }
  return {textf("The earlier reflog of {} was put back ({} entries)", what, back), true};
}

}  // namespace operation_orchestrator::exec
