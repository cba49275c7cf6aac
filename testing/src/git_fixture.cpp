/*
 * Builds throwaway git repositories for tests and runs git in them under a fixed identity,
 * configuration and clock. After the initial init, commands go through git_result, which derives
 * the environment from the home directory and commit_counter_. git adds a non-fatal test failure
 * on a nonzero exit and still returns the output, while git_result leaves the exit code to the
 * caller.
 */
#include "kovra_testing/git_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace kovra_testing {

// Points git at a configuration under home and skips the system one, so the machine's settings
// don't change results. Turning off the terminal prompt makes git fail instead of waiting for
// credentials, and the C locale keeps its messages untranslated.
std::map<std::string, std::string> fixture_git_env(const std::filesystem::path& home) {
  return {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", (home / ".gitconfig").string()},
      {"GIT_AUTHOR_NAME", "Kovra Tester"},
      {"GIT_AUTHOR_EMAIL", "tester@example.com"},
      {"GIT_COMMITTER_NAME", "Kovra Tester"},
      {"GIT_COMMITTER_EMAIL", "tester@example.com"},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"LC_ALL", "C"},
  };
}

namespace {
std::string date_for(int n) {
  // 2024-01-01T00:00:00Z plus n minutes, as a raw git date.
  return std::to_string(1704067200 + n * 60) + " +0000";
}
}  // namespace

GitRepo::GitRepo() : GitRepo(Options{}) {}

GitRepo::GitRepo(Options options)
    : home_(std::make_shared<TempDir>("kovra-home")), dir_(std::make_unique<TempDir>("kovra-repo")) {
  path_ = dir_->path();
  // This must exist before init runs, because env() names it as the global configuration. The
  // protocol entry permits file transport where git would otherwise refuse it, as with submodules
  // cloned from a local path.
  write_file(home_->path() / ".gitconfig",
             "[user]\n\tname = Kovra Tester\n\temail = tester@example.com\n"
             "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
  std::vector<std::string> args = {"init", "-q", "-b", options.initial_branch};
  if (options.bare) args.push_back("--bare");
  if (!options.object_format.empty()) args.push_back("--object-format=" + options.object_format);
  args.push_back(path_.string());
  auto r = run_command([&] {
    std::vector<std::string> argv = {"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }(), path_, env());
  if (r.exit_code != 0) ADD_FAILURE() << "git init failed: " << r.err;
}

// Wraps a repository already on disk without running init. dir_ stays null, so the directory is
// not deleted with this object, and sharing home_ keeps its configuration alive.
GitRepo::GitRepo(std::filesystem::path existing, std::shared_ptr<TempDir> home)
    : home_(std::move(home)), path_(std::move(existing)) {}

std::map<std::string, std::string> GitRepo::env() const {
  auto e = fixture_git_env(home_->path());
  // Author and committer share one date taken from the counter, so repeating the same commits
  // gives the same hashes.
  e["GIT_AUTHOR_DATE"] = date_for(commit_counter_);
  e["GIT_COMMITTER_DATE"] = date_for(commit_counter_);
  return e;
}

CommandResult GitRepo::git_result(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, path_, env(), input);
}

std::string GitRepo::git(const std::vector<std::string>& args, const std::string& input) {
  auto r = git_result(args, input);
  if (r.exit_code != 0) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    ADD_FAILURE() << "git" << joined << " failed (" << r.exit_code << "): " << r.err;
  }
  return r.out;
}

void GitRepo::write(const std::string& relative, const std::string& content) { write_file(path_ / relative, content); }

std::string GitRepo::read(const std::string& relative) const { return read_file(path_ / relative); }

void GitRepo::remove(const std::string& relative) { std::filesystem::remove_all(path_ / relative); }

std::string GitRepo::commit(const std::string& message) {
  // Advancing first gives this commit its own minute: a counter going from 0 to 1 yields
  // 1704067260, one minute past the base.
  ++commit_counter_;
  // Staging with -A also records deletions, such as those made by remove().
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

std::string GitRepo::commit_file(const std::string& relative, const std::string& content, const std::string& message) {
  write(relative, content);
  return commit(message);
}

std::string GitRepo::head() { return rev_parse("HEAD"); }

std::string GitRepo::rev_parse(const std::string& rev) {
  // With -q an unknown revision exits nonzero without a message, so git() records a failure and
  // the result is empty.
  std::string out = git({"rev-parse", "--verify", "-q", rev});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void GitRepo::branch(const std::string& name, const std::string& start) { git({"branch", name, start}); }

void GitRepo::checkout(const std::string& name) { git({"checkout", "-q", name}); }

void GitRepo::tag(const std::string& name, const std::string& target) { git({"tag", name, target}); }

void GitRepo::fast_import(const std::string& stream) { git({"fast-import", "--quiet"}, stream); }

}  // namespace kovra_testing
