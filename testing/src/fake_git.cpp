#include "kovra_testing/fake_git.hpp"

#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <system_error>

namespace kovra_testing {

std::filesystem::path real_git() {
  static const std::filesystem::path found = [] {
    const char* path = ::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      std::error_code ec;
      const auto candidate = std::filesystem::path(dir) / "git";
      if (!dir.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::filesystem::path("/usr/bin/git");
  }();
  return found;
}

FakeGit::FakeGit(const std::string& body, const std::string& prefix) : dir_(prefix) {
  // Temporary folders and the git path hold no single quote, so plain
  // single-quoting is enough.
  // The runner reads a repository's configuration once (and again only
  // when it changed) before its first run there; the stand-in leaves that
  // read to the real git, unrecorded, so every script sees and records only
  // the runs its test is about.
  write_file(program(), "#!/bin/sh\nW='" + dir_.path().string() + "'\nG='" + real_git().string() + "'\n" +
                            "if [ \"$*\" = '" + std::string(kRunnerConfigRead) + "' ]; then exec \"$G\" \"$@\"; fi\n" +
                            body + "\n");
  namespace fs = std::filesystem;
  fs::permissions(program(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string FakeGit::read_or_empty(const std::string& name) const {
  std::error_code ec;
  if (!std::filesystem::exists(file(name), ec)) return {};
  return read_file(file(name));
}

void FakeGit::remove(const std::string& name) const {
  std::error_code ec;
  std::filesystem::remove(file(name), ec);
}

LoggingGit::LoggingGit() : FakeGit("echo \"$*\" >> \"$W/runs.log\"; exec \"$G\" \"$@\"", "kovra-logging-git") {}

std::vector<std::string> LoggingGit::runs() const {
  std::vector<std::string> out;
  std::istringstream lines(read_or_empty("runs.log"));
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

std::vector<std::string> LoggingGit::subcommands() const {
  std::vector<std::string> out;
  for (const auto& run : runs()) {
    std::istringstream words(run);
    std::string word;
    // git's own options before the subcommand; "-c" and "-C" take the next word.
    while (words >> word && word.starts_with('-')) {
      if (word == "-c" || word == "-C") words >> word;
    }
    out.push_back(word.starts_with('-') ? std::string() : word);
  }
  return out;
}

std::size_t LoggingGit::count(std::string_view subcommand) const {
  const auto all = subcommands();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), subcommand));
}

}  // namespace kovra_testing
