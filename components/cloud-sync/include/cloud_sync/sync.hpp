#pragma once
// cloud_sync::sync::CloudSync: the cloud account client.
//
// One object owns everything the desktop needs to talk to the cloud service
// for the signed-in user: the session credential in the secret store and its
// refresh, device-code sign-in and sign-out, the cached account profile, the
// cloud status, the cloud settings and organisation policy locks, the signed
// audit queue, the provider gateway calls and the hosted AI call.
//
// Locks, always taken in this order and released in reverse: the
// process-wide session mutex shared by every client, the advisory lock on
// "cloud-session.lock" beside the database (together the session process
// guard), `refresh_mutex_`, `session_mutex_`, then one of the pending
// sign-in, provider hand-off or installation mutexes, then the database's
// connection lock. They are held across an operation's network requests, so
// session work of every client and every process of the user runs one
// operation at a time.

#include <chrono>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_store/store.hpp"
#include "cloud_sync/audit_queue.hpp"
#include "cloud_sync/origin_policy.hpp"
#include "cloud_sync/session_secret_store.hpp"
#include "cloud_sync/transport.hpp"
#include "git_domain/result.hpp"

namespace cloud_sync::sync {

using audit::AuditFlushCounts;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::Status;
using Json = nlohmann::json;

inline constexpr std::string_view kSessionSecretKey = "cloud/session";
inline constexpr std::string_view kAuditKeySecretKey = "cloud/audit-key";
inline constexpr std::string_view kSessionLockFileName = "cloud-session.lock";
inline constexpr std::chrono::milliseconds kSessionLockWait{30'000};
// Beside it: serialises the audit key's creation and the queue's upload
// across app processes.
inline constexpr std::string_view kAuditLockFileName = "cloud-audit.lock";
// The session settings of group "cloud", in the order they are handled.
inline constexpr std::array<std::string_view, 4> kSessionSettingKeys{"profile", "sessionExpiresAt",
                                                                     "refreshExpiresAt", "deviceId"};
// A session is refreshed when it expires this close to now (or later).
inline constexpr std::int64_t kRefreshWindowSeconds = 300;

// The session credential, kept as compact JSON under "cloud/session".
struct StoredSession {
  std::string session_token;
  std::string refresh_token;
  std::string user_id;
  std::optional<std::string> device_id;
  std::optional<std::string> refresh_expires_at;
  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

// Reads the stored text strictly: a missing required member, a member of the
// wrong type or a repeated member is refused; unknown members are ignored.
Result<StoredSession> parse_stored_session(std::string_view text);
std::string stored_session_text(const StoredSession& session);

// The validated content of an answer that carries a session.
struct ApprovedSignIn {
  StoredSession session;
  std::string profile;  // {"displayName","email","userId"} as compact JSON
  std::string session_expires_at;
  std::string refresh_expires_at;
  std::string device_id;
};

struct PendingSignInAttempt {
  std::string attempt_id;
  std::optional<std::string> device_code;
  std::optional<std::string> approval_link;
};

struct PendingProviderHandoff {
  std::string attempt_id;
  std::string kind;  // "github", "gitlab" or "github-app"
  std::string authorization_url;
};

// Where the client sends its requests. The origin and the domain of the
// approval pages default to the built-in service; a deployment may configure
// others (they pass the same checks).
struct CloudOptions {
  std::string origin{origin_policy::kBuiltInCloudOrigin};
  std::string service_domain{origin_policy::kBuiltInServiceDomain};
  // The transport; HttpTransport when not given.
  std::shared_ptr<const transport::CloudTransport> transport;
  // How long a cloud action waits for another app process to release the
  // session lock file before it fails.
  std::chrono::milliseconds session_lock_wait{kSessionLockWait};
};

// Holds the process-wide session mutex and, when the database has a file,
// an exclusive advisory lock on the session lock file beside it.
class SessionProcessGuard {
 public:
  SessionProcessGuard(SessionProcessGuard&& other) noexcept;
  SessionProcessGuard& operator=(SessionProcessGuard&&) = delete;
  SessionProcessGuard(const SessionProcessGuard&) = delete;
  SessionProcessGuard& operator=(const SessionProcessGuard&) = delete;
  ~SessionProcessGuard();

 private:
  friend class CloudSync;
  SessionProcessGuard(std::unique_lock<std::mutex> process_lock, int fd)
      : process_lock_(std::move(process_lock)), fd_(fd) {}
  std::unique_lock<std::mutex> process_lock_;
  int fd_ = -1;
};

// An operation that opens an address; success, or its failure text.
using Opener = std::function<std::expected<void, std::string>(const std::string& address)>;
using OpenerOutcome = std::expected<void, std::string>;

// ---- free helpers ----------------------------------------------------------

// The configured origin text unchanged, once it is an acceptable https
// origin of a public host.
Result<std::string> configured_cloud_origin(std::string_view value, std::string_view label);

// The non-empty text at a member path, else KVR-CLOUD-0510 "the {context}
// carried no {label}".
Result<std::string> required_string(const Json& value, std::initializer_list<std::string_view> path,
                                    std::string_view label, std::string_view context);

// The current time in whole seconds since 1970 (0 when unreadable).
std::int64_t now_epoch();

// The display name as it is sent and stored: NFC, no control or format
// characters, trimmed, 1 to 64 characters with a visible one.
Result<std::string> normalize_display_name(std::string_view requested);
// The white-space and line-terminator set trimmed from display names.
bool is_javascript_trim_whitespace(char32_t cp);

// Gateway path segments.
Result<std::string_view> connector_path_segment(std::string_view value, std::string_view what);
Result<std::string_view> connector_numeric_segment(std::string_view value, std::string_view what);
Result<std::optional<std::string_view>> optional_numeric_cursor(std::optional<std::string_view> cursor);

// The provider authorization page of a browser hand-off.
Status validate_provider_handoff_url(std::string_view kind, std::string_view address);

class CloudSync {
 public:
  CloudSync(app_store::Store store, std::shared_ptr<SessionSecretStore> secrets, CloudOptions options = {});
  CloudSync(const CloudSync&) = delete;
  CloudSync& operator=(const CloudSync&) = delete;

  // ---- origin and locks ----
  [[nodiscard]] Result<std::string> gateway_url() const;
  [[nodiscard]] Result<SessionProcessGuard> session_process_guard() const;
  // The same kind of guard over the audit queue and its key.
  [[nodiscard]] Result<SessionProcessGuard> audit_process_guard() const;
  [[nodiscard]] const std::optional<std::filesystem::path>& session_lock_path() const { return session_lock_path_; }
  [[nodiscard]] const transport::CloudTransport& transport() const { return *transport_; }

  // ---- settings and policy locks ----
  Result<std::optional<std::string>> setting_get(std::string_view group, std::string_view key) const;
  Status setting_set(std::string_view group, std::string_view key, const std::optional<std::string>& value) const;
  Result<bool> capsule_sync_enabled() const;
  Status policy_check_write(std::string_view group, std::string_view key,
                            const std::optional<std::string>& value) const;

  // ---- stored session and refresh ----
  Result<std::optional<StoredSession>> session() const;
  Result<bool> session_needs_refresh() const;
  Status refresh_session();
  // The caller holds the guard, `refresh_mutex_` and `session_mutex_`.
  Status refresh_session_locked(bool force);
  KvrError failed_refresh_after_server_rotation(KvrError error);
  Status clear_local_session_locked();
  static Result<ApprovedSignIn> validated_session_state(const Json& answer, std::string_view context);

  // ---- session storage ----
  Status persist_approved_sign_in(const ApprovedSignIn& approved);
  Status clear_session_settings_batch() const;
  // Removes every secret a credential row names (all but the audit key),
  // so that no wipe of those rows leaves a token in the secret store that
  // nothing refers to any more.
  Status delete_listed_secrets() const;
  Status clear_signed_out_workspace() const;
  // The wipe after the service refused the account: see
  // `app_store::Store::clear_refused_account`.
  Status clear_refused_account() const;

  // ---- device-code sign-in ----
  Result<Json> sign_in_start(std::string_view attempt_id, std::string_view device_name);
  Result<Json> sign_in_poll(std::string_view attempt_id, std::string_view device_code, std::string_view device_name);
  bool cancel_sign_in(std::string_view attempt_id);
  Result<OpenerOutcome> with_handoff_url_inner(std::optional<std::string_view> attempt_id, const Opener& opener);

  // ---- sign-out ----
  Result<Json> sign_out();

  // ---- account profile ----
  Result<std::optional<Json>> cached_profile() const;
  static Result<Json> account_from_cached_profile(const Json& profile);
  Result<std::optional<Json>> account();
  Result<Json> update_account_profile(std::string_view display_name);

  // ---- status ----
  Result<Json> cloud_status();

  // ---- audit queue ----
  Result<std::string> audit_key();
  Status audit_enqueue(std::string_view org_id, const Json& event);
  Result<AuditFlushCounts> audit_flush();

  // ---- provider gateway ----
  Result<Json> provider_browser_start(std::string_view kind);
  Result<Json> provider_browser_poll(std::string_view state_id);
  Result<Json> provider_enroll_pat(std::string_view kind, std::string_view token,
                                   std::optional<std::string_view> base_url);
  Status provider_disconnect(std::string_view connection_id);
  Result<Json> provider_connection_test(std::string_view connection_id);
  Result<Json> provider_app_install_start();
  Result<std::optional<std::string>> cached_product_account_id() const;
  Result<Json> remember_provider_handoff(const Json& answer, std::string_view validating_kind,
                                         std::string_view reported_kind);
  Result<OpenerOutcome> with_provider_handoff_url(std::string_view state_id, const Opener& opener);
  Result<Json> provider_repositories(std::string_view connection_id, std::optional<std::string_view> cursor,
                                     std::uint32_t limit);
  Result<Json> provider_repository(std::string_view connection_id, std::string_view repository_id);
  Result<Json> provider_pull_requests(std::string_view connection_id, std::string_view repository_id,
                                      std::string_view state, std::optional<std::string_view> cursor,
                                      std::uint32_t limit);
  Result<Json> provider_pull_request_activity(std::string_view connection_id, std::string_view repository_id,
                                              std::uint64_t number, std::optional<std::string_view> cursor,
                                              std::uint32_t limit);

  // ---- hosted AI ----
  Result<Json> ai_complete(std::string_view feature, const Json& messages, std::uint32_t max_tokens,
                           const std::optional<Json>& response_schema);

 private:
  enum class GatewayMethod { Get, Post, Delete };
  // One authorised gateway call: refresh when due, bearer session token, one
  // forced refresh and retry after a refused session, local sign-out after a
  // second refusal; the answer checked for a missing resource and a 2xx.
  Result<Json> authorized_gateway_call(GatewayMethod method, const std::string& path, const std::optional<Json>& body,
                                       std::string_view label);
  // Steps shared by every authorised call: sends through `send` with the
  // session token, retrying once after a forced refresh.
  Result<transport::JsonResponse> authorized_send(
      const std::function<Result<transport::JsonResponse>(const std::string& origin, const std::string& token)>& send);
  // Sends once with `token`; after a refusal with KVR-CLOUD-0401 forces one
  // refresh and sends once more with the new token; a second refusal signs
  // the device out locally.
  Result<transport::JsonResponse> send_with_one_retry(
      const std::string& origin, const std::string& token,
      const std::function<Result<transport::JsonResponse>(const std::string& origin, const std::string& token)>& send);
  KvrError clear_after_refusal(KvrError refusal);
  Status write_session_settings_batch(const ApprovedSignIn& approved) const;

  app_store::Store store_;
  std::shared_ptr<SessionSecretStore> secrets_;
  std::string origin_;
  std::string service_domain_;
  std::optional<std::filesystem::path> session_lock_path_;
  std::chrono::milliseconds session_lock_wait_;
  std::shared_ptr<const transport::CloudTransport> transport_;

  std::mutex pending_sign_in_mutex_;
  std::optional<PendingSignInAttempt> pending_sign_in_;
  std::mutex pending_provider_handoff_mutex_;
  std::optional<PendingProviderHandoff> pending_provider_handoff_;
  std::mutex installation_mutex_;
  std::mutex refresh_mutex_;
  std::mutex session_mutex_;
};

}  // namespace cloud_sync::sync
