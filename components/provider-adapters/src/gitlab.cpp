/*
 * Talks to the GitLab REST API and turns its JSON into the provider-neutral types of the git
 * domain. A GitLab object holds only an HTTP client rooted at the API base, and its methods build
 * a target path, send a GET through that client and parse the body. Merge requests, notes and
 * pipelines come back as raw JSON values, which the free mapper functions at the end convert in a
 * separate step. Profile and repository calls do both steps at once. The mappers do no I/O and
 * fill in defaults for absent fields, so sparse answers still map.
 */
#include "provider_adapters/gitlab.hpp"

#include <limits>

#include "git_domain/kvr_error.hpp"
#include "json_fields.hpp"
#include "issues.hpp"

namespace provider_adapters::gitlab {

using git_domain::KvrError;
using git_domain::Result;
using namespace git_domain::collaboration;
namespace f = fields;

namespace {

// Copies the entries out so they outlive the parsed body. A body that is not an array, such as a
// single object, gives an empty list and not an error, so callers see it as "no results".
std::vector<Value> elements(const Value& v) {
  if (!v.is_array()) return {};
  return std::vector<Value>(v.begin(), v.end());
}

// Trailing slashes go first, so a base typed with one or more of them does not end up with a
// double slash before the API path.
std::string api_base(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/api/v4";
}

// GitLab takes a project's full path as one URL segment, so the path goes through path_segment and
// is not joined raw. Otherwise the slash in "group/app" would read as a path separator.
std::string project(std::string_view path) { return "/projects/" + path_segment(path); }

// An absent status compares unequal to each literal, so it ends as Pending, just like "running" or
// a status this code does not know.
CheckState pipeline_state(const std::optional<std::string>& status) {
  if (status == "success") return CheckState::Success;
  if (status == "failed") return CheckState::Failure;
  if (status == "canceled") return CheckState::Cancelled;
  if (status == "skipped") return CheckState::Skipped;
  return CheckState::Pending;
}

// Keeps the low 32 bits and does not clamp: absent gives 0, and 4294967297 gives 1.
std::uint32_t low32(std::optional<std::uint64_t> n) { return static_cast<std::uint32_t>(n.value_or(0) & 0xFFFFFFFFu); }

}  // namespace

Result<Value> parse_json(std::string_view body) { return f::parse_body(body); }

// The API path is appended before the client is built, so the targets used below, such as "/user",
// are written relative to it.
GitLab GitLab::make(std::string_view base_url, std::optional<std::string> token) {
  return GitLab(http::HttpClient::make(api_base(base_url), std::move(token)));
}

// Lets the caller supply the function that waits between rate-limited attempts, for instance one
// that returns at once.
GitLab GitLab::make(std::string_view base_url, std::optional<std::string> token, http::Sleeper sleeper) {
  return GitLab(http::HttpClient::make(api_base(base_url), std::move(token), std::move(sleeper)));
}

// Only the body survives this helper. Methods that need response data such as next_link call
// client_.get themselves.
Result<Value> GitLab::get_json(const std::string& target) const {
  KVR_TRY(http::HttpResponse response, client_.get(target));
  return parse_json(response.body);
}

Result<ProviderIdentity> GitLab::user_profile() const {
  KVR_TRY(Value body, get_json("/user"));
  auto username = f::text(body, "username");
  // Login and id are both required, since an account cannot be identified without them. The
  // display name and avatar are optional, and the name falls back to the login.
  if (!username) return std::unexpected(KvrError::provider_unreachable("missing username in /user"));
  auto id = f::number(body, "id");
  if (!id) return std::unexpected(KvrError::provider_unreachable("missing immutable id in /user"));
  ProviderIdentity identity;
  identity.provider_user_id = std::to_string(*id);
  identity.login = *username;
  identity.display_name = f::text(body, "name").value_or(*username);
  identity.avatar_url = f::text(body, "avatar_url");
  return identity;
}

Result<std::vector<std::string>> GitLab::groups() const {
  KVR_TRY(Value body, get_json("/groups"));
  std::vector<std::string> out;
  for (const auto& group : elements(body)) {
    // A group without a full path is skipped, because the path is the only thing returned for it.
    if (auto path = f::text(group, "full_path")) out.push_back(std::move(*path));
  }
  return out;
}

// The cursor is a page number in text form. The page size is clamped rather than rejected, unlike
// the limit in list_mrs.
Result<ProviderRepositoryPage> GitLab::repositories(const std::optional<std::string>& cursor,
                                                    std::uint32_t limit) const {
  const auto page = f::page_of_cursor(cursor);
  const auto per_page = f::clamp_page_size(limit);
  KVR_TRY(http::HttpResponse response,
          client_.get("/projects?membership=true&simple=true&order_by=last_activity_at&sort=desc&per_page=" +
                      std::to_string(per_page) + "&page=" + std::to_string(page)));
  KVR_TRY(Value body, parse_json(response.body));
  ProviderRepositoryPage out;
  for (const auto& p : elements(body)) out.repositories.push_back(map_repository(p));
  // The next link serves only as a sign that more exists; its URL is not followed. On page 3 with
  // a link present the new cursor is "4". Widening before the addition keeps the largest page
  // number of a narrower type from wrapping to 0.
  if (response.next_link) out.next_cursor = std::to_string(static_cast<std::uint64_t>(page) + 1);
  return out;
}

Result<ProviderRepository> GitLab::repository(std::string_view project_path) const {
  KVR_TRY(Value body, get_json(project(project_path)));
  return map_repository(body);
}

Result<RawRequestPage> GitLab::list_mrs(std::string_view project_path, std::string_view state,
                                        std::uint64_t limit) const {
  if (limit < 1 || limit > 100) {
    return std::unexpected(KvrError::invalid_input("merge request list limit must be between 1 and 100"));
  }
  // Asks for one item more than the caller wants, so the surplus item reveals a further page. A
  // limit of 20 requests 21. GitLab serves at most 100 per page, so a limit of 100 has no room for
  // the extra item and relies on the next link alone.
  const std::uint64_t per_page = limit < 99 ? limit + 1 : 100;
  KVR_TRY(http::HttpResponse response,
          client_.get(project(project_path) + "/merge_requests?state=" + url_encode(state) +
                      "&per_page=" + std::to_string(per_page) + "&order_by=updated_at&sort=desc"));
  KVR_TRY(Value body, parse_json(response.body));
  RawRequestPage page;
  page.items = elements(body);
  if (response.next_link) {
    // The link is not fetched here, but it must pass the same checks as a request target. A link
    // that is refused fails the whole call.
    KVR_TRY_STATUS(client_.resolve(*response.next_link));
    page.has_more = true;
  } else {
    page.has_more = page.items.size() > limit;
  }
  // Must come after has_more is computed, because dropping the surplus item removes the evidence
  // for it.
  if (page.items.size() > limit) page.items.resize(limit);
  return page;
}

Result<Value> GitLab::mr(std::string_view project_path, std::uint64_t number) const {
  return get_json(project(project_path) + "/merge_requests/" + std::to_string(number));
}

Result<std::vector<Value>> GitLab::mr_notes(std::string_view project_path, std::uint64_t number) const {
  KVR_TRY(Value body, get_json(project(project_path) + "/merge_requests/" + std::to_string(number) + "/notes"));
  return elements(body);
}

Result<std::vector<Value>> GitLab::pipelines(std::string_view project_path, std::string_view commit) const {
  KVR_TRY(Value body, get_json(project(project_path) + "/pipelines?sha=" + url_encode(commit)));
  return elements(body);
}

// ---- mappers ----

git_domain::Person person(const Value& user) {
  // Prefers the username, then the name, then "unknown", so an author is present even when the
  // user object is empty.
  auto name = f::text(user, "username");
  if (!name) name = f::text(user, "name");
  return git_domain::Person{name.value_or("unknown"), "", std::nullopt};
}

ProviderRepository map_repository(const Value& p) {
  ProviderRepository out;
  out.full_name = f::text(p, "path_with_namespace").value_or("");
  if (auto id = f::number(p, "id")) {
    out.provider_repository_id = std::to_string(*id);
  } else {
    // Without a numeric id the full path stands in, which is why full_name has to be set first.
    out.provider_repository_id = out.full_name;
  }
  // Splits at the last slash because groups can nest: "group/sub/app" gives namespace "group/sub"
  // and name "app".
  if (const auto slash = out.full_name.rfind('/'); slash != std::string::npos) {
    out.namespace_ = out.full_name.substr(0, slash);
    out.name = out.full_name.substr(slash + 1);
  } else {
    out.name = out.full_name;
  }
  out.web_url = f::text(p, "web_url").value_or("");
  out.ssh_url = f::text(p, "ssh_url_to_repo");
  out.https_url = f::text(p, "http_url_to_repo");
  out.default_branch = f::text(p, "default_branch");
  out.is_private = f::text(p, "visibility") == "private";
  const Value& permissions = f::object(p, "permissions");
  auto level = f::number(f::object(permissions, "project_access"), "access_level");
  // The group level is consulted only when the project level is absent; the two are not compared.
  if (!level) level = f::number(f::object(permissions, "group_access"), "access_level");
  const std::uint64_t access = level.value_or(0);
  // An absent level counts as 0 and still grants read, since the project was visible enough to be
  // returned. Level 10 gives nothing, 30 gives read and write, and 50 adds admin.
  out.permissions.read = access == 0 || access >= 20;
  out.permissions.write = access >= 30;
  out.permissions.admin = access >= 50;
  return out;
}

CheckRun map_pipeline(const Value& pipeline, const std::optional<std::string>& cached_at) {
  return CheckRun{"gl-pipe-" + std::to_string(f::number(pipeline, "id").value_or(0)),
                  "pipeline #" + std::to_string(f::number(pipeline, "iid").value_or(0)),
                  pipeline_state(f::text(pipeline, "status")),
                  f::number(pipeline, "duration"),
                  f::text(pipeline, "web_url"),
                  cached_at};
}

PullRequest map_merge_request(std::string_view repository_id, const Value& mr, std::vector<CheckRun> checks,
                              std::string_view description) {
  PullRequest out;
  out.number = f::number(mr, "iid").value_or(0);
  // Falls back to the number, so out.number must be assigned before this line.
  out.id = "gl-mr-" + std::to_string(f::number(mr, "id").value_or(out.number));
  out.repository_id = std::string(repository_id);
  out.provider = git_domain::ProviderKind::Gitlab;
  out.title = f::text(mr, "title").value_or("");
  // The draft flag comes from the title prefix, including the space after the colon. It stays set
  // on merged or closed requests, while the state below shows Draft only for those that are
  // neither.
  out.is_draft = out.title.starts_with("Draft: ") || out.title.starts_with("WIP: ");
  const auto state = f::text(mr, "state");
  if (state == "merged") {
    out.state = PrState::Merged;
  } else if (state == "closed") {
    out.state = PrState::Closed;
  } else {
    out.state = out.is_draft ? PrState::Draft : PrState::Open;
  }
  out.author = person(f::object(mr, "author"));
  out.base_ref = f::text(mr, "target_branch").value_or("");
  out.head_ref = f::text(mr, "source_branch").value_or("");
  out.head_oid = f::text(mr, "sha").value_or("");
  out.created_at = f::text(mr, "created_at").value_or("");
  out.updated_at = f::text(mr, "updated_at").value_or("");
  out.url = f::text(mr, "web_url").value_or("");
  const auto merge_status = f::text(mr, "merge_status");
  out.mergeable = merge_status == "can_be_merged"      ? MergeableState::Mergeable
                  : merge_status == "cannot_be_merged" ? MergeableState::Conflicting
                  : merge_status == "checking"         ? MergeableState::Checking
                                                       : MergeableState::Unknown;
  const auto notes = f::number(mr, "user_notes_count");
  out.review_decision = notes.value_or(0) > 0 ? ReviewDecision::ReviewRequired : ReviewDecision::None;
  if (const Value* reviewers = f::member(mr, "reviewers"); reviewers != nullptr && reviewers->is_array()) {
    for (const auto& r : *reviewers) out.reviewers.push_back(PrReviewer{person(r), ReviewDecision::ReviewRequired});
  }
  if (const Value* labels = f::member(mr, "labels"); labels != nullptr && labels->is_array()) {
    for (const auto& l : *labels) {
      if (l.is_string()) out.labels.push_back(l.get<std::string>());
    }
  }
  out.milestone = f::text(f::object(mr, "milestone"), "title");
  // Scans the description argument, not a field of mr, so the caller has to pass the text for
  // issue keys and dependencies to be found.
  out.linked_issue_keys = issues::scan_issue_keys(description);
  out.checks = std::move(checks);
  const Value& head = f::object(mr, "head_pipeline");
  // The head pipeline goes after the checks the caller passed in, and only when it has a status.
  // Its id has the same form as in map_pipeline.
  if (auto status = f::text(head, "status"); status && !status->empty()) {
    out.checks.push_back(CheckRun{"gl-pipe-" + std::to_string(f::number(head, "id").value_or(0)), "pipeline",
                                  pipeline_state(status), f::number(head, "duration"), f::text(head, "web_url"),
                                  std::nullopt});
  }
  out.commits_count = low32(f::number(mr, "commits_count"));
  // GitLab counts changed files here, not lines; it sends no line counts.
  out.additions = 0;
  out.deletions = 0;
  out.changed_files = 0;
  // changes_count arrives as text. If it does not parse as a plain decimal number, or exceeds 32
  // bits, the count stays 0 and is not truncated.
  if (auto changes = f::text(mr, "changes_count")) {
    const auto files = http::parse_decimal_u64(*changes).value_or(0);
    if (files <= std::numeric_limits<std::uint32_t>::max()) out.changed_files = static_cast<std::uint32_t>(files);
  }
  out.comment_count = low32(notes);
  out.depends_on_pr_numbers = issues::scan_depends_on(description);
  return out;
}

// The note is given its request number by the caller. Path and line are taken from the new side of
// the diff position.
PrComment map_note(const Value& note, std::uint64_t mr_number) {
  PrComment out;
  out.id = "gl-note-" + std::to_string(f::number(note, "id").value_or(0));
  out.pr_number = mr_number;
  out.author = person(f::object(note, "author"));
  out.body = f::text(note, "body").value_or("");
  out.created_at = f::text(note, "created_at").value_or("");
  const Value& position = f::object(note, "position");
  out.path = f::text(position, "new_path");
  out.line = f::number(position, "new_line");
  out.is_resolved = f::boolean(note, "resolved");
  out.is_suggestion = f::has_suggestion(out.body);
  out.kind = PrActivityKind::Comment;
  return out;
}

}  // namespace provider_adapters::gitlab
