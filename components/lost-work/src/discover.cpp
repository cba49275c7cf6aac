// Gathering the evidence of lost commits.

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "checkpoint_store/checkpoint_store.hpp"
#include "flight_recorder/flight_recorder.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/refs.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "lost_work/lost_work.hpp"
#include "git_fields.hpp"

namespace lost_work {

namespace {

using git_domain::text::split;

namespace fs = std::filesystem;
using Builders = std::map<std::string, Builder>;
// Commits a live stash entry holds: the entries and their own index and
// untracked-file commits. Git keeps them, so none of them is lost.
using LiveStash = std::set<std::string, std::less<>>;
constexpr std::uint32_t kFlightEventLimit = 100;
constexpr std::size_t kCapsuleLimit = 5;
constexpr std::size_t kFsckCommitLimit = 200;

// The commit exists in the object store. A text that git would read as an
// option is never handed to it.
bool object_exists(const GitCli& git, std::string_view oid) {
  if (oid.empty() || oid.starts_with('-')) return false;
  auto out = git.run_allow_failure({"cat-file", "-t", std::string(oid)});
  return out && out->success();
}

Builder& builder_for(Builders& builders, std::string_view oid) {
  auto [it, inserted] = builders.try_emplace(std::string(oid));
  if (inserted) it->second.oid = it->first;
  return it->second;
}

void head_reflog(const GitCli& git, Builders& builders, const LiveStash& stash) {
  auto out = git.run_allow_failure({"reflog", "-z", "--format=%H %cI %gs", "-n", "40"});
  if (!out) return;
  const std::string text = out->text();
  for (std::string_view line : git_domain::text::terminated(text, '\0')) {
    const auto record = detail::reflog_record(line);
    if (!record || stash.contains(record->oid) || reachable_from_any(git, record->oid)) continue;
    Builder& b = builder_for(builders, record->oid);
    if (b.subject.empty()) b.subject = std::string(record->message);
    b.lost_at = newer(b.lost_at, record->time);
    b.record(LostWorkSource::Reflog, "found in HEAD reflog");
  }
}

// Every commit of the stash list: each entry with its parents (the commit
// it was made on is judged like any other commit, so only its second and
// later parents, the stash's own, are taken).
LiveStash live_stash(const GitCli& git) {
  LiveStash live;
  auto out = git.run_allow_failure({"stash", "list", "-z", "--format=%H %P"});
  if (!out) return live;
  const std::string text = out->text();
  for (std::string_view record : git_domain::text::terminated(text, '\0')) {
    const auto ids = split(record, ' ');
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i == 1 || !detail::is_full_commit_id(ids[i])) continue;
      live.emplace(ids[i]);
    }
  }
  return live;
}

void flight_recorder_moves(const GitCli& git, Builders& builders, const std::string& repository_id,
                           const flight_recorder::FlightRecorder& flight, const LiveStash& stash) {
  auto events = flight.list(repository_id, kFlightEventLimit);
  if (!events) return;
  for (const auto& event : *events) {
    for (const auto& move : event.ref_movements) {
      if (!move.before) continue;
      const std::string& oid = *move.before;
      if (stash.contains(oid) || reachable_from_any(git, oid) || !object_exists(git, oid)) continue;
      Builder& b = builder_for(builders, oid);
      b.lost_at = newer(b.lost_at, event.timestamp);
      b.record(LostWorkSource::FlightRecorder, "deletion recorded by the flight recorder");
    }
  }
}

void kovra_refs(const GitCli& git, Builders& builders) {
  auto out = git.run({"for-each-ref", "--format=%(refname)%00%(objectname)%00%(creatordate:iso8601)", "refs/kovra/"});
  if (!out) return;
  const std::string text = out->text();
  for (std::string_view line : git_domain::text::lines(text)) {
    const auto fields = split(line, '\0');
    if (fields.size() < 3) continue;
    const std::string ref(fields[0]);
    // A checkpoint's hold is its own commit with the checkpoint's commits as
    // parents: those are found through the capsule, not this ref.
    if (git_domain::is_checkpoint_ref(ref)) continue;
    Builder& b = builder_for(builders, fields[1]);
    b.lost_at = newer(b.lost_at, fields[2]);
    b.record(LostWorkSource::KovraTempRef, "preserved under " + ref);
    if (std::find(b.reachable_from.begin(), b.reachable_from.end(), ref) == b.reachable_from.end()) {
      b.reachable_from.push_back(ref);
    }
  }
}

// The repository's refs now: the values of every ref but the checkpoints'
// holds (a commit a ref still names is not lost, whatever reaches it), and
// the names of those holds.
struct RefsNow {
  std::set<std::string, std::less<>> values;
  std::set<std::string, std::less<>> holds;
};

RefsNow refs_now(const GitCli& git) {
  RefsNow out;
  auto listed = git.run_allow_failure({"for-each-ref", "--format=%(objectname) %(refname)"});
  if (!listed || !listed->success()) return out;
  const std::string text = listed->text();
  for (std::string_view line : git_domain::text::lines(text)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view name = line.substr(blank + 1);
    if (git_domain::is_checkpoint_ref(name)) {
      out.holds.emplace(name);
    } else {
      out.values.emplace(line.substr(0, blank));
    }
  }
  return out;
}

// What recent checkpoints keep: the commits a capsule keeps by refs (its
// record), or the heads of the bundle an older capsule carries.
void capsule_bundles(const GitCli& git, Builders& builders, const std::string& repository_id,
                     const checkpoint_store::CheckpointStore& checkpoints, const LiveStash& stash) {
  auto capsules = checkpoints.list(repository_id);
  if (!capsules) return;
  const std::size_t count = std::min(capsules->size(), kCapsuleLimit);
  std::optional<RefsNow> now;
  // Whether each commit looked at is lost: judged once, however many
  // capsules keep it.
  std::map<std::string, bool, std::less<>> lost;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& capsule = (*capsules)[i];
    const std::string reason = "present in capsule \"" + capsule.label + "\"";
    if (auto kept = checkpoints.history_keep(repository_id, capsule.id)) {
      if (!now) now = refs_now(git);
      // Without its hold (deleted outside the program) a kept commit may be
      // gone.
      const bool held = kept->ref && now->holds.contains(*kept->ref);
      for (const std::string& oid : kept->commits) {
        if (now->values.contains(oid) || stash.contains(oid)) continue;
        auto [verdict, fresh] = lost.try_emplace(oid, false);
        if (fresh) verdict->second = (held || object_exists(git, oid)) && !reachable_from_any(git, oid);
        if (verdict->second) builder_for(builders, oid).record(LostWorkSource::Capsule, reason);
      }
      continue;
    }
    const std::optional<fs::path> bundle = checkpoints.own_bundle(repository_id, capsule.id);
    if (!bundle) continue;
    auto out = git.run_allow_failure({"bundle", "list-heads", git_domain::text::utf8_lossy(bundle->string())});
    if (!out) continue;
    const std::string text = out->text();
    for (std::string_view line : git_domain::text::lines(text)) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos) continue;
      const std::string_view oid = line.substr(0, blank);
      if (stash.contains(oid) || !object_exists(git, oid) || reachable_from_any(git, oid)) continue;
      builder_for(builders, oid).record(LostWorkSource::Capsule, reason);
    }
  }
}

// The commits git makes inside a stash entry (its staged changes, "index on
// …", and its untracked files, "untracked files on …") are the entry's
// second and later parents. Once the entry is dropped they are unreachable
// with it, but they are parts of that stash, not finds of their own.
std::set<std::string, std::less<>> parts_of_dropped_stashes(const GitCli& git, const std::vector<std::string>& oids) {
  std::set<std::string, std::less<>> parts;
  if (oids.empty()) return parts;
  std::vector<std::string> args = {"log", "--no-walk=unsorted", "-z", "--format=%H %P%x1f%s"};
  args.insert(args.end(), oids.begin(), oids.end());
  auto out = git.run_allow_failure(args);
  if (!out || !out->success()) return parts;
  const std::string text = out->text();
  std::map<std::string, std::string, std::less<>> subjects;
  std::vector<std::vector<std::string>> parents;
  for (std::string_view record : git_domain::text::terminated(text, '\0')) {
    const std::size_t sep = record.find('\x1f');
    if (sep == std::string_view::npos) continue;
    std::vector<std::string> ids;
    for (std::string_view id : split(record.substr(0, sep), ' ')) {
      if (!id.empty()) ids.emplace_back(id);
    }
    if (ids.empty()) continue;
    subjects.emplace(ids.front(), std::string(record.substr(sep + 1)));
    parents.push_back(std::move(ids));
  }
  for (const auto& ids : parents) {
    for (std::size_t i = 2; i < ids.size(); ++i) {
      auto subject = subjects.find(ids[i]);
      if (subject == subjects.end()) continue;
      if (subject->second.starts_with("index on ") || subject->second.starts_with("untracked files on ")) {
        parts.insert(ids[i]);
      }
    }
  }
  return parts;
}

void fsck_dangling(const GitCli& git, Builders& builders, const LiveStash& stash) {
  auto out = git.run_allow_failure({"fsck", "--unreachable", "--dangling", "--no-progress"});
  if (!out) return;
  const std::string text = out->text();
  std::vector<std::string> found;
  for (std::string_view line : git_domain::text::lines(text)) {
    std::string_view rest;
    if (line.starts_with("unreachable commit ")) {
      rest = line.substr(std::string_view("unreachable commit ").size());
    } else if (line.starts_with("dangling commit ")) {
      rest = line.substr(std::string_view("dangling commit ").size());
    } else {
      continue;
    }
    const std::string_view oid = git_domain::text::trim(rest);
    if (!detail::is_full_commit_id(oid)) continue;
    found.emplace_back(oid);
    if (found.size() >= kFsckCommitLimit) break;
  }
  const auto stash_parts = parts_of_dropped_stashes(git, found);
  for (const std::string& oid : found) {
    if (stash_parts.contains(oid)) continue;
    if (stash.contains(oid) || reachable_from_any(git, oid) || !object_exists(git, oid)) continue;
    Builder& b = builder_for(builders, oid);
    b.record(LostWorkSource::DanglingObject, "unreachable object (fsck)");
    b.dangling_only = b.sources.size() == 1;
  }
}

void sibling_worktrees(const GitCli& git, Builders& builders, const LiveStash& stash) {
  auto out = git.run({"worktree", "list", "--porcelain", "-z"});
  if (!out) return;
  const std::string text = out->text();
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find(std::string_view("\0\0", 2));
    const std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    std::optional<std::string> path;
    std::optional<std::string> head;
    for (std::string_view line : split(record, '\0')) {
      if (line.starts_with("worktree ")) path = std::string(line.substr(9));
      if (line.starts_with("HEAD ")) head = std::string(line.substr(5));
    }
    if (!path || !head) continue;
    auto current = git.run({"rev-parse", "HEAD"});
    const std::string current_head = current ? std::string(git_domain::text::trim(current->text())) : std::string();
    if (*head == current_head || stash.contains(*head) || reachable_from_any(git, *head)) continue;
    builder_for(builders, *head).record(LostWorkSource::SiblingClone, "tip of sibling worktree " + *path);
  }
}

}  // namespace

bool reachable_from_any(const GitCli& git, std::string_view oid) {
  // A text git would read as an option names no commit of ours.
  if (oid.empty() || oid.starts_with('-')) return false;
  for (const char* kind : {"branch", "tag"}) {
    auto out = git.run_allow_failure({kind, "--contains", std::string(oid)});
    if (out && !git_domain::text::trim(out->text()).empty()) return true;
  }
  return false;
}

Result<std::vector<LostWorkCandidate>> discover(const GitCli& git, const std::string& repository_id,
                                                const flight_recorder::FlightRecorder& flight,
                                                const checkpoint_store::CheckpointStore& checkpoints, bool deep) {
  // Under a cancelled runner every source reads as empty, which is not the
  // same as "nothing lost": the search then answers that it was cancelled.
  const auto cancelled = [&git] { return git.cancel_signal().requested(); };
  const auto cancelled_error = [] { return std::unexpected(git_domain::KvrError::cancelled(kSearchCancelledWhat)); };
  Builders builders;
  const LiveStash stash = live_stash(git);
  head_reflog(git, builders, stash);
  flight_recorder_moves(git, builders, repository_id, flight, stash);
  kovra_refs(git, builders);
  capsule_bundles(git, builders, repository_id, checkpoints, stash);
  if (cancelled()) return cancelled_error();
  if (deep) fsck_dangling(git, builders, stash);
  sibling_worktrees(git, builders, stash);
  if (cancelled()) return cancelled_error();

  std::vector<LostWorkCandidate> candidates;
  candidates.reserve(builders.size());
  for (auto& [oid, builder] : builders) {
    if (cancelled()) return cancelled_error();
    enrich(git, builder);
    // A checkpoint's own keep commit (dangling once its checkpoint is gone)
    // is the program's bookkeeping, never the user's work; the commits it
    // held are found as such.
    if (builder.author == "Kovra" && checkpoint_store::is_keep_commit_subject(builder.subject)) continue;
    candidates.push_back(std::move(builder).into_candidate(repository_id));
  }
  if (cancelled()) return cancelled_error();
  sort_candidates(candidates);
  return candidates;
}

}  // namespace lost_work
