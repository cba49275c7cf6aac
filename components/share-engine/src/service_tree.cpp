// The local review of a share's source: folder pages, search, the effective
// manifest and the review snapshot, all read from git by object id so every
// answer stays pinned to one reviewed snapshot. Nothing here calls the cloud
// service except to learn which account owns a folder listing.

#include <algorithm>

#include "git_domain/time.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "service_send.hpp"
#include "tree.hpp"

namespace share_engine {

using git_engine::GitEngine;
using git_native_adapter::GitCli;

// Keeps three outcomes apart: no rules give an empty optional, valid rules give the normalized
// set, and rules that do not normalize give an error. Callers turn the empty optional into a null
// pointer, for which tree::entry reports NotShared without evaluating anything.
Result<std::optional<rules::RuleSet>> ShareService::draft_rules(
    const std::vector<git_domain::sharing::ShareRule>& rules) {
  if (rules.empty()) return std::optional<rules::RuleSet>();
  KVR_TRY(auto set, rules::normalize_rules(rules));
  return std::optional<rules::RuleSet>(std::move(set));
}

// The source is resolved to a tree id first, and that id is used for the page request, the entry
// ids and the answer, so all three refer to the same tree.
Result<types::ShareTreePage> ShareService::tree_children(const GitCli& cli,
                                                         const types::ShareTreeRequest& request) const {
  KVR_TRY(const std::string tree, GitEngine::resolve_tree(cli, request.source_oid));
  std::optional<std::string> folder;
  // Without a directory the folder stays empty, which lists the root. A given one is canonicalized
  // first, since it is later joined with each record's path to form the path the rules are matched
  // against.
  if (request.dir) {
    KVR_TRY(folder, tree::canonical_directory(*request.dir));
  }
  KVR_TRY(const auto draft, draft_rules(request.rules));
  KVR_TRY(const auto owner, cloud_->cached_product_account_id());
  // No cached account is not an error: the listing is then owned by the empty string. Only a
  // failed lookup ends the call.
  const std::string account = owner.value_or(std::string());

  git_engine::TreePageRequest page_request;
  if (request.limit) page_request.limit = *request.limit;
  page_request.request_id = request.request_id;
  page_request.account_id = account;
  page_request.tree = tree;
  // The directory and cursor views point into folder and request, which both outlive the tree_page
  // call.
  page_request.directory = folder ? std::string_view(*folder) : std::string_view();
  if (request.cursor) page_request.cursor = std::string_view(*request.cursor);
  KVR_TRY(auto page, GitEngine::tree_page(cli, *tree_sessions_, page_request));

  types::ShareTreePage out;
  out.entries.reserve(page.records.size());
  const rules::RuleSet* rules = draft ? &*draft : nullptr;
  for (const auto& record : page.records) out.entries.push_back(tree::child_entry(tree, folder, record, rules));
  out.next_cursor = std::move(page.next_cursor);
  out.tree_oid = tree;
  return out;
}

Result<types::ShareTreeSearchResult> ShareService::tree_search(const GitCli& cli,
                                                               const types::ShareTreeSearchRequest& request) const {
  KVR_TRY(const std::string tree, GitEngine::resolve_tree(cli, request.source_oid));
  KVR_TRY(const auto draft, draft_rules(request.rules));
  const auto& limits = tree_sessions_->limits();
  // An absent limit becomes the session's maximum, while a given one is passed on as it is. The
  // answer therefore repeats the limit and the truncated flag that came back with the matches.
  KVR_TRY(auto matches, GitEngine::ls_files_matching(cli, limits, tree, request.query,
                                                     request.limit.value_or(limits.max_search_results)));
  types::ShareTreeSearchResult out;
  const rules::RuleSet* rules = draft ? &*draft : nullptr;
  out.entries.reserve(matches.matches.size());
  for (const auto& record : matches.matches) out.entries.push_back(tree::search_entry(tree, record, rules));
  out.truncated = matches.truncated;
  out.limit = matches.limit;
  out.tree_oid = tree;
  return out;
}

Result<types::ShareManifestPreview> ShareService::effective_manifest(const GitCli& cli,
                                                                     const types::ShareManifestRequest& request) const {
  KVR_TRY(std::string commit, GitEngine::resolve_commit(cli, request.source_oid));
  KVR_TRY(std::string tree, GitEngine::resolve_tree(cli, request.source_oid));
  // Rules are normalized even when the list is empty, unlike in draft_rules, because the preview
  // needs the set's digest in every case.
  KVR_TRY(const auto rule_set, rules::normalize_rules(request.rules));

  std::vector<std::string> directories;
  for (const auto& rule : rule_set.rules) {
    // Only include paths narrow what git lists. The other rules take effect in the walk, which
    // evaluates each record against the whole set.
    if (rule.kind == git_domain::sharing::ShareRuleKind::Include) directories.push_back(rule.path);
  }
  // A request for 5000 samples is cut to 1000, and none given means 200. Zero is kept: no path is
  // sampled, and the first shared file or symlink marks the preview truncated.
  const std::uint64_t sample_limit =
      request.sample_limit ? std::min<std::uint64_t>(*request.sample_limit, tree::kMaxSampleLimit)
                           : tree::kDefaultSampleLimit;

  // The walk keeps a view of the tree id and a reference to the rule set, so neither may be moved
  // or changed until the last record has been visited.
  tree::ManifestWalk walk(tree, rule_set, sample_limit);
  // Without an include rule nothing is shared: git is not asked at all, since
  // a listing without paths would read the whole snapshot and report blocked
  // paths that the rules never reach.
  if (!directories.empty()) {
    // The callback reports success for each record, so a full list does not stop the walk: the
    // file count and byte total go on growing after the samples are cut.
    KVR_TRY_STATUS(GitEngine::walk_tree(cli, tree_sessions_->limits(), tree, directories,
                                        [&](const git_engine::TreeWalkRecord& record) -> Status {
                                          walk.visit(record);
                                          return {};
                                        }));
  }

  types::ShareManifestPreview out;
  out.source_oid = std::move(commit);
  out.canonical_digest = rule_set.digest;
  out.file_count = walk.file_count();
  out.total_bytes_approx = walk.total_bytes();
  out.truncated = walk.truncated();
  out.sampled_paths = walk.take_sampled_paths();
  out.included_symlinks = walk.take_included_symlinks();
  out.excluded_gitlinks = walk.take_excluded_gitlinks();
  out.blocking_paths = walk.take_blocking_paths();
  // The digest is taken from the same list the preview carries, so the two agree.
  out.findings_digest = tree::findings_digest(out.scan_findings);
  // Moving the id is possible only now, as the walk's view of it is no longer read.
  out.tree_oid = std::move(tree);
  return out;
}

Result<types::ShareSourceReviewSnapshot> ShareService::source_review_snapshot(const GitCli& cli,
                                                                              std::string_view remote_name,
                                                                              std::string_view source_branch) const {
  KVR_TRY(std::string commit, GitEngine::remote_branch_commit(cli, remote_name, source_branch));
  // The tree is resolved from the commit just found and not from the branch name, so both ids
  // describe the same state even if the branch moves in between.
  KVR_TRY(std::string tree, GitEngine::resolve_tree(cli, commit));
  constexpr std::string_view kHeads = "refs/heads/";
  std::string_view short_name = source_branch;
  // Both spellings end up the same: "refs/heads/main" is cut to "main", "main" stays, and the
  // prefix is added back below. The commit lookup above gets the name as the caller wrote it.
  if (short_name.size() > 10 && short_name.starts_with(kHeads)) short_name.remove_prefix(kHeads.size());
  types::ShareSourceReviewSnapshot out;
  out.remote_name = std::string(remote_name);
  out.source_branch = std::string(kHeads) + std::string(short_name);
  out.source_oid = std::move(commit);
  out.tree_oid = std::move(tree);
  out.fetched_at = git_domain::time::iso_now();
  return out;
}

// Reaches work by the request id that tree_children hands to the same sessions object. Search and
// manifest take only the limits from it and pass no request id.
void ShareService::tree_cancel(std::string_view request_id) const { tree_sessions_->cancel(request_id); }

}  // namespace share_engine
