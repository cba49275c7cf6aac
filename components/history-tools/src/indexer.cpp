// The commit search index over `indexed_commits` and `indexer_state`.

#include "history_tools/indexer.hpp"

#include <algorithm>
#include <array>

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

constexpr std::string_view kStopCommitSql = "SELECT last_indexed_oid FROM indexer_state WHERE repo_id = ?1";
constexpr std::string_view kMarkNewestSql =
    "INSERT INTO indexer_state (repo_id, last_indexed_at, last_indexed_oid) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (repo_id) DO UPDATE SET last_indexed_at = ?2, last_indexed_oid = ?3";
constexpr std::string_view kInsertCommitSql =
    "INSERT OR IGNORE INTO indexed_commits (repo_id, oid, author_name, author_email, subject, message, date, "
    "paths_hash, indexed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM indexed_commits WHERE repo_id = ?1";

KvrError store_error(std::string_view what, const SqlError& error) {
  return KvrError::store(std::string(what) + ": " + error.to_string());
}

std::vector<std::string> log_args(std::optional<std::uint64_t> skip) {
  std::vector<std::string> args{"log",
                                "--all",
                                "--name-only",
                                "--format=%x1e%H%x1f%an%x1f%ae%x1f%aI%x1f%s%x1f%b",
                                "-n",
                                std::to_string(kIndexPageSize)};
  if (skip) args.push_back("--skip=" + std::to_string(*skip));
  return args;
}

// The id of the first commit record of a log page, if it has one.
std::optional<std::string> newest_commit(std::string_view output) {
  for (std::string_view piece : split(output, kRecordSeparator)) {
    piece = git_domain::text::trim(piece);
    if (piece.empty()) continue;
    return std::string(split(detail::first_line(piece), kUnitSeparator).front());
  }
  return std::nullopt;
}

Result<std::optional<std::string>> read_stop_commit(const app_store::Store& store, std::string_view repo_id) {
  KVR_TRY(app_store::Guard guard, store.lock());
  auto stmt = app_store::prepare(*guard, kStopCommitSql, repo_id);
  if (!stmt) return git_domain::fail(store_error("cannot read indexer state", stmt.error()));
  auto has_row = stmt->step();
  if (!has_row) return git_domain::fail(store_error("cannot read indexer state", has_row.error()));
  if (!*has_row) return std::optional<std::string>();
  auto oid = stmt->optional_text(0);
  if (!oid) return git_domain::fail(store_error("cannot read indexer state", oid.error()));
  return std::move(*oid);
}

// Stores the commit records of one log page under one hold of the lock; each
// insert is its own statement. Gives the number of records handled.
Result<std::uint64_t> store_page(const app_store::Store& store, std::string_view repo_id, std::string_view output,
                                 const std::optional<std::string>& stop) {
  KVR_TRY(app_store::Guard guard, store.lock());
  std::uint64_t count = 0;
  for (std::string_view piece : split(output, kRecordSeparator)) {
    piece = git_domain::text::trim(piece);
    if (piece.empty()) continue;
    const std::vector<std::string_view> lines = detail::split_lines(piece);
    const std::vector<std::string_view> fields = split(lines.front(), kUnitSeparator);
    if (fields.size() < 5) continue;
    if (stop && fields[0] == *stop) break;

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
  return count;
}

Result<std::uint64_t> indexed_count(const app_store::Store& store, std::string_view repo_id) {
  KVR_TRY(app_store::Guard guard, store.lock());
  auto stmt = app_store::prepare(*guard, kCountSql, repo_id);
  if (!stmt) return git_domain::fail(store_error("cannot count index", stmt.error()));
  auto has_row = stmt->step();
  if (!has_row) return git_domain::fail(store_error("cannot count index", has_row.error()));
  if (!*has_row) return std::uint64_t{0};
  auto value = stmt->int64(0);
  if (!value) return git_domain::fail(store_error("cannot count index", value.error()));
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0));
}

std::uint64_t repository_commit_count(const GitCli& git) {
  auto output = git.run_allow_failure({"rev-list", "--count", "--all"});
  if (!output) return 0;
  return detail::parse_unsigned<std::uint64_t>(git_domain::text::trim(output->text())).value_or(0);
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
  // The lock is released again before git runs.
  KVR_TRY(const std::optional<std::string> stop, read_stop_commit(store_, repo_id));

  KVR_TRY(const GitOutput newest, git.run_allow_failure(log_args(std::nullopt)));
  // No commits yet (or nothing git can list): nothing to index.
  if (!newest.success()) return std::uint64_t{0};
  const std::string newest_text = newest.text();

  if (auto oid = newest_commit(newest_text)) {
    KVR_TRY(app_store::Guard guard, store_.lock());
    auto marked = app_store::run(*guard, kMarkNewestSql, repo_id, git_domain::time::iso_now(), *oid);
    if (!marked) return git_domain::fail(store_error("cannot update indexer state", marked.error()));
  }
  KVR_TRY(std::uint64_t total, store_page(store_, repo_id, newest_text, stop));

  const std::uint64_t commits = repository_commit_count(git);
  // Where the next older page starts. Normally that is the number of
  // indexed commits; when the index holds commits out of log order (a
  // fetched branch with older dates, say) a page can consist of commits
  // already indexed, and the walk then moves on past it instead of reading
  // the same page again.
  std::uint64_t next_skip = 0;
  for (std::uint32_t page = 0; page < kMaxOlderPages; ++page) {
    KVR_TRY(const std::uint64_t indexed, indexed_count(store_, repo_id));
    if (indexed >= commits) break;
    const std::uint64_t skip = std::max(indexed, next_skip);
    KVR_TRY(const GitOutput older, git.run_allow_failure(log_args(skip)));
    if (!older.success()) break;
    KVR_TRY(const std::uint64_t stored, store_page(store_, repo_id, older.text(), std::nullopt));
    if (stored == 0) break;
    total += stored;
    next_skip = skip + stored;
  }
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
  if (query.author) add(" AND (author_name LIKE ?{} OR author_email LIKE ?{})", "%" + *query.author + "%");
  if (query.before) add(" AND date < ?{}", *query.before);
  if (query.after) add(" AND date > ?{}", *query.after);
  for (const std::string& term : query.terms) {
    add(" AND (subject LIKE ?{} OR message LIKE ?{} OR oid LIKE ?{})", "%" + term + "%");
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
