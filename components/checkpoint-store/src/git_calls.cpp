/*
 * Runs git for the checkpoint store through a caller's GitCli and hands back plain Output records,
 * so that callers need only the forward declaration of the runner. The run functions differ in
 * what they fix for the runner: whether a non-zero exit is an error, the time limit, the output
 * cap, standard input and environment pairs. Their answers all pass through convert, which is the
 * one place that knows the runner's record. Nothing is kept between calls, so they need no
 * particular order.
 */
#include "git_calls.hpp"

#include "git_native_adapter/git_cli.hpp"

namespace checkpoint_store::git_calls {

namespace {

// An error passes through unchanged, so callers see the runner's own KvrError. A value means only
// that the runner gave an answer: where failure is allowed, a git exit of 1 arrives as an Output
// with status 1, and succeeded() is then false. Callers of those variants must check both the
// Result and the status.
git_domain::Result<Output> convert(git_domain::Result<git_native_adapter::GitOutput> r) {
  if (!r) return git_domain::fail(std::move(r).error());
  return Output{std::move(r->stdout), std::move(r->stderr), r->exit_code};
}

}  // namespace

git_domain::Result<Output> run(const git_native_adapter::GitCli& git, const std::vector<std::string>& args) {
  return convert(git.run(args));
}

git_domain::Result<Output> run_allow_failure(const git_native_adapter::GitCli& git,
                                             const std::vector<std::string>& args) {
  return convert(git.run_allow_failure(args));
}

git_domain::Result<Output> run_allow_failure_for(const git_native_adapter::GitCli& git,
                                                 const std::vector<std::string>& args, std::chrono::seconds limit) {
  return convert(git.run_bounded_env(args, limit, /*allow_failure=*/true, {}));
}

git_domain::Result<Output> run_with_input_for(const git_native_adapter::GitCli& git,
                                              const std::vector<std::string>& args, std::string_view input,
                                              std::chrono::seconds limit) {
  // Only these three options are set; the output cap stays at the default of RunOptions, so an
  // answer that grows with the input belongs in run_with_input_capped_for.
  git_native_adapter::RunOptions options;
  options.timeout = limit;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.input = input;
  return convert(git.run_with_options(args, options));
}

git_domain::Result<Output> run_with_input_capped_for(const git_native_adapter::GitCli& git,
                                                     const std::vector<std::string>& args, std::string_view input,
                                                     std::chrono::seconds limit, std::uint64_t stdout_cap) {
  git_native_adapter::RunOptions options;
  options.timeout = limit;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.input = input;
  options.stdout_cap = stdout_cap;
  return convert(git.run_with_options(args, options));
}

git_domain::Result<Output> run_capped(const git_native_adapter::GitCli& git, const std::vector<std::string>& args,
                                      std::uint64_t stdout_cap) {
  // The empty braces take the place of the environment pairs that run_capped_with passes. The time
  // limit is fixed at kDefaultTimeout here and in the three functions below, so raising the cap
  // gives git no more time to fill it.
  return convert(git.run_inner_capped(args, {}, git_native_adapter::kDefaultTimeout, /*allow_failure=*/false,
                                      stdout_cap));
}

git_domain::Result<Output> run_allow_failure_capped(const git_native_adapter::GitCli& git,
                                                    const std::vector<std::string>& args, std::uint64_t stdout_cap) {
  return convert(git.run_inner_capped(args, {}, git_native_adapter::kDefaultTimeout, /*allow_failure=*/true,
                                      stdout_cap));
}

git_domain::Result<Output> run_allow_failure_capped_with(const git_native_adapter::GitCli& git,
                                                         const std::vector<std::string>& args,
                                                         const std::vector<std::pair<std::string, std::string>>& env,
                                                         std::uint64_t stdout_cap) {
  return convert(git.run_inner_capped(args, env, git_native_adapter::kDefaultTimeout, /*allow_failure=*/true,
                                      stdout_cap));
}

git_domain::Result<Output> run_capped_with(const git_native_adapter::GitCli& git, const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& env,
                                           std::uint64_t stdout_cap) {
  return convert(git.run_inner_capped(args, env, git_native_adapter::kDefaultTimeout, /*allow_failure=*/false,
                                      stdout_cap));
}

git_domain::Result<std::string> version(const git_native_adapter::GitCli& git) {
  // Every capsule records the version of the program that made it; the
  // same program file gives the same answer.
  return git.known_version();
}

git_domain::Result<GitFolders> git_folders(const git_native_adapter::GitCli& git) {
  // Both folders come from a single repo_paths() answer, so they belong to the same lookup and
  // cannot be a mix of two.
  KVR_TRY(git_native_adapter::RepoPaths paths, git.repo_paths());
  return GitFolders{std::move(paths.git_dir), std::move(paths.common_dir)};
}

// Returned by value, so the path stays usable after the GitCli is gone.
std::filesystem::path program(const git_native_adapter::GitCli& git) { return git.program(); }

std::filesystem::path working_dir(const git_native_adapter::GitCli& git) { return git.cwd(); }

}  // namespace checkpoint_store::git_calls
