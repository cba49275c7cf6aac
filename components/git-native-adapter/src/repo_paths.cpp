#include <system_error>

#include "git_domain/text.hpp"
#include "git_native_adapter/cli.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "repo_state.hpp"

namespace git_native_adapter {

using git_domain::KvrError;
using git_domain::Result;
using git_domain::fail;

namespace {

// Canonical when possible; a path that cannot be canonicalised is kept as it
// is, since git already told us it exists.
std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

struct PathAnswers {
  std::string git_dir;
  std::string common_dir;
  bool is_bare = false;
  std::optional<std::string> toplevel;  // absent for a bare repository
};

RepoPaths paths_from(const GitCli& git, PathAnswers answers) {
  RepoPaths paths;
  paths.is_bare = answers.is_bare;
  if (answers.toplevel) paths.worktree = canonical_or_same(*answers.toplevel);
  // git prints the common directory relative to the folder it ran in (".git",
  // "../../.git", ".") unless it is elsewhere (a linked worktree's).
  std::filesystem::path common(answers.common_dir);
  if (!common.is_absolute()) common = git.cwd() / common;
  paths.common_dir = canonical_or_same(common);
  paths.git_dir = canonical_or_same(answers.git_dir);
  return paths;
}

// One question a run, for a repository whose paths hold a newline.
Result<PathAnswers> path_answers_one_by_one(const GitCli& git) {
  PathAnswers answers;
  KVR_TRY(answers.git_dir, repo_state::single_answer(git, "--absolute-git-dir"));
  KVR_TRY(answers.common_dir, repo_state::single_answer(git, "--git-common-dir"));
  KVR_TRY(const std::string bare, repo_state::single_answer(git, "--is-bare-repository"));
  answers.is_bare = bare == "true";
  if (!answers.is_bare) {
    KVR_TRY(answers.toplevel, repo_state::single_answer(git, "--show-toplevel"));
  }
  return answers;
}

}  // namespace

Result<std::filesystem::path> GitCli::absolute_git_dir() const {
  KVR_TRY(std::string git_dir, repo_state::single_answer(*this, "--absolute-git-dir"));
  return std::filesystem::path(std::move(git_dir));
}

Result<RepoPaths> GitCli::repo_paths() const {
  KVR_TRY(const GitOutput output,
          run_allow_failure({"rev-parse", "--absolute-git-dir", "--git-common-dir", "--is-bare-repository",
                             "--show-toplevel"}));
  // Outside a repository git dies before answering anything.
  if (!output.success() && output.stdout.empty()) {
    return fail(KvrError::git_command_failed("git rev-parse --absolute-git-dir", output.exit_code,
                                             cli::tail(output.stderr)));
  }
  // Once git found the repository only the last question can fail (there is
  // no working tree: a bare repository, or a folder inside the Git folder),
  // so a failed run answered exactly the first three. More lines than
  // answers mean a path holding a newline: then each is asked alone.
  const bool answered_all = output.success();
  const auto lines = repo_state::exact_answers(output.stdout, answered_all ? 4 : 3);
  const bool usable = lines && output.exit_code.has_value() && ((*lines)[2] == "true" || (*lines)[2] == "false");
  PathAnswers answers;
  if (usable) {
    answers.git_dir = (*lines)[0];
    answers.common_dir = (*lines)[1];
    answers.is_bare = (*lines)[2] == "true";
    if (!answers.is_bare && !answered_all) {
      return fail(KvrError::git_command_failed("git rev-parse --show-toplevel", output.exit_code,
                                               cli::tail(output.stderr)));
    }
    if (!answers.is_bare) answers.toplevel = (*lines)[3];
  } else {
    KVR_TRY(answers, path_answers_one_by_one(*this));
  }
  return paths_from(*this, std::move(answers));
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

Result<std::string> GitCli::known_version() const { return caches_->git_version(program_); }

}  // namespace git_native_adapter
