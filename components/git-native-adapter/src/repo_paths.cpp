#include <system_error>

#include "git_domain/text.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"

namespace git_native_adapter {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

namespace {

std::string trimmed_text(const GitOutput& output) {
  return std::string(git_domain::text::trim(output.text()));
}

// Canonical when possible; a path that cannot be canonicalised is kept as it
// is, since git already told us it exists.
std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace

Result<std::filesystem::path> GitCli::absolute_git_dir() const {
  KVR_TRY(GitOutput output, run({"rev-parse", "--absolute-git-dir"}));
  return std::filesystem::path(trimmed_text(output));
}

Result<RepoPaths> GitCli::repo_paths() const {
  KVR_TRY(GitOutput git_dir_out, run({"rev-parse", "--absolute-git-dir"}));
  KVR_TRY(GitOutput common_out, run({"rev-parse", "--git-common-dir"}));
  KVR_TRY(GitOutput bare_out, run({"rev-parse", "--is-bare-repository"}));

  RepoPaths paths;
  paths.is_bare = trimmed_text(bare_out) == "true";
  if (!paths.is_bare) {
    KVR_TRY(GitOutput top_out, run({"rev-parse", "--show-toplevel"}));
    paths.worktree = canonical_or_same(trimmed_text(top_out));
  }
  // git prints the common directory relative to the folder it ran in (".git",
  // "../../.git", ".") unless it is elsewhere (a linked worktree's).
  std::filesystem::path common(trimmed_text(common_out));
  if (!common.is_absolute()) common = cwd() / common;
  paths.common_dir = canonical_or_same(common);
  paths.git_dir = canonical_or_same(trimmed_text(git_dir_out));
  return paths;
}

Result<std::string> GitCli::probe_version(const std::filesystem::path& program) {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  const GitCli probe(program, temp, false);
  KVR_TRY(GitOutput output, probe.run({"--version"}));
  const std::string text = output.text();
  auto version = cli::parse_version(text);
  if (!version) return fail(KvrError::git_version_unparseable(git_domain::text::trim(text)));
  return *version;
}

Result<std::string> GitCli::version() const { return probe_version(program()); }

}  // namespace git_native_adapter
