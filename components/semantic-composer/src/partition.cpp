// Grouping changed paths into proposed commits.

#include "semantic_composer/partition.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "git_domain/text.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace semantic_composer {

namespace {

using git_domain::intelligence::GroupRisk;
using git_domain::text::ascii_lower;

constexpr std::size_t kHeadSampleChars = 80;
constexpr std::uint64_t kLargeFileLines = 400;

constexpr std::string_view kGeneratedWarning =
    "Generated/lockfile content is grouped separately so reviewers see it last (SEM-004).";
constexpr std::string_view kLargeWarning = "This group is large (>400 changed lines); consider splitting it further.";
constexpr std::string_view kOverlapNote = "This change overlaps with another group (shared source/test pair).";

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct Cluster {
  std::string key;
  std::vector<FileFact> files;
  FileCategory category;
};

std::string cluster_key(const FileFact& fact) {
  switch (fact.category) {
    case FileCategory::LockfileOrGenerated: return "chore/lockfiles";
    case FileCategory::Migration: return "db/migrations";
    case FileCategory::Test: return "src/" + dir_of(source_pair_of(fact.path));
    case FileCategory::Source: return "src/" + dir_of(fact.path);
    case FileCategory::Documentation: return "docs";
    case FileCategory::Configuration: return "config";
  }
  return "src/";
}

int rank_of(FileCategory category) {
  switch (category) {
    case FileCategory::Migration: return 0;
    case FileCategory::Test:
    case FileCategory::Source: return 1;
    case FileCategory::Configuration: return 2;
    case FileCategory::Documentation: return 3;
    case FileCategory::LockfileOrGenerated: return 4;
  }
  return 4;
}

GroupRisk risk_of(FileCategory category) {
  switch (category) {
    case FileCategory::Migration: return GroupRisk::High;
    case FileCategory::Source:
    case FileCategory::Configuration: return GroupRisk::Medium;
    default: return GroupRisk::Low;
  }
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}

std::vector<std::string> validation_commands(const Cluster& cluster) {
  if (cluster.category != FileCategory::Test && cluster.category != FileCategory::Source) return {};
  const auto any_path = [&](std::initializer_list<std::string_view> suffixes) {
    return std::any_of(cluster.files.begin(), cluster.files.end(),
                       [&](const FileFact& f) { return ends_with_any(f.path, suffixes); });
  };
  if (any_path({".rs"})) return {std::string(kCargoValidation)};
  if (any_path({".ts", ".tsx", ".js"})) return {std::string(kPnpmValidation)};
  return {};
}

std::string message_prefix(const Cluster& cluster) {
  switch (cluster.category) {
    case FileCategory::LockfileOrGenerated:
    case FileCategory::Configuration: return "chore";
    case FileCategory::Migration: return "feat";
    case FileCategory::Test: return "test";
    case FileCategory::Documentation: return "docs";
    case FileCategory::Source: {
      const bool fix = std::any_of(cluster.files.begin(), cluster.files.end(), [](const FileFact& f) {
        return contains(ascii_lower(f.path), "fix") || contains(f.head_sample, "fix");
      });
      return fix ? "fix" : "feat";
    }
  }
  return "feat";
}

std::string purpose_of(const Cluster& cluster, const std::string& dominant) {
  switch (cluster.category) {
    case FileCategory::LockfileOrGenerated: return "Lockfile/generated artifacts";
    case FileCategory::Migration: return "Database migration";
    case FileCategory::Test: return "Tests for the paired source changes";
    case FileCategory::Source: return "Source changes in " + dominant;
    case FileCategory::Documentation: return "Documentation updates";
    case FileCategory::Configuration: return "Configuration changes";
  }
  return {};
}

}  // namespace

bool is_test_path(std::string_view path) {
  return contains(path, ".test.") || contains(path, ".spec.") || path.ends_with("_test.rs") ||
         path.ends_with("_spec.rs") || contains(path, "/tests/") || contains(path, "__tests__/");
}

std::string dir_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string source_pair_of(std::string_view path) {
  const std::string lower = ascii_lower(path);
  std::size_t at = lower.find(".test.");
  if (at == std::string::npos) at = lower.find(".spec.");
  if (at != std::string::npos) return std::string(path.substr(0, at)) + "." + std::string(path.substr(at + 6));
  if (path.size() > 7 && (lower.ends_with("_test.rs") || lower.ends_with("_spec.rs"))) {
    return std::string(path.substr(0, path.size() - 8)) + ".rs";
  }
  return std::string(path);
}

std::string dominant_path(const std::vector<FileFact>& facts) {
  if (facts.empty()) return "changes";
  std::map<std::string, std::uint64_t> weights;
  for (const FileFact& f : facts) weights[dir_of(source_pair_of(f.path))] += f.additions + f.deletions;
  const std::string* best = nullptr;
  std::uint64_t best_weight = 0;
  for (const auto& [key, weight] : weights) {
    if (best == nullptr || weight >= best_weight) {  // among equals the last key wins
      best = &key;
      best_weight = weight;
    }
  }
  return best->empty() ? "repo root" : *best;
}

FileCategory categorize(std::string_view path, std::string_view head_sample) {
  const std::string lower = ascii_lower(path);
  const std::string_view name = file_name(lower);
  if (ends_with_any(name, {".lock", "-lock.json", "-lock.yaml"}) || contains(lower, ".pb.") ||
      lower.starts_with("dist/") || contains(lower, "/dist/") || contains(head_sample, "generated") ||
      contains(head_sample, "auto-generated") || contains(head_sample, "do not edit")) {
    return FileCategory::LockfileOrGenerated;
  }
  if (lower.starts_with("db/migrations/") || lower.starts_with("migrations/")) return FileCategory::Migration;
  if (is_test_path(lower)) return FileCategory::Test;
  if (lower.ends_with(".md") || lower.starts_with("docs/")) return FileCategory::Documentation;
  if (ends_with_any(name, {".json", ".toml", ".yaml", ".yml", ".ini"})) return FileCategory::Configuration;
  return FileCategory::Source;
}

std::vector<FileFact> gather_facts(const git_domain::RepositoryStatus& status,
                                   const git_native_adapter::GitCli& git) {
  std::vector<FileFact> facts;
  for (const auto* list : {&status.staged, &status.unstaged, &status.untracked}) {
    for (const auto& change : *list) {
      FileFact fact;
      fact.path = change.path;
      fact.additions = change.additions;
      fact.deletions = change.deletions;
      if (auto diff = git_engine::GitEngine::file_diff(git, change.path, change.staged)) {
        for (const auto& hunk : diff->hunks) fact.hunk_ids.push_back(hunk.id);
        if (!diff->hunks.empty() && !diff->hunks.front().lines.empty()) {
          const std::string& first = diff->hunks.front().lines.front().content;
          fact.head_sample = first.substr(0, git_domain::text::char_prefix_bytes(first, kHeadSampleChars));
        }
      }
      fact.category = categorize(fact.path, fact.head_sample);
      facts.push_back(std::move(fact));
    }
  }
  return facts;
}

std::vector<CommitGroupProposal> partition(std::vector<FileFact> facts) {
  std::vector<Cluster> clusters;
  for (FileFact& fact : facts) {
    std::string key = cluster_key(fact);
    auto it = std::find_if(clusters.begin(), clusters.end(), [&](const Cluster& c) { return c.key == key; });
    if (it == clusters.end()) {
      const FileCategory category = fact.category;
      clusters.push_back(Cluster{std::move(key), {}, category});
      it = std::prev(clusters.end());
    }
    it->files.push_back(std::move(fact));
  }
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const Cluster& a, const Cluster& b) { return rank_of(a.category) < rank_of(b.category); });

  std::vector<CommitGroupProposal> groups;
  groups.reserve(clusters.size());
  for (std::size_t n = 0; n < clusters.size(); ++n) {
    const Cluster& cluster = clusters[n];
    const std::string dominant = dominant_path(cluster.files);
    CommitGroupProposal g;
    g.id = "grp-" + std::to_string(n + 1);
    g.purpose = purpose_of(cluster, dominant);
    g.suggested_message = message_prefix(cluster) + ": " + dominant;
    for (const FileFact& f : cluster.files) {
      g.file_paths.push_back(f.path);
      g.hunk_ids.insert(g.hunk_ids.end(), f.hunk_ids.begin(), f.hunk_ids.end());
    }
    for (const auto& earlier : groups) g.depends_on_group_ids.push_back(earlier.id);
    g.validation_commands = validation_commands(cluster);
    g.risk = risk_of(cluster.category);
    if (cluster.category == FileCategory::LockfileOrGenerated) g.warnings.emplace_back(kGeneratedWarning);
    if (std::any_of(cluster.files.begin(), cluster.files.end(),
                    [](const FileFact& f) { return f.additions + f.deletions > kLargeFileLines; })) {
      g.warnings.emplace_back(kLargeWarning);
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

void mark_overlaps(std::vector<CommitGroupProposal>& groups) {
  std::map<std::string, std::set<std::size_t>> by_pair;  // source_pair_of -> groups
  std::map<std::string, std::set<std::size_t>> by_name;  // file name of a non-test path -> groups
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const std::string& path : groups[i].file_paths) {
      by_pair[source_pair_of(path)].insert(i);
      if (!is_test_path(ascii_lower(path))) by_name[std::string(file_name(path))].insert(i);
    }
  }
  std::vector<std::set<std::size_t>> overlaps(groups.size());
  for (const auto& [key, members] : by_pair) {
    for (std::size_t a : members) {
      for (std::size_t b : members) {
        if (a != b) overlaps[a].insert(b);
      }
    }
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const std::string& path : groups[i].file_paths) {
      if (!is_test_path(ascii_lower(path))) continue;
      const std::string source = source_pair_of(path);
      const auto found = by_name.find(std::string(file_name(source)));
      if (found == by_name.end()) continue;
      for (std::size_t j : found->second) {
        if (j == i) continue;
        overlaps[i].insert(j);
        overlaps[j].insert(i);
      }
    }
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (overlaps[i].empty()) continue;
    std::string ids;
    for (std::size_t j : overlaps[i]) {
      if (!ids.empty()) ids += ", ";
      ids += groups[j].id;
    }
    groups[i].warnings.push_back("SEM-003: a source\u2194test pair spans groups (" + ids +
                                 "): commit them together or accept the split explicitly.");
    groups[i].uncertainty_note = std::string(kOverlapNote);
  }
}

}  // namespace semantic_composer
