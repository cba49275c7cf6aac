// Reflogs across an undo. A checkpoint keeps a long reflog by where it
// ended (its length and a digest of its last bytes), a short one whole, as
// every checkpoint written before did; the undo of a change that moved refs
// cuts HEAD's and the moved branch's reflogs back to where they ended,
// byte for byte, and where a reflog no longer begins as it did (git's
// expiry, another program's rewrite) it leaves the reflog as it is and says
// that what it lost could not be put back.

#include <gtest/gtest.h>

#include "undo_fixture.hpp"

namespace undo_test::reflog_ends {
namespace {

using T = OperationType;

fs::path head_log(const World& w) { return w.repo() / ".git" / "logs" / "HEAD"; }
fs::path main_log(const World& w) { return w.repo() / ".git" / "logs" / "refs" / "heads" / "main"; }

// A reflog of a busy clone: `count` older entries (between two commits of
// main's) ahead of what the reflog holds.
void lengthen(const World& w, const fs::path& log, int count) {
  const std::string a = chomp(w.git({"rev-parse", "main~1"}));
  const std::string b = chomp(w.git({"rev-parse", "main"}));
  std::string older;
  for (int i = 0; i < count; ++i) {
    older += (i % 2 == 0 ? a + " " + b : b + " " + a) + " A U Thor <author@example.com> " +
             std::to_string(1000000000 + i) + " +0000\tcheckout: moving back and forth, " + std::to_string(i) + "\n";
  }
  const std::string kept = slurp(log);
  std::ofstream(log, std::ios::binary | std::ios::trunc) << older << kept;
}

bool has_result(const OperationTransaction& tx, const std::string& start) {
  for (const auto& r : tx.validation_results) {
    if (r.description.starts_with(start)) return true;
  }
  return false;
}

std::string fsck_complaints(const World& w) {
  auto checked = w.git_result({"fsck", "--no-dangling", "--no-progress"});
  return std::to_string(checked.exit_code) + "\n" + checked.out + checked.err;
}

struct Made {
  Harness h;
  OperationTransaction done;
  Made(const World& w) : h(w) {}
};

// A hard reset two commits back, through the orchestrator.
void reset_back(const World& w, Made& m) {
  auto preview = m.h.plan(T::Reset, Params{{"mode", "hard"}, {"target", w.rev("main~2")}});
  ASSERT_TRUE(preview) << preview.error().debug_string();
  auto done = m.h.execute(*preview->operation_id, m.h.git());
  ASSERT_TRUE(done) << done.error().debug_string();
  ASSERT_EQ(done->status, OperationStatus::Succeeded) << joined_results(*done);
  ASSERT_TRUE(done->checkpoint_id);
  m.done = *done;
}

enum class Length { Short, Long };

struct Case {
  std::string name;
  Length length;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReflogsAcrossAnUndo : public testing::TestWithParam<Case> {};

TEST_P(ReflogsAcrossAnUndo, AreCutBackToWhereTheyEndedByteForByte) {
  const Case& c = GetParam();
  World w = World::copy();
  if (c.length == Length::Long) {
    lengthen(w, head_log(w), 20000);
    lengthen(w, main_log(w), 20000);
  }
  const std::string head_before = slurp(head_log(w));
  const std::string main_before = slurp(main_log(w));
  Made m(w);
  ASSERT_NO_FATAL_FAILURE(reset_back(w, m));
  ASSERT_NE(slurp(head_log(w)), head_before) << "the reset wrote its entries";

  const fs::path dir = m.h.capsule_dir(*m.done.checkpoint_id);
  if (c.length == Length::Long) {
    // Kept by where they ended: the capsule does not grow with them.
    EXPECT_FALSE(fs::exists(dir / "reflogs" / "HEAD"));
    EXPECT_FALSE(fs::exists(dir / "reflogs" / "refs" / "heads" / "main"));
    EXPECT_TRUE(fs::exists(dir / "reflog-ends"));
    std::uintmax_t reflog_bytes = fs::file_size(dir / "reflog-ends");
    if (fs::exists(dir / "reflogs")) {
      for (const auto& f : fs::recursive_directory_iterator(dir / "reflogs")) {
        if (f.is_regular_file()) reflog_bytes += f.file_size();
      }
    }
    EXPECT_LT(reflog_bytes, 64u * 1024) << "HEAD's reflog alone is " << head_before.size() << " bytes";
  } else {
    // Whole copies, as every checkpoint written before the record kept them.
    EXPECT_EQ(slurp(dir / "reflogs" / "HEAD"), head_before);
    EXPECT_FALSE(fs::exists(dir / "reflog-ends"));
  }

  auto restored = m.h.restore(*m.done.checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(slurp(head_log(w)), head_before);
  EXPECT_EQ(slurp(main_log(w)), main_before);
  EXPECT_FALSE(has_result(*restored, "the reflog of")) << joined_results(*restored);
  EXPECT_EQ(fsck_complaints(w), "0\n");
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReflogsAcrossAnUndo,
                         testing::Values(Case{"short_copied_whole", Length::Short},
                                         Case{"long_kept_by_its_end", Length::Long}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// What happens to a long reflog between the change and its undo.
struct RewriteCase {
  std::string name;
  std::function<void(const World&)> rewrite;
};
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewrittenReflog : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewrittenReflog, IsLeftAsItIsAndTheUndoSaysWhatItCouldNotPutBack) {
  const RewriteCase& c = GetParam();
  World w = World::copy();
  lengthen(w, head_log(w), 2000);
  lengthen(w, main_log(w), 2000);
  const Snapshot before = snapshot(w);
  Made m(w);
  ASSERT_NO_FATAL_FAILURE(reset_back(w, m));
  c.rewrite(w);
  const std::string head_rewritten = slurp(head_log(w));
  const std::string main_rewritten = slurp(main_log(w));

  auto restored = m.h.restore(*m.done.checkpoint_id);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  // The refs, HEAD, index and files are back whatever the reflogs went
  // through: the reflogs are what the restore says it left.
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_EQ(describe(before, snapshot(w), scoped_index_data(m.h, m.done.checkpoint_id)), "");
  for (const char* ref : {"HEAD", "refs/heads/main"}) {
    EXPECT_TRUE(has_result(*restored, "the reflog of " + std::string(ref) + " was left as it is: it no longer begins with the "))
        << ref << "\n" << joined_results(*restored);
  }
  // Nothing but the restore's own entries was written: what the rewrite
  // left still begins each reflog, and git finds every entry sound.
  EXPECT_TRUE(slurp(head_log(w)).starts_with(head_rewritten));
  EXPECT_TRUE(slurp(main_log(w)).starts_with(main_rewritten));
  EXPECT_EQ(fsck_complaints(w), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, RewrittenReflog,
    testing::Values(
        RewriteCase{"expired_and_pruned",
                    [](const World& w) {
                      w.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "--all"});
                      w.git({"gc", "-q", "--prune=now"});
                    }},
        // One old entry taken out: every byte after it moves, and the
        // reflog is still longer than it was at the checkpoint.
        RewriteCase{"old_entry_deleted",
                    [](const World& w) {
                      w.git({"reflog", "delete", "HEAD@{1500}"});
                      w.git({"reflog", "delete", "refs/heads/main@{1500}"});
                    }}),
    [](const testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

// A branch brought back from nothing gets its reflog back only when the
// checkpoint copied it; of a long one it kept where it ended, and the undo
// says so rather than writing a reflog it does not hold.
TEST(ReflogOfARefBroughtBack, LongOneIsNamedAsNotPutBack) {
  World w = World::copy();
  const fs::path topic_log = w.repo() / ".git" / "logs" / "refs" / "heads" / "topic";
  ASSERT_TRUE(fs::exists(topic_log));
  lengthen(w, topic_log, 500);
  Made m(w);
  const std::string capsule = m.h.capsule(git_domain::operations::CapsuleType::Standard);
  ASSERT_FALSE(capsule.empty());
  ASSERT_FALSE(fs::exists(m.h.capsule_dir(capsule) / "reflogs" / "refs" / "heads" / "topic"));
  w.git({"branch", "-q", "-D", "topic"});

  auto restored = m.h.restore(capsule);
  ASSERT_TRUE(restored) << restored.error().debug_string();
  EXPECT_EQ(restored->status, OperationStatus::Succeeded) << joined_results(*restored);
  EXPECT_TRUE(has_result(*restored, "the reflog of refs/heads/topic could not be put back: the checkpoint kept "
                                    "where its "))
      << joined_results(*restored);
  EXPECT_EQ(fsck_complaints(w), "0\n");
}

}  // namespace
}  // namespace undo_test::reflog_ends
