#pragma once
// Histories for the history-tools tests: generated with git fast-import so
// authors, dates, messages and files are exactly what a test names, plus a
// real app.db in a temporary folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app_store/store.hpp"
#include "kovra_testing/git_fixture.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace history_test {

struct AppDb {
  kovra_testing::TempDir dir{"kovra-history-db"};
  app_store::Store store = open(dir.path() / "app.db");

  static app_store::Store open(const std::filesystem::path& path) {
    auto opened = app_store::Store::open(path);
    if (!opened) {
      ADD_FAILURE() << opened.error().debug_string();
      std::abort();
    }
    return std::move(*opened);
  }
};

struct Change {
  std::string path;
  std::string content;
};

struct FakeCommit {
  std::string author = "Kovra Tester <tester@example.com>";
  std::int64_t time = 1704067200;  // author and committer time, UTC
  std::string message;              // subject, optionally a blank line and a body
  std::vector<Change> changes;
  std::vector<std::string> deletions;
};

// A fast-import stream that appends the commits to `branch`, each on top of
// the previous one; `first_on_existing` continues from the branch's tip.
inline std::string import_stream(const std::vector<FakeCommit>& commits, const std::string& branch = "main",
                                 bool first_on_existing = false) {
  std::string s;
  auto data = [&](const std::string& bytes) { s += "data " + std::to_string(bytes.size()) + "\n" + bytes + "\n"; };
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const FakeCommit& c = commits[i];
    s += "commit refs/heads/" + branch + "\n";
    s += "mark :" + std::to_string(i + 1) + "\n";
    s += "author " + c.author + " " + std::to_string(c.time) + " +0000\n";
    s += "committer " + c.author + " " + std::to_string(c.time) + " +0000\n";
    data(c.message);
    if (i > 0) {
      s += "from :" + std::to_string(i) + "\n";
    } else if (first_on_existing) {
      s += "from refs/heads/" + branch + "^0\n";
    }
    for (const auto& path : c.deletions) s += "D " + path + "\n";
    for (const auto& change : c.changes) {
      s += "M 100644 inline " + change.path + "\n";
      data(change.content);
    }
  }
  return s;
}

// `count` commits, one minute apart from `start`, each changing one file.
inline std::vector<FakeCommit> linear_commits(int count, std::int64_t start = 1704067200, int first_number = 0) {
  std::vector<FakeCommit> commits;
  for (int i = 0; i < count; ++i) {
    const int n = first_number + i;
    commits.push_back(FakeCommit{.author = "Kovra Tester <tester@example.com>",
                                 .time = start + i * 60,
                                 .message = "commit " + std::to_string(n),
                                 .changes = {{"f" + std::to_string(n % 7) + ".txt", std::to_string(n) + "\n"}},
                                 .deletions = {}});
  }
  return commits;
}

}  // namespace history_test
