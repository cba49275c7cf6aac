// Merging evidence about one commit, enrichment from the commit itself and
// the order candidates are shown in.

#include <algorithm>
#include <limits>

#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "lost_work/lost_work.hpp"
#include "repo_reads/parameters.hpp"
#include "git_fields.hpp"

namespace lost_work {

namespace {

using git_domain::text::split;

constexpr std::string_view kDanglingOnlyNote =
    "Only a dangling-object record exists for this candidate. Author/date come from the object itself; how it was "
    "lost is unknown (LOST-005).";
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kRecentDays = 7;

// A numstat count: an unsigned decimal (optionally "+") that fits 64 bits;
// anything else (git's "-" for a file without line counts) counts 0.
std::uint64_t count_of(std::string_view part) {
  return repo_reads::parse_unsigned(part, std::numeric_limits<std::uint64_t>::max()).value_or(0);
}

// Each source counts 5 and each reason 10. Since `record` adds a reason with each new source, a
// fresh source is worth 15 in practice: two sources with their two reasons plus "has a commit
// message" give 5 * 2 + 10 * 3 = 40.
std::uint32_t weight_of(const LostWorkCandidate& c) {
  return static_cast<std::uint32_t>(5 * c.sources.size() + 10 * c.rank_reasons.size());
}

}  // namespace

bool Builder::record(LostWorkSource source, std::string reason) {
  // The set decides whether the reason is kept, so a commit found in three capsules carries only
  // the first capsule's reason and its weight does not grow with repeats.
  const bool is_new = sources.insert(source).second;
  if (is_new) rank_reasons.push_back(std::move(reason));
  return is_new;
}

LostWorkCandidate Builder::into_candidate(const std::string& repository_id) && {
  LostWorkCandidate c;
  // Taken before `oid` is moved from below; the shortened id is a prefix only, the full commit id
  // stays in `c.oid`.
  c.id = "lw-" + oid.substr(0, std::min<std::size_t>(oid.size(), 12));
  c.repository_id = repository_id;
  c.oid = std::move(oid);
  c.subject = std::move(subject);
  c.author = std::move(author);
  // Some evidence, such as a capsule or a sibling worktree, gives no time, so the author date
  // stands in. This must run before the next line moves `commit_time` away.
  c.lost_at = lost_at.empty() ? commit_time : std::move(lost_at);
  c.committed_at = std::move(commit_time);
  c.sources.assign(sources.begin(), sources.end());
  c.rank_reasons = std::move(rank_reasons);
  c.changed_files = changed_files;
  c.additions = additions;
  c.deletions = deletions;
  c.reachable_from = std::move(reachable_from);
  if (dangling_only) c.completeness_note = std::string(kDanglingOnlyNote);
  return c;
}

std::string newer(std::string_view a, std::string_view b) { return std::string(b > a ? b : a); }

void enrich(const GitCli& git, Builder& builder) {
  enrich(git, builder, static_cast<std::int64_t>(git_domain::time::epoch_now()));
}

// Call once per builder: line counts and reasons are added to what is there, so a second call
// would double them.
void enrich(const GitCli& git, Builder& builder, std::int64_t now) {
  if (auto shown = git.run_allow_failure({"show", "-s", "--format=%aI%x00%an%x00%s%x00", builder.oid})) {
    const std::string text = shown->text();
    // If the commit cannot be read, the fields keep what the evidence gave, such as the reflog
    // message as subject.
    if (const auto facts = detail::commit_facts(text); facts && shown->success()) {
      builder.commit_time = std::string(facts->time);
      if (facts->author) builder.author = std::string(*facts->author);
      if (facts->subject) builder.subject = std::string(*facts->subject);
    }
  }

  if (auto numstat = git.run({"show", "--numstat", "-z", "--format=", builder.oid})) {
    for (std::string_view piece : split(numstat->stdout, '\0')) {
      if (piece.empty()) continue;
      const std::string decoded = git_domain::text::utf8_lossy(piece);
      std::string_view rest = decoded;
      // At most three parts: the path itself may hold tabs.
      const std::size_t first_tab = rest.find('\t');
      if (first_tab == std::string_view::npos) continue;  // a moved file's path: counts nothing
      // "12\t3\tsrc/a.cpp" adds 12 and 3 and counts one file; "-\t-\tlogo.png" adds no lines but
      // still counts as a changed file.
      const std::string_view added = rest.substr(0, first_tab);
      rest.remove_prefix(first_tab + 1);
      const std::string_view deleted = rest.substr(0, rest.find('\t'));
      builder.additions += count_of(added);
      builder.deletions += count_of(deleted);
      builder.changed_files += 1;
    }
  }

  if (const auto committed = git_domain::time::parse_iso8601(builder.commit_time)) {
    // Whole days, rounded down: 7 days and 23 hours give 7 and still count as recent, 8 days do
    // not. A commit dated in the future gets age 0.
    const std::int64_t age = now > *committed ? (now - *committed) / kSecondsPerDay : 0;
    if (age <= kRecentDays) builder.rank_reasons.push_back("recent (" + std::to_string(age) + " day(s) old)");
  }
  if (!builder.subject.empty()) {
    builder.rank_reasons.emplace_back("has a commit message");
    if (builder.subject.starts_with("WIP on ")) builder.rank_reasons.emplace_back("stash-shaped merge commit (WIP)");
  }
}

void sort_candidates(std::vector<LostWorkCandidate>& candidates) {
  if (candidates.size() < 2) return;
  // Times compare as text, so a candidate without a commit time sorts last. Both comparisons are
  // strict, as the sort requires; full ties keep the incoming order, which from `discover` is by
  // commit id.
  std::stable_sort(candidates.begin(), candidates.end(), [](const LostWorkCandidate& a, const LostWorkCandidate& b) {
    if (a.committed_at != b.committed_at) return a.committed_at > b.committed_at;
    return weight_of(a) > weight_of(b);
  });
}

}  // namespace lost_work
