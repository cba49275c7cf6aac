/*
 * Exercises the byte-level media helpers: naming a MIME type from leading bytes, Base64 encoding,
 * recognising and reading LFS pointers, and reading pixel sizes from image headers. The MIME and
 * size checks are tables run through parameterised tests, with small builders supplying the
 * headers. The LFS tests use handwritten text first, then a pointer produced by the installed
 * tool. Binary literals carry the s suffix so that embedded NUL bytes stay part of the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "git_engine/media.hpp"
#include "kovra_testing/git_fixture.hpp"

namespace {

using namespace std::string_literals;

// Builds the first 24 bytes of a PNG: the 8-byte signature, the IHDR length and type, then width
// and height. It stops there, so it has no bit depth or checksum.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string b = "\x89PNG\r\n\x1a\n"s + "\0\0\0\x0dIHDR"s;
  for (std::uint32_t v : {w, h}) {
    // Most significant byte first, as PNG requires: 640 is 0x00000280 and becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
  }
  return b;
}

struct MimeCase {
  // Becomes the test's name, so it must be unique in the table and hold only letters, digits and
  // underscores.
  const char* name;
  std::string bytes;
  std::optional<std::string_view> mime;
};

class SniffMime : public ::testing::TestWithParam<MimeCase> {};

TEST_P(SniffMime, NamesTheMediaType) { EXPECT_EQ(media::sniff_mime(GetParam().bytes), GetParam().mime); }

// Signatures are tried before the NUL check. A RIFF file needs WEBP at offset 8 to be an image;
// the WAVE case falls through, and the NULs in its size field make it an octet-stream. The two
// long cases fix the scan window at 8192 bytes: a NUL at offset 8191 counts, one at 8192 does not.
// Text without a NUL gets no type.
INSTANTIATE_TEST_SUITE_P(
    Table, SniffMime,
    ::testing::Values(MimeCase{"empty", "", std::nullopt}, MimeCase{"png", png_header(1, 1), "image/png"},
                      MimeCase{"short_png_is_still_png", "\x89PNG\r\n\x1a\n"s, "image/png"},
                      MimeCase{"jpeg", "\xFF\xD8\xFF", "image/jpeg"}, MimeCase{"gif87", "GIF87a", "image/gif"},
                      MimeCase{"gif89", "GIF89a..", "image/gif"},
                      MimeCase{"webp", "RIFF\x10\0\0\0WEBP"s, "image/webp"},
                      MimeCase{"riff_not_webp_with_nul", "RIFF\x10\0\0\0WAVE"s, "application/octet-stream"},
                      MimeCase{"bmp_two_bytes", "BM", "image/bmp"}, MimeCase{"pdf", "%PDF-1.7", "application/pdf"},
                      MimeCase{"two_bytes_with_nul", "a\0"s, "application/octet-stream"},
                      MimeCase{"nul_at_8191", std::string(8191, 'a') + '\0', "application/octet-stream"},
                      MimeCase{"nul_at_8192", std::string(8192, 'a') + '\0', std::nullopt},
                      MimeCase{"svg_is_text", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The last vector has high bytes and a NUL: FF FE 00 splits into the 6-bit values 63, 63, 56 and
// 0, giving "//4A" without padding.
TEST(Base64, EncodesWithPadding) {
  // RFC 4648 test vectors.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\0"s, "//4A"},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(media::base64_encode(in), out) << in;
}

constexpr std::string_view kVersion = "version https://git-lfs.github.com/spec/v1";

TEST(LfsPointer, RecognisesTheVersionLineOnly) {
  EXPECT_TRUE(media::is_lfs_pointer(std::string(kVersion) + "\noid sha256:abc\nsize 3\n"));
  EXPECT_TRUE(media::is_lfs_pointer(kVersion));
  // The version line has 42 characters, so this cut drops only the final digit; a partial line is
  // refused.
  EXPECT_FALSE(media::is_lfs_pointer(kVersion.substr(0, 41)));
  EXPECT_FALSE(media::is_lfs_pointer("Version https://git-lfs.github.com/spec/v1"));
}

// An id is exactly 64 hex digits. Upper case is kept as written, surrounding blanks and CRs are
// trimmed, and 63 digits or a "g" are refused. The version line is not needed here, unlike in
// is_lfs_pointer.
TEST(LfsPointer, ReadsTheObjectId) {
  const std::string hex64(64, 'A');
  const std::string v(kVersion);
  EXPECT_EQ(media::lfs_pointer_oid(v + "\noid sha256:" + hex64 + "\nsize 1\n"), hex64);
  EXPECT_EQ(media::lfs_pointer_oid(v + "\r\noid sha256:  " + hex64 + "  \r\nsize 1\r\n"), hex64);
  EXPECT_EQ(media::lfs_pointer_oid(v + "\noid sha256:" + hex64.substr(1) + "\n"), std::nullopt);
  // A bad value does not end the search.
  EXPECT_EQ(media::lfs_pointer_oid("oid sha256:xyz\noid sha256:" + std::string(64, 'f')), std::string(64, 'f'));
  EXPECT_EQ(media::lfs_pointer_oid("oid sha256:" + std::string(63, 'a') + "g"), std::nullopt);
  EXPECT_EQ(media::lfs_pointer_oid(""), std::nullopt);
}

TEST(LfsPointer, ReadsAPointerWrittenByGitLfs) {
  kovra_testing::GitRepo repo;
  repo.write("big.bin", std::string(1000, 'x'));
  const auto r = repo.git_result({"lfs", "pointer", "--file=big.bin"});
  // Git fails on an unknown subcommand, so a non-zero exit skips the test instead of failing it.
  if (r.exit_code != 0) GTEST_SKIP() << "git-lfs is not installed";
  EXPECT_TRUE(media::is_lfs_pointer(r.out));
  const auto oid = media::lfs_pointer_oid(r.out);
  ASSERT_TRUE(oid.has_value());
  EXPECT_NE(r.out.find("oid sha256:" + *oid), std::string::npos);
}

struct DimCase {
  const char* name;
  std::string bytes;
  std::optional<git_domain::ImageDimensions> size;
};

class ImageSize : public ::testing::TestWithParam<DimCase> {};

TEST_P(ImageSize, ReadsHeaders) { EXPECT_EQ(media::image_dimensions(GetParam().bytes), GetParam().size); }

std::string jpeg_with_dht_then(char frame_marker) {
  // SOI, a DHT segment (length 4) that must be skipped, then a frame header
  // with height 0x0120 and width 0x0340.
  return "\xFF\xD8\xFF\xC4\x00\x04\xAA\xBB"s + "\xFF"s + frame_marker + "\x00\x11\x08\x01\x20\x03\x40\x03"s;
}

// Makes the 16 bytes up to the end of the chunk name. The tail therefore starts with the four-byte
// chunk size, and the image data follows.
std::string webp(char variant, std::string tail) {
  return "RIFF\0\0\0\0WEBPVP8"s + variant + tail;
}

// Byte order differs by format. GIF is little-endian: 20 03 is 0x0320, or 800. A JPEG frame stores
// height before width, and the cut at 16 leaves one byte of the width. Lossy WebP keeps the low 14
// bits: 0xC190 gives 0x0190. The lossless and extended forms store size minus one, so all zeros
// mean 1x1, 0x3FFF means 0x4000 and 0x00027F means 640.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageSize,
    ::testing::Values(
        DimCase{"too_short", "BM", std::nullopt}, DimCase{"bmp_not_read", "BM" + std::string(40, '\0'), std::nullopt},
        DimCase{"png", png_header(640, 480), git_domain::ImageDimensions{640, 480}},
        DimCase{"png_cut_short", png_header(640, 480).substr(0, 23), std::nullopt},
        DimCase{"gif", "GIF89a\x20\x03\x58\x02"s, git_domain::ImageDimensions{800, 600}},
        DimCase{"gif_cut_short", "GIF89a\x20\x03\x58"s, std::nullopt},
        DimCase{"jpeg_skips_dht", jpeg_with_dht_then('\xC0'), git_domain::ImageDimensions{0x340, 0x120}},
        DimCase{"jpeg_progressive", jpeg_with_dht_then('\xC2'), git_domain::ImageDimensions{0x340, 0x120}},
        DimCase{"jpeg_frame_cut", jpeg_with_dht_then('\xC0').substr(0, 16), std::nullopt},
        DimCase{"jpeg_zero_length_segment", "\xFF\xD8\xFF\xE0\x00\x00\x00\x00"s, std::nullopt},
        DimCase{"webp_lossy", webp(' ', std::string(7, '\0') + "\x9D\x01\x2A\x90\xC1\x2C\x41"s),
                git_domain::ImageDimensions{0x0190, 0x012C}},
        DimCase{"webp_lossy_bad_start_code", webp(' ', std::string(14, '\0')), std::nullopt},
        DimCase{"webp_lossless_1x1", webp('L', std::string(9, '\0')), git_domain::ImageDimensions{1, 1}},
        DimCase{"webp_lossless", webp('L', std::string(5, '\0') + "\xFF\xFF\xFF\xFF"s),
                git_domain::ImageDimensions{0x4000, 0x4000}},
        DimCase{"webp_extended", webp('X', std::string(8, '\0') + "\x7F\x02\x00\xDF\x01\x00"s),
                git_domain::ImageDimensions{640, 480}},
        DimCase{"webp_other", webp('Z', std::string(20, '\0')), std::nullopt},
        DimCase{"webp_without_vp8", "RIFF\0\0\0\0WEBPABCD"s + std::string(20, '\0'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
