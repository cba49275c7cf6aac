/*
 * Replaces repository paths with "<repo>" and the home directory with "~", in plain text or
 * throughout a JSON value. Both JSON overloads share one recursive walk, which hands each string
 * to the text version.
 */
#include "git_domain/redaction.hpp"

#include <algorithm>

namespace git_domain::redaction {

namespace {

// The needle must not be empty: find would match at the same position forever. The caller filters
// out empty paths and an empty home. Inserted replacements are not scanned again within a pass.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(needle, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + needle.size();
  }
  out.append(text.substr(pos));
  return out;
}

// A template so that the ordered JSON type keeps its member order. Object keys, numbers, booleans
// and null are copied unchanged; only string values are rewritten.
template <class Json>
Json redact_json(const PathRedaction& redaction, const Json& value) {
  if (value.is_string()) return Json(redaction.apply(value.template get_ref<const std::string&>()));
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(redact_json(redaction, element));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = redact_json(redaction, it.value());
    return out;
  }
  return value;
}

}  // namespace

// The views point into the member strings, so sorting them copies no text and leaves the
// configured order alone.
std::string PathRedaction::apply(std::string_view text) const {
  std::vector<std::string_view> ordered;
  ordered.reserve(paths.size());
  for (const std::string& path : paths) {
    if (!path.empty()) ordered.emplace_back(path);
  }
  // Longest first, so a repository nested in another is replaced whole
  // rather than leaving its tail behind the outer one's "<repo>".
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

  std::string result(text);
  for (std::string_view path : ordered) result = replace_all(result, path, "<repo>");
  // After the repositories, so a repository under home reads "<repo>".
  if (home.has_value() && !home->empty()) result = replace_all(result, *home, "~");
  return result;
}

nlohmann::json PathRedaction::apply_json(const nlohmann::json& value) const { return redact_json(*this, value); }

nlohmann::ordered_json PathRedaction::apply_json(const nlohmann::ordered_json& value) const {
  return redact_json(*this, value);
}

}  // namespace git_domain::redaction
