#include "fact_tools.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "git_domain/text.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "git_engine_facade/tree_sessions.hpp"

namespace ai_tools {

namespace {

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

// Adds to a running total without wrapping, so a hostile listing cannot
// turn a huge total into a small one.
void add_saturating(std::uint64_t& total, std::uint64_t value) {
  total = value > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + value;
}

// The records of "diff --numstat -z", taken one at a time: "added TAB
// deleted TAB path", or for a rename or copy "added TAB deleted TAB" followed
// by the old and the new path as records of their own. A count that is not
// a number (git's "-" for a binary file) counts 0.
struct NumstatTally {
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::uint64_t files = 0;
  nlohmann::json top_files = nlohmann::json::array();

  void take(std::string_view record) {
    if (rename_) {
      if (!old_path_) {
        old_path_ = std::string(record);
        return;
      }
      add(rename_->first, rename_->second, *old_path_ + " => " + std::string(record));
      rename_.reset();
      old_path_.reset();
      return;
    }
    const std::size_t tab1 = record.find('\t');
    if (tab1 == std::string_view::npos) return;
    const std::size_t tab2 = record.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return;
    const std::uint64_t add_count = parse_unsigned<std::uint64_t>(record.substr(0, tab1)).value_or(0);
    const std::uint64_t del_count = parse_unsigned<std::uint64_t>(record.substr(tab1 + 1, tab2 - tab1 - 1)).value_or(0);
    const std::string_view path = record.substr(tab2 + 1);
    if (path.empty()) {
      rename_ = std::pair{add_count, del_count};
      return;
    }
    add(add_count, del_count, std::string(path));
  }

 private:
  void add(std::uint64_t add_count, std::uint64_t del_count, const std::string& path) {
    add_saturating(additions, add_count);
    add_saturating(deletions, del_count);
    ++files;
    if (top_files.size() < kTopFilesCap) {
      top_files.push_back(nlohmann::json{
          {"additions", add_count}, {"deletions", del_count}, {"path", git_domain::text::utf8_lossy(path)}});
    }
  }

  std::optional<std::pair<std::uint64_t, std::uint64_t>> rename_;
  std::optional<std::string> old_path_;
};

}  // namespace

std::string cap_str(std::string_view text, bool& truncated) {
  if (git_domain::text::char_count(text) <= kSubjectCap) return std::string(text);
  truncated = true;
  std::string out(text.substr(0, git_domain::text::char_prefix_bytes(text, kSubjectCap)));
  out += "\u2026";
  return out;
}

std::string cap_subject(std::string_view subject, bool& truncated) {
  if (git_domain::text::char_count(subject) <= kSubjectCap) return std::string(subject);
  truncated = true;
  std::size_t keep = git_domain::text::char_prefix_bytes(subject, kSubjectCap);
  if (git_domain::text::find_white_space(subject, keep) != keep) {
    // The cut falls inside a word: leave all of it out.
    std::size_t word_start = 0;
    for (std::size_t space = git_domain::text::find_white_space(subject, 0); space < keep;
         space = git_domain::text::find_white_space(subject, space + 1)) {
      word_start = space + 1;
    }
    // The white space found may be a multi-byte character; step past all of it.
    while (word_start < keep && (static_cast<unsigned char>(subject[word_start]) & 0xC0) == 0x80) ++word_start;
    keep = word_start;
  }
  std::string out(subject.substr(0, keep));
  out += "\u2026";
  return out;
}

namespace {

// The author's name and the subject as git stores them, with every control
// character but the tab turned into a blank. The commit reader drops control
// characters for display, which glues the words on either side together
// ("fix\x01ghp_..." becomes "fixghp_..."), and a token glued to a word no
// longer stands at the boundary the secret scanner looks for.
struct NameAndSubject {
  std::string author_name;
  std::string subject;
};

git_domain::Result<NameAndSubject> name_and_subject_with_word_breaks(const GitCli& git, std::string_view oid) {
  KVR_TRY(auto out,
          git.run({"show", "-s", "--no-show-signature", "--format=%an%x00%s", "--end-of-options", std::string(oid)}));
  std::string text = out.text();
  if (text.ends_with('\n')) text.pop_back();
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t' && c != '\0') || b == 0x7F) c = ' ';
  }
  // A name cannot hold a NUL; the first one ends it.
  const std::size_t nul = text.find('\0');
  if (nul == std::string::npos) return NameAndSubject{std::string(), std::move(text)};
  return NameAndSubject{text.substr(0, nul), text.substr(nul + 1)};
}

}  // namespace

git_domain::Result<ToolResult> get_commit_metadata(const GitCli& git, std::string_view oid) {
  KVR_TRY(auto detail, git_engine::GitEngine::show_commit(git, oid));
  KVR_TRY(const NameAndSubject read, name_and_subject_with_word_breaks(git, detail.oid));
  bool truncated = false;
  nlohmann::json parents = nlohmann::json::array();
  for (const auto& parent : detail.parents) parents.push_back(parent);
  nlohmann::json refs = nlohmann::json::array();
  for (const auto& ref : detail.refs) refs.push_back(ref.short_name);
  nlohmann::json facts = nlohmann::json::object();
  facts["authorName"] = read.author_name;
  facts["authoredAt"] = detail.authored_at;
  facts["changedFiles"] = detail.changed_files.size();
  facts["committedAt"] = detail.committed_at;
  facts["isMerge"] = detail.parents.size() > 1;
  facts["oid"] = detail.oid;
  facts["parents"] = std::move(parents);
  facts["refs"] = std::move(refs);
  facts["shortOid"] = detail.short_oid;
  facts["subject"] = cap_subject(read.subject, truncated);
  return ToolResult{"get_commit_metadata", std::move(facts), truncated};
}

std::string_view empty_tree_id(std::string_view oid) {
  return oid.size() == kSha256HexLength ? kEmptyTreeSha256 : kEmptyTreeSha1;
}

ToolResult get_diff_summary(const GitCli& git, std::string_view base, std::string_view head) {
  // The empty tree has no merge base with anything: a root commit's changes
  // are the plain difference from it.
  std::vector<std::string> args{"diff", "--numstat", "-z", "--end-of-options"};
  if (base == kEmptyTreeSha1 || base == kEmptyTreeSha256) {
    args.emplace_back(base);
    args.emplace_back(head);
  } else {
    args.push_back(std::string(base) + "..." + std::string(head));
  }

  // The listing is counted as it streams, so a change of any size gives
  // its true totals; only the first files are kept by name.
  NumstatTally tally;
  git_engine::TreeLimits limits;
  limits.stream_time_limit = git_native_adapter::kDefaultTimeout;
  limits.max_record_bytes = kMaxNumstatRecordBytes;
  const auto streamed = git_engine::GitEngine::stream_records(git, args, limits, [&](std::string_view record) {
    tally.take(record);
    return git_domain::Result<bool>(true);
  });

  nlohmann::json facts = nlohmann::json::object();
  facts["base"] = std::string(base);
  facts["head"] = std::string(head);
  if (!streamed) {
    // Git could not say what changed (an unknown revision, a time-out): the
    // counts are unknown, which is not the same as nothing changed.
    facts["additions"] = nullptr;
    facts["deletions"] = nullptr;
    facts["filesChanged"] = nullptr;
    facts["topFiles"] = nlohmann::json::array();
    return ToolResult{"get_diff_summary", std::move(facts), true};
  }
  facts["additions"] = tally.additions;
  facts["deletions"] = tally.deletions;
  facts["filesChanged"] = tally.files;
  facts["topFiles"] = std::move(tally.top_files);
  return ToolResult{"get_diff_summary", std::move(facts), tally.files > kTopFilesCap};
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
