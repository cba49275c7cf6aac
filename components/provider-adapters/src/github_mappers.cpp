/*
 * Turns GitHub's JSON into the provider-neutral collaboration records. The functions make no
 * requests and keep no state, so each result depends only on its arguments. Absent fields get
 * defaults instead of errors, which lets a sparse response still produce a record.
 * map_pull_request is the widest entry point: it combines the pull request's own JSON with
 * reviews, already mapped checks and a text to scan, and it relies on the state, mergeability and
 * review helpers.
 */
#include "git_domain/time.hpp"
#include "json_fields.hpp"
#include "provider_adapters/github.hpp"
#include "issues.hpp"

namespace provider_adapters::github {

using namespace git_domain::collaboration;
namespace f = fields;

namespace {

std::string decimal_or(const Value& v, std::string_view key, std::uint64_t fallback) {
  return std::to_string(f::number(v, key).value_or(fallback));
}

// Keeps the low 32 bits, so an oversized count wraps instead of saturating: 4294967297 becomes 1.
// A missing number becomes 0.
std::uint32_t low32(std::optional<std::uint64_t> n) { return static_cast<std::uint32_t>(n.value_or(0) & 0xFFFFFFFFu); }

// The order of the tests matters. GitHub reports a merged pull request as "closed" too, so
// merged_at has to be looked at first, and a draft that was closed counts as Closed, not Draft.
PrState state_of(const Value& pr) {
  const Value* merged_at = f::member(pr, "merged_at");
  if (merged_at != nullptr && !merged_at->is_null()) return PrState::Merged;
  if (f::text(pr, "state") == "closed") return PrState::Closed;
  if (f::boolean(pr, "draft") == true) return PrState::Draft;
  return PrState::Open;
}

// The detailed state is read before the boolean because a pull request can be free of conflicts
// yet blocked by branch rules; testing the flag first would report it as Mergeable. GitHub
// computes mergeability in the background, so no flag together with a missing or "unknown" state
// means Checking.
MergeableState mergeable_of(const Value& pr) {
  const auto state = f::text(pr, "mergeable_state");
  if (state == "dirty") return MergeableState::Conflicting;
  if (state == "blocked") return MergeableState::Blocked;
  if (auto flag = f::boolean(pr, "mergeable")) return *flag ? MergeableState::Mergeable : MergeableState::Conflicting;
  if (!state || *state == "unknown") return MergeableState::Checking;
  return MergeableState::Unknown;
}

CheckState check_run_state(const Value& run) {
  const auto conclusion = f::text(run, "conclusion");
  // The conclusion counts only once the run is completed. A missing status also compares unequal
  // here and gives Pending.
  if (f::text(run, "status") != "completed" || !conclusion) return CheckState::Pending;
  if (*conclusion == "success") return CheckState::Success;
  if (*conclusion == "failure") return CheckState::Failure;
  if (*conclusion == "cancelled") return CheckState::Cancelled;
  if (*conclusion == "neutral") return CheckState::Neutral;
  if (*conclusion == "skipped") return CheckState::Skipped;
  return CheckState::Pending;
}

std::optional<std::uint64_t> duration_of(const Value& run) {
  const auto started = f::text(run, "started_at");
  const auto completed = f::text(run, "completed_at");
  if (!started || !completed) return std::nullopt;
  const auto a = git_domain::time::parse_iso8601(*started);
  const auto b = git_domain::time::parse_iso8601(*completed);
  // The order check comes before the cast: a negative difference turned into an unsigned number
  // would become a huge duration. Equal times pass and give 0.
  if (!a || !b || *b < *a) return std::nullopt;
  return static_cast<std::uint64_t>(*b - *a);
}

}  // namespace

// A user without a login becomes "unknown". The code that groups reviews by login reads the field
// itself and uses an empty key in that case.
git_domain::Person person(const Value& user) {
  return git_domain::Person{f::text(user, "login").value_or("unknown"), "", std::nullopt};
}

ProviderRepository map_repository(const Value& repo) {
  ProviderRepository out;
  out.full_name = f::text(repo, "full_name").value_or("");
  // The id falls back from the numeric id to node_id and then to the full name, so it is empty
  // only if the value finally chosen is.
  if (auto id = f::number(repo, "id")) {
    out.provider_repository_id = std::to_string(*id);
  } else {
    out.provider_repository_id = f::text(repo, "node_id").value_or(out.full_name);
  }
  // Splits at the last slash: "octo/tools" gives namespace "octo" and name "tools". Without a
  // slash the whole text is the name and the namespace is left at its default.
  if (const auto slash = out.full_name.rfind('/'); slash != std::string::npos) {
    out.namespace_ = out.full_name.substr(0, slash);
    out.name = out.full_name.substr(slash + 1);
  } else {
    out.name = out.full_name;
  }
  out.web_url = f::text(repo, "html_url").value_or("");
  out.ssh_url = f::text(repo, "ssh_url");
  out.https_url = f::text(repo, "clone_url");
  out.default_branch = f::text(repo, "default_branch");
  out.is_private = f::boolean(repo, "private").value_or(false);
  const Value& permissions = f::object(repo, "permissions");
  // When the flags are absent the repository counts as readable but neither writable nor
  // administrable.
  out.permissions.read = f::boolean(permissions, "pull").value_or(true);
  out.permissions.write = f::boolean(permissions, "push").value_or(false);
  out.permissions.admin = f::boolean(permissions, "admin").value_or(false);
  return out;
}

// Relies on the reviews being in chronological order, as GitHub lists them, since a later entry
// overwrites an earlier one. Example: one reviewer approves and another requests changes, giving
// ChangesRequested; if the second review is then dismissed, only the approval stands and the
// result is Approved. Reviews that are all comments give ReviewRequired, while None is kept for an
// empty list.
ReviewDecision review_decision_of(const std::vector<Value>& reviews) {
  if (reviews.empty()) return ReviewDecision::None;
  // Each reviewer's latest approval or change request stands; a later
  // comment leaves it as it was and a dismissal withdraws it.
  std::vector<std::pair<std::string, std::optional<ReviewDecision>>> standing;
  for (const auto& review : reviews) {
    const auto state = f::text(review, "state");
    std::optional<ReviewDecision> decision;
    if (state == "APPROVED") {
      decision = ReviewDecision::Approved;
    } else if (state == "CHANGES_REQUESTED") {
      decision = ReviewDecision::ChangesRequested;
    } else if (state != "DISMISSED") {
      continue;
    }
    const auto key = f::text(f::object(review, "user"), "login").value_or("");
    auto it = std::find_if(standing.begin(), standing.end(), [&](const auto& p) { return p.first == key; });
    if (it != standing.end()) {
      // A dismissal stores an empty decision over the old one; the loop below matches it to
      // neither case, so it has no say in the result.
      it->second = decision;
    } else {
      standing.emplace_back(key, decision);
    }
  }
  bool approved = false;
  for (const auto& [key, decision] : standing) {
    // One standing change request outweighs any number of approvals, so the search can stop here,
    // while an approval has to wait for the remaining reviewers.
    if (decision == ReviewDecision::ChangesRequested) return ReviewDecision::ChangesRequested;
    if (decision == ReviewDecision::Approved) approved = true;
  }
  return approved ? ReviewDecision::Approved : ReviewDecision::ReviewRequired;
}

// Gives one entry per login, in order of first appearance, holding that person's last listed
// review. A comment counts here, unlike in review_decision_of: approval followed by comment shows
// the reviewer as ReviewRequired while the overall decision is still Approved. States outside the
// four named, such as a pending review, add nobody.
std::vector<PrReviewer> reviewers_of(const std::vector<Value>& reviews) {
  std::vector<std::pair<std::string, PrReviewer>> pairs;
  for (const auto& review : reviews) {
    const auto state = f::text(review, "state");
    ReviewDecision decision;
    if (state == "APPROVED") {
      decision = ReviewDecision::Approved;
    } else if (state == "CHANGES_REQUESTED") {
      decision = ReviewDecision::ChangesRequested;
    } else if (state == "COMMENTED" || state == "DISMISSED") {
      decision = ReviewDecision::ReviewRequired;
    } else {
      continue;
    }
    const Value& user = f::object(review, "user");
    const auto key = f::text(user, "login").value_or("");
    PrReviewer reviewer{person(user), decision};
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
    if (it != pairs.end()) {
      it->second = std::move(reviewer);
    } else {
      pairs.emplace_back(key, std::move(reviewer));
    }
  }
  std::vector<PrReviewer> out;
  out.reserve(pairs.size());
  for (auto& [key, reviewer] : pairs) out.push_back(std::move(reviewer));
  return out;
}

// Takes checks by value so that the caller can move its list in. The caller also chooses
// scan_text, which is searched twice: for linked issue keys and for the numbers of pull requests
// this one depends on.
PullRequest map_pull_request(std::string_view repository_id, const Value& pr, const std::vector<Value>& reviews,
                             std::vector<CheckRun> checks, std::string_view scan_text) {
  PullRequest out;
  out.number = f::number(pr, "number").value_or(0);
  // Needs out.number set first, as it stands in for a missing id: number 7 without an id gives
  // "gh-pr-7".
  out.id = "gh-pr-" + std::to_string(f::number(pr, "id").value_or(out.number));
  out.repository_id = std::string(repository_id);
  out.provider = git_domain::ProviderKind::Github;
  out.title = f::text(pr, "title").value_or("");
  out.state = state_of(pr);
  out.author = person(f::object(pr, "user"));
  out.base_ref = f::text(f::object(pr, "base"), "ref").value_or("");
  out.head_ref = f::text(f::object(pr, "head"), "ref").value_or("");
  out.head_oid = f::text(f::object(pr, "head"), "sha").value_or("");
  out.created_at = f::text(pr, "created_at").value_or("");
  out.updated_at = f::text(pr, "updated_at").value_or("");
  out.url = f::text(pr, "html_url").value_or("");
  out.is_draft = f::boolean(pr, "draft").value_or(false);
  out.mergeable = mergeable_of(pr);
  out.review_decision = review_decision_of(reviews);
  out.reviewers = reviewers_of(reviews);
  if (const Value* labels = f::member(pr, "labels"); labels != nullptr && labels->is_array()) {
    for (const auto& label : *labels) {
      if (auto name = f::text(label, "name")) out.labels.push_back(std::move(*name));
    }
  }
  out.milestone = f::text(f::object(pr, "milestone"), "title");
  out.linked_issue_keys = issues::scan_issue_keys(scan_text);
  out.checks = std::move(checks);
  out.commits_count = low32(f::number(pr, "commits"));
  out.additions = f::number(pr, "additions").value_or(0);
  out.deletions = f::number(pr, "deletions").value_or(0);
  out.changed_files = low32(f::number(pr, "changed_files"));
  // GitHub counts conversation comments and diff comments separately; the total shown is their
  // sum.
  out.comment_count = low32(f::number(pr, "comments")) + low32(f::number(pr, "review_comments"));
  out.depends_on_pr_numbers = issues::scan_depends_on(scan_text);
  return out;
}

PrComment map_issue_comment(const Value& comment, std::uint64_t pr_number) {
  PrComment out;
  // The prefix differs from that of review comments, so equal numeric ids from the two endpoints
  // do not collide.
  out.id = "gh-ic-" + decimal_or(comment, "id", 0);
  out.pr_number = pr_number;
  out.author = person(f::object(comment, "user"));
  out.body = f::text(comment, "body").value_or("");
  out.created_at = f::text(comment, "created_at").value_or("");
  out.is_suggestion = false;
  out.kind = PrActivityKind::Comment;
  return out;
}

PrComment map_review_comment(const Value& comment, std::uint64_t pr_number) {
  PrComment out;
  out.id = "gh-rc-" + decimal_or(comment, "id", 0);
  out.pr_number = pr_number;
  out.author = person(f::object(comment, "user"));
  out.body = f::text(comment, "body").value_or("");
  out.created_at = f::text(comment, "created_at").value_or("");
  out.path = f::text(comment, "path");
  out.line = f::number(comment, "line");
  // GitHub leaves line empty once the commented code has changed; original_line then still tells
  // where the comment was first placed.
  if (!out.line) out.line = f::number(comment, "original_line");
  out.is_suggestion = f::has_suggestion(out.body);
  out.kind = PrActivityKind::ReviewComment;
  return out;
}

// The same cached_at is stamped on every run, marking the batch as one snapshot. Output order
// follows the input.
std::vector<CheckRun> map_check_runs(const std::vector<Value>& runs, const std::optional<std::string>& cached_at) {
  std::vector<CheckRun> out;
  for (const auto& run : runs) {
    out.push_back(CheckRun{"gh-check-" + decimal_or(run, "id", 0), f::text(run, "name").value_or(""),
                           check_run_state(run), duration_of(run), f::text(run, "html_url"), cached_at});
  }
  return out;
}

// Converts the older commit statuses to the same CheckRun form as check runs, so both can be shown
// in one list. "error" is folded into Failure, and a missing state gives Pending. The duration is
// left empty.
std::vector<CheckRun> map_commit_statuses(const std::vector<Value>& statuses,
                                          const std::optional<std::string>& cached_at) {
  std::vector<CheckRun> out;
  for (const auto& status : statuses) {
    const auto state = f::text(status, "state");
    const CheckState mapped = state == "success"                       ? CheckState::Success
                              : (state == "failure" || state == "error") ? CheckState::Failure
                                                                         : CheckState::Pending;
    out.push_back(CheckRun{"gh-status-" + decimal_or(status, "id", 0), f::text(status, "context").value_or(""), mapped,
                           std::nullopt, f::text(status, "target_url"), cached_at});
  }
  return out;
}

}  // namespace provider_adapters::github
