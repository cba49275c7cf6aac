// The commit search index over `indexed_commits` and `indexer_state`.

#include "history_tools/indexer.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "git_domain/refs.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"
#include "numbers.hpp"
#include "repo_discovery/sha256.hpp"
#include "words.hpp"

namespace history_tools {

using app_store::Connection;
using app_store::SqlError;
using git_domain::KvrError;
using git_domain::Result;
using git_native_adapter::GitCli;
using git_native_adapter::GitOutput;

namespace {

using git_domain::text::split;

constexpr char kRecordSeparator = '\x1e';
constexpr char kUnitSeparator = '\x1f';

constexpr std::string_view kMarkNewestSql =
    "INSERT INTO indexer_state (repo_id, last_indexed_at, last_indexed_oid) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (repo_id) DO UPDATE SET last_indexed_at = ?2, last_indexed_oid = ?3";
constexpr std::string_view kInsertCommitSql =
    "INSERT OR IGNORE INTO indexed_commits (repo_id, oid, author_name, author_email, subject, message, date, "
    "paths_hash, indexed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kIndexedOidsSql = "SELECT oid FROM indexed_commits WHERE repo_id = ?1";
// The whole list of reachable commit ids (41 or 65 bytes each).
constexpr std::uint64_t kRevListCap = 256ULL * 1024 * 1024;

KvrError store_error(std::string_view what, const SqlError& error) {
  return KvrError::store(std::string(what) + ": " + error.to_string());
}

// The commits given on standard input, each once and in the given order,
// with their changed paths.
std::vector<std::string> log_args() {
  return {"log", "--no-walk=unsorted", "--stdin", "--name-only", "--format=%x1e%H%x1f%an%x1f%ae%x1f%aI%x1f%s%x1f%b"};
}

// Every commit id the repository's refs reach, newest first; what only
// checkpoints keep (and the commits that keep it) is not the user's history.
Result<std::optional<std::vector<std::string>>> reachable_commits(const GitCli& git) {
  KVR_TRY(const GitOutput out, git.run_inner_capped({"rev-list", "--exclude=" + std::string(git_domain::kCheckpointRefPattern), "--all"}, {}, git_native_adapter::kDefaultTimeout,
                                                     true, kRevListCap));
  if (!out.success()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> ids;
  const std::string text = out.text();
  for (std::string_view line : detail::split_lines(text)) {
    line = git_domain::text::trim(line);
    if (!line.empty()) ids.emplace_back(line);
  }
  return std::optional(std::move(ids));
}

Result<std::unordered_set<std::string>> indexed_oids(const app_store::Store& store, std::string_view repo_id) {
  KVR_TRY(app_store::Guard guard, store.lock());
  auto stmt = app_store::prepare(*guard, kIndexedOidsSql, repo_id);
  if (!stmt) return git_domain::fail(store_error("cannot read the index", stmt.error()));
  std::unordered_set<std::string> out;
  for (;;) {
    auto has_row = stmt->step();
    if (!has_row) return git_domain::fail(store_error("cannot read the index", has_row.error()));
    if (!*has_row) break;
    auto oid = stmt->text(0);
    if (!oid) return git_domain::fail(store_error("cannot read the index", oid.error()));
    out.insert(std::move(*oid));
  }
  return out;
}

// Stores the commit records of one log page in one transaction: a page is
// stored whole or not at all. Gives the number of records stored.
Result<std::uint64_t> store_page(const app_store::Store& store, std::string_view repo_id, std::string_view output) {
  KVR_TRY(app_store::Guard guard, store.lock());
  auto transaction = app_store::Transaction::begin(*guard, app_store::Transaction::Kind::Immediate);
  if (!transaction) return git_domain::fail(store_error("cannot index commits", transaction.error()));
  std::uint64_t count = 0;
  for (std::string_view piece : split(output, kRecordSeparator)) {
    piece = git_domain::text::trim(piece);
    if (piece.empty()) continue;
    const std::vector<std::string_view> lines = detail::split_lines(piece);
    const std::vector<std::string_view> fields = split(lines.front(), kUnitSeparator);
    if (fields.size() < 5) continue;

    // The body's further lines and the changed paths; only their digest is
    // kept.
    std::string rest;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (git_domain::text::trim(lines[i]).empty()) continue;
      if (!rest.empty()) rest += '\n';
      rest += lines[i];
    }
    const std::string paths_hash = repo_discovery::sha256::sha256_hex(rest);
    const std::string_view message = fields.size() > 5 ? fields[5] : std::string_view();
    auto inserted = app_store::run(*guard, kInsertCommitSql, repo_id, fields[0], fields[1], fields[2], fields[4],
                                   message, fields[3], paths_hash, git_domain::time::iso_now());
    if (!inserted) return git_domain::fail(store_error("cannot index commit", inserted.error()));
    ++count;
  }
  if (auto committed = transaction->commit(); !committed) {
    return git_domain::fail(store_error("cannot index commits", committed.error()));
  }
  return count;
}

// A query word as a LIKE pattern that matches it literally anywhere: the
// wildcards "%" and "_" and the escape character itself are escaped.
std::string contains_pattern(std::string_view word) {
  std::string out = "%";
  for (char c : word) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

}  // namespace

SearchQuery parse_query(std::string_view text) {
  SearchQuery query;
  struct Qualifier {
    std::string_view prefix;
    std::optional<std::string> SearchQuery::*field;
  };
  static constexpr std::array<Qualifier, 6> kQualifiers{{
      {"branch:", &SearchQuery::branch},
      {"author:", &SearchQuery::author},
      {"path:", &SearchQuery::path},
      {"before:", &SearchQuery::before},
      {"after:", &SearchQuery::after},
      {"agent:", &SearchQuery::agent},
  }};
  for (std::string_view word : detail::split_words(text)) {
    bool qualified = false;
    for (const Qualifier& q : kQualifiers) {
      if (!word.starts_with(q.prefix)) continue;
      query.*(q.field) = std::string(word.substr(q.prefix.size()));
      qualified = true;
      break;
    }
    if (qualified) continue;
    if (word.starts_with("pr:")) {
      query.pr = detail::parse_unsigned<std::uint64_t>(word.substr(3));
      continue;
    }
    query.terms.emplace_back(word);
  }
  return query;
}

Result<std::uint64_t> RepoIndexer::refresh(const GitCli& git, std::string_view repo_id) const {
  // The index is filled by what it lacks: every commit the refs reach that
  // has no row yet, whatever its date or branch, so a commit that lands
  // while a page is read, or on a branch with older dates, is picked up by
  // the next refresh. The lock is never held while git runs.
  KVR_TRY(const auto reachable, reachable_commits(git));
  // No commits yet (or nothing git can list): nothing to index.
  if (!reachable || reachable->empty()) return std::uint64_t{0};
  KVR_TRY(const auto known, indexed_oids(store_, repo_id));
  std::vector<std::string_view> missing;
  for (const auto& id : *reachable) {
    if (!known.contains(id)) missing.push_back(id);
  }

  std::uint64_t total = 0;
  const std::size_t pages_allowed = std::size_t{kMaxOlderPages} + 1;
  for (std::size_t page = 0; page < pages_allowed && page * kIndexPageSize < missing.size(); ++page) {
    std::string input;
    const std::size_t first = page * kIndexPageSize;
    const std::size_t last = std::min(missing.size(), first + kIndexPageSize);
    for (std::size_t i = first; i < last; ++i) {
      input.append(missing[i]);
      input.push_back('\n');
    }
    KVR_TRY(const GitOutput output, git.run_with_input_allow_failure(log_args(), input));
    if (!output.success()) break;
    KVR_TRY(const std::uint64_t stored, store_page(store_, repo_id, output.text()));
    total += stored;
  }

  KVR_TRY(app_store::Guard guard, store_.lock());
  auto marked = app_store::run(*guard, kMarkNewestSql, repo_id, git_domain::time::iso_now(), reachable->front());
  if (!marked) return git_domain::fail(store_error("cannot update indexer state", marked.error()));
  return total;
}

Result<std::vector<IndexedCommit>> RepoIndexer::search(std::string_view repo_id, const SearchQuery& query,
                                                       std::uint32_t limit) const {
  // The statement is assembled from constant pieces and placeholder numbers
  // only; every value of the query is bound.
  std::string sql =
      "SELECT oid, author_name, author_email, subject, message, date FROM indexed_commits WHERE repo_id = ?1";
  std::vector<std::string> values;
  auto add = [&](std::string_view condition, std::string value) {
    const std::string number = std::to_string(values.size() + 2);
    for (std::size_t at = condition.find("{}"); at != std::string_view::npos; at = condition.find("{}")) {
      sql.append(condition.substr(0, at));
      sql.append(number);
      condition.remove_prefix(at + 2);
    }
    sql.append(condition);
    values.push_back(std::move(value));
  };
  if (query.author) {
    add(" AND (author_name LIKE ?{} ESCAPE '\\' OR author_email LIKE ?{} ESCAPE '\\')", contains_pattern(*query.author));
  }
  if (query.before) add(" AND date < ?{}", *query.before);
  if (query.after) add(" AND date > ?{}", *query.after);
  for (const std::string& term : query.terms) {
    add(" AND (subject LIKE ?{} ESCAPE '\\' OR message LIKE ?{} ESCAPE '\\' OR oid LIKE ?{} ESCAPE '\\')",
        contains_pattern(term));
  }
  const int limit_index = static_cast<int>(values.size()) + 2;
  sql += " ORDER BY date DESC LIMIT ?" + std::to_string(limit_index);

  KVR_TRY(app_store::Guard guard, store_.lock());
  auto stmt = app_store::Statement::prepare(*guard, sql);
  if (!stmt) return git_domain::fail(store_error("bad search query", stmt.error()));
  auto bound = stmt->bind(1, repo_id);
  for (std::size_t i = 0; bound && i < values.size(); ++i) bound = stmt->bind(static_cast<int>(i) + 2, values[i]);
  if (bound) bound = stmt->bind(limit_index, static_cast<std::int64_t>(limit));
  if (!bound) return git_domain::fail(store_error("search failed", bound.error()));

  std::vector<IndexedCommit> hits;
  for (;;) {
    auto has_row = stmt->step();
    if (!has_row) return git_domain::fail(store_error("bad index row", has_row.error()));
    if (!*has_row) break;
    IndexedCommit hit;
    for (auto [index, target] : {std::pair{0, &hit.oid}, std::pair{1, &hit.author_name},
                                 std::pair{2, &hit.author_email}, std::pair{3, &hit.subject},
                                 std::pair{4, &hit.message}, std::pair{5, &hit.date}}) {
      auto text = stmt->text(index);
      if (!text) return git_domain::fail(store_error("bad index row", text.error()));
      *target = std::move(*text);
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace history_tools
