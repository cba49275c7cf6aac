#pragma once
// Content helpers for previews of binary files: media type and pixel size
// from fixed header bytes, Git LFS pointer recognition and base64 for the
// interface. They read at most the first 8,192 bytes of a buffer already in
// memory, allocate nothing but their results and never fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "git_domain/diff.hpp"

namespace media {

// One of "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp",
// "application/pdf" or "application/octet-stream" (a NUL byte in the first
// 8,192 bytes); nothing for content that reads as text (SVG included).
std::optional<std::string_view> sniff_mime(std::string_view bytes);

// RFC 4648 base64, standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// True when the content starts with the version line of a Git LFS pointer.
bool is_lfs_pointer(std::string_view bytes);

// The 64 hexadecimal digits of the first "oid sha256:" line of a pointer
// file whose value is well formed, unchanged in case; nothing otherwise.
std::optional<std::string> lfs_pointer_oid(std::string_view text);

// Pixel size of a PNG, GIF, WebP or JPEG image read from its headers;
// nothing for other content or headers that are cut short.
std::optional<git_domain::ImageDimensions> image_dimensions(std::string_view bytes);

}  // namespace media
