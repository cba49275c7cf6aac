#pragma once
// Scripted git repositories for tests, in the manner of git's own test suite:
// every test in a fresh throw-away repository, fixed author, committer and
// dates so object ids are stable, and an isolated HOME so the user's own git
// configuration never leaks in.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kovra_testing/command.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace kovra_testing {

// The environment every fixture git command runs with: isolated HOME and
// XDG_CONFIG_HOME, no system configuration, fixed identities and dates.
std::map<std::string, std::string> fixture_git_env(const std::filesystem::path& home);

class GitRepo {
 public:
  struct Options {
    bool bare = false;
    std::string initial_branch = "main";
    std::string object_format;  // "" (sha1) or "sha256"
  };

  GitRepo();  // a non-bare repository on "main"
  explicit GitRepo(Options options);
  // Wraps an existing folder (e.g. a clone made by a test) with the same HOME.
  GitRepo(std::filesystem::path existing, std::shared_ptr<TempDir> home);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::filesystem::path& home() const { return home_->path(); }
  [[nodiscard]] std::shared_ptr<TempDir> shared_home() const { return home_; }
  [[nodiscard]] std::map<std::string, std::string> env() const;

  // Runs git in the repository; fails the current test when git fails.
  std::string git(const std::vector<std::string>& args, const std::string& input = {});
  // Runs git and returns the full result without judging it.
  CommandResult git_result(const std::vector<std::string>& args, const std::string& input = {});

  void write(const std::string& relative, const std::string& content);
  std::string read(const std::string& relative) const;
  void remove(const std::string& relative);

  // Stages everything and commits with a fixed date that advances one
  // minute per commit, so ids are stable across runs. Returns the commit id.
  std::string commit(const std::string& message);
  // write + add + commit in one step.
  std::string commit_file(const std::string& relative, const std::string& content, const std::string& message);
  std::string head();
  std::string rev_parse(const std::string& rev);
  void branch(const std::string& name, const std::string& start = "HEAD");
  void checkout(const std::string& name);
  void tag(const std::string& name, const std::string& target = "HEAD");
  // Feeds a `git fast-import` stream (for large generated histories).
  void fast_import(const std::string& stream);

 private:
  std::shared_ptr<TempDir> home_;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path path_;
  int commit_counter_ = 0;
};

}  // namespace kovra_testing
