#pragma once
// Classifying a path by its name alone: the syntax-highlighting language of
// the diff view and whether the file should be previewed as an image.

#include <optional>
#include <string>
#include <string_view>

namespace parsers {

// The language id of a "/"-separated path, from its file name or extension;
// nothing when the name is not one the interface can highlight.
std::optional<std::string> language_for_path(std::string_view path);

// True when the whole path ends with the extension of an image format.
bool is_image_path(std::string_view path);

}  // namespace parsers
