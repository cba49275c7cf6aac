#pragma once
// The git runs of capsule creation, in one place: the runner's handle and
// its output record, reduced to what the store reads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_domain/result.hpp"

namespace git_native_adapter {
class GitCli;
}

namespace checkpoint_store::git_calls {

struct Output {
  std::string out;  // standard output bytes
  std::string err;  // standard error text (already masked by the runner)
  std::optional<std::int32_t> status;
  [[nodiscard]] bool succeeded() const { return status.has_value() && *status == 0; }
};

// Fails on a non-zero exit as well as when git cannot run.
git_domain::Result<Output> run(const git_native_adapter::GitCli& git, const std::vector<std::string>& args);
// Gives the output whatever the exit status.
git_domain::Result<Output> run_allow_failure(const git_native_adapter::GitCli& git,
                                             const std::vector<std::string>& args);
// The same with a time limit of the caller's (git writing a bundle of a
// large history needs far longer than the default 30 s).
git_domain::Result<Output> run_allow_failure_for(const git_native_adapter::GitCli& git,
                                                 const std::vector<std::string>& args, std::chrono::seconds limit);

// The same, with `input` written to git's standard input.
git_domain::Result<Output> run_with_input_for(const git_native_adapter::GitCli& git,
                                              const std::vector<std::string>& args, std::string_view input,
                                              std::chrono::seconds limit);

// The same with an output cap of the caller's (the answer of a batch
// request grows with the number of objects asked about).
git_domain::Result<Output> run_with_input_capped_for(const git_native_adapter::GitCli& git,
                                                     const std::vector<std::string>& args, std::string_view input,
                                                     std::chrono::seconds limit, std::uint64_t stdout_cap);

// As `run` and `run_allow_failure`, with an output cap of the caller's in
// place of the runner's default.
git_domain::Result<Output> run_capped(const git_native_adapter::GitCli& git, const std::vector<std::string>& args,
                                      std::uint64_t stdout_cap);
git_domain::Result<Output> run_allow_failure_capped(const git_native_adapter::GitCli& git,
                                                    const std::vector<std::string>& args, std::uint64_t stdout_cap);

// As `run_allow_failure_capped`, with environment pairs of the caller's.
git_domain::Result<Output> run_allow_failure_capped_with(const git_native_adapter::GitCli& git,
                                                         const std::vector<std::string>& args,
                                                         const std::vector<std::pair<std::string, std::string>>& env,
                                                         std::uint64_t stdout_cap);

// As `run_capped`, with environment pairs of the caller's.
git_domain::Result<Output> run_capped_with(const git_native_adapter::GitCli& git, const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& env,
                                           std::uint64_t stdout_cap);

git_domain::Result<std::string> version(const git_native_adapter::GitCli& git);

// The repository's Git folder and its common folder (the main repository's
// for a linked worktree), each canonical when it can be. Git's answers are
// read whole, so a folder name holding a newline or ending in a blank names
// the folder it is.
struct GitFolders {
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
};
git_domain::Result<GitFolders> git_folders(const git_native_adapter::GitCli& git);
// The git program the runs start.
std::filesystem::path program(const git_native_adapter::GitCli& git);
// The folder git runs in: the top of the working tree.
std::filesystem::path working_dir(const git_native_adapter::GitCli& git);

}  // namespace checkpoint_store::git_calls
