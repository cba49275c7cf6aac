#pragma once
// Checks on what the caller sends for a new organisation, a new share or a
// settings change, made before anything is sent so that the service never
// gets a request it would refuse or silently ignore; and the source identity
// (provider, instance origin, provider repository id) by which the shares of
// a repository are listed.

#include <string>
#include <string_view>

#include "git_domain/result.hpp"
#include "git_domain/sharing/share_create_request.hpp"
#include "git_domain/sharing/share_requests.hpp"

namespace share_engine {

// The most characters (Unicode scalar values) an organisation name may have.
inline constexpr std::size_t kMaxOrganizationNameChars = 120;

// The name trimmed of Unicode white space at both ends, 1 to 120 characters,
// with no control, zero-width or text-direction characters (recipients see
// the name and must read what it holds).
git_domain::Result<std::string> check_organization_name(std::string_view name);

// Refuses a share name with control, zero-width or text-direction
// characters, for the same reason.
git_domain::Status check_share_name(std::string_view name);

// Refuses a settings change that alters nothing, a blank name or one that
// check_share_name refuses, and an
// evidence id that is missing where it is needed or present where the
// service would ignore it.
git_domain::Status check_settings_patch(const git_domain::sharing_types::ShareSettingsPatch& patch);

// Refuses pushes straight to the source branch on a share whose recipients
// cannot push.
git_domain::Status check_push_target(const git_domain::sharing_types::ShareCreateRequest& request);

// The source repository of a share as its provider knows it.
class ShareSourceIdentity {
 public:
  // Strict: "github" or "gitlab", an opaque provider repository id, and an
  // https origin given exactly in its canonical form.
  static git_domain::Result<ShareSourceIdentity> create(std::string_view provider, std::string_view instance_origin,
                                                        std::string_view provider_repository_id);

  [[nodiscard]] const std::string& provider() const { return provider_; }
  [[nodiscard]] const std::string& instance_origin() const { return instance_origin_; }
  [[nodiscard]] const std::string& provider_repository_id() const { return provider_repository_id_; }

  friend bool operator==(const ShareSourceIdentity&, const ShareSourceIdentity&) = default;

 private:
  ShareSourceIdentity(std::string provider, std::string origin, std::string repository)
      : provider_(std::move(provider)), instance_origin_(std::move(origin)), provider_repository_id_(std::move(repository)) {}
  std::string provider_;
  std::string instance_origin_;
  std::string provider_repository_id_;
};

// The identity of a stored provider link: the connection's origin is parsed
// and written back in canonical form first (so a stored trailing "/" does
// not matter), then the strict constructor runs.
git_domain::Result<ShareSourceIdentity> share_source_identity(std::string_view provider,
                                                              std::string_view instance_origin,
                                                              std::string_view provider_repository_id);

}  // namespace share_engine
