// Discards of awkward paths and awkward changes, each undone from its
// checkpoint after the user went on working elsewhere: the discarded paths
// come back byte for byte (content, mode bits, links, index entries and how
// git sees them) and everything done since outside them stays as it is.
// A second undo finds everything in place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "git_domain/json.hpp"
#include "git_domain/text.hpp"
#include "repo_reads/nul_fields.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace discard_paths {

using T = OperationType;

std::string literal(const std::string& path) { return ":(literal)" + path; }

// Tracks `path` with `content` in a commit of its own, leaving the fixture's
// other staged changes staged.
void commit_file(const World& w, const std::string& path, const std::string& content) {
  w.write(path, content);
  w.git({"add", "--", literal(path)});
  w.git({"commit", "-q", "-o", "-m", "track it", "--", literal(path)});
}

struct DiscardCase {
  std::string name;
  std::function<void(const World&)> prepare;
  std::vector<std::string> paths;  // as bytes
  bool include_staged;
  // Whether the user works elsewhere before the undo (else nothing outside
  // the paths differs from the checkpoint).
  bool later = true;
};

void PrintTo(const DiscardCase& c, std::ostream* os) { *os << c.name; }

std::function<void(const World&)> edited_tracked(std::vector<std::string> paths) {
  return [paths](const World& w) {
    for (const auto& p : paths) {
      commit_file(w, p, "committed " + p + "\n");
      w.write(p, "committed " + p + "\nedited\n");
    }
  };
}

// ita.txt, written and marked as an intended addition ("git add -N").
void intended_addition(const World& w) {
  w.write("ita.txt", "meant to add\n");
  w.git({"add", "-N", "ita.txt"});
}

bool under(const std::vector<std::string>& scope, const std::string& path) {
  for (const auto& s : scope) {
    if (path == s || path.starts_with(s + "/")) return true;
  }
  return false;
}

bool key_in_scope(const std::vector<std::string>& scope, const std::string& key) {
  return key.starts_with("file ") && under(scope, key.substr(5));
}

// path -> its "ls-files -s" records.
std::map<std::string, std::string> index_by_path(const World& w) {
  std::map<std::string, std::string> out;
  for (const std::string& record : repo_reads::split_nul_bytes(w.git({"ls-files", "-s", "-z"}))) {
    const std::size_t tab = record.find('\t');
    if (tab != std::string::npos) out[record.substr(tab + 1)] += record + "\n";
  }
  return out;
}

// How git sees the paths (index against HEAD and the files, intent-to-add,
// untracked and ignored), one NUL-separated record each.
std::string status_of(const World& w, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"status", "--porcelain=v2", "-z", "--ignored=matching", "--untracked-files=all",
                                   "--"};
  for (const auto& p : paths) args.push_back(literal(p));
  return w.git(args);
}

const std::vector<std::string> kLaterPaths = {"rep.txt", "script.sh", "later.txt"};

// What the user does after the discard, outside its paths.
void later_work(const World& w) {
  w.write("rep.txt", kovra_testing::read_file(w.repo() / "rep.txt") + "later edit\n");
  w.write("script.sh", "#!/bin/sh\necho staged later\n");
  w.git({"add", "script.sh"});
  w.write("later.txt", "made later\n");
}

class DiscardOfAwkwardPaths : public testing::TestWithParam<DiscardCase> {};

TEST_P(DiscardOfAwkwardPaths, IsUndoneExactlyAndKeepsLaterWorkElsewhere) {
  const DiscardCase& c = GetParam();
  World w = World::prepared(c.prepare);
  Harness h(w);
  const Snapshot before = snapshot(w);
  const auto index_before = index_by_path(w);
  const std::string status_before = status_of(w, c.paths);

  Params params;
  params.paths.emplace();
  for (const auto& p : c.paths) params.paths->push_back(git_domain::text::path_to_text(p));
  if (c.include_staged) params["includeStaged"] = "true";
  auto preview = h.plan(T::Discard, params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(done->checkpoint_id);
  if (done->status != OperationStatus::Succeeded) {
    // A discard whose checks fail never reads as done; put back from its
    // checkpoint (by the run itself, or by the user's undo) the repository
    // is exactly as it was.
    ASSERT_TRUE(done->status == OperationStatus::RolledBack ||
                done->status == OperationStatus::RequiresIntervention)
        << status_text(done->status) << ": " << done->redacted_error.value_or("");
    if (done->status == OperationStatus::RequiresIntervention) {
      auto undone = h.restore(*done->checkpoint_id);
      ASSERT_TRUE(undone) << undone.error().debug_string();
      EXPECT_EQ(undone->status, OperationStatus::Succeeded) << undone->redacted_error.value_or("");
    }
    EXPECT_EQ(describe(before, snapshot(w), {{"index bytes", "entries put back carry no cached file data"}}), "");
    EXPECT_EQ(index_by_path(w), index_before);
    EXPECT_EQ(status_of(w, c.paths), status_before);
    return;
  }

  // The discard touched its paths only.
  const Snapshot discarded = snapshot(w);
  Snapshot outside_before = before;
  Snapshot outside_discarded = discarded;
  std::erase_if(outside_before, [&](const auto& kv) { return key_in_scope(c.paths, kv.first); });
  std::erase_if(outside_discarded, [&](const auto& kv) { return key_in_scope(c.paths, kv.first); });
  EXPECT_EQ(describe(outside_before, outside_discarded,
                     {{"index ", "compared entry by entry below"}}),
            "")
      << "the discard changed files outside its paths";
  ASSERT_NE(status_of(w, c.paths), status_before) << "the discard changed nothing; the case shows nothing";
  {
    auto index_now = index_by_path(w);
    auto index_was = index_before;
    std::erase_if(index_now, [&](const auto& kv) { return under(c.paths, kv.first); });
    std::erase_if(index_was, [&](const auto& kv) { return under(c.paths, kv.first); });
    EXPECT_EQ(index_now, index_was) << "the discard changed index entries outside its paths";
  }

  if (c.later) later_work(w);
  const Snapshot later = snapshot(w);
  const auto index_later = index_by_path(w);
  const std::string status_later = status_of(w, kLaterPaths);

  auto restored = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  ASSERT_EQ(restored->status, OperationStatus::Succeeded) << restored->redacted_error.value_or("");

  Snapshot expected = later;
  std::erase_if(expected, [&](const auto& kv) { return key_in_scope(c.paths, kv.first); });
  for (const auto& [key, value] : before) {
    if (key_in_scope(c.paths, key)) expected[key] = value;
  }
  EXPECT_EQ(describe(expected, snapshot(w), {{"index ", "compared entry by entry below"}}), "");
  auto index_expected = index_later;
  std::erase_if(index_expected, [&](const auto& kv) { return under(c.paths, kv.first); });
  for (const auto& [path, records] : index_before) {
    if (under(c.paths, path)) index_expected[path] = records;
  }
  EXPECT_EQ(index_by_path(w), index_expected);
  EXPECT_EQ(status_of(w, c.paths), status_before) << "git sees the discarded paths differently after the undo";
  EXPECT_EQ(status_of(w, kLaterPaths), status_later) << "the work done since was changed";

  // Undo again: everything is already in place.
  const Snapshot once = snapshot(w);
  auto again = h.restore(*done->checkpoint_id);
  ASSERT_TRUE(again) << again.error().debug_string();
  EXPECT_EQ(again->status, OperationStatus::Succeeded) << again->redacted_error.value_or("");
  EXPECT_EQ(describe(once, snapshot(w), {{"index bytes", "entries put back carry no cached file data"}}), "");
  EXPECT_EQ(status_of(w, c.paths), status_before);
}

INSTANTIATE_TEST_SUITE_P(
    Undo, DiscardOfAwkwardPaths,
    testing::Values(
        DiscardCase{"space", edited_tracked({"with space.txt"}), {"with space.txt"}, false},
        DiscardCase{"newline", edited_tracked({"new\nline.txt"}), {"new\nline.txt"}, false},
        DiscardCase{"leading_dash", edited_tracked({"-dash.txt"}), {"-dash.txt"}, false},
        DiscardCase{"not_utf8", edited_tracked({"caf\xe9.txt"}), {"caf\xe9.txt"}, false},
        // The sibling the glob would also match stays edited.
        DiscardCase{"star", edited_tracked({"star*.txt", "starX.txt"}), {"star*.txt"}, false},
        // "[ab].txt" as a glob is the fixture's edited a.txt.
        DiscardCase{"brackets", edited_tracked({"[ab].txt"}), {"[ab].txt"}, true},
        DiscardCase{"untracked_with_glob",
                    [](const World& w) {
                      w.write("new*.txt", "untracked star\n");
                      w.write("newer.txt", "untracked sibling\n");
                    },
                    {"new*.txt"}, false},
        DiscardCase{"made_executable",
                    [](const World& w) {
                      commit_file(w, "mode.txt", "plain\n");
                      ::chmod((w.repo() / "mode.txt").c_str(), 0755);
                    },
                    {"mode.txt"}, false},
        // Where git does not look at the executable bit (core.fileMode
        // false) it sees only the edit; the bit the user set, or took off,
        // comes back with the content all the same.
        DiscardCase{"made_executable_unseen_by_git",
                    [](const World& w) {
                      commit_file(w, "mode.txt", "plain\n");
                      w.git({"config", "core.fileMode", "false"});
                      w.write("mode.txt", "plain\nedited\n");
                      ::chmod((w.repo() / "mode.txt").c_str(), 0755);
                    },
                    {"mode.txt"}, false},
        DiscardCase{"made_plain_unseen_by_git",
                    [](const World& w) {
                      w.write("run.sh", "#!/bin/sh\necho run\n");
                      ::chmod((w.repo() / "run.sh").c_str(), 0755);
                      w.git({"add", "run.sh"});
                      w.git({"commit", "-q", "-o", "-m", "track it", "--", "run.sh"});
                      w.git({"config", "core.fileMode", "false"});
                      w.write("run.sh", "#!/bin/sh\necho run, edited\n");
                      ::chmod((w.repo() / "run.sh").c_str(), 0644);
                    },
                    {"run.sh"}, true},
        DiscardCase{"became_a_link",
                    [](const World& w) {
                      commit_file(w, "link-me.txt", "a file\n");
                      fs::remove(w.repo() / "link-me.txt");
                      fs::create_symlink("a.txt", w.repo() / "link-me.txt");
                    },
                    {"link-me.txt"}, true},
        DiscardCase{"deleted", [](const World& w) { fs::remove(w.repo() / "dir" / "sub" / "c.txt"); },
                    {"dir/sub/c.txt"}, false},
        DiscardCase{"deleted_and_staged", [](const World& w) { w.git({"rm", "-q", "dir/sub/c.txt"}); },
                    {"dir/sub/c.txt"}, true},
        DiscardCase{"intent_to_add", intended_addition,
                    {"ita.txt"}, true},
        DiscardCase{"intent_to_add_nothing_else_since", intended_addition,
                    {"ita.txt"}, true, false},
        DiscardCase{"intent_to_add_worktree_only", intended_addition,
                    {"ita.txt"}, false},
        DiscardCase{"folder_of_tracked_untracked_and_ignored",
                    [](const World& w) {
                      w.write("dir/untracked.txt", "untracked in dir\n");
                      w.write("dir/sub/deeper/more.txt", "untracked deeper\n");
                      w.write("dir/obj.o", "ignored in dir\n");
                      w.write("dir/sub/c.txt", "charlie\nedited in dir\n");
                    },
                    {"dir"}, true},
        DiscardCase{"staged_new_file", [](const World&) {}, {"staged-new.txt"}, true}),
    [](const testing::TestParamInfo<DiscardCase>& info) { return info.param.name; });

}  // namespace discard_paths
}  // namespace undo_test

namespace undo_test {
namespace discard_paths {

// After discarding an untracked folder the user makes a file of that name.
// Undo either refuses, naming it, with nothing changed, or brings the
// folder back and keeps the user's file in the checkpoint it takes first,
// from which a second restore brings the file back.
TEST(DiscardOfAwkwardPaths, UndoWhereAFileNowStandsInTheDiscardedFoldersPlace) {
  World w = World::copy();
  Harness h(w);
  const Snapshot before = snapshot(w);
  ASSERT_TRUE(before.contains("file nested/deeper/n.txt"));
  auto preview = h.plan(T::Discard, {{"paths", "nested"}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = h.execute(*preview->operation_id, h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  ASSERT_TRUE(done->checkpoint_id);
  ASSERT_FALSE(fs::exists(w.repo() / "nested"));
  w.write("nested", "a file now\n");
  const Snapshot with_file = snapshot(w);

  auto restored = h.restore(*done->checkpoint_id);
  if (!restored || restored->status != OperationStatus::Succeeded) {
    const std::string why =
        restored ? restored->redacted_error.value_or("") : restored.error().what_happened() + restored.error().debug_string();
    EXPECT_NE(why.find("nested"), std::string::npos) << why;
    EXPECT_EQ(describe(with_file, snapshot(w), {}), "");
    return;
  }
  EXPECT_EQ(describe(before, snapshot(w), {{"index bytes", "entries put back carry no cached file data"}}), "");
  ASSERT_TRUE(restored->checkpoint_id);
  ASSERT_NE(*restored->checkpoint_id, *done->checkpoint_id);
  auto back = h.restore(*restored->checkpoint_id);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(back->status, OperationStatus::Succeeded) << back->redacted_error.value_or("");
  EXPECT_EQ(kovra_testing::read_file(w.repo() / "nested"), "a file now\n");
}

}  // namespace discard_paths
}  // namespace undo_test

namespace undo_test {
namespace discard_paths {

// A discard of an intended addition and of a path that reads as a glob
// fails after its step ran: the rollback puts both back exactly (the
// intended addition as an intended addition, a.txt never touched) and keeps
// the work the user did meanwhile elsewhere.
TEST(DiscardOfAwkwardPaths, FailedDiscardOfAnIntendedAdditionIsRolledBackExactly) {
  World w = World::copy();
  edited_tracked({"[ab].txt"})(w);
  intended_addition(w);
  settle(w.repo());
  w.git({"update-index", "-q", "--refresh"});
  Harness h(w);
  FaultyGit faulty(w);
  const std::vector<std::string> paths = {"ita.txt", "[ab].txt"};
  const Snapshot before = snapshot(w);
  const std::string status_before = status_of(w, paths);
  const Params params = {{"paths", R"(["ita.txt","[ab].txt"])"}, {"includeStaged", "true"}};

  auto preview = h.plan(T::Discard, params);
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto planned = operation_orchestrator::commands::build_commands(h.git(), T::Discard, params);
  ASSERT_TRUE(planned && !planned->empty());
  // The stand-in matches its pattern as a shell glob: brackets as "*".
  std::vector<std::string> pattern = planned->front().args;
  for (auto& arg : pattern) {
    if (arg.find('[') != std::string::npos) arg = "*";
  }
  faulty.arm(pattern,
             "printf 'later edit\\n' >> rep.txt\nprintf 'made later\\n' > later.txt\n");
  auto done = h.execute(*preview->operation_id, faulty.cli());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_TRUE(faulty.fired());
  ASSERT_EQ(done->status, OperationStatus::RolledBack) << done->redacted_error.value_or("");

  Snapshot expected = before;
  expected["file rep.txt"] = "file - " + content_hash(repetitive(2) + "later edit\n");
  expected["file later.txt"] = "file - " + content_hash("made later\n");
  EXPECT_EQ(describe(expected, snapshot(w), {{"index bytes", "entries put back carry no cached file data"}}), "");
  EXPECT_EQ(status_of(w, paths), status_before);
}

}  // namespace discard_paths
}  // namespace undo_test
