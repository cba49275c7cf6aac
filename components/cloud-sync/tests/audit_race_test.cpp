// The audit queue and its key under two clients at once: two threads of one
// process and two processes on one database file.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cloud_fixture.hpp"

using namespace cloud_test;

namespace {

// Holds every read of the audit key long enough for a second reader to
// arrive before the first one has stored a new key.
class SlowAuditKeySecrets : public MemorySecretStore {
 public:
  git_domain::Result<std::optional<std::string>> retrieve_token(std::string_view key) override {
    auto read = MemorySecretStore::retrieve_token(key);
    if (key == "cloud/audit-key") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return read;
  }
};

class AuditRaceTest : public CloudFixture {
 protected:
  std::size_t events_received() {
    std::size_t n = 0;
    for (const auto& request : cloud.requests_to("/v1/audit/batch")) n += request.json()["events"].size();
    return n;
  }
};

TEST_F(AuditRaceTest, TheFirstKeyIsCreatedOnceWhenTwoEventsArriveTogether) {
  auto slow = std::make_shared<SlowAuditKeySecrets>();
  secrets = slow;
  client = make_client();
  sign_in_as();
  auto other = make_client();
  {
    std::jthread first([&] { EXPECT_TRUE(client->audit_enqueue("org-1", {{"e", 1}})); });
    std::jthread second([&] { EXPECT_TRUE(other->audit_enqueue("org-1", {{"e", 2}})); });
  }
  cloud.on("POST", "/v1/audit/batch", [](const SeenRequest&) { return Reply::json(200, Json::object()); });
  auto counts = client->audit_flush();
  ASSERT_TRUE(counts) << counts.error().debug_string();
  EXPECT_EQ(counts->corrupt, 0u);
  EXPECT_EQ(counts->sent, 2u);
}

TEST_F(AuditRaceTest, TwoProcessesFlushingAtOnceSendEachEventOnce) {
  sign_in_as();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->audit_enqueue("org-1", {{"e", i}}));
  // A slow service keeps the first upload in flight while the second starts.
  cloud.on("POST", "/v1/audit/batch", [](const SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return Reply::json(200, Json::object());
  });
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process of its own: its own connection to the same file, the same
    // stored secrets (copied by the fork).
    auto opened = app_store::Store::open(dir.path() / "app.db");
    if (!opened) ::_exit(2);
    cloud_sync::sync::CloudOptions options;
    options.transport = transport;
    cloud_sync::sync::CloudSync own(opened->clone(), secrets, options);
    auto counts = own.audit_flush();
    ::_exit(counts ? 0 : 3);
  }
  auto counts = client->audit_flush();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(counts) << counts.error().debug_string();
  EXPECT_EQ(events_received(), 5u);
  EXPECT_EQ(count_rows("cloud_audit_queue"), 0);
}

TEST_F(AuditRaceTest, TwoThreadsFlushingAtOnceSendEachEventOnce) {
  sign_in_as();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->audit_enqueue("org-1", {{"e", i}}));
  cloud.on("POST", "/v1/audit/batch", [](const SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Reply::json(200, Json::object());
  });
  auto other = make_client();
  {
    std::jthread first([&] { EXPECT_TRUE(client->audit_flush()); });
    std::jthread second([&] { EXPECT_TRUE(other->audit_flush()); });
  }
  EXPECT_EQ(events_received(), 5u);
}

}  // namespace
