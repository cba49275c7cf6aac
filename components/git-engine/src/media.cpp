/*
 * Recognises content by its leading bytes and reads just enough of the headers to answer. The MIME
 * sniffer and the image measurer are separate entry points that share the signature tests. The
 * measurer hands WebP and JPEG to parsers of their own, because their size has no single fixed
 * offset. Git LFS pointers are told by their version line, and their object id is searched for
 * separately. No state is kept between calls, and an empty optional stands for content that is
 * unrecognised, malformed or too short.
 */
#include "git_engine/media.hpp"

#include <algorithm>
#include <cstddef>

#include "git_domain/bytes.hpp"
#include "git_domain/text.hpp"
#include "scan.hpp"

namespace media {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kLfsVersionLine = "version https://git-lfs.github.com/spec/v1";
constexpr std::size_t kSniffWindow = 8192;

// Goes through unsigned char because plain char may be signed, and 0xFF would then widen to a huge
// value and spoil the shifts below. There is no bounds check, so callers test the size first.
unsigned byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }

std::uint32_t be16(std::string_view b, std::size_t i) { return (byte_at(b, i) << 8) | byte_at(b, i + 1); }
std::uint32_t le16(std::string_view b, std::size_t i) { return byte_at(b, i) | (byte_at(b, i + 1) << 8); }
std::uint32_t le24(std::string_view b, std::size_t i) {
  return byte_at(b, i) | (byte_at(b, i + 1) << 8) | (byte_at(b, i + 2) << 16);
}
std::uint32_t be32(std::string_view b, std::size_t i) {
  return (byte_at(b, i) << 24) | (byte_at(b, i + 1) << 16) | (byte_at(b, i + 2) << 8) | byte_at(b, i + 3);
}

bool is_gif(std::string_view b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }
bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }
bool is_jpeg(std::string_view b) { return b.starts_with("\xFF\xD8\xFF"); }

git_domain::ImageDimensions dims(std::uint32_t width, std::uint32_t height) {
  git_domain::ImageDimensions d;
  d.width = width;
  d.height = height;
  return d;
}

std::optional<git_domain::ImageDimensions> webp_dimensions(std::string_view b) {
  if (b.size() < 16 || b.substr(12, 3) != "VP8") return std::nullopt;
  switch (b[15]) {
    case ' ':  // lossy: the frame header follows a 3-byte start code
      if (b.size() < 30 || b.substr(23, 3) != "\x9D\x01\x2A") return std::nullopt;
      // The low 14 bits are the size; the upper two are a scaling hint, which the mask drops.
      return dims(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    case 'L': {  // lossless: 14-bit width and height minus one, packed
      if (b.size() < 25) return std::nullopt;
      const std::uint32_t b21 = byte_at(b, 21), b22 = byte_at(b, 22), b23 = byte_at(b, 23), b24 = byte_at(b, 24);
      // Width takes b21 and the low six bits of b22; height takes the rest. For 2B C1 31 00 the
      // width is 43 + 256 + 1 = 300 and the height 3 + 196 + 0 + 1 = 200.
      return dims(b21 + ((b22 & 0x3F) << 8) + 1, (b22 >> 6) + (b23 << 2) + ((b24 & 0x0F) << 10) + 1);
    }
    case 'X':  // extended: 24-bit canvas size minus one
      if (b.size() < 30) return std::nullopt;
      return dims(1 + le24(b, 24), 1 + le24(b, 27));
    default:
      return std::nullopt;
  }
}

std::optional<git_domain::ImageDimensions> jpeg_dimensions(std::string_view b) {
  // Skips the two-byte start marker, then hops from segment to segment until a frame header turns
  // up.
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (byte_at(b, i) != 0xFF) {
      ++i;
      continue;
    }
    const unsigned m = byte_at(b, i + 1);
    // C0 to CF are frame headers except C4, C8 and CC, which introduce other segments. A frame
    // header stores height before width.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 8 >= b.size()) return std::nullopt;
      return dims(be16(b, i + 7), be16(b, i + 5));
    }
    if (i + 3 >= b.size()) return std::nullopt;
    const std::size_t length = be16(b, i + 2);
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker's, so a length of 16 moves i by 18.
    i += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> sniff_mime(std::string_view b) {
  if (b.size() >= 8 && b.starts_with(kPngSignature)) return "image/png";
  if (is_jpeg(b)) return "image/jpeg";
  if (is_gif(b)) return "image/gif";
  if (is_webp(b)) return "image/webp";
  if (b.starts_with("BM")) return "image/bmp";
  if (b.starts_with("%PDF")) return "application/pdf";
  // Runs after the signature tests, since those formats usually hold NUL bytes too and would lose
  // their specific type.
  if (b.substr(0, std::min(b.size(), kSniffWindow)).find('\0') != std::string_view::npos) {
    return "application/octet-stream";
  }
  return std::nullopt;
}

std::string base64_encode(std::string_view bytes) { return git_domain::base64_encode(bytes); }

bool is_lfs_pointer(std::string_view bytes) { return bytes.starts_with(kLfsVersionLine); }

std::optional<std::string> lfs_pointer_oid(std::string_view text) {
  parsers::detail::LineSplitter lines(text);
  while (auto line = lines.next()) {
    if (!line->starts_with("oid sha256:")) continue;
    const std::string_view value = git_domain::text::trim(line->substr(11));
    // A malformed id does not end the search; a later oid line can still supply the result.
    if (value.size() == 64 && git_domain::text::is_hex(value)) return std::string(value);
  }
  return std::nullopt;
}

std::optional<git_domain::ImageDimensions> image_dimensions(std::string_view b) {
  if (b.size() < 3) return std::nullopt;
  // The signature, chunk length and chunk type fill the first 16 bytes, so width and height end at
  // byte 24.
  if (b.size() >= 24 && b.starts_with(kPngSignature)) return dims(be32(b, 16), be32(b, 20));
  if (is_gif(b) && b.size() >= 10) return dims(le16(b, 6), le16(b, 8));
  if (is_webp(b)) return webp_dimensions(b);
  if (b.size() >= 6 && is_jpeg(b)) return jpeg_dimensions(b);
  return std::nullopt;
}

}  // namespace media
