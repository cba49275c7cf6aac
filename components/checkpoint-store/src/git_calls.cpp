#include "git_calls.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "git_native_adapter/git_cli.hpp"

namespace checkpoint_store::git_calls {

namespace {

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
  git_native_adapter::RunOptions options;
  options.timeout = limit;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.input = input;
  return convert(git.run_with_options(args, options));
}

git_domain::Result<Output> run_capped(const git_native_adapter::GitCli& git, const std::vector<std::string>& args,
                                      std::uint64_t stdout_cap) {
  return convert(git.run_inner_capped(args, {}, git_native_adapter::kDefaultTimeout, /*allow_failure=*/false,
                                      stdout_cap));
}

git_domain::Result<Output> run_allow_failure_capped(const git_native_adapter::GitCli& git,
                                                    const std::vector<std::string>& args, std::uint64_t stdout_cap) {
  return convert(git.run_inner_capped(args, {}, git_native_adapter::kDefaultTimeout, /*allow_failure=*/true,
                                      stdout_cap));
}

// A capsule records the git version; asking the program for it costs a
// process per capsule. The answer is kept per program file and asked again
// when the file changes (an upgrade in place). A bare name is looked up on
// PATH by the runner, so its file is not known here: kept for the life of
// the process.
git_domain::Result<std::string> version(const git_native_adapter::GitCli& git) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::int64_t, std::string>> known;
  std::int64_t stamp = 0;
  if (git.program().has_parent_path()) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(git.program(), ec);
    stamp = ec ? -1 : static_cast<std::int64_t>(written.time_since_epoch().count());
  }
  const std::string key = git.program().string();
  if (stamp != -1) {
    std::lock_guard lock(mutex);
    if (auto it = known.find(key); it != known.end() && it->second.first == stamp) return it->second.second;
  }
  KVR_TRY(std::string version, git.version());
  if (stamp != -1) {
    std::lock_guard lock(mutex);
    known.insert_or_assign(key, std::pair{stamp, version});
  }
  return version;
}

git_domain::Result<GitFolders> git_folders(const git_native_adapter::GitCli& git) {
  KVR_TRY(git_native_adapter::RepoPaths paths, git.repo_paths());
  return GitFolders{std::move(paths.git_dir), std::move(paths.common_dir)};
}

std::filesystem::path working_dir(const git_native_adapter::GitCli& git) { return git.cwd(); }

}  // namespace checkpoint_store::git_calls
