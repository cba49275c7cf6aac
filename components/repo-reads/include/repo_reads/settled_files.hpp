#pragma once
// Whether tracked files differ from what the index or HEAD holds, judged
// without the git process that would read the whole index first: HEAD's
// side from a raw comparison of two trees, the index's side from the index
// file's entries, and the working tree's side from each entry's cached file
// data, or from the content where that data cannot tell.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_native_adapter/index_stat.hpp"
#include "repo_reads/repo_queries.hpp"

namespace repo_reads {

// The mode and object of one side of a raw comparison of two trees.
struct TreeSide {
  std::uint32_t mode = 0;
  std::string oid;  // hex
};
// For each path of the comparison, the first side's entry; none where the
// first side has no file there.
using TreeSides = std::map<std::string, std::optional<TreeSide>, std::less<>>;

// A mode as git prints it in raw diffs and status records: six octal
// digits ("100644", "000000" where a side has no file). None otherwise.
[[nodiscard]] std::optional<std::uint32_t> mode_of(std::string_view text);

// The first side of git's raw diff records ("-z": a header ":<mode> <mode>
// <id> <id> <status>" with full ids, then the name). None when a record is
// not in that form.
[[nodiscard]] std::optional<TreeSides> first_sides_of(std::string_view raw, std::size_t hash_bytes);

// Whether each tracked file whose cached data does not settle it (written in
// the second its index was, when git clears the cached size; touched, or
// rewritten with the same bytes) differs from its entry, judged as git
// judges it once it refreshed the index: a cached size other than the
// file's, where git kept one, is a change without a look at the content;
// otherwise the content decides, hashed as git would store it (filters and
// line endings applied) by one run for all of them, which reads no index.
// `top` must be the folder git runs in. None when one is not a plain file
// of its entry's mode reached through folders alone, cannot be named on a
// line, or git cannot hash them: git's own reading decides then.
using EntryList = std::vector<const git_native_adapter::index_stat::Entry*>;
[[nodiscard]] std::optional<std::vector<bool>> changed_on_disk(const GitCli& git, const std::filesystem::path& top,
                                                               const EntryList& entries);

}  // namespace repo_reads
