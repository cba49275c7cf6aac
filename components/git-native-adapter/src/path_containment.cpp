// Path containment: every working-tree file the program touches directly
// must lie inside the working tree once the links of its parent directories
// are resolved.
#include <system_error>

#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "git_native_adapter/worktree_ops.hpp"
#include "worktree_fs.hpp"

namespace git_native_adapter {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

Result<fs::path> GitCli::canonical_worktree_root(const fs::path& root, std::string_view purpose) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return fail(KvrError::operation_failed(purpose, "Cannot resolve the repository worktree: " + ec.message()));
  return canonical;
}

namespace {

// A path joined to the working tree, and the canonical root it was checked
// against, so a caller that checks further does not resolve the root again.
struct ContainedPath {
  fs::path candidate;
  fs::path root;
};

// A resolved location inside the working tree that is the Git directory or
// lies below it (reached through a link such as "docs -> .git").
git_domain::Status outside_git_dir(const fs::path& resolved, const fs::path& root, std::string_view path) {
  const fs::path relative = resolved.lexically_relative(root);
  for (const auto& component : relative) {
    if (git_domain::text::ascii_iequals(component.string(), ".git")) {
      return fail(KvrError::invalid_input("\"" + std::string(path) + "\" is inside the Git directory."));
    }
  }
  return git_domain::ok();
}

Result<ContainedPath> contain(const fs::path& cwd, std::string_view path, std::string_view purpose) {
  KVR_TRY(fs::path root, GitCli::canonical_worktree_root(cwd, purpose));
  fs::path candidate = cwd / fs::path(std::string(path));
  const fs::path parent = candidate.parent_path();
  if (parent.empty()) return fail(KvrError::invalid_input("that path has no repository parent directory"));
  std::error_code ec;
  const fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) {
    // Nothing outside the tree can be reached through a directory that does
    // not exist.
    if (ec == std::errc::no_such_file_or_directory) return ContainedPath{std::move(candidate), std::move(root)};
    return fail(KvrError::operation_failed(purpose, "Cannot resolve the containing directory: " + ec.message()));
  }
  if (!worktree_fs::is_within(canonical_parent, root)) {
    return fail(KvrError::invalid_input("\"" + std::string(path) + "\" resolves outside this repository."));
  }
  KVR_TRY_STATUS(outside_git_dir(canonical_parent, root, path));
  return ContainedPath{std::move(candidate), std::move(root)};
}

}  // namespace

Result<fs::path> GitCli::contained_worktree_path(std::string_view path, std::string_view purpose) const {
  KVR_TRY(ContainedPath contained, contain(cwd(), path, purpose));
  return std::move(contained.candidate);
}

Result<fs::path> GitCli::contained_worktree_file(std::string_view path, std::string_view purpose) const {
  KVR_TRY(ContainedPath contained, contain(cwd(), path, purpose));
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(contained.candidate, ec);
  if (ec || !fs::is_symlink(own)) return std::move(contained.candidate);
  const fs::path target = fs::canonical(contained.candidate, ec);
  if (ec || !worktree_fs::is_within(target, contained.root)) {
    return fail(KvrError::invalid_input("\"" + std::string(path) + "\" is a symbolic link that leaves this repository."));
  }
  KVR_TRY_STATUS(outside_git_dir(target, contained.root, path));
  return std::move(contained.candidate);
}

namespace ops {

Result<std::vector<std::string>> validate_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    KVR_TRY(std::string normalised, validate_repo_path(path));
    out.push_back(std::move(normalised));
  }
  return out;
}

}  // namespace ops
}  // namespace git_native_adapter
