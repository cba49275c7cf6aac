#pragma once
// Scenario repositories for the planner and command-builder tests: a
// repository with an upstream, a feature branch whose commits exist nowhere
// else, a tag, local changes and ignored files, built with fixed dates so
// ids are stable. Tokens such as "<head>" in expected texts stand for the
// scenario's ids and paths.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "git_domain/json.hpp"
#include "git_domain/record.hpp"
#include "git_native_adapter/child_process.hpp"
#include "git_native_adapter/git_cli.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/shared_template.hpp"
#include "operation_orchestrator/command_builder.hpp"
#include "operation_orchestrator/planner.hpp"

namespace plan_test {

using git_domain::operations::OperationType;
using git_native_adapter::GitCli;
using repo_reads::Params;

// Every runner call inherits HOME: point it at the fixture's isolated home.
inline void use_home(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  git_native_adapter::ignore_sigpipe();
}

struct Scenario {
  std::shared_ptr<kovra_testing::TempDir> folder;  // holds both repositories of a copy
  std::unique_ptr<kovra_testing::GitRepo> origin;  // bare upstream
  std::unique_ptr<kovra_testing::GitRepo> repo;
  std::map<std::string, std::string> tokens;

  [[nodiscard]] GitCli git() const { return GitCli("git", repo->path()); }
  [[nodiscard]] std::string subst(std::string text) const {
    for (const auto& [token, value] : tokens) {
      for (std::size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size())) {
        text.replace(pos, token.size(), value);
      }
    }
    return text;
  }
  std::string git_out(const std::vector<std::string>& args) {
    std::string out = repo->git(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
};

// main: c1 (a.txt) - c2 (b.txt) - c3 (c.txt), pushed to origin and tracked;
// feature: c2 - f1 - f2 (only there); tag v1 at c1; a.txt modified, b.txt
// staged, n.txt untracked, x.log ignored.
inline Scenario standard_scenario() {
  Scenario s;
  kovra_testing::GitRepo::Options bare;
  bare.bare = true;
  s.origin = std::make_unique<kovra_testing::GitRepo>(bare);
  s.repo = std::make_unique<kovra_testing::GitRepo>();
  use_home(s.repo->home());
  auto& r = *s.repo;
  const std::string c1 = r.commit_file("a.txt", "one\n", "first");
  const std::string c2 = r.commit_file("b.txt", "two\n", "second");
  r.branch("feature");
  const std::string c3 = r.commit_file("c.txt", "three\n", "third");
  r.git({"remote", "add", "origin", s.origin->path().string()});
  r.git({"push", "-q", "-u", "origin", "main"});
  r.checkout("feature");
  const std::string f1 = r.commit_file("f.txt", "f1\n", "feature one");
  const std::string f2 = r.commit_file("f.txt", "f2\n", "feature two");
  r.checkout("main");
  r.tag("v1", c1);
  r.write(".gitignore", "*.log\n");
  r.git({"add", ".gitignore"});
  r.commit("ignore logs");
  const std::string c4 = r.head();
  r.write("a.txt", "one changed\n");
  r.write("b.txt", "two staged\n");
  r.git({"add", "b.txt"});
  r.write("n.txt", "new\n");
  r.write("x.log", "log\n");
  s.tokens = {{"<c1>", c1}, {"<c2>", c2}, {"<c3>", c3}, {"<c4>", c4}, {"<f1>", f1}, {"<f2>", f2}, {"<head>", c4},
              {"<origin>", s.origin->path().string()}, {"<repo>", r.path().string()},
              {"<tree>", s.git_out({"write-tree"})}};
  for (const auto& [name, oid] : {std::pair{"c1", c1}, {"c2", c2}, {"c3", c3}, {"c4", c4}, {"f1", f1}, {"f2", f2}}) {
    s.tokens["<" + std::string(name) + "s>"] = oid.substr(0, 7);
  }
  return s;
}

// A copy of the standard scenario, which is built once for every process
// of the test binary: the same ids, the copy's own paths.
inline Scenario copy_of_standard_scenario() {
  namespace fs = std::filesystem;
  const auto copy_all = [](const fs::path& from, const fs::path& to) {
    auto copied = kovra_testing::run_command({"cp", "-a", (from / ".").string(), to.string()});
    EXPECT_EQ(copied.exit_code, 0) << copied.err;
  };
  static const fs::path from = kovra_testing::shared_template("plan-scenario", [&](const fs::path& into) {
    Scenario built = standard_scenario();
    for (const auto& [part, source] : {std::pair{"origin.git", built.origin->path()}, {"repo", built.repo->path()},
                                       {"home", built.repo->home()}}) {
      fs::create_directories(into / part);
      copy_all(source, into / part);
    }
    std::ofstream tokens(into / "tokens", std::ios::binary);
    for (const auto& [token, value] : built.tokens) {
      if (token != "<origin>" && token != "<repo>") tokens << token << '\t' << value << '\n';
    }
  });
  Scenario s;
  s.folder = std::make_shared<kovra_testing::TempDir>("kovra-plan-scenario");
  copy_all(from, s.folder->path());
  auto home = std::make_shared<kovra_testing::TempDir>("kovra-home");
  copy_all(s.folder->path() / "home", home->path());
  s.origin = std::make_unique<kovra_testing::GitRepo>(s.folder->path() / "origin.git", home);
  s.repo = std::make_unique<kovra_testing::GitRepo>(s.folder->path() / "repo", home);
  use_home(home->path());
  s.repo->git({"remote", "set-url", "origin", s.origin->path().string()});
  s.repo->git({"update-index", "-q", "--refresh"});
  std::istringstream tokens(kovra_testing::read_file(s.folder->path() / "tokens"));
  for (std::string token, value; std::getline(tokens, token, '\t') && std::getline(tokens, value);) {
    s.tokens[token] = value;
  }
  s.tokens["<origin>"] = s.origin->path().string();
  s.tokens["<repo>"] = s.repo->path().string();
  return s;
}

// One standard scenario per test process for tests that only read it.
inline Scenario& shared_scenario() {
  static Scenario scenario = copy_of_standard_scenario();
  use_home(scenario.repo->home());
  return scenario;
}

inline Params params(std::initializer_list<std::pair<const std::string, std::string>> values) { return Params(values); }

inline std::string preview_json(const git_domain::operations::OperationPreview& preview) {
  return git_domain::json::write_text(preview);
}

}  // namespace plan_test
