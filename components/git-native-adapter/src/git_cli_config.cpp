// The repository's configuration as the runner reads it before a run: the
// plan of which programs it names (its submodules' configuration included),
// kept while the files it came from are unchanged.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "git_domain/git_layout.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/configuration_identity.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_cli_internal.hpp"
#include "program_config_cache.hpp"
#include "submodule_git_dirs.hpp"

namespace git_layout = git_domain::git_layout;

namespace git_native_adapter {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;
using git_cli_detail::deadline_after;
using git_cli_detail::decode_stderr;
using git_cli_detail::plus_one_saturating;
using git_cli_detail::whole_seconds;

namespace {

// The refusal of every run when the repository's configuration could not be
// read whole: without it nobody knows which programs it names.
KvrError unreadable_configuration(std::string_view why) {
  return KvrError::operation_failed(
      "Git run", "This repository's configuration could not be read whole (" + std::string(why) +
                     "), so the programs it names could not be checked. Git was not started.");
}

}  // namespace

Result<std::string> GitCli::read_config_listing(const std::vector<std::string>& args, std::uint64_t cap) const {
  const std::string summary = argv_summary(args);
  auto child = ChildProcess::spawn(invocation_with(args, {}, StdinMode::null_device, false, Hooks::off, nullptr));
  if (!child) return fail(unreadable_configuration("git could not be started: " + child.error()));
  if (auto r = child->capture_stdout(plus_one_saturating(cap)); !r) return fail(unreadable_configuration(r.error()));
  if (auto r = child->capture_stderr(kStderrKeepLimit); !r) return fail(unreadable_configuration(r.error()));
  const auto waited = child->wait_until(deadline_after(kDefaultTimeout));
  if (waited.state != ChildProcess::WaitState::exited) {
    child->kill_and_reap();
    child->finish_io(Clock::now() + kPostExitGrace);
    return fail(unreadable_configuration(waited.state == ChildProcess::WaitState::failed
                                             ? "waiting for git failed: " + waited.error
                                             : "`" + summary + "` did not finish within " +
                                                   std::to_string(whole_seconds(kDefaultTimeout)) + " seconds"));
  }
  ChildProcess::IoResults io = child->finish_io(Clock::now() + kPostExitGrace);
  if (io.stdout_failed) return fail(unreadable_configuration("its listing could not be read"));
  if (io.stdout_bytes.size() > cap) {
    return fail(unreadable_configuration("the listing of `" + summary + "` is larger than " + std::to_string(cap) +
                                         " bytes"));
  }
  if (!waited.status.success()) {
    const std::string said = cli::tail(decode_stderr(io.stderr_bytes));
    return fail(unreadable_configuration(said.empty() ? "`" + summary + "` failed" : said));
  }
  return std::move(io.stdout_bytes);
}

namespace {

// A listing of the index can be much larger than a configuration listing.
constexpr std::uint64_t kIndexListingCap = 256ULL * 1024 * 1024;

// The identities of `files`, or none when one of them may have changed again
// after git read it: file systems stamp modifications with a coarse clock, so
// a file stamped after (or just before) the read began may have changed
// within the same stamp.
std::optional<std::vector<program_config::FileIdentity>> settled_identities(
    const std::vector<std::filesystem::path>& files, std::chrono::system_clock::time_point read_started) {
  const auto racy_after = read_started - std::chrono::milliseconds(20);
  const auto racy_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(racy_after.time_since_epoch()).count();
  std::vector<program_config::FileIdentity> identities;
  for (const auto& f : files) {
    auto id = program_config::identify(f);
    if (id.exists && id.mtime_ns >= racy_ns) return std::nullopt;
    identities.push_back(std::move(id));
  }
  return identities;
}

std::string signature_of(const std::vector<std::string>& paths) {
  std::string signature;
  for (const auto& path : paths) signature.append(path).push_back('\0');
  return signature;
}

}  // namespace

Result<std::vector<std::string>> GitCli::index_submodule_paths(const std::filesystem::path& git_dir) const {
  if (!submodule_git_dirs::index_may_hold_submodules(caches(), git_dir)) return std::vector<std::string>{};
  KVR_TRY(const std::string staged, read_config_listing({"ls-files", "--stage", "-z"}, kIndexListingCap));
  return submodule_git_dirs::submodule_paths(staged);
}

Result<GitCli::SubmoduleConfiguration> GitCli::submodule_configuration() const {
  namespace fs = std::filesystem;
  using program_config::PlanCache;
  SubmoduleConfiguration out;
  std::error_code ec;
  const fs::path folder = fs::absolute(cwd_, ec);
  const auto layout = submodule_git_dirs::discover(ec ? cwd_ : folder);
  if (!layout) return out;
  const fs::path& git_dir = layout->git_dir;
  const fs::path& common_dir = layout->common_dir;

  // Submodules whose Git folder the repository keeps (how git makes them),
  // nested ones included.
  auto found = submodule_git_dirs::under_modules(git_layout::modules(common_dir));
  if (found.too_many) return fail(unreadable_configuration("it holds more submodule folders than can be checked"));
  std::vector<fs::path> git_dirs = std::move(found.git_dirs);
  out.watched = std::move(found.watched);
  out.watched.push_back(git_layout::modules(common_dir));
  const auto add_git_dir = [&](const fs::path& dir) {
    std::error_code ec;
    for (const auto& known : git_dirs) {
      if (fs::equivalent(known, dir, ec)) return false;
    }
    git_dirs.push_back(dir);
    return true;
  };

  // Submodules of the index checked out with a Git folder of their own (or a
  // ".git" file naming one anywhere): git enters them all the same.
  if (layout->worktree) {
    const fs::path& top = *layout->worktree;
    out.index = git_layout::index(git_dir);
    KVR_TRY(const auto paths, index_submodule_paths(git_dir));
    out.index_signature = signature_of(paths);
    for (const std::string& path : paths) {
      // Its folder notices a ".git" appearing or going; a ".git" file
      // notices where it points. A ".git" folder itself changes with every
      // write of the submodule's index, so it is not watched.
      out.watched.push_back(top / path);
      std::error_code type_ec;
      if (fs::is_regular_file(top / git_layout::dot_git(path), type_ec)) out.watched.push_back(top / git_layout::dot_git(path));
      const auto own = submodule_git_dirs::git_dir_of(top / path);
      if (!own || !add_git_dir(*own)) continue;
      auto nested = submodule_git_dirs::under_modules(git_layout::modules(*own));
      if (nested.too_many) {
        return fail(unreadable_configuration("it holds more submodule folders than can be checked"));
      }
      for (const auto& dir : nested.git_dirs) add_git_dir(dir);
      out.watched.insert(out.watched.end(), nested.watched.begin(), nested.watched.end());
      out.watched.push_back(git_layout::modules(*own));
    }
  }

  for (const fs::path& dir : git_dirs) {
    const std::string key = program_.string() + std::string(1, '\0') + dir.string();
    if (auto cached = caches_->plans().find_listing(key, dir)) {
      out.entries.insert(out.entries.end(), cached->begin(), cached->end());
      continue;
    }
    PlanCache::count_read();
    const auto started = std::chrono::system_clock::now();
    const std::string configuration = configuration_identity_at(dir);
    KVR_TRY(const std::string listing,
            read_config_listing({"--git-dir=" + dir.string(), "config", "--list", "--show-scope", "--show-origin",
                                 "--includes", "-z"}));
    std::vector<program_config::ScopedEntry> own;
    for (auto& e : program_config::parse_scoped_list(listing)) {
      if (program_config::is_repository_scope(e.scope)) own.push_back(std::move(e));
    }
    const auto files = program_config::repository_files(own, dir);
    if (!files.empty() && !program_config::has_conditional_include(own)) {
      auto ids = settled_identities(files, started);
      if (ids && configuration_identity_at(dir) == configuration) {
        caches_->plans().store_listing(key, configuration, *ids, own);
      }
    }
    out.entries.insert(out.entries.end(), own.begin(), own.end());
  }
  return out;
}

Result<std::shared_ptr<const program_config::Plan>> GitCli::repository_plan() const {
  using program_config::PlanCache;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(cwd_, ec);
  const std::string key = program_.string() + std::string(1, '\0') + (ec ? cwd_ : folder).string();
  if (auto cached = caches_->plans().find(key, ec ? cwd_ : folder)) {
    // The index changes with every commit, but the plan only with the
    // submodules it lists: when they are the same, the plan stands.
    if (!cached->index) return cached->plan;
    const auto started = std::chrono::system_clock::now();
    const auto now = program_config::identify(cached->index->path);
    if (now == *cached->index) return cached->plan;
    KVR_TRY(const auto paths, index_submodule_paths(cached->index->path.parent_path()));
    if (signature_of(paths) == cached->index_signature) {
      if (auto settled = settled_identities({cached->index->path}, started)) {
        caches_->plans().refresh_index(key, settled->front());
      }
      return cached->plan;
    }
  }

  // Outside any repository there is no repository configuration to read.
  if (!program_config::inside_repository(ec ? cwd_ : folder)) {
    return std::shared_ptr<const program_config::Plan>(std::make_shared<program_config::Plan>());
  }

  // The listing runs with the runner's forced configuration and no plan:
  // listing configuration starts no program, whatever the files say. A
  // listing that is not whole (too large, cut short, refused by git) fails
  // every run: a partial one would leave keys unseen.
  PlanCache::count_read();
  const auto read_started = std::chrono::system_clock::now();
  const std::string configuration = configuration_identity_at(ec ? cwd_ : folder);
  KVR_TRY(const std::string listing,
          read_config_listing({"config", "--list", "--show-scope", "--show-origin", "--includes", "-z"}));
  auto entries = program_config::parse_scoped_list(listing);
  KVR_TRY(SubmoduleConfiguration submodules, submodule_configuration());
  entries.insert(entries.end(), submodules.entries.begin(), submodules.entries.end());
  auto plan = std::make_shared<program_config::Plan>();
  *plan = program_config::plan_for(entries, ec ? cwd_ : folder);
  auto files = program_config::repository_files(entries, ec ? cwd_ : folder);
  bool worktree_config = false, worktree_listed = false;
  for (const auto& e : entries) {
    if (!program_config::is_repository_scope(e.scope)) continue;
    if (e.scope == "worktree") worktree_listed = true;
    if (e.key == "extensions.worktreeconfig") {
      worktree_config = e.value && git_domain::text::ascii_lower(git_domain::text::trim(*e.value)) != "false";
    }
  }
  // Kept only when it is known which files to watch: a folder outside any
  // repository, or a per-worktree file not created yet, is read each time.
  // So is a configuration with a conditional include, whose outcome changes
  // with a branch switch or a moved folder while no file it watches does.
  if (files.empty() || (worktree_config && !worktree_listed) || program_config::has_conditional_include(entries)) {
    return std::shared_ptr<const program_config::Plan>(plan);
  }
  files.insert(files.end(), submodules.watched.begin(), submodules.watched.end());
  auto identities = settled_identities(files, read_started);
  if (!identities) return std::shared_ptr<const program_config::Plan>(plan);
  std::optional<program_config::FileIdentity> index;
  if (submodules.index) {
    // An index written as the read began may change again unseen: kept with
    // no identity, so the next run looks at its submodules again.
    auto settled = settled_identities({*submodules.index}, read_started);
    index = settled ? settled->front() : program_config::FileIdentity{*submodules.index};
  }
  // A file changed while git read it may have been read either way.
  if (configuration_identity_at(ec ? cwd_ : folder) != configuration) {
    return std::shared_ptr<const program_config::Plan>(plan);
  }
  caches_->plans().store(key, configuration, std::move(*identities), plan, index, submodules.index_signature);
  return std::shared_ptr<const program_config::Plan>(plan);
}

}  // namespace git_native_adapter
