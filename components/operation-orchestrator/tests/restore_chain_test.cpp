// Restoring capsules written before checkpoints kept their history by refs:
// refs whose commits the repository no longer has get their objects back
// from the capsule's bundle, an increment applied after the capsules it
// builds on, and a damaged base is refused before anything moves.

#include <gtest/gtest.h>

#include <fstream>

#include "app_store/sqlite.hpp"
#include "checkpoint_store/manifest.hpp"
#include "git_domain/sha256.hpp"
#include "kovra_testing/legacy_capsule.hpp"
#include "undo_fixture.hpp"

namespace undo_test {
namespace {

using git_domain::operations::CapsuleType;
using D = CapsuleDomain;

std::string make_legacy_capsule(World& w, Harness& h, const std::optional<std::string>& base, std::uint32_t length) {
  const std::string id = h.capsule(CapsuleType::Standard);
  std::optional<kovra_testing::legacy::Base> below;
  if (base) {
    auto row = h.o().checkpoints().get(h.repository_id(), *base);
    EXPECT_TRUE(row && *row);
    below = kovra_testing::legacy::Base{h.capsule_dir(*base), *base, (*row)->checksum, length};
  }
  const std::string list = kovra_testing::legacy::make_legacy(
      h.capsule_dir(id),
      [&w](const std::vector<std::string>& args, const std::string& input) {
        auto r = w.git_result(args, {}, input);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
      },
      below);
  // make_legacy gave the digest of the new checksum list; the row keeps it.
  auto guard = h.o().journal().store().lock();
  EXPECT_TRUE(guard);
  if (guard) {
    EXPECT_TRUE(app_store::run(guard->connection(), "UPDATE capsules SET checksum = ?1 WHERE id = ?2", list, id));
  }
  return id;
}

class RestoreChain : public ::testing::Test {
 protected:
  World w = World::copy();
  Harness h{w};

  // A capsule of the repository as it is now, in the older form: a full
  // bundle, or an increment over `base`.
  std::string legacy_capsule(const std::optional<std::string>& base = std::nullopt, std::uint32_t length = 1) {
    return make_legacy_capsule(w, h, base, length);
  }

  // A commit on main that only the capsule taken now will hold once main
  // is reset and the repository pruned.
  std::string commit_on_main(const std::string& text) {
    w.write("chain.txt", text);
    w.git({"add", "chain.txt"});
    w.git({"commit", "-q", "-m", "chain " + text});
    return w.rev("main");
  }

  // What a user's "reset --hard" followed by git's cleanup leaves: the
  // commit is gone from the object store.
  void reset_and_prune(const std::string& gone) {
    w.git({"reset", "-q", "--hard", "HEAD~1"});
    w.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "HEAD", "refs/heads/main"});
    w.git({"gc", "-q", "--prune=now"});
    ASSERT_NE(w.git_result({"cat-file", "-e", gone + "^{commit}"}).exit_code, 0) << "the commit was pruned";
  }
};

TEST_F(RestoreChain, AnIncrementRestoresAfterTheRepositoryPrunedWhatOnlyItsChainHolds) {
  const std::string first_commit = commit_on_main("one\n");
  const std::string base = legacy_capsule();
  const std::string second_commit = commit_on_main("two\n");
  const std::string chained = legacy_capsule(base);
  const auto recorded = h.o().checkpoints().bundle_base(h.repository_id(), chained);
  ASSERT_TRUE(recorded) << "the second capsule is an increment";
  EXPECT_EQ(recorded->capsule_id, base);
  EXPECT_EQ(recorded->chain_length, 1u);

  // Both commits go: the increment alone lacks the first one, its base has it.
  w.git({"reset", "-q", "--hard", "HEAD~1"});
  reset_and_prune(first_commit);
  ASSERT_NE(w.git_result({"cat-file", "-e", second_commit}).exit_code, 0);

  auto done = h.restore(chained, {D::Refs});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(w.rev("main"), second_commit);
  EXPECT_EQ(chomp(w.git({"log", "--format=%s", "-2", "main"})), "chain two\nchain one");
  EXPECT_EQ(w.git_result({"fsck", "--connectivity-only", "--no-dangling"}).exit_code, 0);
}

TEST_F(RestoreChain, ACapsuleWithAFullBundleAndNoBaseRecordRestoresAsBefore) {
  const std::string gone = commit_on_main("one\n");
  const std::string capsule = legacy_capsule();
  ASSERT_EQ(slurp(h.capsule_dir(capsule) / "manifest.json").find("bundleBase"), std::string::npos);
  ASSERT_EQ(h.o().checkpoints().history(h.repository_id(), capsule),
            checkpoint_store::CheckpointStore::History::Bundle);
  reset_and_prune(gone);

  auto done = h.restore(capsule, {D::Refs});
  ASSERT_TRUE(done) << done.error().debug_string();
  EXPECT_EQ(done->status, OperationStatus::Succeeded) << done->redacted_error.value_or("");
  EXPECT_EQ(w.rev("main"), gone);
  EXPECT_EQ(w.git_result({"fsck", "--no-dangling"}).exit_code, 0);
}

TEST(RestoreChainBase, ADamagedReplacedOrRemovedBaseIsRefusedBeforeAnyRefMoves) {
  struct Case {
    const char* what;
    std::function<void(Harness&, const std::string& base)> damage;
    const char* says;
  };
  const std::vector<Case> cases{
      {"its bundle's bytes were altered",
       [](Harness& h, const std::string& base) {
         std::fstream bytes(h.capsule_dir(base) / "repository.bundle", std::ios::in | std::ios::out | std::ios::binary);
         bytes.seekp(-8, std::ios::end);
         bytes.write("XXXXXXXX", 8);
       },
       "failed its integrity check"},
      {"its checksum list was rewritten to match altered files",
       [](Harness& h, const std::string& base) {
         const fs::path dir = h.capsule_dir(base);
         auto sums = checkpoint_store::parse_checksums(slurp(dir / "checksums.json"));
         ASSERT_TRUE(sums);
         const std::string bytes = "# v2 git bundle\n\n";
         kovra_testing::write_file(dir / "repository.bundle", bytes);
         (*sums)["repository.bundle"] = git_domain::sha256::sha256_hex(bytes);
         const std::string list = checkpoint_store::checksums_json({sums->begin(), sums->end()});
         kovra_testing::write_file(dir / "checksums.json", list);
         set_row_checksum(h, base, list);
       },
       "was replaced since"},
      {"it was removed",
       [](Harness& h, const std::string& base) {
         auto guard = h.o().journal().store().lock();
         ASSERT_TRUE(guard);
         ASSERT_TRUE(app_store::run(guard->connection(), "DELETE FROM capsules WHERE id = ?1", base));
       },
       "is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w = World::copy();
    Harness h(w);
    auto commit = [&](const std::string& text) {
      w.write("chain.txt", text);
      w.git({"add", "chain.txt"});
      w.git({"commit", "-q", "-m", "chain " + text});
    };
    commit("one\n");
    const std::string base = make_legacy_capsule(w, h, std::nullopt, 1);
    commit("two\n");
    const std::string chained = make_legacy_capsule(w, h, base, 1);
    ASSERT_TRUE(h.o().checkpoints().bundle_base(h.repository_id(), chained));
    w.git({"reset", "-q", "--hard", "HEAD~2"});
    w.git({"reflog", "expire", "--expire=now", "--expire-unreachable=now", "HEAD", "refs/heads/main"});
    w.git({"gc", "-q", "--prune=now"});
    const std::string main_now = w.rev("main");

    c.damage(h, base);
    auto done = h.restore(chained, {D::Refs});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().what_happened().find(c.says), std::string::npos) << done.error().what_happened();
    EXPECT_EQ(w.rev("main"), main_now) << "nothing moved";
  }
}

}  // namespace
}  // namespace undo_test
