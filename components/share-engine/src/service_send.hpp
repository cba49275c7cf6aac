#pragma once
// Definitions shared by the service's source files.

#include "share_engine/service.hpp"

namespace share_engine {

// The label of a share operation answer in decoding errors.
inline constexpr std::string_view kShareOperation = "share operation";

template <class T>
Result<T> ShareService::send_mutation(cloud::CloudMethod method, const std::string& path, const cloud::Json& body,
                                      std::string_view label) const {
  KVR_TRY(const auto request, cloud::ShareRequest::mutation(method, path, body));
  KVR_TRY(const auto answer, cloud::send(*cloud_, request));
  return decode<T>(answer, label);
}

}  // namespace share_engine
