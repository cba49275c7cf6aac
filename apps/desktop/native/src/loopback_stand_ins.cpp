/*
 * Builds the core's services so that cloud and GitHub traffic can be redirected to a local server
 * named by environment variables. Each variable is read and checked first, and one bad value fails
 * the whole call before any service is changed. An accepted origin is then wrapped in a transport
 * that replaces the cloud origin, or captured by a factory that replaces the GitHub one. With
 * neither variable set the default services are returned.
 */
#include "loopback_stand_ins.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "cloud_sync/transport.hpp"
#include "git_domain/log.hpp"
#include "provider_adapters/github.hpp"

namespace kovra_desktop_lib {

namespace {

namespace transport = cloud_sync::transport;

// Sends every cloud request to the stand-in whatever origin the client was
// configured with.
class StandInCloudTransport final : public transport::CloudTransport {
 public:
  // The target is used as given, so it must already have passed loopback_stand_in_origin. In every
  // method below the unnamed first argument is the client's own origin, which is dropped; path,
  // body and bearer go on unchanged.
  explicit StandInCloudTransport(std::string target) : target_(std::move(target)) {}
  using Bearer = transport::Bearer;
  template <class T>
  using R = git_domain::Result<T>;

  R<transport::JsonResponse> post_json(std::string_view, std::string_view path, const transport::Json& body,
                                       Bearer bearer) const override {
    return http_.post_json(target_, path, body, bearer);
  }
  R<transport::JsonResponse> get_json(std::string_view, std::string_view path, Bearer bearer) const override {
    return http_.get_json(target_, path, bearer);
  }
  R<transport::JsonResponse> put_bytes(std::string_view, std::string_view path,
                                       const std::vector<std::uint8_t>& bytes) const override {
    return http_.put_bytes(target_, path, bytes);
  }
  R<transport::BytesResponse> get_bytes(std::string_view, std::string_view path) const override {
    return http_.get_bytes(target_, path);
  }
  R<transport::JsonResponse> put_json(std::string_view, std::string_view path, const transport::Json& body,
                                      Bearer bearer) const override {
    return http_.put_json(target_, path, body, bearer);
  }
  R<transport::JsonResponse> delete_json(std::string_view, std::string_view path, Bearer bearer) const override {
    return http_.delete_json(target_, path, bearer);
  }
  R<transport::JsonResponse> post_json_slow(std::string_view, std::string_view path, const transport::Json& body,
                                            Bearer bearer, std::chrono::milliseconds limit) const override {
    return http_.post_json_slow(target_, path, body, bearer, limit);
  }
  R<transport::JsonResponse> request_json(std::string_view, const transport::CheckedRequest& request,
                                          Bearer bearer) const override {
    return http_.request_json(target_, request, bearer);
  }

 private:
  // Fixed at construction and only read afterwards by the const request methods.
  std::string target_;
  transport::HttpTransport http_;
};

// The variable's origin; nothing when it is unset.
std::expected<std::optional<std::string>, std::string> stand_in_from_environment(std::string_view variable) {
  // getenv needs a terminated string and a view need not be one, hence the copy.
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr) return std::optional<std::string>();
  // A variable that is set but empty counts as set: it matches neither loopback prefix and is
  // refused.
  auto origin = loopback_stand_in_origin(value);
  if (!origin) return std::unexpected(std::string(variable) + " " + origin.error());
  return std::optional<std::string>(std::move(*origin));
}

}  // namespace

std::expected<std::string, std::string> loopback_stand_in_origin(std::string_view value) {
  constexpr std::string_view kRefusal = "must be http://127.0.0.1:<port> or http://[::1]:<port>";
  std::string_view rest = value;
  for (std::string_view host : {std::string_view("http://127.0.0.1:"), std::string_view("http://[::1]:")}) {
    if (!rest.starts_with(host)) continue;
    rest.remove_prefix(host.size());
    // A port is 1 to 65535 written in plain digits without a leading zero.
    if (rest.empty() || rest.size() > 5 || rest.front() == '0') return std::unexpected(std::string(kRefusal));
    // Five digits at most were let through, so the sum stays at or below 99999 and cannot
    // overflow; 65536 is caught after the loop.
    unsigned port = 0;
    for (const char c : rest) {
      if (c < '0' || c > '9') return std::unexpected(std::string(kRefusal));
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::unexpected(std::string(kRefusal));
    return std::string(value);
  }
  return std::unexpected(std::string(kRefusal));
}

std::expected<app_core::AppCoreServices, std::string> services_with_stand_ins() {
  app_core::AppCoreServices services;
  auto cloud = stand_in_from_environment(kCloudStandInVariable);
  if (!cloud) return std::unexpected(cloud.error());
  auto github = stand_in_from_environment(kGithubStandInVariable);
  if (!github) return std::unexpected(github.error());
  // The outer result was checked above; this tests the inner optional, which is empty when the
  // variable is unset.
  if (*cloud) {
    git_domain::log::warning("cloud requests go to a loopback stand-in", {{"origin", **cloud}});
    cloud_sync::sync::CloudOptions options;
    options.transport = std::make_shared<StandInCloudTransport>(**cloud);
    services.cloud = options;
  }
  if (*github) {
    git_domain::log::warning("GitHub requests go to a loopback stand-in", {{"origin", **github}});
    auto factories = app_core::providers::ProviderService::default_factories();
    // The lambda owns a copy of the origin because the factory outlives this function. It ignores
    // both addresses it is called with and uses the target for each, while the token is passed on.
    // The other default factories stay as they were.
    factories.github = [target = **github](std::string_view, std::string_view, std::optional<std::string> token) {
      return provider_adapters::github::GitHub::make(target, target, std::move(token));
    };
    services.provider_factories = std::move(factories);
  }
  return services;
}

}  // namespace kovra_desktop_lib
