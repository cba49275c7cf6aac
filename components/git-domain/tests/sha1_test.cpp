/*
 * Checks SHA-1 against known digests for an empty, a three-byte and a million-byte input.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "git_domain/sha1.hpp"
#include "git_domain/text.hpp"

namespace {

// The size is passed explicitly because a raw digest may contain zero bytes.
std::string hex(const git_domain::sha1::Digest& digest) {
  return git_domain::text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(hex(git_domain::sha1::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex(git_domain::sha1::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(git_domain::sha1::sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
