// Pull-request lists and comments of device-held connections.

#include "app_core/providers/gateway_mappers.hpp"
#include "installation.hpp"
#include "pull_requests.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"

namespace app_core::providers {

using git_domain::KvrError;
using git_domain::ProviderKind;
using git_domain::Result;
using git_domain::json::Value;
using namespace git_domain::collaboration;

namespace {

// Reads the open reviews of one linked repository, and the comments of one review, straight from
// GitHub or GitLab with the locally stored token. Both service methods first resolve the
// repository's link, then its token, then build a client for the connection's kind. The list is
// made of one listing call followed by detail reads per entry; a detail read that fails only marks
// that record as partial. A successful list is written to the cache, and that copy is returned
// when a later listing fails. Comments are not cached, so their errors reach the caller.
std::uint64_t non_negative_integer(const Value& entry, std::string_view key) {
  if (!entry.is_object()) return 0;
  auto it = entry.find(key);
  if (it == entry.end()) return 0;
  // Unsigned is tested first because the signed test also accepts unsigned values, and reading one
  // above the signed 64-bit maximum as signed would turn it negative.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A stored 12 gives 12, while -3, 12.5 and the text "12" all end as 0.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// Walks one object level per key, so {"head", "sha"} reads value["head"]["sha"]. A missing key, a
// level that is not an object, a final value that is not text and an empty text all give nullopt.
std::optional<std::string> non_empty_string_at(const Value& value, std::initializer_list<std::string_view> path) {
  const Value* at = &value;
  for (auto key : path) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    // Points into the caller's value instead of copying each level, so the value must outlive the
    // walk.
    at = &*it;
  }
  if (at->is_string() && !at->get_ref<const std::string&>().empty()) return at->get<std::string>();
  return std::nullopt;
}

// A JSON null counts as absent here, which matters for reviews written without a description.
std::string string_or_empty(const Value& value, std::string_view key) {
  if (value.is_object()) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

}  // namespace

// The flag is only ever raised, never cleared, so one flag can be passed through several reads and
// still remember an early failure.
Value read_or_partial(Result<Value> read, bool& partial, const Value& fallback) {
  if (read) return std::move(*read);
  partial = true;
  return fallback;
}

// The two reads are judged separately: if only the statuses fail, the check runs are still
// returned and the flag tells the caller that the list is short.
std::vector<CheckRun> map_github_checks_or_partial(Result<std::vector<Value>> runs, Result<std::vector<Value>> statuses,
                                                   bool& partial) {
  std::vector<Value> run_list;
  std::vector<Value> status_list;
  if (runs) {
    run_list = std::move(*runs);
  } else {
    partial = true;
  }
  if (statuses) {
    status_list = std::move(*statuses);
  } else {
    partial = true;
  }
  auto checks = provider_adapters::github::map_check_runs(run_list, std::nullopt);
  auto more = provider_adapters::github::map_commit_statuses(status_list, std::nullopt);
  checks.insert(checks.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return checks;
}

// The connection id is part of the key, so lists read through different connections to the same
// repository do not replace each other.
std::string prs_cache_key(const RepositoryProviderLink& link, std::string_view connection_id) {
  return "prs:" + std::string(connection_id) + ":" + link.repository_id + ":" + link.remote_name + ":" +
         link.provider_repository_id;
}

// Failures before the listing, such as a token that cannot be read, return at once and never reach
// the cached copy.
Result<LocalPullRequests> ProviderService::prs_snapshot(std::string_view repository_id,
                                                        const git_native_adapter::GitCli& git) {
  KVR_TRY(auto context, linked_provider_context(repository_id, git, std::nullopt));
  // A repository without a linked provider is not an error; it has an empty list and no cache
  // time.
  if (!context) return LocalPullRequests{};
  KVR_TRY(auto token, local_token(context->connection));
  const std::string key = prs_cache_key(context->link, context->connection.id);
  const std::string repo_id(repository_id);
  const auto& remote = context->remote;

  // Only a starting value, since a Result must hold something; each branch below overwrites it.
  Result<std::vector<PullRequest>> listed = git_domain::fail(KvrError::invalid_input(""));
  if (context->connection.kind == ProviderKind::Github) {
    // The lambda keeps an early return of KVR_TRY inside this branch. Without it a failed listing
    // would leave the method and skip the cache fallback below.
    listed = [&]() -> Result<std::vector<PullRequest>> {
      KVR_TRY(auto bases, base_urls(ProviderKind::Github, context->connection.origin));
      KVR_TRY(auto page,
              github_client_(bases.api_base, bases.web_base, token).list_prs(remote.namespace_, remote.name, "open", 12));
      const bool more = page.has_more;
      // The first callback builds a client for a worker and the second handles one entry with it.
      // The entry callback returns a plain record, so a failed detail read cannot fail the whole
      // list.
      return bounded_ordered_map_with_worker(
          page.items, [&] { return github_client_(bases.api_base, bases.web_base, token); },
          [&](const provider_adapters::github::GitHub& client, std::size_t, const Value& entry) {
            bool partial = false;
            const std::uint64_t number = non_negative_integer(entry, "number");
            const Value detail = read_or_partial(client.pr(remote.namespace_, remote.name, number), partial, entry);
            std::vector<Value> reviews;
            if (auto read = client.reviews(remote.namespace_, remote.name, number)) {
              reviews = std::move(*read);
            } else {
              partial = true;
            }
            std::vector<CheckRun> checks;
            // The detail may be the list entry itself after a failed read. Without a head commit
            // there is nothing to look up, and that alone does not make the record partial.
            if (auto sha = non_empty_string_at(detail, {"head", "sha"})) {
              checks = map_github_checks_or_partial(client.check_runs(remote.namespace_, remote.name, *sha),
                                                    client.commit_status(remote.namespace_, remote.name, *sha), partial);
            }
            auto record = provider_adapters::github::map_pull_request(repo_id, detail, reviews, std::move(checks),
                                                                      string_or_empty(detail, "body"));
            // A cut-off listing marks every record: with 12 entries returned and more waiting, all
            // 12 are partial even if their own reads succeeded.
            record.details_partial = partial || more;
            return record;
          });
    }();
  } else if (context->connection.kind == ProviderKind::Gitlab) {
    listed = [&]() -> Result<std::vector<PullRequest>> {
      // The GitLab client takes the whole project path as one argument, where the GitHub calls
      // take namespace and name apart.
      const std::string project = remote.full_name();
      const std::string origin = context->connection.origin;
      KVR_TRY(auto page, gitlab_client_(origin, token).list_mrs(project, "opened", 12));
      const bool more = page.has_more;
      return bounded_ordered_map_with_worker(
          page.items, [&] { return gitlab_client_(origin, token); },
          [&](const provider_adapters::gitlab::GitLab& client, std::size_t, const Value& entry) {
            bool partial = false;
            // GitLab addresses a merge request by its number within the project, the iid, not by
            // its global id.
            const std::uint64_t iid = non_negative_integer(entry, "iid");
            const Value detail = read_or_partial(client.mr(project, iid), partial, entry);
            std::vector<CheckRun> checks;
            if (auto sha = non_empty_string_at(detail, {"sha"})) {
              // Each pipeline of the head commit becomes one check run; a failed read leaves the
              // list empty and marks the record.
              if (auto pipelines = client.pipelines(project, *sha)) {
                for (const auto& pipeline : *pipelines) {
                  checks.push_back(provider_adapters::gitlab::map_pipeline(pipeline, std::nullopt));
                }
              } else {
                partial = true;
              }
            }
            auto record = provider_adapters::gitlab::map_merge_request(repo_id, detail, std::move(checks),
                                                                       string_or_empty(detail, "description"));
            record.details_partial = partial || more;
            return record;
          });
    }();
  } else {
    listed = git_domain::fail(KvrError::invalid_input("review integration currently supports GitHub and GitLab"));
  }

  // The result of the cache write is dropped on purpose, because a list that was just read should
  // not be lost to a cache error.
  if (listed) {
    (void)cache_.put(key, std::nullopt, git_domain::json::dump_compact(git_domain::json::to_json(*listed)));
    return LocalPullRequests{std::move(*listed), std::nullopt};
  }
  // The provider cannot be listed: the last list we saw is better than none.
  KVR_TRY(auto entry, cache_.get(key));
  // With nothing cached, the caller gets the provider's own error rather than an empty list that
  // would look like no open reviews.
  if (!entry) return std::unexpected(std::move(listed).error());
  auto decoded = git_domain::json::read_text<std::vector<PullRequest>>(entry->payload_json);
  git_domain::log::warning("provider down; serving cached PR data", {{"error", listed.error().to_text()}});
  return LocalPullRequests{decoded ? std::move(*decoded) : std::vector<PullRequest>{}, entry->cached_at};
}

// Every read here must succeed: a failure in the second GitHub list discards the comments already
// gathered from the first.
Result<std::vector<PrComment>> ProviderService::pr_comments(std::string_view repository_id, std::uint64_t number,
                                                            const git_native_adapter::GitCli& git) {
  KVR_TRY(auto context, linked_provider_context(repository_id, git, std::nullopt));
  if (!context) return std::vector<PrComment>{};
  KVR_TRY(auto token, local_token(context->connection));
  const auto& remote = context->remote;
  std::vector<PrComment> out;
  if (context->connection.kind == ProviderKind::Github) {
    KVR_TRY(auto bases, base_urls(ProviderKind::Github, context->connection.origin));
    auto client = github_client_(bases.api_base, bases.web_base, token);
    KVR_TRY(auto review_comments, client.review_comments(remote.namespace_, remote.name, number));
    for (const auto& element : review_comments) {
      out.push_back(provider_adapters::github::map_review_comment(element, number));
    }
    KVR_TRY(auto issue_comments, client.issue_comments(remote.namespace_, remote.name, number));
    for (const auto& element : issue_comments) {
      out.push_back(provider_adapters::github::map_issue_comment(element, number));
    }
  } else if (context->connection.kind == ProviderKind::Gitlab) {
    auto client = gitlab_client_(context->connection.origin, token);
    KVR_TRY(auto notes, client.mr_notes(remote.full_name(), number));
    for (const auto& element : notes) out.push_back(provider_adapters::gitlab::map_note(element, number));
  } else {
    return git_domain::fail(KvrError::invalid_input("review comments currently support GitHub and GitLab"));
  }
  // GitHub's two lists were appended one after the other, so only this sort puts them into one
  // timeline.
  sort_comments_by_created_at(out);
  return out;
}

}  // namespace app_core::providers
