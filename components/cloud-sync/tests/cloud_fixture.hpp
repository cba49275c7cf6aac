/*
 * Connects a client to surroundings that a test can script and inspect. SetUp opens the database,
 * creates the secret store and the transport, and builds the client from them. Its requests pass
 * through LoopbackTransport to the loopback server, where the test has registered the answers.
 * Results can then be checked from the requests the server saw, the secrets in the map and the
 * rows in the database. Clients made later share the secret store and the transport.
 */
#pragma once
// A cloud client over a real SQLite database in a temporary folder, an
// in-memory secret store that can be told to fail, and a loopback server
// standing in for the cloud service.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

#include "app_store/store.hpp"
#include "cloud_sync/sync.hpp"
#include "git_domain/time.hpp"
#include "kovra_testing/temp_dir.hpp"
#include "loopback_cloud.hpp"

namespace cloud_test {

using Json = nlohmann::json;
using git_domain::KvrError;

// The overridden methods can be made to fail through the public flags, while get and put ignore
// the flags and leave the counters alone, so a test can look at or seed secrets without disturbing
// what it measures. The flags are plain fields: set them while no client call is running.
class MemorySecretStore : public cloud_sync::SessionSecretStore {
 public:
  git_domain::Result<std::optional<std::string>> retrieve_token(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (fail_retrieve) return std::unexpected(KvrError::store("secret store read refused"));
    auto it = secrets_.find(std::string(key));
    // A missing key is a success with an empty optional; an error is returned only when
    // fail_retrieve is set.
    if (it == secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  git_domain::Status store_token(std::string_view key, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so refused writes are included. delete_token counts in the
    // same way.
    ++store_calls;
    if (fail_store) return std::unexpected(KvrError::store("secret store write refused"));
    secrets_[std::string(key)] = std::string(secret);
    return {};
  }
  git_domain::Status delete_token(std::string_view key) override {
    std::lock_guard lock(mutex_);
    ++delete_calls;
    // A refusal returns before the erase, so the secret is still there afterwards. Without the
    // flag, deleting a missing key succeeds.
    if (fail_delete) return std::unexpected(KvrError::store("secret store delete refused"));
    secrets_.erase(std::string(key));
    return {};
  }

  std::optional<std::string> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(key);
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    secrets_[key] = value;
  }

  bool fail_retrieve = false;
  bool fail_store = false;
  bool fail_delete = false;
  int store_calls = 0;
  int delete_calls = 0;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
};

// Sends every request to the loopback server through the real HTTP
// transport, in place of the configured https origin, and remembers which
// origin the client asked for.
class LoopbackTransport : public cloud_sync::transport::CloudTransport {
 public:
  explicit LoopbackTransport(std::string target) : target_(std::move(target)) {}
  using Bearer = cloud_sync::transport::Bearer;
  using JsonResponse = cloud_sync::transport::JsonResponse;
  template <class T>
  using R = git_domain::Result<T>;

  R<JsonResponse> post_json(std::string_view origin, std::string_view path, const Json& body,
                            Bearer bearer) const override {
    note(origin);
    return http_.post_json(target_, path, body, bearer);
  }
  R<JsonResponse> get_json(std::string_view origin, std::string_view path, Bearer bearer) const override {
    note(origin);
    return http_.get_json(target_, path, bearer);
  }
  R<JsonResponse> put_bytes(std::string_view origin, std::string_view path,
                            const std::vector<std::uint8_t>& bytes) const override {
    note(origin);
    return http_.put_bytes(target_, path, bytes);
  }
  R<cloud_sync::transport::BytesResponse> get_bytes(std::string_view origin, std::string_view path) const override {
    note(origin);
    return http_.get_bytes(target_, path);
  }
  R<JsonResponse> put_json(std::string_view origin, std::string_view path, const Json& body,
                           Bearer bearer) const override {
    note(origin);
    return http_.put_json(target_, path, body, bearer);
  }
  R<JsonResponse> delete_json(std::string_view origin, std::string_view path, Bearer bearer) const override {
    note(origin);
    return http_.delete_json(target_, path, bearer);
  }
  R<JsonResponse> post_json_slow(std::string_view origin, std::string_view path, const Json& body, Bearer bearer,
                                 std::chrono::milliseconds limit) const override {
    note(origin);
    last_slow_limit = limit;
    return http_.post_json_slow(target_, path, body, bearer, limit);
  }
  R<JsonResponse> request_json(std::string_view origin, const cloud_sync::transport::CheckedRequest& request,
                               Bearer bearer) const override {
    note(origin);
    return http_.request_json(target_, request, bearer);
  }

  // Returns a copy made under the lock, so the caller can walk through it while requests are still
  // being noted.
  [[nodiscard]] std::vector<std::string> origins() const {
    std::lock_guard lock(mutex_);
    return origins_;
  }
  // Mutable because the transport's methods are const. It stays zero until the first slow call,
  // then holds the limit of the latest one.
  mutable std::chrono::milliseconds last_slow_limit{0};

 private:
  // Adds one entry per request in order of arrival, repeats included.
  void note(std::string_view origin) const {
    std::lock_guard lock(mutex_);
    origins_.emplace_back(origin);
  }
  std::string target_;
  cloud_sync::transport::HttpTransport http_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> origins_;
};

// The offset is signed and added before the cast, so a negative value gives a time in the past.
// The sum itself must not fall below zero.
inline std::string iso_in(std::int64_t seconds) {
  return git_domain::time::format_iso8601(static_cast<std::uint64_t>(cloud_sync::sync::now_epoch() + seconds));
}

// The answer the service gives to an approved sign-in or a refresh.
inline Json session_answer(const std::string& user, const std::string& device, const std::string& token,
                           const std::string& refresh, std::int64_t expires_in = 3600) {
  // The refresh token outlives the session by 86400 seconds: with the default of 3600, the session
  // ends in 3600 seconds and the refresh token in 90000.
  return Json{{"status", "approved"},
              {"user", {{"id", user}, {"email", user + "@example.org"}, {"displayName", "Ada"}}},
              {"sessionToken", token},
              {"refreshToken", refresh},
              {"expiresAt", iso_in(expires_in)},
              {"refreshExpiresAt", iso_in(expires_in + 86400)},
              {"deviceId", device}};
}

class CloudFixture : public ::testing::Test {
 protected:
  // make_client reads store, secrets and transport, so all three must exist before the last line.
  // A fixture that overrides SetUp has to call this one before using the client.
  void SetUp() override {
    auto opened = app_store::Store::open(dir.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error().debug_string();
    store = std::make_unique<app_store::Store>(*opened);
    secrets = std::make_shared<MemorySecretStore>();
    transport = std::make_shared<LoopbackTransport>(cloud.origin());
    client = make_client();
  }

  // Uses whatever secrets and transport hold at the time of the call. To test with another secret
  // store, assign secrets first and then make a new client.
  std::unique_ptr<cloud_sync::sync::CloudSync> make_client() {
    cloud_sync::sync::CloudOptions options;
    options.transport = transport;
    return std::make_unique<cloud_sync::sync::CloudSync>(store->clone(), secrets, options);
  }

  // Stores a session the way an approved sign-in does.
  void sign_in_as(const std::string& user = "u-1", const std::string& device = "dev-1",
                  const std::string& token = "tok-1", const std::string& refresh = "ref-1",
                  std::int64_t expires_in = 3600) {
    // The answer passes through the client's own validation before it is stored, so the arguments
    // must form a session that it accepts. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    auto approved = cloud_sync::sync::CloudSync::validated_session_state(
        session_answer(user, device, token, refresh, expires_in), "approved sign-in");
    ASSERT_TRUE(approved) << approved.error().debug_string();
    auto stored = client->persist_approved_sign_in(*approved);
    ASSERT_TRUE(stored) << stored.error().debug_string();
  }

  std::optional<cloud_sync::sync::StoredSession> stored_session() {
    auto s = client->session();
    EXPECT_TRUE(s) << s.error().debug_string();
    // An error and a missing session both come back as an empty optional, but an error has also
    // marked the test as failed.
    return s ? *s : std::nullopt;
  }

  std::optional<std::string> setting(const std::string& group, const std::string& key) {
    auto v = client->setting_get(group, key);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }

  void exec(const std::string& sql) {
    auto guard = store->lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  std::int64_t count_rows(const std::string& table) {
    auto guard = store->lock();
    EXPECT_TRUE(guard);
    // A table name cannot be bound as an SQL parameter, so it is joined into the text. Pass plain
    // table names only.
    auto stmt = app_store::Statement::prepare(**guard, "SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step());
    // COUNT(*) gives a row even for an empty table, so there is a value to read and it is 0.
    return *stmt->int64(0);
  }

  // Answers "/v1/session/refresh" with a rotated session of the same user
  // and device.
  void serve_refresh(const std::string& user = "u-1", const std::string& device = "dev-1",
                     const std::string& token = "tok-2", const std::string& refresh = "ref-2") {
    // Captures by copy because the handler runs after this function has returned, when references
    // to the default arguments would be dangling.
    cloud.on("POST", "/v1/session/refresh", [=](const SeenRequest&) {
      return Reply::json(200, session_answer(user, device, token, refresh));
    });
  }

  // Members are destroyed in reverse order, so this order matters: the client goes first, while
  // the server still exists, and the folder goes last, after the store that has a file in it.
  kovra_testing::TempDir dir{"kovra-cloud"};
  LoopbackCloud cloud;
  std::unique_ptr<app_store::Store> store;
  std::shared_ptr<MemorySecretStore> secrets;
  std::shared_ptr<LoopbackTransport> transport;
  std::unique_ptr<cloud_sync::sync::CloudSync> client;
};

}  // namespace cloud_test
