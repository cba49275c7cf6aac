#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "capsule_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace checkpoint_store;
using namespace capsule_testing;
using kovra_testing::GitRepo;

class CapsuleVerify : public testing::Test {
 public:
  StoreFixture f;
  GitRepo repo;
  std::unique_ptr<ScopedHome> scoped = std::make_unique<ScopedHome>(repo.home());

  void SetUp() override {
    repo.commit_file("a.txt", "alpha\n", "one");
    repo.write("a.txt", "changed\n");
    repo.write("untracked.txt", "u\n");
  }

  RecoveryCapsule capture(CapsuleType type = CapsuleType::Standard) {
    auto created = f.store.create(cli_for(repo.path()), "repo-1", type, "v", CapsuleCreatedBy::User, std::nullopt,
                                  std::nullopt);
    EXPECT_TRUE(created) << (created ? "" : created.error().debug_string());
    if (!created) std::abort();
    return *created;
  }

  // Rewrites "checksums.json" and makes the row agree with it, as if both
  // had been altered together: only the content rules can then catch it.
  void rewrite_checksums(const RecoveryCapsule& c, const std::string& text) {
    const fs::path dir = *f.store.capsule_dir("repo-1", c.id);
    kovra_testing::write_file(dir / "checksums.json", text);
    f.exec("UPDATE capsules SET checksum = ?1 WHERE id = ?2", {git_domain::sha256::sha256_hex(text), c.id});
  }
};

struct Tamper {
  const char* name;
  std::function<void(CapsuleVerify&, const RecoveryCapsule&, const fs::path&)> apply;
  CapsuleIntegrity expected;
};

TEST_F(CapsuleVerify, EveryTamperingIsCaught) {
  const std::vector<Tamper> cases = {
      {"untouched_with_extra_file",
       [](CapsuleVerify&, const RecoveryCapsule&, const fs::path& dir) {
         kovra_testing::write_file(dir / "extra.txt", "not listed");
       },
       CapsuleIntegrity::Verified},
      {"flipped_byte",
       [](CapsuleVerify&, const RecoveryCapsule&, const fs::path& dir) {
         std::string patch = kovra_testing::read_file(dir / "unstaged.patch");
         patch[patch.size() / 2] ^= 0x01;
         kovra_testing::write_file(dir / "unstaged.patch", patch);
       },
       CapsuleIntegrity::Corrupt},
      {"emptied_checksums",
       [](CapsuleVerify&, const RecoveryCapsule&, const fs::path& dir) {
         kovra_testing::write_file(dir / "checksums.json", "{}");
       },
       CapsuleIntegrity::Corrupt},
      {"deleted_checksums",
       [](CapsuleVerify&, const RecoveryCapsule&, const fs::path& dir) { fs::remove(dir / "checksums.json"); },
       CapsuleIntegrity::Corrupt},
      {"deleted_entry",
       [](CapsuleVerify&, const RecoveryCapsule&, const fs::path& dir) { fs::remove(dir / "untracked-files.tar"); },
       CapsuleIntegrity::Corrupt},
      {"history_record_damaged",
       [](CapsuleVerify&, const RecoveryCapsule&, const fs::path& dir) {
         std::ofstream(dir / "history-keep.json", std::ios::app) << "x";
       },
       CapsuleIntegrity::Corrupt},
      {"entry_replaced_by_link",
       [](CapsuleVerify&, const RecoveryCapsule&, const fs::path& dir) {
         kovra_testing::write_file(dir / "copy", kovra_testing::read_file(dir / "HEAD"));
         fs::remove(dir / "HEAD");
         fs::create_symlink("copy", dir / "HEAD");
       },
       CapsuleIntegrity::Corrupt},
      {"emptied_checksums_with_row_agreeing",
       [](CapsuleVerify& t, const RecoveryCapsule& c, const fs::path&) { t.rewrite_checksums(c, "{}"); },
       CapsuleIntegrity::Corrupt},
      {"required_entry_unlisted",
       [](CapsuleVerify& t, const RecoveryCapsule& c, const fs::path& dir) {
         std::string text = kovra_testing::read_file(dir / "checksums.json");
         const auto at = text.find("  \"untracked-files.tar\"");
         text.replace(at, text.find('\n', at) - at + 1, "");
         t.rewrite_checksums(c, text);
       },
       CapsuleIntegrity::Corrupt},
      {"key_escaping_the_folder",
       [](CapsuleVerify& t, const RecoveryCapsule& c, const fs::path& dir) {
         // A file outside whose digest is right: only the name check stops it.
         kovra_testing::write_file(dir.parent_path() / "outside", "x");
         std::string text = kovra_testing::read_file(dir / "checksums.json");
         text.insert(1, "\n  \"../outside\": \"" + git_domain::sha256::sha256_hex("x") + "\",");
         t.rewrite_checksums(c, text);
       },
       CapsuleIntegrity::Corrupt},
      {"checksums_not_text_values",
       [](CapsuleVerify& t, const RecoveryCapsule& c, const fs::path&) { t.rewrite_checksums(c, "{\"HEAD\": 1}"); },
       CapsuleIntegrity::Corrupt},
  };
  for (const auto& tamper : cases) {
    SCOPED_TRACE(tamper.name);
    const RecoveryCapsule c = capture();
    const fs::path dir = *f.store.capsule_dir("repo-1", c.id);
    tamper.apply(*this, c, dir);
    auto result = f.store.verify("repo-1", c.id);
    ASSERT_TRUE(result) << result.error().debug_string();
    EXPECT_EQ(*result, tamper.expected);
    auto row = f.store.get("repo-1", c.id);
    ASSERT_TRUE(row && row->has_value());
    EXPECT_EQ((*row)->integrity, tamper.expected);
  }
}

TEST_F(CapsuleVerify, UnknownCapsuleAndUnsafeNames) {
  auto unknown = f.store.verify("repo-1", "cap-nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().what_happened(), "unknown capsule \"cap-nothing\" in repository \"repo-1\"");
  EXPECT_FALSE(f.store.verify("repo-1", "../x"));

  const RecoveryCapsule c = capture(CapsuleType::LightCheckpoint);
  EXPECT_TRUE(f.store.read_entry("repo-1", c.id, "HEAD").has_value());
  for (const char* bad : {"../HEAD", "/etc/passwd", "", "refs/../HEAD", "refs//heads"}) {
    EXPECT_FALSE(f.store.read_entry("repo-1", c.id, bad).has_value()) << bad;
  }
  EXPECT_FALSE(f.store.read_entry("repo-1", "..", "HEAD").has_value());
  EXPECT_FALSE(f.store.read_entry("repo-1", c.id, "missing").has_value());
  EXPECT_TRUE(f.store.captured_refs("..", c.id).empty());
}

TEST_F(CapsuleVerify, PackedRefsParsingSkipsCommentsPeeledLinesAndJunk) {
  const RecoveryCapsule c = capture(CapsuleType::LightCheckpoint);
  const fs::path dir = *f.store.capsule_dir("repo-1", c.id);
  const std::string a(40, 'a'), b(40, 'b'), p(64, 'c');
  kovra_testing::write_file(dir / "packed-refs", "# pack-refs with: peeled fully-peeled sorted \r\n" + a +
                                                     " refs/tags/v1\r\n^" + b + "\n\nnot-an-id refs/heads/x\n" +
                                                     "lonely-line\n" + p + " refs/heads/sha256-branch");
  kovra_testing::write_file(dir / "refs" / "tags" / "empty", "\n");
  // Only files the checksum list names are read: list the new packed-refs.
  std::ifstream listed(dir / "checksums.json");
  auto checksums = nlohmann::json::parse(listed);
  checksums["packed-refs"] = std::string(64, '0');
  checksums["refs/tags/empty"] = std::string(64, '0');
  kovra_testing::write_file(dir / "checksums.json", checksums.dump());
  auto refs = f.store.captured_refs("repo-1", c.id);
  EXPECT_EQ(refs, (std::vector<CapturedRef>{{"refs/heads/main", repo.head()},
                                            {"refs/tags/v1", a},
                                            {"refs/heads/sha256-branch", p}}));
}

TEST_F(CapsuleVerify, PruningBesideConcurrentCreatesKeepsEveryCapsule) {
  std::atomic<bool> done{false};
  std::atomic<int> prune_runs{0};
  std::vector<std::string> removed;
  std::thread pruner([&] {
    while (!done.load()) {
      auto r = f.store.prune_orphan_dirs("repo-1", nullptr, {});
      if (r) {
        removed.insert(removed.end(), r->removed.begin(), r->removed.end());
        removed.insert(removed.end(), r->set_aside.begin(), r->set_aside.end());
      }
      ++prune_runs;
    }
  });
  std::vector<RecoveryCapsule> created;
  // Creating goes on until the pruner has run beside it several times, so
  // that the overlap is there however fast either side is on this machine.
  for (int i = 0; i < 6 || (prune_runs.load() <= 6 && i < 200); ++i) {
    created.push_back(capture(i % 2 == 0 ? CapsuleType::Standard : CapsuleType::LightCheckpoint));
  }
  done = true;
  pruner.join();

  EXPECT_GT(prune_runs.load(), 6);
  EXPECT_TRUE(removed.empty());
  for (const auto& c : created) {
    auto result = f.store.verify("repo-1", c.id);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, CapsuleIntegrity::Verified) << c.id;
  }
}

}  // namespace
