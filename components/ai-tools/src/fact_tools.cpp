#include "ai_tools/fact_tools.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_engine/git_engine.hpp"

namespace ai_tools {

namespace {

using git_domain::text::split;
using git_native_adapter::GitCli;

// Revisions are passed after "--end-of-options" so a revision text that
// starts with "-" is never read as an option.

// An unsigned decimal with an optional leading "+"; anything else is none.
template <class U>
std::optional<U> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  U value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string stdout_of(const git_domain::Result<git_native_adapter::GitOutput>& run) {
  return run ? run->text() : std::string();
}

std::uint32_t count_of(const GitCli& git, std::string range) {
  auto run = git.run_allow_failure({"rev-list", "--count", "--end-of-options", std::move(range)});
  const std::string out = stdout_of(run);
  return parse_unsigned<std::uint32_t>(git_domain::text::trim(out)).value_or(0);
}

}  // namespace

std::string cap_str(std::string_view text, bool& truncated) {
  if (git_domain::text::char_count(text) <= kSubjectCap) return std::string(text);
  truncated = true;
  std::string out(text.substr(0, git_domain::text::char_prefix_bytes(text, kSubjectCap)));
  out += "\u2026";
  return out;
}

git_domain::Result<ToolResult> get_commit_metadata(const GitCli& git, std::string_view oid) {
  KVR_TRY(auto detail, git_engine::GitEngine::show_commit(git, oid));
  bool truncated = false;
  nlohmann::json parents = nlohmann::json::array();
  for (const auto& parent : detail.parents) parents.push_back(parent);
  nlohmann::json refs = nlohmann::json::array();
  for (const auto& ref : detail.refs) refs.push_back(ref.short_name);
  nlohmann::json facts = nlohmann::json::object();
  facts["authorName"] = detail.author.name;
  facts["authoredAt"] = detail.authored_at;
  facts["changedFiles"] = detail.changed_files.size();
  facts["committedAt"] = detail.committed_at;
  facts["isMerge"] = detail.parents.size() > 1;
  facts["oid"] = detail.oid;
  facts["parents"] = std::move(parents);
  facts["refs"] = std::move(refs);
  facts["shortOid"] = detail.short_oid;
  facts["subject"] = cap_str(detail.subject, truncated);
  return ToolResult{"get_commit_metadata", std::move(facts), truncated};
}

ToolResult get_diff_summary(const GitCli& git, std::string_view base, std::string_view head) {
  std::string range(base);
  range += "...";
  range += head;
  const std::string out = stdout_of(git.run_allow_failure({"diff", "--numstat", "--end-of-options", range}));

  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  nlohmann::json files = nlohmann::json::array();
  std::size_t file_count = 0;
  for (std::string_view line : split(out, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto fields = split(line, '\t');
    if (fields.size() < 3) continue;
    const std::uint64_t add = parse_unsigned<std::uint64_t>(fields[0]).value_or(0);
    const std::uint64_t del = parse_unsigned<std::uint64_t>(fields[1]).value_or(0);
    additions += add;
    deletions += del;
    ++file_count;
    if (files.size() < kTopFilesCap) {
      files.push_back(nlohmann::json{{"additions", add}, {"deletions", del}, {"path", std::string(fields[2])}});
    }
  }
  nlohmann::json facts = nlohmann::json::object();
  facts["additions"] = additions;
  facts["base"] = std::string(base);
  facts["deletions"] = deletions;
  facts["filesChanged"] = file_count;
  facts["head"] = std::string(head);
  facts["topFiles"] = std::move(files);
  return ToolResult{"get_diff_summary", std::move(facts), file_count > kTopFilesCap};
}

ToolResult get_branch_relationship(const GitCli& git, std::string_view base, std::string_view branch) {
  const std::string b(base);
  const std::string br(branch);
  nlohmann::json merge_base = nullptr;
  if (auto run = git.run_allow_failure({"merge-base", "--end-of-options", b, br}); run && run->success()) {
    const std::string text = run->text();
    const std::string_view trimmed = git_domain::text::trim(text);
    merge_base = std::string(trimmed.substr(0, 8));
  }
  auto ancestor = git.run_allow_failure({"merge-base", "--is-ancestor", "--end-of-options", b, br});
  const bool base_is_ancestor = ancestor && ancestor->success();
  const std::uint32_t ahead = count_of(git, b + ".." + br);
  const std::uint32_t behind = count_of(git, br + ".." + b);

  nlohmann::json facts = nlohmann::json::object();
  facts["ahead"] = ahead;
  facts["base"] = b;
  facts["baseIsAncestor"] = base_is_ancestor;
  facts["behind"] = behind;
  facts["branch"] = br;
  facts["mergeBase"] = std::move(merge_base);
  return ToolResult{"get_branch_relationship", std::move(facts), false};
}

}  // namespace ai_tools
