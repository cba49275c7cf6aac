#pragma once
// The workspace document: a user's portable workspace (transferable
// settings, catalogue rows, change sets with their repositories, local
// policies) as one JSON value, exported from one installation's app.db and
// imported into another's in one transaction.
//
// What never travels: settings outside the eight transferable groups (the
// update, AI, cloud and telemetry groups stay with the installation, and
// with them every cloud session or token row), retired settings, rows an
// organisation policy owns, and AI feature consents.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_core/settings_service.hpp"
#include "app_store/sqlite.hpp"
#include "app_store/store.hpp"
#include "git_domain/json.hpp"
#include "git_domain/result.hpp"

namespace app_core {

inline constexpr std::int64_t kWorkspaceFormatVersion = 1;
inline constexpr std::string_view kAppVersion = "0.1.18";

inline constexpr std::array<std::string_view, 8> kTransferableSettingGroups{
    "safety", "doctor", "editors", "appearance", "diff-tools", "git-runtime", "notifications", "repo-defaults"};

bool is_transferable_setting_group(std::string_view group);

// What an import wrote and what it left out.
struct WorkspaceImportResult {
  std::uint64_t settings = 0;
  std::uint64_t repositories = 0;
  std::uint64_t change_sets = 0;
  std::uint64_t change_set_repositories = 0;
  std::uint64_t local_policies = 0;
  std::uint64_t skipped_excluded = 0;
  std::uint64_t skipped_locked_by_policy = 0;
  std::uint64_t skipped_invalid_value = 0;

  friend bool operator==(const WorkspaceImportResult&, const WorkspaceImportResult&) = default;
};
git_domain::json::Json to_json(const WorkspaceImportResult& result);

// Reads the five lists under one hold of the connection, so the document is
// one consistent picture.
git_domain::Result<git_domain::json::Json> workspace_export(const app_store::Store& store);

// Filters the setting rows (retired, non-transferable, organisation-owned,
// policy-locked, refused by the value rules) before taking the lock, then
// writes everything in one transaction: either all of the document's rows
// are kept or none.
git_domain::Result<WorkspaceImportResult> workspace_import(const app_store::Store& store,
                                                           const SettingWriteCheck& policy,
                                                           const git_domain::json::Json& document);

// Every row of a constant query as an object keyed by column name.
git_domain::Result<std::vector<git_domain::json::Json>> dump_rows(app_store::Connection& connection,
                                                                  std::string_view query);

// An upsert of each row into `table` on its key, the first `key_columns`
// of `columns`: a stored row with the same key is updated in place, never
// deleted. The table and column names are constants of this program, never
// taken from the document.
git_domain::Result<std::uint64_t> import_rows(app_store::Transaction& transaction,
                                              const git_domain::json::Json& rows, std::string_view table,
                                              const std::vector<std::string_view>& columns, std::size_t key_columns);

// A copy of `member` when it is a list, else an empty list.
git_domain::json::Json json_array(const git_domain::json::Json& value, std::string_view member);

// The database value a JSON value is stored as.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
SqlValue json_to_sql(const git_domain::json::Json& value);

// The member's text when it is not blank (returned untrimmed), else the
// cloud-sync error "the {what} carried no valid {member}".
git_domain::Result<std::string> required_json_string(const git_domain::json::Json& value, std::string_view member,
                                                     std::string_view what);

}  // namespace app_core
