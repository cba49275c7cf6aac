#pragma once
// Support for the git engine tests: a real temporary repository whose
// isolated HOME this process adopts (GitCli passes HOME on to git, so the
// tester's own configuration never leaks in), trees built directly with
// `git mktree` so that large folders cost one command, and a fake `git` for
// the failures a real git does not produce on demand.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/fake_git.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/leak_check.hpp"
#include "kovra_testing/scoped_env.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace facade_test {

namespace fs = std::filesystem;
using git_native_adapter::GitCli;

// What a tree read that names a branch or tag instead of an object id answers.
inline constexpr std::string_view kPinned =
    "a tree read has to name an object id, so it stays pinned to one reviewed snapshot";

inline std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A repository with a runner for it.
struct Repo {
  kovra_testing::GitRepo git;
  kovra_testing::ScopedHome home{git.home()};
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

// A fake `git`: answers rev-parse with `oid`, cat-file with "tree", and runs
// `ls_tree_body` (shell) for ls-tree.
class FakeGit : public kovra_testing::FakeGit {
 public:
  FakeGit(const std::string& oid, const std::string& ls_tree_body)
      : kovra_testing::FakeGit("mode=\n"
                               "for a in \"$@\"; do\n"
                               "  case \"$a\" in rev-parse) mode=rev;; cat-file) mode=cat;; ls-tree) mode=ls;; esac\n"
                               "  [ -n \"$mode\" ] && break\n"
                               "done\n"
                               "case \"$mode\" in\n"
                               "  rev) echo " + oid + "; exit 0;;\n"
                               "  cat) echo tree; exit 0;;\n"
                               "esac\n" + ls_tree_body) {}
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
