/*
 * Reads and writes the settings table of the store. settings_get lays the stored rows over the
 * built-in defaults and returns them as JSON groups, while ui_scale reads a single value.
 * settings_write checks a whole patch before it takes the store lock, then applies it in one
 * transaction. All three hold the lock while they use the connection. The two reads replace an
 * unusable retention or scale value with its default in what they return and leave the row as it
 * is.
 */
#include "app_core/settings_service.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "app_store/sqlite.hpp"
#include "git_domain/kvr_error.hpp"

#include "git_domain/fill.hpp"

namespace app_core {

using git_domain::KvrError;
using git_domain::json::Json;

namespace {

struct StoredSetting {
  std::string value;
  std::string source;
};

using SettingMap = std::map<std::pair<std::string, std::string>, StoredSetting>;

KvrError read_failed(const app_store::SqlError& error) {
  return KvrError::store(git_domain::text::fill("settings read failed: {}", {error.message}));
}

// Lets settings_get tell rows already listed with the defaults from extra rows, so no key is
// listed twice.
bool is_default_key(std::string_view group, std::string_view key) {
  for (const auto& d : kSettingDefaults) {
    if (d.group == group && d.key == key) return true;
  }
  return false;
}

Json entry(std::string_view key, std::string_view value, std::string_view source) {
  Json e = Json::object();
  e["key"] = key;
  e["value"] = value;
  e["source"] = source;
  // The lock shown follows from the source alone; no column holds it.
  e["lockedByPolicy"] = source == kSettingSourceOrganizationPolicy;
  return e;
}

}  // namespace

git_domain::Result<Json> settings_get(const app_store::Store& store) {
  KVR_TRY(auto guard, store.lock());
  auto stmt = app_store::Statement::prepare(guard.connection(), "SELECT group_id, key, value, source FROM settings");
  if (!stmt) return git_domain::fail(read_failed(stmt.error()));
  // Rows in the order the table holds them; a row with a NULL or non-text
  // column cannot be shown and is skipped.
  SettingMap stored;
  // The map sorts by group and key, so the order in which rows were read is kept separately.
  std::vector<std::pair<std::string, std::string>> order;
  while (true) {
    auto row = stmt->step();
    if (!row) return git_domain::fail(read_failed(row.error()));
    if (!*row) break;
    auto group = stmt->text(0);
    auto key = stmt->text(1);
    auto value = stmt->text(2);
    auto source = stmt->text(3);
    if (!group || !key || !value || !source) continue;
    auto id = std::make_pair(*group, *key);
    // The first row of a pair wins and a repeat is dropped. Only ids that entered the map join the
    // list, so stored.at below finds every one of them. emplace copies id, which leaves it whole
    // for the move.
    if (stored.emplace(id, StoredSetting{*value, *source}).second) order.push_back(std::move(id));
  }

  // Group ids in ascending byte order; entries in the order added.
  std::map<std::string, Json> groups;
  auto add = [&](std::string_view group, Json e) {
    auto [it, inserted] = groups.try_emplace(std::string(group), Json::array());
    it->second.push_back(std::move(e));
  };

  // Defaults come first, so each of their keys is listed even when the table is empty; a stored
  // row replaces both value and source.
  for (const auto& d : kSettingDefaults) {
    std::string value(d.value);
    std::string source(kSettingSourceDefault);
    if (auto it = stored.find({std::string(d.group), std::string(d.key)}); it != stored.end()) {
      value = it->second.value;
      source = it->second.source;
      // A retention the parser refuses, such as "abc", is shown as the default together with the
      // default's source, so the pair stays consistent.
      if (d.group == "safety" && d.key == "flightRetentionEvents" && !parse_flight_retention(value)) {
        value = std::string(d.value);
        source = std::string(kSettingSourceDefault);
      }
    }
    add(d.group, entry(d.key, value, source));
  }
  for (const auto& id : order) {
    const auto& [group, key] = id;
    // Retired rows stay in the table but are not shown; default keys were added by the loop above.
    if (is_retired_setting(group, key) || is_default_key(group, key)) continue;
    const auto& row = stored.at(id);
    add(group, entry(key, row.value, row.source));
  }

  Json out = Json::array();
  for (auto& [id, entries] : groups) {
    Json g = Json::object();
    g["id"] = id;
    g["titleKey"] = "settings.groups." + id;
    g["entries"] = std::move(entries);
    out.push_back(std::move(g));
  }
  return out;
}

bool is_reserved_setting_group(std::string_view group) {
  return std::find(kReservedSettingGroups.begin(), kReservedSettingGroups.end(), group) !=
         kReservedSettingGroups.end();
}

git_domain::Status settings_write(const app_store::Store& store, const SettingWriteCheck& policy,
                                  const std::vector<git_domain::operations::SettingsWritePatch>& patch) {
  // The whole patch is searched for reserved groups first, so one such entry refuses everything
  // before the policy is asked.
  for (const auto& change : patch) {
    // The cloud session, the account profile and the organisation's policy
    // document (whose locks the policy check enforces) are written by the
    // app alone: a forged document or a removed lock must not come in here.
    if (is_reserved_setting_group(change.group_id)) {
      return git_domain::fail(KvrError::invalid_input(git_domain::text::fill(
          "the settings group \"{}\" is kept by the app itself and cannot be written from settings",
          {change.group_id})));
    }
  }
  for (const auto& change : patch) {
    // The policy is optional. It runs before the value rules, so its refusal is the one reported
    // when both would object.
    if (policy) KVR_TRY_STATUS(policy(change.group_id, change.key, change.value));
    KVR_TRY_STATUS(validate_setting_value(change.group_id, change.key, change.value));
  }
  KVR_TRY(auto guard, store.lock());
  // All of the patch or none of it: a write that fails half way must not
  // leave settings that were meant to change together out of step.
  auto transaction = app_store::Transaction::begin(guard.connection(), app_store::Transaction::Kind::Immediate);
  // The transaction is declared after the guard and so destroyed before it: an early return below
  // ends the transaction while the lock is still held.
  if (!transaction) {
    return git_domain::fail(
        KvrError::store(git_domain::text::fill("cannot write setting: {}", {transaction.error().message})));
  }
  for (const auto& change : patch) {
    // Changes run in patch order, so the last one for a repeated key wins. A write also resets the
    // source to 'global', whatever it was before.
    if (change.value) {
      auto ran = app_store::run(guard.connection(),
                                "INSERT INTO settings (group_id, key, value, source)\n"
                                "VALUES (?1, ?2, ?3, 'global')\n"
                                "ON CONFLICT (group_id, key) DO UPDATE SET value = ?3, source = 'global'",
                                change.group_id, change.key, *change.value);
      if (!ran) return git_domain::fail(KvrError::store(git_domain::text::fill("cannot write setting: {}", {ran.error().message})));
    } else {
      // With the row gone, settings_get shows the default again, or nothing if the key has none.
      // Resetting a key that has no row succeeds too.
      auto ran = app_store::run(guard.connection(), "DELETE FROM settings WHERE group_id = ?1 AND key = ?2",
                                change.group_id, change.key);
      if (!ran) return git_domain::fail(KvrError::store(git_domain::text::fill("cannot reset setting: {}", {ran.error().message})));
    }
  }
  // Success is returned only after the commit, so a caller told of success can rely on the whole
  // patch being stored.
  if (auto committed = transaction->commit(); !committed) {
    return git_domain::fail(
        KvrError::store(git_domain::text::fill("cannot write setting: {}", {committed.error().message})));
  }
  return {};
}

git_domain::Result<appearance::UiScale> ui_scale(const app_store::Store& store) {
  constexpr std::string_view kDefault = "100";
  KVR_TRY(auto guard, store.lock());
  auto stmt = app_store::prepare(guard.connection(), "SELECT value FROM settings WHERE group_id = ?1 AND key = ?2",
                                 "appearance", "uiScale");
  if (!stmt) return git_domain::fail(read_failed(stmt.error()));
  auto row = stmt->step();
  if (!row) return git_domain::fail(read_failed(row.error()));
  std::optional<std::string> value;
  if (*row) {
    if (auto text = stmt->optional_text(0); text) value = *text;
  }
  // A missing row, a NULL or a text the parser refuses falls through to the default; only a failed
  // lock or query is an error.
  if (value) {
    if (auto parsed = appearance::UiScale::parse(*value)) return *parsed;
  }
  // Goes through the same parser, so kDefault must stay within the scale's range or each fallback
  // would return an error.
  return appearance::UiScale::parse(kDefault);
}

}  // namespace app_core
