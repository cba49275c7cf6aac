/*
 * Rebuilds a typed record of observed repository state from a flat map of string parameters. Each
 * value is looked up by its key and, where it packs several items, split or parsed. An absent key
 * leaves its field unset, and nothing here reports an error.
 */
#include "git_domain/operations/observations.hpp"

#include "git_domain/split.hpp"
#include "git_domain/text.hpp"

namespace git_domain::operations {

namespace {

std::optional<std::string> value_of(const std::map<std::string, std::string>& parameters, const std::string& key) {
  const auto found = parameters.find(key);
  if (found == parameters.end()) return std::nullopt;
  return found->second;
}

// "a,b , c," -> {"a", "b", "c"}.
std::vector<std::string> comma_list(std::string_view list) {
  // Blank items are dropped, so an empty text gives an empty list, which still differs from an
  // absent key.
  std::vector<std::string> out;
  for (const std::string_view item : text::records(list, ',')) {
    const std::string_view piece = text::trim(item);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// One "<name> <value>" line per ref, "-" for a deleted one.
std::optional<std::map<std::string, std::optional<std::string>>> ref_lines(std::string_view record) {
  std::map<std::string, std::optional<std::string>> out;
  for (const std::string_view line : text::records(record, '\n')) {
    if (line.empty()) continue;
    // Splitting at the last blank keeps earlier blanks in the name: "a b 12" gives "a b" and "12".
    const std::size_t blank = line.rfind(' ');
    // One line without a name or a blank voids the whole record, so no partial ref map is
    // returned.
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    const std::string_view value = line.substr(blank + 1);
    out[std::string(line.substr(0, blank))] =
        value == "-" ? std::nullopt : std::optional<std::string>(std::string(value));
  }
  return out;
}

}  // namespace

Observations Observations::from_parameters(const std::map<std::string, std::string>& parameters) {
  Observations seen;
  seen.head = value_of(parameters, "beforeHead");
  seen.head_ref = value_of(parameters, "beforeHeadRef");
  if (const auto parents = value_of(parameters, "beforeParents")) seen.parents = comma_list(*parents);
  if (const auto staged = value_of(parameters, "expectedStagedPaths")) {
    // Text that does not read as a string array leaves the field unset, just like a missing key.
    if (auto read = json::read_text<std::vector<std::string>>(*staged)) seen.staged_paths = std::move(*read);
  }
  seen.tree = value_of(parameters, "expectedTree");
  seen.message_only_index_tree = value_of(parameters, "messageOnlyIndexTree");
  seen.lease_basis = value_of(parameters, "leaseBasis");
  seen.stash_oid = value_of(parameters, "stashOid");
  seen.generated_commit = value_of(parameters, "generatedCommitOid");
  if (const auto refs = value_of(parameters, "resultRefs")) seen.result_refs = ref_lines(*refs);
  return seen;
}

}  // namespace git_domain::operations
