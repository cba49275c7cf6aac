// The flight event store over the `flight_events` table.

#include "flight_recorder/store.hpp"

#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <limits>

#include "git_domain/json.hpp"
#include "git_domain/record.hpp"
#include "git_domain/time.hpp"
#include "operation_journal/journal.hpp"

namespace flight_recorder::store {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::flight::AttributionConfidence;
using git_domain::flight::FlightDomain;
using git_domain::flight::FlightEventType;
using git_domain::flight::FlightInitiator;
using git_domain::flight::FlightOutcome;
using git_domain::operations::OperationOrigin;
using git_domain::operations::OperationStatus;
using git_domain::operations::OperationType;
using git_domain::operations::RefMovement;

namespace {

// row_to_event reads these columns by position, 0 for id up to 18 for attributed_command. A column
// added or moved here has to be followed there.
constexpr std::string_view kSelectColumns =
    "SELECT id, repository_id, timestamp, origin, initiator, attribution_confidence, type, title, detail, "
    "operation_id, operation_type, agent_session_id, checkpoint_id, ref_movements_json, before_state_hash, "
    "after_state_hash, restorable_domains_json, outcome, attributed_command FROM flight_events ";

// Newest first: retention_sweep relies on this order to keep the front of the list, and
// recent_app_events to scan the latest rows.
const std::string kListSql = std::string(kSelectColumns) +
                             "WHERE repository_id = ?1 ORDER BY timestamp DESC, rowid DESC LIMIT ?2";
// Asks for both ids, so an event of another repository reads as not found.
const std::string kGetSql = std::string(kSelectColumns) + "WHERE id = ?1 AND repository_id = ?2";

// Time stamps have whole seconds; the row id keeps the order of insertion
// among the events of one second (a random event id would shuffle them).
constexpr std::string_view kNewestSql =
    "SELECT timestamp, type, title, ref_movements_json, operation_id FROM flight_events WHERE repository_id = ?1 "
    "ORDER BY timestamp DESC, rowid DESC LIMIT 1";
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM flight_events WHERE repository_id = ?1";
// Column order, placeholder numbers and the binds in insert have to agree. pinned comes last and
// is not among the selected columns; is_exempt reads it with a statement of its own.
constexpr std::string_view kInsertSql =
    "INSERT INTO flight_events (id, repository_id, timestamp, origin, initiator, attribution_confidence, type, "
    "title, detail, operation_id, operation_type, agent_session_id, checkpoint_id, ref_movements_json, "
    "before_state_hash, after_state_hash, restorable_domains_json, outcome, attributed_command, pinned) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20)";
// The event itself stays. The domains become an empty JSON list rather than NULL, because
// row_to_event requires text there.
constexpr std::string_view kDetachSql =
    "UPDATE flight_events SET checkpoint_id = NULL, restorable_domains_json = '[]' WHERE checkpoint_id = ?1";
constexpr std::string_view kPinnedSql = "SELECT pinned FROM flight_events WHERE id = ?1";
constexpr std::string_view kDeleteSql = "DELETE FROM flight_events WHERE id = ?1";

// Serves as the limit of a listing that should not be cut short.
constexpr std::uint32_t kAllEvents = std::numeric_limits<std::uint32_t>::max();

template <class E>
std::string enum_str(E value) {
  return std::string(git_domain::json::to_text(value));
}

// The stored text read back as the JSON string of the enumeration, so a
// stored value is accepted exactly when the JSON form would be.
template <class E>
Result<E> parse_enum(const std::string& text) {
  auto read = git_domain::json::read_text<E>("\"" + text + "\"");
  if (!read) {
    return git_domain::fail(KvrError::store("corrupt enum value \"" + text + "\": " + read.error().to_string()));
  }
  return *read;
}

// The writer may throw; the exception is turned into a store error here so that callers deal with
// Result alone.
template <class T>
Result<std::string> json(const T& value) {
  try {
    return git_domain::json::write_text(value);
  } catch (const std::exception& error) {
    return git_domain::fail(KvrError::store(std::string("cannot serialize: ") + error.what()));
  }
}

// An optional text column: NULL, or a value of another type, reads as absent.
std::optional<std::string> loose_text(const app_store::Statement& row, int index) {
  // The type has to be asked before the text is read: SQLite leaves its answer undefined once a
  // value has been converted.
  if (sqlite3_column_type(row.handle(), index) != SQLITE_TEXT) return std::nullopt;
  auto value = row.text(index);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<std::string> required_text(const app_store::Statement& row, int index) {
  auto value = row.text(index);
  if (!value) return git_domain::fail(KvrError::store("bad flight row: " + value.error().to_string()));
  return std::move(*value);
}

// Decodes the current row, so it has to run before the statement steps on. The first bad required
// column, unknown enumeration text or malformed JSON fails the whole row; only the optional text
// columns tolerate a wrong type.
Result<FlightEvent> row_to_event(const app_store::Statement& row) {
  FlightEvent event;
  KVR_TRY(event.id, required_text(row, 0));
  KVR_TRY(event.repository_id, required_text(row, 1));
  KVR_TRY(event.timestamp, required_text(row, 2));
  KVR_TRY(const std::string origin, required_text(row, 3));
  KVR_TRY(const std::string initiator, required_text(row, 4));
  KVR_TRY(const std::string confidence, required_text(row, 5));
  KVR_TRY(const std::string type, required_text(row, 6));
  KVR_TRY(event.title, required_text(row, 7));
  KVR_TRY(event.origin, parse_enum<OperationOrigin>(origin));
  KVR_TRY(event.initiator, parse_enum<FlightInitiator>(initiator));
  KVR_TRY(event.attribution_confidence, parse_enum<AttributionConfidence>(confidence));
  KVR_TRY(event.type, parse_enum<FlightEventType>(type));

  event.detail = loose_text(row, 8);
  event.operation_id = loose_text(row, 9);
  // Absent is fine and leaves the field unset, but a text that is present has to be a known
  // operation type.
  if (auto operation_type = loose_text(row, 10)) {
    KVR_TRY(event.operation_type, parse_enum<OperationType>(*operation_type));
  }
  event.agent_session_id = loose_text(row, 11);
  event.checkpoint_id = loose_text(row, 12);

  // Required even for an event that moved no ref: such a row holds an empty JSON list, not NULL.
  KVR_TRY(const std::string movements, required_text(row, 13));
  auto read_movements = git_domain::json::read_text<std::vector<RefMovement>>(movements);
  if (!read_movements) {
    return git_domain::fail(
        KvrError::store("corrupt ref movements in flight event: " + read_movements.error().to_string()));
  }
  event.ref_movements = std::move(*read_movements);
  KVR_TRY(event.before_state_hash, required_text(row, 14));
  KVR_TRY(event.after_state_hash, required_text(row, 15));
  KVR_TRY(const std::string domains, required_text(row, 16));
  auto read_domains = git_domain::json::read_text<std::vector<FlightDomain>>(domains);
  if (!read_domains) {
    return git_domain::fail(
        KvrError::store("corrupt restorable domains in flight event: " + read_domains.error().to_string()));
  }
  event.restorable_domains = std::move(*read_domains);
  if (auto outcome = loose_text(row, 17)) {
    KVR_TRY(event.outcome, parse_enum<FlightOutcome>(*outcome));
  }
  event.attributed_command = loose_text(row, 18);
  return event;
}

// The prefixes passed in end with a colon and a space, so the SQLite error is appended directly.
KvrError sql_failure(std::string_view what, const app_store::SqlError& error) {
  return KvrError::store(std::string(what) + error.to_string());
}

// Relies on the declaration order of OperationStatus: whatever is declared before Succeeded counts
// as unfinished. Reordering the enumeration would change which events the sweep spares.
bool unfinished(OperationStatus status) { return status < OperationStatus::Succeeded; }

}  // namespace

// Compares the event with the newest row of its repository and nothing older. If A, B and A arrive
// within the window, the second A is stored, because B is the newest by then. The lock is released
// on return, and insert takes it again for writing.
Result<bool> FlightStore::is_duplicate(const FlightEvent& event, const std::string& ref_movements_json) const {
  KVR_TRY(auto guard, store_.lock());
  constexpr std::string_view kWhat = "cannot dedupe flight events: ";
  auto statement = app_store::Statement::prepare(*guard, kNewestSql);
  if (!statement) return git_domain::fail(sql_failure(kWhat, statement.error()));
  if (auto bound = statement->bind(1, event.repository_id); !bound) {
    return git_domain::fail(sql_failure(kWhat, bound.error()));
  }
  auto has_row = statement->step();
  if (!has_row) return git_domain::fail(sql_failure(kWhat, has_row.error()));
  if (!*has_row) return false;
  std::array<std::string, 4> columns;
  for (int i = 0; i < 4; ++i) {
    auto value = statement->text(i);
    if (!value) return git_domain::fail(sql_failure(kWhat, value.error()));
    columns[static_cast<std::size_t>(i)] = std::move(*value);
  }
  // Events of two operations are two events however alike they look.
  std::optional<std::string> stored_operation;
  // The operation id may be NULL, so it is read apart from the four columns that must have text.
  if (sqlite3_column_type(statement->handle(), 4) != SQLITE_NULL) {
    auto value = statement->text(4);
    if (!value) return git_domain::fail(sql_failure(kWhat, value.error()));
    stored_operation = std::move(*value);
  }
  // Two absent ids are equal, so events without an operation go on to the remaining comparisons.
  if (stored_operation != event.operation_id) return false;
  const auto& [stored_timestamp, stored_type, stored_title, stored_movements] = columns;
  if (stored_type != enum_str(event.type)) return false;
  if (stored_title != event.title) return false;
  // Compared as text, which works because the stored column was written by the same serializer
  // that produced the argument.
  if (stored_movements != ref_movements_json) return false;
  const auto stored_at = git_domain::time::parse_iso8601(stored_timestamp);
  const auto event_at = git_domain::time::parse_iso8601(event.timestamp);
  // When either time cannot be parsed the distance is unknown, and the event is stored rather than
  // dropped.
  if (!stored_at || !event_at) return false;
  // The distance counts in both directions, so a clock set back a little does not defeat the
  // check. A distance of exactly the window still makes a duplicate.
  return std::llabs(*stored_at - *event_at) <= kDuplicateWindowSeconds;
}

// Returns the id of the stored event, or an empty optional when it repeats the newest row; callers
// have to tell that apart from an error. The movements are serialized first because the duplicate
// check compares that text, and the same text is then written.
Result<std::optional<std::string>> FlightStore::insert(const FlightEvent& event) const {
  KVR_TRY(const std::string movements, json(event.ref_movements));
  KVR_TRY(const bool duplicate, is_duplicate(event, movements));
  if (duplicate) return std::optional<std::string>();

  KVR_TRY(const std::string domains, json(event.restorable_domains));
  std::optional<std::string> operation_type;
  if (event.operation_type) operation_type = enum_str(*event.operation_type);
  std::optional<std::string> outcome;
  if (event.outcome) outcome = enum_str(*event.outcome);

  KVR_TRY(auto guard, store_.lock());
  constexpr std::string_view kWhat = "cannot record flight event: ";
  auto statement = app_store::Statement::prepare(*guard, kInsertSql);
  if (!statement) return git_domain::fail(sql_failure(kWhat, statement.error()));
  auto& s = *statement;
  // The initializers run in order, and their results are checked together below before the
  // statement executes, so a failed bind never leads to a partly filled row.
  const app_store::SqlStatus binds[] = {
      s.bind(1, event.id),
      s.bind(2, event.repository_id),
      s.bind(3, event.timestamp),
      s.bind(4, enum_str(event.origin)),
      s.bind(5, enum_str(event.initiator)),
      s.bind(6, enum_str(event.attribution_confidence)),
      s.bind(7, enum_str(event.type)),
      s.bind(8, event.title),
      s.bind(9, event.detail),
      s.bind(10, event.operation_id),
      s.bind(11, operation_type),
      s.bind(12, event.agent_session_id),
      s.bind(13, event.checkpoint_id),
      s.bind(14, movements),
      s.bind(15, event.before_state_hash),
      s.bind(16, event.after_state_hash),
      s.bind(17, domains),
      s.bind(18, outcome),
      s.bind(19, event.attributed_command),
      s.bind(20, std::int64_t{0}),
  };
  for (const auto& bound : binds) {
    if (!bound) return git_domain::fail(sql_failure(kWhat, bound.error()));
  }
  if (auto done = s.execute(); !done) return git_domain::fail(sql_failure(kWhat, done.error()));
  return std::optional<std::string>(event.id);
}

// Returns up to limit events, newest first. The lock covers the stepping and decoding of rows; the
// results are checked and gathered after it is released.
Result<std::vector<FlightEvent>> FlightStore::list(std::string_view repository_id, std::uint32_t limit) const {
  // Rows are decoded after the statement is done so that one bad row fails
  // the whole listing rather than handing back a silently shortened one.
  std::vector<Result<FlightEvent>> decoded;
  {
    KVR_TRY(auto guard, store_.lock());
    constexpr std::string_view kWhat = "cannot list flight events: ";
    auto statement = app_store::Statement::prepare(*guard, kListSql);
    if (!statement) return git_domain::fail(sql_failure(kWhat, statement.error()));
    if (auto bound = statement->bind(1, repository_id); !bound) {
      return git_domain::fail(sql_failure(kWhat, bound.error()));
    }
    // Widened to 64 bits, so the largest 32-bit limit stays positive; SQLite would take a negative
    // one as no limit.
    if (auto bound = statement->bind(2, static_cast<std::int64_t>(limit)); !bound) {
      return git_domain::fail(sql_failure(kWhat, bound.error()));
    }
    while (true) {
      auto has_row = statement->step();
      if (!has_row) return git_domain::fail(sql_failure(kWhat, has_row.error()));
      if (!*has_row) break;
      // A decoding failure is kept in its place here, and the loop below returns the first one. A
      // failing step, in contrast, ends the listing at once.
      decoded.push_back(row_to_event(*statement));
    }
  }
  std::vector<FlightEvent> events;
  events.reserve(decoded.size());
  for (auto& event : decoded) {
    if (!event) return git_domain::fail(std::move(event.error()));
    events.push_back(std::move(*event));
  }
  return events;
}

Result<std::optional<FlightEvent>> FlightStore::get(std::string_view repository_id,
                                                    std::string_view event_id) const {
  KVR_TRY(auto guard, store_.lock());
  const std::string what = "cannot read flight event " + std::string(event_id) + ": ";
  auto statement = app_store::Statement::prepare(*guard, kGetSql);
  if (!statement) return git_domain::fail(sql_failure(what, statement.error()));
  if (auto bound = statement->bind(1, event_id); !bound) return git_domain::fail(sql_failure(what, bound.error()));
  if (auto bound = statement->bind(2, repository_id); !bound) {
    return git_domain::fail(sql_failure(what, bound.error()));
  }
  auto has_row = statement->step();
  if (!has_row) return git_domain::fail(sql_failure(what, has_row.error()));
  // No such event is a normal answer, an empty optional and not an error.
  if (!*has_row) return std::optional<FlightEvent>();
  KVR_TRY(FlightEvent event, row_to_event(*statement));
  return std::optional<FlightEvent>(std::move(event));
}

// Keeps a failed count apart from a count of zero. retention_sweep needs that difference, since a
// failure taken for zero would pass as a history within budget.
Result<std::uint64_t> FlightStore::count_rows(std::string_view repository_id) const {
  KVR_TRY(auto guard, store_.lock());
  constexpr std::string_view kWhat = "cannot count flight events: ";
  auto statement = app_store::Statement::prepare(*guard, kCountSql);
  if (!statement) return git_domain::fail(sql_failure(kWhat, statement.error()));
  if (auto bound = statement->bind(1, repository_id); !bound) return git_domain::fail(sql_failure(kWhat, bound.error()));
  auto has_row = statement->step();
  if (!has_row) return git_domain::fail(sql_failure(kWhat, has_row.error()));
  if (!*has_row) return std::uint64_t{0};
  auto counted = statement->int64(0);
  if (!counted) return git_domain::fail(sql_failure(kWhat, counted.error()));
  return static_cast<std::uint64_t>(*counted);
}

// A failure reads as 0 here, so this suits callers that can do without knowing whether the store
// could be read.
std::uint64_t FlightStore::count(std::string_view repository_id) const { return count_rows(repository_id).value_or(0); }

// Supplies the events that explained_by_app matches changes against. Only the newest
// kRecentEventsScanned rows are looked at, and events of other initiators take up places among
// them, so an application event pushed further back is missed even inside the time window.
Result<std::vector<FlightEvent>> FlightStore::recent_app_events(std::string_view repository_id,
                                                                std::uint64_t window_seconds) const {
  KVR_TRY(std::vector<FlightEvent> newest, list(repository_id, kRecentEventsScanned));
  const std::int64_t now = git_domain::time::parse_iso8601(git_domain::time::iso_now()).value_or(0);
  std::vector<FlightEvent> recent;
  for (FlightEvent& event : newest) {
    if (event.initiator != FlightInitiator::App) continue;
    const auto at = git_domain::time::parse_iso8601(event.timestamp);
    // An event whose time cannot be parsed is left out and does not fail the call.
    if (!at) continue;
    // Measured in both directions, so an event stamped slightly ahead of the clock still counts:
    // with now at 1000, times 970 and 1030 are both 30 away.
    const std::int64_t distance = *at > now ? *at - now : now - *at;
    if (static_cast<std::uint64_t>(distance) > window_seconds) continue;
    recent.push_back(std::move(event));
  }
  return recent;
}

// Unlinks the checkpoint from its events in all repositories, since the statement has no
// repository condition. The result is the number of rows changed, 0 when none referred to it.
Result<std::uint64_t> FlightStore::detach_checkpoint(std::string_view checkpoint_id) const {
  KVR_TRY(auto guard, store_.lock());
  constexpr std::string_view kWhat = "cannot detach checkpoint link: ";
  auto statement = app_store::Statement::prepare(*guard, kDetachSql);
  if (!statement) return git_domain::fail(sql_failure(kWhat, statement.error()));
  if (auto bound = statement->bind(1, checkpoint_id); !bound) {
    return git_domain::fail(sql_failure(kWhat, bound.error()));
  }
  auto changed = statement->execute();
  if (!changed) return git_domain::fail(sql_failure(kWhat, changed.error()));
  return static_cast<std::uint64_t>(*changed);
}

// An event is spared for any of three reasons: it is pinned, its checkpoint is protected or needed
// by an incomplete journal entry, or its own operation has not finished. The pin is read in a
// block of its own, so the store's lock is released before the journal is asked.
Result<bool> FlightStore::is_exempt(const FlightEvent& event, operation_journal::Journal& journal,
                                    const std::vector<std::string>& protected_checkpoint_ids) const {
  {
    KVR_TRY(auto guard, store_.lock());
    constexpr std::string_view kWhat = "cannot read pin state: ";
    auto statement = app_store::Statement::prepare(*guard, kPinnedSql);
    if (!statement) return git_domain::fail(sql_failure(kWhat, statement.error()));
    if (auto bound = statement->bind(1, event.id); !bound) {
      return git_domain::fail(sql_failure(kWhat, bound.error()));
    }
    auto has_row = statement->step();
    if (!has_row) return git_domain::fail(sql_failure(kWhat, has_row.error()));
    // A row that is gone counts as not pinned, and the other reasons are still tried.
    if (*has_row) {
      auto pinned = statement->int64(0);
      if (!pinned) return git_domain::fail(sql_failure(kWhat, pinned.error()));
      if (*pinned != 0) return true;
    }
  }
  if (event.checkpoint_id) {
    for (const std::string& id : protected_checkpoint_ids) {
      if (id == *event.checkpoint_id) return true;
    }
    KVR_TRY(const bool needed, journal.has_incomplete_referencing(*event.checkpoint_id));
    if (needed) return true;
  }
  if (event.operation_id) {
    KVR_TRY(const auto operation, journal.get(*event.operation_id));
    // An operation the journal does not know gives no reason to keep the event.
    if (operation && unfinished(operation->status)) return true;
  }
  return false;
}

// Deletes events beyond the newest keep ones unless is_exempt spares them, and returns how many
// went. With keep 2 and five events, positions 0 and 1 stay and 2 to 4 are candidates; if position
// 3 is pinned, two are deleted and three remain. So more than keep rows may be left.
Result<std::uint64_t> FlightStore::retention_sweep(std::string_view repository_id, std::uint64_t keep,
                                                   operation_journal::Journal& journal,
                                                   const std::vector<std::string>& protected_checkpoint_ids) const {
  // Counting first spares decoding a whole history that is within budget.
  KVR_TRY(const std::uint64_t stored, count_rows(repository_id));
  if (stored <= keep) return std::uint64_t{0};
  KVR_TRY(const std::vector<FlightEvent> events, list(repository_id, kAllEvents));
  // The lock was released between counting and listing, so the size is checked again on the list
  // actually worked on.
  if (events.size() <= keep) return std::uint64_t{0};
  std::uint64_t deleted = 0;
  std::uint64_t position = 0;
  for (const FlightEvent& event : events) {
    // Exemption is decided for every event, the kept ones included, so a
    // broken pin or journal lookup stops the sweep before it deletes.
    KVR_TRY(const bool exempt, is_exempt(event, journal, protected_checkpoint_ids));
    const bool within_budget = position < keep;
    // Advances for exempt events as well: they use up budget when they are among the newest, and
    // an older exempt one does not push out a newer event.
    ++position;
    if (within_budget || exempt) continue;
    // Taken for one deletion at a time and only after is_exempt has released its own, so other
    // users of the store can get in between.
    KVR_TRY(auto guard, store_.lock());
    constexpr std::string_view kWhat = "cannot sweep flight event: ";
    auto statement = app_store::Statement::prepare(*guard, kDeleteSql);
    if (!statement) return git_domain::fail(sql_failure(kWhat, statement.error()));
    if (auto bound = statement->bind(1, event.id); !bound) {
      return git_domain::fail(sql_failure(kWhat, bound.error()));
    }
    auto removed = statement->execute();
    if (!removed) return git_domain::fail(sql_failure(kWhat, removed.error()));
    // Adds the rows really removed, so an event that has vanished since the listing counts as 0.
    deleted += static_cast<std::uint64_t>(*removed);
  }
  return deleted;
}

}  // namespace flight_recorder::store
