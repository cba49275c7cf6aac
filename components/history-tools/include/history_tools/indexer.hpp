#pragma once
// The commit search index: for every catalogued repository, its commits in
// the application database (table `indexed_commits`, with the refresh mark
// in `indexer_state`), filled from `git log` in pages of 400 and searched by
// author, date and free words.
//
// A refresh lists every commit the refs reach and reads, page by page, those
// the index does not hold yet; each page is stored in one transaction. Rows
// are never updated or deleted. The indexer keeps nothing in memory; every database
// step takes the connection lock for itself and never holds it while git
// runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_store/store.hpp"
#include "git_domain/record.hpp"
#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace history_tools {

// Commits per page of `git log`, and how many further pages one refresh reads.
inline constexpr std::uint32_t kIndexPageSize = 400;
inline constexpr std::uint32_t kMaxOlderPages = 250;

// A parsed search text. Qualifiers "branch:", "path:", "agent:" and "pr:"
// are recognised (so they are not searched as words) but restrict nothing.
struct SearchQuery {
  std::optional<std::uint64_t> pr;
  std::vector<std::string> terms;  // the free words, in input order
  std::optional<std::string> branch;
  std::optional<std::string> author;
  std::optional<std::string> path;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> agent;

  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

// One search hit.
struct IndexedCommit {
  std::string oid;
  std::string author_name;
  std::string author_email;
  std::string subject;
  std::string message;  // the first line of the body, or empty
  std::string date;     // the author date as git's strict ISO 8601 (%aI)

  friend bool operator==(const IndexedCommit&, const IndexedCommit&) = default;
};

// Splits at white space; "branch:", "author:", "path:", "before:",
// "after:", "agent:" and "pr:" (case-sensitive) set their field to the rest
// of the word, the last one winning; every other word is a term. Never fails.
SearchQuery parse_query(std::string_view text);

class RepoIndexer {
 public:
  explicit RepoIndexer(app_store::Store store) : store_(std::move(store)) {}

  // Brings the index of `repo_id` up to date; gives the number of commit
  // records stored by this call (records the index already had count too).
  // A repository without commits gives 0 and writes nothing.
  [[nodiscard]] git_domain::Result<std::uint64_t> refresh(const git_native_adapter::GitCli& git,
                                                          std::string_view repo_id) const;

  // The indexed commits that match, greatest date text first, at most
  // `limit`. Author and words match literally anywhere in their fields (no
  // character acts as a wildcard); "before:"/"after:" compare the date texts.
  [[nodiscard]] git_domain::Result<std::vector<IndexedCommit>> search(std::string_view repo_id,
                                                                      const SearchQuery& query,
                                                                      std::uint32_t limit) const;

 private:
  app_store::Store store_;
};

}  // namespace history_tools

template <>
struct git_domain::json::RecordTraits<history_tools::IndexedCommit> {
  using R = history_tools::IndexedCommit;
  static constexpr std::string_view name = "IndexedCommit";
  static constexpr auto fields = std::make_tuple(
      field("oid", &R::oid), field("authorName", &R::author_name), field("authorEmail", &R::author_email),
      field("subject", &R::subject), field("message", &R::message), field("date", &R::date));
};
