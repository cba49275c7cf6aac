/*
 * Checks what GitEngine::diff_media reports for one path of a real temporary repository, and how
 * the resulting DiffMedia is written to and read from JSON. The builders at the top put together
 * small byte strings in several formats. A test writes, stages or commits them through Repo, calls
 * diff_media with the path and a staged flag, and compares the answer with the same bytes in
 * base64. Without the flag the index is the old side and the worktree the new one; with it, HEAD
 * is old and the index new. Each test builds its own Repo, so no repository state passes between
 * them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "facade_test_support.hpp"
#include "git_domain/json.hpp"
#include "git_engine_facade/git_engine.hpp"
#include "git_engine/media.hpp"

namespace {

using namespace std::string_literals;
using facade_test::Repo;
using git_domain::ImageDimensions;
using git_engine::DiffMedia;
using git_engine::GitEngine;

// Two MiB, written out here rather than taken from the engine, so it has to be changed together
// with the engine's limit. A worktree file of exactly this many bytes is still read; one byte more
// is not.
constexpr std::size_t kCap = 2'097'152;

// Appends the most significant byte first, so 640 (0x280) becomes 00 00 02 80.
void put_be32(std::string& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
}
// Appends the low byte first and drops everything above bit 15, so 32 becomes 20 00.
void put_le16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void put_le24(std::string& b, std::uint32_t v) {
  put_le16(b, v);
  b += static_cast<char>((v >> 16) & 0xFF);
}

// Minimal but well-formed files: the headers a decoder reads first, then
// some body bytes.
std::string png(std::uint32_t w, std::uint32_t h) {
  std::string b = "\x89PNG\r\n\x1a\n"s;
  // IHDR carries 13 data bytes: four of width, four of height and the five single-byte fields
  // appended after them.
  put_be32(b, 13);
  b += "IHDR";
  put_be32(b, w);
  put_be32(b, h);
  // The s suffix keeps the zero bytes. As a plain literal this would be appended only up to the
  // first zero, two bytes instead of five, and the chunk would be shorter than its stated length.
  b += "\x08\x02\x00\x00\x00"s;
  put_be32(b, 0x12345678);  // CRC (not checked by a preview)
  // IEND has no data, hence the zero length before its name.
  put_be32(b, 0);
  b += "IEND";
  put_be32(b, 0xAE426082);
  return b;
}

std::string jpeg(std::uint32_t w, std::uint32_t h) {
  std::string b = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"s;
  // The length 4 counts its own two bytes, so a reader that skips by it lands exactly on the FF C0
  // marker that follows.
  b += "\xFF\xDB\x00\x04\x00\x00"s;  // a (truncated) table segment to skip
  // Start of the frame header, which is where the size is found. Its length 0x11 is 17: two length
  // bytes, one of precision, four of height and width, and the ten bytes appended after them.
  b += "\xFF\xC0\x00\x11\x08"s;
  // JPEG stores height before width, so 1024 by 768 is written as 03 00 04 00. Writing them the
  // other way round would make the table case report 768 by 1024.
  b += static_cast<char>(h >> 8);
  b += static_cast<char>(h & 0xFF);
  b += static_cast<char>(w >> 8);
  b += static_cast<char>(w & 0xFF);
  b += "\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"s;
  b += "\xFF\xD9"s;
  return b;
}

std::string gif(std::uint32_t w, std::uint32_t h) {
  std::string b = "GIF89a";
  put_le16(b, w);
  put_le16(b, h);
  b += "\xF0\x00\x00\x00\x00\x00\xFF\xFF\xFF\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B"s;
  return b;
}

std::string webp(std::uint32_t w, std::uint32_t h) {
  std::string b = "RIFF";
  b += "\x1E\x00\x00\x00"s;
  b += "WEBPVP8X";
  b += "\x0A\x00\x00\x00"s;
  b += "\x00\x00\x00\x00"s;
  // The VP8X header stores each side minus one in 24 bits: 300 is kept as 299, the bytes 2B 01 00.
  // A width or height of zero would wrap round to FF FF FF.
  put_le24(b, w - 1);
  put_le24(b, h - 1);
  return b;
}

// Only the 14-byte file header. Width and height belong to the header that would come next, so the
// type can be recognised but the dimensions stay unset.
std::string bmp() { return "BM\x3A\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00"s; }

// All of it is ASCII text, so application/pdf cannot come from finding unprintable bytes.
std::string pdf() {
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> "
         "endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

// The size argument is only a number inside the text, not the length of the result: lfs_pointer(9)
// is 126 bytes long and lfs_pointer(123456) is 131.
std::string lfs_pointer(std::size_t size) {
  return "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') +
         "\nsize " + std::to_string(size) + "\n";
}

// Expectations use the project's own encoder, so the tests pin which bytes come back and do not
// check base64 itself.
std::string b64(const std::string& bytes) { return media::base64_encode(bytes); }

struct MediaCase {
  const char* name;
  std::string file;
  std::string bytes;
  // Empty means that diff_media has to leave the type unset, as it does for SVG.
  std::optional<std::string> media_type;
  bool is_image;
  std::optional<ImageDimensions> dimensions;
};

class DiffMediaSniffing : public ::testing::TestWithParam<MediaCase> {};

TEST_P(DiffMediaSniffing, DescribesAnUntrackedFile) {
  Repo repo;
  // Gives the repository a HEAD, while the file under test is written later and never added, so
  // the index has no old side for it.
  repo.git.commit_file("README", "readme\n", "first");
  const MediaCase& c = GetParam();
  repo.git.write(c.file, c.bytes);
  auto media = GitEngine::diff_media(repo.cli, c.file, false);
  ASSERT_TRUE(media) << media.error().debug_string();
  EXPECT_EQ(media->media_type, c.media_type);
  EXPECT_EQ(media->is_image, c.is_image);
  EXPECT_EQ(media->dimensions, c.dimensions);
  // Follows from not being an image rather than from the bytes, so even the SVG text is expected
  // to count as binary.
  EXPECT_EQ(media->binary, !c.is_image);
  EXPECT_FALSE(media->is_lfs_pointer);
  EXPECT_FALSE(media->too_large);
  EXPECT_FALSE(media->old_bytes_base64) << "an untracked file has no earlier version";
  // The bytes come back for every row, including those that are no image or have no media type.
  EXPECT_EQ(media->new_bytes_base64, b64(c.bytes));
  EXPECT_EQ(media->size_bytes, c.bytes.size());
}

// The first field of each row becomes part of the test's name, so it has to be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DiffMediaSniffing,
    ::testing::Values(
        MediaCase{"png", "art/logo.png", png(640, 480), "image/png", true, ImageDimensions{640, 480}},
        MediaCase{"jpeg", "photo.jpg", jpeg(1024, 768), "image/jpeg", true, ImageDimensions{1024, 768}},
        MediaCase{"gif", "anim.gif", gif(32, 16), "image/gif", true, ImageDimensions{32, 16}},
        MediaCase{"webp", "pic.webp", webp(300, 200), "image/webp", true, ImageDimensions{300, 200}},
        MediaCase{"bmp_without_dimensions", "old.bmp", bmp(), "image/bmp", true, std::nullopt},
        MediaCase{"pdf", "doc.pdf", pdf(), "application/pdf", false, std::nullopt},
        MediaCase{"binary", "blob.bin", "\x01\x02\x00\x03"s, "application/octet-stream", false, std::nullopt},
        MediaCase{"svg_is_text", "icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\"/>\n",
                  std::nullopt, false, std::nullopt},
        // The content decides, not the name.
        MediaCase{"png_named_txt", "notes.txt", png(2, 3), "image/png", true, ImageDimensions{2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiffMedia, ShowsTheIndexAgainstTheWorktreeAndHeadAgainstTheIndex) {
  Repo repo;
  // Three sizes mark the three places: 10 is in HEAD, 20 in the index and 30 in the worktree, so a
  // wrong side shows up in the bytes as well as in the dimensions.
  const std::string v1 = png(10, 10), v2 = png(20, 20), v3 = png(30, 30);
  repo.git.commit_file("img.png", v1, "v1");
  repo.git.write("img.png", v2);
  repo.git.git({"add", "img.png"});
  repo.git.write("img.png", v3);

  // The leading "./" has to lead to the same index entry as the plain name.
  auto unstaged = GitEngine::diff_media(repo.cli, "./img.png", false);
  ASSERT_TRUE(unstaged) << unstaged.error().debug_string();
  EXPECT_EQ(unstaged->old_bytes_base64, b64(v2));
  EXPECT_EQ(unstaged->new_bytes_base64, b64(v3));
  EXPECT_EQ(unstaged->dimensions, (ImageDimensions{30, 30}));

  auto staged = GitEngine::diff_media(repo.cli, "img.png", true);
  ASSERT_TRUE(staged) << staged.error().debug_string();
  EXPECT_EQ(staged->old_bytes_base64, b64(v1));
  EXPECT_EQ(staged->new_bytes_base64, b64(v2));
  EXPECT_EQ(staged->dimensions, (ImageDimensions{20, 20}));
  EXPECT_EQ(staged->size_bytes, v2.size());
}

TEST(DiffMedia, ADeletedFileShowsOnlyItsEarlierVersion) {
  Repo repo;
  const std::string gone = gif(5, 6);
  repo.git.commit_file("gone.gif", gone, "add");
  // Takes the file out of the worktree only. The index still holds it, which supplies the old side
  // here and lets git rm --cached succeed afterwards.
  repo.git.remove("gone.gif");
  auto media = GitEngine::diff_media(repo.cli, "gone.gif", false);
  ASSERT_TRUE(media) << media.error().debug_string();
  EXPECT_EQ(media->old_bytes_base64, b64(gone));
  EXPECT_FALSE(media->new_bytes_base64);
  // With no new side, the size and dimensions describe the old one.
  EXPECT_EQ(media->size_bytes, gone.size());
  EXPECT_EQ(media->dimensions, (ImageDimensions{5, 6}));

  // Staged as deleted: HEAD has it, the index no longer does.
  repo.git.git({"rm", "-q", "--cached", "gone.gif"});
  auto staged = GitEngine::diff_media(repo.cli, "gone.gif", true);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->old_bytes_base64, b64(gone));
  EXPECT_FALSE(staged->new_bytes_base64);
}

TEST(DiffMedia, APathWithNoContentOnEitherSideIsRefused) {
  Repo repo;
  repo.git.commit_file("README", "r\n", "first");
  for (bool staged : {false, true}) {
    auto media = GitEngine::diff_media(repo.cli, "missing/pic.png", staged);
    ASSERT_FALSE(media);
    EXPECT_EQ(media.error().what_happened(), "\"missing/pic.png\" has no media content in this state");
  }
  // Invalid paths are refused before anything is read.
  EXPECT_EQ(GitEngine::diff_media(repo.cli, "", false).error().what_happened(), "empty repository path");
  EXPECT_EQ(GitEngine::diff_media(repo.cli, "/etc/passwd", false).error().what_happened(),
            "\"/etc/passwd\" is absolute; repository paths must be relative.");
  // Counts the steps rather than looking for a leading "..": "a" goes down one, the first ".."
  // returns to the root and the second climbs above it.
  EXPECT_EQ(GitEngine::diff_media(repo.cli, "a/../../x", false).error().what_happened(),
            "\"a/../../x\" escapes the repository.");
}

TEST(DiffMedia, ReadsAWorktreeFileUpToTheCapAndNoFurther) {
  Repo repo;
  repo.git.commit_file("README", "r\n", "first");
  std::string exact = png(8, 8);
  // Pads after the PNG headers, so the file still reads as an 8 by 8 image while its length is
  // exactly the cap.
  exact.resize(kCap, '\x01');
  repo.git.write("exact.png", exact);
  auto at_cap = GitEngine::diff_media(repo.cli, "exact.png", false);
  ASSERT_TRUE(at_cap);
  EXPECT_FALSE(at_cap->too_large);
  EXPECT_EQ(at_cap->new_bytes_base64, b64(exact));
  EXPECT_EQ(at_cap->size_bytes, kCap);
  EXPECT_TRUE(at_cap->is_image);

  struct Case {
    const char* file;
    bool is_image;
  };
  // Both files hold the same PNG bytes, yet only the .png one counts as an image. Below the cap it
  // is the other way round, and content wins over the name, as notes.txt shows in the table.
  for (const Case c : {Case{"over.png", true}, Case{"over.bin", false}}) {
    SCOPED_TRACE(c.file);
    std::string over = png(8, 8);
    over.resize(kCap + 1, '\x01');
    repo.git.write(c.file, over);
    auto media = GitEngine::diff_media(repo.cli, c.file, false);
    ASSERT_TRUE(media) << media.error().debug_string();
    DiffMedia expected;
    expected.is_image = c.is_image;  // by the name alone: nothing was read
    expected.too_large = true;
    expected.binary = true;
    expected.size_bytes = kCap + 1;
    // Compares the whole struct, so the media type, the dimensions and both byte fields must have
    // stayed unset.
    EXPECT_EQ(*media, expected);
  }
}

// Content from the index differs from a worktree file over the cap: the size and dimensions are
// still reported and too_large stays false, and only the bytes are left out. The cap works on each
// side by itself, so the small old image is still encoded.
TEST(DiffMedia, AStagedSideOverTheCapIsDescribedButNotEncoded) {
  Repo repo;
  std::string big = png(4000, 3000);
  big.resize(kCap + 10, '\x02');
  const std::string small = png(1, 1);
  repo.git.commit_file("big.png", small, "small");
  repo.git.write("big.png", big);
  repo.git.git({"add", "big.png"});
  auto media = GitEngine::diff_media(repo.cli, "big.png", true);
  ASSERT_TRUE(media) << media.error().debug_string();
  EXPECT_EQ(media->old_bytes_base64, b64(small));
  EXPECT_FALSE(media->new_bytes_base64);
  EXPECT_FALSE(media->too_large);
  EXPECT_EQ(media->size_bytes, kCap + 10);
  EXPECT_EQ(media->dimensions, (ImageDimensions{4000, 3000}));
}

TEST(DiffMedia, GitLfsPointersAreReportedAsSuch) {
  struct Case {
    const char* name;
    std::string old_bytes;
    std::string new_bytes;
    // Length of the new side, whichever side holds the pointer.
    std::size_t size;
  };
  const std::string pointer = lfs_pointer(123456);
  const std::string image = png(3, 3);
  for (const Case& c : {Case{"new_pointer_over_real_image", image, pointer, pointer.size()},
                        Case{"old_pointer_under_real_image", pointer, image, image.size()},
                        Case{"pointer_both_sides", pointer, lfs_pointer(9), lfs_pointer(9).size()}}) {
    SCOPED_TRACE(c.name);
    // A fresh repository for each case, so that the commit of asset.png starts from nothing and
    // the old side is exactly old_bytes.
    Repo repo;
    repo.git.commit_file("asset.png", c.old_bytes, "old");
    repo.git.write("asset.png", c.new_bytes);
    auto media = GitEngine::diff_media(repo.cli, "asset.png", false);
    ASSERT_TRUE(media) << media.error().debug_string();
    DiffMedia expected;
    expected.is_lfs_pointer = true;
    expected.binary = true;
    expected.size_bytes = c.size;
    // A pointer on either side withholds the bytes of both, even when the other side is a real
    // image, and no type or dimensions are given.
    EXPECT_EQ(*media, expected);
  }
}

TEST(DiffMedia, ASymbolicLinkIsItsLinkTextNeverItsTarget) {
  Repo repo;
  kovra_testing::TempDir outside("kovra-outside");
  const std::string secret = png(50, 50) + "private bytes";
  kovra_testing::write_file(outside.path() / "secret.png", secret);
  repo.git.commit_file("README", "r\n", "first");
  // The link's content is this path as text, so the expected size is the number of bytes in the
  // path and not the size of the image.
  const std::string target = (outside.path() / "secret.png").string();
  std::filesystem::create_symlink(target, repo.git.path() / "shortcut.png");

  auto media = GitEngine::diff_media(repo.cli, "shortcut.png", false);
  ASSERT_TRUE(media) << media.error().debug_string();
  EXPECT_EQ(media->new_bytes_base64, b64(target)) << "the preview followed the link out of the repository";
  EXPECT_FALSE(media->old_bytes_base64);
  EXPECT_FALSE(media->is_image);
  EXPECT_FALSE(media->media_type);
  EXPECT_EQ(media->size_bytes, target.size());

  // Committed, git stores the same link text, so both sides agree.
  repo.git.git({"add", "shortcut.png"});
  auto staged = GitEngine::diff_media(repo.cli, "shortcut.png", true);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->new_bytes_base64, b64(target));
}

// A link as the last part of a path is shown as its text, but a link in a folder above it would
// lead the read to a file elsewhere, so the whole path is refused.
TEST(DiffMedia, AFolderLinkedOutOfTheRepositoryIsRefused) {
  Repo repo;
  kovra_testing::TempDir outside("kovra-outside");
  kovra_testing::write_file(outside.path() / "secret.png", png(9, 9));
  repo.git.commit_file("README", "r\n", "first");
  std::filesystem::create_directory_symlink(outside.path(), repo.git.path() / "linked");
  auto media = GitEngine::diff_media(repo.cli, "linked/secret.png", false);
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().code(), "KVR-OPERATION-0002");
  EXPECT_EQ(media.error().what_happened(), "\"linked/secret.png\" resolves outside this repository.");
}

TEST(DiffMedia, APipeInTheWorktreeHasNoContentAndDoesNotBlock) {
  Repo repo;
  repo.git.commit_file("README", "r\n", "first");
  // Nothing ever opens the writing end, and a plain open for reading would wait for that. Getting
  // an answer at all shows that diff_media did not wait.
  ASSERT_EQ(::mkfifo((repo.git.path() / "pipe.png").c_str(), 0600), 0);
  auto media = GitEngine::diff_media(repo.cli, "pipe.png", false);
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().what_happened(), "\"pipe.png\" has no media content in this state");
}

TEST(DiffMedia, AFileNamedLikeAnIndexStageIsReadByItsName) {
  Repo repo;
  repo.git.commit_file("README", "r\n", "first");
  const std::string image = png(7, 7);
  // Git takes ":1:shot.png" to mean stage 1 of "shot.png", so putting just a colon before this
  // name would look up the wrong entry.
  repo.git.write("1:shot.png", image);
  repo.git.git({"add", "--", "1:shot.png"});
  auto media = GitEngine::diff_media(repo.cli, "1:shot.png", true);
  ASSERT_TRUE(media) << media.error().debug_string();
  EXPECT_EQ(media->new_bytes_base64, b64(image));
  EXPECT_FALSE(media->old_bytes_base64);
}

TEST(DiffMediaJson, WritesKeysInOrderAndLeavesAbsentOnesOut) {
  DiffMedia media;
  media.is_image = true;
  media.media_type = "image/png";
  media.new_bytes_base64 = "AA==";
  media.dimensions = ImageDimensions{2, 3};
  media.binary = false;
  media.size_bytes = 1;
  // The unset old bytes and a false tooLarge are left out, while isLfsPointer and binary are
  // written even when false.
  EXPECT_EQ(git_domain::json::write_text(media),
            R"({"isImage":true,"mediaType":"image/png","newBytesBase64":"AA==","dimensions":{"width":2,"height":3},)"
            R"("isLfsPointer":false,"binary":false,"sizeBytes":1})");
  DiffMedia large;
  large.too_large = true;
  large.binary = true;
  large.size_bytes = 2097153;
  EXPECT_EQ(git_domain::json::write_text(large),
            R"({"isImage":false,"tooLarge":true,"isLfsPointer":false,"binary":true,"sizeBytes":2097153})");
  auto back = git_domain::json::read_text<DiffMedia>(git_domain::json::write_text(media));
  ASSERT_TRUE(back);
  // Holds only if reading gives the keys that were left out their default values again.
  EXPECT_EQ(*back, media);
}

}  // namespace
