// The client object, its session process guard, the settings primitives and
// the small shared readers.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "policy.hpp"
#include "cloud_sync/sync.hpp"
#include "git_domain/fill.hpp"
#include "git_domain/json.hpp"
#include "git_domain/time.hpp"
#include "git_domain/url_policy.hpp"

namespace cloud_sync::sync {

using git_domain::text::textf;
namespace {

// One mutex for the whole process, created on first use and shared by all client objects. It is
// not recursive, so a thread that already holds the session guard must not ask for it again.
std::mutex& session_process_operations() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// ---- StoredSession -----------------------------------------------------------

Result<StoredSession> parse_stored_session(std::string_view text) {
  namespace gj = git_domain::json;
  // Gives each parse failure the same prefix and error kind, so callers handle one sort of corrupt
  // session whatever the cause.
  auto corrupt = [](const std::string& message) {
    return git_domain::fail(KvrError::cloud_sync(textf("corrupt stored session: {}", message)));
  };
  auto node = gj::parse(text);
  if (!node) return corrupt(node.error().to_string());
  if (!node->is_object()) return corrupt(gj::invalid_type(*node, "struct StoredSession").to_string());
  StoredSession session;
  bool have_session = false, have_refresh = false, have_user = false;
  // Tracks only the known names. Unknown members are ignored, even when repeated, but a second
  // userId is an error, so neither copy silently wins.
  std::vector<std::string_view> seen;
  for (const auto& member : node->members) {
    const std::string_view key = member.key;
    const bool known = key == "sessionToken" || key == "refreshToken" || key == "userId" || key == "deviceId" ||
                       key == "refreshExpiresAt";
    if (!known) continue;
    // Runs before the null check below, so an optional member that appears twice is refused even
    // if both are null.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return corrupt(gj::duplicate_field(member).to_string());
    seen.push_back(key);
    const bool optional = key == "deviceId" || key == "refreshExpiresAt";
    // Null leaves an optional member unset, the same as leaving it out. For the three required
    // members null fails the string test that follows.
    if (optional && member.value.is_null()) continue;
    if (!member.value.is_string()) return corrupt(gj::invalid_type(member.value, "a string").to_string());
    const std::string& v = member.value.string;
    if (key == "sessionToken") {
      session.session_token = v;
      have_session = true;
    } else if (key == "refreshToken") {
      session.refresh_token = v;
      have_refresh = true;
    } else if (key == "userId") {
      session.user_id = v;
      have_user = true;
    } else if (key == "deviceId") {
      session.device_id = v;
    } else {
      session.refresh_expires_at = v;
    }
  }
  // Only presence is tested here, so an empty string passes. When several members are missing, the
  // first in this order is named.
  if (!have_session) return corrupt(gj::missing_field(*node, "sessionToken").to_string());
  if (!have_refresh) return corrupt(gj::missing_field(*node, "refreshToken").to_string());
  if (!have_user) return corrupt(gj::missing_field(*node, "userId").to_string());
  return session;
}

// Optional members are written as null when unset, and parse_stored_session reads null back as
// unset, so a session survives the round trip. A new member has to be added to both functions.
std::string stored_session_text(const StoredSession& session) {
  git_domain::json::Json out = git_domain::json::Json::object();
  out["sessionToken"] = session.session_token;
  out["refreshToken"] = session.refresh_token;
  out["userId"] = session.user_id;
  out["deviceId"] = session.device_id ? git_domain::json::Json(*session.device_id) : git_domain::json::Json(nullptr);
  out["refreshExpiresAt"] = session.refresh_expires_at ? git_domain::json::Json(*session.refresh_expires_at)
                                                       : git_domain::json::Json(nullptr);
  return git_domain::json::dump_compact(out);
}

// ---- guard -------------------------------------------------------------------

SessionProcessGuard::SessionProcessGuard(SessionProcessGuard&& other) noexcept
    : process_lock_(std::move(other.process_lock_)), fd_(std::exchange(other.fd_, -1)) {}

SessionProcessGuard::~SessionProcessGuard() {
  // The descriptor is -1 after a move and when there is no lock file. Testing it ensures that only
  // the last owner unlocks and closes, so the lock is not dropped while the new guard still relies
  // on it.
  if (fd_ >= 0) {
    (void)::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  // The process mutex is released last, when process_lock_ goes.
}

// ---- client --------------------------------------------------------------------

CloudSync::CloudSync(app_store::Store store, std::shared_ptr<SessionSecretStore> secrets, CloudOptions options)
    : store_(std::move(store)),
      secrets_(std::move(secrets)),
      origin_(std::move(options.origin)),
      service_domain_(std::move(options.service_domain)),
      session_lock_wait_(options.session_lock_wait),
      transport_(options.transport ? std::move(options.transport)
                                   : std::make_shared<const transport::HttpTransport>()) {
  // The lock file sits beside the database, so processes using the same database meet at the same
  // lock. A store without a path, or with a bare file name, leaves the lock path unset, and the
  // guards then work only within this process.
  if (const auto& db = store_.path(); db && db->has_parent_path()) {
    session_lock_path_ = db->parent_path() / kSessionLockFileName;
  }
}

// An empty value means the build has no endpoint and gets its own error, separate from a malformed
// one. A valid value is returned unchanged, including any trailing slash.
Result<std::string> configured_cloud_origin(std::string_view value, std::string_view label) {
  if (value.empty()) {
    return git_domain::fail(
        KvrError::cloud_unavailable(textf("the {} cloud endpoint was not included in this build", label)));
  }
  if (auto checked = git_domain::url_policy::validate_base_url(value, false); !checked) {
    return git_domain::fail(std::move(checked).error());
  }
  return std::string(value);
}

Result<std::string> CloudSync::gateway_url() const {
  // Trailing slashes are removed after validation because api_path results begin with a slash;
  // keeping both would put a double slash in the request.
  KVR_TRY(std::string origin, configured_cloud_origin(origin_, "API"));
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

namespace {

// Separate from the session mutex, so a thread holding the session guard can still take the audit
// guard, and queueing an event does not wait for a session action.
std::mutex& audit_process_operations() {
  static std::mutex mutex;
  return mutex;
}

// Opens `path` private to this user and takes an exclusive advisory lock on
// it, waiting at most `wait`. Gives the open descriptor.
Result<int> lock_private_file(const std::filesystem::path& path, std::chrono::milliseconds wait,
                              std::string_view what) {
  // Private to this user: a lock file others could open would let any local
  // account hold every cloud action of this one hostage.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The mode 0600
  // applies only when the file is created, so an existing file still needs the checks below.
  if (fd < 0) {
    return git_domain::fail(KvrError::store(textf("cannot open the {} lock: {}", what, std::strerror(errno))));
  }
  struct stat info {};
  // Inspects the open descriptor and not the path, so the file being checked is the very one that
  // will be locked, even if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return git_domain::fail(KvrError::store(
        textf("the {} lock {} is not a file of this user; remove it and retry", what, path.string())));
  }
  // The mask picks out the group and other permission bits: 0644 & 0077 gives 0044, so such a file
  // is narrowed to 0600.
  if ((info.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0) {
    // Saved before close, which may overwrite errno and with it the reason shown in the message.
    const int saved = errno;
    ::close(fd);
    return git_domain::fail(KvrError::store(textf("cannot make the {} lock private: {}", what, std::strerror(saved))));
  }
  // A process that stopped while holding the lock must not stall every
  // other one for ever: the wait is bounded.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The lock is tried before the deadline is looked at, so even a wait of zero makes one
    // attempt. On success the caller owns the descriptor; each failure path closes it first.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int saved = errno;
    // An interrupted call says nothing about the lock, so it is retried at once. Only EWOULDBLOCK
    // means another holder; other errors end the wait immediately.
    if (saved == EINTR) continue;
    if (saved != EWOULDBLOCK) {
      ::close(fd);
      return git_domain::fail(KvrError::store(
          textf("cannot coordinate the {} with another app process: {}", what, std::strerror(saved))));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return git_domain::fail(KvrError::cloud_sync(textf(
          "another app process held the {} lock for longer than the {} ms this action waits, so nothing was sent; "
          "close the app's other window or let it finish, then retry",
          what, std::to_string(wait.count()))));
    }
    // Polling sets the precision: with a wait of 50 ms, attempts fall at about 0, 20, 40 and 60
    // ms, and the last one gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<SessionProcessGuard> CloudSync::session_process_guard() const {
  // The mutex comes first, so threads of this process queue here and only one at a time competes
  // for the file. If the file lock fails, the mutex is released on return.
  std::unique_lock process_lock(session_process_operations());
  if (!session_lock_path_) return SessionProcessGuard(std::move(process_lock), -1);
  KVR_TRY(int fd, lock_private_file(*session_lock_path_, session_lock_wait_, "desktop session"));
  return SessionProcessGuard(std::move(process_lock), fd);
}

Result<SessionProcessGuard> CloudSync::audit_process_guard() const {
  std::unique_lock process_lock(audit_process_operations());
  if (!session_lock_path_) return SessionProcessGuard(std::move(process_lock), -1);
  // Uses its own file in the same directory, so audit work and session work in different processes
  // do not block each other.
  KVR_TRY(int fd, lock_private_file(session_lock_path_->parent_path() / kAuditLockFileName, session_lock_wait_,
                                    "audit queue"));
  return SessionProcessGuard(std::move(process_lock), fd);
}

// ---- settings ------------------------------------------------------------------

Result<std::optional<std::string>> CloudSync::setting_get(std::string_view group, std::string_view key) const {
  auto fail_read = [](const std::string& message) {
    return git_domain::fail(KvrError::store(textf("cannot read setting: {}", message)));
  };
  KVR_TRY(auto guard, store_.lock());
  auto stmt = app_store::prepare(*guard, "SELECT value FROM settings WHERE group_id = ?1 AND key = ?2", group, key);
  if (!stmt) return fail_read(stmt.error().message);
  auto row = stmt->step();
  if (!row) return fail_read(row.error().message);
  // A missing row gives an empty result, not an error. Callers rely on this to tell an unset
  // setting from an unreadable store.
  if (!*row) return std::optional<std::string>();
  auto value = stmt->optional_text(0);
  if (!value) return fail_read(value.error().message);
  return *value;
}

Status CloudSync::setting_set(std::string_view group, std::string_view key,
                              const std::optional<std::string>& value) const {
  KVR_TRY(auto guard, store_.lock());
  // A value inserts or updates the row; no value deletes it, which is how a setting is reset. On
  // conflict only the value column changes, so an existing row keeps its source.
  if (value) {
    auto done = app_store::run(*guard,
                               "INSERT INTO settings (group_id, key, value, source) VALUES (?1, ?2, ?3, 'global') "
                               "ON CONFLICT (group_id, key) DO UPDATE SET value = ?3",
                               group, key, *value);
    if (!done) return git_domain::fail(KvrError::store(textf("cannot write setting: {}", done.error().message)));
    return {};
  }
  auto done = app_store::run(*guard, "DELETE FROM settings WHERE group_id = ?1 AND key = ?2", group, key);
  if (!done) return git_domain::fail(KvrError::store(textf("cannot reset setting: {}", done.error().message)));
  return {};
}

Result<bool> CloudSync::capsule_sync_enabled() const {
  KVR_TRY(auto value, setting_get("cloud", "capsuleSync"));
  // Sync is off unless the text is exactly on; an unset setting or a different spelling counts as
  // off.
  return value && *value == "on";
}

Status CloudSync::policy_check_write(std::string_view group, std::string_view key,
                                     const std::optional<std::string>& value) const {
  KVR_TRY(auto document, setting_get("cloud-policy", "doc"));
  if (!document) return {};
  KVR_TRY(auto expires_at, setting_get("cloud-policy", "expiresAt"));
  // The times are compared as text, which orders them correctly only while both use the same
  // fixed-width layout and time zone. An expiry equal to the present moment has already passed,
  // and a document without an expiry stays in force.
  if (expires_at && !(*expires_at > git_domain::time::iso_now())) return {};
  // With exceptions off, a parse failure comes back as a discarded value, which has to be tested
  // before the document is used.
  Json parsed = Json::parse(*document, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return {};
  return policy::check_write(parsed, group, key, value);
}

// ---- shared readers ------------------------------------------------------------

Result<std::string> required_string(const Json& value, std::initializer_list<std::string_view> path,
                                    std::string_view label, std::string_view context) {
  // Walks the nested objects through a pointer, without copying them. For the path user, id it
  // steps into user and then id; a missing name or a non-object on the way sets the pointer to
  // null and ends the walk.
  const Json* at = &value;
  for (std::string_view key : path) {
    if (!at->is_object()) {
      at = nullptr;
      break;
    }
    auto it = at->find(key);
    if (it == at->end()) {
      at = nullptr;
      break;
    }
    at = &*it;
  }
  // An empty string counts as missing, so callers can use the result without testing for
  // emptiness. A missing member, a wrong type and empty text share one message.
  if (at && at->is_string() && !at->get_ref<const std::string&>().empty()) return at->get<std::string>();
  return git_domain::fail(KvrError::cloud_sync(textf("the {} carried no {}", context, label)));
}

// Takes the time from the same ISO clock text used elsewhere, and gives 0 if that text does not
// parse.
std::int64_t now_epoch() { return git_domain::time::parse_iso8601(git_domain::time::iso_now()).value_or(0); }

}  // namespace cloud_sync::sync
