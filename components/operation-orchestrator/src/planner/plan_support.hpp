#pragma once
// What the plans of several operation families share: the names they read
// their parameters and the repository with, the texts and preconditions
// more than one family shows. Each family's plan lives in its file under
// operations/; this header knows nothing of the records.

#include "git_domain/fill.hpp"
#include "git_domain/text.hpp"
#include "operation_orchestrator/planner.hpp"
#include "repo_reads/repo_queries.hpp"

namespace operation_orchestrator::plan::arms {

using git_domain::Status;

// The names every arm reads its parameters and the repository with.
using git_domain::text::textf;
using repo_reads::params_bool;
using repo_reads::params_get;
using repo_reads::params_opt;
using repo_reads::rev_parse;
using T = OperationType;

inline constexpr std::string_view kTreeUntouched = "Your working tree is not touched.";
inline constexpr std::string_view kNoCheckpointConfig = "No checkpoint (local Git configuration only)";

// A name as a sentence may show it: escaped where it could disguise itself,
// and in quotes for the texts that set names off that way.
inline std::string shown(std::string_view name) { return git_domain::text::display_name(name); }
inline std::string in_quotes(std::string_view name) { return git_domain::text::quoted_name(name); }

inline std::string trimmed(const std::string& value) { return std::string(git_domain::text::trim(value)); }

// The precondition that names a configured remote.
inline std::string configured(const std::string& remote) {
  return textf("Remote {} is configured", in_quotes(remote));
}

// Adds one precondition the preview shows with whether it holds.
inline void add(PlanParts& parts, std::string description, bool satisfied) {
  parts.preconditions.push_back({std::move(description), satisfied});
}

// The local changes git would refuse to run over: every staged path when the
// change needs an index that matches HEAD (a merge that makes a merge commit,
// a cherry-pick, a revert), and every changed tracked path, staged or not,
// among the paths the change writes. Sorted; empty when the status is unknown.
std::vector<std::string> local_changes_in_the_way(const PlanContext& ctx, const std::vector<std::string>& touched,
                                                  bool index_must_match_head);
// The same from a porcelain-v2 status text (none: unknown) that may cover
// the touched paths alone.
std::vector<std::string> local_changes_in_the_way(const std::optional<std::string>& status,
                                                  const std::vector<std::string>& touched, bool index_must_match_head);
// The tracked files' porcelain-v2 status ("-z", no branch header) at `paths`
// alone, each read literally: git compares those entries with the disk and
// no other, where a status of the whole tree looks at every tracked file.
// The whole tree's when the paths would not fit one command line; empty
// with no paths; none when git could not tell.
std::optional<std::string> tracked_status_at(const GitCli& git, const std::vector<std::string>& paths);
// Adds the precondition that names those local changes, so the preview says
// it before git refuses; `satisfied_text` replaces the default wording of the
// satisfied form when given.
void add_local_changes_precondition(PlanParts& parts, std::string_view what, const std::vector<std::string>& blocking,
                                    std::string_view satisfied_text = {});

// Where HEAD stands now, in words: the branch it is on, or the commit it is
// detached at.
std::string where_head_is(const PlanContext& ctx);
// Where a checkout of `ref` puts HEAD: on a local branch of that name, or
// detached at the commit it names.
std::string where_head_goes(const PlanContext& ctx, const std::string& ref);

// A checkout that leaves a detached HEAD (at `head`) for `target`: the
// commits of the detached HEAD that no ref and not the target reach are
// named in the preview, as git warns of them, and the run takes a
// checkpoint that keeps them. Gives whether any are left (or whether that
// could not be told); false for HEAD on a branch.
bool note_detached_commits_left(const PlanContext& ctx, const std::optional<std::string>& head,
                                const std::optional<std::string>& target, PlanParts& parts);
// A revision as the user knows it: a commit given by its full id is named
// by its subject and a short id ("Add the login form" (1a2b3c4)); anything
// else (a branch, a tag, HEAD, a short id) is `as_given`.
std::string named_rev(const GitCli& git, const std::string& rev, const std::string& as_given);
// Whether `rev` is a full object id (which `named_rev` names by its subject).
bool is_full_commit_id(std::string_view rev);

// Sets the rollback plan's steps and availability.
void set_rollback(PlanParts& parts, std::vector<std::string> steps, bool available,
                  std::optional<std::string> limitations = std::nullopt);

}  // namespace operation_orchestrator::plan::arms
