// Identifiers, folder names and time arithmetic of the capsule store.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>

#include "checkpoint_store/checkpoint_store.hpp"
#include "git_domain/time.hpp"
#include "git_domain/uuid.hpp"
#include "in_flight.hpp"


namespace checkpoint_store {

namespace fs = std::filesystem;
using git_domain::KvrError;

namespace {

// Built on first use, so an InFlightCapsule made during static initialisation still finds it
// ready.
std::mutex& in_flight_mutex() {
  static std::mutex m;
  return m;
}

// Returned without a lock: every caller takes in_flight_mutex() first and holds it while using the
// reference.
std::set<std::string>& in_flight_set() {
  static std::set<std::string> s;
  return s;
}

KvrError unusable_id(std::string_view what, std::string_view id) {
  return KvrError::invalid_input("the capsule store refuses the " + std::string(what) + " \"" + std::string(id) +
                                 "\"");
}

// Parses a signed decimal integer made only of an optional sign and digits.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign leaves nothing after the prefix is removed, and is refused like empty text.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // There is no overflow check here: the callers pass pieces of at most four characters.
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

// The id counts as in flight for exactly as long as this object lives, so an early return or
// exception also clears it.
InFlightCapsule::InFlightCapsule(std::string capsule_id) : id_(std::move(capsule_id)) {
  std::lock_guard lock(in_flight_mutex());
  in_flight_set().insert(id_);
}

InFlightCapsule::~InFlightCapsule() {
  std::lock_guard lock(in_flight_mutex());
  in_flight_set().erase(id_);
}

// The lock ends with the call, so the answer may be out of date once the caller acts on it. Only
// capsules of this process are known.
bool is_in_flight(const std::string& capsule_id) {
  std::lock_guard lock(in_flight_mutex());
  return in_flight_set().contains(capsule_id);
}

// One lock for the whole process. It is not recursive: a thread already holding it must not lock
// it again.
std::shared_mutex& history_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// is_keep_commit_subject accepts only these two prefixes followed by a UUID, so a new prefix has
// to be added there too.
std::string new_capsule_id(CapsuleType type) {
  return std::string(type == CapsuleType::LightCheckpoint ? "chk-" : "cap-") + git_domain::new_uuid_v4();
}

CheckpointStore::CheckpointStore(fs::path root, app_store::Store store)
    : root_(std::move(root)), store_(std::move(store)) {}

// Both ids become path components, so each is checked before joining. The folder itself need not
// exist.
git_domain::Result<fs::path> CheckpointStore::capsule_dir(std::string_view repository_id,
                                                          std::string_view capsule_id) const {
  if (!is_safe_component(repository_id)) return git_domain::fail(unusable_id("repository id", repository_id));
  if (!is_safe_component(capsule_id)) return git_domain::fail(unusable_id("capsule id", capsule_id));
  return root_ / std::string(repository_id) / std::string(capsule_id);
}

git_domain::Result<fs::path> CheckpointStore::temp_dir(std::string_view repository_id) const {
  if (!is_safe_component(repository_id)) return git_domain::fail(unusable_id("repository id", repository_id));
  const fs::path repo = root_ / std::string(repository_id);
  if (auto made = create_private_dirs(repo); !made) {
    return git_domain::fail(KvrError::store("cannot create temp dir: " + made.error().message()));
  }
  const fs::path dir = repo / (std::string(kScratchPrefix) + git_domain::new_uuid_v4());
  // Plain mkdir fails if the name is already there, so a returned folder was made by this call. It
  // makes no parents, hence the step above.
  if (::mkdir(dir.c_str(), kCapsuleFolderMode) != 0) {
    return git_domain::fail(
        KvrError::store("cannot create temp dir: " + std::error_code(errno, std::system_category()).message()));
  }
  return dir;
}

// For "2024-01-31T10:00:00Z" and 1 day, the date is day 19723 + 31 - 1 = 19753, and the result
// falls on 1 February at 10:00. Text that is too short or not numeric comes back unchanged;
// anything past the seconds is ignored.
std::string iso_plus_days(std::string_view timestamp, std::uint32_t days) {
  if (timestamp.size() < 19) return std::string(timestamp);
  auto piece = [&](std::size_t from, std::size_t length) { return signed_decimal(timestamp.substr(from, length)); };
  const auto year = piece(0, 4), month = piece(5, 2), day = piece(8, 2);
  const auto hour = piece(11, 2), minute = piece(14, 2), second = piece(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::string(timestamp);
  // Fields out of their usual range count on rather than being refused: a day
  // adds linearly, and a month of 0 or below is that month of the year before.
  const bool month_back = *month < 1;
  // Month 0 of 2024 becomes month 12 of 2023. Two characters give at least -9, which becomes 3, so
  // the unsigned cast never sees a negative.
  const std::int64_t date =
      git_domain::time::days_from_civil(*year - (month_back ? 1 : 0),
                                        static_cast<std::uint32_t>(*month + (month_back ? 12 : 0)), 1) +
      *day - 1;
  const std::int64_t seconds =
      date * 86400 + *hour * 3600 + *minute * 60 + *second + static_cast<std::int64_t>(days) * 86400;
  // A moment before 1970 becomes the epoch itself, since a negative count would wrap to a huge
  // unsigned one.
  return git_domain::time::format_iso8601(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

}  // namespace checkpoint_store
