/*
 * Checks SHA-256 through its three entry points: one-shot text, an incremental hasher and a file
 * reader. The one-shot result is first pinned to known digests and then serves as the reference
 * for the other two.
 */
#include <gtest/gtest.h>

#include <string>

#include "git_domain/sha256.hpp"
#include "kovra_testing/temp_dir.hpp"

namespace {

using git_domain::sha256::Hasher;
using git_domain::sha256::sha256_hex;
using git_domain::sha256::sha256_hex_file;

struct Vector {
  std::string input;
  const char* hex;
};

// Published test vectors plus the empty input.
TEST(Sha256, KnownVectors) {
  const std::vector<Vector> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Embedded NUL bytes are hashed, not taken as an end.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.hex);
}

TEST(Sha256, ChunkedEqualsOneShotAndHasherRestarts) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 31);
  Hasher h;
  // Pieces of 777 bytes do not line up with the 64-byte block (12 blocks and 9 bytes over), so
  // partial blocks must carry across calls. The last piece is shorter, 544 bytes, because substr
  // stops at the end.
  for (std::size_t pos = 0; pos < data.size(); pos += 777) h.update(std::string_view(data).substr(pos, 777));
  EXPECT_EQ(h.finish_hex(), sha256_hex(data));
  // The same hasher is used again without a reset, so finish_hex must leave it in its starting
  // state.
  h.update("abc");
  EXPECT_EQ(h.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FileIsStreamedAndErrorsAreReported) {
  kovra_testing::TempDir dir;
  // Larger than the read chunk, so the chunk loop is exercised.
  std::string big(3 * (1 << 20) + 17, 'x');
  // A zero byte early in the file would cut the digest short if the content were handled as a C
  // string.
  big[12345] = '\0';
  kovra_testing::write_file(dir / "big", big);
  auto digest = sha256_hex_file(dir / "big");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, sha256_hex(big));

  auto missing = sha256_hex_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  std::filesystem::create_symlink(dir / "big", dir / "link");
  EXPECT_TRUE(sha256_hex_file(dir / "link"));
  // Links are followed by default. With no_follow the same link is refused, although its target is
  // readable.
  auto refused = sha256_hex_file(dir / "link", /*no_follow=*/true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::too_many_symbolic_link_levels);
}

}  // namespace
