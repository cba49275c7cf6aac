#pragma once
// A core whose one cloud client talks to a loopback stand-in for the cloud
// service, with session secrets kept in memory.

#include <memory>

#include "app_core_fixture.hpp"
#include "cloud_fixture.hpp"

namespace app_core::testing {

class CloudCoreTest : public CoreTest {
 protected:
  AppCore& start_with_cloud() {
    AppCoreServices services;
    cloud_sync::sync::CloudOptions options;
    options.transport = transport_;
    services.cloud = options;
    services.cloud_secrets = secrets_;
    return start(std::move(services));
  }

  // Stores an approved session for user "u-1" on device "dev-1".
  void sign_in() {
    auto approved = cloud_sync::sync::CloudSync::validated_session_state(
        cloud_test::session_answer("u-1", "dev-1", "tok-1", "ref-1"), "approved sign-in");
    ASSERT_TRUE(approved);
    ASSERT_TRUE(core_->cloud()->persist_approved_sign_in(*approved));
  }

  cloud_test::LoopbackCloud cloud_;
  std::shared_ptr<cloud_test::MemorySecretStore> secrets_ = std::make_shared<cloud_test::MemorySecretStore>();
  std::shared_ptr<cloud_test::LoopbackTransport> transport_ =
      std::make_shared<cloud_test::LoopbackTransport>(cloud_.origin());
};

}  // namespace app_core::testing
