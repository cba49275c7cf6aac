// The cloud account commands of the core: thin pass-throughs to the one
// cloud client, the audit upload that precedes every status read, and the
// audit queue the operation audit sink hands its entries to.

#include <memory>
#include <utility>

#include "app_core/app_core.hpp"
#include "cloud_sync/broker_secret_store.hpp"

namespace app_core {

namespace {


// A short-lived cloud client built for one audit record.
class CloudAuditQueue final : public AuditQueue {
 public:
  explicit CloudAuditQueue(std::unique_ptr<cloud_sync::sync::CloudSync> cloud) : cloud_(std::move(cloud)) {}

  // The entry belongs to the organisation of the signed-in account. The
  // account profile does not name one; the organisation's signed policy
  // document cached for the account does. Signed out, or without such a
  // document, there is no organisation to send the entry to.
  std::optional<std::string> organisation_id() override {
    auto profile = cloud_->cached_profile();
    if (!profile || !*profile) return std::nullopt;
    auto doc = cloud_->setting_get("cloud-policy", "doc");
    if (!doc || !*doc) return std::nullopt;
    const nlohmann::json parsed = nlohmann::json::parse(**doc, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto it = parsed.find("orgId");
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    auto id = it->get<std::string>();
    if (id.empty()) return std::nullopt;
    return id;
  }

  git_domain::Status enqueue(const std::string& organisation_id, const git_domain::json::Value& entry) override {
    return cloud_->audit_enqueue(organisation_id, entry);
  }

 private:
  std::unique_ptr<cloud_sync::sync::CloudSync> cloud_;
};

}  // namespace

AuditQueueFactory cloud_audit_queue_factory(std::optional<cloud_sync::sync::CloudOptions> options,
                                            std::shared_ptr<cloud_sync::SessionSecretStore> secrets) {
  return [options = std::move(options), secrets = std::move(secrets)](
             const app_store::Store& store) -> std::unique_ptr<AuditQueue> {
    auto record_secrets = secrets ? secrets : cloud_sync::BrokerSessionSecretStore::platform(store.clone());
    return std::make_unique<CloudAuditQueue>(std::make_unique<cloud_sync::sync::CloudSync>(
        store.clone(), std::move(record_secrets), options.value_or(cloud_sync::sync::CloudOptions{})));
  };
}

git_domain::Result<nlohmann::json> AppCore::cloud_sign_in_start(std::string_view attempt_id, std::string_view device_name) {
  return cloud_->sign_in_start(attempt_id, device_name);
}

git_domain::Result<nlohmann::json> AppCore::cloud_sign_in_poll(std::string_view attempt_id, std::string_view device_code,
                                                     std::string_view device_name) {
  return cloud_->sign_in_poll(attempt_id, device_code, device_name);
}

bool AppCore::cloud_sign_in_cancel(std::string_view attempt_id) { return cloud_->cancel_sign_in(attempt_id); }

git_domain::Result<nlohmann::json> AppCore::cloud_sign_out() { return cloud_->sign_out(); }

git_domain::Result<std::optional<nlohmann::json>> AppCore::cloud_account() { return cloud_->account(); }

git_domain::Result<nlohmann::json> AppCore::cloud_account_profile_update(std::string_view display_name) {
  return cloud_->update_account_profile(display_name);
}

git_domain::Result<nlohmann::json> AppCore::cloud_status() {
  // The upload runs first and never fails the status: a failed upload
  // reports zero counts.
  cloud_sync::sync::AuditFlushCounts flushed;
  if (auto counts = cloud_->audit_flush()) flushed = *counts;
  auto status = cloud_->cloud_status();
  if (!status) return std::unexpected(status.error());
  (*status)["auditFlushed"] = nlohmann::json{{"corrupt", flushed.corrupt},
                                   {"failed", flushed.failed},
                                   {"pending", flushed.pending},
                                   {"sent", flushed.sent}};
  return status;
}

}  // namespace app_core
