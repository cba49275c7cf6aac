/*
 * Cuts text into views at a one-byte separator. split does the scanning and the other functions
 * drop empty pieces or line endings from its result. The pieces point into the caller's buffer, so
 * that buffer must outlive the vector.
 */
#include "git_domain/split.hpp"

namespace git_domain::text {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> terminated(std::string_view text, char separator) {
  std::vector<std::string_view> out = split(text, separator);
  // split returns at least one piece, even for empty text, so back() is valid. Just one trailing
  // empty piece goes.
  if (out.back().empty()) out.pop_back();
  return out;
}

std::vector<std::string_view> records(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (const std::string_view piece : split(text, separator)) {
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out = terminated(text, '\n');
  for (std::string_view& line : out) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return out;
}

}  // namespace git_domain::text
