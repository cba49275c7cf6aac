/*
 * Moves settings, repositories, change sets and local policies between the SQLite store and one
 * JSON document. Export reads the tables under a single lock and turns each row into an object
 * keyed by column name. Import works in two stages: it checks the version, settings, policies and
 * repository records before it locks the store, then writes what passed inside one transaction,
 * parent rows before the rows that name them. Settings and policies that fail a check are skipped,
 * while a bad repository row or a failed write ends the import with an error.
 */
#include "app_core/workspace_transfer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app_core/setting_rules.hpp"
#include "git_domain/collaboration/policy_kinds.hpp"
#include "git_domain/record.hpp"
#include "git_domain/repository.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/log.hpp"
#include "git_domain/text.hpp"
#include "git_domain/time.hpp"

#include "git_domain/fill.hpp"

namespace app_core {

using git_domain::KvrError;
using git_domain::json::Json;

namespace {

namespace log = git_domain::log;

// These lists name the columns an import writes, so a document member outside them is ignored,
// even where the export selects whole rows. Key columns must come first, because import_rows takes
// its key from the front of the list: here that is id alone. The names go into the SQL text as
// they stand and must match the schema.
const std::vector<std::string_view> kRepositoryColumns{"id", "canonical_hash", "json", "last_opened_at"};
const std::vector<std::string_view> kChangeSetColumns{
    "id",          "title",       "owner_json",          "linked_issue_json",   "environment", "phase",
    "shared_with_team", "compensation_plan_json", "release_manifest_id", "branch_template", "created_at", "updated_at"};
// The first two columns together form the key, so a repository can belong to several change sets
// but only once to each.
const std::vector<std::string_view> kChangeSetRepositoryColumns{
    "change_set_id", "repository_id", "base_branch", "working_branch", "worktree_path", "depends_on_json",
    "commits_ahead", "push_state",    "pr_number",   "pr_url",         "ci_state",      "checkpoint_created",
    "position"};
const std::vector<std::string_view> kLocalPolicyColumns{"id",     "scope",      "scope_target", "name",      "document_json",
                                                        "locked", "source",     "created_at",   "updated_at"};

// Why an imported local policy row cannot be stored, or nothing when it is
// one the policy engine can read: every text column a text, a known scope, a
// lock flag of 0 or 1 and a document that is a JSON object.
std::optional<std::string> unusable_policy_row(const Json& row) {
  if (!row.is_object()) return "not an object";
  for (std::string_view column : {"id", "scope", "scope_target", "name", "document_json", "source", "created_at",
                                  "updated_at"}) {
    auto it = row.find(column);
    if (it == row.end() || !it->is_string()) return std::string(column) + " is not a text";
  }
  // The loop above has proved these members present and textual, so at and get_ref cannot throw
  // here.
  const auto& scope = row.at("scope").get_ref<const std::string&>();
  if (!git_domain::json::from_text<git_domain::collaboration::PolicyScope>(scope)) return "unknown scope";
  auto locked = row.find("locked");
  // A missing lock flag passes, but an explicit null, a true or a 1.0 is refused.
  if (locked != row.end() && !(locked->is_number_integer() && (*locked == 0 || *locked == 1))) {
    return "locked is not 0 or 1";
  }
  auto document = git_domain::json::parse(row.at("document_json").get_ref<const std::string&>());
  if (!document || !document->is_object()) return "document is not a JSON object";
  return std::nullopt;
}

// Absent, null and non-text members all come back as an empty string, so one emptiness test is
// enough for a caller: workspace_import drops a setting whose group or key is empty.
std::string text_member(const Json& row, std::string_view name) {
  if (!row.is_object()) return {};
  auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Keeps an absent value apart from an empty text, which text_member cannot do. A null, a number
// such as 5 and a missing member all give nullopt.
std::optional<std::string> optional_text_member(const Json& row, std::string_view name) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Parameter indexes start at 1, as SQLite counts them. The SQLite result code is handed back, and
// the caller reads the message from the connection.
int bind_sql(sqlite3_stmt* stmt, int index, const SqlValue& value) {
  return std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return sqlite3_bind_null(stmt, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(stmt, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(stmt, index, v);
        } else {
          // SQLITE_TRANSIENT makes SQLite copy the text during the call. import_rows passes
          // temporaries that are gone before the statement runs, so a static binding would leave a
          // dangling pointer.
          return sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
      },
      value);
}

// The document's "formatVersion": a non-negative whole number no newer than
// this build understands.
git_domain::Status check_format_version(const Json& document) {
  const std::string_view kNoVersion = "workspace document has no formatVersion";
  if (!document.is_object()) return git_domain::fail(KvrError::invalid_input(kNoVersion));
  auto it = document.find("formatVersion");
  if (it == document.end() || !it->is_number_integer()) return git_domain::fail(KvrError::invalid_input(kNoVersion));
  std::uint64_t version = 0;
  // The JSON library keeps a parsed non-negative number as unsigned and a negative one as signed,
  // and is_number_integer accepts both. Reading each through its own type keeps a huge unsigned
  // version from wrapping to a negative one. So 0 passes and -1 is refused here, while 1.0 was
  // already refused above as a float.
  if (it->is_number_unsigned()) {
    version = it->get<std::uint64_t>();
  } else {
    const auto signed_version = it->get<std::int64_t>();
    if (signed_version < 0) return git_domain::fail(KvrError::invalid_input(kNoVersion));
    version = static_cast<std::uint64_t>(signed_version);
  }
  if (version > static_cast<std::uint64_t>(kWorkspaceFormatVersion)) {
    return git_domain::fail(KvrError::invalid_input(
        git_domain::text::fill("workspace document formatVersion {} is newer than this app understands (1): update Tarnwick "
                     "instead of editing the document down",
                     {std::to_string(version)})));
  }
  return {};
}

// Carries a setting from the checks, which run before the store is locked, to the write inside the
// transaction.
struct QueuedSetting {
  std::string group;
  std::string key;
  std::optional<std::string> value;
  std::string source;
};

}  // namespace

// An exact, case-sensitive match. Export and import both ask it, so a group kept out of exported
// documents is also refused when a document carries it anyway.
bool is_transferable_setting_group(std::string_view group) {
  for (auto g : kTransferableSettingGroups) {
    if (g == group) return true;
  }
  return false;
}

// The first five counts are rows handed to the database, the last three rows passed over. A
// setting without a group or key is in none of them, so the sum can fall short of the document's
// row count.
Json to_json(const WorkspaceImportResult& r) {
  Json out = Json::object();
  out["settings"] = r.settings;
  out["repositories"] = r.repositories;
  out["changeSets"] = r.change_sets;
  out["changeSetRepositories"] = r.change_set_repositories;
  out["localPolicies"] = r.local_policies;
  out["skippedExcluded"] = r.skipped_excluded;
  out["skippedLockedByPolicy"] = r.skipped_locked_by_policy;
  out["skippedInvalidValue"] = r.skipped_invalid_value;
  return out;
}

// Reads a whole query result into memory, one object per row. It takes no lock itself and relies
// on the caller to hold the store's guard, as workspace_export does.
git_domain::Result<std::vector<Json>> dump_rows(app_store::Connection& connection, std::string_view query) {
  auto stmt = app_store::Statement::prepare(connection, query);
  if (!stmt) {
    return git_domain::fail(KvrError::store(git_domain::text::fill("cannot prepare export query: {}", {stmt.error().message})));
  }
  sqlite3_stmt* raw = stmt->handle();
  const int columns = sqlite3_column_count(raw);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(raw, i);
    names.emplace_back(name != nullptr ? name : "");
  }
  std::vector<Json> rows;
  bool first = true;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      // The flag only picks the wording, telling a query that failed at its first step from one
      // that stopped partway. Either way the rows read so far are dropped.
      return git_domain::fail(KvrError::store(
          git_domain::text::fill(first ? "cannot read export rows: {}" : "cannot read export row: {}", {row.error().message})));
    }
    first = false;
    if (!*row) break;
    Json object = Json::object();
    for (int i = 0; i < columns; ++i) {
      Json& cell = object[names[static_cast<std::size_t>(i)]];
      // The type of the stored value decides, not the declared type of the column, since SQLite
      // lets the two differ from row to row.
      switch (sqlite3_column_type(raw, i)) {
        case SQLITE_INTEGER:
          cell = static_cast<std::int64_t>(sqlite3_column_int64(raw, i));
          break;
        case SQLITE_FLOAT: {
          const double v = sqlite3_column_double(raw, i);
          // JSON has no infinity, so a non-finite number is exported as null.
          cell = std::isfinite(v) ? Json(v) : Json(nullptr);
          break;
        }
        case SQLITE_TEXT: {
          // The text is fetched before its length because fetching may convert the value to UTF-8,
          // and the byte count asked for afterwards then matches this buffer. Using that count
          // also keeps text that follows an embedded zero byte.
          const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
          const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, i));
          cell = git_domain::text::utf8_lossy(std::string_view(bytes != nullptr ? bytes : "", size));
          break;
        }
        default:  // NULL, and blobs, which no exported column holds
          cell = nullptr;
          break;
      }
    }
    rows.push_back(std::move(object));
  }
  return rows;
}

git_domain::Result<Json> workspace_export(const app_store::Store& store) {
  // The guard lives until the return, so the five reads share one hold of the lock and other users
  // of that lock cannot change a table between them.
  KVR_TRY(auto guard, store.lock());
  auto& connection = guard.connection();
  // Here and below, sorting by key gives the rows a stable order, so unchanged data is listed the
  // same way in each export.
  KVR_TRY(auto setting_rows, dump_rows(connection, "SELECT group_id, key, value, source FROM settings ORDER BY group_id, key"));
  Json settings = Json::array();
  for (auto& row : setting_rows) {
    // Both are references into the row, so it may be moved into the list only after their last
    // use.
    const auto& group = row["group_id"];
    const auto& key = row["key"];
    if (!group.is_string() || !is_transferable_setting_group(group.get<std::string>())) continue;
    if (key.is_string() && is_retired_setting(group.get<std::string>(), key.get<std::string>())) continue;
    settings.push_back(std::move(row));
  }
  KVR_TRY(auto repositories,
          dump_rows(connection, "SELECT id, canonical_hash, json, last_opened_at FROM repositories ORDER BY id"));
  KVR_TRY(auto change_sets, dump_rows(connection, "SELECT * FROM change_sets ORDER BY id"));
  KVR_TRY(auto change_set_repositories,
          dump_rows(connection, "SELECT * FROM change_set_repositories ORDER BY change_set_id, repository_id"));
  KVR_TRY(auto local_policies, dump_rows(connection, "SELECT * FROM local_policies ORDER BY id"));

  auto list = [](std::vector<Json> rows) {
    Json out = Json::array();
    for (auto& r : rows) out.push_back(std::move(r));
    return out;
  };
  Json document = Json::object();
  document["formatVersion"] = kWorkspaceFormatVersion;
  document["exportedAt"] = git_domain::time::iso_now();
  document["appVersion"] = kAppVersion;
  document["settings"] = std::move(settings);
  document["repositories"] = list(std::move(repositories));
  document["changeSets"] = list(std::move(change_sets));
  document["changeSetRepositories"] = list(std::move(change_set_repositories));
  document["localPolicies"] = list(std::move(local_policies));
  return document;
}

// Builds one statement per row, since the columns a row supplies can differ. The first key_columns
// names form the conflict target and the others the update list: a full repositories row ends in
// ON CONFLICT (id) DO UPDATE SET canonical_hash = excluded.canonical_hash, and so on for the
// remaining two. It neither begins nor commits, so after a failure the rows already written are
// left to the caller's transaction.
git_domain::Result<std::uint64_t> import_rows(app_store::Transaction& transaction, const Json& rows,
                                              std::string_view table, const std::vector<std::string_view>& columns,
                                              std::size_t key_columns) {
  // An upsert on the key: a replace would delete the stored row first, and
  // with it every row that cascades from it (a repository's provider links).
  auto& connection = transaction.connection();
  auto fail_row = [&](const std::string& message) {
    return git_domain::fail(KvrError::store(git_domain::text::fill("cannot import {} row: {}", {table, message})));
  };
  // Columns that must not be null but have a default take the default when
  // the document leaves them out or null, as a fresh row would.
  std::vector<std::string> defaulted;
  {
    // The schema is asked at run time, so a column that gains a default needs no change here. The
    // name notnull is quoted because it is also an SQLite keyword.
    auto info = app_store::Statement::prepare(connection, "SELECT name FROM pragma_table_info(?1) "
                                                          "WHERE \"notnull\" = 1 AND dflt_value IS NOT NULL");
    if (!info) return fail_row(info.error().message);
    if (bind_sql(info->handle(), 1, std::string(table)) != SQLITE_OK) return fail_row(connection.last_error().message);
    for (;;) {
      auto more = info->step();
      if (!more) return fail_row(more.error().message);
      if (!*more) break;
      auto name = info->text(0);
      if (!name) return fail_row(name.error().message);
      defaulted.push_back(std::move(*name));
    }
  }
  std::uint64_t written = 0;
  for (const auto& row : rows) {
    std::vector<Json> cells;
    std::string names;
    std::string placeholders;
    std::string conflict;
    std::string updates;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // A fresh Json is null, so a missing column and an explicit null are treated alike from here
      // on.
      Json cell;
      if (row.is_object()) {
        if (auto it = row.find(columns[i]); it != row.end()) cell = *it;
      }
      const std::string column(columns[i]);
      if (i < key_columns) {
        if (!conflict.empty()) conflict += ", ";
        // A key column stays in the statement even when its cell is null, because the conflict
        // target names it.
        conflict += column;
      } else if (cell.is_null() && std::find(defaulted.begin(), defaulted.end(), column) != defaulted.end()) {
        // Left out of the insert, the column takes its default in a new row. It is left out of the
        // update list as well, so a row that already exists keeps its stored value.
        continue;
      } else {
        if (!updates.empty()) updates += ", ";
        updates += column + " = excluded." + column;
      }
      if (!names.empty()) {
        names += ", ";
        placeholders += ", ";
      }
      names += column;
      cells.push_back(std::move(cell));
      // The number comes from the cells kept so far, not from i. If the third of four columns is
      // skipped, the fourth becomes ?3, which is where the bind loop below puts it.
      placeholders += "?" + std::to_string(cells.size());
    }
    std::string sql = "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + placeholders +
                      ") ON CONFLICT (" + conflict + ") ";
    // An empty SET list would be a syntax error, so when only key columns remain an existing row
    // is left as it is. Such a row still adds to the written count.
    sql += updates.empty() ? "DO NOTHING" : "DO UPDATE SET " + updates;
    auto stmt = app_store::Statement::prepare(connection, sql);
    if (!stmt) return fail_row(stmt.error().message);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (bind_sql(stmt->handle(), static_cast<int>(i + 1), json_to_sql(cells[i])) != SQLITE_OK) {
        return fail_row(connection.last_error().message);
      }
    }
    auto ran = stmt->execute();
    if (!ran) return fail_row(ran.error().message);
    ++written;
  }
  return written;
}

git_domain::Result<WorkspaceImportResult> workspace_import(const app_store::Store& store,
                                                           const SettingWriteCheck& policy, const Json& document) {
  KVR_TRY_STATUS(check_format_version(document));
  WorkspaceImportResult result;

  std::vector<QueuedSetting> queued;
  for (const auto& row : json_array(document, "settings")) {
    QueuedSetting s{text_member(row, "group_id"), text_member(row, "key"), optional_text_member(row, "value"),
                    optional_text_member(row, "source").value_or(std::string(kSettingSourceGlobal))};
    if (s.group.empty() || s.key.empty()) continue;
    // The checks run in a fixed order and a row is counted at the first one it fails. A retired
    // key in a group that is not transferable therefore counts as invalid, not as excluded.
    if (is_retired_setting(s.group, s.key)) {
      ++result.skipped_invalid_value;
      continue;
    }
    if (!is_transferable_setting_group(s.group) || s.source == kSettingSourceOrganizationPolicy) {
      ++result.skipped_excluded;
      continue;
    }
    // Without a policy function no lock is checked, and the row goes straight on to the value
    // check.
    if (policy && !policy(s.group, s.key, s.value)) {
      ++result.skipped_locked_by_policy;
      continue;
    }
    if (auto valid = validate_setting_value(s.group, s.key, s.value); !valid) {
      log::warning("workspace document carries a setting value this build refuses; skipping the row",
                   {{"group", s.group}, {"key", s.key}, {"why", valid.error().to_text()}});
      ++result.skipped_invalid_value;
      continue;
    }
    queued.push_back(std::move(s));
  }

  Json policies = Json::array();
  // json_array returns a copy that lives as long as the loop, so rows can be moved out of it while
  // the caller's document stays untouched.
  for (auto& row : json_array(document, "localPolicies")) {
    if (row.is_object()) {
      auto it = row.find("source");
      // Organization rows are set aside before the usability check, so a malformed one counts as
      // excluded, not as invalid.
      if (it != row.end() && it->is_string() && it->get<std::string>() == "organization") {
        ++result.skipped_excluded;
        continue;
      }
    }
    if (auto why = unusable_policy_row(row)) {
      log::warning("workspace document carries a local policy this build cannot apply; skipping the row",
                   {{"why", *why}});
      ++result.skipped_invalid_value;
      continue;
    }
    policies.push_back(std::move(row));
  }
  // Consents in the document are only counted here; no step below writes them.
  result.skipped_excluded += json_array(document, "aiFeatureConsents").size();

  // Every repository row must be a catalogue record the catalogue can read
  // back: one unreadable row would make every later listing fail.
  const Json repositories = json_array(document, "repositories");
  // One bad row here refuses the whole document, before a transaction is open. The message counts
  // rows from 1, so index 2 is reported as row 3.
  for (std::size_t i = 0; i < repositories.size(); ++i) {
    const Json& row = repositories[i];
    const auto refuse = [&](const std::string& why) {
      return git_domain::fail(KvrError::invalid_input(git_domain::text::fill(
          "the workspace document's repository row {} {}; nothing was imported", {std::to_string(i + 1), why})));
    };
    if (!row.is_object()) return refuse("is not an object");
    const auto id = row.find("id");
    const auto json = row.find("json");
    if (id == row.end() || !id->is_string()) return refuse("has no text id");
    if (json == row.end() || !json->is_string()) return refuse("has no record text");
    auto record = git_domain::json::read_text<git_domain::Repository>(json->get<std::string>());
    if (!record) return refuse("is not a repository record: " + record.error().to_string());
    // The upsert finds its row by the id column while the record itself travels in the json
    // column, so a mismatch would file one repository's record under another's id.
    if (record->id != id->get<std::string>()) return refuse("names another repository in its record");
  }

  KVR_TRY(auto guard, store.lock());
  auto& connection = guard.connection();
  // A deferred transaction takes no database lock at this point; SQLite acquires it when the first
  // statement below needs it.
  auto transaction = app_store::Transaction::begin(connection, app_store::Transaction::Kind::Deferred);
  if (!transaction) {
    return git_domain::fail(
        KvrError::store(git_domain::text::fill("cannot begin import transaction: {}", {transaction.error().message})));
  }
  // These statements use the connection the transaction was begun on, so they are committed
  // together with the rows below. If the document repeats a setting, the later row wins and both
  // are counted.
  for (const auto& s : queued) {
    auto ran = app_store::run(connection,
                              "INSERT INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, ?4)\n"
                              "ON CONFLICT (group_id, key) DO UPDATE SET value = ?3, source = ?4",
                              s.group, s.key, s.value, s.source);
    if (!ran) return git_domain::fail(KvrError::store(git_domain::text::fill("cannot import setting: {}", {ran.error().message})));
    ++result.settings;
  }
  KVR_TRY(result.repositories, import_rows(*transaction, repositories, "repositories", kRepositoryColumns, 1));
  KVR_TRY(result.change_sets,
          import_rows(*transaction, json_array(document, "changeSets"), "change_sets", kChangeSetColumns, 1));
  // Comes after repositories and change sets because its key names a row of each, which a foreign
  // key check would want to find.
  KVR_TRY(result.change_set_repositories,
          import_rows(*transaction, json_array(document, "changeSetRepositories"), "change_set_repositories",
                      kChangeSetRepositoryColumns, 2));
  KVR_TRY(result.local_policies, import_rows(*transaction, policies, "local_policies", kLocalPolicyColumns, 1));
  // Reached only when the writes above succeeded. The counts in the result are returned only if
  // the commit succeeds too.
  if (auto committed = transaction->commit(); !committed) {
    return git_domain::fail(
        KvrError::store(git_domain::text::fill("cannot commit workspace import: {}", {committed.error().message})));
  }
  return result;
}

// A missing member and one that is not an array both count as an empty list, so a document that
// holds only a version and settings still imports.
Json json_array(const Json& value, std::string_view member) {
  if (!value.is_object()) return Json::array();
  auto it = value.find(member);
  if (it == value.end() || !it->is_array()) return Json::array();
  return *it;
}

SqlValue json_to_sql(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return std::monostate{};
    case Json::value_t::boolean:
      return static_cast<std::int64_t>(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // SQLite integers are signed and 64 bits wide. A 7 stays an integer, while
      // 9223372036854775808, one above the largest, becomes a double, and large values like it may
      // lose their last digits.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    default:
      // Arrays and objects are stored as compact JSON text. The replace handler substitutes
      // invalid UTF-8, where the default handler would throw out of the import.
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

git_domain::Result<std::string> required_json_string(const Json& value, std::string_view member,
                                                     std::string_view what) {
  if (value.is_object()) {
    auto it = value.find(member);
    if (it != value.end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      // Trimming serves only this test, and the text is returned with its surrounding spaces. A
      // text of spaces alone is refused just like a missing member.
      if (!git_domain::text::trim(text).empty()) return text;
    }
  }
  return git_domain::fail(KvrError::cloud_sync(git_domain::text::fill("the {} carried no valid {}", {what, member})));
}

}  // namespace app_core
