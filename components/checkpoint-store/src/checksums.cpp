#include "checkpoint_store/manifest.hpp"

namespace checkpoint_store {

std::string dump_indented(const git_domain::json::Json& value) {
  // Ill-formed UTF-8 (a label typed in another encoding) is replaced rather
  // than refused: the capsule matters more than the exact bytes of a label.
  return value.dump(2, ' ', false, git_domain::json::Json::error_handler_t::replace);
}

std::string checksums_json(const ChecksumList& list) {
  std::map<std::string, std::string> sorted;
  for (const auto& [name, digest] : list) sorted.insert_or_assign(name, digest);
  git_domain::json::Json object = git_domain::json::Json::object();
  for (const auto& [name, digest] : sorted) object[name] = digest;
  return dump_indented(object);
}

std::optional<std::map<std::string, std::string>> parse_checksums(std::string_view text) {
  auto node = git_domain::json::parse(text);
  if (!node || !node->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& member : node->members) {
    if (!member.value.is_string()) return std::nullopt;
    // A repeated key is refused: the file was written with one key per
    // entry, so a second one means it was altered.
    if (!out.emplace(member.key, member.value.string).second) return std::nullopt;
  }
  return out;
}

}  // namespace checkpoint_store
