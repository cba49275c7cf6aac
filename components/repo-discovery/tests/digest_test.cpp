// SHA-1 and SHA-256 against published vectors and against coreutils'
// independent implementation at the padding boundaries.

#include <gtest/gtest.h>

#include <string>

#include "git_domain/text.hpp"
#include "kovra_testing/command.hpp"
#include "sha1.hpp"
#include "repo_discovery/sha256.hpp"

namespace {

using repo_discovery::sha1::sha1;
using repo_discovery::sha256::sha256;
using repo_discovery::sha256::sha256_hex;

// Takes either digest type, since only data() and size() are used; the bytes are viewed as
// characters without a copy.
std::string hex(const auto& digest) {
  return git_domain::text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The first word of a coreutils digest program's output for `length` bytes "a".
std::string coreutils_digest(const std::string& program, std::size_t length) {
  // tr turns zero bytes into letters, so a length of 3 feeds "aaa" to the program. The doubled
  // backslash leaves \0 for tr to interpret. Cutting at the first space drops the file name
  // column.
  auto r = kovra_testing::run_shell("head -c " + std::to_string(length) + " /dev/zero | tr '\\0' a | " + program);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, r.out.find(' '));
}

TEST(Digests, PublishedVectors) {
  EXPECT_EQ(hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Ties the raw digest to the hex form, which the other SHA-256 checks here use.
  EXPECT_EQ(hex(sha256("abc")), sha256_hex("abc"));
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

class PaddingBoundary : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PaddingBoundary, MatchesCoreutils) {
  const std::string input(GetParam(), 'a');
  EXPECT_EQ(hex(sha1(input)), coreutils_digest("sha1sum", GetParam()));
  EXPECT_EQ(sha256_hex(input), coreutils_digest("sha256sum", GetParam()));
}

// Padding needs one marker byte and eight length bytes within 64-byte blocks. 55 + 9 = 64 just
// fills a block, while 56 spills into a second; 119 and 120 repeat this one block later.
INSTANTIATE_TEST_SUITE_P(Lengths, PaddingBoundary, ::testing::Values(55, 56, 63, 64, 65, 119, 120, 1000));

TEST(Digests, HexIsAlwaysSixtyFourLowerCaseDigitsWithLeadingZeros) {
  // Search for inputs whose digest starts with a byte below 0x10 so the
  // leading zero is exercised.
  int with_leading_zero = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string input = "kovra-" + std::to_string(i);
    const std::string text = sha256_hex(input);
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    EXPECT_EQ(text, hex(sha256(input)));
    // About one digest in 16 starts this way, so 200 inputs should give around 12. The count
    // checked after the loop keeps the test from passing without having met one.
    if (sha256(input)[0] < 0x10) {
      EXPECT_EQ(text[0], '0');
      ++with_leading_zero;
    }
  }
  EXPECT_GT(with_leading_zero, 0);
}

TEST(Digests, BinaryInputIsHashedWhole) {
  // The explicit length keeps the bytes after the NUL. Code that stopped there would hash just
  // "a", and the digests would be equal.
  const std::string with_nul("a\0b", 3);
  EXPECT_NE(sha256_hex(with_nul), sha256_hex("a"));
  EXPECT_NE(hex(sha1(with_nul)), hex(sha1("a")));
}

}  // namespace
