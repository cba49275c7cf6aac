// The detector families: each turns one area of the evidence into findings
// with fixed texts, evidence lines and recovery sources.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "repair_engine/detect.hpp"
#include "readers.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/git_markers.hpp"

namespace repair_engine::detectors {

namespace {

using git_domain::doctor::Confidence;
using git_domain::doctor::EvidenceItem;
using git_domain::doctor::FindingCategory;
using git_domain::doctor::FindingStatus;
using git_domain::doctor::RecoverySource;
using git_domain::doctor::RecoverySourceInfo;
using git_domain::doctor::Severity;
using evidence::EvidencePack;
using git_domain::text::textf;
namespace git_markers = git_domain::git_markers;

constexpr std::string_view kArrow = " \u2192 ";
constexpr std::string_view kEllipsis = "\u2026";

// One recovery-source request: availability, kind, optional note.
struct SourceRequest {
  // Says whether the source can be used in this repository. A source that cannot is still listed
  // in the finding, marked unavailable.
  bool available;
  RecoverySource source;
  std::optional<std::string> note;
};

// The part of a finding that a detector chooses; finding() adds the ids and the status. The
// detectors fill it by position, and several neighbouring fields are plain strings, so reordering
// fields would compile and silently swap texts.
struct Spec {
  FindingCategory category;
  Severity severity;
  Confidence confidence;
  std::string title;
  std::string summary;
  std::vector<EvidenceItem> evidence;
  std::string likely_root_cause;
  std::string impact;
  // Names what the user could lose, such as paths, commits or a branch tip. It stays empty where
  // the problem itself endangers no data.
  std::vector<std::string> at_risk_data;
  std::vector<RecoverySourceInfo> recovery_sources;
  // Ids of the repairs offered for the finding. An empty list means that none is offered and the
  // recovery sources are the only guidance.
  std::vector<std::string> recipe_ids;
};

EvidenceItem item(std::string id, std::string label, std::string value) {
  return EvidenceItem{std::move(id), std::move(label), std::move(value), true};
}

// Keeps the requests in the order given, since that is the order they end up in, and closes the
// list with an Unrecoverable entry marked unavailable. No finding built with this function
// therefore has an empty source list.
std::vector<RecoverySourceInfo> sources(std::vector<SourceRequest> requests) {
  std::vector<RecoverySourceInfo> out;
  out.reserve(requests.size() + 1);
  // `requests` is this function's own copy, so the notes can be moved out of it.
  for (auto& r : requests) out.push_back(RecoverySourceInfo{r.source, r.available, std::move(r.note)});
  out.push_back(RecoverySourceInfo{RecoverySource::Unrecoverable, false,
                                   "nothing is declared unrecoverable without verification"});
  return out;
}

// Turns a Spec into a complete finding, tied to the repository and scan of the input and with
// status Open. The Spec is taken by value so that its strings and lists can be moved instead of
// copied.
DoctorFinding finding(const DetectorInput& input, Spec spec) {
  DoctorFinding f;
  // The id is new for each call: the same problem found by two scans has two ids, so ids cannot be
  // used to match findings between scans.
  f.id = "fnd-" + git_domain::new_uuid_v4();
  f.repository_id = input.repository_id;
  f.scan_id = input.scan_id;
  f.category = spec.category;
  f.severity = spec.severity;
  f.confidence = spec.confidence;
  f.title = std::move(spec.title);
  f.summary = std::move(spec.summary);
  f.evidence = std::move(spec.evidence);
  f.likely_root_cause = std::move(spec.likely_root_cause);
  f.impact = std::move(spec.impact);
  f.at_risk_data = std::move(spec.at_risk_data);
  f.recovery_sources = std::move(spec.recovery_sources);
  f.supported_repair_recipe_ids = std::move(spec.recipe_ids);
  f.status = FindingStatus::Open;
  return f;
}

// An id shorter than seven characters is returned whole, and an empty one stays empty; substr from
// position 0 does not throw.
std::string short_id(std::string_view id) { return std::string(id.substr(0, 7)); }

// The separator goes between items only: "a" and "b" with ", " give "a, b", a single item stands
// alone and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The count is limited to the list's size, so that the end iterator cannot run past the list:
// asking for 10 of 3 items returns 3. The result is a copy, which callers may move from without
// touching the evidence.
std::vector<std::string> first_n(const std::vector<std::string>& items, std::size_t n) {
  return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(n, items.size()))};
}

bool contains(const std::vector<std::string>& items, std::string_view value) {
  return std::find(items.begin(), items.end(), value) != items.end();
}

// The recovery sources whose availability depends on the repository. They only mark sources as
// available or not and have no influence on whether a finding is made.
struct Flags {
  bool capsule;
  bool remote;
  bool sibling;
};

Flags flags_of(const DetectorInput& input) {
  // A single linked worktree is not enough for `sibling`; the count has to reach two.
  return Flags{input.capsule_count != 0, input.has_remotes, input.linked_worktree_count >= 2};
}

// ---- index ---------------------------------------------------------------------

void index_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  // Reports at most one finding: corruption if there is a sign of it, otherwise leftover conflict
  // entries. A missing index gives none.
  const auto& index = ev.index;
  if (!index.present) return;
  // Comparing with `!= false` lets a check that was never made pass; only a check that failed
  // counts against the index. An error from git status is enough by itself, because it shows that
  // git refuses the file whatever the other checks say.
  const bool intact = index.signature_ok != false && index.checksum_ok != false && !index.truncated &&
                      !index.status_error.has_value();
  const Flags f = flags_of(input);
  if (!intact) {
    // The version is missing when the header could not be read, and "?" stands in for it. The
    // entry count is what the parser got through, which for a truncated file may be less than the
    // index once held.
    std::vector<EvidenceItem> items{
        item("idx-version", "Index version", index.version ? std::to_string(*index.version) : "?"),
        item("idx-entries", "Entries parsed", std::to_string(index.entry_count))};
    if (index.status_error) items.push_back(item("idx-error", "git status error", *index.status_error));
    std::vector<std::string> at_risk{"staged changes (intent recoverable from the corrupt file)"};
    // Adds up to ten staged paths after the fixed line. They come from a git status that worked;
    // when status fails, capture_status lists no paths and the fixed line stands alone.
    for (auto& p : first_n(ev.staged_paths, 10)) at_risk.push_back(std::move(p));
    out.push_back(finding(
        input, Spec{FindingCategory::Index, Severity::Critical, Confidence::Confirmed, "The index is corrupt",
                    "The git index fails its signature/checksum verification or is truncated. Plain git commands "
                    "refuse to run.",
                    std::move(items), "Index corruption (checksum/signature/truncation)",
                    "git status, staging, commit, and most daily operations are blocked.", std::move(at_risk),
                    sources({{true, RecoverySource::LocalData, "staged intent is readable from the corrupt file"},
                             {f.capsule, RecoverySource::Capsule, std::nullopt}}),
                    {"repair-index-rebuild"}}));
    // Stops here because counts taken from a damaged index are no basis for the conflict finding
    // below.
    return;
  }
  // Entries in conflict stages are normal while a merge or rebase is under way, and
  // operations_family reports that state. The finding is therefore made only when neither is there
  // to explain them. The number counts entries, so one file with three stages shows as 3.
  if (index.unmerged > 0 && !contains(ev.op_markers, git_markers::kMergeHead.name) && !ev.rebase_dir) {
    out.push_back(finding(
        input,
        Spec{FindingCategory::Index, Severity::Warning, Confidence::High,
             "Unmerged index entries with no operation in progress",
             textf("{} index entries are in conflict stages but no merge/rebase state exists.", index.unmerged),
             {item("idx-unmerged", "Unmerged entries", std::to_string(index.unmerged))},
             "Operation state was lost while conflict stages remain",
             "Committing is blocked until the conflict state is resolved or reset.",
             {},
             sources({{true, RecoverySource::AdvancedManual, std::nullopt}}),
             {}}));
  }
}

// ---- HEAD and refs -----------------------------------------------------------------

void head_refs_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  // Goes from HEAD to the single refs and then to unanchored commits. The parts are independent: a
  // broken HEAD does not stop the refs from being reported, as their state may explain it.
  const Flags f = flags_of(input);
  if (ev.head_problem) {
    // The summary is the text capture_head chose, either a missing file or a HEAD that does not
    // resolve. A HEAD on a branch without commits in a new repository leaves head_problem unset
    // and does not get here.
    out.push_back(finding(
        input, Spec{FindingCategory::HeadRefs, Severity::Critical, Confidence::Confirmed,
                    "HEAD is missing or unresolvable", *ev.head_problem,
                    {item("head", "HEAD content", ev.head_content.value_or("(missing)"))}, "HEAD pointer damage",
                    "The repository cannot determine the current commit at all.", {},
                    sources({{true, RecoverySource::LocalData, "reflog records the last valid HEAD"},
                             {f.capsule, RecoverySource::Capsule, std::nullopt}}),
                    {}}));
  }
  // The branches are exclusive and run from the most basic problem upwards, so a ref has at most
  // one finding: bad content first, then a missing object, then an object of the wrong type.
  for (const auto& ref : ev.refs) {
    if (ref.malformed) {
      // The content is quoted in debug form so that an empty file or control characters show up in
      // the evidence line.
      out.push_back(finding(
          input, Spec{FindingCategory::HeadRefs, Severity::Error, Confidence::Confirmed,
                      textf("Malformed ref: {}", ref.name),
                      textf("{} is zero-length or does not contain a valid object id.", ref.name),
                      {item("ref", "Ref file", textf("{} = {}", ref.name, git_domain::text::debug_quoted(ref.content)))},
                      "Ref file corruption (truncated write or crash)",
                      "Anything resolving this ref fails, including status on affected branches.", {},
                      sources({{true, RecoverySource::LocalData, "reflog records the last valid value"},
                               {f.remote, RecoverySource::Remote, std::nullopt}}),
                      {}}));
    } else if (ref.object_exists == false) {
      // Reached only when the lookup was made and failed. Symbolic refs and refs beyond the
      // examined number have no verdict and pass without a finding. The full id goes into the
      // evidence, while the summary shows seven characters.
      out.push_back(finding(
          input,
          Spec{FindingCategory::ObjectsPacks, Severity::Critical, Confidence::Confirmed,
               textf("Missing object for {}", ref.name),
               textf("{} points at object {}{} which does not exist in the object store.", ref.name,
                           short_id(ref.content), kEllipsis),
               {item("ref-missing", "Missing tip", textf("{}{}{}", ref.name, kArrow, ref.content))},
               "Object loss (pack damage or manual deletion)",
               "The branch/tag is unresolvable; clones and log walks fail.", {},
               sources({{f.remote, RecoverySource::Remote, "object may be fetchable"},
                        {f.sibling, RecoverySource::SiblingClone, std::nullopt},
                        {f.capsule, RecoverySource::Capsule, std::nullopt}}),
               {}}));
    } else if ((ref.name.starts_with("refs/heads/") || ref.name.starts_with("refs/remotes/")) && ref.object_type &&
               *ref.object_type != "commit" && *ref.object_type != "tag") {
      // Applies only to local and remote-tracking branches, since a tag may rightly point at a
      // tree or blob. An annotated tag object is let through along with commits.
      const std::string& type = *ref.object_type;
      out.push_back(finding(
          input,
          Spec{FindingCategory::HeadRefs, Severity::Error, Confidence::Confirmed,
               textf("Ref {} points to a {}", ref.name, type),
               textf("{} points at a {} object, not a commit: branches must point at commits.", ref.name, type),
               {item("ref-type", "Tip object type", textf("{}{}{} ({})", ref.name, kArrow, ref.content, type))},
               "Ref written around Git's validation (manual edit or crash)",
               "Most operations on this ref fail or behave unpredictably.", {},
               sources({{true, RecoverySource::LocalData, "rewrite the ref from reflog evidence"},
                        {f.remote, RecoverySource::Remote, std::nullopt}}),
               {}}));
    }
  }
  // The evidence is filled only when HEAD is detached and resolves to a commit, so no further test
  // of HEAD is needed here.
  if (!ev.unanchored_commits.empty()) {
    std::vector<std::string> lines;
    // One line per commit, such as "1a2b3c4 Fix the parser". The same lines serve twice: joined as
    // the evidence value and singly as the data at risk.
    for (const auto& [oid, subject] : ev.unanchored_commits) lines.push_back(textf("{} {}", short_id(oid), subject));
    out.push_back(finding(
        input,
        Spec{FindingCategory::HeadRefs, Severity::Warning, Confidence::Confirmed,
             "Unanchored commits on a detached HEAD",
             textf("HEAD is detached and {} commit(s) are reachable from no branch. They can silently vanish "
                         "when you switch.",
                         ev.unanchored_commits.size()),
             {item("detached-tips", "Unanchored tips", join(lines, "\n"))},
             "Work committed while detached, never anchored to a branch",
             "These commits are only kept alive by HEAD and the reflog; switching away risks losing them from view.",
             lines,
             sources({{true, RecoverySource::LocalData, "anchor the tip under a branch now"}}),
             {"detached-head-preservation"}}));
  }
}

// ---- interrupted operations -------------------------------------------------------------

DoctorFinding op_finding(const DetectorInput& input, std::string_view recipe_id, std::string title,
                         std::string summary, std::string root_cause, const std::vector<std::string>& blocked) {
  // Dereferenced without a test: collect_findings has already returned when the evidence is null,
  // and this function is reached only through it.
  const EvidencePack& ev = *input.evidence;
  // Lists all the markers found, not just the one behind this finding, so that overlapping
  // operations can be recognised from any of their findings.
  std::vector<std::string> markers = ev.op_markers;
  if (ev.rebase_dir) markers.push_back(*ev.rebase_dir);
  std::vector<std::string> recipes;
  // An empty recipe id stands for "no repair offered" and must not reach the finding as an empty
  // entry.
  if (!recipe_id.empty()) recipes.emplace_back(recipe_id);
  // The conflicted paths, ten at most, are the data at risk. The blocked commands are joined into
  // the impact: "commit" and "checkout" give "commit, checkout are risky or refused while this
  // state persists."
  return finding(input,
                 Spec{FindingCategory::Operations, Severity::Warning, Confidence::Confirmed, std::move(title),
                      std::move(summary), {item("op-markers", "State markers", join(markers, ", "))},
                      std::move(root_cause),
                      textf("{} are risky or refused while this state persists.", join(blocked, ", ")),
                      first_n(ev.conflicted_paths, 10),
                      sources({{true, RecoverySource::LocalData, "abort recovers the pre-operation state"},
                               {input.capsule_count != 0, RecoverySource::Capsule, std::nullopt}}),
                      std::move(recipes)});
}

// The tests are separate and not exclusive, because git can hold several states at once, for
// example a cherry-pick marker during a rebase; each one found gives its own finding. Only merge
// and rebase come with a recipe, the others pass an empty id.
void operations_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  if (contains(ev.op_markers, git_markers::kMergeHead.name)) {
    out.push_back(op_finding(input, "interrupted-merge-recovery", "A merge is in progress",
                             textf("{} exists: a merge stopped mid-way (conflict or interruption).",
                                   git_markers::kMergeHead.name),
                             "Interrupted merge", {"commit", "checkout", "reset"}));
  }
  if (contains(ev.op_markers, git_markers::kCherryPickHead.name)) {
    out.push_back(op_finding(input, "", "A cherry-pick is in progress",
                             textf("{} exists: resolve or abort before other operations.",
                                   git_markers::kCherryPickHead.name),
                             "Interrupted cherry-pick", {"commit", "checkout"}));
  }
  if (contains(ev.op_markers, git_markers::kRevertHead.name)) {
    out.push_back(op_finding(input, "", "A revert is in progress",
                             textf("{} exists: resolve or abort before other operations.", git_markers::kRevertHead.name),
                             "Interrupted revert",
                             {"commit", "checkout"}));
  }
  if (ev.rebase_dir) {
    std::string progress;
    // A total of 0 says nothing about progress, so the step text is left out then. The pair (3, 7)
    // gives " (step 3 of 7)", and an empty string leaves the sentence below intact.
    if (ev.rebase_progress && ev.rebase_progress->second != 0) {
      progress = textf(" (step {} of {})", ev.rebase_progress->first, ev.rebase_progress->second);
    }
    out.push_back(op_finding(input, "interrupted-rebase-recovery", "A rebase is in progress",
                             textf("{} exists{}: the rebase stopped mid-way.", *ev.rebase_dir, progress),
                             "Interrupted rebase", {"commit", "checkout", "reset"}));
  }
  if (contains(ev.op_markers, "BISECT")) {
    out.push_back(op_finding(input, "", "A bisect is in progress",
                             "BISECT state exists: finish it (bisect good/bad) or reset before other history work.",
                             "Interrupted bisect", {"commit", "checkout", "reset"}));
  }
}

// ---- lock files -------------------------------------------------------------------------

// Which processes may hold the locks, by pid and subcommand ("pid 4242: git
// commit"), the first three of them; one that is counted only because it
// cannot be told where it works says why.
std::string holders_text(const EvidencePack& ev) {
  // With five holders the text names three and ends in " and 2 more". The check comes before a
  // holder is added, so exactly three holders produce no such ending.
  std::string out;
  std::size_t shown = 0;
  for (const auto& holder : ev.lock_holders) {
    if (shown == 3) {
      out += textf(" and {} more", ev.lock_holders.size() - shown);
      break;
    }
    // The increment happens after the comparison: the first holder gets no separator, each later
    // one is preceded by "; ".
    if (shown++ > 0) out += "; ";
    out += textf("pid {}: {}", holder.pid, holder.command);
    if (!holder.doubt.empty()) out += textf(" (cannot tell where it works: {})", holder.doubt);
  }
  // The general wording covers a caller that knows of a live process but has no holder listed.
  return out.empty() ? std::string("a git process") : out;
}

// Whether some holder works in this repository for certain; otherwise every
// one of them is counted only because where it works cannot be told.
bool holder_confirmed(const EvidencePack& ev) {
  // An empty list counts as certain, in line with the general wording of holders_text: there is
  // then no holder whose place is in doubt. Otherwise a single holder without doubt is enough.
  return ev.lock_holders.empty() ||
         std::any_of(ev.lock_holders.begin(), ev.lock_holders.end(), [](const auto& h) { return h.doubt.empty(); });
}

// One finding per lock, while the process evidence is shared by all of them: a single live holder
// keeps every lock from being called stale. The age is only shown and decides nothing, so an old
// lock with a live process counts as held and a new one without counts as stale.
void locks_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  for (const auto& lock : ev.locks) {
    if (ev.live_git_process) {
      // Changes only the wording, between a process that works here and one that may. Severity,
      // confidence and the lack of a recipe are the same in both cases, so doubt never leads to a
      // lock being offered for removal.
      const bool confirmed = holder_confirmed(ev);
      std::string summary =
          confirmed ? textf("{} exists ({}s old) but a git process is ALIVE in this repository ({}). It may be "
                            "legitimately held. Nothing was touched.",
                            lock.path, lock.age_secs, holders_text(ev))
                    : textf("{} exists ({}s old) and a git process is ALIVE that may work in this repository ({}). "
                            "It may be legitimately held. Nothing was touched.",
                            lock.path, lock.age_secs, holders_text(ev));
      std::string process_evidence =
          (confirmed ? "git process working in this repository: " : "git process that may work in this repository: ") +
          holders_text(ev);
      // Only a warning of medium confidence, and without a recipe, because taking a lock from a
      // running git process could let two writers damage the index or a ref.
      out.push_back(finding(
          input,
          Spec{FindingCategory::FilesystemEnvironment, Severity::Warning, Confidence::Medium,
               textf("Lock file present: {}", lock.path), std::move(summary),
               {item("lock", "Lock", lock.path), item("lock-proc", "Process evidence", std::move(process_evidence))},
               "Active or crashed git process left a lock behind",
               "Operations on the locked ref/index fail while it persists.", {},
               sources({{true, RecoverySource::AdvancedManual, "verify the process finished, then remove"}}),
               {}}));
    } else {
      // Confirmed rests on the process table as it was when the evidence was captured. A git
      // process started afterwards is not seen here, so whoever carries out the recipe cannot rely
      // on this finding alone.
      out.push_back(finding(
          input,
          Spec{FindingCategory::FilesystemEnvironment, Severity::Error, Confidence::Confirmed,
               textf("Stale lock file: {}", lock.path),
               textf("{} exists ({}s old) and NO git process is alive in this repository. Process evidence says it "
                     "is stale.",
                     lock.path, lock.age_secs),
               {item("lock", "Lock", lock.path),
                item("lock-proc", "Process evidence", "no git process works in this repository (process table)")},
               "Crashed git process left its lock behind", "Operations on the locked ref/index fail until it is removed.",
               {},
               sources({{true, RecoverySource::LocalData, "quarantine restores operations immediately"}}),
               {"stale-lock-quarantine"}}));
    }
  }
}

// ---- worktrees, remotes, upstreams ---------------------------------------------------------

void worktrees_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  // Covers both the worktrees git listed and what capture_worktree_registrations recorded. Healthy
  // entries give nothing; those that are merely prunable are summed up by maintenance_family.
  for (const auto& wt : ev.worktrees) {
    if (wt.link_broken) {
      // Tested before existence, so a broken link is reported once and not a second time as a
      // missing folder. No recipe is attached, since the cure is a manual edit or a prune that the
      // user has to choose.
      out.push_back(finding(
          input,
          Spec{FindingCategory::Worktrees, Severity::Warning, Confidence::Confirmed,
               textf("Worktree .git link is broken: {}", wt.path),
               textf("The registration for {} exists, but the two-way .git link is broken: git hides this "
                           "worktree entirely.",
                           wt.path),
               {item("wt-link", "Registration target", wt.path)}, "The worktree or the repo was moved/edited manually",
               "Git ignores the registration; branch state may look inconsistent.", {},
               sources({{true, RecoverySource::AdvancedManual,
                         "repair the .git/gitdir files by hand, or prune the registration"},
                        {true, RecoverySource::LocalData, "git worktree prune clears dead registrations"}}),
               {}}));
    } else if (!wt.exists) {
      // `exists` was settled at capture time by looking for a directory at the path. The finding
      // cannot tell a move from a deletion, so it names a source for each case.
      out.push_back(finding(
          input,
          Spec{FindingCategory::Worktrees, Severity::Warning, Confidence::Confirmed,
               textf("Worktree moved or deleted: {}", wt.path),
               textf("The registered worktree at {} no longer exists on disk.", wt.path),
               {item("wt", "Registered path", wt.path)}, "The worktree directory was moved or removed outside git",
               "Worktree-aware commands fail or misreport; its branch may appear checked-out.", {},
               sources({{true, RecoverySource::LocalData, "if moved, git worktree repair fixes the registration"},
                        {true, RecoverySource::AdvancedManual, "if deleted, prune the registration explicitly"}}),
               {"moved-worktree-repair"}}));
    }
  }
}

// Handles two kinds of entry in turn: remotes whose URL cannot be right, and branches whose
// upstream does not resolve. Neither contacts a server; the verdicts rest on the captured config
// and refs.
void remotes_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  const Flags f = flags_of(input);
  for (const auto& [name, url] : ev.remotes) {
    if (evidence::remote_url_plausible(url)) continue;
    // Only the remote's name goes into the texts. The URL is left out entirely, although it was
    // redacted at capture. A remote with differing fetch and push URLs can appear twice.
    out.push_back(finding(
        input, Spec{FindingCategory::RemotesTransport, Severity::Warning, Confidence::Confirmed,
                    textf("Invalid remote URL on \"{}\"", name),
                    textf("Remote \"{}\" has an unparseable URL. Fetches and pushes will fail.", name),
                    {item("remote", "Remote", textf("{} (url redacted)", name))},
                    "Remote config was edited by hand or copied between machines",
                    "Fetch/push against this remote fails with transport errors.", {},
                    sources({{true, RecoverySource::AdvancedManual, "fix or remove the remote in git config"}}), {}}));
  }
  for (const auto& up : ev.upstreams) {
    // An upstream also counts as unresolved when its name starts with "-", since capture_upstreams
    // does not hand such a name to git.
    if (up.resolves) continue;
    // Unsetting the upstream is possible without a network, so that source is always available;
    // fetching the ref back is marked available only if the repository has remotes.
    out.push_back(finding(
        input,
        Spec{FindingCategory::RemotesTransport, Severity::Warning, Confidence::Confirmed,
             textf("Invalid upstream on {}", up.branch),
             textf("{} tracks {} which does not resolve (deleted remote branch or stale config).", up.branch,
                         up.upstream),
             {item("upstream", "Configured upstream", textf("{}{}{}", up.branch, kArrow, up.upstream))},
             "The upstream ref was deleted or the remote was reconfigured",
             "Status/push/pull upstream logic misbehaves or errors.", {},
             sources({{true, RecoverySource::LocalData, "unset the upstream"},
                      {f.remote, RecoverySource::Remote, "fetch may restore the remote ref"}}),
             {"invalid-upstream-repair"}}));
  }
}

// ---- submodules, LFS, configuration --------------------------------------------------------

void modules_lfs_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  const Flags f = flags_of(input);
  // All parse errors share one finding, joined with "; ", because they concern a single file and
  // are cured together.
  if (!ev.gitmodules_errors.empty()) {
    out.push_back(finding(
        input, Spec{FindingCategory::Submodules, Severity::Warning, Confidence::Confirmed, "Malformed .gitmodules",
                    textf(".gitmodules does not parse cleanly: {}.", join(ev.gitmodules_errors, "; ")),
                    {item("gitmodules", ".gitmodules", "(present but malformed)")},
                    "The file was hand-edited or merged badly",
                    "Submodule commands fail or misread the submodule set.", {},
                    sources({{true, RecoverySource::AdvancedManual, "fix or regenerate .gitmodules"}}), {}}));
  }
  for (const auto& [path, problem] : ev.lfs_problems) {
    // One flag picks title, summary and root cause, so the three agree. Whatever problem text is
    // not "missing-object" is reported as a malformed pointer.
    const bool missing = problem == "missing-object";
    // Unlike the config entries, LFS problems get one finding per file. The remote source depends
    // on remotes being configured, while restoring the pointer from history is offered in either
    // case.
    out.push_back(finding(
        input,
        Spec{FindingCategory::Lfs, Severity::Warning, Confidence::Confirmed,
             missing ? textf("Missing LFS object for {}", path) : textf("Malformed LFS pointer: {}", path),
             missing ? textf("{} is an LFS pointer whose object is not in .git/lfs. The content cannot be "
                                   "materialized locally.",
                                   path)
                     : textf("{} looks like an LFS pointer but does not parse (bad oid or truncated content).",
                                   path),
             {item("lfs-pointer", "LFS pointer", path)},
             missing ? "LFS object never fetched (or pruned) on this machine" : "Pointer file hand-edited or merged badly",
             "Checkouts/filters smudge to the pointer text or fail outright.", {},
             sources({{f.remote, RecoverySource::Remote, "git lfs fetch may restore the object"},
                      {true, RecoverySource::AdvancedManual, "restore the pointer content from history"}}),
             {}}));
  }
}

// Puts all entries into one finding, whose title gives their number and whose evidence shows the
// first ones.
void config_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  if (ev.risky_config.empty()) return;
  std::vector<EvidenceItem> items;
  // At most ten entries become evidence, but the title uses the full count: with 14 entries it
  // says 14 and shows 10. Each item has the config key as its label and the setting as its value.
  for (std::size_t i = 0; i < ev.risky_config.size() && i < 10; ++i) {
    items.push_back(item("cfg", ev.risky_config[i].first, ev.risky_config[i].second));
  }
  // "entr" is completed to "entry" for one and to "entries" for any other number.
  const std::size_t n = ev.risky_config.size();
  out.push_back(finding(
      input,
      Spec{FindingCategory::ConfigurationIdentity, Severity::Warning, Confidence::Confirmed,
           textf("{} config entr{} execute external programs", n, n == 1 ? "y" : "ies"),
           "This repository's config makes git run external programs (filters, hook paths, helpers, external tools). "
           "App-driven commits never run hooks in v1; other app git operations treat the config as untrusted data.",
           std::move(items),
           "Config copied from another machine or written by a tool, or planted (hostile-repo class, \u00a717.3)",
           "On the terminal, plain git commands would execute these programs.", {},
           sources({{true, RecoverySource::AdvancedManual, "review and remove the config keys listed"}}), {}}));
}

// ---- branch deletions, maintenance ------------------------------------------------------------

void deletions_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  // Works from recorded deletions handed in with the input, not from the evidence, which shows
  // only the refs that exist now. The evidence serves to drop deletions that no longer hold.
  const Flags f = flags_of(input);
  for (const auto& [ref, oid] : input.branch_deletions) {
    // A branch that exists again under the same name, loose or packed, is not reported, whatever
    // commit it points at now.
    const bool present = std::any_of(ev.refs.begin(), ev.refs.end(), [&](const auto& r) { return r.name == ref; });
    if (present) continue;
    // "refs/heads/" is 11 characters long, so "refs/heads/topic" becomes "topic". A name without
    // that prefix is shown in full.
    const std::string branch = ref.starts_with("refs/heads/") ? ref.substr(11) : ref;
    // The text states that the tip is still in the object store, and nothing here looks it up.
    // Whoever fills branch_deletions has to make sure of it, since the recovery recipe builds on
    // that commit. The full id is kept in the evidence, and the short one appears in the texts.
    out.push_back(finding(
        input,
        Spec{FindingCategory::HeadRefs, Severity::Warning, Confidence::High, textf("Branch deleted: {}", branch),
             textf("{} was deleted (recorded by the flight recorder). Its tip {} is still present in the object "
                         "store.",
                         branch, short_id(oid)),
             {item("flight-ref", "Deleted ref", ref), item("flight-tip", "Captured tip", oid),
              item("flight-src", "Source", "flight recorder event (exact time in the timeline)")},
             "External branch deletion",
             "The commits are unreachable from any branch; reflog expiry would eventually hide them.",
             {textf("{} at {}", branch, short_id(oid))},
             sources({{true, RecoverySource::LocalData, "recreate the branch at the captured tip"},
                      {f.capsule, RecoverySource::Capsule, std::nullopt}}),
             {"deleted-branch-recovery"}}));
  }
}

// Everything here is of severity Info: the repository works, only slower or less tidily than it
// could. No recipe is attached to any of these findings.
void maintenance_family(const DetectorInput& input, const EvidencePack& ev, std::vector<DoctorFinding>& out) {
  // 1500 objects are still accepted and 1501 are not. A capped census reports in any case, because
  // its number is where counting stopped and not the total; the summary then adds ", capped".
  if (ev.loose_objects > 1500 || ev.loose_capped) {
    out.push_back(finding(
        input, Spec{FindingCategory::PerformanceMaintenance, Severity::Info, Confidence::High, "Many loose objects",
                    textf("~{} loose objects (estimate{}). Packing improves performance.", ev.loose_objects,
                                ev.loose_capped ? ", capped" : ""),
                    {item("loose", "Loose objects", std::to_string(ev.loose_objects))}, "Accumulated loose objects",
                    "Status and log get slower over time.", {},
                    sources({{true, RecoverySource::LocalData, std::nullopt}}), {}}));
  }
  // Small histories gain little from a commit-graph, so 100 commits or fewer stay silent. So does
  // a count that could not be taken, as it is 0.
  if (!ev.has_commit_graph && ev.commit_count > 100) {
    out.push_back(finding(
        input, Spec{FindingCategory::PerformanceMaintenance, Severity::Info, Confidence::Confirmed, "No commit-graph",
                    "The repository has no commit-graph file; history walks are slower than they need to be.", {},
                    "Derived cache never built", "Log/blame performance on large histories.", {},
                    sources({{true, RecoverySource::LocalData,
                              "`git commit-graph write` is a native derived-cache rebuild"}}),
                    {}}));
  }
  // Only an explicit setting counts. With the key unset the value is unset too, and comparing it
  // with false does not match.
  if (ev.untracked_cache == false) {
    out.push_back(finding(
        input, Spec{FindingCategory::PerformanceMaintenance, Severity::Info, Confidence::High,
                    "Untracked cache disabled", "core.untrackedCache is off; status scans the full worktree every time.",
                    {}, "Configuration default", "Status latency on large trees.", {},
                    sources({{true, RecoverySource::LocalData, std::nullopt}}), {}}));
  }
  // One finding covers all prunable registrations, however many there are. A worktree that is
  // prunable and also gone from disk is reported by worktrees_family in addition.
  if (std::any_of(ev.worktrees.begin(), ev.worktrees.end(), [](const auto& w) { return w.prunable; })) {
    out.push_back(finding(
        input, Spec{FindingCategory::PerformanceMaintenance, Severity::Info, Confidence::Confirmed,
                    "Stale worktree metadata", "Some worktree registrations are prunable (targets gone).", {},
                    "Moved/deleted worktrees left registration metadata", "Worktree listings show dead entries.", {},
                    sources({{true, RecoverySource::LocalData, "native worktree-prune task cleans registration only"}}),
                    {}}));
  }
}

}  // namespace

// Runs the families in a fixed order, and that is also the order of the result, as each family
// only appends and does not read what earlier ones found. Without evidence the result is empty,
// which looks the same as a repository without findings.
std::vector<DoctorFinding> collect_findings(const DetectorInput& input) {
  std::vector<DoctorFinding> out;
  if (input.evidence == nullptr) return out;
  // The families take the evidence by reference from here on, so the object behind the pointer has
  // to outlive this call. The findings hold their own copies of the texts.
  const EvidencePack& ev = *input.evidence;
  index_family(input, ev, out);
  head_refs_family(input, ev, out);
  operations_family(input, ev, out);
  locks_family(input, ev, out);
  worktrees_family(input, ev, out);
  remotes_family(input, ev, out);
  modules_lfs_family(input, ev, out);
  config_family(input, ev, out);
  deletions_family(input, ev, out);
  maintenance_family(input, ev, out);
  return out;
}

}  // namespace repair_engine::detectors
