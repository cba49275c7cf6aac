#pragma once
// Support for the git engine tests: a real temporary repository whose
// isolated HOME this process adopts (GitCli passes HOME on to git, so the
// tester's own configuration never leaks in), trees built directly with
// `git mktree` so that large folders cost one command, fake `git` programs
// for the failures a real git does not produce on demand, and checks that
// no child process or descriptor outlives a test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/command.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace facade_test {

namespace fs = std::filesystem;
using git_native_adapter::GitCli;

// Points HOME at a fixture home for the life of the object.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home) {
    if (const char* old = ::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

inline std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A repository with a runner for it.
struct Repo {
  kovra_testing::GitRepo git;
  ScopedHome home{git.home()};
  GitCli cli{"git", git.path()};

  Repo() = default;
  explicit Repo(kovra_testing::GitRepo::Options options) : git(std::move(options)) {}

  std::string blob(const std::string& content) {
    return trim_line(git.git({"hash-object", "-w", "--stdin"}, content));
  }
  // A tree of (mode, type, oid, name) lines written with mktree.
  std::string tree(const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    return trim_line(git.git({"mktree"}, input));
  }
  // A folder of `count` files named f0000, f0001, ...
  std::string flat_tree(std::size_t count, const std::string& content = "x") {
    const std::string oid = blob(content);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%04zu", i);
      lines.push_back("100644 blob " + oid + "\t" + name);
    }
    return tree(lines);
  }
};

// Child processes and descriptors of this process, to compare before and
// after a test.
struct ResourceSnapshot {
  int fds = kovra_testing::open_fd_count();
  std::vector<int> children = kovra_testing::child_pids();
};

inline void expect_no_leaks(const ResourceSnapshot& before) {
  EXPECT_EQ(kovra_testing::child_pids(), before.children) << "a child process outlived its owner";
  EXPECT_EQ(kovra_testing::open_fd_count(), before.fds) << "a descriptor outlived its owner";
}

// A fake `git`: answers rev-parse with `oid`, cat-file with "tree", and runs
// `ls_tree_body` (shell) for ls-tree.
class FakeGit {
 public:
  FakeGit(const std::string& oid, const std::string& ls_tree_body) : dir_("kovra-fake-git") {
    const fs::path script = dir_.path() / "git";
    kovra_testing::write_file(script, "#!/bin/sh\n"
                                      "mode=\n"
                                      "for a in \"$@\"; do\n"
                                      "  case \"$a\" in rev-parse) mode=rev;; cat-file) mode=cat;; ls-tree) mode=ls;; esac\n"
                                      "  [ -n \"$mode\" ] && break\n"
                                      "done\n"
                                      "case \"$mode\" in\n"
                                      "  rev) echo " + oid + "; exit 0;;\n"
                                      "  cat) echo tree; exit 0;;\n"
                                      "esac\n" + ls_tree_body + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  [[nodiscard]] fs::path program() const { return dir_.path() / "git"; }
  [[nodiscard]] const fs::path& dir() const { return dir_.path(); }

 private:
  kovra_testing::TempDir dir_;
};

// One `ls-tree` record in printf's notation, ended by a line feed that
// `nul_records` turns into the NUL (printf's own octal escapes differ
// between shells when digits follow).
inline std::string printf_record(const std::string& oid, const std::string& name) {
  return "100644 blob " + oid + "\\t" + name + "\\n";
}
inline std::string nul_records(const std::string& printf_text) {
  return "printf '" + printf_text + "' | tr '\\n' '\\000'";
}

}  // namespace facade_test
