/*
 * Works out which untracked files an operation would destroy beyond recovery, and makes the user
 * accept that loss first. While planning, predicted_unrecoverable imitates the archive's selection
 * on the present working tree, and the two add_ functions turn its answer into a satisfied or
 * unsatisfied precondition. Before execution, check_deletions_against_checkpoint compares the
 * files with the archive actually stored, and falls back on the prediction only to judge whether
 * an acceptance covers what is missing. It therefore has to run after the checkpoint is taken and
 * before the commands do.
 */
#include "git_domain/split.hpp"
#include "loss_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "analysis/checkout_writes.hpp"
#include "capsule_apply.hpp"
#include "checkpoint_store/tar.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace operation_orchestrator::restore {

using git_domain::text::textf;
using git_domain::KvrError;
using git_domain::operations::LossAcceptance;
using analysis::files_to_delete;
using analysis::files_to_overwrite;

namespace {

constexpr std::uint64_t kListingCap = 256ull * 1024 * 1024;

// The NUL-separated names git lists; nothing when the run fails.
std::vector<std::string> listed(const repo_reads::GitCli& git, const std::vector<std::string>& args) {
  git_native_adapter::RunOptions options;
  options.stdout_cap = kListingCap;
  // File names may contain characters such as * or a leading colon, which git would otherwise read
  // as patterns.
  options.literal_pathspecs = true;
  options.exit_policy = git_native_adapter::ExitPolicy::fail_on_nonzero;
  auto out = git.run_with_options(args, options);
  // A failed run looks the same as an empty listing. predicted_unrecoverable then finds nothing
  // archived and reports every file as lost, which errs towards asking.
  if (!out) return {};
  std::vector<std::string> items;
  for (const std::string_view item : git_domain::text::records(out->stdout, '\0')) items.emplace_back(item);
  return items;
}

// Keeps messages short: 12 paths give the first ten names followed by " and 2 more".
std::string shown_list(const std::vector<std::string>& paths) {
  constexpr std::size_t kShown = 10;
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    // Quoted and escaped where a name holds a line break or bytes that are
    // not UTF-8, so each name reads as the one it is.
    out += git_domain::text::display_name(paths[i]);
  }
  if (paths.size() > kShown) out += textf(" and {} more", paths.size() - kShown);
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> not_ignored(const repo_reads::GitCli& git, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<std::string>{};
  // check-ignore reads its names as pathspecs and refuses the literal
  // switch: a name that begins with ":" (which git would read as magic) is
  // not asked and counts as not ignored, so the archive keeps it rather than
  // the run lose it.
  std::string asked;
  for (const std::string& path : paths) {
    if (path.empty() || path.starts_with(':')) continue;
    asked += path;
    asked += '\0';
  }
  std::set<std::string> ignored;
  if (!asked.empty()) {
    git_native_adapter::RunOptions options;
    options.stdout_cap = kListingCap;
    options.input = asked;
    // Exit code 1 is an ordinary answer here, so a nonzero exit must not become an error before
    // the code is looked at below.
    options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
    // The names are untracked: the index has nothing to say of them.
    auto out = git.run_with_options({"check-ignore", "--no-index", "-z", "--stdin"}, options);
    // 0: some are ignored, 1: none is.
    if (!out || !out->exit_code || (*out->exit_code != 0 && *out->exit_code != 1)) return std::nullopt;
    for (const std::string_view name : git_domain::text::records(out->stdout, '\0')) {
      if (!name.empty()) ignored.emplace(name);
    }
  }
  std::vector<std::string> out;
  // Walks the input rather than git's answer, which keeps the caller's order and returns the names
  // that were not asked about.
  for (const std::string& path : paths) {
    if (!ignored.contains(path)) out.push_back(path);
  }
  return out;
}

// Starts from what the archive would take and returns the rest of `files`. Ignored files need no
// test of their own: the listing leaves them out, so they end up among the lost. The result holds
// only for the tree as it is now.
std::vector<std::string> predicted_unrecoverable(const repo_reads::GitCli& git, const std::vector<std::string>& files) {
  if (files.empty()) return {};
  // The archive takes the non-ignored untracked files in git's order while
  // they fit its caps, links as links, and nothing it cannot name.
  std::set<std::string> archived;
  std::uint64_t total = 0;
  for (const std::string& path : listed(git, {"ls-files", "--others", "--exclude-standard", "-z"})) {
    if (!git_domain::text::is_valid_utf8(path) || !checkpoint_store::tar::path_fits(path)) continue;
    struct stat st{};
    // The file can vanish between the listing and this call; it is then not counted as archived.
    if (::lstat((git.cwd() / path).c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // For a link, st_size is the length of its target, so a filler string of that length is
      // tested without reading the link. Links add nothing to the running total.
      if (checkpoint_store::tar::link_target_fits(std::string(static_cast<std::size_t>(st.st_size), 'x'))) {
        archived.insert(path);
      }
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file that does not fit is skipped without ending the loop, so a smaller one later may
    // still get in. With a total cap of 100 and a file cap of 60, sizes 60, 50 and 30 keep the
    // first and third, for a total of 90. A size equal to a cap still fits.
    if (size > checkpoint_store::kUntrackedFileCap || total + size > checkpoint_store::kUntrackedTotalCap) continue;
    total += size;
    archived.insert(path);
  }
  std::vector<std::string> lost;
  for (const auto& file : files) {
    if (!archived.contains(file)) lost.push_back(file);
  }
  return lost;
}

std::optional<LossAcceptance> add_overwrite_precondition(const repo_reads::GitCli& git, const repo_reads::Params& params,
                                                         const std::vector<std::string>& overwritten,
                                                         std::vector<git_domain::operations::Precondition>& preconditions) {
  const auto lost = predicted_unrecoverable(git, overwritten);
  if (lost.empty()) return std::nullopt;
  const std::string what = textf(
      "{} untracked or ignored file(s) would be overwritten or removed to make way for files of the target and "
      "cannot be kept by the checkpoint",
      lost.size());
  // The precondition is added even when the loss was accepted, marked as satisfied, so the files
  // are still named.
  if (repo_reads::params_bool(params, kAcceptUnrecoverableLoss)) {
    preconditions.push_back({textf("{} and their loss was accepted: {}", what, shown_list(lost)), true});
    return LossAcceptance::Accepted;
  }
  preconditions.push_back(
      {textf("{}: {}. Set acceptUnrecoverableLoss to overwrite them anyway.", what, shown_list(lost)), false});
  return LossAcceptance::Required;
}

std::optional<LossAcceptance> add_unrecoverable_precondition(
    const repo_reads::GitCli& git, DeletesFiles deletes, const repo_reads::Params& params,
    const std::vector<commands::PlannedCommand>& commands,
    std::vector<git_domain::operations::Precondition>& preconditions) {
  // Leaves before any git run when the operation deletes nothing.
  if (deletes == DeletesFiles::No) return std::nullopt;
  const auto lost = predicted_unrecoverable(git, files_to_delete(git, commands));
  if (lost.empty()) return std::nullopt;
  const bool accepted = repo_reads::params_bool(params, kAcceptUnrecoverableLoss);
  const std::string what = textf(
      "{} file(s) to delete cannot be kept by the checkpoint (ignored, over the archive's size limits or unnameable)",
      lost.size());
  if (accepted) {
    preconditions.push_back({textf("{} and their loss was accepted: {}", what, shown_list(lost)), true});
    return LossAcceptance::Accepted;
  }
  preconditions.push_back(
      {textf("{}: {}. Set acceptUnrecoverableLoss to delete them anyway.", what, shown_list(lost)), false});
  return LossAcceptance::Required;
}

git_domain::Status check_deletions_against_checkpoint(const checkpoint_store::CheckpointStore& checkpoints,
                                                      const repo_reads::GitCli& git, const std::string& repository_id,
                                                      const std::string& checkpoint_id, const repo_reads::Params& params,
                                                      const std::vector<commands::PlannedCommand>& commands,
                                                      const commands::IndexFile* index, const ChangedSince* changed,
                                                      plan::RefAnswers* answers) {
  auto files = files_to_delete(git, commands);
  // When `changed` is given, its answers replace the `answers` argument, so that the paths and the
  // answers about HEAD come from the same check.
  const auto overwritten = files_to_overwrite(git, commands, nullptr, changed != nullptr ? changed->answers : answers,
                                              index, changed != nullptr ? &changed->paths : nullptr);
  for (const auto& path : overwritten) {
    // A path can be both deleted and overwritten; adding it once keeps the count in the message
    // right.
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  }
  if (files.empty()) return git_domain::ok();
  restore_detail::SavedUntrackedFiles held(checkpoints, repository_id, checkpoint_id, git.cwd());
  std::vector<std::string> lost;
  for (const auto& file : files) {
    // Compares the file on disk with its archived copy, so one edited after the checkpoint counts
    // as lost although an older version is stored.
    if (!held.keeps(file)) lost.push_back(file);
  }
  if (lost.empty()) return git_domain::ok();

  const bool accepted = repo_reads::params_bool(params, kAcceptUnrecoverableLoss);
  // Acceptance is not a blanket permission: every lost file must also be in the prediction,
  // computed afresh here. If a and b are lost but only a is predicted, the operation is refused. A
  // file that should have fitted the archive but is not held there therefore still stops it.
  if (accepted) {
    const auto shown = predicted_unrecoverable(git, files);
    const bool all_shown = std::all_of(lost.begin(), lost.end(), [&](const std::string& path) {
      return std::find(shown.begin(), shown.end(), path) != shown.end();
    });
    if (all_shown) return git_domain::ok();
  }
  // The wording follows the case: "deleted" when nothing would be overwritten, and the closing
  // advice depends on whether a loss had been accepted.
  return git_domain::fail(KvrError::operation_failed(
      "operation",
      textf("{} file(s) would be {} that the safety checkpoint could not keep: {}. Nothing was {}. {}", lost.size(),
            overwritten.empty() ? "deleted" : "deleted or overwritten", shown_list(lost),
            overwritten.empty() ? "deleted" : "changed",
            accepted ? "They were not listed in the preview that accepted the loss; plan the operation again."
                     : "Review them, or plan again and accept their loss.")));
}

}  // namespace operation_orchestrator::restore
