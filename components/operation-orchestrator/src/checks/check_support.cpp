#include "check_support.hpp"

#include <algorithm>
#include <chrono>

#include "git_engine/status_parser.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "repo_reads/repo_queries.hpp"

namespace operation_orchestrator::checks {

std::string param(const repo_reads::Params& params, std::string_view key) {
  return repo_reads::params_exact(params, key).value_or("");
}

std::optional<std::string> first_word(std::string_view text) {
  const std::string_view view = git_domain::text::trim(text);
  if (view.empty()) return std::nullopt;
  return std::string(view.substr(0, view.find_first_of(" \t\r\n")));
}

std::optional<std::string> ls_remote(const repo_reads::GitCli& git, std::vector<std::string> args) {
  args.insert(args.begin(), "ls-remote");
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.timeout = std::chrono::minutes(2);
  auto out = git.run_with_options(args, options);
  if (!out || !out->success()) return std::nullopt;
  return out->text();
}

PathList::PathList(const std::vector<git_domain::FileChange>& list) {
  paths_.reserve(list.size());
  for (const auto& change : list) {
    paths_.push_back(change.path);
    if (change.kind == git_domain::ChangeKind::Renamed && change.old_path) paths_.push_back(*change.old_path);
  }
  std::ranges::sort(paths_);
}

bool PathList::has(std::string_view path) const { return std::ranges::binary_search(paths_, path); }

// Entries below sort after "path/", past siblings such as "path-x" and
// "path.x".
bool PathList::has_at_or_under(std::string_view path) const {
  if (has(path)) return true;
  const std::string folder = std::string(path) + "/";
  const auto below = std::ranges::lower_bound(paths_, folder);
  return below != paths_.end() && below->starts_with(folder);
}

bool index_has(const repo_reads::GitCli& git, const std::string& path) {
  git_native_adapter::RunOptions options;
  options.exit_policy = git_native_adapter::ExitPolicy::allow_failure;
  options.literal_pathspecs = true;
  auto out = git.run_with_options({"ls-files", "-z", "--", path}, options);
  return out && out->success() && !out->stdout.empty();
}

namespace {

// Above this many paths a status limited to them costs more than one of the
// whole tree: git matches every file against every path it is given.
constexpr std::size_t kPathspecLimit = 64;

}  // namespace

// One read-only porcelain read limited to the paths, instead of a whole-tree
// status with line counts, which in a large working tree costs several
// times more and tells these checks nothing more. Many paths are read as
// the whole tree's changes, of which the checks look only at theirs.
std::optional<git_domain::RepositoryStatus> status_of_paths(const repo_reads::GitCli& git,
                                                            const std::vector<std::string>& paths) {
  git_native_adapter::RunOptions options;
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  options.literal_pathspecs = true;
  std::vector<std::string> args = {"status", "--porcelain=v2", "--untracked-files=all", "-z"};
  if (paths.size() <= kPathspecLimit) {
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  auto out = git.run_with_options(args, options);
  if (!out) return std::nullopt;
  return parsers::status_porcelain_v2(out->stdout);
}

void check_paths(const CheckInput& in, Results& results, std::string_view description, PathHolds holds) {
  const repo_reads::Params& params = in.tx.input_parameters;
  if (params.contains("partialDiff")) {
    bool passed = false;
    auto request = commands::partial_diff_request(params);
    if (request && request->has_value()) {
      auto changed = in.git.partial_diff_state_changed(**request);
      passed = changed && *changed;
    }
    results.add("The reviewed index/worktree state changed after Git applied the selected patch", passed);
    return;
  }
  if (in.paths_unchanged) {
    results.add(std::string(description), true);
    return;
  }
  auto paths = repo_reads::param_paths(params);
  std::optional<git_domain::RepositoryStatus> status;
  if (in.path_status != nullptr && in.path_status->has_value()) {
    status = **in.path_status;
  } else if (paths) {
    status = status_of_paths(in.git, *paths);
  }
  if (!paths || !status) {
    results.add(std::string(description), false);
    return;
  }
  const StatusPaths lists(*status);
  bool passed = true;
  for (const std::string& path : *paths) passed = passed && holds(in.git, lists, path);
  results.add(std::string(description), passed);
}

}  // namespace operation_orchestrator::checks
