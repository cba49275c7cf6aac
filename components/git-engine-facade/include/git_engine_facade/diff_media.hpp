#pragma once
// The media preview of one changed path: the before and after versions of an
// image, PDF or other binary file, encoded for the interface.

#include <cstdint>
#include <optional>
#include <string>

#include "git_domain/diff.hpp"
#include "git_domain/record.hpp"

namespace git_engine {

struct DiffMedia {
  bool is_image = false;
  std::optional<std::string> media_type;
  std::optional<std::string> old_bytes_base64;
  std::optional<std::string> new_bytes_base64;
  std::optional<git_domain::ImageDimensions> dimensions;
  std::optional<bool> too_large;
  bool is_lfs_pointer = false;
  bool binary = false;
  std::uint64_t size_bytes = 0;

  friend bool operator==(const DiffMedia&, const DiffMedia&) = default;
};

}  // namespace git_engine

namespace git_domain::json {

template <>
struct RecordTraits<git_engine::DiffMedia> {
  using M = git_engine::DiffMedia;
  static constexpr std::string_view name = "DiffMedia";
  static constexpr auto fields = std::make_tuple(
      field("isImage", &M::is_image), field("mediaType", &M::media_type),
      field("oldBytesBase64", &M::old_bytes_base64), field("newBytesBase64", &M::new_bytes_base64),
      field("dimensions", &M::dimensions), field("tooLarge", &M::too_large),
      field("isLfsPointer", &M::is_lfs_pointer), field("binary", &M::binary), field("sizeBytes", &M::size_bytes));
};

}  // namespace git_domain::json
