#pragma once
// The index entries a stage or unstage changes, kept for its undo: as git
// lists them ("mode oid stage<TAB>path", each ended by a NUL), with the
// identity of each file, so that the undo writes back exactly the entries
// the change found (a partly staged file included) and is refused by name
// where an entry or a file moved on since.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_domain/result.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/parameters.hpp"

namespace operation_orchestrator::operations {

// Under `Observations::kept`.
inline constexpr std::string_view kKeptIndexBefore = "indexBefore";
inline constexpr std::string_view kKeptIndexAfter = "indexAfter";
inline constexpr std::string_view kKeptFilesAfter = "filesAfter";

inline constexpr std::string_view kIntentToAddEntry = "intent-to-add ";

// The entries of `paths` (literal paths, directories with what is under
// them); none when git cannot list them or they are more than a journal
// row keeps. An entry marked intent-to-add ("add -N": the index holds an
// empty placeholder, not the file's content) is listed with
// `kIntentToAddEntry` before it: git lists it as a staged empty file, and
// writing that back would stage an empty file the user never staged.
// Read from `index` itself when given and this reader knows it fully (no
// git process), from git otherwise.
std::optional<std::string> index_entries_of(const git_native_adapter::GitCli& git,
                                            const std::vector<std::string>& paths,
                                            const commands::IndexFile* index = nullptr);
// The entries of `listing` at `path`, in order.
std::string entries_at(std::string_view listing, std::string_view path);
// The paths either listing names, each once, in the order first named.
std::vector<std::string> entry_paths_of(std::string_view a, std::string_view b);

// "path NUL identity NUL" for each path: its file's type and mode, size,
// modification time and inode, "-" when there is none; what git itself
// looks at first to tell a file changed.
std::string file_identities(const git_native_adapter::GitCli& git, const std::vector<std::string>& paths);
std::string identity_at(std::string_view identities, std::string_view path);

// The parameters of an undo that writes entries back.
struct EntriesBack {
  std::vector<std::string> paths;
  std::string before;  // the entries to write back
  std::string left;    // the entries as the change left them
  std::string files;   // the files as the change left them
};
// None when the parameters are not such an undo's.
git_domain::Result<std::optional<EntriesBack>> entries_back(const repo_reads::Params& params);
repo_reads::Params entries_back_parameters(const std::vector<std::string>& paths, std::string_view before,
                                       std::string_view left, std::string_view files);
std::vector<std::string> entry_paths(const EntriesBack& back);
// The input of "update-index -z --index-info": every path taken out, then
// the entries it had put in, but those marked intent-to-add, which only
// "add -N" writes: the paths of `intent_to_add_paths`.
std::string index_info_input(const EntriesBack& back);
std::vector<std::string> intent_to_add_paths(const EntriesBack& back);

}  // namespace operation_orchestrator::operations
