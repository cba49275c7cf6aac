#pragma once
// Hides local paths in texts and JSON documents that leave the user's hands
// (support bundles, doctor reports): repository paths become "<repo>" and the
// home directory becomes "~".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace git_domain::redaction {

struct PathRedaction {
  // Absolute repository paths (working trees or git directories); order does
  // not matter and empty entries are ignored.
  std::vector<std::string> paths;
  // The home directory; absent or empty leaves it visible.
  std::optional<std::string> home;

  // Replaces every repository path, longest first, then the home directory.
  // Matching is plain substring replacement with no regard to path
  // boundaries, so nothing that starts with a known path stays readable.
  [[nodiscard]] std::string apply(std::string_view text) const;

  // The same shape with every string value passed through `apply`; object
  // keys are left as they are.
  [[nodiscard]] nlohmann::json apply_json(const nlohmann::json& value) const;
  [[nodiscard]] nlohmann::ordered_json apply_json(const nlohmann::ordered_json& value) const;
};

}  // namespace git_domain::redaction
