#pragma once
// Readers shared by the pieces of a restore: the refs of the repository as
// they are now, the symbolic refs a capsule saved, git's listings of a large
// repository and files read without following a link.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capsule_apply.hpp"
#include "git_native_adapter/index_stat.hpp"
#include "git_native_adapter/whole_file.hpp"

namespace operation_orchestrator::restore_detail {

// The first seven characters of an object id, as messages show it.
std::string short_id(std::string_view oid);

// A git listing with room for a large repository's output; a nonzero exit
// is an error.
git_domain::Result<git_native_adapter::GitOutput> run_listing(const GitCli& git,
                                                              const std::vector<std::string>& args,
                                                              const git_native_adapter::EnvPairs& env = {});

// The non-empty items of NUL-separated output.
std::vector<std::string> split_nul(const std::string& out);

// A file's bytes, refused when a link stands in its place; nothing when it
// cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Every ref of the repository now, by name.
git_domain::Result<CurrentRefs> current_refs(const GitCli& git);

// The "ls-files -s -z --debug" records (as split_index_listing gives them)
// of the index file `index`, read here, at or below the scope's paths
// (every record for an empty scope). None when the id length is unknown or
// the file is not an index this process reads fully (a split or sparse
// index): git answers then.
std::optional<std::vector<std::string>> index_records_read_here(const std::filesystem::path& index,
                                                                std::size_t object_id_bytes,
                                                                const std::vector<std::string>& scope);
// The same records from an index file's bytes already read.
std::optional<std::vector<std::string>> index_records_of(std::string_view index, std::size_t object_id_bytes,
                                                         const std::vector<std::string>& scope);

// The entries of a scope in an index file read here, with the identity of
// the very file they came from. git replaces an index by rename and any
// write in place moves its change time, so while the file at that path
// keeps the identity these are still its entries: the steps after the
// first reading take them instead of walking the whole index again.
struct ScopeEntries {
  git_native_adapter::whole_file::Identity index;
  struct timespec index_written {};  // the file's modification time
  std::vector<std::string> scope;
  std::vector<git_native_adapter::index_stat::Entry> entries;
  std::vector<std::string> records;  // as index_records_of gives them
  // Whether the index holds a ".gitattributes" at the top, in a folder on
  // the way to a path of the scope, or at or below one of them: git reads
  // it for a file of the scope where the disk has none.
  bool attributes = true;
};
// None where index_records_read_here would be none.
std::optional<ScopeEntries> scope_entries_read_here(const std::filesystem::path& index, std::size_t object_id_bytes,
                                                    const std::vector<std::string>& scope);
// `read` while the index file at `index` is still the one it was read from.
const ScopeEntries* still_current(const std::optional<ScopeEntries>& read, const std::filesystem::path& index);
bool still_current(const ScopeEntries& read, const std::filesystem::path& index);

// A name below refs/ without control characters or "..".
bool plain_ref_name(std::string_view name);

// The symbolic refs a capsule saved: (name, target) from its ref files.
std::vector<std::pair<std::string, std::string>> captured_symbolic_refs(const CapsuleSource& source);


// The branches that have a section ("branch.<name>.<key>=...") in a
// "config --list" listing.
std::set<std::string> branch_sections(std::string_view listing);
// The names of the remotes ("remote.<name>.<key>=...") a listing
// configures.
std::set<std::string> remote_sections(std::string_view listing);

}  // namespace operation_orchestrator::restore_detail
