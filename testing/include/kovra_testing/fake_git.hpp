#pragma once
// Stand-ins for the git program: a shell script named "git" in a temporary
// folder, for the failures a real git does not produce on demand, or as a
// wrapper that records how it was run before running the real git.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kovra_testing/temp_dir.hpp"

namespace kovra_testing {

// The real git program, found once on PATH.
std::filesystem::path real_git();

// The arguments (joined by blanks) of the runner's read of a repository's
// configuration. Stand-ins pass that run to the real git unrecorded.
inline constexpr const char* kRunnerConfigRead = "config --list --show-scope --show-origin --includes -z";

// An executable "#!/bin/sh" script named "git" with the given body. Before
// the body runs, W holds the script's own folder (where it may keep logs and
// state) and G the real git.
class FakeGit {
 public:
  explicit FakeGit(const std::string& body, const std::string& prefix = "kovra-fake-git");

  [[nodiscard]] std::filesystem::path program() const { return dir_.path() / "git"; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
  // The content of a file the script wrote in its folder; empty when there
  // is none yet.
  [[nodiscard]] std::string read_or_empty(const std::string& name) const;
  void remove(const std::string& name) const;

 private:
  TempDir dir_;
};

// A git that writes the arguments of every run, one line each, before
// handing the run to the real git: the tests that pin how many processes a
// read costs count with it, so a change that adds one fails.
class LoggingGit : public FakeGit {
 public:
  LoggingGit();
  // The argument lines of the runs since the last clear, in start order.
  [[nodiscard]] std::vector<std::string> runs() const;
  // The subcommand of each run: its first argument that is not an option.
  [[nodiscard]] std::vector<std::string> subcommands() const;
  [[nodiscard]] std::size_t count(std::string_view subcommand) const;
  void clear() const { remove("runs.log"); }
};

}  // namespace kovra_testing
