/*
 * Checks a clone request and carries it out in a new folder. validate_clone_request and run_clone
 * both start from clone_target, so the early check and the worker derive the folder name and
 * parent by the same rules. run_clone then claims the destination, lets git clone into it, applies
 * the optional sparse and LFS steps and opens the result as a last test. Lines from git pass
 * through phase_from_progress and percent_from_progress on their way to the progress callback. An
 * OwnedDestination holds the claimed folder throughout, so an early return discards it and success
 * hands it to the caller.
 */
#include "clone.hpp"

#include <sys/stat.h>

#include <chrono>

#include "git_domain/kvr_error.hpp"
#include "git_domain/text.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "git_native_adapter/ops.hpp"
#include "repo_discovery/open.hpp"

#include "git_domain/fill.hpp"

namespace app_core::provisioning {

namespace fs = std::filesystem;
using git_domain::KvrError;
using git_domain::text::fill;

namespace {

// Given to `git lfs pull` and `git lfs fsck` separately, so each has its own 300 seconds.
constexpr std::chrono::seconds kLfsTimeout{300};

// The two parts stay separate because git is given the name as a path relative to the parent,
// while the lstat check and the claim need them joined.
struct CloneTarget {
  std::string name;
  fs::path parent;
};

// git writes the clone URL into the new repository's configuration as
// given, so a password in it would be stored there in clear text. A user
// name alone is how ssh and many hosts log in and is kept.
git_domain::Status refuse_password(std::string_view url_in) {
  const std::string_view url = git_domain::text::trim(url_in);
  std::string_view userinfo;
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    // The last "@" counts, so a password that itself holds an "@" stays wholly in the user info.
    // In "user:pw@host:8443" the user info is "user:pw", and the colon of the port is left out of
    // it.
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) userinfo = authority.substr(0, at);
  } else if (const auto at = url.find('@'); at != std::string_view::npos) {
    // user@host:path: whatever comes before the "@" of the host part.
    const std::string_view before = url.substr(0, at);
    // A slash before the "@" means a plain path such as "/srv/a@b", which has no user part.
    if (before.find('/') == std::string_view::npos) userinfo = before;
  }
  // "git@host:team/x.git" passes: its user info is "git", and the colon comes after the "@".
  if (userinfo.find(':') != std::string_view::npos) {
    return std::unexpected(KvrError::invalid_input("a remote URL must not embed credentials"));
  }
  return git_domain::ok();
}

// Steps shared by the synchronous check and the worker, so that both work
// from the same values.
git_domain::Result<CloneTarget> clone_target(const CloneJobRequest& request) {
  if (auto ok = git_native_adapter::ops::validate_clone_url(request.url); !ok) return std::unexpected(ok.error());
  if (auto ok = refuse_password(request.url); !ok) return std::unexpected(ok.error());
  std::string name;
  if (request.directory_name && !git_domain::text::trim(*request.directory_name).empty()) {
    name = std::string(git_domain::text::trim(*request.directory_name));
  } else {
    auto derived = directory_name_from_url(request.url);
    if (!derived) return std::unexpected(derived.error());
    name = std::move(*derived);
  }
  auto parent = resolve_existing_parent(request.parent_directory);
  if (!parent) return std::unexpected(parent.error());
  // Checked after both branches, so a derived name has to meet the same rules as a typed one.
  if (auto ok = validate_new_directory_name(name); !ok) return std::unexpected(ok.error());
  return CloneTarget{std::move(name), std::move(*parent)};
}

}  // namespace

git_domain::Result<std::string> directory_name_from_url(std::string_view url) {
  auto text = git_domain::text::trim(url);
  while (text.ends_with('/')) text.remove_suffix(1);
  // The colon is a cut point for the short ssh form: "host:project.git" has no slash, yet still
  // gives "project.git" here and "project" after the next step.
  if (const auto cut = text.find_last_of("/:"); cut != std::string_view::npos) text = text.substr(cut + 1);
  while (text.ends_with(".git")) text.remove_suffix(4);
  // Refuses what the cuts can leave over: a URL ending in "/.git" leaves an empty name, and one
  // ending in "/.." leaves "..", which would name a folder outside the parent.
  if (text.empty() || text.starts_with('.') || text.find('\\') != std::string_view::npos ||
      text.find('/') != std::string_view::npos) {
    return std::unexpected(KvrError::invalid_input("a folder name could not be derived from that URL; enter one"));
  }
  return std::string(text);
}

git_domain::Status validate_clone_request(const CloneJobRequest& request) {
  auto target = clone_target(request);
  if (!target) return std::unexpected(target.error());
  const auto destination = target->parent / target->name;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as
  // existing.
  if (::lstat(destination.c_str(), &st) == 0) {
    return std::unexpected(KvrError::invalid_input(
        fill("\"{}\" already exists; choose another name or remove it first", {destination.string()})));
  }
  return {};
}

// Searches anywhere in the line, so a prefix such as "remote: " does no harm. The line is lowered
// first, which means that the search texts in the table must be lower case; the first match wins.
std::optional<std::string> phase_from_progress(std::string_view line) {
  static constexpr std::pair<std::string_view, std::string_view> kPhases[] = {
      {"counting objects", "Counting objects"},   {"compressing objects", "Compressing objects"},
      {"receiving objects", "Receiving objects"}, {"resolving deltas", "Resolving deltas"},
      {"updating files", "Checking out files"},   {"filtering content", "Fetching large files"},
  };
  const auto lower = git_domain::text::ascii_lower(line);
  for (const auto& [needle, phase] : kPhases) {
    if (lower.find(needle) != std::string::npos) return std::string(phase);
  }
  return std::nullopt;
}

// Reads the digits directly before the first "%". Git counts each phase from 0 to 100 on its own,
// so the values passed on can fall when a new phase begins.
std::optional<std::uint32_t> percent_from_progress(std::string_view line) {
  const auto percent = line.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  std::size_t start = percent;
  while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
  if (start == percent) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < percent; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
    // Stopping here keeps the 64-bit value from wrapping on a long run of digits, which could
    // otherwise end up as a believable percentage.
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (value > 100) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

git_domain::Result<OwnedDestination> run_clone(const fs::path& git_program, const CloneJobRequest& request,
                                               const std::atomic<bool>& cancel, const CloneProgress& progress) {
  auto target = clone_target(request);
  if (!target) return std::unexpected(target.error());
  const git_native_adapter::GitCli outside(git_program, target->parent);

  if (request.lfs) {
    // Asked before the destination is claimed, so that the error can truthfully say that no folder
    // was created.
    auto lfs = outside.run_allow_failure({"lfs", "version"});
    if (!lfs) return std::unexpected(lfs.error());
    if (!lfs->success()) {
      return std::unexpected(KvrError::make(
          "KVR-GIT-RUNTIME-0007", "Git LFS is not available.",
          "The clone requested LFS contents, but `git lfs version` did not succeed.",
          "The destination was not created and no repository data was changed.",
          "Install Git LFS, or turn off Fetch LFS objects and retry the clone."));
    }
  }

  auto destination = OwnedDestination::claim(target->parent / target->name);
  if (!destination) return std::unexpected(destination.error());
  // From here on, returning an error drops `destination`, which removes the
  // folder with whatever git had written into it.
  progress("Starting", 0, std::nullopt);

  git_native_adapter::CloneOptions options;
  options.depth = request.depth;
  options.partial = request.partial;
  options.sparse = request.sparse;
  options.submodules = request.submodules;
  options.lfs = request.lfs;
  // Each line is passed on as the message even when it yields neither a phase nor a percentage.
  auto cloned = outside.clone_into(request.url, fs::path(target->name), options, cancel, [&](const std::string& line) {
    progress(phase_from_progress(line), percent_from_progress(line), line);
  });
  if (!cloned) return std::unexpected(cloned.error());
  // The flag may be set just as git finishes successfully; without this test such a clone would go
  // on to the later steps.
  if (cancel.load()) return std::unexpected(KvrError::cancelled("clone"));

  const git_native_adapter::GitCli inside(git_program, destination->path());
  if (request.sparse && !request.sparse_paths.empty()) {
    progress("Applying sparse paths", 95, std::nullopt);
    if (auto ok = inside.sparse_checkout_set(request.sparse_paths); !ok) return std::unexpected(ok.error());
  }
  if (request.lfs) {
    // Runs one LFS command inside the new repository. The phase is fixed by the caller and the
    // percentage left out, so LFS output is not run through the parsers for git's own lines.
    const auto lfs_step = [&](std::vector<std::string> args, const std::string& phase,
                              const std::string& what) -> git_domain::Status {
      auto ran = inside.run_streaming_stderr_cancellable(args, kLfsTimeout, cancel, [&](const std::string& line) {
        progress(phase, std::nullopt, line);
      });
      if (!ran) return std::unexpected(ran.error());
      if (cancel.load()) return std::unexpected(KvrError::cancelled(what));
      return {};
    };
    progress("Fetching large files", 96, std::nullopt);
    if (auto ok = lfs_step({"lfs", "pull"}, "Fetching large files", "git lfs pull"); !ok) {
      return std::unexpected(ok.error());
    }
    progress("Verifying large files", 98, std::nullopt);
    if (auto ok = lfs_step({"lfs", "fsck", "--objects"}, "Verifying large files", "git lfs fsck --objects"); !ok) {
      return std::unexpected(ok.error());
    }
  }
  progress("Verifying", 99, std::nullopt);
  if (auto opened = repo_discovery::open_path(git_program, destination->path()); !opened) {
    return std::unexpected(opened.error());
  }
  progress("Done", 100, std::nullopt);
  return std::move(*destination);
}

}  // namespace app_core::provisioning
