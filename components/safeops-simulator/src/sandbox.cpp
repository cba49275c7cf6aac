#include <system_error>

#include "git_domain/git_layout.hpp"
#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_domain/uuid.hpp"
#include "git_engine/worktree_list.hpp"
#include "rehearsal.hpp"
#include "safeops_simulator/simulator.hpp"

namespace git_layout = git_domain::git_layout;

namespace safeops_simulator {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

namespace detail {

std::vector<std::string> isolated(std::vector<std::string> args) {
  std::vector<std::string> full = {"-c", "rebase.updateRefs=false", "-c", "rerere.enabled=false",
                                   "-c", "gc.auto=0",               "-c", "maintenance.auto=false",
                                   "-c", "submodule.recurse=false", "-c", "commit.gpgSign=false",
                                   "-c", "tag.gpgSign=false"};
  full.insert(full.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return full;
}

git_native_adapter::GitCli hooks_off(const git_native_adapter::GitCli& git) {
  return git_native_adapter::GitCli(git.program(), git.cwd(), true, git.shared_caches());
}

}  // namespace detail

namespace {

std::string path_text(const fs::path& path) { return git_domain::text::utf8_lossy(path.string()); }

// The folder git keeps a linked worktree's HEAD, index and per-worktree refs
// in. Git names it after the worktree folder's last component, which is
// unique here (it holds a fresh UUID).
Result<fs::path> admin_dir_for(const GitCli& repo, const fs::path& dir) {
  KVR_TRY(const auto out, repo.run({"rev-parse", "--git-common-dir"}));
  fs::path common(std::string(git_domain::text::trim(out.stdout)));
  if (common.is_relative()) common = repo.cwd() / common;
  return git_layout::worktrees(common) / dir.filename();
}

// Removes what `worktree add` registered for `dir`, without "worktree
// prune": pruning would also drop the registration of any other worktree of
// the user that is missing right now (say on an unmounted disk).
void remove_registration(const GitCli& repo, const fs::path& dir, const fs::path& admin_dir) {
  if (auto out = repo.run_allow_failure({"worktree", "remove", "--force", path_text(dir)}); !out || !out->success()) {
    (void)repo.run_allow_failure({"worktree", "remove", "--force", "--force", path_text(dir)});
  }
  std::error_code ec;
  if (!admin_dir.empty() && admin_dir.filename() == dir.filename() &&
      admin_dir.parent_path().filename() == "worktrees" && fs::exists(admin_dir, ec)) {
    fs::remove_all(admin_dir, ec);
  }
  fs::remove_all(dir, ec);
}

}  // namespace

Sandbox::Sandbox(GitCli git, fs::path dir, bool keep, GitCli repo, fs::path admin_dir)
    : git_(std::move(git)),
      dir_(std::move(dir)),
      keep_(keep),
      repo_(std::move(repo)),
      admin_dir_(std::move(admin_dir)),
      live_(true) {}

Sandbox::Sandbox(Sandbox&& other) noexcept
    : git_(other.git_),
      dir_(std::move(other.dir_)),
      keep_(other.keep_),
      repo_(other.repo_),
      admin_dir_(std::move(other.admin_dir_)),
      live_(std::exchange(other.live_, false)) {}

Sandbox::~Sandbox() { release(); }

void Sandbox::release() noexcept {
  if (!std::exchange(live_, false) || keep_) return;
  try {
    remove_registration(repo_, dir_, admin_dir_);
  } catch (...) {
    // Cleanup never fails a rehearsal; what is left is a stale registration
    // git itself reports as prunable.
  }
}

Result<Sandbox> Sandbox::create(const GitCli& repo, const fs::path& root, bool keep) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(KvrError::store("cannot create sandbox root: " + ec.message()));
  const GitCli quiet_repo = detail::hooks_off(repo);
  fs::path dir = root / ("sandbox-" + git_domain::new_uuid_v4());
  KVR_TRY(fs::path admin_dir, admin_dir_for(quiet_repo, dir));
  auto added = quiet_repo.run(detail::isolated({"worktree", "add", "--detach", path_text(dir), "HEAD"}));
  if (!added) {
    // A git that was stopped half way may have left the registration or
    // the folder behind.
    remove_registration(quiet_repo, dir, admin_dir);
    return fail(std::move(added.error()));
  }
  GitCli inside(repo.program(), dir, true, repo.shared_caches());
  return Sandbox(std::move(inside), std::move(dir), keep, quiet_repo, std::move(admin_dir));
}

std::vector<fs::path> remove_leftover_sandboxes(const GitCli& repo, const fs::path& scratch_root) {
  std::vector<fs::path> removed;
  std::error_code ec;
  if (!fs::is_directory(scratch_root, ec)) return removed;
  const fs::path root = fs::weakly_canonical(scratch_root, ec);
  if (ec) return removed;
  const GitCli quiet_repo = detail::hooks_off(repo);
  // A sandbox is root/.tmp-<uuid>/sandbox-<uuid>; a registration of any
  // other shape is the user's and stays.
  auto is_ours = [&](const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.parent_path() == root && parent.filename().string().starts_with(".tmp-") &&
           path.filename().string().starts_with("sandbox-");
  };
  if (auto listed = quiet_repo.run({"worktree", "list", "--porcelain", "-z"})) {
    for (const auto& worktree : parsers::worktree_list(listed->stdout)) {
      const fs::path path = fs::weakly_canonical(fs::path(worktree.path), ec);
      if (ec || !is_ours(path)) continue;
      auto admin_dir = admin_dir_for(quiet_repo, path);
      remove_registration(quiet_repo, path, admin_dir ? *admin_dir : fs::path());
      removed.push_back(path);
    }
  }
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->path().filename().string().starts_with(".tmp-") || it->is_symlink(type_ec)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  return removed;
}

void Sandbox::cleanup(Sandbox sandbox, const GitCli& repo) {
  // The sandbox already holds the repository's runner; `repo` names the
  // same repository and only its program and folder matter.
  sandbox.repo_ = detail::hooks_off(repo);
  sandbox.release();
}

}  // namespace safeops_simulator
