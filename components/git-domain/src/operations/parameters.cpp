/*
 * Keeps operation parameters as named strings plus an optional typed list of paths, and converts
 * both to and from one JSON object. Reading accepts the paths as an array or as text, which is
 * turned into the list once all members are in. Writing puts the list back under the same name.
 */
#include "git_domain/operations/parameters.hpp"

#include "git_domain/json.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/split.hpp"
#include "git_domain/text.hpp"

namespace git_domain::operations {

namespace {

constexpr std::string_view kPaths = "paths";

Result<std::vector<std::string>> not_paths(const std::string& reason) {
  return fail(KvrError::invalid_input("paths must be a JSON string array or legacy comma-separated paths: " + reason));
}

}  // namespace

Result<std::vector<std::string>> paths_from_text(std::string_view text) {
  std::vector<std::string> paths;
  // The first character after leading blanks picks the format: "[" commits to JSON with no
  // fallback to commas, otherwise "a.txt, b.txt" gives two paths.
  if (text::trim_start(text).starts_with("[")) {
    auto node = json::parse(text);
    if (!node) return not_paths(node.error().to_string());
    if (!node->is_array()) return not_paths(json::invalid_type(*node, "a sequence").to_string());
    for (const auto& item : node->items) {
      if (!item.is_string()) return not_paths(json::invalid_type(item, "a string").to_string());
      paths.push_back(item.string);
    }
    return paths;
  }
  for (const std::string_view item : text::records(text, ',')) {
    const std::string_view piece = text::trim(item);
    if (!piece.empty()) paths.emplace_back(piece);
  }
  return paths;
}

void Parameters::adopt_text_paths() {
  if (paths) return;
  const auto found = find(std::string(kPaths));
  if (found == end()) return;
  auto read = paths_from_text(found->second);
  // Unreadable or empty text stays as a plain string entry and raises no error here.
  if (!read || read->empty()) return;
  paths = std::move(*read);
  erase(found);
}

}  // namespace git_domain::operations

namespace git_domain::json {

using git_domain::operations::Parameters;

Json Codec<Parameters>::write(const Parameters& v) {
  Json out = Json::object();
  bool paths_written = !v.paths.has_value();
  auto write_paths = [&] {
    out[std::string(operations::kPaths)] = Codec<std::vector<std::string>>::write(*v.paths);
    paths_written = true;
  };
  for (const auto& [name, value] : v) {
    if (v.paths && name == operations::kPaths) continue;  // the list stands for it
    // Emits the list just before the first greater name, so "mode", "paths", "remote" come out in
    // that order.
    if (!paths_written && name > operations::kPaths) write_paths();
    out[name] = value;
  }
  // Reached when no name sorts after "paths", including an empty map.
  if (!paths_written) write_paths();
  return out;
}

ReadResult<Parameters> Codec<Parameters>::read(const Node& n) {
  if (!n.is_object()) return std::unexpected(invalid_type(n, expecting));
  Parameters out;
  for (const auto& m : n.members) {
    if (m.key == operations::kPaths && m.value.is_array()) {
      auto paths = Codec<std::vector<std::string>>::read(m.value);
      if (!paths) return std::unexpected(paths.error());
      // A repeated name keeps its last value, as with every other name.
      out.erase(m.key);
      out.paths = std::move(*paths);
      continue;
    }
    auto value = Codec<std::string>::read(m.value);
    if (!value) return std::unexpected(value.error());
    // A later text form displaces an earlier list; otherwise the adoption after the loop would see
    // a list and leave the text unread.
    if (m.key == operations::kPaths) out.paths.reset();
    out.insert_or_assign(m.key, std::move(*value));
  }
  out.adopt_text_paths();
  return out;
}

}  // namespace git_domain::json
