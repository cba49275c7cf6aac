#pragma once
// Capsules in forms they had before: before checkpoints kept their history
// by refs, a "repository.bundle" of the repository's history (full, or an
// increment over an earlier capsule's, named by "bundleBase"), no
// "history" key in the manifest, no record and no ref of their own; before
// scoped capsules kept their paths' index entries alone, a copy of the
// whole index. Stored capsules of those forms must still restore exactly,
// so suites that link the checkpoint store turn a capsule just written
// into one. Header-only: it
// needs the checkpoint store, which this library does not link.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint_store/manifest.hpp"
#include "git_domain/sha256.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace kovra_testing::legacy {

// Runs git in the repository with `input` on its standard input and gives
// its output; a failure fails the test.
using RunGit = std::function<std::string(const std::vector<std::string>& args, const std::string& input)>;

// The capsule an increment builds on, as the increment's manifest names it.
struct Base {
  std::filesystem::path dir;
  std::string capsule_id;
  std::string checksum;           // its row's (the digest of its "checksums.json")
  std::uint32_t chain_length = 1;  // capsules from the full bundle up to it
};

// Rewrites the capsule at `dir` into the older form: a full bundle of
// everything refs and reflogs reach, or, with `base`, an increment holding
// what `base`'s bundle heads do not reach. Gives the digest of its new
// checksum list, which the caller stores as the row's checksum.
inline std::string make_legacy(const std::filesystem::path& dir, const RunGit& git,
                               const std::optional<Base>& base = std::nullopt) {
  namespace fs = std::filesystem;
  const auto manifest_text = read_file(dir / "manifest.json");
  auto manifest = git_domain::json::read_text<checkpoint_store::CapsuleManifest>(manifest_text);
  EXPECT_TRUE(manifest) << "the capsule's manifest reads";
  if (!manifest) return {};
  // Its hold on the history goes: the bundle alone keeps it now.
  git({"update-ref", "-d", "refs/kovra/checkpoints/" + manifest->id}, "");
  fs::remove(dir / "history-keep.json");

  const std::string bundle = (dir / "repository.bundle").string();
  if (base) {
    std::string exclusions;
    const std::string heads = git({"bundle", "list-heads", (base->dir / "repository.bundle").string()}, "");
    for (std::size_t start = 0; start < heads.size();) {
      const std::size_t end = heads.find('\n', start);
      const std::string line = heads.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.size() > 40) exclusions += "^" + line.substr(0, line.find(' ')) + "\n";
      start = end == std::string::npos ? heads.size() : end + 1;
    }
    git({"bundle", "create", bundle, "--all", "--reflog", "--stdin"}, exclusions);
    manifest->bundle_base = checkpoint_store::BundleBase{base->capsule_id, base->checksum, base->chain_length};
  } else {
    git({"bundle", "create", bundle, "--all", "--reflog"}, "");
    manifest->bundle_base = std::nullopt;
  }
  fs::permissions(bundle, fs::perms::owner_read | fs::perms::owner_write);
  manifest->history = std::nullopt;
  const std::string manifest_bytes = checkpoint_store::dump_indented(git_domain::json::to_json(*manifest));
  write_file(dir / "manifest.json", manifest_bytes);

  auto listed = checkpoint_store::parse_checksums(read_file(dir / "checksums.json"));
  EXPECT_TRUE(listed) << "the capsule's checksum list reads";
  if (!listed) return {};
  listed->erase("history-keep.json");
  (*listed)["manifest.json"] = git_domain::sha256::sha256_hex(manifest_bytes);
  (*listed)["repository.bundle"] = git_domain::sha256::sha256_hex(read_file(bundle));
  const std::string list = checkpoint_store::checksums_json({listed->begin(), listed->end()});
  write_file(dir / "checksums.json", list);
  return git_domain::sha256::sha256_hex(list);
}

// Rewrites a capsule scoped to named paths into the form such capsules had
// before they kept their paths' index entries alone: "index.original", a
// copy of the whole index (`whole_index`: the index file's bytes when the
// capsule was taken), in place of "index.scoped". Gives the digest of its
// new checksum list, which the caller stores as the row's checksum.
inline std::string make_whole_index(const std::filesystem::path& dir, const std::string& whole_index) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::exists(dir / "index.scoped")) << "the capsule keeps its paths' entries alone";
  fs::remove(dir / "index.scoped");
  write_file(dir / "index.original", whole_index);
  fs::permissions(dir / "index.original", fs::perms::owner_read | fs::perms::owner_write);
  const std::string metadata = "{\n  \"present\": true\n}";
  write_file(dir / "index-metadata.json", metadata);
  auto listed = checkpoint_store::parse_checksums(read_file(dir / "checksums.json"));
  EXPECT_TRUE(listed) << "the capsule's checksum list reads";
  if (!listed) return {};
  listed->erase("index.scoped");
  (*listed)["index.original"] = git_domain::sha256::sha256_hex(whole_index);
  (*listed)["index-metadata.json"] = git_domain::sha256::sha256_hex(metadata);
  const std::string list = checkpoint_store::checksums_json({listed->begin(), listed->end()});
  write_file(dir / "checksums.json", list);
  return git_domain::sha256::sha256_hex(list);
}

}  // namespace kovra_testing::legacy
